/*
 * Cuts MP3 inputs into pieces by time and compares the written bytes with slices of the same data,
 * so that a misplaced cut shows as a byte difference. The walk state inside an opened input
 * carries the end of one piece to the next, which is why the pieces of one input are cut in order.
 * Some tests select the seekable or the stream copy through choose_byte_source and expect the same
 * audio either way. The rest go below split_piece and check the byte-range copy, the ID3 tag
 * measurements and the piece output by themselves. The files the tests write go into a temporary
 * directory that lasts for one test.
 */
#include "mp3/cutting/splitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/splitpoint.h"
#include "common/exit.h"
#include "mp3/cutting/byte_range.h"
#include "mp3/frames/id3v2.h"
#include "mp3/input/mp3_analysis.h"
#include "mp3/bytes/byte_source.h"
#include "mp3/input/mp3_input.h"
#include "mp3/cutting/piece_output.h"
#include "support/files.h"
#include "support/frame_walk.h"
#include "support/judges.h"
#include "support/redirect.h"
#include "support/synthetic_stream.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Offsets are half open and unchecked: the caller must keep 0 <= begin <= end <= size, or the
// iterators leave the vector.
Bytes slice(const Bytes& bytes, std::int64_t begin, std::int64_t end)
{
    return Bytes(bytes.begin() + begin, bytes.begin() + end);
}

// The first part is taken by value, so a caller that no longer needs it can move it in and spare a
// copy.
Bytes joined(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::int64_t size_of(const Bytes& bytes)
{
    return static_cast<std::int64_t>(bytes.size());
}

// The count must not exceed the size, or the slice would begin before the data. Callers assert a
// length of at least 128 first.
Bytes last_bytes(const Bytes& bytes, std::int64_t count)
{
    return slice(bytes, size_of(bytes) - count, size_of(bytes));
}

bool ends_with_id3v1(const Bytes& bytes)
{
    // The length test has to come first: size() is unsigned, so subtracting 128 from a shorter
    // size would wrap to a huge index.
    return bytes.size() >= 128 && std::memcmp(&bytes[bytes.size() - 128], "TAG", 3) == 0;
}

// A tag that no input carries, so that its place in a piece is unmistakable.
const std::array<unsigned char, 128> new_tag = [] {
    std::array<unsigned char, 128> tag{};
    // Filling comes before the marker is copied in; the other way round it would wipe out the
    // "TAG" that makes the block an ID3v1 tag.
    tag.fill('n');
    std::memcpy(tag.data(), "TAG", 3);
    return tag;
}();
const Bytes new_tag_bytes(new_tag.begin(), new_tag.end());

// Finds the frame starts with the test support's own walk over the bytes, so that expected cuts do
// not come from the input analysis. The result is used in binary searches and so has to be in
// ascending order.
std::vector<std::int64_t> frame_starts(const Bytes& data, std::int64_t first)
{
    return walk_frames(data, first).starts;
}

// Silent MPEG-1 Layer III frames at 44100 Hz: 128 kbit/s (417 bytes) and 192 kbit/s (626 bytes).
constexpr std::uint32_t word_192 = 0xFFFBB064u;
// A Layer III frame of MPEG-1 takes 144 * bitrate / sample rate bytes, rounded down without
// padding: 144 * 192000 / 44100 = 626.9 gives 626, and 128000 gives 417.
constexpr int size_192 = 626;

// The bitrate changes at byte 60 * 417 = 25020, and the whole stream is 25020 + 60 * 626 = 62580
// bytes long. Cases pick their cut times by the side of that offset on which the cut falls.
Bytes two_bitrate_stream()
{
    Bytes stream = synthetic::frames(60);
    synthetic::append(stream, synthetic::frames(60, word_192, size_192));
    return stream;
}

struct PipeClose {
    // A stream from popen has to be closed with pclose, which also waits for the child process;
    // fclose would not reap it.
    void operator()(std::FILE* file) const { pclose(file); }
};

// The driver's side of an input: the open file and its analysis, released before the file.
template <typename Close>
struct OpenInputOf {
    // Members are destroyed in reverse order of declaration, so the file must stay declared before
    // the input that uses it.
    std::unique_ptr<std::FILE, Close> file;
    Mp3InputOwner input;
};
using OpenInput = OpenInputOf<FileCloser>;
using PipedInput = OpenInputOf<PipeClose>;

OpenInput open_input(const fs::path& path)
{
    OpenInput open{FileOwner(std::fopen(path.c_str(), "rb")), nullptr};
    // If the file does not open, the input stays null as well, so a test needs only one assertion
    // on open.input to cover both failures.
    if (open.file)
        open.input = open_mp3_input(open.file.get(), true, false);
    return open;
}

// Reads the file through a pipe, so that nothing can position the input.
PipedInput open_piped_input(const fs::path& path)
{
    const std::string command = "cat '" + path.string() + "'";
    PipedInput open{std::unique_ptr<std::FILE, PipeClose>(popen(command.c_str(), "r")), nullptr};
    if (open.file)
        open.input = open_mp3_input(open.file.get(), true, false);
    return open;
}

class SplitterTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "segmora-splitter-XXXXXX").string();
        // mkdtemp writes the final name over the X characters, hence the mutable string. If it
        // fails, the fatal assertion keeps the test body from running and dir_ stays empty.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

