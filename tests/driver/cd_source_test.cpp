// The split state's fields filled from a CD description: the widths and the clean-up that every
// name and ID3v1 tag of a CD-driven run has had, for a CUE sheet and for a CDDB file.
#include "driver/cd_source.h"

#include <gtest/gtest.h>

#include <string>

#include "cddb/cd_description.h"
#include "driver/split_state.h"

namespace {

SplitStateOwner fresh_state()
{
    SplitStateOwner state(split_state_alloc());
    split_state_reset(state.get());
    return state;
}

CdDescription description()
{
    CdDescription cd;
    cd.artist = std::string(25, 'p') + ": A/B? c";  // the cut falls behind the first removed characters
    cd.album = "AB:CD" + std::string(26, 'e') + " / more";
    cd.year = "1999";
    cd.genre = 17;
    cd.tracks = {{"A:B/C" + std::string(260, 't'), std::string(200, 'q'), 0.0f, 0},
                 {"Say ", "", 2.5f, 187},
                 {"first " + std::string(252, 'x') + "??", "", 4.0f, 300}};
    return cd;
}

TEST(CdSourceState, CueSheetTextsAreCutThenCleaned)
{
    auto state = fresh_state();
    fill_state_from_description(description(), CdSourceKind::cue_sheet, *state);
    EXPECT_EQ(state->artist.data(), std::string(25, 'p') + " A");  // 29 kept, then cleaned
    EXPECT_EQ(state->album.data(), "ABCD" + std::string(24, 'e'));
    EXPECT_EQ(state->track_titles[1].data(), "ABC" + std::string(249, 't'));  // 254, then cleaned
    EXPECT_EQ(state->track_performers[1].data(), std::string(126, 'q'));
    EXPECT_STREQ(state->track_titles[2].data(), "Say");
    EXPECT_EQ(state->track_titles[3].data(), "first " + std::string(248, 'x'));
    EXPECT_EQ(state->track_performers[2][0], '\0');
    EXPECT_EQ(state->track_performers[0].data(), std::string("ABCD") + std::string(24, 'e'));  // @b
    EXPECT_STREQ(state->year.data(), "1999");
    EXPECT_EQ(state->genre, 17);
    EXPECT_EQ(state->splitpoints[1], 2.5f);
    EXPECT_EQ(state->splitpoints[3], -1.0f);
}

TEST(CdSourceState, CddbTitlesAreCleanedThenCut)
{
    auto state = fresh_state();
    fill_state_from_description(description(), CdSourceKind::cddb_file, *state);
    EXPECT_EQ(state->artist.data(), std::string(25, 'p') + " AB");  // 30 kept, then cleaned
    EXPECT_EQ(state->album.data(), "AB:CD" + std::string(25, 'e'));  // 30 kept, not cleaned
    EXPECT_EQ(state->track_titles[1].data(), "ABC" + std::string(252, 't'));  // cleaned, then 255
    EXPECT_STREQ(state->track_titles[2].data(), "Say");
    EXPECT_EQ(state->track_titles[3].data(), "first " + std::string(249, 'x'));
    EXPECT_EQ(state->track_performers[1][0], '\0');
    EXPECT_EQ(state->track_performers[0].data(), std::string("ABCD") + std::string(25, 'e'));  // @b
    EXPECT_EQ(state->splitpoints[2], 4.0f);
    EXPECT_EQ(state->splitpoints[3], -1.0f);
}

}  // namespace
