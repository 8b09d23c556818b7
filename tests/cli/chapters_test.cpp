// End-to-end runs of -c chapters: each input cut at the chapters of its own ID3v2 tag, written by
// mutagen as podcast tools write them. The pieces' names and tags, -x cuts judged by two decoders
// from a file and a pipe, the cuts of an equivalent CUE sheet, several inputs each with its own
// count, and the inputs refused before a piece is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/run_program.h"
#include "support/chapters_fixture.h"
#include "support/files.h"
#include "support/judges.h"

namespace {

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The pieces a run wrote: every file but the ones the setup placed.
std::map<std::string, std::string> pieces_of(const ProgramRun& run, const RunSetup& setup)
{
    std::map<std::string, std::string> pieces = run.files;
    for (const auto& [name, content] : setup.files)
        pieces.erase(name);
    return pieces;
}

struct Id3v1Texts {
    std::string title, artist, album;
    int track = 0;
};

std::string field(const std::string& tag, std::size_t at, std::size_t size)
{
    const std::string text = tag.substr(at, size);
    return text.substr(0, text.find('\0'));
}

Id3v1Texts id3v1_of(const std::string& piece)
{
    Id3v1Texts texts;
    if (piece.size() < 128 || piece.compare(piece.size() - 128, 3, "TAG") != 0)
        return texts;
    const std::string tag = piece.substr(piece.size() - 128);
    texts.title = field(tag, 3, 30);
    texts.artist = field(tag, 33, 30);
    texts.album = field(tag, 63, 30);
    texts.track = static_cast<unsigned char>(tag[126]);
    return texts;
}

// The input's audio: the file without its leading ID3v2 tag.
std::string audio_of(const std::string& file)
{
    std::size_t size = 0;
    for (int i = 6; i < 10; ++i)
        size = size * 128 + static_cast<unsigned char>(file[static_cast<std::size_t>(i)]);
    return file.substr(10 + size);
}

// A podcast's tag: the chapters stored out of time order, titles with ':' and UTF-8, a CTOC
// that names them in yet another order and leaves one chapter out.
ChapteredTag podcast_tag()
{
    ChapteredTag tag;
    tag.artist = "Pod Ünïcode: The Show";
    tag.album = "Episode 7: \"Names\"";
    tag.chapters = {
        {"z", 0, 1500, "Intro: \"Welcome\"", ""},
        {"b", 3500, 6000, "Part 2 — Ünïcode/Ω", ""},
        {"y", 1500, 3500, "Part 1: a:b", ""},
        {"left-out", 5000, 6000, "Not in the contents", ""},
    };
    tag.toc = std::vector<std::string>{"b", "z", "y"};
    return tag;
}

TEST(ChaptersCli, PiecesAreNamedAsCueTracksAndTaggedWithTheChaptersWhole)
{
    if (!mutagen_available())
        return;
    const std::string input = with_chapters(read_file(fixture("cbr128_plain.mp3")), podcast_tag());
    ASSERT_NE(chapter_storage_order(input), (std::vector<std::string>{"z", "y", "left-out", "b"}));
    const RunSetup setup{.files = {{"in.mp3", input}}};
    const ProgramRun run = run_program({"-2", "-c", "chapters", "in.mp3"}, "", setup);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(has(run.err, "Reading chapters from in.mp3...\nTracks: 3 \nArtist: Pod Ünïcode The Show\n"
                             "Album: Episode 7 Names\n\n"))
        << run.err;
    EXPECT_TRUE(has(run.err, "\nAll files successfully splitted! \n")) << run.err;
    EXPECT_FALSE(has(run.err, "NOTE:")) << "the note on CD times is not for chapters";

    const std::vector<std::string> names = {"Pod Ünïcode The Show - 01 - Intro Welcome.mp3",
                                            "Pod Ünïcode The Show - 02 - Part 1 ab.mp3",
                                            "Pod Ünïcode The Show - 03 - Part 2 — ÜnïcodeΩ.mp3"};
    const std::vector<std::string> titles = {"Intro: \"Welcome\"", "Part 1: a:b", "Part 2 — Ünïcode/Ω"};
    // ID3v1 is Latin-1: what it has of each character, '?' for the rest, cut at 30.
    const std::vector<std::string> latin1_titles = {"Intro: \"Welcome\"", "Part 1: a:b", "Part 2 ? \xDCn\xEF" "code/?"};
    const std::map<std::string, std::string> pieces = pieces_of(run, setup);
    ASSERT_EQ(pieces.size(), 3u);
    for (std::size_t k = 0; k < names.size(); ++k) {
        SCOPED_TRACE(names[k]);
        ASSERT_EQ(pieces.count(names[k]), 1u);
        const Id3v1Texts v1 = id3v1_of(pieces.at(names[k]));
        EXPECT_EQ(v1.title, latin1_titles[k]);
        EXPECT_EQ(v1.artist, "Pod \xDCn\xEF" "code: The Show");
        EXPECT_EQ(v1.album, "Episode 7: \"Names\"");
        EXPECT_EQ(v1.track, static_cast<int>(k + 1));

        TempDir dir;
        write_file(dir / "piece.mp3", pieces.at(names[k]));
        const Id3v2Reading v2 = mutagen_id3v2(dir / "piece.mp3");
        ASSERT_TRUE(v2.found) << v2.error;
        EXPECT_EQ(v2.texts.at("TIT2"), titles[k]);
        EXPECT_EQ(v2.texts.at("TPE1"), "Pod Ünïcode: The Show");
        EXPECT_EQ(v2.texts.at("TALB"), "Episode 7: \"Names\"");
        EXPECT_EQ(v2.texts.at("TRCK"), std::to_string(k + 1) + "/3");
        EXPECT_EQ(v2.texts.count("CHAP:z") + v2.texts.count("CTOC:toc"), 0u) << "the input's chapters stay behind";
    }

    // Without tags the pieces are the input's audio from the first chapter on, byte for byte.
    const ProgramRun bare = run_program({"-n", "-o", "@n", "-c", "chapters", "in.mp3"}, "", setup);
    ASSERT_EQ(bare.status, 0) << bare.err;
    EXPECT_EQ(bare.files.at("1.mp3") + bare.files.at("2.mp3") + bare.files.at("3.mp3"), audio_of(input));
}

TEST(ChaptersCli, AChaptersOwnPictureGoesInItsPieceOverTheAlbums)
{
    if (!mutagen_available())
        return;
    ChapteredTag tag;
    tag.album = "Pictures";
    tag.album_picture = chapter_picture(1);
    tag.chapters = {{"one", 0, 3000, "With its own picture", chapter_picture(2)},
                    {"two", 3000, 6000, "Without", ""}};
    const RunSetup setup{.files = {{"in.mp3", with_chapters(read_file(fixture("cbr128_plain.mp3")), tag)}}};
    const ProgramRun run = run_program({"-2", "-q", "-o", "@n", "-c", "chapters", "in.mp3"}, "", setup);
    ASSERT_EQ(run.status, 0) << run.err;
    // From a pipe, out of the leading tag the program keeps, the same pieces.
    const ProgramRun piped = run_program({"-2", "-q", "-o", "@n", "-c", "chapters", "-"}, setup.files.at("in.mp3"));
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(pieces_of(piped, {}) == pieces_of(run, setup));
    TempDir dir;
    for (const auto& [name, picture] : {std::pair{"1.mp3", chapter_picture(2)}, std::pair{"2.mp3", chapter_picture(1)}}) {
        ASSERT_EQ(run.files.count(name), 1u) << name;
        write_file(dir / name, run.files.at(name));
        const Id3v2Reading read = mutagen_id3v2(dir / name);
        ASSERT_TRUE(read.found) << read.error;
        ASSERT_EQ(read.pictures.size(), 1u) << name;
        EXPECT_EQ(read.pictures[0].data, picture) << name;
    }
}

std::vector<short> slice(const std::vector<short>& samples, std::int64_t begin, std::int64_t end, int channels)
{
    const auto from = std::min(samples.size(), static_cast<std::size_t>(begin * channels));
    const auto to = std::min(samples.size(), static_cast<std::size_t>(end * channels));
    return {samples.begin() + static_cast<std::ptrdiff_t>(from), samples.begin() + static_cast<std::ptrdiff_t>(to)};
}

// The largest difference between two decodes of one length; -1 when their lengths differ.
int largest_difference(const std::vector<short>& a, const std::vector<short>& b)
{
    if (a.size() != b.size())
        return -1;
    int largest = 0;
    for (std::size_t k = 0; k < a.size(); ++k)
        largest = std::max(largest, std::abs(a[k] - b[k]));
    return largest;
}

struct ExactChapterFixture {
    const char* name;
    int rate;
    int channels;
    bool ffmpeg_honours;  // the input's LAME extension is one ffmpeg honours
    std::vector<std::uint32_t> starts;  // milliseconds
};

// With -x every piece decodes to the samples from floor(start x rate / 1000) to the next one's,
// from a file and from a pipe alike. mpg123 honours any LAME extension (its synthesis may differ
// by 1 LSB with a frame's place in the file); ffmpeg bit for bit where it honours the input's.
TEST(ChaptersCli, ExactCutsDecodeToTheirMillisecondsFromAFileAndAPipe)
{
    if (!mutagen_available() || !judge_available("mpg123") || !judge_available("ffmpeg"))
        return;
    const ExactChapterFixture fixtures[] = {
        {"vbr_xing.mp3", 44100, 2, true, {0, 1234, 2718, 4999}},
        {"cbr_info.mp3", 44100, 2, true, {7, 1001, 2023}},
        {"mpeg2_mono.mp3", 22050, 1, false, {0, 333, 1777}},
    };
    for (const ExactChapterFixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        ChapteredTag tag;
        for (std::size_t k = 0; k < f.starts.size(); ++k)
            tag.chapters.push_back({"ch" + std::to_string(k), f.starts[k], f.starts[k] + 1, "Chapter: " + std::to_string(k), ""});
        // Stored last to first: mutagen puts the frames of one size in the order of their keys.
        std::reverse(tag.chapters.begin(), tag.chapters.end());
        const std::string input = with_chapters(read_file(fixture(f.name)), tag);
        const RunSetup setup{.files = {{"in.mp3", input}}};
        const ProgramRun file = run_program({"-x", "-q", "-o", "p@n", "-c", "chapters", "in.mp3"}, "", setup);
        ASSERT_EQ(file.status, 0) << file.err;
        const ProgramRun piped = run_program({"-x", "-q", "-o", "p@n", "-c", "chapters", "-"}, input);
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_FALSE(has(piped.err, "Warning: -x")) << piped.err;
        EXPECT_TRUE(pieces_of(piped, {}) == pieces_of(file, setup)) << "from a pipe the pieces are the file's";

        TempDir dir;
        write_file(dir / "in.mp3", input);
        const DecodedSamples whole_mpg123 = mpg123_samples(dir / "in.mp3");
        const DecodedSamples whole_ffmpeg = ffmpeg_samples(dir / "in.mp3");
        ASSERT_TRUE(whole_mpg123.decoded && whole_ffmpeg.decoded);
        const auto total = static_cast<std::int64_t>(whole_mpg123.samples.size()) / f.channels;
        for (std::size_t k = 0; k < f.starts.size(); ++k) {
            const std::string name = "p" + std::to_string(k + 1) + ".mp3";
            ASSERT_EQ(file.files.count(name), 1u) << name;
            write_file(dir / name, file.files.at(name));
            const std::int64_t begin = std::int64_t{f.starts[k]} * f.rate / 1000;
            const std::int64_t end = k + 1 < f.starts.size() ? std::int64_t{f.starts[k + 1]} * f.rate / 1000 : total;
            const DecodedSamples by_mpg123 = mpg123_samples(dir / name);
            ASSERT_TRUE(by_mpg123.decoded) << name;
            const int difference = largest_difference(by_mpg123.samples, slice(whole_mpg123.samples, begin, end, f.channels));
            EXPECT_TRUE(difference >= 0 && difference <= 1)
                << name << " by mpg123: " << by_mpg123.samples.size() / f.channels << " samples, asked " << end - begin;
            if (f.ffmpeg_honours) {
                const DecodedSamples by_ffmpeg = ffmpeg_samples(dir / name);
                ASSERT_TRUE(by_ffmpeg.decoded) << name;
                EXPECT_TRUE(by_ffmpeg.samples == slice(whole_ffmpeg.samples, begin, end, f.channels))
                    << name << " by ffmpeg: " << by_ffmpeg.samples.size() / f.channels << " samples, asked " << end - begin;
            }
        }
    }
}

// Chapters at times a CD frame holds exactly are cut as a CUE sheet of those times is: plain,
// exact and moved onto silences alike.
TEST(ChaptersCli, CutsAreThoseOfACueSheetOfTheSameStarts)
{
    if (!mutagen_available())
        return;
    ChapteredTag tag;
    tag.chapters = {{"a", 0, 1, "A", ""}, {"b", 4000, 1, "B", ""}, {"c", 8200, 1, "C", ""}};
    const std::string input = with_chapters(read_file(fixture("silences.mp3")), tag);
    const std::string cue = "PERFORMER \"P\"\nTITLE \"T\"\nFILE \"in.mp3\" MP3\n"
                            "  TRACK 01 AUDIO\n    TITLE \"A\"\n    INDEX 01 00:00:00\n"
                            "  TRACK 02 AUDIO\n    TITLE \"B\"\n    INDEX 01 00:04:00\n"
                            "  TRACK 03 AUDIO\n    TITLE \"C\"\n    INDEX 01 00:08:15\n";
    const RunSetup setup{.files = {{"in.mp3", input}, {"album.cue", cue}}};
    const std::vector<std::vector<std::string>> option_sets = {{}, {"-x"}, {"-f"}, {"-a", "-p", "gap=3"}};
    for (const std::vector<std::string>& options : option_sets) {
        std::string what = "options:";
        for (const std::string& option : options)
            what += " " + option;
        SCOPED_TRACE(what);
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-n", "-o", "p@n", "-c"});
        std::vector<std::string> by_chapters = args;
        by_chapters.insert(by_chapters.end(), {"chapters", "in.mp3"});
        std::vector<std::string> by_sheet = args;
        by_sheet.insert(by_sheet.end(), {"album.cue", "in.mp3"});
        const ProgramRun chapters = run_program(by_chapters, "", setup);
        const ProgramRun sheet = run_program(by_sheet, "", setup);
        ASSERT_EQ(chapters.status, 0) << chapters.err;
        ASSERT_EQ(sheet.status, 0) << sheet.err;
        EXPECT_EQ(pieces_of(chapters, setup).size(), 3u);
        EXPECT_TRUE(pieces_of(chapters, setup) == pieces_of(sheet, setup));
    }
}

// Each input is a description of its own: its count, the digits of @n, and the -o check.
TEST(ChaptersCli, EachInputIsCutAtItsOwnChapters)
{
    if (!mutagen_available())
        return;
    const std::string audio = read_file(fixture("cbr128_plain.mp3"));
    ChapteredTag two;
    two.album = "Two";
    two.chapters = {{"x", 0, 1, "First", ""}, {"y", 3000, 1, "Second", ""}};
    ChapteredTag twelve;
    twelve.album = "Twelve";
    for (std::uint32_t k = 0; k < 12; ++k)
        twelve.chapters.push_back({"c" + std::to_string(k), k * 400, 1, "T" + std::to_string(k + 1), ""});
    ChapteredTag one;
    one.album = "One";
    one.chapters = {{"only", 0, 1, "Alone", ""}};
    const RunSetup setup{.files = {{"a.mp3", with_chapters(audio, two)},
                                   {"b.mp3", with_chapters(audio, twelve)},
                                   {"c.mp3", with_chapters(audio, one)}}};

    const ProgramRun run = run_program({"-q", "-o", "@b_@n_@t", "-c", "chapters", "a.mp3", "b.mp3"}, "", setup);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> expected = {"Two_1_First.mp3", "Two_2_Second.mp3"};
    for (int k = 1; k <= 12; ++k)
        expected.push_back("Twelve_" + std::string(k < 10 ? "0" : "") + std::to_string(k) + "_T" + std::to_string(k) + ".mp3");
    std::vector<std::string> written;
    for (const auto& [name, content] : pieces_of(run, setup))
        written.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written, expected);

