// A CD track's texts as pieces take them: the widths and the clean-up that every name and ID3v1
// tag of a CD-driven run has had, for a CUE sheet and for a CDDB file, and the whole texts the
// ID3v2 tag gets.
#include "driver/cd_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "cddb/cd_description.h"
#include "driver/run_options.h"

namespace {

RunContext run_of(const char* source)
{
    RunContext run;
    run.options.cd_source = source;
    run.cd.artist = std::string(25, 'p') + ": A/B? c";  // the cut falls behind the first removed characters
    run.cd.album = "AB:CD" + std::string(26, 'e') + " / more";
    run.cd.year = "1999";
    run.cd.genre = 17;
    run.cd.tracks = {{"A:B/C" + std::string(260, 't'), std::string(200, 'q'), 0.0f, 0},
                     {"Say ", "", 2.5f, 187},
                     {"first " + std::string(252, 'x') + "??", "", 4.0f, 300}};
    return run;
}

TEST(CdTrackTexts, CueSheetTextsAreCutThenCleaned)
{
    const RunContext run = run_of("album.cue");
    const CdTrackTexts one = cd_track_texts(run, 1);
    EXPECT_EQ(one.artist, std::string(25, 'p') + " A");  // 29 kept, then cleaned
    EXPECT_EQ(one.album, "ABCD" + std::string(24, 'e'));
    EXPECT_EQ(one.album_for_names, "ABCD" + std::string(24, 'e'));  // @b
    EXPECT_EQ(one.title, "ABC" + std::string(249, 't'));  // 254, then cleaned
    EXPECT_EQ(one.track_performer, std::string(126, 'q'));
    EXPECT_EQ(one.full_title, run.cd.tracks[0].title);
    EXPECT_EQ(one.full_performer, run.cd.tracks[0].performer);
    EXPECT_EQ(one.full_album, run.cd.album);
    EXPECT_EQ(one.begin, 0.0f);
    EXPECT_EQ(one.end, 2.5f);
    EXPECT_EQ(one.end_cd_frames, 187);

    const CdTrackTexts two = cd_track_texts(run, 2);
    EXPECT_EQ(two.title, "Say");
    EXPECT_EQ(two.track_performer, "");
    EXPECT_EQ(two.full_performer, run.cd.artist) << "a track without its own performer is the album's";
    const CdTrackTexts three = cd_track_texts(run, 3);
    EXPECT_EQ(three.title, "first " + std::string(248, 'x'));
    EXPECT_EQ(three.begin, 4.0f);
    EXPECT_EQ(three.end, -1.0f);
    EXPECT_EQ(three.end_cd_frames, -1);
}

TEST(CdTrackTexts, CddbTitlesAreCleanedThenCut)
{
    const RunContext run = run_of("album.cddb");
    const CdTrackTexts one = cd_track_texts(run, 1);
    EXPECT_EQ(one.artist, std::string(25, 'p') + " AB");  // 30 kept, then cleaned
    EXPECT_EQ(one.album, "AB:CD" + std::string(25, 'e'));  // 30 kept, not cleaned
    EXPECT_EQ(one.album_for_names, "ABCD" + std::string(25, 'e'));  // @b
    EXPECT_EQ(one.title, "ABC" + std::string(252, 't'));  // cleaned, then 255
    EXPECT_EQ(one.track_performer, "");
    EXPECT_EQ(cd_track_texts(run, 2).title, "Say");
    EXPECT_EQ(cd_track_texts(run, 3).title, "first " + std::string(249, 'x'));
}

// A cut never splits a UTF-8 character: a 15-character Japanese artist keeps 9 whole ones where
// 29 bytes would have ended inside the tenth.
TEST(CdTrackTexts, CutsKeepWholeCharacters)
{
    RunContext run = run_of("album.cue");
    std::string artist;
    for (int i = 0; i < 15; ++i)
        artist += "\xe6\x97\xa5";
    run.cd.artist = artist;
    EXPECT_EQ(cd_track_texts(run, 1).artist, artist.substr(0, 27));
}

}  // namespace
