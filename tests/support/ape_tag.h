// APE tags as taggers and mp3gain write them at the end of an MP3 file (before any ID3v1 tag):
// items, a 32-byte "APETAGEX" footer and, in APEv2, an optional header of the same form.
#pragma once

#include <cstdint>
#include <string>

namespace ape {

inline std::string little_endian(std::uint32_t value)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return bytes;
}

inline constexpr std::uint32_t has_header = 1u << 31;
inline constexpr std::uint32_t is_header = 1u << 29;

// One 32-byte header or footer block of a tag with one item.
inline std::string block(std::uint32_t version, std::uint32_t size, std::uint32_t flags)
{
    return "APETAGEX" + little_endian(version) + little_endian(size) + little_endian(1) + little_endian(flags) +
           std::string(8, '\0');
}

// A tag of one ReplayGain item whose value holds "TAG" and "ID3", its footer and, when asked, its
// header in front. A size other than 0 replaces the one the item gives (items and footer).
inline std::string tag(bool with_header, std::uint32_t version = 2000, std::uint32_t size = 0)
{
    const std::string value = "TAG ID3 +1.00 dB";
    const std::string item = little_endian(static_cast<std::uint32_t>(value.size())) + little_endian(0) +
                             "REPLAYGAIN_TRACK_GAIN" + std::string(1, '\0') + value;
    if (size == 0)
        size = static_cast<std::uint32_t>(item.size() + 32);
    const std::uint32_t flags = with_header ? has_header : 0;
    std::string bytes = item + block(version, size, flags);
    if (with_header)
        bytes = block(version, size, flags | is_header) + bytes;
    return bytes;
}

}  // namespace ape
