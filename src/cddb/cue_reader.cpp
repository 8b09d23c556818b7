#include "cddb/cue_reader.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "cddb/description_lines.h"
#include "common/split_state.h"
#include "common/text.h"
#include "splitpoints/output_name.h"
#include "splitpoints/time_expr.h"

namespace {

// Longest texts kept from a quoted field, one short of what each field could hold.
constexpr std::size_t album_limit = 29;
constexpr std::size_t title_limit = 254;
constexpr std::size_t performer_limit = 126;

// The time text of an INDEX 01 line starts behind the keyword and one separating character.
constexpr std::size_t index_time_offset = 9;

bool contains(const char* line, const char* word)
{
    return std::strstr(line, word) != nullptr;
}

// The text between the line's first and second double quote; false when it has fewer than two.
bool quoted_text(const char* line, std::string_view& text)
{
    const char* open = std::strchr(line, '"');
    if (open == nullptr)
        return false;
    const char* close = std::strchr(open + 1, '"');
    if (close == nullptr)
        return false;
    text = std::string_view(open + 1, static_cast<std::size_t>(close - open - 1));
    return true;
}

// Stores the quoted text cut to limit characters, then cleaned for use in file names.
void store_quoted(char* field, std::size_t limit, std::string_view text)
{
    copy_text(field, limit + 1, text);
    clean_name(field);
}

// A TRACK command of a track that is not audio (MODE1/2352, CDI/2336 ...).
bool starts_other_track(const char* line)
{
    line += std::strspn(line, " \t");
    return std::strncmp(line, "TRACK", 5) == 0;
}

// Turns the time text of an INDEX 01 line (mm:ss:ff) into the seconds of its CD frame, changing
// the line in place. Returns false when the text has no ':', or, inside a track (track > 0), when
// it is no time. Before the first track the index is ignored once it has its ':', and seconds is
// left alone.
bool read_index_time(char* line, const char* keyword, int track, float& seconds)
{
    strip_newline(line);
    const std::size_t length = std::strlen(line);
    // A line that ends right behind the keyword has an empty time text, never one past its end.
    std::size_t start = static_cast<std::size_t>(keyword - line) + index_time_offset;
    if (start > length)
        start = length;
    char* time_text = line + start;
    char* colon = std::strchr(time_text, ':');
    if (colon == nullptr)
        return false;
    // mm:ss:ff becomes mm.ss.ff; the second separator is replaced only when it lies in the line.
    *colon = '.';
    if (std::strlen(colon) > 3)
        colon[3] = '.';
    clean_name(time_text);
    if (track == 0)
        return true;
    const float time = parse_time(time_text);
    if (time < 0.0f)
        return false;
    // The frames were read as hundredths: ff/100 becomes ff/75 of a second.
    const float whole = std::floor(time);
    seconds = whole + (time - whole) * 4.0f / 3.0f;
    return true;
}

}  // namespace

int read_cue_stream(std::FILE* file, SplitState& state)
{
    int track = 0;  // 0 until the first audio track
    bool index_seen = true;
    // Inside a data track that follows an audio track: its lines describe no audio track.
    bool in_other_track = false;
    DescriptionLine line{};
    while (read_description_line(file, line)) {
        char* text = line.data();
        if (contains(text, "TRACK") && contains(text, "AUDIO")) {
            if (!index_seen)
                return cue_unusable;
            // Beyond the tables the sheet cannot be described; one track more is still counted
            // because a last track without INDEX 01 is dropped at the end.
            if (track > max_tracks)
                return cue_unusable;
            ++track;
            index_seen = false;
            in_other_track = false;
            continue;
        }
        if (track > 0 && starts_other_track(text)) {
            in_other_track = true;
            continue;
        }
        if (in_other_track)
            continue;
        const bool stored = track <= max_tracks;
        const bool title_line = contains(text, "TITLE");
        if (title_line || contains(text, "PERFORMER")) {
            std::string_view value;
            if (!quoted_text(text, value))
                return cue_unusable;
            if (track == 0)
                store_quoted(title_line ? state.album.data() : state.artist.data(), album_limit, value);
            else if (!stored)
                continue;
            else if (title_line)
                store_quoted(state.track_titles[static_cast<std::size_t>(track)].data(), title_limit, value);
            else
                store_quoted(state.track_performers[static_cast<std::size_t>(track)].data(), performer_limit, value);
        } else if (const char* keyword = std::strstr(text, "INDEX 01")) {
            float seconds = 0.0f;
            if (!read_index_time(text, keyword, track, seconds))
                return cue_unusable;
            if (track > 0) {
                if (stored)
                    state.splitpoints[static_cast<std::size_t>(track - 1)] = seconds;
                index_seen = true;
            }
        }
    }
    if (track == 0)
        return cue_unusable;
    if (!index_seen)
        --track;
    if (track > max_tracks)
        return cue_unusable;
    if (track > 0)
        state.splitpoints[static_cast<std::size_t>(track)] = end_of_input;
    return track;
}

int read_cue_file(const char* path, SplitState& state)
{
    DescriptionFile file = open_description(path);
    return read_cue_stream(file.get(), state);
}
