/*
 * Sorts an input by its name string alone, without opening it, and prints the warnings that go
 * with the results.
 */
#include "splitpoints/input_kind.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace {

// The marker must be given in upper case, since only the name is converted.
bool contains_upper(std::string_view name, std::string_view marker)
{
    std::string upper(name);
    // The cast to unsigned char matters: toupper is undefined for negative values, which bytes
    // above 127 can be where char is signed.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper.find(marker) != std::string::npos;
}

}  // namespace

InputKind classify_input(std::string_view name, bool wrap_mode, bool quiet)
{
    InputKind kind{false, false, false};
    if (name == "-") {
        kind.standard_input = true;
    } else if (name == "o-") {
        // Set by exact match, so it holds in wrap mode too, unlike the search below.
        kind.standard_input = true;
        kind.ogg = true;
    }
    if (!wrap_mode) {
        // Matches anywhere in the name, so "a.ogg.mp3" counts as Ogg.
        if (contains_upper(name, ".OGG"))
            kind.ogg = true;
        if (!quiet && (contains_upper(name, "CATENIX") || contains_upper(name, "ALBW")))
            kind.wrapped = true;
    }
    return kind;
}

void print_standard_input_warning(bool ogg)
{
    if (ogg)
        std::fprintf(stderr, "Warning: stdin \"o-\" is supposed to be ogg stream. Use \"-\" for mp3.\n");
    else
        std::fprintf(stderr, "Warning: stdin \"-\" is supposed to be mp3 stream. Use \"o-\" for ogg.\n");
}

void print_wrapped_name_warning()
{
    std::fprintf(stderr, "\nWARNING: CATENIX or ALBW string found in filename. Switching to wrap mode...\n");
    std::fprintf(stderr, "\t Remove string if program gives errors or if you want standard mode.\n\n");
}
