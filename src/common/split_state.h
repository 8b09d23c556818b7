// The record of one split job, filled by the driver, the CD-source readers and the namers.
// Text members are always terminated inside their arrays; an unfilled member is empty.
#pragma once

#include <array>
#include <cstdint>


struct Mp3Input;

inline constexpr int max_splitpoints = 2001;
inline constexpr int max_tracks = 1000;
inline constexpr std::uint8_t no_genre = 255;

struct SplitState {
    std::array<char, 31> title;   // ID3v1 title of the piece being written (30 + terminator)
    std::array<char, 31> artist;  // album artist; "From X To Y" in the standard and -t modes
    std::array<char, 31> album;
    std::array<char, 5> year;
    std::uint8_t genre;           // ID3v1 genre number, 255 = none
    // Cut times in seconds in piece order; end_of_input (common/splitpoint.h) is the end of the input.
    std::array<float, max_splitpoints> splitpoints;
    // Indexed by track number 1..1000; entry 0 is the CDDB reader's scratch space.
    std::array<std::array<char, 256>, max_tracks + 1> track_titles;
    // Indexed by track number 1..1000; entry 0 holds the album title cleaned for file names.
    std::array<std::array<char, 128>, max_tracks + 1> track_performers;
    Mp3Input* input;              // owned: released by split_state_close_input (driver/split_state.h)
};
