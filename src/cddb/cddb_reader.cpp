#include "cddb/cddb_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cddb/cd_description.h"
#include "cddb/description_lines.h"
#include "common/split_state.h"
#include "common/text.h"
#include "splitpoints/output_name.h"

namespace {

constexpr double cd_frames_per_second = 75.0;
constexpr std::size_t title_limit = 255;  // what decides a data track is looked for this far
constexpr std::size_t key_limit = 10;     // "TTITLE12" and the like
// Beyond this an offset is no CD frame count at all; kept there so no conversion overflows.
constexpr double largest_offset = 9007199254740992.0;  // 2^53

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

// The frame offsets behind the header line, as read from their lines.
struct FrameOffsets {
    std::vector<float> seconds;  // first the offsets, then the starts in seconds
    std::vector<std::int64_t> frames;
};

std::int64_t whole_frames(double offset)
{
    return static_cast<std::int64_t>(std::min(offset, largest_offset));
}

// Reads the frame offsets behind the header line. Returns their count, or cddb_unusable when the
// file ends inside the list or a track starts before the one in front of it (its piece would run
// backwards).
int read_offsets(std::FILE* file, FrameOffsets& offsets)
{
    DescriptionLine line{};
    int count = 0;
    double previous = 0.0;
    while (count < max_tracks) {
        if (!read_description_line(file, line))
            return cddb_unusable;
        strip_newline(line.data());
        const char* digit = std::strpbrk(line.data(), "0123456789");
        if (digit == nullptr)
            break;
        const double offset = std::strtod(digit, nullptr);
        if (count > 0 && offset < previous)
            return cddb_unusable;
        previous = offset;
        offsets.seconds.push_back(static_cast<float>(offset));
        offsets.frames.push_back(whole_frames(offset));
        ++count;
    }
    return count;
}

// Leaves data track index out of the tracks. The tracks behind it start earlier by its length,
// since a rip holds the audio tracks alone; a last data track only hands its end, the end of the
// input, to the track before it.
void drop_data_track(std::vector<CdTrack>& tracks, std::size_t index)
{
    if (index + 1 < tracks.size()) {
        const float length = tracks[index + 1].begin - tracks[index].begin;
        const std::int64_t frames = tracks[index + 1].begin_cd_frames - tracks[index].begin_cd_frames;
        for (std::size_t k = index + 1; k < tracks.size(); ++k) {
            tracks[k].begin = tracks[k].begin - length;
            tracks[k].begin_cd_frames -= frames;
        }
    }
    tracks.erase(tracks.begin() + static_cast<std::ptrdiff_t>(index));
}

TitleKey key_of(const char* text, const char* equals)
{
    TitleKey key{};
    copy_text(key, std::string_view(text, static_cast<std::size_t>(equals - text)));
    return key;
}

// Whether a file name can hold the byte: what the name clean-up keeps (a blank too, which it
// removes only at the end of a text).
bool kept_in_names(char c)
{
    std::array<char, 2> one{c, '\0'};
    clean_name(one.data());
    return c == ' ' || one[0] != '\0';
}

struct TrackTitleLine {
    TitleKey key;        // the text before the '=', such as TTITLE12
    std::string title;   // what the line gives of the title, whole
    bool data_track;     // the title marks a data track
};

// Reads a track title line at its first '='. The title starts behind the '=', or behind the
// blank of "artist / title": the separator is the first character after the '=' or the '/' that
// a name could hold, and what precedes it goes with it. Whether it is a data track is read from
// its first 255 characters as a name would show them.
TrackTitleLine read_track_title(const char* text, const char* equals)
{
    TrackTitleLine line{key_of(text, equals), {}, false};
    const char* value = equals;
    if (const char* slash = std::strchr(equals, '/'))
        value = slash + 1;
    const std::string_view raw(value);

    std::string cleaned(raw);
    clean_name(cleaned.data());
    std::string_view shown(cleaned.c_str());
    if (!shown.empty())
        shown.remove_prefix(1);
    shown = shown.substr(0, title_limit);
    line.data_track = contains(shown, "Data") && contains(shown, "Track");

    const auto separator = std::find_if(raw.begin(), raw.end(), kept_in_names);
    if (separator != raw.end())
        line.title.assign(separator + 1, raw.end());
    return line;
}

// Splits the disc title "artist / album": the artist is what precedes the first '/' (less the
// blank in front of it), the album what starts two characters behind it.
void split_disc_title(std::string_view disc, CdDescription& cd)
{
    const std::size_t slash = disc.find('/');
    std::string_view artist = disc.substr(0, slash);
    if (slash != std::string_view::npos && !artist.empty() && artist.back() == ' ')
        artist.remove_suffix(1);
    cd.artist.assign(artist);
    if (slash == std::string_view::npos)
        cd.album.clear();
    else
        cd.album.assign(inside(disc, slash + 2, std::string_view::npos));
}

// Year and genre from the value of the first EXTD line ("YEAR: 1999 ID3G: 17").
void read_extended_data(std::string_view value, CdDescription& cd)
{
    if (const std::size_t year = value.find("YEAR"); year != std::string_view::npos)
        cd.year.assign(inside(value.substr(year), 6, 4));
    if (const std::size_t genre = value.find("ID3G"); genre != std::string_view::npos) {
        std::array<char, 4> digits{};
        copy_text(digits, inside(value.substr(genre), 6, 3));
        cd.genre = static_cast<std::uint8_t>(std::atol(digits.data()) & 0xFF);
    }
}

// Reads up to the "Track frame offset" line and the offsets behind it into the tracks' starts,
// counted from the first track. Returns false when the file ends first or the offsets go back.
bool read_track_starts(std::FILE* file, std::vector<CdTrack>& tracks)
{
    DescriptionLine line{};
    do {
        if (!read_description_line(file, line))
            return false;
    } while (!contains(line.data(), "Track frame offset"));

    FrameOffsets offsets;
    if (read_offsets(file, offsets) < 0)
        return false;
    auto& points = offsets.seconds;
    for (std::size_t k = points.size(); k-- > 0;)
        points[k] = static_cast<float>((points[k] - points[0]) / cd_frames_per_second);
    tracks.resize(points.size());
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        tracks[k].begin = points[k];
        tracks[k].begin_cd_frames = offsets.frames[k] - offsets.frames[0];
    }
    return true;
}

