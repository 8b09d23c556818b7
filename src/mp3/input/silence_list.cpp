#include "mp3/input/silence_list.h"

#include <new>

#include "common/exit.h"

int silence_list_insert(SilenceRegion*& head, float begin, float end, std::int32_t length)
{
    auto* region = new (std::nothrow) SilenceRegion{begin, end, length, nullptr};
    if (region == nullptr)
        out_of_memory_exit();
    SilenceRegion** link = &head;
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

SilenceListBuilder::SilenceListBuilder(SilenceRegion*& head) : head_(head)
{
    for (SilenceRegion* region = head_; region != nullptr; region = region->next)
        last_of_length_[region->length] = region;
}

int SilenceListBuilder::insert(float begin, float end, std::int32_t length)
{
    auto* region = new (std::nothrow) SilenceRegion{begin, end, length, nullptr};
    if (region == nullptr)
        out_of_memory_exit();
    try {
        auto group = last_of_length_.lower_bound(length);
        if (group == last_of_length_.end()) {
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
        // The region is not linked yet: it goes before the run ends as every other out of memory.
        delete region;
        out_of_memory_exit();
    }
    return 0;
}