    // A pattern that names every piece alike serves an input of one chapter, and refuses the next
    // input of two before a piece of it is written.
    const ProgramRun ambiguous = run_program({"-q", "-o", "piece@b", "-c", "chapters", "c.mp3", "a.mp3"}, "", setup);
    EXPECT_EQ(ambiguous.status, 113) << ambiguous.err;
    EXPECT_TRUE(has(ambiguous.err, "Error: your output format may be ambiguous! (@t or @n missing)")) << ambiguous.err;
    std::vector<std::string> left;
    for (const auto& [name, content] : pieces_of(ambiguous, setup))
        left.push_back(name);
    EXPECT_EQ(left, std::vector<std::string>{"pieceOne.mp3"});
}

// The dry run shows each chapter's piece, and a file named "chapters" is a description reached
// as ./chapters.
TEST(ChaptersCli, TheDryRunShowsThePlanAndAFileNamedChaptersIsReachedByItsPath)
{
    if (!mutagen_available())
        return;
    const std::string cddb = read_file(fixture("cd/good.001.freedb_entry.cddb"));
    const RunSetup setup{.files = {{"in.mp3", with_chapters(read_file(fixture("cbr128_plain.mp3")), podcast_tag())},
                                   {"chapters", cddb}}};
    const ProgramRun plan = run_program({"-P", "-q", "-c", "chapters", "in.mp3"}, "", setup);
    ASSERT_EQ(plan.status, 0) << plan.err;
    EXPECT_EQ(plan.out, "0.00.00\t0.01.50\t0.01.50\tPod Ünïcode The Show - 01 - Intro Welcome.mp3\n"
                        "0.01.50\t0.03.50\t0.02.00\tPod Ünïcode The Show - 02 - Part 1 ab.mp3\n"
                        "0.03.50\tEOF\t-\tPod Ünïcode The Show - 03 - Part 2 — ÜnïcodeΩ.mp3\n");
    EXPECT_TRUE(pieces_of(plan, setup).empty());

    const ProgramRun by_path = run_program({"-P", "-q", "-c", "./chapters", "in.mp3"}, "", setup);
    ASSERT_EQ(by_path.status, 0) << by_path.err;
    EXPECT_TRUE(has(by_path.out, "The Test Tones - 01 - Intro A Tone.mp3")) << by_path.out;
}

