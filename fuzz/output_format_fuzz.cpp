// The -o pattern and the names it makes. The input is a control byte (bit 0: the CD source gave
// names; the next bits: the width of track numbers), then lines: the pattern, a title, an artist,
// an album, a performer (the texts a CD description brings) and an output directory (also taken
// as the input's name for @f). Any bytes: no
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
#include "common/text.h"
#include "common/utf8.h"
#include "splitpoints/output_name.h"

#include "quiet_output.h"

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

// True when the UTF-8 text holds a C1 control (U+0080 to U+009F, C2 80 to C2 9F).
bool holds_c1_control(std::string_view text)
{
    for (std::size_t at = 0; at + 1 < text.size(); ++at)
        if (static_cast<unsigned char>(text[at]) == 0xc2 && static_cast<unsigned char>(text[at + 1]) <= 0x9f)
            return true;
    return false;
}

void check_clean(std::string text)
{
    const bool utf8 = is_valid_utf8(text.c_str());
    const char* cleaned = clean_name(text.data());
    const std::string_view result(cleaned);
    if (result.find_first_of("\\/?*:\"><|\r") != std::string_view::npos)
        std::abort();
    // UTF-8 stays UTF-8, without its C1 controls.
    if (utf8 && (!is_valid_utf8(result) || holds_c1_control(result)))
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

    // The directory line stands in for an input's name too: what @f takes of it is a title,
    // cleaned, with no folder in it.
    const std::string file = input_file_title(directory, false);
    if (file.find_first_of("\\/?*:\"><|\r") != std::string::npos || (!file.empty() && file.back() == ' '))
        std::abort();

    static OutputFormat format{};
    const NameTexts texts{artist, album, performer, title, file};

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
        build_output_name(format, texts, buffer, track, number_width, names_known);
        if (strnlen(buffer, sizeof buffer) == sizeof buffer)
            std::abort();

        std::string name = expand_output_name(format, texts, track, number_width, names_known);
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
