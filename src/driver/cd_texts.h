// The texts of one CD track as pieces take them: cleaned and cut for names and ID3v1, as they
// have always been, and whole for the ID3v2 tag.
#pragma once

#include <cstdint>
#include <string>

struct CdDescription;
struct RunContext;

enum class CdSourceKind { cue_sheet, cddb_file };

// What kind of description the -c word names. An input's chapters have their texts taken as a
// CUE sheet's are.
[[nodiscard]] CdSourceKind cd_source_kind(const char* source);

struct CdTrackTexts {
    std::string artist;           // the album's artist: @a, the default name, ID3v1 when the track has none
    std::string album;            // ID3v1, and the summary line
    std::string album_for_names;  // @b
    std::string title;            // @t, the default name, ID3v1
    std::string track_performer;  // @p: the track's own performer, empty when it has none
    // Whole, as the description gives them: the ID3v2 tag's texts.
    std::string full_title;
    std::string full_performer;
    std::string full_album;
    float begin = 0.0f;           // the track's start in seconds; end_of_input past the last track
    float end = 0.0f;
    std::int64_t begin_cd_frames = 0;
    std::int64_t end_cd_frames = -1;  // -1: the end of the input
    // Chapters: the same places in milliseconds (begin -1 for a CD's track, end -1 for the end of
    // the input) and the chapter's element ID.
    std::int64_t begin_milliseconds = -1;
    std::int64_t end_milliseconds = -1;
    std::string chapter_id;
};

// The album's artist and album as the names, the ID3v1 tags and the summary take them: a CUE
// sheet's cut to 29 bytes, then cleaned; a CDDB file's artist cut to 30, then cleaned, its album
// cut to 30. No cut falls inside a UTF-8 character.
[[nodiscard]] std::string cd_artist_text(const CdDescription& cd, CdSourceKind kind);
[[nodiscard]] std::string cd_album_text(const CdDescription& cd, CdSourceKind kind);

// The texts of track number track (from 1 to the number of tracks) of the run's description.
[[nodiscard]] CdTrackTexts cd_track_texts(const RunContext& run, int track);
