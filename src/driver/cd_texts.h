// The texts of one CD track as pieces take them: cleaned for names and ID3v1, and whole for the
// ID3v2 tag.
#pragma once

#include <string>

struct RunContext;
struct SplitState;

struct CdTrackTexts {
    std::string artist;           // the album's artist: @a, the default name, ID3v1 when the track has none
    std::string album;            // ID3v1
    std::string album_for_names;  // @b
    std::string title;            // @t, the default name, ID3v1
    std::string track_performer;  // @p: the track's own performer, empty when it has none
    // Whole, as the description gives them (empty: the cleaned text stands).
    std::string full_title;
    std::string full_performer;
    std::string full_album;
};

// The texts of track number track (from 1) of the run's CD description.
[[nodiscard]] CdTrackTexts cd_track_texts(const RunContext& run, const SplitState& state, int track);
