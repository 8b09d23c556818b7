// An account of what a piece's Xing frame must hold, worked out from the piece's own bytes and the
// input's frame with code apart from the program's: the counts, a seek table within 2 of the one
// computed from the piece's frames, and the LAME extension by the piece's place in the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// CRC-16/ARC bit by bit, the CRC the LAME extension stores.
std::uint16_t reference_crc16(const unsigned char* bytes, std::size_t count);

// Where a Xing frame's fields lie, by the format's description and read from the frame itself:
// the flags word says which fields follow it, in order. Offsets from the frame's first byte; -1 =
// not announced.
struct XingPlaces {
    std::size_t tag_end = 0;  // just past "Xing"/"Info"; 0 = no tag, and nothing below is set
    std::uint32_t flags = 0;
    long long frames_at = -1;
    long long bytes_at = -1;
    long long toc_at = -1;
    long long quality_at = -1;
    long long lame_at = -1;   // just past the announced fields, where "LAME" stands; -1 when it does not
};
XingPlaces xing_places(const std::vector<unsigned char>& frame);

// The lame file (its Xing frame first, with flags 15) with that frame laid out for other flags, as
// another encoder could have written it: the fields the flags drop taken out, the fields and the
// LAME extension behind them moved forward, the frame's size kept (zeros at its end) and the
// extension's CRC made right for its new place. Flags 15 gives the file back as it was.
std::vector<unsigned char> with_xing_flags(const std::vector<unsigned char>& lame_file, std::uint32_t flags);

// Encoder delay and padding in samples from a lame Xing frame's extension, found by its flags.
struct LameGap {
    int delay;
    int padding;
};
LameGap lame_gap_of(const std::vector<unsigned char>& lame_xing);

// Where a piece lies in its input.
struct PieceSpot {
    bool starts_input;
    bool ends_input;
};

// Checks, with gtest assertions, the Xing frame at the start of piece against the input's Xing
// frame (a lame frame, with any flags: the LAME extension behind the fields they announce): the
// announced counts and seek table are the piece's, the extension is as the piece's place calls for,
// and every other byte is the input's. tag_size bytes at the piece's end are not audio.
void expect_piece_xing(const std::vector<unsigned char>& piece, const std::vector<unsigned char>& input_xing,
                       PieceSpot spot, std::size_t tag_size);
