// The ID3v2 tag an input may start with: only its size matters here, to step over it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

// The tag's header: "ID3", version (2 bytes), flags, and the size of what follows in four 7-bit bytes.
inline constexpr int id3v2_header_size = 10;

// Returns the size field of an ID3v2 header at offset (bytes taken whole, the 10-byte header not
// counted), or 0 when none is there. Moves the file position.
[[nodiscard]] std::int64_t id3v2_size(std::FILE* file, std::int64_t offset);

// The size of an ID3v2 tag that begins the bytes (header, body and footer, as its header
// declares), or 0 when they do not begin with one. A tag may be large (cover pictures).
[[nodiscard]] std::int64_t leading_id3v2_size(std::span<const unsigned char> bytes);