struct Refusal {
    const char* name;
    const char* fixture;
    ChapteredTag tag;
    bool tagged;     // the input has the tag (else none at all)
    bool from_pipe;
    const char* message;
    std::size_t claimed_more = 0;  // the tag's size field made to claim this many bytes of the audio
};

// The file with its leading tag's size field grown by `more` bytes.
std::string claiming_more(std::string file, std::size_t more)
{
    std::size_t size = 0;
    for (int i = 6; i < 10; ++i)
        size = size * 128 + static_cast<unsigned char>(file[static_cast<std::size_t>(i)]);
    size += more;
    for (int i = 9; i >= 6; --i, size >>= 7)
        file[static_cast<std::size_t>(i)] = static_cast<char>(size & 0x7F);
    return file;
}

// Refused with status 110 before anything is written, the chapter at fault named.
TEST(ChaptersCli, UnusableChaptersAreRefusedBeforeAPieceIsWritten)
{
    if (!mutagen_available())
        return;
    ChapteredTag no_chapters;
    no_chapters.album = "Nothing to cut at";
    ChapteredTag contents_of_none;
    contents_of_none.chapters = {{"a", 0, 1, "A", ""}};
    contents_of_none.toc = std::vector<std::string>{"missing"};
    ChapteredTag one_start;
    one_start.chapters = {{"a", 0, 1, "A", ""}, {"c", 2000, 1, "Twin: two", ""}, {"b", 2000, 1, "Twin: one", ""}};
    one_start.toc = std::vector<std::string>{"a", "b", "c"};
    ChapteredTag too_many;
    for (std::uint32_t k = 0; k < 1001; ++k)
        too_many.chapters.push_back({"c" + std::to_string(k), k * 5, 1, "", ""});
    ChapteredTag too_late;
    too_late.chapters = {{"a", 0, 1, "A", ""}, {"late", 7000, 1, "Late: after the end", ""}};
    // cbr128_plain.mp3 has no Xing frame: 231 frames, 6.034 s.
    ChapteredTag past_uncounted;
    past_uncounted.chapters = {{"a", 0, 1, "A", ""}, {"late", 6035, 1, "Late", ""}};

    const Refusal refusals[] = {
        {"NoTag", "cbr128_plain.mp3", {}, false, false, "Error: in.mp3: it has no ID3v2 tag, so no chapters to cut at.\n"},
        {"NoTagFromAPipe", "cbr128_plain.mp3", {}, false, true, "Error: -: it has no ID3v2 tag, so no chapters to cut at.\n"},
        {"NoChapters", "cbr128_plain.mp3", no_chapters, true, false,
         "Error: in.mp3: its ID3v2 tag holds no chapters (CHAP frames) to cut at.\n"},
        {"ContentsNamingNone", "cbr128_plain.mp3", contents_of_none, true, true,
         "Error: -: the top-level CTOC frame of its ID3v2 tag names none of its 1 CHAP frames, so no chapters to "
         "cut at.\n"},
        {"TwoOfOneStart", "cbr128_plain.mp3", one_start, true, false,
         "Error: in.mp3: chapter 2 \"Twin: one\" (b) and chapter 3 \"Twin: two\" (c) both start at 0:00:02.000.\n"},
        {"StartPastTheEnd", "vbr_xing.mp3", too_late, true, false,
         "Error: in.mp3: chapter 2 \"Late: after the end\" (late) starts at 0:00:07.000, past the end of the input "
         "(0:00:06.000).\n"},
        {"StartPastTheEndFromAPipe", "vbr_xing.mp3", too_late, true, true,
         "Error: -: chapter 2 \"Late: after the end\" (late) starts at 0:00:07.000, past the end of the input "
         "(0:00:06.000).\n"},
        {"StartPastTheEndOfAFileWithoutAFrameCount", "cbr128_plain.mp3", past_uncounted, true, false,
         "Error: in.mp3: chapter 2 \"Late\" (late) starts at 0:00:06.035, past the end of the input "
         "(0:00:06.034).\n"},
        {"MoreThanADescriptionHolds", "cbr128_plain.mp3", too_many, true, false,
         "Error: in.mp3: its ID3v2 tag holds 1001 chapters, more than the 1000 a description may have.\n"},
        {"TagClaimingTheAudio", "cbr128_plain.mp3", one_start, true, true,
         " bytes, more than come before its audio, so its chapters cannot be read.\n", 5000},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const std::string audio = read_file(fixture(r.fixture));
        std::string input = r.tagged ? with_chapters(audio, r.tag) : audio;
        std::string message = r.message;
        if (r.claimed_more != 0) {
            input = claiming_more(input, r.claimed_more);
            message = "Error: -: its ID3v2 tag claims " + std::to_string(input.size() - audio_of(input).size()) +
                      message;
        }
        const RunSetup setup{.files = {{"in.mp3", input}}};
        const ProgramRun run = r.from_pipe ? run_program({"-2", "-x", "-c", "chapters", "-"}, input)
                                           : run_program({"-2", "-x", "-c", "chapters", "in.mp3"}, "", setup);
        EXPECT_EQ(run.status, 110) << run.err;
        EXPECT_TRUE(has(run.err, message)) << run.err;
        EXPECT_TRUE(run.err.size() >= message.size() &&
                    run.err.compare(run.err.size() - message.size(), std::string::npos, message) == 0)
            << "nothing after the message: " << run.err;
        EXPECT_TRUE(pieces_of(run, r.from_pipe ? RunSetup{} : setup).empty());
        EXPECT_TRUE(run.out.empty());
    }
}

