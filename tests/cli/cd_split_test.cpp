// End-to-end runs of -c: an input cut at the track starts of a CUE sheet or a CDDB file, the
// pieces named and tagged from the description, the summary, the closing line and the note box,
// and the statuses of an unusable description and of an input that ends before the last track.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/run_program.h"
#include "support/files.h"
#include "support/frame_walk.h"

namespace {

constexpr std::size_t tag_size = 128;

const std::string note_box =
    "\n\n"
    "+-----------------------------------------------------------------------------+\n"
    "|NOTE: When you use cddb/cue, splitted files might be not very precise due to:|\n"
    "|1) Who extracts CD tracks might use \"Remove silence\" option. This means that |\n"
    "|   the large mp3 file is shorter than CD Total time. Never use this option.  |\n"
    "|2) Who burns CD might add extra pause seconds between tracks.  Never do it.  |\n"
    "|3) Encoders might add some padding frames so  that  file is longer than CD.  |\n"
    "|4) There are several entries of the same cd on CDDB, find the best for yours.|\n"
    "|   Usually you can find the correct splitpoints for your mp3, so good luck!  |\n"
    "+-----------------------------------------------------------------------------+\n"
    "| TRY TO ADJUST SPLITS POINT WITH -a OPTION. Read man page for more details!  |\n"
    "+-----------------------------------------------------------------------------+\n"
    "\n";

// The 6 s tone (no tags, audio from byte 0) beside a description.
RunSetup album_with(const std::string& description_name, const std::string& description)
{
    return RunSetup{.files = {{"album.mp3", read_file(fixture("cbr128_plain.mp3"))},
                              {description_name, description}}};
}

std::string cd_fixture_bytes(const std::string& name)
{
    return read_file(fixture("cd/" + name));
}

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

struct Tag {
    std::string title, artist, album, year;
    int track;
    int genre;
};

Tag read_tag(const std::string& piece)
{
    if (piece.size() < tag_size || piece.compare(piece.size() - tag_size, 3, "TAG") != 0) {
        ADD_FAILURE() << "the piece ends in no ID3v1 tag";
        return {};
    }
    const std::string tag = piece.substr(piece.size() - tag_size);
    auto field = [&tag](std::size_t offset, std::size_t size) {
        const std::string text = tag.substr(offset, size);
        return text.substr(0, text.find('\0'));
    };
    return {field(3, 30), field(33, 30), field(63, 30), field(93, 4), static_cast<unsigned char>(tag[126]),
            static_cast<unsigned char>(tag[127])};
}

// The named pieces less their tags, joined; each cut must lie on a frame start of the input.
std::string join_pieces(const ProgramRun& result, const std::vector<std::string>& names, const std::string& input)
{
    const FrameWalk walk = walk_frames(input, 0);
    std::string joined;
    for (const std::string& name : names) {
        const auto found = result.files.find(name);
        if (found == result.files.end()) {
            ADD_FAILURE() << "no output " << name << "\nstderr:\n" << result.err;
            continue;
        }
        joined += found->second.substr(0, found->second.size() - tag_size);
        const auto cut = static_cast<std::int64_t>(joined.size());
        EXPECT_TRUE(cut == walk.end || std::count(walk.starts.begin(), walk.starts.end(), cut) == 1)
            << "cut after " << name << " is not on a frame";
    }
    return joined;
}

int mp3_count(const ProgramRun& result)
{
    int count = 0;
    for (const auto& [name, bytes] : result.files)
        count += ends_with(name, ".mp3") && name != "album.mp3";
    return count;
}

TEST(CdSplit, CueSheetNamesAndTagsEveryTrack)
{
    const std::string input = read_file(fixture("cbr128_plain.mp3"));
    ProgramRun result = run_program({"-c", "album.cue", "album.mp3"}, "",
                                    album_with("album.cue", cd_fixture_bytes("good.001.eac_crlf_no_final_newline.cue")));
    ASSERT_EQ(result.status, 0) << result.err;

    EXPECT_TRUE(has(result.err, " - Total time: 0m.06s\n"
                                "Reading informations from album.cue...\n"
                                "Tracks: 3 \n"
                                "Artist: The Test Tones\n"
                                "Album: Sine Waves LiveStudio\n"
                                "\n"
                                "  33 % -> The Test Tones - 01 - Intro AB.mp3... OK\n"
                                "  66 % -> The Test Tones - 02 - Say.mp3... OK\n"
                                " 100 % -> The Test Tones - 03 - Fin\xe9.mp3... OK (EOF)\n"))
        << result.err;
    EXPECT_TRUE(ends_with(result.err, "OK (EOF)\n\nAll files successfully splitted! " + note_box)) << result.err;

    const std::vector<std::string> names = {"The Test Tones - 01 - Intro AB.mp3", "The Test Tones - 02 - Say.mp3",
                                            "The Test Tones - 03 - Fin\xe9.mp3"};
    EXPECT_EQ(join_pieces(result, names, input), input);
    // The second track starts at 0:02 and 10 CD frames: 2.133 s of 16000 bytes a second.
    const std::size_t first = result.files[names[0]].size() - tag_size;
    EXPECT_NEAR(static_cast<double>(first), 2.1333 * 16000, 418);

    const struct {
        const char* title;
        const char* artist;
    } expected[] = {// UTF-8 in the sheet is written in Latin-1; a Latin-1 byte stays as it is.
                    {"Intro AB", "Tone Generator"}, {"Say", "Caf\xe9 Se\xf1or"}, {"Fin\xe9", "The Test Tones"}};
    for (int k = 0; k < 3; ++k) {
        const Tag tag = read_tag(result.files[names[static_cast<std::size_t>(k)]]);
        EXPECT_EQ(tag.title, expected[k].title);
        EXPECT_EQ(tag.artist, expected[k].artist);  // the track's PERFORMER, else the album's
        EXPECT_EQ(tag.album, "Sine Waves LiveStudio");
        EXPECT_EQ(tag.year, "");
        EXPECT_EQ(tag.track, k + 1);
        EXPECT_EQ(tag.genre, 255);
    }
}

TEST(CdSplit, CddbFileGivesYearGenreAndLongTitles)
{
    const std::string input = read_file(fixture("cbr128_plain.mp3"));
    ProgramRun result = run_program({"-c", "disc.cddb", "album.mp3"}, "",
                                    album_with("disc.cddb", cd_fixture_bytes("good.001.freedb_entry.cddb")));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(has(result.err, "Reading informations from disc.cddb...\nTracks: 3 \nArtist: The Test Tones\n"
                                "Album: Sine Waves: Live\n\n"))
        << result.err;
    const std::vector<std::string> names = {
        "The Test Tones - 01 - Intro A Tone.mp3", "The Test Tones - 02 - Caf\xc3\xa9 Quoted.mp3",
        "The Test Tones - 03 - A title so long that the database wrote it over two lines.mp3"};
    EXPECT_EQ(join_pieces(result, names, input), input);
    const Tag tag = read_tag(result.files[names[2]]);
    EXPECT_EQ(tag.title, "A title so long that the datab");
    EXPECT_EQ(tag.artist, "The Test Tones");
    EXPECT_EQ(tag.album, "Sine Waves: Live");
    EXPECT_EQ(tag.year, "2004");
    EXPECT_EQ(tag.genre, 52);
    EXPECT_EQ(tag.track, 3);
}

// The artist and album come from the description: their control bytes reach the terminal as '?'.
TEST(CdSplit, SummaryShowsControlBytesAsQuestionMarks)
{
    // The summary shows the texts as names take them: the clean-up drops control bytes, and what
    // it leaves (a CDDB album is only cut) shows them as '?'.
    const struct {
        const char* source;
        std::string content;
        const char* summary;
    } cases[] = {
        {"esc.cue", "PERFORMER \"A\x1b[2JB\"\nTITLE \"T\x07\x7fU\"\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
         "Tracks: 1 \nArtist: A[2JB\nAlbum: TU\n\n"},
        {"esc.cddb", "# Track frame offsets:\n#\t150\n#\nDTITLE=A\x1b[2JB / T\x07\x7fU\nTTITLE0=t\n",
         "Tracks: 1 \nArtist: A[2JB\nAlbum: T??U\n\n"},
    };
    for (const auto& c : cases) {
        ProgramRun result = run_program({"-c", c.source, "album.mp3"}, "", album_with(c.source, c.content));
        EXPECT_EQ(result.status, 0) << c.source << "\n" << result.err;
        EXPECT_TRUE(has(result.err, c.summary)) << c.source << "\n" << result.err;
        EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << c.source;
    }
}

TEST(CdSplit, OutputPatternUsesTheDescription)
{
    ProgramRun result = run_program({"-c", "album.cue", "-o", "@n+-+@t+(@b)+@p", "album.mp3"}, "",
                                    album_with("album.cue", cd_fixture_bytes("good.001.eac_crlf_no_final_newline.cue")));
    ASSERT_EQ(result.status, 0) << result.err;
    // One digit: the track count has one. The album goes in cleaned; the last track has no
    // PERFORMER of its own when its name is made (the tag gives it the album's artist later).
    for (const char* name : {"1 - Intro AB (Sine Waves LiveStudio) Tone Generator.mp3",
                             "2 - Say (Sine Waves LiveStudio) Caf\xc3\xa9 Se\xc3\xb1or.mp3",
                             "3 - Fin\xe9 (Sine Waves LiveStudio) .mp3"})
        EXPECT_EQ(result.files.count(name), 1u) << name << "\n" << result.err;
}

TEST(CdSplit, UnusableDescriptionsEndTheRunWith110)
{
    const struct {
        const char* source;
        std::string content;
    } cases[] = {
        {"bad.cue", cd_fixture_bytes("bad.004.track_without_index_then_track.cue")},
        {"bad.cddb", cd_fixture_bytes("bad.003.fewer_titles_than_offsets.cddb")},
        {"alone.cue", cd_fixture_bytes("bad.006.single_track_without_index.cue")},
        {"data.cddb", cd_fixture_bytes("bad.006.every_track_data.cddb")},
        // Only ".cue" and ".CUE" make a CUE sheet: this one goes to the CDDB reader.
        {"album.Cue", cd_fixture_bytes("good.001.eac_crlf_no_final_newline.cue")},
        {"garbage.cddb", read_file(fixture("not_mp3.bin"))},
        // The second track would start before the first: refused before the input is opened.
        {"backwards.cddb", "# Track frame offsets:\n#\t21052\n#\t150\n#\nDTITLE=A / B\nTTITLE0=a\nTTITLE1=b\n"},
    };
    for (const auto& c : cases) {
        ProgramRun result = run_program({"-c", c.source, "album.mp3"}, "", album_with(c.source, c.content));
        EXPECT_EQ(result.status, 110) << c.source << "\n" << result.err;
        EXPECT_TRUE(ends_with(result.err, std::string(c.source) + ": this is not a valid cddb or cue file, try another.\n"))
            << c.source << "\n" << result.err;
        EXPECT_FALSE(has(result.err, "MPEG")) << "the input was opened";
        EXPECT_EQ(mp3_count(result), 0) << c.source;
    }
}

// A sheet with a FILE line per track times each track from the start of its own file: refused
// with a message that says why, before the input is opened.
TEST(CdSplit, SheetOfSeveralFilesIsRefused)
{
    const std::string sheet = "PERFORMER \"P\"\nFILE \"01.wav\" WAVE\nTRACK 01 AUDIO\nTITLE \"a\"\nINDEX 01 00:00:00\n"
                              "FILE \"02.wav\" WAVE\nTRACK 02 AUDIO\nTITLE \"b\"\nINDEX 01 00:00:00\n";
    ProgramRun result = run_program({"-c", "split.cue", "album.mp3"}, "", album_with("split.cue", sheet));
    EXPECT_EQ(result.status, 110);
    EXPECT_TRUE(ends_with(result.err, "THIS SOFTWARE COMES WITH ABSOLUTELY NO WARRANTY! USE AT YOUR OWN RISK!\n"
                                      "split.cue: this cue sheet names several files; cut each file with a sheet of "
                                      "its own.\n"))
        << result.err;
    EXPECT_EQ(mp3_count(result), 0);
}

// A sheet whose INDEX 01 times go backwards (chapters written in the order of a tag) is refused
// before the input is opened, naming the track, as a CDDB file whose offsets go backwards is; a
// dry run refuses it alike.
TEST(CdSplit, SheetGoingBackwardsIsRefused)
{
    const std::string backwards = "FILE \"album.mp3\" MP3\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                  "TRACK 02 AUDIO\nINDEX 01 00:04:00\nTRACK 03 AUDIO\nINDEX 01 00:02:37\n";
    for (const bool dry : {false, true}) {
        std::vector<std::string> args{"-c", "back.cue", "album.mp3"};
        if (dry)
            args.insert(args.begin(), "-P");
        const ProgramRun refused = run_program(args, "", album_with("back.cue", backwards));
        EXPECT_EQ(refused.status, 110);
        EXPECT_TRUE(ends_with(refused.err, "USE AT YOUR OWN RISK!\nback.cue: track 03 starts at 00:02:37, before "
                                           "track 02 at 00:04:00; the INDEX 01 times of a cue sheet must not go "
                                           "backwards.\n"))
            << refused.err;
        EXPECT_EQ(mp3_count(refused), 0);
        EXPECT_TRUE(refused.out.empty());
    }
}

// An enhanced CD's sheet, its data track in a file of its own, is cut as any other.
TEST(CdSplit, EnhancedCdSheetIsCut)
{
    const std::string enhanced = "PERFORMER \"Band\"\nFILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n"
                                 "    INDEX 01 00:00:00\nFILE \"disc.wav\" WAVE\n  TRACK 02 AUDIO\n    TITLE \"One\"\n"
                                 "    INDEX 01 00:00:00\n  TRACK 03 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:03:00\n";
    const ProgramRun cut = run_program({"-q", "-c", "enhanced.cue", "album.mp3"}, "", album_with("enhanced.cue", enhanced));
    EXPECT_EQ(cut.status, 0) << cut.err;
    EXPECT_EQ(cut.files.count("Band - 01 - One.mp3"), 1u) << cut.err;
    EXPECT_EQ(cut.files.count("Band - 02 - Two.mp3"), 1u) << cut.err;
}

TEST(CdSplit, MissingDescriptionAndTheQueryWord)
{
    ProgramRun missing = run_program({"-c", "nothere.cue", "album.mp3"}, "", album_with("x", ""));
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(ends_with(missing.err, "nothere.cue: No such file or directory\n")) << missing.err;

    // Not a query: a CDDB file of that name.
    ProgramRun capital = run_program({"-c", "Query", "album.mp3"}, "", album_with("x", ""));
    EXPECT_EQ(capital.status, 1);
    EXPECT_TRUE(ends_with(capital.err, "Query: No such file or directory\n")) << capital.err;

    // The query word asks its questions; without answers it ends before any network use.
    ProgramRun query = run_program({"-c", "query", "album.mp3"}, "", album_with("x", ""));
    EXPECT_EQ(query.status, 109);
    EXPECT_TRUE(has(query.err, "Error: the input ended before the query was answered.")) << query.err;
    EXPECT_EQ(mp3_count(query), 0);
    EXPECT_EQ(query.files.count("query.cddb"), 0u);
}

TEST(CdSplit, InputShorterThanTheDescriptionEndsWith131)
{
    const std::string sheet = "PERFORMER \"P\"\nFILE \"x.wav\" WAVE\n"
                              "TRACK 01 AUDIO\nTITLE \"a\"\nINDEX 01 00:00:00\n"
                              "TRACK 02 AUDIO\nTITLE \"b\"\nINDEX 01 00:02:00\n"
                              "TRACK 03 AUDIO\nTITLE \"c\"\nINDEX 01 00:04:00\n"
                              "TRACK 04 AUDIO\nTITLE \"d\"\nINDEX 01 00:10:00\n";
    ProgramRun result = run_program({"-c", "s.cue", "album.mp3"}, "", album_with("s.cue", sheet));
    EXPECT_EQ(result.status, 131);
    EXPECT_TRUE(ends_with(result.err, "  75 % -> P - 03 - c.mp3... OK (EOF)\n"
                                      "Error: file is damaged or this is not the right cddb!\n"))
        << result.err;
    EXPECT_EQ(mp3_count(result), 3);
}

TEST(CdSplit, QuietPrintsNeitherSummaryNorClosing)
{
    ProgramRun result = run_program({"-q", "-c", "disc.cddb", "album.mp3"}, "",
                                    album_with("disc.cddb", cd_fixture_bytes("good.001.freedb_entry.cddb")));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(has(result.err, "Reading informations"));
    EXPECT_FALSE(has(result.err, "All files successfully splitted!"));
    EXPECT_FALSE(has(result.err, "NOTE"));
    EXPECT_TRUE(ends_with(result.err, "over two lines.mp3... OK (EOF)\n")) << result.err;
    EXPECT_EQ(mp3_count(result), 3);
}

// -a turns frame mode on, is announced after the summary, and takes the note box's place with a
// newline; a gap of 0 turns it off again.
TEST(CdSplit, AutoAdjustAnnouncementReplacesTheNoteBox)
{
    const std::string input = read_file(fixture("cbr128_plain.mp3"));
    const RunSetup setup = album_with("disc.cddb", cd_fixture_bytes("good.001.freedb_entry.cddb"));
    ProgramRun adjusted = run_program({"-a", "-c", "disc.cddb", "album.mp3"}, "", setup);
    ASSERT_EQ(adjusted.status, 0) << adjusted.err;
    EXPECT_TRUE(has(adjusted.err, " - FRAME MODE"));
    EXPECT_TRUE(has(adjusted.err, "Album: Sine Waves: Live\n\n"
                                  "Working with SILENCE AUTO-ADJUST (Threshold: -48.0 dB Gap: 30 sec Offset: 0.80)\n"
                                  "\n  33 % -> "))
        << adjusted.err;
    EXPECT_TRUE(has(adjusted.err, "\nAll files successfully splitted! Processed ")) << adjusted.err;
    EXPECT_TRUE(ends_with(adjusted.err, " - Sync errors: 0\n")) << adjusted.err;
    EXPECT_FALSE(has(adjusted.err, "NOTE"));
    EXPECT_EQ(mp3_count(adjusted), 3);

    ProgramRun off = run_program({"-a", "-p", "gap=0", "-c", "disc.cddb", "album.mp3"}, "", setup);
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_FALSE(has(off.err, "AUTO-ADJUST"));
    EXPECT_TRUE(ends_with(off.err, note_box)) << off.err;
}

// A name part longer than a directory entry holds no longer ends the run in the middle of an
// album: it is shortened, and the pieces keep names of their own.
TEST(CdSplit, NamesTooLongForTheFileSystemAreShortened)
{
    const std::string shared(240, 'x');
    const std::string sheet = "PERFORMER \"Artist\"\nTRACK 01 AUDIO\nTITLE \"" + shared + "first" + std::string(9, 'z') +
                              "\"\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nTITLE \"" + shared + "other" + std::string(9, 'z') +
                              "\"\nINDEX 01 00:03:00\n";
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, std::vector<std::string>{"-o", "@t"}}) {
        std::vector<std::string> args = options;
        for (const char* word : {"-c", "long.cue", "album.mp3"})
            args.emplace_back(word);
        ProgramRun result = run_program(args, "", album_with("long.cue", sheet));
        ASSERT_EQ(result.status, 0) << result.err;
        std::vector<std::string> pieces;
        for (const auto& [name, bytes] : result.files)
            if (name != "album.mp3" && name != "long.cue")
                pieces.push_back(name);
        ASSERT_EQ(pieces.size(), 2u) << result.err;
        for (const std::string& name : pieces) {
            EXPECT_LE(name.size(), 255u) << name;
            EXPECT_TRUE(ends_with(name, "zzz.mp3")) << name;
            if (options.empty()) {
                EXPECT_EQ(name.rfind("Artist - 0", 0), 0u) << name;
            }
        }
    }
}