// The titles as their lines come: the disc title first, then the tracks' in line order.
struct TitleReading {
    explicit TitleReading(std::vector<CdTrack>& read_into) : tracks(read_into) {}

    std::vector<CdTrack>& tracks;
    std::string disc;
    std::size_t title = 0;  // 0: the disc title, then the tracks' titles in line order
    TitleKey previous_key{};
    bool last_title_open = false;  // the line read last was a track title, not a data track's

    // A continuation line adds to the title before it; right behind the disc title that is the
    // disc title (only a line whose key is empty can follow it so).
    void continue_title(const std::string& more)
    {
        if (title == 1)
            disc += more;
        else
            tracks[title - 2].title += more;
    }

    // Takes one line that names the title awaited. Returns false when it has no '='.
    bool take(const char* text)
    {
        const char* equals = std::strchr(text, '=');
        if (equals == nullptr)
            return false;
        if (title == 0) {
            disc.assign(equals + 1);
            previous_key = TitleKey{};
            ++title;
            return true;
        }
        const TrackTitleLine track = read_track_title(text, equals);
        last_title_open = false;
        if (track.data_track) {
            drop_data_track(tracks, title - 1);
        } else if (track.key == previous_key) {
            continue_title(track.title);
            last_title_open = true;
        } else {
            tracks[title - 1].title = track.title;
            ++title;
            last_title_open = true;
        }
        previous_key = track.key;
        return true;
    }

    // Reads the lines behind the last title: those that carry its key still belong to it; the
    // first EXTD line gives the year and genre.
    void read_rest(std::FILE* file, CdDescription& cd)
    {
        DescriptionLine line{};
        while (read_description_line(file, line)) {
            char* text = line.data();
            strip_line_end(text);
            if (last_title_open) {
                const char* equals = std::strchr(text, '=');
                if (contains(text, "TTITLE") && equals != nullptr && key_of(text, equals) == previous_key) {
                    continue_title(read_track_title(text, equals).title);
                    continue;
                }
                last_title_open = false;
            }
            if (!contains(text, "EXTD"))
                continue;
            if (const char* equals = std::strchr(text, '='))
                read_extended_data(equals + 1, cd);
            break;
        }
    }
};

}  // namespace

int read_cddb_stream(std::FILE* file, CdDescription& cd)
{
    cd.tracks.clear();
    if (!read_track_starts(file, cd.tracks))
        return cddb_unusable;

    TitleReading titles(cd.tracks);
    DescriptionLine line{};
    while (titles.title <= cd.tracks.size()) {
        if (!read_description_line(file, line))
            return cddb_unusable;
        char* text = line.data();
        strip_line_end(text);
        if (!contains(text, titles.title == 0 ? "DTITLE" : "TTITLE"))
            continue;
        if (!titles.take(text))
            return cddb_unusable;
    }
    // The loop above stops at the last title's first line.
    titles.read_rest(file, cd);

    split_disc_title(titles.disc, cd);
    return static_cast<int>(cd.tracks.size());
}

int read_cddb_file(const char* path, CdDescription& cd)
{
    DescriptionFile file = open_description(path);
    return read_cddb_stream(file.get(), cd);
}