// Standard input that tells its length only as it is read (no Xing count) reaches the chapter
// past its end after the pieces before it: the chapter is named then. A named file is counted
// ahead, to its last frame: a chapter that starts in that frame is cut.
TEST(ChaptersCli, AStartPastAnEndKnownOnlyWhenReachedIsNamedThere)
{
    if (!mutagen_available())
        return;
    ChapteredTag tag;
    tag.chapters = {{"a", 0, 1, "A", ""}, {"late", 60000, 1, "Late", ""}};
    const std::string input = with_chapters(read_file(fixture("cbr128_plain.mp3")), tag);
    const ProgramRun run = run_program({"-q", "-o", "@n", "-c", "chapters", "-"}, input);
    EXPECT_EQ(run.status, 110) << run.err;
    EXPECT_TRUE(has(run.err, "OK (EOF)\nError: chapter 2 \"Late\" starts at 0:01:00.000, past the end of the input.\n"))
        << run.err;
    EXPECT_EQ(run.files.count("1.mp3"), 1u);

    ChapteredTag in_last_frame;
    in_last_frame.chapters = {{"a", 0, 1, "A", ""}, {"last", 6020, 1, "In the last frame", ""}};
    const RunSetup setup{.files = {{"in.mp3", with_chapters(read_file(fixture("cbr128_plain.mp3")), in_last_frame)}}};
    const ProgramRun last = run_program({"-q", "-x", "-o", "@n", "-c", "chapters", "in.mp3"}, "", setup);
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(pieces_of(last, setup).size(), 2u);
}

