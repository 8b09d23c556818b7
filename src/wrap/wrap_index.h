// The index of a wrapped album: one MP3 file holding the member files end to end, written either
// by Catenix (an index that starts with "WRAP" near the beginning) or by AlbumWrap (an index at
// fixed places inside a leading ID3v2 tag).
//
// Catenix index, every offset counted from the "W" of the marker, numbers big-endian:
//   "WRAP", major and minor version (one character each), index version (0 or 1), member count
//   (one byte), [index version 1: CRC-32 of the file from marker + 12 to the end, a trailing
//   ID3v1 tag left out], start of member 1 (4 bytes), then per member its name ended by a zero
//   byte ('\' or '/' between the parts) and its end (4 bytes), which is the next member's start.
//
// AlbumWrap index, at file offsets:
//   8     0x0A "#TIT2" 00 00 00 10 00 00 00 "AlbumWrap"
//   1325  member count, decimal, ended by a blank
//   1337 + 501 * i  entry i: length '[' 3 bytes start '[' 3 bytes name (401 bytes, blank padded).
//   Lengths and starts are bytes / 10000 written with up to four decimals; only entry 0's start is
//   used, and the last member runs to the end of the file.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>

enum class WrapFormat { catenix, albumwrap };

struct WrapIndex {
    std::FILE* file;             // owned by the caller
    WrapFormat format;
    std::int64_t marker;         // Catenix: file offset of the marker's "W"
    int member_count;
    std::int64_t file_length;
    int next_member;             // index of the member wrap_next_member reads next
    std::int64_t previous_end;   // end of the member read last: the next one starts there
    std::int64_t entry_position; // Catenix: file position of the next entry; AlbumWrap: its offset
    int system_error;            // errno of the call that failed, for wrap_crc_unreadable
    std::array<char, 2> version; // Catenix: the major and minor version characters, as stored
};

inline constexpr std::size_t wrap_name_size = 512;  // 511 bytes and the terminator

struct WrapMember {
    std::array<char, wrap_name_size> name;  // as stored, '\' turned into '/' for Catenix
    std::int64_t start;                     // file offsets, end not included
    std::int64_t end;
};

// Results of wrap_open and wrap_next_member. The reader prints nothing: what it finds goes to the
// caller's progress function as it finds it, and the caller words each failure.
inline constexpr int wrap_opened = 0;
inline constexpr int wrap_member_read = 0;
inline constexpr int wrap_not_wrapped = -1;     // no index that can be read
inline constexpr int wrap_no_length = -2;       // the file's length cannot be had
inline constexpr int wrap_newer_index = -3;     // a Catenix index version above 1
inline constexpr int wrap_crc_refused = -4;     // the CRC is bad and the question said not to go on
inline constexpr int wrap_no_members = -5;      // a member count of 0, or one that cannot be read
inline constexpr int wrap_crc_unreadable = -6;  // the CRC's range cannot be positioned (system_error)
inline constexpr int wrap_entry_damaged = -7;   // a damaged member entry

// Asked when a Catenix file's stored CRC is not the file's, after "BAD" and its newline: returns
// true to go on. An empty function does not go on.
using WrapCrcQuestion = std::function<bool()>;

// How far wrap_open has come, told the moment it gets there so that what the caller shows keeps
// its place around the CRC's wait and the question: the format is known (index.format, and for
// Catenix index.version); the CRC is about to be computed; it matched or did not (before the
// question); the member count is read (index.member_count). An empty function is told nothing.
enum class WrapStep { detected, crc_started, crc_good, crc_bad, counted };
using WrapProgress = std::function<void(WrapStep, const WrapIndex&)>;

// Recognises the format (WrapStep::detected), checks the Catenix index version and (unless quiet)
// its CRC (crc_started, then crc_good or crc_bad), asking bad_crc_question whether to go on when
// it is bad, and reads the member count (counted, for a count above 0). Returns wrap_opened with
// index filled; wrap_not_wrapped (nothing told) when the file holds no index it can read;
// wrap_no_length (nothing told), wrap_newer_index, wrap_crc_refused, wrap_no_members (also for a
// count that cannot be read) or wrap_crc_unreadable (after crc_started). Prints nothing and reads
// nothing from standard input.
[[nodiscard]] int wrap_open(std::FILE* file, bool quiet, WrapIndex& index, const WrapProgress& progress,
                            const WrapCrcQuestion& bad_crc_question);

// Reads the next member's name, start and end; called at most member_count times. Returns
// wrap_member_read, or wrap_entry_damaged for a damaged entry (a short read, an entry cut by the
// end of the file, a missing '[', a name longer than 511 bytes, a number that does not fit a file
// offset). The offsets are not checked against the file: the extractor does that before it writes.
[[nodiscard]] int wrap_next_member(WrapIndex& index, WrapMember& member);
