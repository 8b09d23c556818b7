#include "driver/chapter_source.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cddb/cd_description.h"
#include "common/exit.h"
#include "common/exit_status.h"
#include "common/split_state.h"
#include "common/terminal_text.h"
#include "driver/run_options.h"
#include "mp3/bytes/byte_source.h"
#include "mp3/cutting/exact_splitter.h"
#include "mp3/frames/frame_header.h"
#include "mp3/frames/id3v2.h"
#include "mp3/cutting/frame_walk.h"
#include "mp3/frames/header_search.h"
#include "mp3/input/mp3_input.h"
#include "mp3/cutting/xing_piece.h"
#include "tags/id3v2_chapters.h"

namespace {

constexpr char chapters_word[] = "chapters";

// A positioned source of its own over a regular file, which reads it without moving its
// position; none for anything else.
std::unique_ptr<ByteSource> regular_file_source(std::FILE* file)
{
    std::unique_ptr<ByteSource> source = positioned_source(file);
    if (source && !source->regular_file())
        source.reset();
    return source;
}

// Reads `size` bytes of a regular file from its start, without moving its position. Returns
// false when it is no regular file or holds fewer.
bool read_file_start(std::FILE* file, std::int64_t size, std::vector<unsigned char>& into)
{
    const std::unique_ptr<ByteSource> source = regular_file_source(file);
    if (!source || source->length() < size)
        return false;
    into.resize(static_cast<std::size_t>(size));
    return source->read(0, into.data(), into.size()).got == into.size();
}

bool can_be_read_again(std::FILE* file)
{
    return regular_file_source(file) != nullptr;
}

[[noreturn]] void refuse(const std::string& message, SplitState& state)
{
    std::fprintf(stderr, "Error: %s\n", message.c_str());
    split_state_error_exit("", &state, exit_status::no_tracks);
}

// The input's leading ID3v2 tag whole: as the analysis kept it, or, for a file whose tag is
// larger than what is kept, read again from the file (standard input may have been read into
// before, so only a named file is). An input without a tag gives no bytes.
std::vector<unsigned char> whole_leading_tag(const Mp3Input& input, bool standard_input, const std::string& shown,
                                             SplitState& state)
{
    const std::vector<unsigned char>& kept = input.id3v2_tag;
    const std::int64_t declared = leading_id3v2_size(kept);
    if (declared == 0 || static_cast<std::int64_t>(kept.size()) >= declared)
        return kept;
    if (declared > id3v2_keep_limit) {
        std::vector<unsigned char> whole;
        if (!standard_input && read_file_start(input.file, declared, whole))
            return whole;
        if (standard_input || !can_be_read_again(input.file))
            refuse(shown + ": its ID3v2 tag (" + std::to_string(declared) + " bytes) is larger than the " +
                       std::to_string(id3v2_keep_limit >> 20) +
                       " MiB kept of an input read forward, so its chapters cannot be read; name the file itself.",
                   state);
    }
    refuse(shown + ": its ID3v2 tag claims " + std::to_string(declared) +
               " bytes, more than come before its audio, so its chapters cannot be read.",
           state);
}

// h:mm:ss.mmm
std::string clock_time(std::int64_t milliseconds)
{
    char text[48];
    std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64, milliseconds / 3600000,
                  milliseconds / 60000 % 60, milliseconds / 1000 % 60, milliseconds % 1000);
    return text;
}

// "chapter 3 "Title" (chp2)": the number in time order, the title and the element ID as the
// terminal may show them.
std::string chapter_name(std::size_t index, const TagChapter& chapter)
{
    std::string name = "chapter " + std::to_string(index + 1);
    if (!chapter.title.empty())
        name += " \"" + terminal_text(chapter.title) + "\"";
    return name + " (" + terminal_text(chapter.element_id) + ")";
}

// The gapless samples of that many frames of the input: less the encoder delay and padding that
// its LAME extension gives.
std::int64_t gapless_samples_of(const Mp3Input& input, std::int64_t frames)
{
    std::int64_t samples = frames * samples_per_frame(input.info);
    if (const std::optional<HonouredGap> gap = input_xing(input).honoured_gap)
        samples -= std::int64_t{gap->delay} + std::int64_t{gap->padding};
    return std::max<std::int64_t>(samples, 0);
}

// The number of gapless samples of the input, where it tells them before it is read: its Xing
// frame's count of frames.
std::optional<std::int64_t> gapless_samples_ahead(const Mp3Input& input)
{
    const std::optional<std::uint32_t> frames = input_xing_frame_count(input);
    if (!frames)
        return std::nullopt;
    return gapless_samples_of(input, *frames);
}

// The frames of a file that can be read again, counted as the cut's header walk steps over
// them: from the first frame, each header found at or after the end of the frame before, so that
// no frame the cut would reach is left out. Read through a positioned source of its own, which
// leaves the file's position alone (nothing is decoded); none on a file that cannot be positioned.
std::int64_t frames_walked(const Mp3Input& input)
{
    const std::unique_ptr<ByteSource> source = positioned_source(input.file);
    if (!source)
        return 0;
    HeaderSearch search;
    std::int64_t frames = 0;
    std::int64_t offset = input.info.first_header.offset;
    while ((offset = find_header(*source, search, offset)) >= 0) {
        ++frames;
        offset += std::max(make_frame_header(search.word, input.info, offset).frame_size, 1);
    }
    return frames;
}

