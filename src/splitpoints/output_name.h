// Output file names: the -o pattern, the default names' time labels, the extension and the
// clean-up of texts that become names.
#pragma once

#include <cstddef>
#include <string>

struct SplitState;
struct OutputFormat;

inline constexpr std::size_t output_name_size = 512;  // 511 characters + terminator

// Removes every '\\', '/', '?', '*', ':', '"', '>', '<', '|' and carriage return, then trailing
// blanks. Returns text.
char* clean_name(char* text);

// Compiles the pattern (changed in place: '+' -> ' ', '@' -> '%', clean_name) into format.
// Returns 0 when unambiguous, 1 when ambiguous (no @n, and no @t while names are known), -1 after
// printing the illegal-variable error.
[[nodiscard]] int compile_output_format(char* pattern, OutputFormat& format, bool names_known);

// Fills buffer (output_name_size bytes) with the name of track number track. Returns buffer.
char* build_output_name(const SplitState& state, char* buffer, int track, int number_width, bool names_known);

// The label of a typed splitpoint: minutes padded to minutes_width, ".ss", and ".hh" when the
// hundredths are not 0.
[[nodiscard]] std::string time_label_from_text(const char* text, int minutes_width);

// The label of a time in seconds: "%03d.%02d", then ".%02d" when the hundredths are not 0.
[[nodiscard]] std::string time_label_from_seconds(float seconds);

// The default name of the standard and -t modes before its extension: "begin_end" for standard
// input, otherwise "stem_begin_end". The stem is the input name after its last '/', less its last
// four characters when it is longer than four and holds ".mp3" (or the input is Ogg).
// buffer holds output_name_size bytes. Returns buffer.
char* build_default_name(char* buffer, const char* input_name, const char* begin_label, const char* end_label,
                         bool standard_input, bool ogg);

// Appends ".mp3" (".ogg" for Ogg) unless the name is "-" or already holds the extension in lower or
// upper case anywhere. name has room for output_name_size bytes. Returns name.
char* add_output_extension(char* name, bool ogg);
