// Losslessness as users meet it: many cut lists over real files, each cut from the file, with -k
// and from a pipe. However an input is read, its pieces less what this program adds (the Xing
// frame in front, the new tag behind) join back to the input from its first audio frame to its
// end (less its own ID3v1 tag where the new tag takes its place), every cut on a frame start; in
// byte mode on a constant-bitrate input the three ways give the very same pieces.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cli/run_program.h"
#include "support/frame_walk.h"
#include "support/id3v2_fixture.h"

namespace {

constexpr std::size_t tag_size = 128;

// What the test makes of a committed fixture: tags in front whose contents look like audio, or a
// closing ID3v1 tag that the last frame runs into.
enum class Made {
    as_committed,
    private_frames,      // an ID3v2.3 tag whose private frame holds the fixture's first frames
    lookalike_title,     // an ID3v2.3 tag whose UTF-16 title reads ff fe 00 d8
    footer_tag,          // an ID3v2.4 tag with a footer, its private frame holding frames
    header_in_id3v1,     // cut in its 40th frame by an ID3v1 tag holding a header where the next frame would be
    frame_into_id3v1,    // its 40th frame cut two bytes short by an ID3v1 tag
};

struct Fixture {
    const char* name;
    std::size_t audio_start;  // the first audio frame of the committed fixture
    bool has_xing;            // the first frame is a Xing/Info frame: frame mode, a copy per piece
    float seconds;            // about how long it plays
    Made made = Made::as_committed;
    const char* pinned_cut = nullptr;  // a cut tried besides the random ones
};

const Fixture fixtures[] = {
    {"cbr128_tags.mp3", 1000, false, 6.0f},
    {"mpeg2_mono.mp3", 0, false, 3.0f},
    {"mpeg25.mp3", 0, false, 3.0f},
    {"vbr_xing.mp3", 0, true, 6.0f},
    {"cbr_info.mp3", 0, true, 3.0f},
    {"cbr128_plain.mp3", 0, false, 6.0f, Made::private_frames},
    {"cbr_info.mp3", 0, true, 3.0f, Made::lookalike_title},
    {"vbr_xing.mp3", 0, true, 6.0f, Made::footer_tag},
    // Frame mode ends the piece cut at 0.99 s with the 40th frame: the next would start in the record.
    {"cbr128_plain.mp3", 0, false, 1.0f, Made::header_in_id3v1, "0.00.99"},
    {"cbr128_plain.mp3", 0, false, 1.0f, Made::frame_into_id3v1},
};

const char* made_name(Made made)
{
    switch (made) {
    case Made::as_committed: return "";
    case Made::private_frames: return "_private_frames";
    case Made::lookalike_title: return "_lookalike_title";
    case Made::footer_tag: return "_footer_tag";
    case Made::header_in_id3v1: return "_header_in_id3v1";
    case Made::frame_into_id3v1: return "_frame_into_id3v1";
    }
    return "";
}

std::string text_of(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// An ID3v1 record, and one that holds the given header word from byte `at` on.
std::string id3v1_record()
{
    std::string record(tag_size, ' ');
    return record.replace(0, 3, "TAG");
}

std::string id3v1_holding_header(const std::string& word, std::size_t at)
{
    return id3v1_record().replace(at, 4, word);
}

// The input as the test cuts it, and its first audio frame.
struct MadeInput {
    std::string bytes;
    std::size_t audio_start;
};

MadeInput made_input(const Fixture& fixture)
{
    const std::string committed = read_file(::fixture(fixture.name));
    const Bytes committed_bytes(committed.begin(), committed.end());
    const Bytes first_frames(committed_bytes.begin(), committed_bytes.begin() + 4000);
    std::string lead;
    std::string audio = committed;
    switch (fixture.made) {
    case Made::as_committed:
        break;
    case Made::private_frames:
        lead = text_of(hand_made_tag(3, {private_frame(first_frames)}));
        break;
    case Made::lookalike_title:
        lead = text_of(hand_made_tag(3, {header_lookalike_title()}));
        break;
    case Made::footer_tag:
        lead = text_of(hand_made_tag(4, {private_frame(first_frames)}, true));
        break;
    case Made::header_in_id3v1:
    case Made::frame_into_id3v1: {
        const std::vector<std::int64_t> starts = walk_frames(committed, 0).starts;
        const auto last = static_cast<std::size_t>(starts.at(39));
        const std::size_t size = frame_size_at(committed, starts.at(39));
        if (fixture.made == Made::header_in_id3v1) {
            // The frame loses its last 100 bytes; where it would have ended the record holds a header.
            audio = committed.substr(0, last + size - 100) + id3v1_holding_header(committed.substr(last, 4), 100);
        } else {
            audio = committed.substr(0, last + size - 2) + id3v1_record();
        }
        break;
    }
    }
    return {lead + audio, lead.size() + fixture.audio_start};
}

enum class Way { file, keep_forward, pipe };

const char* way_name(Way way)
{
    return way == Way::file ? "file" : way == Way::keep_forward ? "-k" : "pipe";
}

std::string time_word(int centiseconds)
{
    char word[32];
    std::snprintf(word, sizeof word, "%d.%02d.%02d", centiseconds / 6000, centiseconds / 100 % 60, centiseconds % 100);
    return word;
}

// Cut lists from 0 to the end, with at least a tenth of a second between cuts so that no piece is
// empty; some lists put a cut past the end of the input.
std::vector<std::vector<std::string>> cut_lists(float seconds, int count, unsigned seed)
{
    std::mt19937 random(seed);
    const int length = static_cast<int>(seconds * 100);
    std::vector<std::vector<std::string>> lists;
    for (int n = 0; n < count; ++n) {
        std::set<int> cuts;
        const int wanted = 1 + static_cast<int>(random() % 6);
        while (static_cast<int>(cuts.size()) < wanted) {
            const int at = 10 + static_cast<int>(random() % static_cast<unsigned>(length - 10));
            bool near = false;
            for (const int other : cuts)
                near = near || std::abs(other - at) < 10;
            if (!near)
                cuts.insert(at);
        }
        std::vector<std::string> words{"0.00"};
        for (const int at : cuts)
            words.push_back(time_word(at));
        if (n % 5 == 4)
            words.push_back(time_word(length + 500));  // a cut past the end: the piece before it ends at EOF
        else
            words.push_back("EOF");
        lists.push_back(words);
    }
    return lists;
}

struct CutRun {
    std::vector<std::string> pieces;
    std::string err;
};

CutRun cut(const Fixture& fixture, const std::string& input, Way way, bool frame_mode, bool tags,
        const std::vector<std::string>& times)
{
    std::vector<std::string> args{"-q", "-d", "out", "-o", "p@n"};
    if (frame_mode)
        args.push_back("-f");
    if (!tags)
        args.push_back("-n");
    if (way == Way::keep_forward)
        args.push_back("-k");
    args.push_back(way == Way::pipe ? "-" : "a.mp3");
    args.insert(args.end(), times.begin(), times.end());
    const ProgramRun result = way == Way::pipe ? run_program(args, input)
                                               : run_program(args, "", RunSetup{.files = {{"a.mp3", input}}});
    EXPECT_EQ(result.status, 0) << fixture.name << " " << way_name(way) << "\n" << result.err;
    CutRun run{{}, result.err};
    for (std::size_t k = 1; k < times.size(); ++k) {
        const auto found = result.files.find("out/p" + std::to_string(k) + ".mp3");
        if (found == result.files.end())
            break;
        run.pieces.push_back(found->second);
    }
    return run;
}

// Checks the join-back rule and returns the pieces less what the program added.
std::vector<std::string> expect_joins_back(const Fixture& fixture, const MadeInput& made, const CutRun& run,
                                           bool tags)
{
    const std::string& input = made.bytes;
    const std::size_t xing_size = fixture.has_xing ? frame_size_at(input, static_cast<std::int64_t>(made.audio_start)) : 0;
    const std::size_t audio_start = made.audio_start + xing_size;
    const std::vector<std::int64_t> walked = walk_frames(input, static_cast<std::int64_t>(audio_start)).starts;
    const std::set<std::size_t> starts(walked.begin(), walked.end());
    const bool input_tagged = input.size() >= tag_size && input.compare(input.size() - tag_size, 3, "TAG") == 0;
    std::string expected = input.substr(audio_start);
    if (tags && input_tagged)
        expected.resize(expected.size() - tag_size);

    std::vector<std::string> bodies;
    std::string joined;
    for (const std::string& piece : run.pieces) {
        std::string body = piece;
        if (fixture.has_xing) {
            EXPECT_EQ(body.compare(0, 4, input, made.audio_start, 4), 0) << "each piece starts with its Xing copy";
            body.erase(0, xing_size);
        }
        if (tags) {
            EXPECT_GE(body.size(), tag_size);
            EXPECT_EQ(body.compare(body.size() - tag_size, 3, "TAG"), 0);
            body.resize(body.size() - tag_size);
        }
        if (!joined.empty()) {
            EXPECT_TRUE(starts.count(audio_start + joined.size())) << "a cut at " << audio_start + joined.size();
        }
        joined += body;
        bodies.push_back(body);
    }
    EXPECT_TRUE(joined == expected) << "joined " << joined.size() << " bytes, expected " << expected.size();
    return bodies;
}

class ForwardCuts : public testing::TestWithParam<Fixture> {};

TEST_P(ForwardCuts, PiecesJoinBackHoweverTheInputIsRead)
{
    const Fixture& fixture = GetParam();
    const MadeInput made = made_input(fixture);
    const std::string& input = made.bytes;
    // The header walk of a seekable input ends its last piece at the end of the last frame, so in
    // frame mode the rule holds there with new tags (which take the input's own tag's place).
    const bool byte_mode_possible = !fixture.has_xing;
    unsigned seed = 7;
    for (const bool frame_mode : {false, true}) {
        if (!frame_mode && !byte_mode_possible)
            continue;
        for (const bool tags : {true, false}) {
            std::vector<std::vector<std::string>> lists = cut_lists(fixture.seconds, 8, seed++);
            if (fixture.pinned_cut != nullptr)
                lists.push_back({"0.00", fixture.pinned_cut, "EOF"});
            for (const auto& times : lists) {
                std::string list;
                for (const auto& word : times)
                    list += word + " ";
                SCOPED_TRACE(std::string(frame_mode ? "-f " : "") + (tags ? "" : "-n ") + list);
                std::map<Way, std::vector<std::string>> bodies;
                for (const Way way : {Way::file, Way::keep_forward, Way::pipe}) {
                    if (frame_mode && way == Way::file && !tags)
                        continue;
                    SCOPED_TRACE(way_name(way));
                    const CutRun run = cut(fixture, input, way, frame_mode, tags, times);
                    bodies[way] = expect_joins_back(fixture, made, run, tags);
                }
                if (!frame_mode) {
                    EXPECT_TRUE(bodies[Way::keep_forward] == bodies[Way::file]) << "-k and the file cut alike";
                    EXPECT_TRUE(bodies[Way::pipe] == bodies[Way::file]) << "a pipe and the file cut alike";
                } else {
                    EXPECT_TRUE(bodies[Way::keep_forward] == bodies[Way::pipe]) << "-k and a pipe cut alike";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ForwardCuts, testing::ValuesIn(fixtures),
                         [](const testing::TestParamInfo<Fixture>& info) {
                             std::string name = info.param.name;
                             return name.substr(0, name.find('.')) + made_name(info.param.made);
                         });

}  // namespace

namespace {

// A piece that cannot start is refused from a pipe as from the file, and no file is created (or
// truncated) for it; the pieces before it stay. A piece that would hold nothing is reported, makes
// no file and keeps its number; the run goes on from where it would have started, so the pieces
// still join back to the input and the run ends well.
struct RefusedCase {
    const char* what;
    std::vector<std::string> times;
    std::vector<std::string> kept;     // pieces written, in order
    std::string refused;               // the refused piece's name
    int status;
    const char* message;
};

class RefusedPiece : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedPiece, EndsTheRunWithoutTouchingItsFile)
{
    const RefusedCase& c = GetParam();
    const std::string input = read_file(fixture("cbr128_plain.mp3"));
    for (const bool frame_mode : {false, true}) {
        for (const bool piped : {true, false}) {
            SCOPED_TRACE(std::string(piped ? "pipe" : "-k") + (frame_mode ? " -f" : ""));
            std::vector<std::string> args{"-n"};
            if (frame_mode)
                args.push_back("-f");
            if (!piped)
                args.push_back("-k");
            args.push_back(piped ? "-" : "a.mp3");
            args.insert(args.end(), c.times.begin(), c.times.end());
            const std::string prefix = piped ? "" : "a_";
            RunSetup setup;
            setup.files[prefix + c.refused] = "keep me";
            if (!piped)
                setup.files["a.mp3"] = input;
            const ProgramRun result = run_program(args, piped ? input : "", setup);
            EXPECT_EQ(result.status, c.status) << result.err;
            EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
            EXPECT_EQ(result.files.at(prefix + c.refused), "keep me");
            std::string joined;
            for (const std::string& name : c.kept) {
                const auto found = result.files.find(prefix + name);
                ASSERT_NE(found, result.files.end()) << name;
                EXPECT_FALSE(found->second.empty()) << name;
                joined += found->second;
            }
            if (c.status == 0) {
                EXPECT_TRUE(joined == input) << "the pieces around an empty one join back to the input";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forward, RefusedPiece,
    testing::Values(RefusedCase{"empty_first_piece", {"0.00", "0.00", "0.01", "EOF"},
                                {"0.00_0.01.mp3", "0.01_EOF.mp3"}, "0.00_0.00.mp3", 0, "EMPTY (holds no frame)\n"},
                    RefusedCase{"empty_later_piece", {"0.00", "0.01", "0.01", "EOF"},
                                {"0.00_0.01.mp3", "0.01_EOF.mp3"}, "0.01_0.01.mp3", 0, "EMPTY (holds no frame)\n"},
                    RefusedCase{"begin_past_the_end", {"0.09", "EOF"}, {}, "0.09_EOF.mp3", 132,
                                "begin is out of file or not enough seconds!"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.what); });

}  // namespace

namespace {

// Restarting at a cut is no sync error: a clean input read forward is cut into more than a
// thousand pieces without the question about too many sync errors (which would read its answer
// from the MP3 data on standard input), and the pieces still join back.
TEST(ForwardCutsMany, ThousandsOfCutsAskNothing)
{
    const std::string unit = read_file(fixture("cbr128_plain.mp3"));
    std::string input;
    for (int copy = 0; copy < 6; ++copy)
        input += unit;
    for (const bool frame_mode : {false, true}) {
        SCOPED_TRACE(frame_mode ? "-f" : "byte mode");
        std::vector<std::string> args{"-n", "-d", "out", "-o", "p@n", "-t", "0.00.03"};
        if (frame_mode)
            args.push_back("-f");
        args.push_back("-");
        const ProgramRun result = run_program(args, input);
        EXPECT_EQ(result.status, 0) << result.err.substr(result.err.size() > 2000 ? result.err.size() - 2000 : 0);
        EXPECT_EQ(result.err.find("Too many sync errors"), std::string::npos);
        if (frame_mode) {
            EXPECT_NE(result.err.find("Sync errors: 0\n"), std::string::npos);
        }
        std::map<int, std::string> pieces;  // by track number
        for (const auto& [name, bytes] : result.files) {
            if (name.starts_with("out/p"))
                pieces[std::atoi(name.c_str() + 5)] = bytes;
        }
        std::string joined;
        for (const auto& [track, bytes] : pieces)
            joined += bytes;
        EXPECT_GT(pieces.size(), 1000u);
        EXPECT_TRUE(joined == input) << joined.size() << " bytes joined of " << input.size();
    }
}

}  // namespace
