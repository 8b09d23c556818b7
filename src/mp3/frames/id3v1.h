// The ID3v1.1 tag written behind each piece of the track loop, and the one an input may end with.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "mp3/bytes/byte_source.h"

// An ID3v1 tag is the last 128 bytes of a file, beginning with "TAG".
inline constexpr int id3v1_tag_size = 128;
using Id3v1Tag = std::array<unsigned char, id3v1_tag_size>;

// Fills the 128-byte tag: "TAG", title, artist, album (30 bytes each), year (4), comment (30),
// the track number over the last comment byte when it is not 0, the genre. Absent or short texts
// are padded with zero bytes; a text that fills its field has no terminator. Returns tag's data.
unsigned char* build_id3v1_tag(std::span<unsigned char, id3v1_tag_size> tag, const char* title, const char* artist,
                               const char* album, const char* year, const char* comment, std::uint8_t genre,
                               std::uint8_t track);

// ID3v1 readers take its texts as ISO-8859-1 (Latin-1). Returns text that is valid UTF-8 in
// Latin-1: each character Latin-1 has as its byte, any other as '?'. Text that is not valid UTF-8
// is taken to be Latin-1 already and returned unchanged.
[[nodiscard]] std::string id3v1_text(std::string_view text);

// Returns -128 when the file's last 128 bytes begin with "TAG", else 0. Moves the file position.
// For a file read through stdio in order (a wrapped album's); an input's walks ask its source.
[[nodiscard]] int id3v1_trailer_offset(std::FILE* file);

// Whether the last 128 bytes of the input, length bytes long, begin with "TAG": read at their
// offset through the input's source (read_at: a source that is not positioned through stdio,
// moving its file's position). False for an input shorter than a tag.
[[nodiscard]] bool ends_with_id3v1(ByteSource& source, std::int64_t length);

// Where the audio of a positioned input ends: where its closing ID3v1 tag begins, else at its end
// (ByteSource::length); -1 when its length cannot be had. A header inside that tag is none of its
// frames.
[[nodiscard]] std::int64_t id3v1_audio_end(ByteSource& source);
