// The -o pattern and the names it makes. The input is a control byte (bit 0: the CD source gave
// names; the next bits: the width of track numbers), then lines: the pattern, a title, an artist,
// an album, a performer (the texts a CD description brings) and an output directory. Any bytes: no
// crash, no text past its field, the compiler answers one of its three results, every name fits
// the file system's parts and the path limit, and a cleaned text holds none of the characters
// names cannot hold.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "common/output_format.h"
#include "common/split_state.h"
#include "common/text.h"
#include "driver/split_state.h"
#include "splitpoints/output_name.h"

#include "quiet_output.h"

// The texts a CD run's -o variables stand for in track number track, as the tables hold them.
inline NameTexts texts_of_track(const SplitState& state, int track)
{
    const bool in_tables = track >= 0 && track <= max_tracks;
    return {state.artist.data(), state.track_performers[0].data(),
            in_tables ? state.track_performers[static_cast<std::size_t>(track)].data() : "",
            in_tables ? state.track_titles[static_cast<std::size_t>(track)].data() : ""};
}

namespace {

std::string next_line(std::string_view& text)
{
    std::size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Patterns and texts reach the namer as C strings: a byte 0 ends them.
    line.resize(std::strlen(line.c_str()));
    return line;
}

void check_clean(std::string text)
{
    const char* cleaned = clean_name(text.data());
    const std::string_view result(cleaned);
    if (result.find_first_of("\\/?*:\"><|\r") != std::string_view::npos)
        std::abort();
    if (!result.empty() && result.back() == ' ')
        std::abort();
}

void check_parts(const std::string& name)
{
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (end - start > name_component_limit)
            std::abort();
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return send_messages_nowhere(false);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const bool names_known = (data[0] & 1) != 0;
    const int number_width = 1 + ((data[0] >> 1) & 3);
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string pattern = next_line(text);
    const std::string title = next_line(text);
    const std::string artist = next_line(text);
    const std::string album = next_line(text);
    const std::string performer = next_line(text);
    const std::string directory = next_line(text);

    for (const std::string& part : {pattern, title, artist, album, performer})
        check_clean(part);

    static SplitStateOwner state(split_state_alloc());
    static OutputFormat format{};
    split_state_reset(state.get());
    copy_text(state->artist, artist.c_str());
    copy_text(state->track_performers[0], album.c_str());
    for (int track : {1, 2, 999, 1000}) {
        copy_text(state->track_titles[static_cast<std::size_t>(track)], title.c_str());
        copy_text(state->track_performers[static_cast<std::size_t>(track)], performer.c_str());
    }

    const int result = compile_output_format(pattern.data(), format, names_known);
    if (result < -1 || result > 1)
        std::abort();
    if (result < 0)
        return 0;
    for (const auto& element : format.elements)
        if (strnlen(element.data(), element.size()) == element.size())
            std::abort();

    for (int track : {0, 1, 2, 1000, 1001}) {
        char buffer[output_name_size];
        std::memset(buffer, 'x', sizeof buffer);
        build_output_name(format, texts_of_track(*state, track), buffer, track, number_width, names_known);
        if (strnlen(buffer, sizeof buffer) == sizeof buffer)
            std::abort();

        std::string name = expand_output_name(format, texts_of_track(*state, track), track, number_width, names_known);
        add_output_extension(name, false);
        check_parts(name);

        char path[output_name_size];
        std::memset(path, 'y', sizeof path);
        path[0] = '\0';
        if (join_output_path(path, directory.empty() ? nullptr : directory.c_str(), name) &&
            std::strlen(path) > output_name_size - 1)
            std::abort();
        if (strnlen(path, sizeof path) == sizeof path)
            std::abort();
    }
    return 0;
}
