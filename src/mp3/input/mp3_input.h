// One MP3 input stream: the parameters of its first audio frame, its Xing copy, where the walks
// stand (FrameWalkState) and the decoder's working state with its read buffer (DecoderState).
#pragma once

#include <mad.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "mp3/bytes/byte_source.h"
#include "mp3/input/frame_walk_state.h"
#include "mp3/input/decoder_state.h"
#include "mp3/frames/frame_header.h"
#include "mp3/frames/header_search.h"
#include "mp3/xing/xing_frame.h"

struct SilenceRegion;

// The longest ID3v2 tag of an input that is kept for the pieces: pictures of a few MiB are common,
// and the tag's size field could claim 256 MiB.
inline constexpr std::int64_t id3v2_keep_limit = std::int64_t{64} << 20;

// Stream-wide parameters, taken once from the first audio frame; make_frame_header reads them.
// The version, layer and sample rate come first (StreamFormat): what every header is read against.
struct StreamInfo : StreamFormat {
    std::int32_t channel_mode;       // index into channel_mode_names
    std::int32_t byte_rate;          // bytes per second of the first frame's bitrate
    float frames_per_second;         // (2 - mpeg_id) * sample_rate / 1152
    std::int32_t xing_size;          // length of xing_frame, 0 = none
    std::unique_ptr<unsigned char[]> xing_frame;  // copy of the whole Xing/Info frame
    std::int64_t xing_offset;        // just past "Xing"/"Info" inside xing_frame, 0 = not found
    std::int64_t length;             // input length in bytes; the Xing byte count when the status
                                     // says 0; -1 when the status cannot be had
    std::int64_t first_frame_offset; // file offset of the first audio frame
    FrameHeader first_header;
};

// The driver's question whether to go on past sync_errors_before_asking sync errors
// (mp3_decoder.h), asked at most once.
struct SyncErrorQuestion {
    bool pending;                // to be asked once walk.sync_errors passes that many: set unless
                                 // the run is quiet, cleared once asked or when there is no question
    // Returns to go on, or ends the run itself. None: the walks go on without asking.
    std::function<void()> ask;
};

struct Mp3Input {
    std::FILE* file;             // borrowed: whoever opened it closes it after the Mp3Input is gone
    bool frame_mode;             // count frames instead of multiplying by the bitrate
    SyncErrorQuestion sync_question;  // whether and how to ask past many sync errors (prepare_walks)
    StreamInfo info;
    FrameWalkState walk;         // the walks' place and counters (frame_walk_state.h)
    // Where the walks read the input's bytes, chosen once (byte_source.h). Declared before
    // walk_parts, so that it outlives the CRC worker there, which reads through it.
    std::unique_ptr<ByteSource> source;
    FrameWalkParts walk_parts;   // what the walks read ahead, hold and index (frame_walk_state.h)
    SilenceRegion* silences;     // found silences, longest first; owned
    DecoderState decoder;        // libmad's state and the bytes it decodes (decoder_state.h)
    std::int32_t total_seconds;  // 0 = unknown
    ScanLevel level;             // the silence scan's level (decoder_state.h)
    // The header searches' window and the last word they or the walks read (header_search.h).
    HeaderSearch header_search;
    // The input's own ID3v2 tag at its start, from its header on, as far as its declared size and
    // the first audio frame allow (at most id3v2_keep_limit bytes); empty when it has none. Kept
    // as the analysis reads past it, since a pipe cannot be read again.
    std::vector<unsigned char> id3v2_tag;
    // Bytes the analysis read ahead to judge a leading ID3v2 tag, handed out by read_input before
    // anything more is read from the file (a pipe cannot be read twice); replay_at is the next one
    // to hand out. Empty once handed out, and once a seekable input has been put where they end.
    std::vector<unsigned char> replay;
    std::size_t replay_at;
    // The input's Xing frame as the cutting reads it: parsed the first time a way asks, then fixed
    // (input_xing, xing_piece.h).
    mutable std::optional<InputXing> xing_parsed;
};

// Reads up to count bytes of the input in order: what is left of the replay first, then the file.
// Fewer than count only at the end of the input or on a read error.
[[nodiscard]] std::size_t read_input(Mp3Input& input, unsigned char* into, std::size_t count);

// True when the replay is used up and the file is at its end or failed.
[[nodiscard]] bool input_at_end(const Mp3Input& input);

// The length bytes of the decoder's read_buffer from offset on, when they lie inside its valid
// bytes (the first buffered); empty otherwise, and for a buffered count outside the buffer. Every
// position into the read buffer is checked here.
[[nodiscard]] std::span<const unsigned char> buffered_bytes(const Mp3Input& input, std::int64_t offset,
                                                            std::int64_t length);

// The buffered bytes from the last decoded frame's start to the end of what was read; empty
// when frame_offset lies outside them.
[[nodiscard]] std::span<const unsigned char> buffered_from_frame(const Mp3Input& input);

// The header searches of header_search.h over the input's own byte source (byte_source below),
// format and search record; the word found is left in input.header_search.word.
[[nodiscard]] std::int64_t find_header(Mp3Input& input, std::int64_t offset);
[[nodiscard]] std::int64_t find_frame(Mp3Input& input, std::int64_t offset);

// Chooses the input's source once: positioned when asked and the input's file is a regular file
// or a block device (positioned_source), forward otherwise.
void choose_byte_source(Mp3Input& input, bool positioned);

// The input's source; an input whose source was never chosen gets the positioned one where its
// file can be positioned.
[[nodiscard]] ByteSource& byte_source(Mp3Input& input);

// A forward source over the input (read_input), for a walk that reads forward whatever the
// input's own kind.
[[nodiscard]] std::unique_ptr<ByteSource> forward_source(Mp3Input& input);

// What the driver chooses for an input, once, before its first piece.
struct InputChoices {
    // Read at its own offsets where its file allows (false: standard input, -k).
    bool positioned = true;
    // Asked once the walks pass sync_errors_before_asking sync errors: it returns to go on, or
    // ends the run itself. None: never asked.
    std::function<void()> sync_error_question;
};

// Makes the opened input ready for its walks with the driver's choices: its byte source chosen
// (byte_source.h), its question, and the walks counting afresh from its first audio frame once the
// total time is known (a Xing frame's count no longer stands in the counter).
void prepare_walks(Mp3Input& input, InputChoices choices);

// Cuts the input again from its start in frame mode: every walk goes back where the analysis
// left it, no piece written yet.
void restart_in_frame_mode(Mp3Input& input);

// The counts of the walks so far, for the frame mode's closing line.
struct WalkCounts {
    std::uint32_t frames;       // the frame counter of the walks
    std::uint32_t sync_errors;
};
[[nodiscard]] WalkCounts walk_counts(const Mp3Input& input);

// Takes the silences the last scan found (longest first) out of the input; the caller owns them.
[[nodiscard]] SilenceRegion* take_silences(Mp3Input& input);

// Releases the Mp3Input (not its file): the Xing copy, the silence list and the decoder state.
void mp3_input_free(Mp3Input* input);

struct Mp3InputFree {
    void operator()(Mp3Input* input) const { mp3_input_free(input); }
};
using Mp3InputOwner = std::unique_ptr<Mp3Input, Mp3InputFree>;

// Returns the position just past "Xing" or "Info" inside the Xing copy, or 0.
[[nodiscard]] std::int64_t xing_tag_offset(const Mp3Input& input);

