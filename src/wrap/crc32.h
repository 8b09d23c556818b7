// The CRC-32 of IEEE 802.3 and zlib (reflected polynomial 0xEDB88320, all ones in, inverted out)
// that a Catenix index stores over the wrapped file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

// Continues crc (0 for a fresh start, or an earlier result) over the bytes.
[[nodiscard]] std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* bytes, std::size_t count);

// Returns the CRC-32 of the file's bytes from start up to, not including, end; a file that ends
// before end gives the CRC of the bytes it has. Moves the file position. None when the file
// cannot be positioned at start (errno says why).
[[nodiscard]] std::optional<std::uint32_t> crc32_range(std::FILE* file, std::int64_t start, std::int64_t end);
