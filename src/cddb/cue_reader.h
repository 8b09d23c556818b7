// The CUE sheet reader: track starts (INDEX 01), album title and artist, and each audio track's
// title and performer, into a CD description.
#pragma once

#include <cstdio>

struct CdDescription;

inline constexpr int cue_unusable = -1;
inline constexpr int cue_several_files = -2;  // the audio tracks lie in more than one FILE
inline constexpr int cue_going_back = -3;     // a track's INDEX 01 lies before the previous track's

// Reads the sheet at path into cd: album and artist (TITLE and PERFORMER before the first audio
// track; a sheet without them leaves them as they were) and the n audio tracks with their titles,
// performers and INDEX 01 starts, the texts whole as quoted. Returns n > 0; 0 when
// the single audio track had no INDEX 01; cue_unusable when the sheet cannot be used (a track
// without INDEX 01 followed by another track, a TITLE or PERFORMER line without a quoted text, an
// INDEX 01 line without ':' or with a time that is not one, no audio track at all, or more tracks
// than max_tracks); cue_several_files at an audio track in another FILE than the first audio
// track's (a data track in a FILE of its own is skipped as any data track); cue_going_back when a
// track starts before the track in front of it (cue_track_going_back names it), the tracks read
// left in cd. A file that cannot be opened ends the run (status 1).
[[nodiscard]] int read_cue_file(const char* path, CdDescription& cd);

// The number (from 1) of the first track of cd that starts before the track in front of it; 0
// when every track starts at or after the one before.
[[nodiscard]] int cue_track_going_back(const CdDescription& cd);

// The same on a file that is already open, read from its current position.
[[nodiscard]] int read_cue_stream(std::FILE* file, CdDescription& cd);