// ---------------------------------------------------------------------------------------------
// Seekable copy

struct SeekableCase {
    const char* fixture;
    bool with_tag;
    // The first frame start at or after 2 s of 16000 bytes from the first audio frame.
    std::int64_t cut;
};

class SeekableCopy : public SplitterTest, public testing::WithParamInterface<SeekableCase> {};

TEST_P(SeekableCopy, TwoPiecesMeetOnAFrameAndHoldTheWholeStream)
{
    const SeekableCase& c = GetParam();
    const Bytes data = read_bytes(fixture(c.fixture));
    OpenInput open = open_input(fixture(c.fixture));
    ASSERT_TRUE(open.input);
    Mp3Input& input = *open.input;
    const std::int64_t first = input.info.first_frame_offset;
    const auto starts = frame_starts(data, first);
    const std::int64_t cut = c.cut;
    // Guards the number in the test case itself: a fixture whose frames had moved would fail here
    // rather than as a puzzling byte difference further down.
    ASSERT_TRUE(std::binary_search(starts.begin(), starts.end(), cut));
    // A null tag pointer asks for pieces without a new tag.
    const Id3v1Tag* tag = c.with_tag ? &new_tag : nullptr;

    const std::string head = path("head.mp3");
    const std::string tail = path("tail.mp3");
    EXPECT_EQ(split_piece(input, {.output_name = head.c_str(), .begin = 0.0f, .end = 2.0f, .tag = tag}), split_ok);
    // This stored end is what the next call continues from, so the tail can begin exactly where
    // the head stopped.
    EXPECT_EQ(input.walk.last_end, cut);
    // The second piece continues at the first one's end whatever begin time it is given.
    EXPECT_EQ(split_piece(input, {.output_name = tail.c_str(), .begin = 0.5f, .end = end_of_input, .tag = tag}), split_end_of_input);

    // The input's own ID3v1 block is dropped only when a new tag takes its place. Without a new
    // tag it is copied as part of the tail, so the expected end is then the full size of the file.
    const std::int64_t audio_end = size_of(data) - (c.with_tag && ends_with_id3v1(data) ? 128 : 0);
    const Bytes tag_bytes = c.with_tag ? new_tag_bytes : Bytes{};
    EXPECT_EQ(read_bytes(head), joined(slice(data, first, cut), tag_bytes));
    EXPECT_EQ(read_bytes(tail), joined(slice(data, cut, audio_end), tag_bytes));

    // An outside judge of the frame streams, where installed: a cut through a frame shows as a
    // truncated file or garbage between frames.
    if (judge_available("mp3val")) {
        for (const std::string& piece : {head, tail})
            EXPECT_EQ(mp3val_complaints(piece), "") << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SeekableCopy,
                         testing::Values(SeekableCase{"cbr128_tags.mp3", true, 33182},
                                         SeekableCase{"cbr128_tags.mp3", false, 33182},
                                         SeekableCase{"cbr128_plain.mp3", true, 32182}),
                         [](const testing::TestParamInfo<SeekableCase>& info) {
                             std::string name = info.param.fixture;
                             // Test names may hold only letters, digits and underscores, so
                             // "cbr128_tags.mp3" is cut to "cbr128_tags". The suffix is needed
                             // too, since that fixture occurs twice and names must be unique.
                             name.resize(name.find('.'));
                             return name + (info.param.with_tag ? "_new_tag" : "_no_tag");
                         });

// An end past the input of a constant-bitrate file is the end of the input, whatever the bitrate:
// the failed search leaves no frame whose bitrate could differ.
class SeekableEndPastInput : public SplitterTest, public testing::WithParamInterface<const char*> {};

TEST_P(SeekableEndPastInput, RunsToTheEndWithoutTheVbrWarning)
{
    const Bytes data = read_bytes(fixture(GetParam()));
    OpenInput open = open_input(fixture(GetParam()));
    ASSERT_TRUE(open.input);
    const std::string piece = path("piece.mp3");
    EXPECT_EQ(split_piece(*open.input, {.output_name = piece.c_str(), .begin = 0.0f, .end = 100000.0f}), split_end_of_input);
    // No tag is given, so the piece has to match the input from the first frame to its very last
    // byte.
    EXPECT_EQ(read_bytes(piece), slice(data, open.input->info.first_frame_offset, size_of(data)));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SeekableEndPastInput, testing::Values("cbr128_plain.mp3", "mpeg2_mono.mp3"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

// Synthetic streams: 60 frames at 128 kbit/s then 60 at 192 kbit/s, or 120 frames at 192 kbit/s.
struct BitrateCase {
    const char* what;
    bool two_bitrates;
    float begin;
    float end;
    int expected;
};

class SeekableBitrateCheck : public SplitterTest, public testing::WithParamInterface<BitrateCase> {};

TEST_P(SeekableBitrateCheck, WarnsOnlyWhenACutFrameHasAnotherBitrate)
{
    const BitrateCase& c = GetParam();
    const Bytes data = c.two_bitrates ? two_bitrate_stream() : synthetic::frames(120, word_192, size_192);
    const std::string input_path = path("input.mp3");
    write_file(input_path, data);
    OpenInput open = open_input(input_path);
    ASSERT_TRUE(open.input);
    // With the first frame at offset 0, a cut time maps straight to a file offset: at 16000 bytes
    // per second, 1 s is byte 16000 and 2 s is byte 32000.
    ASSERT_EQ(open.input->info.first_frame_offset, 0);

    const std::string piece = path("piece.mp3");
    EXPECT_EQ(split_piece(*open.input, {.output_name = piece.c_str(), .begin = c.begin, .end = c.end}), c.expected);
    // Written in every case: the warning is about the piece, not instead of it.
    const Bytes written = read_bytes(piece);
    // An empty sequence is found in any data, so without this check the search below would also
    // pass for a piece that holds nothing.
    EXPECT_FALSE(written.empty());
    // Only requires the piece to be one unbroken run of the input; where the run begins and ends
    // is left to the tests with known offsets.
    EXPECT_NE(std::search(data.begin(), data.end(), written.begin(), written.end()), data.end());
}

// In the stream of two bitrates the second one starts at byte 25020. A cut at 1 s, byte 16000,
// stays before it, while a cut at 2 s, byte 32000, lands on a 192 kbit/s frame and draws the
// warning, whether it begins or ends the piece. The last case shows that a constant 192 kbit/s
// draws none.
INSTANTIATE_TEST_SUITE_P(
    Cases, SeekableBitrateCheck,
    testing::Values(BitrateCase{"both_cuts_at_the_first_bitrate", true, 0.0f, 1.0f, split_ok},
                    BitrateCase{"end_cut_at_another_bitrate", true, 0.0f, 2.0f, split_maybe_vbr},
                    BitrateCase{"begin_cut_at_another_bitrate", true, 2.0f, end_of_input, split_maybe_vbr},
                    BitrateCase{"end_past_a_constant_bitrate_other_than_128", false, 0.0f, 1000.0f,
                                split_end_of_input}),
    [](const testing::TestParamInfo<BitrateCase>& info) { return std::string(info.param.what); });

TEST_F(SplitterTest, BeginBeyondTheInputCreatesNoOutput)
{
    OpenInput open = open_input(fixture("cbr128_plain.mp3"));
    ASSERT_TRUE(open.input);
    const std::string piece = path("piece.mp3");
    // A tag is passed on purpose: even with something to write, a start that cannot be found must
    // be noticed before the output is created.
    EXPECT_EQ(split_piece(*open.input, {.output_name = piece.c_str(), .begin = 100000.0f, .end = end_of_input, .tag = &new_tag}),
              split_cannot_start);
    EXPECT_FALSE(fs::exists(piece));
}

// ---------------------------------------------------------------------------------------------
// write_byte_range

struct RangeCase {
    const char* what;
    std::int64_t begin;
    std::int64_t end;  // from the end of the input when below -1
    bool xing;
    int expected;
};

class ByteRange : public SplitterTest, public testing::WithParamInterface<RangeCase> {};

TEST_P(ByteRange, CopiesTheRangeAndPutsTheInputBack)
{
    const RangeCase& c = GetParam();
    // Larger than the copy's chunks, so that ranges cross chunk boundaries.
    Bytes data(std::size_t{5} * 1024 * 1024 / 2 + 77);
    // The term i * 7 alone would repeat every 256 bytes. Adding i / 251 stretches the repeat to
    // 32128 bytes, which divides no power of two, so a block taken from a place off by a power of
    // two does not match.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7 + i / 251);
    const auto size = static_cast<std::int64_t>(data.size());
    const std::string input_path = path("input.bin");
    write_file(input_path, data);
    FileOwner input(std::fopen(input_path.c_str(), "rb"));
    ASSERT_TRUE(input);
    // An arbitrary position away from both ends, so that the later check can tell a position left
    // alone or restored from one reset to the start.
    ASSERT_EQ(std::fseek(input.get(), 12345, SEEK_SET), 0);

    // An end of -1 goes through unchanged as the mark for the end of the input. Lower values count
    // back from there: with 2621517 bytes, -5001 becomes 2616517, which leaves the last 5000 bytes
    // out.
    const std::int64_t end = c.end < -1 ? size + c.end + 1 : c.end;
    const Bytes xing = {'X', 'i', 'n', 'g', 1, 2, 3};
    const std::string piece = path("piece.bin");
    const std::unique_ptr<ByteSource> source = positioned_source(input.get());
    ASSERT_TRUE(source);
    EXPECT_EQ(write_byte_range(piece.c_str(), *source, c.begin, end, c.xing ? std::span<const unsigned char>(xing)
                                                                               : std::span<const unsigned char>(),
                               nullptr),
              c.expected);
    // Checked ahead of the early return, so it holds for refused ranges as well as for copied
    // ones.
    EXPECT_EQ(std::ftell(input.get()), 12345);
    if (c.expected == split_cannot_start) {
        EXPECT_FALSE(fs::exists(piece));
        return;
    }
    // Works out where the copy must really stop: -1 means the size, and an end of 4194304 is held
    // to the 2621517 bytes there are.
    const std::int64_t copied_end = end == -1 ? size : std::min(end, size);
    EXPECT_EQ(read_bytes(piece), joined(c.xing ? xing : Bytes{}, slice(data, c.begin, copied_end)));
}

// An empty range counts as one that cannot start, just like a reversed one. Reaching the last byte
// gives split_end_of_input whether the end was left open or lay beyond the data.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByteRange,
    testing::Values(RangeCase{"inside_the_input", 1000, -5001, false, split_ok},
                    RangeCase{"xing_frame_first", 3, 70000, true, split_ok},
                    RangeCase{"to_the_end", 1000, -1, false, split_end_of_input},
                    RangeCase{"end_past_the_input", 10, 4 * 1024 * 1024, false, split_end_of_input},
                    RangeCase{"begin_equal_to_end", 500, 500, false, split_cannot_start},
                    RangeCase{"begin_after_end", 600, 500, false, split_cannot_start}),
    [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.what); });

TEST_F(SplitterTest, TagGoesOverATrailingTagOrBehindTheBytes)
{
    for (const bool input_tagged : {false, true}) {
        SCOPED_TRACE(input_tagged ? "input ends with a tag" : "input without tag");
        Bytes data(1000, 0x55);
        if (input_tagged)
            std::memcpy(&data[data.size() - 128], "TAGold", 6);
        const std::string input_path = path("input.bin");
        write_file(input_path, data);
        FileOwner input(std::fopen(input_path.c_str(), "rb"));
        ASSERT_TRUE(input);
        const std::string piece = path("piece.bin");
        const std::unique_ptr<ByteSource> source = positioned_source(input.get());
        ASSERT_TRUE(source);
        EXPECT_EQ(write_byte_range(piece.c_str(), *source, 0, -1, {}, &new_tag), split_end_of_input);
        // A tagged input keeps 1000 - 128 = 872 bytes and the piece is 1000 bytes long again; an
        // untagged one keeps all 1000 and the piece grows to 1128.
        const Bytes expected = joined(slice(data, 0, input_tagged ? 1000 - 128 : 1000), new_tag_bytes);
        EXPECT_EQ(read_bytes(piece), expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Tag offsets

TEST_F(SplitterTest, Id3v1TrailerOffset)
{
    // The two results state the same finding in two forms: expected is an offset counted back from
    // the end of the file, -128 or 0, while audio_end counts from the start, for 300 bytes 172 or
    // 300.
    struct Case {
        const char* what;
        Bytes bytes;
        int expected;
        std::int64_t audio_end;  // the same check through the file's positioned source
    };
    Bytes tagged(300, 0);
    std::memcpy(&tagged[300 - 128], "TAG", 3);
    Bytes tag_too_early(300, 0);
    // The marker lands at byte 171 instead of 172, so a search for "TAG" near the end would accept
    // it, but a look at the fixed place does not.
    std::memcpy(&tag_too_early[300 - 129], "TAG", 3);
    const Case cases[] = {
        {"tag in the last 128 bytes", tagged, -128, 300 - 128},
        {"TAG one byte too early", tag_too_early, 0, 300},
        {"file shorter than a tag", Bytes{'T', 'A', 'G'}, 0, 3},
        {"a tag and nothing else", Bytes(tagged.end() - 128, tagged.end()), -128, 0},
        {"no tag", Bytes(300, 0), 0, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path("file.bin"), c.bytes);
        FileOwner file(std::fopen(path("file.bin").c_str(), "rb"));
        ASSERT_TRUE(file);
        const std::unique_ptr<ByteSource> source = positioned_source(file.get());
        ASSERT_TRUE(source);
        EXPECT_EQ(id3v1_audio_end(*source), c.audio_end);
        // Has to stand before the trailer call below, which works on the FILE itself and need not
        // leave its position at 0.
        EXPECT_EQ(std::ftell(file.get()), 0);  // read at its offset, the position left alone
        EXPECT_EQ(id3v1_trailer_offset(file.get()), c.expected);
    }
}

TEST_F(SplitterTest, Id3v2Size)
{
    struct Case {
        const char* what;
        Bytes bytes;
        std::int64_t offset;
        std::int64_t expected;
    };
    // The last four bytes hold the size in steps of 128, here 2 * 128 + 1 = 257; the ten header
    // bytes are not counted in. High bits are not masked off, so a last byte of 0xFF gives 255 and
    // not 127. Four such bytes give 255 * (128^3 + 128^2 + 128 + 1) = 255 * 2113665, which is why
    // the expected value is 64 bits wide.
    const Bytes header = {'I', 'D', '3', 3, 0, 0, 0, 0, 2, 1};
    const Case cases[] = {
        {"header at the start", joined(header, Bytes(300, 0)), 0, 257},
        {"header at an offset", joined(Bytes(50, 0xAA), header), 50, 257},
        {"size bytes taken whole", Bytes{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0xFF}, 0, 255},
        {"largest size", Bytes{'I', 'D', '3', 4, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 255LL * 2113665},
        {"shorter than a header", Bytes{'I', 'D', '3', 3, 0, 0, 0, 0}, 0, 0},
        {"no marker", Bytes{'I', 'D', '4', 3, 0, 0, 0, 0, 2, 1}, 0, 0},
        {"offset past the end", header, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path("file.bin"), c.bytes);
        FileOwner file(std::fopen(path("file.bin").c_str(), "rb"));
        ASSERT_TRUE(file);
        EXPECT_EQ(id3v2_size(file.get(), c.offset), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Stream copy

// Cut times; the marker last_frame stands for a time whose cut falls inside the input's last frame.
constexpr float last_frame = -2.0f;

struct StreamCase {
    const char* what;
    // Neighbouring times bound one piece, so five times make four pieces, and each piece begins at
    // the time where the one before it ended.
    std::vector<float> times;
    bool with_tag;
};

class StreamCopy : public SplitterTest, public testing::WithParamInterface<StreamCase> {};

TEST_P(StreamCopy, PiecesFollowEachOtherOnFrameStarts)
{
    const StreamCase& c = GetParam();
    // Read separately from the file, because the bytes that pass through the pipe cannot be read a
    // second time for comparison.
    const Bytes data = read_bytes(fixture("cbr128_tags.mp3"));
    PipedInput open = open_piped_input(fixture("cbr128_tags.mp3"));
    ASSERT_TRUE(open.input);
    Mp3Input& input = *open.input;
    const std::int64_t first = input.info.first_frame_offset;
    const auto starts = frame_starts(data, first);
    ASSERT_GT(starts.size(), 100u);

    std::vector<std::string> pieces;
    for (std::size_t k = 1; k < c.times.size(); ++k) {
        float end = c.times[k];
        // The end is set 100 bytes into the last frame and turned into seconds from the first
        // frame. No frame starts after that point, so the piece has to run on to the end of the
        // input.
        if (end == last_frame)
            end = static_cast<float>(static_cast<double>(starts.back() + 100 - first) / input.info.byte_rate);
        pieces.push_back(path("piece" + std::to_string(k) + ".mp3"));
        const int expected = k + 1 == c.times.size() ? split_end_of_input : split_ok;
        // The value false selects the stream copy. The walk state has to outlast this call, since
        // the next piece picks up where the last one ended.
        choose_byte_source(input, false);
        EXPECT_EQ(split_piece(input, {.output_name = pieces.back().c_str(), .begin = c.times[k - 1], .end = end, .tag = c.with_tag ? &new_tag : nullptr}),
                  expected)
            << "piece " << k;
    }

    Bytes all;
    std::vector<std::int64_t> piece_sizes;
    for (const std::string& piece : pieces) {
        Bytes bytes = read_bytes(piece);
        if (c.with_tag) {
            // Makes sure that a whole tag can be there before its 128 bytes are compared and cut
            // off; a shorter piece would put both outside the vector.
            ASSERT_GE(bytes.size(), 128u);
            EXPECT_EQ(last_bytes(bytes, 128), new_tag_bytes);
            bytes.erase(bytes.end() - 128, bytes.end());
        }
        piece_sizes.push_back(static_cast<std::int64_t>(bytes.size()));
        all = joined(std::move(all), bytes);
    }
    // The input's own tag gives way to the new one.
    const std::int64_t audio_end = size_of(data) - (c.with_tag && ends_with_id3v1(data) ? 128 : 0);
    // Keeps the start computed next from falling before the first frame, where the slice could
    // even get a negative offset.
    ASSERT_LE(static_cast<std::int64_t>(all.size()), audio_end - first);
    // The last piece ends at the end of the audio, so the total length tells where the first piece
    // began. That also works for a later start, whose exact frame the test does not know
    // beforehand.
    const std::int64_t start = audio_end - static_cast<std::int64_t>(all.size());
    if (c.times.front() == 0.0f) {
        EXPECT_EQ(start, first);
    }
    EXPECT_EQ(all, slice(data, start, audio_end));
    std::int64_t boundary = start;
    // Only the cuts between pieces are looked up. The end of the last piece is the end of the
    // audio, where no frame starts, so the loop stops one short.
    for (std::size_t k = 0; k + 1 < piece_sizes.size(); ++k) {
        boundary += piece_sizes[k];
        EXPECT_TRUE(std::binary_search(starts.begin(), starts.end(), boundary)) << "cut after piece " << k + 1;
    }
    EXPECT_TRUE(std::binary_search(starts.begin(), starts.end(), start));
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamCopy,
                         testing::Values(StreamCase{"from_the_start_to_the_end", {0.0f, 1.0f, 2.5f, 3.0f, end_of_input}, false},
                                         StreamCase{"with_tags", {0.0f, 1.0f, 2.5f, end_of_input}, true},
                                         StreamCase{"from_a_later_start", {1.0f, 2.0f, end_of_input}, false},
                                         StreamCase{"end_inside_the_last_frame", {0.0f, 1.5f, last_frame}, false}),
                         [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.what); });

TEST_F(SplitterTest, StreamCopyRefusesAFramePointerOutsideTheBuffer)
{
    struct Case {
        const char* what;
        // A plain function pointer is enough, since the lambdas below capture nothing and change
        // only the input they are given.
        void (*spoil)(Mp3Input&);
    };
    const Case cases[] = {
        {"frame pointer past the valid bytes",
         [](Mp3Input& input) { input.decoder.frame_offset = input.decoder.buffered + 1; }},
        {"negative buffered count", [](Mp3Input& input) { input.decoder.buffered = -1; }},
        {"buffered count past the buffer", [](Mp3Input& input) { input.decoder.buffered = read_buffer_size + 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenInput open = open_input(fixture("cbr128_plain.mp3"));
        ASSERT_TRUE(open.input);
        open.input->walk.last_end = 1;  // continue from the buffered frame
        // Damage is done after opening, which sets up the decoder state, and before the copy that
        // has to notice it. Each case opens a new input, so no damage carries over to the next.
        c.spoil(*open.input);
        const std::string piece = path("piece.mp3");
        choose_byte_source(*open.input, false);
        EXPECT_EQ(split_piece(*open.input, {.output_name = piece.c_str(), .begin = 0.0f, .end = 1.0f}), split_buffer_error);
    }
}

// ---------------------------------------------------------------------------------------------
// Piece output

// The engine reports an output it cannot create and prints nothing; the driver ends the run.
TEST_F(SplitterTest, OutputThatCannotBeOpenedIsReported)
{
    // The directory "missing" is never made, so opening the file fails with ENOENT; the output
    // must not create directories by itself.
    const std::string name = path("missing/piece.mp3");
    testing::internal::CaptureStderr();
    // Cleared first, so that the ENOENT seen afterwards can only come from this attempt.
    errno = 0;
    PieceOutput output(name.c_str());
    EXPECT_FALSE(output.opened());
    EXPECT_EQ(errno, ENOENT);
    // Finishing an output that never opened must be possible, and the open failure has to replace
    // the good result handed in.
    EXPECT_EQ(output.finish(split_ok), split_cannot_open);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A full device takes the bytes into the stdio buffer and fails only when they are flushed: the
// failure must still reach the result.
TEST_F(SplitterTest, WriteFailureIsReportedByEveryWay)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    {
        SCOPED_TRACE("byte range");
        const Bytes data(5000, 1);
        write_file(path("input.bin"), data);
        FileOwner input(std::fopen(path("input.bin").c_str(), "rb"));
        ASSERT_TRUE(input);
        const std::unique_ptr<ByteSource> source = positioned_source(input.get());
        ASSERT_TRUE(source);
        // The range lies inside the input and would otherwise give split_ok. Its 3000 bytes can
        // all wait in the buffer, so the error may surface only when the output is finished.
        EXPECT_EQ(write_byte_range("/dev/full", *source, 0, 3000, {}, nullptr), split_write_failed);
    }
    for (const bool seekable : {true, false}) {
        SCOPED_TRACE(seekable ? "seekable copy" : "stream copy");
        OpenInput open = open_input(fixture("cbr128_tags.mp3"));
        ASSERT_TRUE(open.input);
        choose_byte_source(*open.input, seekable);
        EXPECT_EQ(split_piece(*open.input, {.output_name = "/dev/full", .begin = 0.0f, .end = 1.0f, .tag = &new_tag}),
                  split_write_failed);
    }
    {
        SCOPED_TRACE("seekable copy with a cut at another bitrate");
        write_file(path("input.mp3"), two_bitrate_stream());
        OpenInput open = open_input(path("input.mp3"));
        ASSERT_TRUE(open.input);
        // The cut at 2 s falls on a 192 kbit/s frame and would give split_maybe_vbr on a working
        // output; the write failure has to win over that warning.
        EXPECT_EQ(split_piece(*open.input, {.output_name = "/dev/full", .begin = 0.0f, .end = 2.0f}), split_write_failed);
    }
}

TEST_F(SplitterTest, StandardOutputReceivesEveryPieceInOrder)
{
    for (const bool seekable : {true, false}) {
        SCOPED_TRACE(seekable ? "seekable copy" : "stream copy");
        const Bytes data = read_bytes(fixture("cbr128_plain.mp3"));
        OpenInput open = open_input(fixture("cbr128_plain.mp3"));
        ASSERT_TRUE(open.input);
        // One capture spans both pieces, so the order of the bytes is tested too: a second piece
        // that overwrote the first or came before it would not match the slice.
        testing::internal::CaptureStdout();
        choose_byte_source(*open.input, seekable);
        const int first = split_piece(*open.input, {.output_name = "-", .begin = 0.0f, .end = 1.0f}).code;
        choose_byte_source(*open.input, seekable);
        const int second = split_piece(*open.input, {.output_name = "-", .begin = 1.0f, .end = end_of_input}).code;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(first, split_ok);
        EXPECT_EQ(second, split_end_of_input);
        EXPECT_EQ(Bytes(out.begin(), out.end()),
                  slice(data, open.input->info.first_frame_offset, size_of(data)));
    }
}

// Standard output as a pipe cannot be positioned: the stream copy appends the tag anyway, the
// byte-range copy leaves it out.
TEST_F(SplitterTest, TagOnAnUnpositionableStandardOutput)
{
    for (const bool seekable : {true, false}) {
        SCOPED_TRACE(seekable ? "seekable copy" : "stream copy");
        const Bytes data = read_bytes(fixture("cbr128_plain.mp3"));
        OpenInput open = open_input(fixture("cbr128_plain.mp3"));
        ASSERT_TRUE(open.input);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        StandardOutputRedirect redirect(ends[1]);
        // Half a second fits in the pipe, so nothing waits for a reader.
        choose_byte_source(*open.input, seekable);
        // At 128 kbit/s half a second is about 8000 bytes, and the tag adds 128, well below the
        // 65536 bytes a Linux pipe holds by default.
        const int result = split_piece(*open.input, {.output_name = "-", .begin = 0.0f, .end = 0.5f, .tag = &new_tag}).code;
        // Must come before the reading: read reports the end of a pipe only once no write end is
        // open, so with standard output still redirected the loop below would wait forever.
        redirect.restore();
        Bytes out;
        unsigned char chunk[4096];
        for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;)
            out.insert(out.end(), chunk, chunk + got);
        close(ends[0]);

        EXPECT_EQ(result, split_ok);
        ASSERT_GT(out.size(), 128u);
        // A pipe cannot be positioned: the tag is appended, on both ways.
        const bool tagged = last_bytes(out, 128) == new_tag_bytes;
        EXPECT_TRUE(tagged);
        const std::int64_t first = open.input->info.first_frame_offset;
        // The length compared is taken from what arrived, less the tag, so this checks that the
        // audio is an exact copy from the first frame on, not where the cut at 0.5 s fell.
        const auto audio_size = static_cast<std::int64_t>(out.size()) - (tagged ? 128 : 0);
        EXPECT_EQ(slice(out, 0, audio_size), slice(data, first, first + audio_size));
    }
}

}  // namespace