// -a moves each cut onto the longest silence near it: the second track starts at 2.67 s, in the
// tone before the 2 s of silence from 3 s on; with a gap of 2 s the cut lands inside the silence.
TEST(CdSplit, AutoAdjustMovesTheCutIntoTheSilence)
{
    const std::string sheet = "PERFORMER \"P\"\nTRACK 01 AUDIO\nTITLE \"a\"\nINDEX 01 00:00:00\n"
                              "TRACK 02 AUDIO\nTITLE \"b\"\nINDEX 01 00:02:50\n";
    const RunSetup setup{.files = {{"gap.mp3", read_file(fixture("silence_gap.mp3"))}, {"g.cue", sheet}}};
    // 128 kbit/s: 16000 bytes a second, less the tag.
    auto first_piece_seconds = [](const ProgramRun& result) {
        const auto found = result.files.find("P - 01 - a.mp3");
        return found == result.files.end() ? -1.0 : static_cast<double>(found->second.size() - tag_size) / 16000.0;
    };
    const ProgramRun plain = run_program({"-f", "-c", "g.cue", "gap.mp3"}, "", setup);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NEAR(first_piece_seconds(plain), 2.0 + 50.0 / 75.0, 0.05);

    const ProgramRun adjusted = run_program({"-a", "-p", "gap=2", "-c", "g.cue", "gap.mp3"}, "", setup);
    ASSERT_EQ(adjusted.status, 0) << adjusted.err;
    const double cut = first_piece_seconds(adjusted);
    EXPECT_GT(cut, 3.0) << adjusted.err;
    EXPECT_LT(cut, 5.0) << adjusted.err;
}

// The source is opened by its whole name; only what the messages show of it is cut to 511
// characters, so a long path never opens another file than the one named.
TEST(CdSplit, LongSourcePathIsOpenedWhole)
{
    const std::string path = std::string(200, 'd') + "/" + std::string(200, 'e') + "/" + std::string(150, 'f') + ".cue";
    const std::string sheet = "PERFORMER \"P\"\nTRACK 01 AUDIO\nTITLE \"a\"\nINDEX 01 00:00:00\n"
                              "TRACK 02 AUDIO\nTITLE \"b\"\nINDEX 01 00:03:00\n";
    ProgramRun result = run_program({"-c", path, "album.mp3"}, "", album_with(path, sheet));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(has(result.err, "Reading informations from " + path.substr(0, 511) + "...\nTracks: 2 \n")) << result.err;
    EXPECT_EQ(mp3_count(result), 2);
}

}  // namespace
