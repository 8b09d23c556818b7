// An account of what a piece's Xing frame must hold, worked out from the piece's own bytes and the
// input's frame with code apart from the program's: the counts, a seek table within 2 of the one
// computed from the piece's frames, and the LAME extension by the piece's place in the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// CRC-16/ARC bit by bit, the CRC the LAME extension stores.
std::uint16_t reference_crc16(const unsigned char* bytes, std::size_t count);

// Encoder delay and padding in samples from a lame Xing frame's extension (as expect_piece_xing
// finds it).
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
// frame (a lame frame: flags 15, the extension behind the quality field). tag_size bytes at the
// piece's end are not audio.
void expect_piece_xing(const std::vector<unsigned char>& piece, const std::vector<unsigned char>& input_xing,
                       PieceSpot spot, std::size_t tag_size);