// A file whose Xing frame counts fewer frames than it holds (files joined after they were
// encoded keep the first one's): a chapter past that count but inside the frames is cut, from a
// named file, as typed times are.
TEST(ChaptersCli, AXingCountShortOfTheFramesDoesNotRefuseAChapterOfAFile)
{
    if (!mutagen_available())
        return;
    std::string audio = read_file(fixture("vbr_xing.mp3"));
    const std::size_t xing = audio.find("Xing");
    ASSERT_NE(xing, std::string::npos);
    ASSERT_NE(static_cast<unsigned char>(audio[xing + 7]) & 1, 0);  // the frame count is present
    const std::string half = {'\0', '\0', '\0', static_cast<char>(100)};  // of 231 frames
    audio.replace(xing + 8, 4, half);
    ChapteredTag tag;
    tag.chapters = {{"a", 0, 1, "A", ""}, {"b", 4000, 1, "B", ""}};
    const RunSetup setup{.files = {{"in.mp3", with_chapters(audio, tag)}}};
    const ProgramRun run = run_program({"-q", "-o", "@n", "-c", "chapters", "in.mp3"}, "", setup);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::map<std::string, std::string> pieces = pieces_of(run, setup);
    ASSERT_EQ(pieces.count("2.mp3"), 1u);
    EXPECT_GT(pieces.at("2.mp3").size(), 20000u);  // two of the six seconds
}

