// The ID3v2.3 tag written in front of a piece (-2): the piece's own texts at their full length,
// and the frames of the input's own ID3v2 tag that describe the whole recording (its pictures,
// album, album artist, year, genre, composer, disc, copyright, publisher and comments), or, for a
// piece cut at one of the input's chapters, that chapter's own frames over them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/utf8.h"

// What a piece's tag says of the piece. Texts are bytes as the program holds them: text that is
// valid UTF-8 is written as UTF-16 with a byte-order mark, any other bytes are read as ISO-8859-1.
struct PieceTagFields {
    std::string title;
    std::string artist;
    std::string album;
    std::string year;
    std::uint8_t genre = 255;   // ID3v1 genre number, 255 = none
    std::string comment;        // written only when the input's tag carries no comment
    int track = 0;              // from 1; 0 = none
    int track_total = 0;        // written as "track/total"; 0 = unknown, the track alone
    // Where album, year and genre come from. The standard and fixed-time modes fill them with
    // their own texts, which the input's album, year and genre replace; a CD description's values
    // are the user's choice and stay, the input's filling only those it leaves empty.
    bool album_data_chosen = false;
    // The element ID of the input's chapter the piece was cut at (-c chapters): that chapter's
    // own frames (its picture, its texts other than the title, its links) replace every frame of
    // their kinds. Empty, or an ID no chapter has: none.
    std::string chapter_id;
};

// Holds the carried-over frames of one input and renders the tags of its pieces.
class PieceTagWriter {
public:
    // Reads the input's own tag: the bytes of an ID3v2 tag (versions 2.2, 2.3 and 2.4) from its
    // header on, as far as the input holds them. Bytes that are no such tag, and whatever part of
    // one cannot be read (a size past the bytes, frames whose sizes do not add up), carry nothing.
    explicit PieceTagWriter(std::span<const unsigned char> input_tag);
    ~PieceTagWriter();
    PieceTagWriter(const PieceTagWriter&) = delete;
    PieceTagWriter& operator=(const PieceTagWriter&) = delete;

    // The number of frames taken over from the input's tag.
    [[nodiscard]] std::size_t carried_frames() const;

    // The piece's tag as ID3v2.3 bytes, header included, no padding.
    [[nodiscard]] std::vector<unsigned char> render(const PieceTagFields& fields);

private:
    struct Carried;
    std::unique_ptr<Carried> carried_;
};
