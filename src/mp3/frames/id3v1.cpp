#include "mp3/frames/id3v1.h"

#include <cstdio>
#include <cstring>

#include "common/utf8.h"

namespace {

// ID3v1 text fields are fixed width and need no terminator: a text that fills its field ends at
// the field's end, a shorter one is padded with zero bytes.
void put_field(unsigned char* field, std::size_t size, const char* text)
{
    std::memset(field, 0, size);
    if (text != nullptr)
        std::memcpy(field, text, strnlen(text, size));
}

}  // namespace

std::string id3v1_text(std::string_view text)
{
    std::string latin1;
    latin1.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char32_t code_point = 0;
        const std::size_t length = decode_utf8(text, at, code_point);
        if (length == 0)
            return std::string(text);
        at += length;
        latin1 += code_point <= 0xFF ? static_cast<char>(static_cast<unsigned char>(code_point)) : '?';
    }
    return latin1;
}

unsigned char* build_id3v1_tag(std::span<unsigned char, id3v1_tag_size> tag_bytes, const char* title,
                               const char* artist, const char* album, const char* year, const char* comment,
                               std::uint8_t genre, std::uint8_t track)
{
    unsigned char* const tag = tag_bytes.data();
    // The tag's marker is three bytes of a binary record, not a text: no terminator belongs there.
    std::memcpy(tag, "TAG", 3);  // NOLINT(bugprone-not-null-terminated-result)
    put_field(tag + 3, 30, title);
    put_field(tag + 33, 30, artist);
    put_field(tag + 63, 30, album);
    put_field(tag + 93, 4, year);
    put_field(tag + 97, 30, comment);
    // ID3v1.1: the track number takes the last comment byte; the zero before it marks the layout.
    if (track != 0)
        tag[126] = track;
    tag[127] = genre;
    return tag;
}

int id3v1_trailer_offset(std::FILE* file)
{
    if (std::fseek(file, -id3v1_tag_size, SEEK_END) != 0)
        return 0;
    unsigned char marker[3];
    if (std::fread(marker, 1, sizeof marker, file) != sizeof marker)
        return 0;
    return std::memcmp(marker, "TAG", sizeof marker) == 0 ? -id3v1_tag_size : 0;
}

bool ends_with_id3v1(ByteSource& source, std::int64_t length)
{
    if (length < id3v1_tag_size)
        return false;
    unsigned char marker[3];
    std::size_t got = 0;
    return read_at(source, length - id3v1_tag_size, marker, sizeof marker, got) && got == sizeof marker &&
           std::memcmp(marker, "TAG", sizeof marker) == 0;
}

std::int64_t id3v1_audio_end(ByteSource& source)
{
    const std::int64_t size = source.length();
    return ends_with_id3v1(source, size) ? size - id3v1_tag_size : size;
}
