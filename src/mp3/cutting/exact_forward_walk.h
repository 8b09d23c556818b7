// The walk of an exact cut read forward (exact_forward.cpp): the frames it takes and holds behind
// it, the frames it passes as runs of the piece, and the run of the piece's frames that waits in
// the forward buffer until it is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mp3/cutting/crc_worker.h"
#include "mp3/cutting/forward_stream.h"
#include "mp3/cutting/frame_walk.h"
#include "mp3/cutting/piece_writer.h"
#include "mp3/input/mp3_input.h"

namespace exact_cut {

// The frames kept behind the forward walk: the priming frames of a piece start at most two
// frames before the end of the piece before it, which may have read past its own end, by the
// input's delay and padding (at most 4095 + 529 and 4095 - 529 samples, 15 frames of 576), to
// learn whether the input ends there.
inline constexpr std::size_t held_frame_limit = 24;
// The most of a piece into a pipe of an input without a frame count that is held until the input
// passes the piece's end or ends (about 70 minutes at 128 kbit/s; the man page says so).
inline constexpr std::int64_t held_piece_limit = std::int64_t{64} << 20;
// Pieces of at least this many frames (about 52 seconds at 44.1 kHz) have their music summed by
// the CRC worker (the man page says so).
inline constexpr std::int64_t crc_worker_frames = 2000;

// How many frames of the stream hold a whole reservoir of main data, whatever their bitrates: a
// frame at the lowest bitrate, without padding, with a CRC and the side information of two
// channels holds the least (at 24 kHz 8 kbit/s, 1 byte; at 22.05 kHz, 3).
[[nodiscard]] std::int64_t frames_holding_a_reservoir(const Mp3Input& input, std::uint32_t word);

// The piece's frames not yet written: one run of adjacent bytes in the forward buffer, written
// in one go once it is long, or when the next frame does not follow it. The music CRC is made
// from the bytes written (into a pipe it is not needed).
struct PendingRun {
    PieceWriter* output = nullptr;
    std::int64_t begin = 0;
    std::int64_t end = 0;
    bool with_crc = false;
    std::uint16_t crc = 0;
    bool failed = false;
    std::int64_t written = 0;  // where the output is: its bytes so far
    // Sums the music CRC instead, reading the input's bytes again (none: the sum is made here).
    CrcWorker* crc_worker = nullptr;
    // The piece is held here from its first byte instead of written, up to held_piece_limit
    // bytes, until its Xing frame can be made true (see split_exact_stream); `front` is the Xing
    // frame that goes before it when it grows past that, which let_go_warned then tells.
    bool holding = false;
    std::vector<unsigned char> held;
    std::int64_t held_size = 0;
    bool counted_only = false;  // going nowhere (a dry run), what is held is counted, not kept
    std::vector<unsigned char> front;
    bool let_go_warned = false;

    // The bytes of the input from its file offset `offset` on.
    void put(std::int64_t offset, std::span<const unsigned char> bytes);
    // Holds the piece from here on, `reservoir` (its frame without audio) first; `xing` goes
    // before it if it grows past the bound. counted_only: see above. room: the most one put adds.
    void hold(std::span<const unsigned char> xing, std::span<const unsigned char> reservoir, bool count_only,
              std::int64_t room);
    // Bytes of the piece that are not the input's, behind its frames (once the CRC worker's sum
    // is in).
    void put_added(std::span<const unsigned char> bytes);
    // Holds the bytes while the piece is held, else writes them out. Returns whether they were held.
    bool take(std::span<const unsigned char> bytes);

    // Past the bound: what is held goes out behind the Xing frame made ahead, and the rest of
    // the piece follows it as it comes.
    void let_go();
};

// Writes the run as far as it reaches, and starts the next where it ended.
void write_run(const ForwardReader& reader, PendingRun& run);

// Writes the long run up to where the output reaches a page boundary, keeping the rest: writes
// that end inside a page make the file system complete that page at the next one.
void write_run_to_page(const ForwardReader& reader, PendingRun& run);

// Where the forward buffer must keep its bytes from: the first held frame still in it, and the
// run not yet written.
void keep_held_bytes(Mp3Input& input, const PendingRun* run);

// Takes the walk's frame into the held frames and steps on to the next. False when the input
// had ended before it.
[[nodiscard]] bool take_frame(Mp3Input& input, ForwardReader& reader, PendingRun* run = nullptr);

// Passes up to `most` frames as pass_frame does: one pass_frame, which reads as far as it must,
// and then the frames already buffered in a loop of their own, where the step to the next frame
// is a load and a table's frame length. Stops once the run holds `run_limit` bytes. The sizes of
// the frames passed go to `sizes` when there is one; a frame is passed only once `lookahead`
// frames more are seen to follow it. Returns how many were passed.
[[nodiscard]] std::int64_t pass_frames(Mp3Input& input, ForwardReader& reader, PendingRun& run,
                                       const FrameHeaderTable& table, std::int64_t most, std::int64_t run_limit,
                                       std::vector<std::int32_t>* sizes, std::int64_t lookahead);

// The last bytes of the main-data stream before held frame `before`.
[[nodiscard]] std::vector<unsigned char> held_reservoir_before(const Mp3Input& input, const ForwardReader& reader,
                                                             std::int64_t before);

}  // namespace exact_cut
