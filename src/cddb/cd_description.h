// What a CD description (a CUE sheet, a CDDB file, an entry fetched from a CD database server,
// or the chapters of an input's own ID3v2 tag) says of the album and its tracks. Texts are kept whole, as the description gives them: the
// clean-up for file names and the fixed widths of ID3v1 fields are applied where names and
// ID3v1 tags are made, never here, so an ID3v2 tag gets the very texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CdTrack {
    std::string title;      // CUE TITLE inside the track, CDDB TTITLEn (continuation lines joined)
    std::string performer;  // CUE PERFORMER inside the track; empty: the album's artist
    float begin = 0.0f;     // seconds from the start of the input, as every cut computes with
    // The same start as a whole count of CD frames (75 a second), exact where the float is not.
    std::int64_t begin_cd_frames = 0;
    // An input's own chapter (-c chapters) instead of a CD's track: its start in milliseconds,
    // exact (-1 for a CD's track), and its element ID in the input's ID3v2 tag.
    std::int64_t begin_milliseconds = -1;
    std::string chapter_id{};
};

struct CdDescription {
    std::string artist;  // CUE PERFORMER before the first track; CDDB: the disc title before " / "
    std::string album;   // CUE TITLE before the first track; CDDB: the disc title after " / "
    std::string year;    // CDDB EXTD "YEAR: " (at most 4 characters); empty when not given
    std::uint8_t genre = 255;  // ID3v1 genre number, 255 = none
    std::vector<CdTrack> tracks;  // in the order of the description; the last runs to the end
};
