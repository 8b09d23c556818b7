// Silences found by the scanner, in a list ordered longest first; among equal lengths the one
// inserted first comes first.
#pragma once

#include <cstdint>
#include <map>

struct SilenceRegion {
    float begin;          // seconds from the offset at which the scan started
    float end;
    std::int32_t length;  // number of silent frames counted
    SilenceRegion* next;
};

// Links a new region in front of the first one whose length is smaller. Returns 0. Out of memory:
// std::bad_alloc, with the list unchanged.
[[nodiscard]] int silence_list_insert(SilenceRegion*& head, float begin, float end, std::int32_t length);

// Releases every region; head becomes empty.
void silence_list_free(SilenceRegion*& head);

// begin + off * (end - begin): where a cut falls inside the region.
[[nodiscard]] float silence_point(const SilenceRegion& region, float off);

// Inserts into a list exactly as silence_list_insert does, in logarithmic rather than linear time,
// for lists of any length (a silence log may hold a million lines). It must be the only writer
// of the list while it lives.
class SilenceListBuilder {
public:
    // Takes the list as it stands, which may already hold regions.
    explicit SilenceListBuilder(SilenceRegion*& head);

    // Returns 0. Out of memory: std::bad_alloc, with the list unchanged.
    [[nodiscard]] int insert(float begin, float end, std::int32_t length);

private:
    SilenceRegion*& head_;
    // The last region of each length in the list: a new region goes right behind the last one of
    // the shortest length that is not shorter than its own.
    std::map<std::int32_t, SilenceRegion*> last_of_length_;
};
