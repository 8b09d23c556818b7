// Output file names: the -o pattern, the default names' time labels, the extension and the
// clean-up of texts that become names.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

struct OutputFormat;

// The texts the -o variables stand for in one piece's name: @a, @b, @p and @t, and @f.
struct NameTexts {
    std::string_view artist;
    std::string_view album;
    std::string_view performer;
    std::string_view title;
    std::string_view file;  // input_file_title of the input
};

inline constexpr std::size_t output_name_size = 512;  // 511 characters + terminator

// Removes every '\\', '/', '?', '*', ':', '"', '>', '<', '|' and control byte (carriage return
// among them), then trailing blanks. Returns text.
char* clean_name(char* text);

// Compiles the pattern (changed in place: '+' -> ' ', '@' -> '%', clean_name) into format; the
// variables are a, b, t, n, p and f. Returns 0 when unambiguous, 1 when ambiguous (no @n, and no
// @t while names are known), -1 after printing the illegal-variable error.
[[nodiscard]] int compile_output_format(char* pattern, OutputFormat& format, bool names_known);

// The -o name of track number track, each variable's part cut to 255 characters and the whole
// left uncut, so that the caller can tell a name that passes the limit. Outside the CD modes
// (names_known false) @a, @b, @p and @t add nothing; @n and @f expand in every mode.
[[nodiscard]] std::string expand_output_name(const OutputFormat& format, const NameTexts& texts, int track,
                                             int number_width, bool names_known);

// Fills buffer with that name, cut to fit. Returns buffer's data.
char* build_output_name(const OutputFormat& format, const NameTexts& texts, std::span<char, output_name_size> buffer,
                        int track, int number_width, bool names_known);

// What @f stands for: the input's name without its folder and its last extension ("a.b.mp3"
// gives "a.b"; a leading dot starts no extension), cleaned as a title is (clean_name); "stdin"
// for standard input.
[[nodiscard]] std::string input_file_title(std::string_view input_name, bool standard_input);

// Whether the compiled pattern holds the variable letter (@f: 'f').
[[nodiscard]] bool format_has_variable(const OutputFormat& format, char letter);

// The label of a typed splitpoint: minutes padded to minutes_width, ".ss", and ".hh" when the
// hundredths are not 0.
[[nodiscard]] std::string time_label_from_text(const char* text, int minutes_width);

// The label of a time in seconds: "%03d.%02d", then ".%02d" when the hundredths are not 0.
[[nodiscard]] std::string time_label_from_seconds(float seconds);

// The default name of the standard and -t modes before its extension: "begin_end" for standard
// input, otherwise "stem_begin_end". The stem is the input name after its last '/', less its last
// four characters when it is longer than four and holds ".mp3" (or the input is Ogg).
// Uncut; build_default_name cuts it into buffer and returns buffer's data.
[[nodiscard]] std::string default_output_name(std::string_view input_name, std::string_view begin_label,
                                              std::string_view end_label, bool standard_input, bool ogg);
char* build_default_name(std::span<char, output_name_size> buffer, const char* input_name, const char* begin_label,
                         const char* end_label, bool standard_input, bool ogg);

// Appends ".mp3" (".ogg" for Ogg) unless the name is "-" or already holds the extension in lower or
// upper case anywhere, then fits its parts to the file system (fit_name_components). The buffer
// form cuts to fit. Returns name (the buffer's data).
std::string& add_output_extension(std::string& name, bool ogg);
char* add_output_extension(std::span<char, output_name_size> name, bool ogg);

// The longest file name a directory entry holds (Linux, in bytes).
inline constexpr std::size_t name_component_limit = 255;

// Shortens every '/'-separated part of name longer than name_component_limit bytes, so that the
// piece can be created: its start, a '~' and eight hex digits of a digest of the whole part, its
// last 32 bytes before the extension, and the extension (the text from the last '.' when that is
// at most 5 bytes). What tells pieces apart stays: the start holds the track number of CD names,
// the end the time labels of default names, and the digest any difference in between. No cut
// falls inside a UTF-8 sequence that the bytes form. Parts that fit are left as they are.
// Returns name.
std::string& fit_name_components(std::string& name);

// Puts directory (none: no directory), '/' and name into path. A name is never cut: two pieces
// whose names differ only past the limit would overwrite one another. Returns false, leaving path
// unchanged, when the whole would pass 511 characters.
[[nodiscard]] bool join_output_path(std::span<char, output_name_size> path, const char* directory,
                                    std::string_view name);
