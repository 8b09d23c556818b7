#include "mp3/id3v1.h"

#include <cstdio>
#include <cstring>

#include "common/file_length.h"

namespace {

// ID3v1 text fields are fixed width and need no terminator: a text that fills its field ends at
// the field's end, a shorter one is padded with zero bytes.
void put_field(unsigned char* field, std::size_t size, const char* text)
{
    std::memset(field, 0, size);
    if (text != nullptr)
        std::memcpy(field, text, strnlen(text, size));
}

// Decodes the UTF-8 character at text[at], moving at past it. Returns false for a byte that
// starts no well-formed character (overlong forms, surrogates and values past U+10FFFF included).
bool next_code_point(std::string_view text, std::size_t& at, char32_t& code_point)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        code_point = lead;
        ++at;
        return true;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        least = 0x10000;
    } else {
        return false;
    }
    if (at + length > text.size())
        return false;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if ((byte & 0xC0) != 0x80)
            return false;
        value = (value << 6) | (byte & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    code_point = value;
    at += length;
    return true;
}

}  // namespace

std::string id3v1_text(std::string_view text)
{
    std::string latin1;
    latin1.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char32_t code_point = 0;
        if (!next_code_point(text, at, code_point))
            return std::string(text);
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

std::int64_t id3v1_audio_end(std::FILE* file)
{
    const std::int64_t size = file_length(file);
    if (size >= id3v1_tag_size && id3v1_trailer_offset(file) != 0)
        return size - id3v1_tag_size;
    return size;
}
