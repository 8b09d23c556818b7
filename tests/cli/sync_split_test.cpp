// End-to-end runs of the sync-error split (-e) over real files joined end to end: every piece must
// come out as the very file it came from, tags included, with the boundary after an ID3v1 block
// or on an ID3v2 header in the gap.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/run_program.h"
#include "support/ape_tag.h"
#include "support/frame_walk.h"
#include "support/id3v2_fixture.h"
#include "support/synthetic_stream.h"

namespace {

namespace fs = std::filesystem;

// Reads the fixture whole. The tests build their inputs from it and also compare the finished
// pieces with it, so an expected piece is the source file byte for byte, tags included.
std::string fixture_bytes(const std::string& name) { return read_file(fixture(name)); }

// Puts the files end to end with nothing between them, so a join lies exactly where one file's
// last byte meets the next one's first.
std::string joined(const std::vector<std::string>& names)
{
    std::string bytes;
    for (const std::string& name : names)
        bytes += fixture_bytes(name);
    return bytes;
}

// Builds the name a piece gets when no -o pattern is given. Numbers start at 1 and are padded to
// two digits: 1 gives "Track 01.mp3", 12 gives "Track 12.mp3". The buffer has room even for a
// 20-digit number: 6 + 20 + 4 characters and the terminator make 31.
std::string track_name(std::size_t number)
{
    char name[32];
    std::snprintf(name, sizeof name, "Track %02zu.mp3", number);
    return name;
}

// The names of the files the run wrote, beside the input it was given.
std::vector<std::string> written(const ProgramRun& run, const std::string& input)
{
    std::vector<std::string> names;
    // The files are keyed by name and come in name order, which is what lets callers compare the
    // result with a plain list such as Track 01, Track 02.
    for (const auto& [name, bytes] : run.files)
        if (name != input)
            names.push_back(name);
    return names;
}

// Offsets of the frame starts of a stream without tags.
std::vector<std::size_t> frame_starts(const std::string& bytes)
{
    const FrameWalk walk = walk_frames(bytes, 0);
    // The range constructor converts each offset to std::size_t, the type the callers use to index
    // and cut strings.
    return {walk.starts.begin(), walk.starts.end()};
}

// A clean stream with a junk byte put in after every second frame, `breaks` times. Each stream
// after a break must hold two frames: its first is taken only when the next one confirms it; and
// the first frames stay clean, as the analysis takes the first of two frames that decode in a row.
std::string with_junk_after_frames(const std::string& stream, std::size_t breaks)
{
    constexpr std::size_t clean_frames = 4;
    const std::vector<std::size_t> starts = frame_starts(stream);
    // The last break goes in front of frame clean_frames + 2 * breaks - 2, so this bound leaves at
    // least four frames behind it. For 1000 breaks the stream needs more than 2005 frame starts.
    EXPECT_GT(starts.size(), clean_frames + 2 * breaks + 1);
    std::string bytes;
    std::size_t from = 0;
    // With two breaks k is 4, then 6: frames 0 to 3, a junk byte, frames 4 and 5, a junk byte,
    // then the rest from frame 6. The result is longer than the stream by exactly `breaks` bytes.
    for (std::size_t k = clean_frames; k < clean_frames + 2 * breaks; k += 2) {
        bytes.append(stream, from, starts[k] - from);
        bytes.push_back('\0');
        from = starts[k];
    }
    bytes.append(stream, from, std::string::npos);
    return bytes;
}

// Compared byte for byte with the program's output, so the trailing space counts. No newline
// follows it: what the program prints next begins on the same line.
const std::string question = "Is this a reasonable number of tracks for this file? (y/n) ";

struct JoinCase {
    // Becomes the last part of the test's name in gtest, so it may hold only letters, digits and
    // underscores and must be unique within its table. The same goes for the other case tables
    // below.
    const char* name;
    // In the order they are joined, which is also the order of the expected pieces: entry k - 1 is
    // Track k. A file may appear twice.
    std::vector<std::string> files;
};

const JoinCase join_cases[] = {
    // Each gap holds the ending file's ID3v1 and the next one's ID3v2 but the third and fourth
    // files meet without a gap at a change of sample rate; an Info and a Xing frame begin files.
    {"both_tags_bitrates_info_xing_and_48k",
     {"joined_128_tags.mp3", "joined_192_info.mp3", "joined_vbr_id3v2.mp3", "joined_48k_id3v1.mp3"}},
    {"gap_with_only_an_id3v2_tag", {"joined_vbr_id3v2.mp3", "joined_128_tags.mp3", "joined_vbr_id3v2.mp3"}},
    {"gap_with_only_an_id3v1_tag_at_an_info_frame_first", {"joined_192_info.mp3", "cbr128_plain.mp3"}},
    {"mpeg1_then_mpeg2_then_mpeg1_with_no_gap", {"joined_48k_id3v1.mp3", "mpeg2_mono.mp3", "cbr128_plain.mp3"}},
    {"mpeg2_5_between_tagged_files", {"cbr128_tags.mp3", "mpeg25.mp3", "joined_128_tags.mp3"}},
};

class JoinedFiles : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinedFiles, EachPieceIsTheFileItCameFrom)
{
    const JoinCase& join = GetParam();
    // Without -q the program asks about the number of tracks, so an answer has to be waiting on
    // standard input.
    const ProgramRun run = run_program({"-e", "joined.mp3"}, "y\n",
                                       RunSetup{.files = {{"joined.mp3", joined(join.files)}}});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::size_t count = join.files.size();
    // Only the end of the error output is compared, from the detection message on, so anything
    // printed earlier is left open.
    std::string expected_end = "Processing file to detect possible split points, please wait...\nTotal tracks found: " +
                               std::to_string(count) + "\n" + question;
    // The percentage is a whole-number division: three files give 33, 66 and 100. One space of
    // padding lines up two-digit values with 100, and that is enough here because the longest
    // case, four files, starts at 25.
    for (std::size_t k = 1; k <= count; ++k)
        expected_end += "\n " + std::string(k * 100 / count < 100 ? " " : "") + std::to_string(k * 100 / count) +
                        " % -> Splitting " + track_name(k) + "... OK";
    expected_end += "\n\n";
    EXPECT_TRUE(run.err.ends_with(expected_end)) << run.err;
    ASSERT_EQ(written(run, "joined.mp3").size(), count);
    for (std::size_t k = 1; k <= count; ++k) {
        // Checked first because at() throws on a missing name, which would hide which piece was
        // absent.
        ASSERT_TRUE(run.files.contains(track_name(k))) << track_name(k);
        // Compared inside EXPECT_TRUE so that a failure prints the two names and not the binary
        // contents of both files.
        EXPECT_TRUE(run.files.at(track_name(k)) == fixture_bytes(join.files[k - 1]))
            << track_name(k) << " differs from " << join.files[k - 1];
    }
}

