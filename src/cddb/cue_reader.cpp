#include "cddb/cue_reader.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "cddb/cd_description.h"
#include "cddb/description_lines.h"
#include "common/split_state.h"
#include "splitpoints/output_name.h"
#include "splitpoints/time_expr.h"
#include "splitpoints/time_parts.h"

namespace {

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

// A FILE command: the sheet's tracks lie in the file it names.
bool is_file_line(const char* line)
{
    line += std::strspn(line, " \t");
    return std::strncmp(line, "FILE", 4) == 0 && (line[4] == ' ' || line[4] == '\t');
}

// A TRACK command of a track that is not audio (MODE1/2352, CDI/2336 ...).
bool starts_other_track(const char* line)
{
    line += std::strspn(line, " \t");
    return std::strncmp(line, "TRACK", 5) == 0;
}

struct IndexTime {
    float seconds = 0.0f;
    std::int64_t cd_frames = 0;
};

// Turns the time text of an INDEX 01 line (mm:ss:ff) into the start of its CD frame, changing
// the line in place. Returns false when the text has no ':', or, inside a track (track > 0), when
// it is no time. Before the first track the index is ignored once it has its ':', and index is
// left alone.
bool read_index_time(char* line, const char* keyword, int track, IndexTime& index)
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
    TimeParts parts{};
    if (time < 0.0f || !read_time_parts(time_text, parts))
        return false;
    // The frames were read as hundredths: ff/100 becomes ff/75 of a second.
    const float whole = std::floor(time);
    index.seconds = whole + (time - whole) * 4.0f / 3.0f;
    index.cd_frames = (static_cast<std::int64_t>(parts.minutes) * 60 + parts.seconds) * 75 + parts.hundredths;
    return true;
}

}  // namespace

int read_cue_stream(std::FILE* file, CdDescription& cd)
{
    cd.tracks.clear();
    int track = 0;  // 0 until the first audio track
    bool index_seen = true;
    // Inside a data track that follows an audio track: its lines describe no audio track.
    bool in_other_track = false;
    // The times of a sheet whose audio tracks lie in several files count from the start of each
    // file: one input cannot be cut with them. A data track in a file of its own (an enhanced CD)
    // leaves the audio in one.
    int files = 0;
    int audio_file = 0;  // the FILE command the audio tracks lie in, counted from 1; 0 before the first
    bool at_line_start = true;  // the piece read starts a line (a long line comes in pieces)
    DescriptionLine line{};
    while (read_description_line(file, line)) {
        char* text = line.data();
        const bool starts_line = at_line_start;
        const std::size_t length = std::strlen(text);
        at_line_start = length > 0 && text[length - 1] == '\n';
        if (starts_line && is_file_line(text))
            ++files;
        if (contains(text, "TRACK") && contains(text, "AUDIO")) {
            if (!index_seen)
                return cue_unusable;
            if (audio_file == 0)
                audio_file = files;
            else if (files != audio_file)
                return cue_several_files;
            // A bound keeps a hostile sheet from growing without end; one track more is still
            // taken because a last track without INDEX 01 is dropped at the end.
            if (track > max_tracks)
                return cue_unusable;
            ++track;
            cd.tracks.emplace_back();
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
        const bool title_line = contains(text, "TITLE");
        if (title_line || contains(text, "PERFORMER")) {
            std::string_view value;
            if (!quoted_text(text, value))
                return cue_unusable;
            std::string& field = track == 0 ? (title_line ? cd.album : cd.artist)
                                             : (title_line ? cd.tracks.back().title : cd.tracks.back().performer);
            field.assign(value);
        } else if (const char* keyword = std::strstr(text, "INDEX 01")) {
            IndexTime index;
            if (!read_index_time(text, keyword, track, index))
                return cue_unusable;
            if (track > 0) {
                cd.tracks.back().begin = index.seconds;
                cd.tracks.back().begin_cd_frames = index.cd_frames;
                index_seen = true;
            }
        }
    }
    if (track == 0)
        return cue_unusable;
    if (!index_seen) {
        --track;
        cd.tracks.pop_back();
    }
    if (track > max_tracks)
        return cue_unusable;
    // A track that starts before the one in front of it would be cut backwards.
    if (cue_track_going_back(cd) != 0)
        return cue_going_back;
    return track;
}

int cue_track_going_back(const CdDescription& cd)
{
    for (std::size_t k = 1; k < cd.tracks.size(); ++k)
        if (cd.tracks[k].begin_cd_frames < cd.tracks[k - 1].begin_cd_frames)
            return static_cast<int>(k) + 1;
    return 0;
}

int read_cue_file(const char* path, CdDescription& cd)
{
    DescriptionFile file = open_description(path);
    return read_cue_stream(file.get(), cd);
}
