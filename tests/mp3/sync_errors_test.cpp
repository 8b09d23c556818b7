#include "mp3/input/sync_errors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mp3/input/mp3_analysis.h"
#include "mp3/input/mp3_input.h"
#include "support/ape_tag.h"
#include "support/synthetic_stream.h"

namespace {

using synthetic::Backing;
using synthetic::Bytes;

struct BoundaryCase {
    const char* name;
    std::string gap;  // the bytes searched from offset 0
    std::int64_t begin;
    std::int64_t end;
    std::int64_t boundary;
};

const std::string id3v1_block = "TAG" + std::string(125, 'z');
const auto ape_size = static_cast<std::int64_t>(ape::tag(false).size());
const auto ape_with_header_size = static_cast<std::int64_t>(ape::tag(true).size());
// Where the first "TAG" of a tag without header lies: in its item's value.
const auto ape_first_tag_at = static_cast<std::int64_t>(ape::tag(false).find("TAG"));

// "z" stands for any byte that is no marker.
const BoundaryCase boundary_cases[] = {
    // An APE tag ends the file it follows; the "TAG" of "APETAGEX" and of its items is no ID3v1 tag.
    {"past_an_ape_footer", "zz" + ape::tag(false) + "ID3zz", 0, 2 + ape_size + 5, 2 + ape_size},
    {"past_an_ape_tag_with_its_header", "zz" + ape::tag(true) + "ID3zz", 0, 2 + ape_with_header_size + 5,
     2 + ape_with_header_size},
    {"past_an_apev1_tag", "z" + ape::tag(false, 1000) + "zz", 0, 1 + ape_size + 2, 1 + ape_size},
    {"past_the_id3v1_block_behind_an_ape_tag", "z" + ape::tag(true) + id3v1_block + "ID3z", 0,
     1 + ape_with_header_size + 128 + 4, 1 + ape_with_header_size + 128},
    {"past_an_ape_tag_right_behind_an_id3v1_block", "z" + id3v1_block + ape::tag(false) + "ID3z", 0,
     1 + 128 + ape_size + 4, 1 + 128 + ape_size},
    // What is no APE tag leaves its first "TAG" to win as before.
    {"an_ape_tag_claiming_bytes_before_begin", "z" + ape::tag(false, 2000, 1000) + "ID3z", 0, 1 + ape_size + 4,
     1 + ape_first_tag_at + 128},
    {"an_ape_footer_of_another_version", "z" + ape::tag(false, 3000) + "ID3z", 0, 1 + ape_size + 4,
     1 + ape_first_tag_at + 128},
    {"an_ape_footer_running_past_the_end", "z" + ape::tag(false) + "zz", 0, 1 + ape_size - 1,
     1 + ape_first_tag_at + 128},
    {"an_ape_header_without_its_footer", "z" + ape::tag(true).substr(0, 60) + "ID3z", 0, 65, 1 + 3 + 128},

    {"no_tag_gives_the_end", "zzzzzzzz", 0, 8, 8},
    {"an_id3v2_header", "zzID3zzzz", 0, 9, 2},
    {"past_an_id3v1_block", "zTAGzz", 0, 6, 1 + 128},
    {"tag_wins_over_an_earlier_id3", "ID3zzTAGzz", 0, 10, 5 + 128},
    {"tag_wins_over_a_later_id3", "zTAGzzID3z", 0, 10, 1 + 128},
    {"false_starts_step_back_one_byte", "TTATAGz", 0, 7, 3 + 128},
    {"false_id3_starts", "IIDID3z", 0, 7, 3},
    {"a_marker_may_run_two_bytes_past_the_end", "zzzzTAG", 0, 5, 4 + 128},
    {"a_marker_starting_at_the_end_is_outside", "zzzzTAG", 0, 4, 4},
    {"bytes_before_begin_are_not_searched", "TAGzzzID3z", 1, 10, 6},
    {"an_empty_gap", "TAG", 2, 2, 2},
    {"a_negative_begin_cannot_be_positioned", "zzzz", -1, 4, -1},
};

class TagBoundary : public testing::TestWithParam<std::tuple<BoundaryCase, Backing>> {};

TEST_P(TagBoundary, MovesToTheEdgeOfATagInTheGap)
{
    const auto& [c, backing] = GetParam();
    synthetic::Input file(Bytes(c.gap.begin(), c.gap.end()), backing);
    Mp3Input input{};
    input.file = file.get();
    EXPECT_EQ(find_tag_boundary(input, c.begin, c.end), c.boundary);
}

INSTANTIATE_TEST_SUITE_P(SyncErrors, TagBoundary,
                         testing::Combine(testing::ValuesIn(boundary_cases),
                                          testing::Values(Backing::file, Backing::memory)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    synthetic::backing_name(std::get<1>(info.param));
                         });

TEST(SyncErrors, TagSearchCrossesItsReadBlocks)
{
    // Markers far into a large gap, and one that straddles the search's 16 KiB blocks.
    for (const std::size_t at : {std::size_t{16 * 1024 - 1}, std::size_t{16 * 1024 - 2}, std::size_t{100000}}) {
        Bytes gap(200000, 'z');
        std::memcpy(gap.data() + at, "ID3", 3);
        synthetic::Input file(gap, Backing::file);
        Mp3Input input{};
        input.file = file.get();
        EXPECT_EQ(find_tag_boundary(input, 0, static_cast<std::int64_t>(gap.size())), static_cast<std::int64_t>(at));
    }
}

// Silent frames with one junk byte after every second frame from frame 4 on, `breaks` times:
// every stream after a break holds two frames, so that its first is confirmed by the next.
Bytes stream_with_breaks(int breaks)
{
    Bytes bytes = synthetic::frames(4);
    for (int k = 0; k < breaks; ++k) {
        synthetic::append(bytes, synthetic::frames(2));
        bytes.push_back(0);
    }
    synthetic::append(bytes, synthetic::frames(2));
    return bytes;
}

struct CountCase {
    int breaks;
    int result;
    std::uint32_t sync_errors;
};

const CountCase count_cases[] = {
    {0, sync_no_errors, 0},
    {1, sync_tracks_found, 2},
    {999, sync_tracks_found, 1000},
    {1000, sync_too_many_errors, 1000},
};

class BreakCount : public testing::TestWithParam<std::tuple<CountCase, Backing>> {};

TEST_P(BreakCount, StopsAtAThousandBreaks)
{
    const auto& [c, backing] = GetParam();
    synthetic::Input file(stream_with_breaks(c.breaks), backing);
    Mp3InputOwner input = open_mp3_input(file.get(), true, false);
    ASSERT_TRUE(input);
    TrackOffsets offsets{};
    offsets.fill(7);
    testing::internal::CaptureStderr();
    EXPECT_EQ(detect_sync_errors(*input, offsets), c.result);
    // The walk reports to its caller and prints nothing of its own.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(input->walk.sync_errors, c.sync_errors);
    if (c.result != sync_tracks_found)
        return;
    // Track k + 1 starts at the frame after the k-th junk byte: 4 frames, then k times two frames
    // and a byte.
    EXPECT_EQ(offsets[0], 0);
    for (int k = 1; k <= c.breaks; ++k)
        EXPECT_EQ(offsets[static_cast<std::size_t>(k)], (4 + 2 * k) * synthetic::cbr128_size + k) << k;
    EXPECT_EQ(offsets[static_cast<std::size_t>(c.breaks) + 1], -1);
}

INSTANTIATE_TEST_SUITE_P(SyncErrors, BreakCount,
                         testing::Combine(testing::ValuesIn(count_cases),
                                          testing::Values(Backing::file, Backing::memory)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param).breaks) + "_breaks_" +
                                    synthetic::backing_name(std::get<1>(info.param));
                         });

}  // namespace
