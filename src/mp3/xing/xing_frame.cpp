#include "mp3/xing/xing_frame.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SEGMORA_CRC16_CLMUL 1
#include <immintrin.h>
#else
#define SEGMORA_CRC16_CLMUL 0
#endif

namespace {

// The tag's last two letters and two zero bytes: the tag began two bytes before the ancillary data.
constexpr std::uint32_t xing_tag_tail = 0x6E670000u;
constexpr std::uint32_t info_tag_tail = 0x666F0000u;

// Offsets inside the LAME extension.
constexpr std::int64_t gap_at = 21;           // delay and padding, 12 bits each
constexpr std::int64_t music_length_at = 28;
constexpr std::int64_t music_crc_at = 32;
constexpr std::int64_t tag_crc_at = 34;

// A gapless decoder drops this many samples of its own at the start and keeps them at the end, so
// a padding of exactly this much makes it trim nothing there.
constexpr std::uint32_t decoder_delay = 529;

// The CRC-16 a byte at a time waits on one table load per byte. Sliced, table k holds the CRC of a
// byte followed by k zero bytes, so the 16 bytes of a block each look up their share at once and
// the shares are XORed: the CRC is linear, and the register only carries from block to block.
constexpr std::size_t crc16_slices = 16;
using Crc16Tables = std::array<std::array<std::uint16_t, 256>, crc16_slices>;

constexpr Crc16Tables crc16_tables = [] {
    Crc16Tables tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xA001u : 0u);
        }
        tables[0][byte] = static_cast<std::uint16_t>(crc);
    }
    for (std::size_t slice = 1; slice < crc16_slices; ++slice) {
        for (std::size_t byte = 0; byte < 256; ++byte) {
            const std::uint32_t before = tables[slice - 1][byte];
            tables[slice][byte] = static_cast<std::uint16_t>((before >> 8) ^ tables[0][before & 0xFFu]);
        }
    }
    return tables;
}();

#if SEGMORA_CRC16_CLMUL
// Where the CPU multiplies without carries, the CRC folds 64 bytes a step in four 16-byte lanes,
// whose sum stays congruent to the bytes so far modulo the polynomial; the last 16 bytes of that
// sum and the tail then go through the table, which gives their CRC as that of the whole. The bytes
// are reflected (the first byte's low bit is the highest power), so a product comes out multiplied
// by x once more: each constant is x^(n - 1) mod P for a fold by x^n.
constexpr std::size_t crc16_clmul_least = 64;

// x^power mod P (P = x^16 + x^15 + x^2 + 1, 0x8005, reflected 0xA001), reflected into 64 bits:
// the power d at bit 63 - d.
constexpr std::uint64_t crc16_fold_constant(int power)
{
    std::uint32_t remainder = 1;  // the plain polynomial, power d at bit d
    for (int k = 0; k < power; ++k) {
        remainder <<= 1;
        if ((remainder & 0x10000u) != 0) {
            remainder ^= 0x18005u;
        }
    }
    std::uint64_t reflected = 0;
    for (int d = 0; d < 16; ++d) {
        if ((remainder >> d & 1u) != 0) {
            reflected |= std::uint64_t{1} << (63 - d);
        }
    }
    return reflected;
}

// Folds a lane a distance of `bits` ahead: its first eight bytes (the higher powers) by
// x^(bits + 64), its last eight by x^bits.
template <int bits>
__attribute__((target("pclmul,sse4.1"))) __m128i crc16_fold(__m128i lane)
{
    constexpr std::uint64_t higher = crc16_fold_constant(bits + 63);
    constexpr std::uint64_t lower = crc16_fold_constant(bits - 1);
    const __m128i constants = _mm_set_epi64x(static_cast<long long>(lower), static_cast<long long>(higher));
    return _mm_xor_si128(_mm_clmulepi64_si128(lane, constants, 0x00), _mm_clmulepi64_si128(lane, constants, 0x11));
}

