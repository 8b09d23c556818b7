#include "splitpoints/output_name.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/output_format.h"
#include "common/text.h"
#include "common/utf8.h"
#include "splitpoints/time_parts.h"

namespace {

// What one variable adds to a name (its value and its tail) is cut here, so that a long title
// cannot crowd out everything behind it.
constexpr std::size_t piece_size = 256;  // 255 characters + terminator

// Empty texts below point at a real empty string: the copy helpers hand their data to memcpy.
constexpr std::string_view no_text = "";

constexpr std::string_view removed_characters = "\\/?*:\"><|\r";

template <std::size_t N>
std::string_view field_text(const std::array<char, N>& field)
{
    return std::string_view(field.data(), strnlen(field.data(), N));
}

// The text a names-known variable stands for.
std::string_view variable_value(const NameTexts& texts, char letter)
{
    switch (letter) {
    case 'a':
        return texts.artist;
    case 'b':
        return texts.album;
    case 'p':
        return texts.performer;
    case 't':
        return texts.title;
    default:
        return no_text;
    }
}

// Bytes kept from the end of a shortened name part before its extension: the time labels of a
// default name, the last words of a title.
constexpr std::size_t kept_tail_size = 32;
constexpr std::size_t longest_extension = 5;

// The length of the UTF-8 sequence that lead starts; 0 for a byte that starts none.
std::size_t utf8_sequence_length(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

bool utf8_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The start of the well-formed UTF-8 sequence that holds the byte at position, or position itself
// when that byte starts a character or belongs to no such sequence.
std::size_t utf8_sequence_start(std::string_view text, std::size_t position, std::size_t& length)
{
    length = 0;
    if (position >= text.size() || !utf8_continuation(static_cast<unsigned char>(text[position])))
        return position;
    for (std::size_t back = 1; back <= 3 && back <= position; ++back) {
        const std::size_t lead = position - back;
        const auto byte = static_cast<unsigned char>(text[lead]);
        if (utf8_continuation(byte))
            continue;
        const std::size_t size = utf8_sequence_length(byte);
        if (size <= back || lead + size > text.size())
            return position;
        for (std::size_t i = 1; i < size; ++i)
            if (!utf8_continuation(static_cast<unsigned char>(text[lead + i])))
                return position;
        length = size;
        return lead;
    }
    return position;
}

std::uint32_t name_digest(std::string_view text)
{
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

std::string fit_component(std::string_view part)
{
    std::string_view extension;
    if (const std::size_t dot = part.rfind('.'); dot != std::string_view::npos && part.size() - dot <= longest_extension)
        extension = part.substr(dot);
    const std::string_view body = part.substr(0, part.size() - extension.size());

    char marker[16];
    std::snprintf(marker, sizeof marker, "~%08x", static_cast<unsigned>(name_digest(part)));
    const std::size_t budget = name_component_limit - extension.size() - std::strlen(marker);

    std::size_t length = 0;
    std::size_t head_end = utf8_sequence_start(body, budget - kept_tail_size, length);
    std::size_t tail_start = body.size() - kept_tail_size;
    if (const std::size_t lead = utf8_sequence_start(body, tail_start, length); length != 0)
        tail_start = lead + length;

    std::string fitted(body.substr(0, head_end));
    fitted += marker;
    fitted += body.substr(tail_start);
    fitted += extension;
    return fitted;
}

}  // namespace

char* clean_name(char* text)
{
    if (text == nullptr)
        return text;
    // In UTF-8 text the C1 controls U+0080 to U+009F (C2 80 to C2 9F) go as the C0 controls do;
    // the bytes of a text in another encoding (a Windows-1252 sheet) are its characters and stay.
    const bool utf8 = is_valid_utf8(text);
    char* out = text;
    for (const char* in = text; *in != '\0'; ++in) {
        const auto byte = static_cast<unsigned char>(*in);
        if (utf8 && byte == 0xc2 && static_cast<unsigned char>(in[1]) <= 0x9f) {
            ++in;
            continue;
        }
        if (removed_characters.find(*in) == std::string_view::npos && byte >= 0x20 && byte != 0x7f)
            *out++ = *in;
    }
    while (out > text && out[-1] == ' ')
        --out;
    *out = '\0';
    return text;
}

int compile_output_format(char* pattern, OutputFormat& format, bool names_known)
{
    format = OutputFormat{};
    if (pattern == nullptr)
        return 1;
    for (char* c = pattern; *c != '\0'; ++c) {
        if (*c == '+')
            *c = ' ';
        else if (*c == '@')
            *c = '%';
    }
    clean_name(pattern);

    // Elements split the pattern at every marker after its first character: the first element is
    // a literal unless the pattern starts with a marker.
    std::string_view rest = pattern;
    int count = 0;
    while (!rest.empty() && count < output_format_elements) {
        std::size_t next = rest.find('%', 1);
        std::string_view element = rest.substr(0, next);
        copy_text(format.elements[count++], element);
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
    }

    bool unambiguous = false;
    for (int i = 0; i < count; ++i) {
        const auto& element = format.elements[i];
        if (element[0] != '%')
            continue;
        char letter = element[1];
        switch (letter) {
        case 'a':
        case 'b':
        case 'p':
        case 'f':
            break;
        case 'n':
            unambiguous = true;
            break;
        case 't':
            if (names_known)
                unambiguous = true;
            break;
        default:
            // A marker with no letter behind it shows as a bare '@'.
            if (letter == '\0')
                std::fprintf(stderr, "Error: illegal variable '@' in output format. Allowed are: abtnpf\n");
            else
                std::fprintf(stderr, "Error: illegal variable '@%c' in output format. Allowed are: abtnpf\n", letter);
            return -1;
        }
    }
    return unambiguous ? 0 : 1;
}

std::string expand_output_name(const OutputFormat& format, const NameTexts& texts, int track, int number_width,
                               bool names_known)
{
    std::string name;
    for (const auto& element : format.elements) {
        std::string_view text = field_text(element);
        if (text.empty())
            break;
        if (text[0] != '%') {
            name += text;
            continue;
        }
        char letter = text.size() > 1 ? text[1] : '\0';
        std::string_view tail = text.size() > 2 ? text.substr(2) : no_text;
        char piece[piece_size] = "";
        if (letter == 'n') {
            std::snprintf(piece, sizeof piece, "%0*d", number_width, track);
        } else if (letter == 'f') {
            // The input's own name is known in every mode.
            copy_text(piece, sizeof piece, texts.file);
        } else if (names_known && (letter == 'a' || letter == 'b' || letter == 'p' || letter == 't')) {
            copy_text(piece, sizeof piece, variable_value(texts, letter));
        } else {
            // Names are unknown outside the CD modes: the whole element, tail included, adds nothing.
            continue;
        }
        append_text(piece, sizeof piece, tail);
        name += piece;
    }
    return name;
}

char* build_output_name(const OutputFormat& format, const NameTexts& texts, std::span<char, output_name_size> buffer,
                        int track, int number_width, bool names_known)
{
    return copy_text(buffer.data(), buffer.size(), expand_output_name(format, texts, track, number_width, names_known));
}

std::string input_file_title(std::string_view input_name, bool standard_input)
{
    if (standard_input)
        return "stdin";
    std::string_view base = input_name;
    if (const std::size_t slash = base.rfind('/'); slash != std::string_view::npos)
        base.remove_prefix(slash + 1);
    // A leading dot starts no extension: ".mp3" is a name of its own, as ".profile" is.
    if (const std::size_t dot = base.rfind('.'); dot != std::string_view::npos && dot > 0)
        base = base.substr(0, dot);
    std::string title(base);
    clean_name(title.data());
    title.resize(std::strlen(title.c_str()));
    return title;
}

bool format_has_variable(const OutputFormat& format, char letter)
{
    for (const auto& element : format.elements) {
        if (element[0] == '\0')
            break;
        if (element[0] == '%' && element[1] == letter)
            return true;
    }
    return false;
}

std::string time_label_from_text(const char* text, int minutes_width)
{
    if (text == nullptr)
        return {};
    TypedTime time{};
    // The track loop never asks for a word the list reader refused; anything else ("EOF") is its
    // own label.
    if (!read_typed_time(text, time))
        return text;
    char label[64];
    // A time is labelled by its value, however it was typed; a time finer than hundredths keeps
    // its third digit, so that two cuts never share a label.
    if (time.milliseconds % 10 != 0)
        std::snprintf(label, sizeof label, "%0*d.%02d.%03d", minutes_width, time.minutes, time.seconds,
                      time.milliseconds);
    else if (time.milliseconds > 0)
        std::snprintf(label, sizeof label, "%0*d.%02d.%02d", minutes_width, time.minutes, time.seconds,
                      time.milliseconds / 10);
    else
        std::snprintf(label, sizeof label, "%0*d.%02d", minutes_width, time.minutes, time.seconds);
    return label;
}

std::string time_label_from_seconds(float seconds)
{
    // Keep the arithmetic inside long long: no negative label, and no huge float that cannot be
    // converted.
    constexpr double largest = 2147483647.0 * 60.0;
    double time = seconds;
    if (!(time > 0.0))
        time = 0.0;
    if (time > largest)
        time = largest;
    long long minutes = static_cast<long long>(time / 60.0);
    long long whole_seconds = static_cast<long long>(time) % 60;
    long long hundredths = static_cast<long long>(time * 100.0) % 100;
    char label[64];
    if (hundredths > 0)
        std::snprintf(label, sizeof label, "%03lld.%02lld.%02lld", minutes, whole_seconds, hundredths);
    else
        std::snprintf(label, sizeof label, "%03lld.%02lld", minutes, whole_seconds);
    return label;
}

std::string default_output_name(std::string_view input_name, std::string_view begin_label, std::string_view end_label,
                                bool standard_input, bool ogg)
{
    std::string name;
    if (!standard_input) {
        std::string_view stem = input_name;
        std::size_t slash = stem.rfind('/');
        if (slash != std::string_view::npos)
            stem.remove_prefix(slash + 1);
        if (stem.size() > 4 && (ogg || stem.find(".mp3") != std::string_view::npos))
            stem.remove_suffix(4);
        name += stem;
        name += '_';
    }
    name += begin_label;
    name += '_';
    name += end_label;
    return name;
}

char* build_default_name(std::span<char, output_name_size> buffer, const char* input_name, const char* begin_label,
                         const char* end_label, bool standard_input, bool ogg)
{
    return copy_text(buffer.data(), buffer.size(),
                     default_output_name(input_name != nullptr ? input_name : "",
                                         begin_label != nullptr ? begin_label : "",
                                         end_label != nullptr ? end_label : "", standard_input, ogg));
}

std::string& add_output_extension(std::string& name, bool ogg)
{
    if (name == "-")
        return name;
    std::string_view lower = ogg ? ".ogg" : ".mp3";
    std::string_view upper = ogg ? ".OGG" : ".MP3";
    if (name.find(lower) == std::string::npos && name.find(upper) == std::string::npos)
        name += lower;
    return fit_name_components(name);
}

std::string& fit_name_components(std::string& name)
{
    std::string fitted;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = name.find('/', start);
        const std::string_view part = std::string_view(name).substr(start, slash - start);
        if (part.size() > name_component_limit)
            fitted += fit_component(part);
        else
            fitted += part;
        if (slash == std::string::npos)
            break;
        fitted += '/';
        start = slash + 1;
    }
    name = fitted;
    return name;
}

char* add_output_extension(std::span<char, output_name_size> name, bool ogg)
{
    std::string text(name.data(), strnlen(name.data(), name.size() - 1));
    return copy_text(name.data(), name.size(), add_output_extension(text, ogg));
}

bool join_output_path(std::span<char, output_name_size> path, const char* directory, std::string_view name)
{
    std::string joined;
    if (directory != nullptr) {
        joined = directory;
        joined += '/';
    }
    joined += name;
    if (joined.size() > output_name_size - 1 || joined.find('\0') != std::string::npos)
        return false;
    copy_text(path.data(), path.size(), joined);
    return true;
}
