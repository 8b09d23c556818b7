/*
 * Builds the bytes of two kinds of wrapped album from a list of members. For Catenix the index
 * size is worked out first, because its offsets point past the index; then come entries and data,
 * and the CRC over both. For AlbumWrap the size of the leading ID3v2 tag is settled first, the tag
 * is filled with blanks, and the index texts are laid over fixed positions in it.
 */
#include "support/wrapped_album.h"

#include <zlib.h>

#include <cstdio>

#include "support/files.h"

namespace {

void put_word(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Seven bits go into each byte with the top bit clear, so 200 becomes 00 00 01 48; bits above the
// 28th are lost.
std::string syncsafe(std::uint32_t size)
{
    std::string bytes;
    for (int shift = 21; shift >= 0; shift -= 7)
        bytes.push_back(static_cast<char>((size >> shift) & 0x7F));
    return bytes;
}

std::string frame(const char* id, const std::string& payload)
{
    std::string out(id, 4);
    // ID3v2.3 frame sizes are plain 32-bit numbers, unlike the syncsafe tag size, and leave out
    // the frame's own 10 header bytes.
    put_word(out, static_cast<std::uint32_t>(payload.size()));
    out += std::string(2, '\0');
    return out + payload;
}

// A small ID3v2.3 tag with a title, padded with zeros: 10 + 200 bytes.
std::string leading_tag()
{
    std::string body = frame("TIT2", std::string(1, '\0') + "Wrapped album");
    body.resize(200, '\0');
    return "ID3\x03" + std::string(2, '\0') + syncsafe(static_cast<std::uint32_t>(body.size())) + body;
}

// The parts add up to ID3v1's fixed 128 bytes: 3 + 30 + 30 + 30 + 4 + 30 + 1.
std::string trailing_tag()
{
    std::string tag = "TAG";
    auto field = [&](const std::string& text, std::size_t size) {
        std::string padded = text;
        padded.resize(size, '\0');
        tag += padded;
    };
    field("Wrapped album", 30);
    field("Segmora tests", 30);
    field("Album", 30);
    field("2004", 4);
    field("", 30);
    tag.push_back(static_cast<char>(12));
    return tag;
}

}  // namespace

std::size_t catenix_marker_offset(const CatenixLayout& layout)
{
    return layout.id3v2 ? leading_tag().size() : 0;
}

std::string make_catenix(const std::vector<AlbumMember>& members, const CatenixLayout& layout)
{
    std::string index = "WRAP";
    index.push_back(layout.major);
    index.push_back(layout.minor);
    index.push_back(static_cast<char>(layout.index_version));
    index.push_back(static_cast<char>(layout.count.value_or(static_cast<int>(members.size()))));
    const bool with_crc = layout.index_version == 1;
    // Counted from the marker's W: two members named "a" and "b" in version 1 give 8 + 4 + 4 + 2 *
    // 6 = 28 bytes.
    std::size_t index_size = index.size() + (with_crc ? 4 : 0) + 4;
    for (const AlbumMember& member : members)
        index_size += member.name.size() + 1 + 4;

    std::string entries;
    // The first offset is where the data starts; each entry then stores the end of its member,
    // which is the next one's start. A first member of 10 bytes after a 28-byte index gives 28,
    // then 38. The leading ID3v2 tag is not counted.
    std::uint32_t offset = static_cast<std::uint32_t>(index_size);
    put_word(entries, offset);
    std::string data;
    for (const AlbumMember& member : members) {
        entries += member.name;
        entries.push_back('\0');
        offset += static_cast<std::uint32_t>(member.bytes.size());
        put_word(entries, offset);
        data += member.bytes;
    }
    const std::string covered = entries + data;
    if (with_crc) {
        const auto right = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(covered.data()), static_cast<uInt>(covered.size())));
        put_word(index, layout.crc.value_or(right));
    }
    return (layout.id3v2 ? leading_tag() : "") + index + covered + (layout.id3v1 ? trailing_tag() : "");
}

std::string albumwrap_size(std::int64_t bytes)
{
    char text[32];
    // Padding to four digits keeps the value exact: 400005 becomes "40.0005", not "40.5".
    std::snprintf(text, sizeof text, "%lld.%04lld", static_cast<long long>(bytes / 10000),
                  static_cast<long long>(bytes % 10000));
    return text;
}

std::string make_albumwrap(const std::vector<AlbumMember>& members, const AlbumWrapLayout& layout)
{
    constexpr std::size_t first_entry = 1337;
    constexpr std::size_t entry_size = 501;
    // The size field's last two bytes are the signature's 0x0A '#'; the tag covers every entry.
    const std::size_t needed = first_entry + entry_size * members.size();
    // The low 14 bits hold 1315, and steps of 1 << 14 leave them alone. Three members need 2840
    // bytes, so one step gives size 17699 and a tag of 17709.
    std::uint32_t size = (0x0Au << 7) | 0x23u;
    while (10 + size < needed)
        size += 1u << 14;
    const std::size_t tag_size = 10 + size;

    std::string tag = "ID3\x03" + std::string(2, '\0') + syncsafe(size);
    tag += frame("TIT2", std::string(1, '\0') + "AlbumWrap" + std::string(6, ' '));
    // The blank payload runs from here, behind the frame's 10-byte header, to exactly tag_size;
    // its first byte becomes the text encoding.
    const std::size_t comment_start = tag.size() + 10;
    tag += frame("TXXX", std::string(tag_size - comment_start, ' '));
    tag[comment_start] = '\0';
    auto place = [&](std::size_t at, const std::string& text) { tag.replace(at, text.size(), text); };

    place(1325, layout.count.value_or(std::to_string(members.size())) + " ");
    std::size_t start = tag_size;
    for (std::size_t i = 0; i < members.size(); ++i) {
        AlbumWrapEntry entry = i < layout.entries.size() ? layout.entries[i] : AlbumWrapEntry{};
        if (entry.length.empty())
            entry.length = albumwrap_size(static_cast<std::int64_t>(members[i].bytes.size()));
        if (entry.start.empty())
            entry.start = albumwrap_size(static_cast<std::int64_t>(start));
        std::string name = members[i].name;
        name.resize(401, ' ');
        std::string text = entry.length + "[MB]" + entry.start + "[MB]" + name;
        // The max keeps an over-long field from being cut to 501 bytes.
        text.resize(std::max(text.size(), entry_size), ' ');
        if (first_entry + entry_size * i + text.size() > tag.size())
            tag.resize(first_entry + entry_size * i + text.size(), ' ');
        place(first_entry + entry_size * i, text);
        start += members[i].bytes.size();
    }
    std::string data;
    for (const AlbumMember& member : members)
        data += member.bytes;
    return tag + data;
}

std::vector<AlbumMember> fixture_members()
{
    return {
        {"music\\disc1\\01.mp3", read_file(fixture("cbr128_tags.mp3"))},
        {"music\\disc1\\02.mp3", read_file(fixture("vbr_xing.mp3"))},
        {"music\\03 mono.mp3", read_file(fixture("mpeg2_mono.mp3"))},
    };
}