__attribute__((target("pclmul,sse4.1"))) __m128i crc16_load(const unsigned char* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

__attribute__((target("pclmul,sse4.1"))) std::uint16_t crc16_clmul(std::uint16_t crc,
                                                                     std::span<const unsigned char> bytes)
{
    const unsigned char* at = bytes.data();
    std::size_t left = bytes.size();
    // The register's two bytes fold into the first two, as in the table's blocks.
    __m128i lanes[4] = {_mm_xor_si128(crc16_load(at), _mm_cvtsi32_si128(crc)), crc16_load(at + 16),
                        crc16_load(at + 32), crc16_load(at + 48)};
    at += 64;
    left -= 64;
    for (; left >= 64; left -= 64, at += 64) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            lanes[lane] = _mm_xor_si128(crc16_fold<512>(lanes[lane]), crc16_load(at + 16 * lane));
        }
    }
    __m128i sum = lanes[0];
    for (std::size_t lane = 1; lane < 4; ++lane) {
        sum = _mm_xor_si128(crc16_fold<128>(sum), lanes[lane]);
    }
    for (; left >= 16; left -= 16, at += 16) {
        sum = _mm_xor_si128(crc16_fold<128>(sum), crc16_load(at));
    }
    std::array<unsigned char, 16> last{};
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last.data()), sum);
    return ::crc16_sliced(::crc16_sliced(0, last), {at, left});
}

// Where the CPU multiplies without carries on 32-byte registers, each holds two lanes folded by
// the same constants: eight registers fold 256 bytes a step, four times the bytes of a step above
// (four registers measured a tenth slower: each waits on its multiply). The sixteen lanes then
// fold into one in their order.
constexpr std::size_t crc16_wide_least = 256;

template <int bits>
__attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1"))) __m256i crc16_fold_wide(__m256i lanes)
{
    constexpr std::uint64_t higher = crc16_fold_constant(bits + 63);
    constexpr std::uint64_t lower = crc16_fold_constant(bits - 1);
    const __m256i constants = _mm256_set_epi64x(static_cast<long long>(lower), static_cast<long long>(higher),
                                                static_cast<long long>(lower), static_cast<long long>(higher));
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(lanes, constants, 0x00),
                            _mm256_clmulepi64_epi128(lanes, constants, 0x11));
}

__attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1"))) __m256i crc16_load_wide(const unsigned char* at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

__attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1"))) std::uint16_t crc16_clmul_wide(
    std::uint16_t crc, std::span<const unsigned char> bytes)
{
    constexpr std::size_t registers = 8;
    constexpr std::size_t step = 32 * registers;
    const unsigned char* at = bytes.data();
    std::size_t left = bytes.size();
    __m256i lanes[registers];  // NOLINT(cppcoreguidelines-avoid-c-arrays,modernize-avoid-c-arrays): a std::array drops the vector type's alignment attribute
    for (std::size_t i = 0; i < registers; ++i) {
        lanes[i] = crc16_load_wide(at + 32 * i);
    }
    lanes[0] = _mm256_xor_si256(lanes[0], _mm256_zextsi128_si256(_mm_cvtsi32_si128(crc)));
    at += step;
    left -= step;
    for (; left >= step; left -= step, at += step) {
        for (std::size_t i = 0; i < registers; ++i) {
            lanes[i] = _mm256_xor_si256(crc16_fold_wide<8 * step>(lanes[i]), crc16_load_wide(at + 32 * i));
        }
    }
    __m128i sum = _mm256_castsi256_si128(lanes[0]);
    sum = _mm_xor_si128(crc16_fold<128>(sum), _mm256_extracti128_si256(lanes[0], 1));
    for (std::size_t i = 1; i < registers; ++i) {
        sum = _mm_xor_si128(crc16_fold<128>(sum), _mm256_castsi256_si128(lanes[i]));
        sum = _mm_xor_si128(crc16_fold<128>(sum), _mm256_extracti128_si256(lanes[i], 1));
    }
    for (; left >= 16; left -= 16, at += 16) {
        sum = _mm_xor_si128(crc16_fold<128>(sum), crc16_load(at));
    }
    std::array<unsigned char, 16> last{};
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last.data()), sum);
    return ::crc16_sliced(::crc16_sliced(0, last), {at, left});
}
#endif

