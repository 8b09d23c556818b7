// Silences found by the scanner, in a list ordered longest first; among equal lengths the one
// inserted first comes first.
#pragma once

#include <cstdint>

struct SilenceRegion {
    float begin;          // seconds from the offset at which the scan started
    float end;
    std::int32_t length;  // number of silent frames counted
    SilenceRegion* next;
};

// Links a new region in front of the first one whose length is smaller. Returns 0, or -1 when no
// memory can be had (the list is unchanged).
[[nodiscard]] int silence_list_insert(SilenceRegion*& head, float begin, float end, std::int32_t length);

// Releases every region; head becomes empty.
void silence_list_free(SilenceRegion*& head);

// begin + off * (end - begin): where a cut falls inside the region.
[[nodiscard]] float silence_point(const SilenceRegion& region, float off);
