// The CUE sheet reader: track starts (INDEX 01), album title and artist, and each audio track's
// title and performer, into the split state.
#pragma once

#include <cstdio>

struct SplitState;

inline constexpr int cue_unusable = -1;

// Reads the sheet at path into state: album and artist (TITLE and PERFORMER before the first audio
// track), track_titles and track_performers 1..n, splitpoints 0..n-1 (the INDEX 01 starts in
// seconds) and the end marker -1.0 in entry n. Returns n > 0, the number of audio tracks; 0 when
// the single audio track had no INDEX 01; cue_unusable when the sheet cannot be used (a track
// without INDEX 01 followed by another track, a TITLE or PERFORMER line without a quoted text, an
// INDEX 01 line without ':' or with a time that is not one, no audio track at all, or more tracks
// than the tables hold). A file that cannot be opened ends the run (status 1).
[[nodiscard]] int read_cue_file(const char* path, SplitState& state);

// The same on a file that is already open, read from its current position.
[[nodiscard]] int read_cue_stream(std::FILE* file, SplitState& state);
