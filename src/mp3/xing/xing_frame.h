// The Xing or Info frame a piece starts with: where its fields lie, and how a piece's copy is made
// true to the piece (its seek table and, for the piece that starts the input, the LAME extension).
//
// Layout, offsets from the "Xing"/"Info" tag: flags word (1 frames, 2 bytes, 4 seek table,
// 8 quality), then each field its flag announces, in that order: frame count (4), byte count (4),
// seek table (100), quality (4); then, when it starts with "LAME", the 36-byte LAME extension.
// Everything here finds the fields by the flags word (read_xing_layout); a piece's copy gets its
// values only in the fields the flags announce, and encoders write any set of them.
#pragma once

#include <mad.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The tag that opens the frame's fields, read as a big-endian word: "Xing" (variable bitrate) or
// "Info" (constant bitrate).
inline constexpr std::uint32_t xing_tag_word = 0x58696E67u;
inline constexpr std::uint32_t info_tag_word = 0x496E666Fu;

inline constexpr std::int64_t xing_toc_entries = 100;
inline constexpr std::int64_t lame_extension_size = 36;

// The counts a Xing or Info frame declares.
struct XingCounts {
    bool found = false;                    // the frame is a Xing or Info frame
    std::optional<std::uint32_t> frames;   // its frame count, when flagged and present whole
    std::optional<std::uint32_t> bytes;    // its byte count, likewise
};

// Reads the counts from the decoder's ancillary bits of a frame that has just decoded (bit_length
// of them from ancillary on): the tag opens them, or began two bytes before them, where only its
// last two letters and two zero bytes are seen. Never reads past bit_length; 64 bits or fewer
// cannot hold a tag and its flags with anything behind them, and are no Xing frame.
[[nodiscard]] XingCounts read_xing_counts(mad_bitptr ancillary, unsigned int bit_length);

// The flags word's bits, each announcing the field of its name.
inline constexpr std::uint32_t xing_flag_frames = 1;
inline constexpr std::uint32_t xing_flag_bytes = 2;
inline constexpr std::uint32_t xing_flag_toc = 4;
inline constexpr std::uint32_t xing_flag_quality = 8;

inline constexpr std::int64_t xing_count_size = 4;
inline constexpr std::int64_t xing_quality_size = 4;

// A Xing or Info frame as its flags word lays it out: where each field the flags announce lies,
// and the LAME extension behind them. Offsets count from the frame's first byte; -1 = absent. A
// field the flags do not announce takes no room, so the fields behind it move forward.
struct XingLayout {
    std::int64_t tag_end = 0;      // just past "Xing"/"Info"; 0 = no tag (then nothing below is found)
    bool has_flags = false;        // the flags word lies whole in the frame behind the tag
    std::uint32_t flags = 0;       // the flags word; 0 without one
    std::int64_t frames_at = -1;   // frame count: announced and whole in the frame
    std::int64_t bytes_at = -1;    // byte count: likewise
    std::int64_t toc_at = -1;      // seek table: likewise
    std::int64_t quality_at = -1;  // quality: likewise
    // Just past the last announced field, whether the frame holds it or not; -1 without flags.
    std::int64_t fields_end = -1;
    // A LAME extension right at fields_end whose own CRC checks out; -1 = none.
    std::int64_t lame_at = -1;
    // Every count the flags announce lies whole in the frame (also when they announce none);
    // false without flags. A frame that announces a count it cannot hold is taken as broken.
    bool counts_whole = false;
};

// The encoder delay and padding of a LAME-layout extension at the end of a Xing frame's fields
// whose encoder string begins with "LAME", "Lavf" or "Lavc", whatever its CRC (the extensions the
// common gapless decoders honour), or with "Segmora" (the one this program writes where the input
// has none of those, which mpg123 honours).
struct HonouredGap {
    std::uint32_t delay;
    std::uint32_t padding;
    std::int64_t at;  // where the extension lies in the frame
};

