#include "wrap/wrap_index.h"

#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "common/file_length.h"
#include "mp3/frames/frame_header.h"
#include "mp3/frames/header_search.h"
#include "mp3/frames/id3v1.h"
#include "mp3/frames/id3v2.h"
#include "wrap/crc32.h"

namespace {

// The marker is looked for this many bytes from where a leading ID3v2 tag says it ends.
constexpr int marker_search_window = 16384;

constexpr std::int64_t albumwrap_signature_offset = 8;
constexpr unsigned char albumwrap_signature[] = {0x0A, '#', 'T', 'I', 'T', '2', 0, 0, 0, 0x10, 0, 0, 0,
                                                 'A',  'l', 'b', 'u', 'm', 'W', 'r', 'a', 'p'};
constexpr std::int64_t albumwrap_count_offset = 1325;
constexpr std::int64_t albumwrap_first_entry = 1337;
constexpr std::int64_t albumwrap_entry_size = 501;
constexpr std::size_t albumwrap_name_field = 401;
// Longest text taken for a number; a '[' within this many bytes of where one is skipped to.
constexpr std::size_t albumwrap_number_limit = 384;
constexpr int albumwrap_bracket_limit = 34;
// AlbumWrap writes sizes in units of 10000 bytes with four decimals.
constexpr int albumwrap_decimals = 4;

// Thrown from deep inside an entry's reading; wrap_next_member turns it into wrap_entry_damaged.
struct DamagedEntry {};

[[noreturn]] void damaged_entry()
{
    throw DamagedEntry{};
}

// Reads the big-endian word at the file position; false on a short read.
bool read_word(std::FILE* file, std::uint32_t& word)
{
    return read_word_at(file, 0, SEEK_CUR, word) == 0 && !std::feof(file);
}

// A decimal number as C's conversion reads one: leading white space, an optional sign, digits up
// to the first other character; no digits reads as 0. Returns none when it does not fit 64 bits.
std::optional<std::int64_t> parse_decimal(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    std::int64_t value = 0;
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const int digit = text[at] - '0';
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// Skips the bytes up to and including the next '['; false when none comes within the limit.
bool skip_past_bracket(std::FILE* file)
{
    for (int i = 0; i < albumwrap_bracket_limit; ++i) {
        const int c = std::getc(file);
        if (c == EOF)
            return false;
        if (c == '[')
            return true;
    }
    return false;
}

void skip_bytes(std::FILE* file, int count)
{
    for (int i = 0; i < count; ++i)
        std::getc(file);
}

// Reads an AlbumWrap size up to the '[' that ends it, in bytes. A field without its '[', or whose
// value does not fit a file offset, is a damaged entry.
std::int64_t read_albumwrap_number(std::FILE* file)
{
    std::string digits;  // the field without its '.'
    int decimals = -1;   // digits after the '.', -1 without one
    for (std::size_t taken = 0;; ++taken) {
        const int c = std::getc(file);
        if (c == EOF)
            damaged_entry();
        if (c == '[')
            break;
        if (taken == albumwrap_number_limit)
            damaged_entry();
        if (c == '.' && decimals < 0) {
            decimals = 0;
            continue;
        }
        digits.push_back(static_cast<char>(c));
        if (decimals >= 0)
            ++decimals;
    }
    std::optional<std::int64_t> value = parse_decimal(digits);
    if (!value)
        damaged_entry();
    for (int scale = decimals < 0 ? 0 : decimals; scale < albumwrap_decimals; ++scale) {
        if (*value > std::numeric_limits<std::int64_t>::max() / 10 ||
            *value < std::numeric_limits<std::int64_t>::min() / 10)
            damaged_entry();
        *value *= 10;
    }
    return *value;
}

bool seek_to(std::FILE* file, std::int64_t offset)
{
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// Looks for "WRAP" from where a leading ID3v2 tag says it ends. Returns the marker's offset, -1
// when the window holds none, or -2 when the file ended (or could not be read) first.
std::int64_t find_catenix_marker(std::FILE* file)
{
    if (!seek_to(file, id3v2_size(file, 0)))
        return -2;
    for (int i = 0; i < marker_search_window; ++i) {
        if (std::feof(file))
            return -2;
        const off_t here = ftello(file);
        if (here < 0)
            return -2;
        // A byte that does not match is consumed: the search goes on after it.
        if (std::getc(file) == 'W' && std::getc(file) == 'R' && std::getc(file) == 'A' && std::getc(file) == 'P')
            return here;
    }
    return -1;
}

bool has_albumwrap_signature(std::FILE* file)
{
    unsigned char bytes[sizeof albumwrap_signature];
    return seek_to(file, albumwrap_signature_offset) && std::fread(bytes, 1, sizeof bytes, file) == sizeof bytes &&
           std::memcmp(bytes, albumwrap_signature, sizeof bytes) == 0;
}

void tell(const WrapProgress& progress, WrapStep step, const WrapIndex& index)
{
    if (progress)
        progress(step, index);
}

// Checks the stored CRC against the file from the current position to its end (a trailing ID3v1
// tag left out) and puts the position back. Returns wrap_opened, wrap_crc_refused, wrap_crc_unreadable
// (errno in index.system_error), or wrap_not_wrapped when the position cannot be put back.
int check_crc(WrapIndex& index, std::uint32_t stored, const WrapProgress& progress,
              const WrapCrcQuestion& bad_crc_question)
{
    std::FILE* file = index.file;
    const off_t range_start = ftello(file);
    if (range_start < 0)
        return wrap_not_wrapped;
    const std::int64_t range_end = index.file_length + id3v1_trailer_offset(file);
    tell(progress, WrapStep::crc_started, index);
    const std::optional<std::uint32_t> crc = crc32_range(file, range_start, range_end);
    if (!crc) {
        index.system_error = errno;
        return wrap_crc_unreadable;
    }
    if (*crc == stored) {
        tell(progress, WrapStep::crc_good, index);
    } else {
        tell(progress, WrapStep::crc_bad, index);
        if (!bad_crc_question || !bad_crc_question())
            return wrap_crc_refused;
    }
    return seek_to(file, range_start) ? wrap_opened : wrap_not_wrapped;
}

int open_catenix(WrapIndex& index, bool quiet, const WrapProgress& progress, const WrapCrcQuestion& bad_crc_question)
{
    std::FILE* file = index.file;
    const int major = std::getc(file);
    const int minor = std::getc(file);
    if (minor == EOF)
        return wrap_not_wrapped;
    index.version = {static_cast<char>(major), static_cast<char>(minor)};
    tell(progress, WrapStep::detected, index);

    const int index_version = std::getc(file);
    if (index_version > 1)
        return wrap_newer_index;
    index.member_count = std::getc(file);
    if (std::feof(file))
        return wrap_not_wrapped;
    if (index_version == 1) {
        std::uint32_t stored = 0;
        if (!read_word(file, stored))
            return wrap_not_wrapped;
        if (!quiet) {
            const int checked = check_crc(index, stored, progress, bad_crc_question);
            if (checked != wrap_opened)
                return checked;
        }
    }
    index.entry_position = ftello(file);
    return index.entry_position < 0 ? wrap_not_wrapped : wrap_opened;
}

int open_albumwrap(WrapIndex& index, const WrapProgress& progress)
{
    std::FILE* file = index.file;
    tell(progress, WrapStep::detected, index);
    if (!seek_to(file, albumwrap_count_offset))
        return wrap_not_wrapped;
    std::string count_text;
    for (int c; count_text.size() < albumwrap_number_limit && (c = std::getc(file)) != EOF && c != ' ';)
        count_text.push_back(static_cast<char>(c));
    // A count beyond what an int holds is as unusable as none, and so is a negative one of any
    // size (it must not wrap round to a positive int).
    const std::optional<std::int64_t> count = parse_decimal(count_text);
    index.member_count = count && *count > 0 && *count <= std::numeric_limits<int>::max() ? static_cast<int>(*count) : 0;
    index.entry_position = albumwrap_first_entry;
    return wrap_opened;
}

void read_catenix_member(WrapIndex& index, WrapMember& member)
{
    std::FILE* file = index.file;
    if (!seek_to(file, index.entry_position))
        damaged_entry();
    std::uint32_t word = 0;
    if (index.next_member == 0) {
        if (!read_word(file, word))
            damaged_entry();
        member.start = index.marker + word;
    } else {
        member.start = index.previous_end;
    }
    std::size_t length = 0;
    for (;;) {
        const int c = std::getc(file);
        if (c == EOF)
            damaged_entry();
        if (c == 0)
            break;
        if (length == wrap_name_size - 1)
            damaged_entry();
        member.name[length++] = c == '\\' ? '/' : static_cast<char>(c);
    }
    member.name[length] = '\0';
    if (!read_word(file, word))
        damaged_entry();
    member.end = index.marker + word;
    index.entry_position = ftello(file);
    if (index.entry_position < 0)
        damaged_entry();
}

void read_albumwrap_member(WrapIndex& index, WrapMember& member)
{
    std::FILE* file = index.file;
    const std::int64_t entry = albumwrap_first_entry + albumwrap_entry_size * index.next_member;
    if (index.next_member == 0) {
        if (!seek_to(file, albumwrap_first_entry) || !skip_past_bracket(file))
            damaged_entry();
        skip_bytes(file, 3);
        member.start = read_albumwrap_number(file);
    } else {
        member.start = index.previous_end;
    }
    if (index.next_member + 1 < index.member_count) {
        if (!seek_to(file, entry))
            damaged_entry();
        const std::int64_t length = read_albumwrap_number(file);
        if (__builtin_add_overflow(member.start, length, &member.end))
            damaged_entry();
    } else {
        member.end = index.file_length;
    }
    if (!seek_to(file, entry) || !skip_past_bracket(file))
        damaged_entry();
    skip_bytes(file, 3);
    if (!skip_past_bracket(file))
        damaged_entry();
    skip_bytes(file, 3);
    char field[albumwrap_name_field];
    if (std::fread(field, 1, sizeof field, file) != sizeof field)
        damaged_entry();
    std::size_t length = strnlen(field, sizeof field);
    while (length > 0 && field[length - 1] == ' ')
        --length;
    std::memcpy(member.name.data(), field, length);
    member.name[length] = '\0';
}

}  // namespace

int wrap_open(std::FILE* file, bool quiet, WrapIndex& index, const WrapProgress& progress,
              const WrapCrcQuestion& bad_crc_question)
{
    index = WrapIndex{};
    index.file = file;
    index.file_length = file_length(file);
    if (index.file_length < 0)
        return wrap_no_length;

    const std::int64_t marker = find_catenix_marker(file);
    int result = wrap_not_wrapped;
    if (marker >= 0) {
        index.format = WrapFormat::catenix;
        index.marker = marker;
        result = open_catenix(index, quiet, progress, bad_crc_question);
    } else if (marker == -1 && has_albumwrap_signature(file)) {
        index.format = WrapFormat::albumwrap;
        result = open_albumwrap(index, progress);
    }
    if (result != wrap_opened)
        return result;
    if (index.member_count <= 0)
        return wrap_no_members;
    tell(progress, WrapStep::counted, index);
    return wrap_opened;
}

int wrap_next_member(WrapIndex& index, WrapMember& member)
{
    try {
        if (index.format == WrapFormat::catenix)
            read_catenix_member(index, member);
        else
            read_albumwrap_member(index, member);
    } catch (const DamagedEntry&) {
        return wrap_entry_damaged;
    }
    if (std::feof(index.file))
        return wrap_entry_damaged;
    index.previous_end = member.end;
    ++index.next_member;
    return wrap_member_read;
}