// The prefix is the same as the suite name of the plain tests, so the filter SyncErrorSplit*
// selects these cases along with them.
INSTANTIATE_TEST_SUITE_P(SyncErrorSplit, JoinedFiles, testing::ValuesIn(join_cases),
                         [](const testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

// What tells two joined files apart: the first one's ID3v1 tag, the second one's ID3v2 tag, or
// another sample rate (or version) at the join.
struct JoinableFile {
    const char* name;
    bool id3v2_in_front;
    bool id3v1_behind;
    // Stands for the MPEG version as well: the rates of the MPEG-1, MPEG-2 and MPEG-2.5 files in
    // the table differ from one another, so comparing rates is enough.
    int sample_rate;
};

// These facts are kept by hand and must match the fixtures. A wrong entry would let the random
// test build a join that the program has no means of finding.
const JoinableFile joinable_files[] = {
    {"joined_128_tags.mp3", true, true, 44100},   {"joined_192_info.mp3", true, true, 44100},
    {"joined_vbr_id3v2.mp3", true, false, 44100}, {"joined_48k_id3v1.mp3", false, true, 48000},
    {"cbr128_tags.mp3", true, true, 44100},       {"mpeg2_mono.mp3", false, false, 22050},
    {"mpeg25.mp3", false, false, 11025},          {"cbr128_plain.mp3", false, false, 44100},
    {"vbr_xing.mp3", false, false, 44100},        {"cbr_info.mp3", false, false, 44100},
};

// The order of the two matters. joined_vbr_id3v2 followed by cbr128_plain gives false, with no tag
// between them and 44100 on both sides; the other way round the ID3v2 tag lies at the join and
// gives true.
bool told_apart(const JoinableFile& ending, const JoinableFile& next)
{
    return ending.id3v1_behind || next.id3v2_in_front || ending.sample_rate != next.sample_rate;
}

TEST(SyncErrorSplit, AnyJoinOfTellableFilesComesApartAsTheFiles)
{
    // The same joins on every run: a fixed sequence picks them.
    synthetic::Sequence random(2004);
    constexpr std::uint32_t file_count = sizeof joinable_files / sizeof joinable_files[0];
    for (int join = 0; join < 30; ++join) {
        std::vector<const JoinableFile*> files{&joinable_files[random.below(file_count)]};
        // Between two and five files in each join.
        const std::uint32_t length = 2 + random.below(4);
        // Draws again until the candidate can be told from the file before it. This cannot get
        // stuck: four entries carry an ID3v2 tag in front, and those may follow any file.
        while (files.size() < length) {
            const JoinableFile* candidate = &joinable_files[random.below(file_count)];
            if (told_apart(*files.back(), *candidate))
                files.push_back(candidate);
        }
        std::vector<std::string> names;
        for (const JoinableFile* file : files)
            names.emplace_back(file->name);
        // Put into the failure messages, since the files were picked by the sequence and cannot be
        // read off the test's source.
        std::string order;
        for (const std::string& name : names)
            order += name + " ";
        const ProgramRun run =
            run_program({"-q", "-e", "joined.mp3"}, "", RunSetup{.files = {{"joined.mp3", joined(names)}}});
        ASSERT_EQ(run.status, 0) << order << run.err;
        ASSERT_EQ(written(run, "joined.mp3").size(), names.size()) << order << run.err;
        for (std::size_t k = 1; k <= names.size(); ++k)
            EXPECT_TRUE(run.files.at(track_name(k)) == fixture_bytes(names[k - 1])) << order << "piece " << k;
    }
}

// A joined file that ends with an APE tag as mp3gain leaves it: before the file's ID3v1 tag, or
// at its end when it has none (or when the case drops it).
struct ApePart {
    const char* fixture;
    // When false, ape_header has no effect and the fixture is used without an APE tag.
    bool ape;
    bool ape_header;
    // Leaves the APE tag as the very last thing in the file, so that the next file's first byte
    // follows it directly.
    bool drop_id3v1;
};

// Takes an ID3v1 tag off the end, appends the APE tag and puts the ID3v1 tag back behind it. With
// every flag false the fixture comes back unchanged, so the test can use this for each part, both
// in the input and as the expected piece.
std::string with_ape_tag(const ApePart& part)
{
    std::string bytes = fixture_bytes(part.fixture);
    std::string id3v1;
    // An ID3v1 tag is the last 128 bytes of a file and starts with "TAG". The size is tested first
    // because the subtraction would wrap around for a shorter file.
    if (bytes.size() >= 128 && bytes.compare(bytes.size() - 128, 3, "TAG") == 0) {
        id3v1 = bytes.substr(bytes.size() - 128);
        bytes.resize(bytes.size() - 128);
    }
    if (part.ape)
        bytes += ape::tag(part.ape_header);
    return part.drop_id3v1 ? bytes : bytes + id3v1;
}

struct ApeJoinCase {
    const char* name;
    std::vector<ApePart> parts;
};

// The cases differ in what follows the APE tag: an ID3v2 tag, the file's own ID3v1 tag, or a
// frame. In the frame case both files have the same sample rate and no ID3 tag lies at the join,
// so the APE tag is the only thing between the two streams.
const ApeJoinCase ape_join_cases[] = {
    {"footer_then_id3v2", {{"joined_vbr_id3v2.mp3", true, false, false}, {"joined_128_tags.mp3", false, false, false}}},
    {"header_and_footer_then_id3v2",
     {{"joined_vbr_id3v2.mp3", true, true, false}, {"joined_192_info.mp3", false, false, false}}},
    {"footer_then_id3v1", {{"joined_128_tags.mp3", true, false, false}, {"joined_vbr_id3v2.mp3", false, false, false}}},
    {"header_and_footer_then_id3v1",
     {{"joined_192_info.mp3", true, true, false}, {"joined_128_tags.mp3", false, false, false}}},
    {"then_the_next_files_first_frame",
     {{"joined_128_tags.mp3", true, true, true}, {"cbr128_plain.mp3", false, false, false}}},
    {"on_every_file",
     {{"joined_128_tags.mp3", true, false, false},
      {"joined_vbr_id3v2.mp3", true, true, false},
      {"joined_48k_id3v1.mp3", true, true, false},
      {"joined_128_tags.mp3", true, false, false}}},
};

class ApeTagInTheGap : public testing::TestWithParam<ApeJoinCase> {};

TEST_P(ApeTagInTheGap, StaysWithTheFileItEnds)
{
    const ApeJoinCase& join = GetParam();
    std::string bytes;
    for (const ApePart& part : join.parts)
        bytes += with_ape_tag(part);
    const ProgramRun run = run_program({"-q", "-e", "joined.mp3"}, "", RunSetup{.files = {{"joined.mp3", bytes}}});
    ASSERT_EQ(run.status, 0) << run.err;
    // Searched for rather than expected at the end, because even a quiet run prints its progress
    // lines after the count.
    EXPECT_NE(run.err.find("Total tracks found: " + std::to_string(join.parts.size()) + "\n"), std::string::npos)
        << run.err;
    ASSERT_EQ(written(run, "joined.mp3").size(), join.parts.size()) << run.err;
    for (std::size_t k = 1; k <= join.parts.size(); ++k) {
        ASSERT_TRUE(run.files.contains(track_name(k))) << track_name(k);
        EXPECT_TRUE(run.files.at(track_name(k)) == with_ape_tag(join.parts[k - 1]))
            << track_name(k) << " is not " << join.parts[k - 1].fixture << " with its tags";
    }
}

INSTANTIATE_TEST_SUITE_P(SyncErrorSplit, ApeTagInTheGap, testing::ValuesIn(ape_join_cases),
                         [](const testing::TestParamInfo<ApeJoinCase>& info) { return std::string(info.param.name); });

struct AnswerCase {
    const char* name;
    // All that standard input holds; an empty string means the question meets end of input at
    // once.
    std::string answer;
    bool split;
};

// Agreement is the default: an upper-case N, an empty line and end of input all go on. Only the
// two answers that begin with a lower-case n refuse.
const AnswerCase answer_cases[] = {
    {"y", "y\n", true},
    {"upper_case_N_goes_on", "N\n", true},
    {"end_of_input_goes_on", "", true},
    {"empty_line_goes_on", "\n", true},
    {"n", "n\n", false},
    {"no_thanks", "no thanks\n", false},
};

class TrackCountQuestion : public testing::TestWithParam<AnswerCase> {};

TEST_P(TrackCountQuestion, OnlyALowerCaseNRefuses)
{
    const AnswerCase& answer = GetParam();
    const ProgramRun run =
        run_program({"-e", "joined.mp3"}, answer.answer,
                    RunSetup{.files = {{"joined.mp3", joined({"joined_128_tags.mp3", "joined_192_info.mp3"})}}});
    if (answer.split) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(written(run, "joined.mp3"), (std::vector<std::string>{"Track 01.mp3", "Track 02.mp3"}));
    } else {
        EXPECT_EQ(run.status, 125);
        // Matching from the count line to the end shows that nothing, not even a progress line,
        // comes between the refusal and the end of the run.
        EXPECT_TRUE(run.err.ends_with("Total tracks found: 2\n" + question + "Aborted.\n")) << run.err;
        EXPECT_TRUE(written(run, "joined.mp3").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(SyncErrorSplit, TrackCountQuestion, testing::ValuesIn(answer_cases),
                         [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(SyncErrorSplit, QuietRunCountsButNeverAsks)
{
    // Nothing on standard input: a question would read its end and still go on, so the test
    // looks for the question text itself.
    const ProgramRun run =
        run_program({"-q", "-e", "joined.mp3"}, "n\n",
                    RunSetup{.files = {{"joined.mp3", joined({"joined_128_tags.mp3", "joined_192_info.mp3"})}}});
    // An n is waiting on standard input. Had the run asked and read it, the status would be 125
    // and there would be no pieces.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Total tracks found: 2\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("(y/n)"), std::string::npos) << run.err;
    EXPECT_EQ(written(run, "joined.mp3").size(), 2u);
}

TEST(SyncErrorSplit, ALongAnswerIsOneAnswer)
{
    // The second file's question must read the second line, not the rest of the first.
    const std::string bytes = joined({"joined_128_tags.mp3", "joined_192_info.mp3"});
    // Both files are asked about in one run: the 45 letters answer for the first, the n for the
    // second. If the tail of the long line were taken as the second answer, the run would go on
    // and not end with 125.
    const ProgramRun run = run_program({"-e", "first.mp3", "second.mp3"}, std::string(45, 'y') + "\nn\n",
                                       RunSetup{.files = {{"first.mp3", bytes}, {"second.mp3", bytes}}});
    EXPECT_EQ(run.status, 125) << run.err;
    EXPECT_TRUE(run.err.ends_with(question + "Aborted.\n")) << run.err;
}

TEST(SyncErrorSplit, AJunkByteInsideAStreamIsABreakAndStaysWithTheFirstPiece)
{
    const std::string stream = fixture_bytes("cbr128_plain.mp3");
    const std::vector<std::size_t> starts = frame_starts(stream);
    // The start of the frame with index 100, so the byte goes between two whole frames: 100 frames
    // lie before it, and the next one moves to junk_at + 1.
    const std::size_t junk_at = starts[100];
    std::string bytes = stream;
    bytes.insert(junk_at, 1, '\x5a');
    const ProgramRun run =
        run_program({"-q", "-e", "junk.mp3"}, "", RunSetup{.files = {{"junk.mp3", bytes}}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Total tracks found: 2\n"), std::string::npos) << run.err;
    // The two pieces meet right behind the junk byte and together make up the whole input, with
    // nothing lost or doubled.
    EXPECT_TRUE(run.files.at("Track 01.mp3") == bytes.substr(0, junk_at + 1));
    EXPECT_TRUE(run.files.at("Track 02.mp3") == bytes.substr(junk_at + 1));
}

TEST(SyncErrorSplit, TrailingBytesWithAStrayHeaderStayWithTheLastPiece)
{
    // A lone header word after the last stream starts no stream: no frame confirms it.
    const std::string tail = std::string("junk") + "\xff\xfb\x90\x64" + std::string(300, 'x');
    const std::string bytes = joined({"joined_128_tags.mp3", "joined_192_info.mp3"}) + tail;
    const ProgramRun run =
        run_program({"-q", "-e", "tail.mp3"}, "", RunSetup{.files = {{"tail.mp3", bytes}}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.files.at("Track 01.mp3") == fixture_bytes("joined_128_tags.mp3"));
    // The tail, 4 + 4 + 300 = 308 bytes, stays behind the second file's last byte and gets no
    // piece of its own.
    EXPECT_TRUE(run.files.at("Track 02.mp3") == fixture_bytes("joined_192_info.mp3") + tail);
}

// Tags in front of the first file whose contents look like audio: a private frame holding MPEG
// frames, a UTF-16 title whose bytes read ff fe 00 d8.
std::string leading_tag(bool private_frames)
{
    // A Layer III frame is always shorter than 1500 bytes, so 4000 bytes hold at least two whole
    // frames in a row, enough to pass for a stream if the tag's contents were searched.
    const std::string frames = fixture_bytes("cbr128_plain.mp3").substr(0, 4000);
    const Bytes tag = private_frames ? hand_made_tag(3, {private_frame(Bytes(frames.begin(), frames.end()))})
                                     : hand_made_tag(3, {header_lookalike_title()});
    return std::string(tag.begin(), tag.end());
}

TEST(SyncErrorSplit, ALeadingTagThatLooksLikeAudioStaysWithTheFirstFile)
{
    // The first file has no ID3v2 tag of its own, so the made tag is the only one in front of its
    // audio.
    const std::vector<std::string> files{"joined_48k_id3v1.mp3", "joined_128_tags.mp3", "joined_192_info.mp3"};
    for (const bool private_frames : {true, false}) {
        SCOPED_TRACE(private_frames ? "private frames" : "header lookalike");
        const std::string tag = leading_tag(private_frames);
        const ProgramRun run =
            run_program({"-q", "-e", "joined.mp3"}, "", RunSetup{.files = {{"joined.mp3", tag + joined(files)}}});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("Total tracks found: 3\n"), std::string::npos) << run.err;
        ASSERT_EQ(written(run, "joined.mp3").size(), files.size());
        // The tag belongs to the first piece and does not add to the count, which stays at three.
        EXPECT_TRUE(run.files.at(track_name(1)) == tag + fixture_bytes(files[0]));
        EXPECT_TRUE(run.files.at(track_name(2)) == fixture_bytes(files[1]));
        EXPECT_TRUE(run.files.at(track_name(3)) == fixture_bytes(files[2]));
    }
}

struct RefusedCase {
    const char* name;
    std::string bytes;
    int status;
    std::string error;
};

// A function and not a constant table, because the last case has to be built. gtest calls it while
// registering the tests, so the fixtures are read before the first test runs.
std::vector<RefusedCase> refused_cases()
{
    // Ten copies supply the more than 2005 frame starts that 1000 breaks need. The copies have no
    // tags and share one sample rate, so their joins are not ones that told_apart would count.
    std::string ten_streams;
    for (int i = 0; i < 10; ++i)
        ten_streams += fixture_bytes("cbr128_plain.mp3");
    return {
        {"a_clean_tagged_file", fixture_bytes("cbr128_tags.mp3"), 123,
         "Error: sorry, no sync errors found. Can't split file.\n"},
        {"a_clean_vbr_file", fixture_bytes("vbr_xing.mp3"), 123, "Error: sorry, no sync errors found. Can't split file.\n"},
        {"a_thousand_breaks", with_junk_after_frames(ten_streams, 1000), 124,
         "Error: too many sync errors! Are you sure this is a valid mp3 stream?\n"},
    };
}

class RefusedInput : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedInput, EndsTheRunWithoutAPieceOrAQuestion)
{
    const RefusedCase& refused = GetParam();
    const ProgramRun run =
        run_program({"-e", "in.mp3"}, "y\n", RunSetup{.files = {{"in.mp3", refused.bytes}}});
    EXPECT_EQ(run.status, refused.status);
    // The error follows the detection message directly, so neither a track count nor the question
    // was printed, although an answer was waiting.
    EXPECT_TRUE(run.err.ends_with("please wait...\n" + refused.error)) << run.err;
    EXPECT_TRUE(written(run, "in.mp3").empty());
}

INSTANTIATE_TEST_SUITE_P(SyncErrorSplit, RefusedInput, testing::ValuesIn(refused_cases()),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(SyncErrorSplit, NamesFromThePatternIntoTheDirectory)
{
    const ProgramRun run = run_program(
        {"-q", "-e", "-d", "out", "-o", "part @n", "joined.mp3"}, "",
        RunSetup{.files = {{"joined.mp3", joined({"joined_128_tags.mp3", "joined_192_info.mp3"})}}});
    ASSERT_EQ(run.status, 0) << run.err;
    // @n gives three digits where the default name has two, and .mp3 is added to the pattern. The
    // names include the directory because the files are listed relative to where the program ran.
    EXPECT_EQ(written(run, "joined.mp3"), (std::vector<std::string>{"out/part 001.mp3", "out/part 002.mp3"}));
    EXPECT_NE(run.err.find("\n 100 % -> Splitting out/part 002.mp3... OK\n\n"), std::string::npos) << run.err;
}

TEST(SyncErrorSplit, ANameBeyondItsLimitEndsTheRunBeforeAnyPiece)
{
    // Cut at 511 characters, "Track 01.mp3" and "Track 02.mp3" would both become the same name.
    const std::string dir = std::string(250, 'd') + "/" + std::string(250, 'e');
    // The directory has 250 + 1 + 250 = 501 characters; a slash and the 12 of "Track 01.mp3" bring
    // the path to 514, over the limit of 511. The length comes from the whole path, not from the
    // file's own name.
    const ProgramRun run = run_program(
        {"-q", "-e", "-d", dir, "joined.mp3"}, "",
        RunSetup{.files = {{"joined.mp3", joined({"joined_128_tags.mp3", "joined_192_info.mp3"})}}});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.ends_with("Error: output file name longer than 511 characters: " + dir + "/Track 01.mp3\n"))
        << run.err;
    EXPECT_TRUE(written(run, "joined.mp3").empty());
}

TEST(SyncErrorSplit, APieceNamedLikeTheInputEndsTheRunAndLeavesTheInput)
{
    const std::string bytes = joined({"joined_128_tags.mp3", "joined_192_info.mp3"});
    // The second spelling names the same file by another path, so comparing the words alone would
    // miss it. The message repeats the input as it was typed.
    for (const std::string word : {"Track 01.mp3", "./Track 01.mp3"}) {
        const ProgramRun run =
            run_program({"-q", "-e", word}, "", RunSetup{.files = {{"Track 01.mp3", bytes}}});
        EXPECT_EQ(run.status, 126) << word;
        EXPECT_TRUE(run.err.ends_with("Total tracks found: 2\nError: input and output are the same file.\nPiece 1 would "
                                      "be written to Track 01.mp3, which is the input " + word + ".\n"))
            << run.err;
        EXPECT_TRUE(run.files.at("Track 01.mp3") == bytes) << word;
        // The input is the only file left, so the second piece, whose name clashes with nothing,
        // was not written either.
        EXPECT_EQ(run.files.size(), 1u) << word;
    }
}

TEST(SyncErrorSplit, APieceThatCannotBeWrittenEndsTheRun)
{
    // The test holds the directory itself, so it outlives the run and can be examined afterwards
    // with fs::exists.
    const TempDir dir;
    write_file(dir / "joined.mp3", joined({"joined_128_tags.mp3", "joined_192_info.mp3"}));
    // Smaller than the first stream: its piece cannot be written whole.
    const ProgramRun run =
        run_program({"-q", "-e", "joined.mp3"}, "", RunSetup{.work_dir = dir.path(), .file_size_limit = 4096});
    // This status is the program's own for a piece it could not write; 126 above is the one for a
    // piece that would replace the input.
    EXPECT_EQ(run.status, 127);
    EXPECT_TRUE(run.err.ends_with("\n  50 % -> Splitting Track 01.mp3... FAILED\nError: Track 01.mp3: File too large\n"))
        << run.err;
    EXPECT_FALSE(fs::exists(dir / "Track 01.mp3")) << "the piece cut short is removed";
    // The run ends at the first piece that fails and does not go on to the next.
    EXPECT_FALSE(fs::exists(dir / "Track 02.mp3"));
}

}  // namespace
