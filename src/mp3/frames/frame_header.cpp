/*
 * Tests 32-bit header words with shifts and masks and turns them into a bitrate, a padding bit and
 * a frame length. header_bitrate_index is the gate: header_agrees and the table's constructor take
 * its 0 as a rejected word. make_frame_header rejects nothing by itself and takes version, layer
 * and sample rate from the StreamFormat, not from the word. FrameHeaderTable runs it once for each
 * bitrate index and padding bit, so that a walk only looks lengths up.
 */
#include "mp3/frames/frame_header.h"


const std::array<std::array<std::array<std::int32_t, 16>, 3>, 2> bitrate_table{{
    {{
        {128, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {128, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {128, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    }},
    {{
        {128, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
        {128, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
        {128, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    }},
}};

const std::array<const char*, 5> channel_mode_names{"Mono", "Dual Mono", "Joint Stereo", "Stereo", "?"};

namespace {

constexpr std::uint32_t sync_mask = 0xFFE00000u;
constexpr std::uint32_t layer_mask = 0x00060000u;  // 11 = I, 10 = II, 01 = III
constexpr std::uint32_t layer_one_bits = 0x00060000u;
constexpr std::uint32_t version_bit = 0x00080000u;
constexpr std::uint32_t protection_bit = 0x00010000u;

int bitrate_index_of(std::uint32_t word) { return static_cast<int>((word >> 12) & 0xF); }
int sample_rate_index_of(std::uint32_t word) { return static_cast<int>((word >> 10) & 0x3); }

}  // namespace

int header_bitrate_index(std::uint32_t word)
{
    if ((word & sync_mask) != sync_mask)
        return 0;
    if ((word & layer_mask) == 0)
        return 0;
    const int index = bitrate_index_of(word);
    if (index == 15 || index == 0)
        return 0;
    if (sample_rate_index_of(word) == 3)
        return 0;
    // MPEG-1 Layer I without CRC and the 0xFFFE form: this turns away runs of 0xFF bytes.
    if ((word & version_bit) != 0 && (word & layer_mask) == layer_one_bits && (word & protection_bit) != 0)
        return 0;
    if ((word & 0xFFFF0000u) == 0xFFFE0000u)
        return 0;
    return index;
}

bool header_is_free_format(std::uint32_t word) { return bitrate_index_of(word) == 0; }

bool header_agrees(std::uint32_t word, const StreamFormat& info)
{
    if (header_bitrate_index(word) == 0)
        return false;
    const int version = static_cast<int>((word >> 19) & 3);  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
    // The reserved version 1 also has bit 19 set and would compare equal to an mpeg_id of 1, so it
    // is turned away by itself.
    if (version == 1 || static_cast<std::int32_t>((word >> 19) & 1) != info.mpeg_id)
        return false;
    // The layer bits count down: 11 gives 4 - 3 = 1, 01 gives 4 - 1 = 3.
    if (4 - static_cast<std::int32_t>((word & layer_mask) >> 17) != info.layer)
        return false;
    return header_sample_rate(word) == info.sample_rate;
}

std::int32_t header_sample_rate(std::uint32_t word)
{
    const int version = static_cast<int>((word >> 19) & 3);  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
    const int index = sample_rate_index_of(word);
    if (version == 1 || index == 3)
        return 0;
    constexpr std::array<std::int32_t, 3> mpeg1_rates{44100, 48000, 32000};
    // Each lower version halves the rate: index 0 gives 44100, 22050 or 11025 Hz.
    const int shift = version == 3 ? 0 : version == 2 ? 1 : 2;
    return mpeg1_rates[static_cast<std::size_t>(index)] >> shift;
}

FrameHeader make_frame_header(std::uint32_t word, const StreamFormat& info, std::int64_t offset)
{
    FrameHeader header{};
    header.offset = offset;
    header.padding = static_cast<std::int32_t>((word >> 9) & 1);
    // Only a record that the analysis has not filled has these out of range; its frames get no
    // length rather than an index outside the table or a division by zero.
    if (info.layer < 1 || info.layer > 3 || (info.mpeg_id != 0 && info.mpeg_id != 1) || info.sample_rate <= 0)
        return header;
    header.bitrate = bitrate_table[static_cast<std::size_t>(1 - info.mpeg_id)][static_cast<std::size_t>(info.layer - 1)]
                                  [static_cast<std::size_t>(header_bitrate_index(word))];
    // The division drops its fraction before the padding byte is added: MPEG-1 at 128 kbit/s and
    // 44100 Hz gives 18432000 / 44100 = 417, or 418 with padding.
    header.frame_size = (header.bitrate * 144000) / (info.sample_rate << (1 - info.mpeg_id)) + header.padding;
    return header;
}

// The stream word's own bitrate index may be 0 or 15, so usable_ is tested with index 1 put in its
// place.
FrameHeaderTable::FrameHeaderTable(const StreamFormat& info, std::uint32_t stream_word)
    : stream_bits_(stream_word & stream_mask),
      usable_(header_bitrate_index((stream_word & ~(0xFu << 12)) | (1u << 12)) != 0)
{
    const std::uint32_t base = stream_word & ~((0xFu << 12) | (1u << 9));
    for (std::uint32_t index = 0; index < 16; ++index) {
        for (std::uint32_t padding = 0; padding < 2; ++padding)
            headers_[index * 2 + padding] = make_frame_header(base | (index << 12) | (padding << 9), info, 0);
    }
    // Needs headers_ filled first. Only the bits that slot reads count: byte 0x92 has index 9 and
    // padding 1, hence slot 19, which seven other byte values share.
    for (std::uint32_t byte = 0; byte < sizes_.size(); ++byte)
        sizes_[byte] = header(byte << 8).frame_size;
}