std::uint32_t get_big_endian(std::span<const unsigned char> bytes, std::int64_t at)
{
    const auto i = static_cast<std::size_t>(at);
    return (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
           (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
}

void put_big_endian(std::span<unsigned char> bytes, std::int64_t at, std::uint32_t value, int width)
{
    for (int k = 0; k < width; ++k) {
        bytes[static_cast<std::size_t>(at + k)] = static_cast<unsigned char>(value >> (8 * (width - 1 - k)));
    }
}

bool fits(std::span<const unsigned char> frame, std::int64_t at, std::int64_t size)
{
    return at >= 0 && size >= 0 && at + size <= static_cast<std::int64_t>(frame.size());
}

void write_seek_table(std::span<unsigned char> frame, std::int64_t toc_at, std::span<const std::uint32_t> positions,
                      std::uint32_t byte_count)
{
    if (positions.empty() || byte_count == 0) {
        return;
    }
    const std::uint64_t frames = positions.size();
    frame[static_cast<std::size_t>(toc_at)] = 0;  // 0 % is the start of the file, as encoders write it
    for (std::uint64_t i = 1; i < xing_toc_entries; ++i) {
        const std::uint32_t position = positions[static_cast<std::size_t>(i * frames / xing_toc_entries)];
        const std::uint64_t entry = std::min<std::uint64_t>(255, std::uint64_t{position} * 256 / byte_count);
        frame[static_cast<std::size_t>(toc_at + static_cast<std::int64_t>(i))] = static_cast<unsigned char>(entry);
    }
}

void write_first_piece_extension(std::span<unsigned char> frame, std::int64_t lame_at, const XingPieceFacts& facts,
                                 std::uint32_t byte_count, bool ends_input)
{
    if (!ends_input) {
        const EncoderGap gap = read_encoder_gap(frame, lame_at);
        put_big_endian(frame, lame_at + gap_at, (gap.delay << 12) | decoder_delay, 3);
        put_big_endian(frame, lame_at + music_length_at, byte_count, 4);
        put_big_endian(frame, lame_at + music_crc_at, facts.music_crc(), 2);
    }
    const std::uint16_t tag_crc = crc16_update(0, frame.first(static_cast<std::size_t>(lame_at + tag_crc_at)));
    put_big_endian(frame, lame_at + tag_crc_at, tag_crc, 2);
}

}  // namespace

XingCounts read_xing_counts(mad_bitptr ancillary, unsigned int bit_length)
{
    XingCounts counts;
    if (bit_length <= 64)
        return counts;
    mad_bitptr bits = ancillary;
    unsigned int available = bit_length;
    const auto tag = static_cast<std::uint32_t>(mad_bit_read(&bits, 32));
    available -= 32;
    if (tag == xing_tag_tail || tag == info_tag_tail) {
        bits = ancillary;
        mad_bit_skip(&bits, 16);
        available += 16;
    } else if (tag != xing_tag_word && tag != info_tag_word) {
        return counts;
    }
    counts.found = true;
    const auto flags = static_cast<std::uint32_t>(mad_bit_read(&bits, 32));
    available -= 32;
    if ((flags & xing_flag_frames) != 0 && available >= 32) {
        counts.frames = static_cast<std::uint32_t>(mad_bit_read(&bits, 32));
        available -= 32;
    }
    if ((flags & xing_flag_bytes) != 0 && available >= 32)
        counts.bytes = static_cast<std::uint32_t>(mad_bit_read(&bits, 32));
    return counts;
}

int write_xing_counts(std::span<unsigned char> frame, const XingLayout& layout, std::uint32_t frame_count,
                      std::uint32_t byte_count)
{
    if (!layout.counts_whole || (layout.frames_at >= 0 && !fits(frame, layout.frames_at, xing_count_size)) ||
        (layout.bytes_at >= 0 && !fits(frame, layout.bytes_at, xing_count_size))) {
        return -1;
    }
    if (layout.frames_at >= 0) {
        put_big_endian(frame, layout.frames_at, frame_count, 4);
    }
    if (layout.bytes_at >= 0) {
        put_big_endian(frame, layout.bytes_at, byte_count, 4);
    }
    return 0;
}

bool xing_takes_piece_values(const XingLayout& layout)
{
    return layout.counts_whole &&
           (layout.frames_at >= 0 || layout.bytes_at >= 0 || layout.toc_at >= 0 || layout.lame_at >= 0);
}

std::uint16_t crc16_update(std::uint16_t crc, std::span<const unsigned char> bytes)
{
#if SEGMORA_CRC16_CLMUL
    static const bool has_clmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    static const bool has_wide_clmul =
        has_clmul && __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2");
    if (has_wide_clmul && bytes.size() >= crc16_wide_least) {
        return crc16_clmul_wide(crc, bytes);
    }
    if (has_clmul && bytes.size() >= crc16_clmul_least) {
        return crc16_clmul(crc, bytes);
    }
#endif
    return crc16_sliced(crc, bytes);
}

std::uint16_t crc16_sliced(std::uint16_t crc, std::span<const unsigned char> bytes)
{
    const auto& t = crc16_tables;
    std::uint32_t value = crc;
    const unsigned char* at = bytes.data();
    std::size_t left = bytes.size();
    for (; left >= crc16_slices; left -= crc16_slices, at += crc16_slices) {
        // The register's two bytes fold into the block's first two; the other fourteen stand alone.
        const std::uint32_t first = (value ^ at[0]) & 0xFFu;
        const std::uint32_t second = ((value >> 8) ^ at[1]) & 0xFFu;
        value = std::uint32_t{t[15][first]} ^ t[14][second] ^ t[13][at[2]] ^ t[12][at[3]] ^ t[11][at[4]] ^
                t[10][at[5]] ^ t[9][at[6]] ^ t[8][at[7]] ^ t[7][at[8]] ^ t[6][at[9]] ^ t[5][at[10]] ^
                t[4][at[11]] ^ t[3][at[12]] ^ t[2][at[13]] ^ t[1][at[14]] ^ t[0][at[15]];
    }
    for (; left > 0; --left, ++at) {
        value = (value >> 8) ^ t[0][(value ^ *at) & 0xFFu];
    }
    return static_cast<std::uint16_t>(value);
}

XingLayout read_xing_layout(std::span<const unsigned char> frame, std::int64_t tag_end)
{
    XingLayout layout;
    if (tag_end <= 0 || tag_end > static_cast<std::int64_t>(frame.size())) {
        return layout;
    }
    layout.tag_end = tag_end;
    if (!fits(frame, tag_end, 4)) {
        return layout;
    }
    layout.has_flags = true;
    layout.flags = get_big_endian(frame, tag_end);

    // Each announced field in turn, present when the frame holds it whole.
    std::int64_t at = tag_end + 4;
    const auto take = [&](std::uint32_t flag, std::int64_t size) {
        std::int64_t where = -1;
        if ((layout.flags & flag) != 0) {
            if (fits(frame, at, size)) {
                where = at;
            }
            at += size;
        }
        return where;
    };
    layout.frames_at = take(xing_flag_frames, xing_count_size);
    layout.bytes_at = take(xing_flag_bytes, xing_count_size);
    layout.counts_whole = ((layout.flags & xing_flag_frames) == 0 || layout.frames_at >= 0) &&
                          ((layout.flags & xing_flag_bytes) == 0 || layout.bytes_at >= 0);
    layout.toc_at = take(xing_flag_toc, xing_toc_entries);
    layout.quality_at = take(xing_flag_quality, xing_quality_size);
    layout.fields_end = at;

    if (!fits(frame, at, lame_extension_size) ||
        std::memcmp(frame.data() + static_cast<std::size_t>(at), "LAME", 4) != 0) {
        return layout;
    }
    const std::uint32_t stored_crc = (std::uint32_t{frame[static_cast<std::size_t>(at + tag_crc_at)]} << 8) |
                                     frame[static_cast<std::size_t>(at + tag_crc_at + 1)];
    if (crc16_update(0, frame.first(static_cast<std::size_t>(at + tag_crc_at))) == stored_crc) {
        layout.lame_at = at;
    }
    return layout;
}

EncoderGap read_encoder_gap(std::span<const unsigned char> frame, std::int64_t lame_at)
{
    const auto i = static_cast<std::size_t>(lame_at + gap_at);
    const std::uint32_t bits = (std::uint32_t{frame[i]} << 16) | (std::uint32_t{frame[i + 1]} << 8) | frame[i + 2];
    return EncoderGap{bits >> 12, bits & 0xFFFu};
}

void make_xing_true_to_piece(std::span<unsigned char> frame, const XingLayout& layout,
                             const XingPieceFacts& facts, std::uint32_t byte_count, PiecePlace place)
{
    if (layout.toc_at >= 0 && fits(frame, layout.toc_at, xing_toc_entries)) {
        write_seek_table(frame, layout.toc_at, facts.frame_positions(), byte_count);
    }
    if (layout.lame_at < 0 || !fits(frame, layout.lame_at, lame_extension_size)) {
        return;
    }
    if (place.starts_input) {
        write_first_piece_extension(frame, layout.lame_at, facts, byte_count, place.ends_input);
    } else {
        std::fill_n(frame.begin() + layout.lame_at, lame_extension_size, static_cast<unsigned char>(0));
    }
}

std::vector<unsigned char> piece_xing_frame(std::span<const unsigned char> input_frame, std::int64_t xing_offset,
                                            const XingPieceFacts& facts, std::uint32_t frame_count,
                                            std::uint32_t byte_count, PiecePlace place)
{
    // The layout is read from the input's own frame, whose extension CRC still matches it.
    return piece_xing_frame(input_frame, read_xing_layout(input_frame, xing_offset), facts, frame_count, byte_count,
                            place);
}

std::vector<unsigned char> piece_xing_frame(std::span<const unsigned char> input_frame, const XingLayout& layout,
                                            const XingPieceFacts& facts, std::uint32_t frame_count,
                                            std::uint32_t byte_count, PiecePlace place)
{
    std::vector<unsigned char> frame(input_frame.begin(), input_frame.end());
    if (xing_takes_piece_values(layout) && write_xing_counts(frame, layout, frame_count, byte_count) == 0) {
        make_xing_true_to_piece(frame, layout, facts, byte_count, place);
    }
    return frame;
}

std::int64_t xing_tag_end(std::span<const unsigned char> frame)
{
    std::uint32_t window = 0;
    for (std::size_t shifted = 0; shifted < frame.size(); ++shifted) {
        if (window == xing_tag_word || window == info_tag_word)
            return static_cast<std::int64_t>(shifted);
        window = (window << 8) | frame[shifted];
    }
    return 0;
}

std::optional<EncoderGap> piece_encoder_gap(std::span<const unsigned char> input_frame, const XingLayout& layout,
                                            bool starts_input, bool ends_input)
{
    if (!starts_input || layout.lame_at < 0 || !fits(input_frame, layout.lame_at, lame_extension_size)) {
        return std::nullopt;
    }
    EncoderGap gap = read_encoder_gap(input_frame, layout.lame_at);
    if (!ends_input) {
        gap.padding = decoder_delay;
    }
    return gap;
}

std::vector<unsigned char> build_piece_xing_frame(std::span<const unsigned char> input_frame, std::int64_t tag_end,
                                                  std::uint32_t frame_count, std::optional<EncoderGap> gap)
{
    return build_piece_xing_frame(input_frame, read_xing_layout(input_frame, tag_end), frame_count, gap);
}

std::vector<unsigned char> build_piece_xing_frame(std::span<const unsigned char> input_frame, const XingLayout& layout,
                                                  std::uint32_t frame_count, std::optional<EncoderGap> gap)
{
    const std::int64_t tag_end = layout.tag_end;
    std::vector<unsigned char> frame(input_frame.begin(), input_frame.end());
    if (!xing_takes_piece_values(layout)) {
        return frame;
    }
    // The dropped fields' places by the flags alone: a seek table cut short by the frame's end
    // goes as far as the frame holds it.
    const std::int64_t size = static_cast<std::int64_t>(frame.size());
    const std::int64_t bytes_at = tag_end + 4 + ((layout.flags & xing_flag_frames) != 0 ? xing_count_size : 0);
    const std::int64_t toc_at = bytes_at + ((layout.flags & xing_flag_bytes) != 0 ? xing_count_size : 0);
    const std::int64_t toc_size = (layout.flags & xing_flag_toc) != 0 ? std::min(xing_toc_entries, size - toc_at) : 0;
    const std::int64_t bytes_size = toc_at - bytes_at;
    // The seek table first, so that the byte count's place stays where it was found.
    frame.erase(frame.begin() + toc_at, frame.begin() + toc_at + toc_size);
    frame.erase(frame.begin() + bytes_at, frame.begin() + bytes_at + bytes_size);
    frame.resize(input_frame.size(), 0);
    put_big_endian(frame, tag_end, layout.flags & ~(xing_flag_bytes | xing_flag_toc), 4);
    if (layout.frames_at >= 0) {
        put_big_endian(frame, layout.frames_at, frame_count, 4);
    }
    if (layout.lame_at < 0) {
        return frame;
    }
    const std::int64_t lame_at = layout.lame_at - toc_size - bytes_size;
    if (!gap) {
        std::fill_n(frame.begin() + lame_at, lame_extension_size, static_cast<unsigned char>(0));
        return frame;
    }
    put_big_endian(frame, lame_at + gap_at, ((gap->delay & 0xFFFu) << 12) | (gap->padding & 0xFFFu), 3);
    put_big_endian(frame, lame_at + music_length_at, 0, 4);
    put_big_endian(frame, lame_at + music_crc_at, 0, 2);
    const std::uint16_t tag_crc = crc16_update(0, std::span(frame).first(static_cast<std::size_t>(lame_at + tag_crc_at)));
    put_big_endian(frame, lame_at + tag_crc_at, tag_crc, 2);
    return frame;
}
