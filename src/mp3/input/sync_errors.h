// Sync-error detection for the -e split: finds where MP3 streams joined end to end meet, without
// decoding. A stream's frames follow one another at the lengths their headers give; where the
// next header is not where the last frame ends, or carries another version, layer or sample rate,
// one stream has ended and the next begins.
#pragma once

#include <array>
#include <cstdint>

struct Mp3Input;

// The walk gives up at this many breaks: no real concatenation holds that many streams.
inline constexpr std::uint32_t max_sync_errors = 1000;

// Track k (from 1) is the byte range from entry k - 1 to entry k: entry 0 is 0 (the start of the
// file, leading tag included), entries 1 .. n - 1 are the boundaries, entry n is end_of_input_offset (the end).
using TrackOffsets = std::array<std::int64_t, max_sync_errors + 1>;

// Results of detect_sync_errors.
inline constexpr int sync_tracks_found = 0;
inline constexpr int sync_read_failed = -1;     // the input could not be positioned or read at a break
inline constexpr int sync_no_errors = 1;        // one unbroken stream: nothing to split
inline constexpr int sync_too_many_errors = 2;  // max_sync_errors breaks

// Walks the whole input from its first audio frame, four bytes a frame, and fills offsets.
// At each break the boundary moves to the edge of an ID3 tag in the gap (find_tag_boundary) and
// the walk picks up the next stream at its first frame confirmed by the one after it, taking that
// stream's own version, layer and sample rate for its frame lengths. A break after which no
// confirmed frame follows is trailing data of the last track, not a boundary.
// Puts the number of tracks found in *tracks (when given) for sync_tracks_found; leaves the number
// of tracks (or of breaks, for the other results) in input.walk.sync_errors and the cursor on the last
// frame walked. Returns sync_tracks_found, sync_read_failed, sync_no_errors or
// sync_too_many_errors.
[[nodiscard]] int detect_sync_errors(Mp3Input& input, TrackOffsets& offsets, std::uint32_t* tracks = nullptr);

// Searches the bytes from begin up to end for a tag. Returns the offset just past a "TAG" block
// (its first byte + 128) when one starts before end (and past an APE tag that follows it right
// there), else the offset just past the first APE tag, else the offset of an "ID3" header that
// starts before end, else end; -1 when the file cannot be positioned. An APE tag is an
// "APETAGEX" footer of version 1000 or 2000 that lies whole before end, with the items its size
// gives and any header in front of them at or after begin: it ends the file it follows, and a
// "TAG" inside it is none. Else a "TAG" anywhere wins over an "ID3", whatever their order; a
// marker may run past end by two bytes.
[[nodiscard]] std::int64_t find_tag_boundary(Mp3Input& input, std::int64_t begin, std::int64_t end);
