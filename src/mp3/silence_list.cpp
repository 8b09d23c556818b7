/*
 * Builds a linked list of heap-allocated regions that is sorted as each one is inserted, so the
 * head is the longest.
 */
#include "mp3/silence_list.h"

#include <new>

int silence_list_insert(SilenceRegion*& head, float begin, float end, std::int32_t length)
{
    auto* region = new (std::nothrow) SilenceRegion{begin, end, length, nullptr};
    if (region == nullptr)
        return -1;
    SilenceRegion** link = &head;
    // Equal lengths are passed over too: 5 put into 9, 5, 2 lands just before 2.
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
    return region.begin + off * (region.end - region.begin);
}
