// The results of writing one piece, shared by every way of cutting, the byte-range copy and the
// piece output. A piece that was written is kept: 0, -2, -3, -4, -9 and -10. Any other result
// leaves no file behind.
#pragma once

#include <string>
#include <vector>

inline constexpr int split_ok = 0;
inline constexpr int split_cannot_start = -1;   // begin beyond the input or not reachable
inline constexpr int split_seek_back = -2;      // written, input not put back afterwards
inline constexpr int split_end_of_input = -3;   // written, input ended at or before the end point
inline constexpr int split_maybe_vbr = -4;      // written, bitrate at a cut differs from the first
inline constexpr int split_write_failed = -5;   // the piece could not be written whole
inline constexpr int split_buffer_error = -6;   // the input's bytes could not be read as they were buffered
inline constexpr int split_cannot_open = -7;    // the output could not be created (PieceResult::system_error)
// The piece would hold no frame (its end lies at or before where it starts): no file is made, and
// the next piece starts where this one would have, so that no frame is lost.
inline constexpr int split_empty = -8;
// The same, and the input ends at or before the piece's end: no piece follows (exact cuts: the
// piece lies in the padding of the input's last frames, which decoders drop).
inline constexpr int split_empty_at_end = -11;

// Read forward outside frame mode: the piece was written, but a frame inside it turned out to have
// another bitrate than the first frame. The cuts made before that frame were placed by the first
// frame's bitrate (this piece's start among them); from it on, the rest of the input is cut in
// frame mode, this piece's end included. The input goes on behind the piece ...
inline constexpr int split_became_vbr = -9;
// ... or ended at or before its end point.
inline constexpr int split_became_vbr_at_end = -10;

// What writing one piece gives back: its result code (above), the system's reason where its
// output could not be created or written, and what it has to tell the user.
struct PieceResult {
    int code = split_ok;
    // split_cannot_open: the error number of the failed open; split_write_failed: of the failed
    // write, close or rename (0: none known).
    int system_error = 0;
    // Warnings for the driver to print on standard error once the piece is done, in order, each
    // with its own newlines. The engine prints nothing itself.
    std::vector<std::string> warnings;
    // Exact cuts with auto-adjust: where this piece's end moved (asked, moved; -1: not moved), for
    // the next piece's request (PieceRequest::previous_end).
    std::int64_t asked_end = -1;
    std::int64_t moved_end = -1;

    PieceResult() = default;
    // Most results are a code alone.
    PieceResult(int result) : code(result) {}  // NOLINT(google-explicit-constructor)
    friend bool operator==(const PieceResult& result, int other) { return result.code == other; }
};

// True for the results of a piece that was written and stays.
[[nodiscard]] constexpr bool split_piece_written(int result)
{
    return result == split_ok || result == split_seek_back || result == split_end_of_input ||
           result == split_maybe_vbr || result == split_became_vbr || result == split_became_vbr_at_end;
}