// The number of gapless samples of the input before a piece is cut, as far as a chapter that
// starts at sample `latest` needs it: its Xing frame's count; for a file that can be read again,
// where there is no count or the chapter would start past it, its frames counted by their headers
// (a count short of the frames, as that of files joined after they were encoded, is not
// believed). None for standard input
// without a count: its end is known only when the cut reaches it.
std::optional<std::int64_t> gapless_samples_before_cutting(const Mp3Input& input, bool standard_input,
                                                          std::int64_t latest)
{
    const std::optional<std::int64_t> ahead = gapless_samples_ahead(input);
    if ((ahead && latest < *ahead) || standard_input || !can_be_read_again(input.file))
        return ahead;
    const std::int64_t frames = frames_walked(input);
    if (frames <= 0)
        return ahead;
    return std::max(ahead.value_or(0), gapless_samples_of(input, frames));
}

int decimal_digits(std::size_t count)
{
    return static_cast<int>(std::log10(static_cast<double>(count))) + 1;
}

}  // namespace

bool is_chapters_source(const char* source)
{
    return source != nullptr && std::strcmp(source, chapters_word) == 0;
}

void read_input_chapters(RunContext& run, SplitState& state, const char* input_word)
{
    const Mp3Input& input = *state.input;
    const std::string shown = terminal_text(input_word);
    const bool standard_input = input.file == stdin;
    const std::vector<unsigned char> tag = whole_leading_tag(input, standard_input, shown, state);
    TagChapters read = read_tag_chapters(tag);
    if (!read.tag_found)
        refuse(shown + ": it has no ID3v2 tag, so no chapters to cut at.", state);
    if (read.chapters.empty() && read.chosen_by_contents && read.chapter_frames > 0)
        refuse(shown + ": the top-level CTOC frame of its ID3v2 tag names none of its " +
                   std::to_string(read.chapter_frames) + " CHAP frames, so no chapters to cut at.",
               state);
    if (read.chapters.empty())
        refuse(shown + ": its ID3v2 tag holds no chapters (CHAP frames) to cut at.", state);
    // As many as a description may have tracks: every piece's name is checked against every other's.
    if (read.chapters.size() > static_cast<std::size_t>(max_tracks))
        refuse(shown + ": its ID3v2 tag holds " + std::to_string(read.chapters.size()) + " chapters, more than the " +
                   std::to_string(max_tracks) + " a description may have.",
               state);

    for (std::size_t k = 1; k < read.chapters.size(); ++k) {
        if (read.chapters[k].start_milliseconds == read.chapters[k - 1].start_milliseconds)
            refuse(shown + ": " + chapter_name(k - 1, read.chapters[k - 1]) + " and " +
                       chapter_name(k, read.chapters[k]) + " both start at " +
                       clock_time(read.chapters[k].start_milliseconds) + ".",
                   state);
    }
    const std::int64_t rate = input.info.sample_rate;
    const std::int64_t latest = std::int64_t{read.chapters.back().start_milliseconds} * rate / 1000;
    if (const std::optional<std::int64_t> samples = gapless_samples_before_cutting(input, standard_input, latest)) {
        for (std::size_t k = 0; k < read.chapters.size(); ++k) {
            const std::int64_t start = read.chapters[k].start_milliseconds;
            if (rate > 0 && start * rate / 1000 >= *samples)
                refuse(shown + ": " + chapter_name(k, read.chapters[k]) + " starts at " + clock_time(start) +
                           ", past the end of the input (" + clock_time(*samples * 1000 / rate) + ").",
                       state);
        }
    }

    CdDescription cd;
    cd.artist = std::move(read.artist);
    cd.album = std::move(read.album);
    for (TagChapter& chapter : read.chapters) {
        CdTrack track;
        track.title = std::move(chapter.title);
        track.begin = static_cast<float>(static_cast<double>(chapter.start_milliseconds) / 1000.0);
        track.begin_milliseconds = chapter.start_milliseconds;
        track.chapter_id = std::move(chapter.element_id);
        cd.tracks.push_back(std::move(track));
    }
    run.cd = std::move(cd);
    run.track_count = static_cast<int>(run.cd.tracks.size());

    // Each input's pieces are named apart: the -o check and the digits of @n follow its count.
    const bool many = run.cd.tracks.size() > 1;
    if (run.pattern_ambiguous && many)
        split_state_error_exit("your output format may be ambiguous! (@t or @n missing)", &state,
                               exit_status::ambiguous_pattern);
    run.number_width = many ? decimal_digits(run.cd.tracks.size()) : 3;
}

void chapter_past_end_exit(int number, const std::string& title, float begin, SplitState& state)
{
    std::string name = "chapter " + std::to_string(number);
    if (!title.empty())
        name += " \"" + terminal_text(title) + "\"";
    const auto milliseconds = static_cast<std::int64_t>(std::llround(static_cast<double>(begin) * 1000.0));
    refuse(name + " starts at " + clock_time(milliseconds) + ", past the end of the input.", state);
}
