/*
 * Keeps heap-allocated regions sorted by falling length, ties in insertion order. The plain insert
 * walks the links; the builder finds the same place through a map of raw pointers into the list,
 * which freeing regions would leave dangling.
 */
#include "mp3/input/silence_list.h"

#include <new>

int silence_list_insert(SilenceRegion*& head, float begin, float end, std::int32_t length)
{
    auto* region = new SilenceRegion{begin, end, length, nullptr};
    SilenceRegion** link = &head;
    // Passing equal lengths keeps ties in order: inserting 5 into 9, 5, 3 stops at the 3.
    while (*link != nullptr && (*link)->length >= length)
        link = &(*link)->next;
    region->next = *link;
    *link = region;
    return 0;
}

void silence_list_free(SilenceRegion*& head)
{
    while (head != nullptr) {
        SilenceRegion* next = head->next;
        delete head;
        head = next;
    }
}

float silence_point(const SilenceRegion& region, float off)
{
    // Not clamped: for 10 to 14, off 0.25 gives 11 and off 1.5 gives 16.
    return region.begin + off * (region.end - region.begin);
}

SilenceListBuilder::SilenceListBuilder(SilenceRegion*& head) : head_(head)
{
    // Later regions overwrite earlier ones of equal length, so each entry ends at the last.
    for (SilenceRegion* region = head_; region != nullptr; region = region->next)
        last_of_length_[region->length] = region;
}

int SilenceListBuilder::insert(float begin, float end, std::int32_t length)
{
    auto* region = new SilenceRegion{begin, end, length, nullptr};
    try {
        // Smallest recorded length not below the new one: with 9 and 5 listed, 7 finds 9 and goes
        // behind its last region.
        auto group = last_of_length_.lower_bound(length);
        if (group == last_of_length_.end()) {
            // The map entry comes first because only it can throw; the linking after it cannot.
            last_of_length_.emplace(length, region);
            region->next = head_;
            head_ = region;
        } else {
            SilenceRegion* last = group->second;
            if (group->first == length)
                group->second = region;
            else
                last_of_length_.emplace_hint(group, length, region);
            region->next = last->next;
            last->next = region;
        }
    } catch (const std::bad_alloc&) {
        // The region is not linked yet: it goes before the exception does.
        delete region;
        throw;
    }
    return 0;
}
