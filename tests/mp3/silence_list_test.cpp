/*
 * Checks that silence regions are kept in a linked list ordered by falling length, with equal
 * lengths in the order they were inserted. The helpers flatten a list into its lengths or its
 * begins so that whole lists can be compared. The builder is held to the plain insert as its
 * reference: both get the same regions and must end with the same list. Lists are owned through
 * their head pointer and released with silence_list_free.
 */
#include "mp3/input/silence_list.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

std::vector<int> lengths_of(const SilenceRegion* head)
{
    std::vector<int> lengths;
    for (; head != nullptr; head = head->next)
        lengths.push_back(head->length);
    return lengths;
}

std::vector<float> begins_of(const SilenceRegion* head)
{
    std::vector<float> begins;
    for (; head != nullptr; head = head->next)
        begins.push_back(head->begin);
    return begins;
}

TEST(SilenceList, LongestFirstAndEqualLengthsInInsertionOrder)
{
    SilenceRegion* head = nullptr;
    for (auto [begin, length] : {std::pair{1.0f, 5}, {2.0f, 9}, {3.0f, 5}, {4.0f, 12}})
        ASSERT_EQ(silence_list_insert(head, begin, begin + 1.0f, length), 0);
    EXPECT_EQ(lengths_of(head), (std::vector<int>{12, 9, 5, 5}));
    // The begins tell the two regions of length 5 apart: the one from 1.0 was inserted first and
    // stays ahead of the one from 3.0.
    EXPECT_EQ(begins_of(head), (std::vector<float>{4.0f, 2.0f, 1.0f, 3.0f}));
    silence_list_free(head);
    EXPECT_EQ(head, nullptr);
    // Freeing an empty list must be harmless, as the first call has already set the head to null.
    silence_list_free(head);
}

TEST(SilenceList, SilencePoint)
{
    const SilenceRegion region{10.0f, 12.0f, 50, nullptr};
    EXPECT_FLOAT_EQ(silence_point(region, 0.8f), 11.6f);
    EXPECT_FLOAT_EQ(silence_point(region, 0.0f), 10.0f);
    EXPECT_FLOAT_EQ(silence_point(region, 1.0f), 12.0f);
    // The fraction is not clamped: 10 + (12 - 10) * -1 = 8, which lies before the region.
    EXPECT_FLOAT_EQ(silence_point(region, -1.0f), 8.0f);
}

// The builder must give exactly the list that one insert after another gives, also when it starts
// from a list that already holds regions.
TEST(SilenceListBuilder, SameListAsInsertingOneByOne)
{
    // The fixed seed makes each run draw the same lengths, so a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        SilenceRegion* slow = nullptr;
        SilenceRegion* fast = nullptr;
        const int prefilled = round % 4;
        for (int i = 0; i < prefilled; ++i) {
            ASSERT_EQ(silence_list_insert(slow, -1.0f - i, 0.0f, 20 * i), 0);
            ASSERT_EQ(silence_list_insert(fast, -1.0f - i, 0.0f, 20 * i), 0);
        }
        SilenceListBuilder builder(fast);
        const int range = 1 + round * 3;
        for (int i = 0; i < 300; ++i) {
            // Round 0 has range 1, so all 300 lengths are -2 and only the tie order matters; round
            // 19 has range 58 and draws from -2 to 55.
            const int length = static_cast<int>(random() % static_cast<unsigned>(range)) - 2;
            ASSERT_EQ(silence_list_insert(slow, static_cast<float>(i), 0.0f, length), 0);
            ASSERT_EQ(builder.insert(static_cast<float>(i), 0.0f, length), 0);
        }
        EXPECT_EQ(lengths_of(fast), lengths_of(slow));
        EXPECT_EQ(begins_of(fast), begins_of(slow));
        silence_list_free(slow);
        silence_list_free(fast);
    }
}

}  // namespace