// An input's Xing or Info frame as the cutting reads it, parsed once (input_xing, xing_piece.h).
struct InputXing {
    XingLayout layout;                        // tag_end 0: the input has no Xing frame
    std::optional<HonouredGap> honoured_gap;  // an extension the gapless decoders honour
    std::optional<std::uint32_t> frame_count; // the frame count, when the flags announce one it holds
    bool takes_piece_values = false;          // xing_takes_piece_values
};

// Returns the offset just past the first "Xing" or "Info" in the frame that has at least one byte
// behind it, or 0 when there is none. This is the tag_end the functions below take.
[[nodiscard]] std::int64_t xing_tag_end(std::span<const unsigned char> frame);

// Reads the layout of the frame whose tag ends at tag_end, by its flags word alone. Returns an
// empty layout (tag_end 0) when tag_end is 0 or beyond the frame; a layout without flags when the
// flags word is not whole in the frame. A field that would run past the frame counts as absent;
// so does an extension whose stored CRC does not match its bytes (another encoder's, or damaged),
// which is then left as the encoder wrote it.
[[nodiscard]] XingLayout read_xing_layout(std::span<const unsigned char> frame, std::int64_t tag_end);

// Whether a piece's copy of a frame so laid out gets values of its own: the frame has its flags
// word, every count the flags announce lies whole in it, and it holds at least one of the counts,
// the seek table or the LAME extension. Otherwise the copy goes out as the input had it.
[[nodiscard]] bool xing_takes_piece_values(const XingLayout& layout);

// CRC-16 with the reflected polynomial 0xA001, the one the LAME extension stores. Start from 0.
// Multiplies without carries where the CPU can, else runs crc16_sliced; both give the same.
[[nodiscard]] std::uint16_t crc16_update(std::uint16_t crc, std::span<const unsigned char> bytes);
// The same CRC by tables alone, on every CPU.
[[nodiscard]] std::uint16_t crc16_sliced(std::uint16_t crc, std::span<const unsigned char> bytes);

// Encoder delay and padding in samples, 12 bits each, from an extension at lame_at.
struct EncoderGap {
    std::uint32_t delay;
    std::uint32_t padding;
};
[[nodiscard]] EncoderGap read_encoder_gap(std::span<const unsigned char> frame, std::int64_t lame_at);

// The encoder delay and padding the LAME extension of a piece at that place keeps, so that a
// gapless player trims from the piece only what the encoder added: none (the extension goes) for
// a piece that does not start the input, whose first samples are the music's; the input's delay
// for the one that does, with the input's padding when it also ends the input and otherwise 529,
// the decoder's own delay, so that nothing is trimmed at its end. None when the layout has no
// extension.
[[nodiscard]] std::optional<EncoderGap> piece_encoder_gap(std::span<const unsigned char> input_frame,
                                                          const XingLayout& layout, bool starts_input,
                                                          bool ends_input);

// A piece's Xing frame built anew from the input's (tag ending at tag_end) before a byte of the
// piece is read, for an output that cannot take values put back afterwards (a pipe). It holds only
// what is known ahead: frame_count where the flags announce a frame count; the byte count and the
// seek table, which only the piece's bytes tell, are dropped (their flags cleared, the fields
// behind them moved forward and zeros at the end, so the frame keeps its size). With a gap, the
// LAME extension (moved with the fields) carries that delay and padding, music length and music
// CRC 0 (unknown ahead) and its own CRC made right for its place; without one it is cleared. The
// encoder's other fields stay. Returns the input's frame unchanged when it takes no piece values
// (xing_takes_piece_values).
[[nodiscard]] std::vector<unsigned char> build_piece_xing_frame(std::span<const unsigned char> input_frame,
                                                                std::int64_t tag_end, std::uint32_t frame_count,
                                                                std::optional<EncoderGap> gap);
// The same with the input frame's layout read already.
[[nodiscard]] std::vector<unsigned char> build_piece_xing_frame(std::span<const unsigned char> input_frame,
                                                                const XingLayout& layout, std::uint32_t frame_count,
                                                                std::optional<EncoderGap> gap);

