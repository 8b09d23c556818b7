// Build settings (CMake cache variables) and the program's fixed texts.
#pragma once

#ifndef SEGMORA_HOME_PAGE
#define SEGMORA_HOME_PAGE "segmora.example.org"
#endif
#ifndef SEGMORA_WRAP_HOME_PAGE
#define SEGMORA_WRAP_HOME_PAGE "catenix.example.org"
#endif

// The version comes from the build (the CMake project version), so that every text that names it
// agrees with the package.
#ifndef SEGMORA_VERSION
#error "SEGMORA_VERSION must be defined by the build"
#endif
inline constexpr char program_version[] = SEGMORA_VERSION;

// Written as the comment of every ID3v1 tag: at most 28 characters so that byte 125 stays 0.
inline constexpr char home_page[] = SEGMORA_HOME_PAGE;
static_assert(sizeof(home_page) - 1 <= 28, "the home-page address must fit an ID3v1.1 comment");

// The wrapping tool's home page, named in the wrap success line.
inline constexpr char wrap_home_page[] = SEGMORA_WRAP_HOME_PAGE;

inline constexpr char album_text[] = "Splitted by Segmora v. " SEGMORA_VERSION;
