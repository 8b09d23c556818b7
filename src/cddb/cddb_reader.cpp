#include "cddb/cddb_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cddb/description_lines.h"
#include "common/split_state.h"
#include "common/text.h"
#include "splitpoints/output_name.h"
#include "splitpoints/time_expr.h"

namespace {

constexpr double cd_frames_per_second = 75.0;
constexpr std::size_t title_limit = 255;
constexpr std::size_t disc_part_limit = 30;  // artist and album of the disc title
constexpr std::size_t key_limit = 10;        // "TTITLE12" and the like

using TitleKey = std::array<char, key_limit + 1>;

bool contains(std::string_view text, std::string_view word)
{
    return text.find(word) != std::string_view::npos;
}

// The count characters that start offset characters into text, as far as text reaches.
std::string_view inside(std::string_view text, std::size_t offset, std::size_t count)
{
    return text.substr(std::min(offset, text.size()), count);
}

// Reads the frame offsets behind the header line into splitpoints 0..n-1. Returns n, or
// cddb_unusable when the file ends inside the list.
int read_offsets(std::FILE* file, SplitState& state)
{
    DescriptionLine line{};
    int count = 0;
    while (count < max_tracks) {
        if (!read_description_line(file, line))
            return cddb_unusable;
        strip_newline(line.data());
        const char* digit = std::strpbrk(line.data(), "0123456789");
        if (digit == nullptr)
            break;
        state.splitpoints[static_cast<std::size_t>(count++)] = static_cast<float>(std::strtod(digit, nullptr));
    }
    return count;
}

// Leaves data track number track (its start in entry track - 1) out of the count tracks. The
// tracks behind it start earlier by its length, since a rip holds the audio tracks alone; a last
// data track only hands its end, the end marker, to the track before it.
void drop_data_track(SplitState& state, int track, int& count)
{
    auto& points = state.splitpoints;
    const auto start = static_cast<std::size_t>(track - 1);
    const auto end = static_cast<std::size_t>(count);
    if (track < count) {
        const float length = points[start + 1] - points[start];
        for (std::size_t k = start; k + 1 < end; ++k)
            points[k] = points[k + 1] - length;
    }
    points[end - 1] = points[end];
    --count;
}

TitleKey key_of(const char* text, const char* equals)
{
    TitleKey key{};
    copy_text(key, std::string_view(text, static_cast<std::size_t>(equals - text)));
    return key;
}

struct TrackTitleLine {
    TitleKey key;            // the text before the '=', such as TTITLE12
    std::string_view title;  // what the line gives of the title
};

// Reads a track title line at its first '=' (changing the line): "artist / title" keeps the
// title, and the first character left after the clean-up is the '=' or the blank behind the '/'.
TrackTitleLine read_track_title(char* text, char* equals)
{
    TrackTitleLine line{key_of(text, equals), {}};
    char* value = equals;
    if (char* slash = std::strchr(equals, '/'))
        value = slash + 1;
    clean_name(value);
    if (*value != '\0')
        ++value;
    line.title = std::string_view(value).substr(0, title_limit);
    return line;
}

// Splits the disc title "artist / album" kept in track_titles[0].
void split_disc_title(SplitState& state)
{
    std::string_view disc(state.track_titles[0].data());
    const std::size_t slash = disc.find('/');
    copy_text(state.artist, disc.substr(0, std::min(slash, disc_part_limit)));
    clean_name(state.artist.data());
    if (slash == std::string_view::npos)
        copy_text(state.album, "");
    else
        copy_text(state.album, inside(disc, slash + 2, disc_part_limit));
}

// Year and genre from the value of the first EXTD line ("YEAR: 1999 ID3G: 17").
void read_extended_data(std::string_view value, SplitState& state)
{
    if (const std::size_t year = value.find("YEAR"); year != std::string_view::npos)
        copy_text(state.year, inside(value.substr(year), 6, 4));
    if (const std::size_t genre = value.find("ID3G"); genre != std::string_view::npos) {
        std::array<char, 4> digits{};
        copy_text(digits, inside(value.substr(genre), 6, 3));
        state.genre = static_cast<std::uint8_t>(std::atol(digits.data()) & 0xFF);
    }
}

}  // namespace

int read_cddb_stream(std::FILE* file, SplitState& state)
{
    DescriptionLine line{};
    do {
        if (!read_description_line(file, line))
            return cddb_unusable;
    } while (!contains(line.data(), "Track frame offset"));

    int count = read_offsets(file, state);
    if (count < 0)
        return cddb_unusable;
    auto& points = state.splitpoints;
    for (std::size_t k = static_cast<std::size_t>(count); k-- > 0;)
        points[k] = static_cast<float>((points[k] - points[0]) / cd_frames_per_second);
    points[static_cast<std::size_t>(count)] = end_of_input;

    int title = 0;  // 0: the disc title, then the tracks' titles in line order
    TitleKey previous_key{};
    bool last_title_open = false;  // the line read last was a track title, not a data track's
    while (title <= count) {
        if (!read_description_line(file, line))
            return cddb_unusable;
        char* text = line.data();
        strip_line_end(text);
        if (!contains(text, title == 0 ? "DTITLE" : "TTITLE"))
            continue;
        char* equals = std::strchr(text, '=');
        if (equals == nullptr)
            return cddb_unusable;
        if (title == 0) {
            copy_text(state.track_titles[0], equals + 1);
            previous_key = TitleKey{};
            ++title;
            continue;
        }
        const TrackTitleLine track = read_track_title(text, equals);
        last_title_open = false;
        if (contains(track.title, "Data") && contains(track.title, "Track")) {
            drop_data_track(state, title, count);
        } else if (track.key == previous_key) {
            append_text(state.track_titles[static_cast<std::size_t>(title - 1)], track.title);
            last_title_open = true;
        } else {
            copy_text(state.track_titles[static_cast<std::size_t>(title)], track.title);
            ++title;
            last_title_open = true;
        }
        previous_key = track.key;
    }

    while (read_description_line(file, line)) {
        char* text = line.data();
        strip_line_end(text);
        // The loop above stops at the last title's first line; the lines right behind it that
        // carry the same key still belong to that title.
        if (last_title_open) {
            char* equals = std::strchr(text, '=');
            if (contains(text, "TTITLE") && equals != nullptr && key_of(text, equals) == previous_key) {
                append_text(state.track_titles[static_cast<std::size_t>(title - 1)],
                            read_track_title(text, equals).title);
                continue;
            }
            last_title_open = false;
        }
        if (!contains(text, "EXTD"))
            continue;
        if (const char* equals = std::strchr(text, '='))
            read_extended_data(equals + 1, state);
        break;
    }

    split_disc_title(state);
    return count;
}

int read_cddb_file(const char* path, SplitState& state)
{
    DescriptionFile file = open_description(path);
    return read_cddb_stream(file.get(), state);
}