// A tag larger than what the program keeps of an input read forward cannot be read whole from a
// pipe: refused. Named as a file, the same input is read and cut.
TEST(ChaptersCli, ATagTooLargeToKeepIsRefusedFromAPipeAndReadFromTheFile)
{
    if (!mutagen_available())
        return;
    ChapteredTag tag;
    tag.chapters = {{"a", 0, 1, "A", ""}, {"b", 3000, 1, "B", ""}};
    tag.large_picture_size = std::size_t{65} << 20;
    const std::string input = with_chapters(read_file(fixture("cbr128_plain.mp3")), tag);
    const ProgramRun piped = run_program({"-q", "-n", "-o", "@n", "-c", "chapters", "-"}, input);
    EXPECT_EQ(piped.status, 110) << piped.err;
    EXPECT_TRUE(has(piped.err, "MiB kept of an input read forward, so its chapters cannot be read; name the file itself."))
        << piped.err;
    EXPECT_TRUE(piped.files.empty());

    const RunSetup setup{.files = {{"in.mp3", input}}};
    const ProgramRun file = run_program({"-q", "-n", "-o", "@n", "-c", "chapters", "in.mp3"}, "", setup);
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(file.files.at("1.mp3") + file.files.at("2.mp3"), audio_of(input));
}

}  // namespace
