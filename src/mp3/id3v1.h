// The ID3v1.1 tag written behind each piece of the track loop.
#pragma once

#include <cstdint>

// Fills the 128-byte tag: "TAG", title, artist, album (30 bytes each), year (4), comment (30),
// the track number over the last comment byte when it is not 0, the genre. Absent or short texts
// are padded with zero bytes; a text that fills its field has no terminator. Returns tag.
unsigned char* build_id3v1_tag(unsigned char* tag, const char* title, const char* artist, const char* album,
                               const char* year, const char* comment, std::uint8_t genre, std::uint8_t track);