// What a piece's walk learns for its Xing copy while it copies the piece.
class XingPieceFacts {
public:
    // The piece's frames, in order; only recorded when wanted. Positions count from the first
    // byte of the piece's Xing frame.
    void add_frame(std::uint32_t position)
    {
        if (wants_positions_) {
            frame_positions_.push_back(position);
        }
    }
    void want_positions(bool wanted) { wants_positions_ = wanted; }
    // Audio bytes of the piece after its Xing frame, in order; only summed when wanted.
    void add_audio(std::span<const unsigned char> bytes)
    {
        if (wants_music_crc_) {
            music_crc_ = crc16_update(music_crc_, bytes);
        }
    }
    void want_music_crc(bool wanted) { wants_music_crc_ = wanted; }
    [[nodiscard]] bool wants_music_crc() const { return wants_music_crc_; }
    [[nodiscard]] std::uint16_t music_crc() const { return music_crc_; }
    [[nodiscard]] std::span<const std::uint32_t> frame_positions() const { return frame_positions_; }

private:
    std::vector<std::uint32_t> frame_positions_;
    std::uint16_t music_crc_ = 0;
    bool wants_music_crc_ = false;
    bool wants_positions_ = true;
};

// Where a piece lies in its input.
struct PiecePlace {
    bool starts_input;   // its first audio frame is the input's first audio frame
    bool ends_input;     // its last audio frame is the input's last
};

// Writes a piece's frame and byte counts, 4 bytes big-endian each, where the layout (read from this
// frame, or from the one it was copied from) puts them: each count the flags announce at its own
// offset, nothing for a count they do not announce, and no other byte touched. Returns 0 when
// written (a layout that announces no count writes nothing), or -1, the frame unchanged, when the
// layout has no flags word or an announced count not whole in the frame, or the frame is shorter
// than the layout's offsets.
[[nodiscard]] int write_xing_counts(std::span<unsigned char> frame, const XingLayout& layout,
                                    std::uint32_t frame_count, std::uint32_t byte_count);

// Rewrites a piece's copy of the input's Xing frame, whose counts are already the piece's: the
// seek table from the piece's frame positions (entry i: the frame at i % of the piece's frames, as
// 256ths of byte_count, the byte count from the frame's first byte to the piece's end), and the
// LAME extension by the piece's place. The piece that starts the input keeps the encoder's delay;
// its padding becomes 529 (the decoder's own delay, so a gapless player trims nothing at its end)
// unless it also ends the input; its music length, music CRC and the extension's CRC are
// recomputed (when it also ends the input it holds the input's own audio, whose length and music
// CRC stay as the encoder wrote them). Any other piece gets the extension cleared, so nothing is trimmed at its start.
// Fields the layout lacks are left alone. A piece that starts the input must have asked its facts
// for the music CRC before its audio was added.
void make_xing_true_to_piece(std::span<unsigned char> frame, const XingLayout& layout,
                             const XingPieceFacts& facts, std::uint32_t byte_count, PiecePlace place);

// The copy of the input's Xing frame (tag ending at xing_offset) that a piece starts with, laid out
// as the input's frame says: the piece's counts, then everything make_xing_true_to_piece rewrites.
// A frame that takes no piece values (xing_takes_piece_values) is copied as the input had it.
[[nodiscard]] std::vector<unsigned char> piece_xing_frame(std::span<const unsigned char> input_frame,
                                                          std::int64_t xing_offset, const XingPieceFacts& facts,
                                                          std::uint32_t frame_count, std::uint32_t byte_count,
                                                          PiecePlace place);
// The same with the input frame's layout read already.
[[nodiscard]] std::vector<unsigned char> piece_xing_frame(std::span<const unsigned char> input_frame,
                                                          const XingLayout& layout, const XingPieceFacts& facts,
                                                          std::uint32_t frame_count, std::uint32_t byte_count,
                                                          PiecePlace place);
