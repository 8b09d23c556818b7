#include "driver/question.h"
#include "mp3/cutting/frame_splitter.h"
#include "mp3/xing/xing_frame.h"
#include "support/xing_judge.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/exit.h"
#include "common/splitpoint.h"
#include "mp3/frames/frame_header.h"
#include "mp3/cutting/frame_stream_splitter.h"
#include "mp3/cutting/frame_walk.h"
#include "mp3/input/mp3_analysis.h"
#include "mp3/input/mp3_input.h"
#include "mp3/cutting/piece_output.h"
#include "mp3/cutting/splitter.h"
#include "support/files.h"
#include "support/frame_walk.h"
#include "support/judges.h"
#include "support/redirect.h"
#include "support/synthetic_stream.h"

namespace {

namespace fs = std::filesystem;

// The frame ways take the whole request; these cases give its parts, and see the warnings a
// way gives back where the driver prints them.
int printed(const PieceResult& result)
{
    for (const std::string& warning : result.warnings)
        std::fputs(warning.c_str(), stderr);
    return result.code;
}

int split_frames_seekable(const char* name, Mp3Input& input, const Id3v1Tag* tag, float begin, float end,
                          std::int16_t gap, float threshold)
{
    return printed(split_frames_seekable(input, {.output_name = name, .begin = begin, .end = end, .tag = tag,
                                                 .gap = gap, .threshold = threshold}));
}

int split_frames_stream(const char* name, Mp3Input& input, const Id3v1Tag* tag, float begin, float end)
{
    return printed(split_frames_stream(input, {.output_name = name, .begin = begin, .end = end, .tag = tag}));
}
using synthetic::append;
using synthetic::Bytes;

// Silent Layer III frames: zero side info means no Huffman data at all, so the whole main-data
// area is ancillary and free to carry a marker that tells the frames apart.
using synthetic::FrameFormat;
constexpr FrameFormat mpeg1_stereo{0xFFFB9000u, 417, 32};  // 128 kbit/s 44.1 kHz
constexpr FrameFormat mpeg2_mono{0xFFF314C0u, 24, 9};      // 8 kbit/s 24 kHz

constexpr std::size_t marker_at = 200;

std::uint32_t get_be(const Bytes& bytes, std::size_t at)
{
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

Bytes silent_frame(const FrameFormat& format, std::uint32_t marker)
{
    Bytes frame(format.frame_size, 0);
    synthetic::put_word(frame, 0, format.header);
    if (format.frame_size >= marker_at + 4) {
        synthetic::put_word(frame, marker_at, marker);
    }
    return frame;
}

Bytes tail(const Bytes& bytes, std::size_t from) { return Bytes(bytes.begin() + static_cast<long>(from), bytes.end()); }

// Counts the frames of an audio run by the independent walk; -1 when the walk does not end
// exactly at the end of the run.
long count_frames(const Bytes& audio)
{
    const FrameWalk walk = walk_frames(audio, 0);
    return walk.end == static_cast<std::int64_t>(audio.size()) ? static_cast<long>(walk.starts.size()) : -1;
}

// What mp3val finds wrong with a file; nothing when it is not installed, which marks the test
// skipped (or failed under CI=true).
std::string mp3val_complaints_if_installed(const std::string& path)
{
    return judge_available("mp3val") ? mp3val_complaints(path) : "";
}

class FrameSplitterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/segmora_frames_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        input_.reset();
        if (file_ != nullptr) {
            std::fclose(file_);
        }
        fs::remove_all(dir_);
    }

    // Opens the input as the driver does: quiet analysis in frame mode, and a frame count taken
    // from the Xing frame put back to 1 when it gave a total time.
    Mp3Input& open_input(const fs::path& path, bool ask_on_errors = false)
    {
        file_ = std::fopen(path.c_str(), "rb");
        if (file_ == nullptr) {
            throw std::runtime_error("cannot open " + path.string());
        }
        input_ = open_mp3_input(file_, true, true);
        if (!input_) {
            throw std::runtime_error("the analysis refused " + path.string());
        }
        if (input_->total_seconds != 0) {
            input_->walk.frame_count = 1;
        }
        input_->sync_question.pending = ask_on_errors;
        return *input_;
    }

    Mp3Input& open_bytes(const Bytes& bytes, bool ask_on_errors = false)
    {
        const fs::path path = dir_ / "input.mp3";
        write_file(path, bytes);
        return open_input(path, ask_on_errors);
    }

    std::string out(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
    std::FILE* file_ = nullptr;
    Mp3InputOwner input_;
};

// A piece of the header walk: its Xing copy must carry the counts of what it really holds, its own
// seek table and the LAME extension its place in the input calls for; the rest of the copy must be
// the input's Xing frame.
void expect_xing_copy_matches_piece(const Bytes& piece, const Mp3Input& input, std::size_t tag_size, PieceSpot spot)
{
    const Bytes input_xing(input.info.xing_frame.get(), input.info.xing_frame.get() + input.info.xing_size);
    expect_piece_xing(piece, input_xing, spot, tag_size);
}

// A Xing frame without seek table or extension: only the counts its flags announce change, to
// those of what the piece holds, each in its place (the byte count right behind the flags when
// there is no frame count); a frame whose flags announce none goes out as the input had it.
void expect_only_counts_changed(const Bytes& piece, const Mp3Input& input)
{
    const auto xing_size = static_cast<std::size_t>(input.info.xing_size);
    const auto at = static_cast<std::size_t>(input.info.xing_offset);
    ASSERT_GE(piece.size(), xing_size);
    const Bytes input_xing(input.info.xing_frame.get(), input.info.xing_frame.get() + xing_size);
    const std::uint32_t flags = get_be(input_xing, at);
    std::size_t counts_end = at + 4;
    const Bytes audio(piece.begin() + static_cast<long>(xing_size), piece.end());
    if ((flags & 1u) != 0) {
        EXPECT_EQ(get_be(piece, counts_end), static_cast<std::uint32_t>(count_frames(audio)));
        counts_end += 4;
    }
    if ((flags & 2u) != 0) {
        EXPECT_EQ(get_be(piece, counts_end), static_cast<std::uint32_t>(piece.size()));
        counts_end += 4;
    }
    for (std::size_t i = 0; i < xing_size; ++i) {
        if (i < at + 4 || i >= counts_end) {
            ASSERT_EQ(piece[i], input_xing[i]) << "Xing byte " << i;
        }
    }
}

// Inputs that lame wrote with its Xing frame (VBR) and with its Info frame (CBR).
class FixtureWalkTest : public FrameSplitterTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FixtureWalkTest, HeaderWalkCutsWithoutLossAndCountsEachPiece)
{
    const fs::path fixture = fs::path(SEGMORA_FIXTURES) / GetParam();
    Mp3Input& input = open_input(fixture);
    ASSERT_GT(input.info.xing_size, 0);
    ASSERT_GT(input.info.xing_offset, 0);
    const Bytes whole = read_bytes(fixture);
    const auto first = static_cast<std::size_t>(input.info.first_frame_offset);

    Id3v1Tag tag = {'T', 'A', 'G', 'p', 'i', 'e', 'c', 'e'};
    ASSERT_EQ(split_frames_seekable(out("one.mp3").c_str(), input, &tag, 0.0f, 2.0f, 0, -48.0f), split_ok);
    const std::int64_t cut = input.walk.last_end;
    ASSERT_EQ(split_frames_seekable(out("two.mp3").c_str(), input, nullptr, 2.0f, end_of_input, 0, -48.0f),
              split_end_of_input);

    const Bytes one = read_bytes(out("one.mp3"));
    const Bytes two = read_bytes(out("two.mp3"));
    expect_xing_copy_matches_piece(one, input, 128, PieceSpot{true, false});
    expect_xing_copy_matches_piece(two, input, 0, PieceSpot{false, true});
    EXPECT_TRUE(std::equal(tag.begin(), tag.end(), one.end() - 128));

    const auto xing_size = static_cast<std::size_t>(input.info.xing_size);
    Bytes audio_one(one.begin() + static_cast<long>(xing_size), one.end() - 128);
    const Bytes audio_two = tail(two, xing_size);
    EXPECT_EQ(static_cast<std::int64_t>(first + audio_one.size()), cut);

    // First piece: frames 1 .. 76, the whole frames of 1152 samples at 44100 Hz in 2 s (76.56).
    const long frames_one = count_frames(audio_one);
    EXPECT_EQ(frames_one, 76);
    const double seconds_per_frame = 1152.0 / 44100.0;
    EXPECT_NEAR(frames_one * seconds_per_frame, 2.0, seconds_per_frame);

    // Together the pieces are the input's audio frames, each once; a trailing tag is left out.
    append(audio_one, audio_two);
    ASSERT_LE(first + audio_one.size(), whole.size());
    EXPECT_TRUE(std::equal(audio_one.begin(), audio_one.end(), whole.begin() + static_cast<long>(first)));
    const std::size_t rest = whole.size() - first - audio_one.size();
    EXPECT_TRUE(rest == 0 || (rest == 128 && std::memcmp(whole.data() + whole.size() - 128, "TAG", 3) == 0));
    EXPECT_GT(count_frames(audio_two), 0);

    for (const char* name : {"one.mp3", "two.mp3"}) {
        EXPECT_EQ(mp3val_complaints_if_installed(out(name)), "") << name;
    }
}

INSTANTIATE_TEST_SUITE_P(LameInputs, FixtureWalkTest, ::testing::Values("vbr_xing.mp3", "cbr_info.mp3"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).substr(0, std::string(info.param).find('.'));
                         });

TEST_F(FrameSplitterTest, DecodingWalkOnVbrInputWritesCountsThatMatchThePieces)
{
    Mp3Input& input = open_input(fs::path(SEGMORA_FIXTURES) / "vbr_xing.mp3");
    const auto xing_size = static_cast<std::size_t>(input.info.xing_size);
    const auto at = static_cast<std::size_t>(input.info.xing_offset);
    ASSERT_GT(at, 0u);
    const struct {
        const char* name;
        float begin;
        float end;
        int result;
    } pieces[] = {{"one.mp3", 0.0f, 2.0f, split_ok}, {"two.mp3", 2.0f, end_of_input, split_end_of_input}};
    for (const auto& piece : pieces) {
        EXPECT_EQ(split_frames_stream(out(piece.name).c_str(), input, nullptr, piece.begin, piece.end), piece.result);
        const Bytes written = read_bytes(out(piece.name));
        ASSERT_GT(written.size(), xing_size);
        EXPECT_EQ(get_be(written, at + 4), static_cast<std::uint32_t>(count_frames(tail(written, xing_size))));
        EXPECT_EQ(get_be(written, at + 8), written.size());
        EXPECT_EQ(mp3val_complaints_if_installed(out(piece.name)), "") << piece.name;
    }
}

// Counts found in the input's Xing frame are never trusted: each piece gets its own.
struct XingCase {
    const char* name;
    const char* tag;
    std::uint32_t flags;
    std::uint32_t frames;
    std::uint32_t bytes;
};

void PrintTo(const XingCase& c, std::ostream* os) { *os << c.name; }

class XingCountsTest : public FrameSplitterTest, public ::testing::WithParamInterface<XingCase> {};

TEST_P(XingCountsTest, HeaderWalkWritesCountsOfEachPiece)
{
    const XingCase& c = GetParam();
    constexpr std::uint32_t audio_frames = 40;
    Bytes stream = synthetic::xing_frame(c.tag, c.flags, c.frames, c.bytes, mpeg1_stereo);
    for (std::uint32_t i = 1; i <= audio_frames; ++i) {
        append(stream, silent_frame(mpeg1_stereo, i));
    }
    Mp3Input& input = open_bytes(stream);
    ASSERT_EQ(input.info.xing_size, static_cast<std::int32_t>(mpeg1_stereo.frame_size));

    EXPECT_EQ(split_frames_seekable(out("a.mp3").c_str(), input, nullptr, 0.0f, 0.5f, 0, 0.0f), split_ok);
    EXPECT_EQ(split_frames_seekable(out("b.mp3").c_str(), input, nullptr, 0.5f, end_of_input, 0, 0.0f),
              split_end_of_input);
    const Bytes a = read_bytes(out("a.mp3"));
    const Bytes b = read_bytes(out("b.mp3"));
    expect_only_counts_changed(a, input);
    expect_only_counts_changed(b, input);
    Bytes audio = tail(a, mpeg1_stereo.frame_size);
    append(audio, tail(b, mpeg1_stereo.frame_size));
    EXPECT_EQ(audio, tail(stream, mpeg1_stereo.frame_size));
}

INSTANTIATE_TEST_SUITE_P(
    BadInputCounts, XingCountsTest,
    ::testing::Values(XingCase{"zero_counts", "Xing", 3, 0, 0},
                      XingCase{"all_ones_counts", "Xing", 3, 0xFFFFFFFFu, 0xFFFFFFFFu},
                      XingCase{"flags_without_counts", "Xing", 0, 0, 0},
                      XingCase{"frame_count_only", "Xing", 1, 7, 7},
                      XingCase{"byte_count_only", "Xing", 2, 7, 7},
                      XingCase{"info_tag", "Info", 3, 40, 40 * 417}),
    [](const ::testing::TestParamInfo<XingCase>& info) { return std::string(info.param.name); });

// The last frame's header promises more bytes than the file holds: the counts must describe the
// bytes the piece really got.
TEST_F(FrameSplitterTest, HeaderWalkCountsACutShortLastFrameAsItIs)
{
    Bytes stream = synthetic::xing_frame("Xing", 3, 12, 12 * 417, mpeg1_stereo);
    for (std::uint32_t i = 1; i <= 12; ++i) {
        append(stream, silent_frame(mpeg1_stereo, i));
    }
    stream.resize(stream.size() - 100);
    Mp3Input& input = open_bytes(stream);
    EXPECT_EQ(split_frames_seekable(out("all.mp3").c_str(), input, nullptr, 0.0f, end_of_input, 0, 0.0f),
              split_end_of_input);
    const Bytes piece = read_bytes(out("all.mp3"));
    EXPECT_EQ(tail(piece, 417), tail(stream, 417));
    EXPECT_EQ(get_be(piece, 44), 12u);
    EXPECT_EQ(get_be(piece, 48), piece.size());
    EXPECT_EQ(input.walk.last_end, static_cast<std::int64_t>(stream.size()));
}

// The frame counter ends on the number of the input's last frame, which the run reports as the
// frames it processed; the pieces' own Xing counts stay those of their frames.
TEST_F(FrameSplitterTest, HeaderWalkToTheEndCountsEveryFrameOnce)
{
    Bytes stream = synthetic::xing_frame("Xing", 3, 12, 12 * 417, mpeg1_stereo);
    for (std::uint32_t i = 1; i <= 12; ++i) {
        append(stream, silent_frame(mpeg1_stereo, i));
    }
    Mp3Input& input = open_bytes(stream);
    input.walk.frame_count = 1;  // as the driver sets it after reading the Xing frame's count
    EXPECT_EQ(split_frames_seekable(out("a.mp3").c_str(), input, nullptr, 0.0f, 0.1f, 0, 0.0f), split_ok);
    EXPECT_EQ(split_frames_seekable(out("b.mp3").c_str(), input, nullptr, 0.1f, end_of_input, 0, 0.0f),
              split_end_of_input);
    EXPECT_EQ(input.walk.frame_count, 12u);
    const Bytes last = read_bytes(out("b.mp3"));
    EXPECT_EQ(get_be(last, 44), static_cast<std::uint32_t>(last.size() / 417 - 1));
}

// A 24-byte MPEG-2 frame has room for the tag and the flags but not for the counts after them.
TEST_F(FrameSplitterTest, XingFrameTooShortForCountsGoesOutAsTheInputHadIt)
{
    Bytes stream = synthetic::xing_frame("Xing", 3, 30, 30 * 24, mpeg2_mono);
    for (int i = 0; i < 30; ++i) {
        append(stream, silent_frame(mpeg2_mono, 0));
    }
    Mp3Input& input = open_bytes(stream);
    ASSERT_EQ(input.info.xing_size, 24);
    const Bytes input_xing(stream.begin(), stream.begin() + 24);

    EXPECT_EQ(split_frames_seekable(out("seek.mp3").c_str(), input, nullptr, 0.0f, 0.3f, 0, 0.0f), split_ok);
    const Bytes seek = read_bytes(out("seek.mp3"));
    ASSERT_GT(seek.size(), 24u);
    EXPECT_EQ(Bytes(seek.begin(), seek.begin() + 24), input_xing);
    EXPECT_EQ(Bytes(input.info.xing_frame.get(), input.info.xing_frame.get() + 24), input_xing);

    testing::internal::CaptureStderr();
    const int result = split_frames_stream(out("stream.mp3").c_str(), input, nullptr, 0.3f, end_of_input);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(result, split_end_of_input);
    const Bytes streamed = read_bytes(out("stream.mp3"));
    ASSERT_GT(streamed.size(), 24u);
    EXPECT_EQ(Bytes(streamed.begin(), streamed.begin() + 24), input_xing);
}

TEST_F(FrameSplitterTest, HeaderWalkCountsJunkBetweenFramesAsSyncErrorsAndKeepsIt)
{
    const Bytes junk(5, 0x00);
    Bytes stream;
    for (std::uint32_t i = 1; i <= 12; ++i) {
        append(stream, silent_frame(mpeg1_stereo, i));
        if (i == 5 || i == 8) {
            append(stream, junk);
        }
    }
    Mp3Input& input = open_bytes(stream);
    EXPECT_EQ(split_frames_seekable(out("all.mp3").c_str(), input, nullptr, 0.0f, end_of_input, 0, 0.0f),
              split_end_of_input);
    EXPECT_EQ(input.walk.sync_errors, 2u);
    EXPECT_EQ(read_bytes(out("all.mp3")), stream);
}

// Pieces written to a file are copied while the walk reads them; standard output gets them after
// the walk. Both must hold the same bytes and counts, over inputs larger than the copy's blocks
// and with junk between frames.
TEST_F(FrameSplitterTest, HeaderWalkWritesTheSamePiecesToFilesAndToStandardOutput)
{
    // The first piece's copy starts at the first audio frame (417); with 257 junk bytes behind
    // frame 300 (and 8 more behind frames 485 and 582) the header of frame 629, where frame 628
    // says, straddles the end of the copy's first 256 KiB block.
    Bytes stream = synthetic::xing_frame("Xing", 3, 0, 0, mpeg1_stereo);
    for (std::uint32_t i = 1; i <= 3000; ++i) {
        append(stream, silent_frame(mpeg1_stereo, i));
        if (i == 300) {
            append(stream, Bytes(257, 0x00));
        } else if (i > 400 && i % 97 == 0) {
            append(stream, Bytes(3 + i % 5, 0x00));
        }
    }
    const float cuts[] = {0.0f, 25.0f, 50.5f, end_of_input};
    constexpr int pieces = 3;

    std::vector<Bytes> to_files;
    std::vector<int> file_results;
    Mp3Input& first = open_bytes(stream);
    for (int k = 0; k < pieces; ++k) {
        const std::string name = out("piece" + std::to_string(k) + ".mp3");
        file_results.push_back(split_frames_seekable(name.c_str(), first, nullptr, cuts[k], cuts[k + 1], 0, 0.0f));
        to_files.push_back(read_bytes(name));
    }
    const std::uint32_t file_sync_errors = first.walk.sync_errors;
    input_.reset();
    std::fclose(file_);
    file_ = nullptr;

    Mp3Input& second = open_bytes(stream);
    for (int k = 0; k < pieces; ++k) {
        testing::internal::CaptureStdout();
        const int result = split_frames_seekable("-", second, nullptr, cuts[k], cuts[k + 1], 0, 0.0f);
        const std::string written = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, file_results[static_cast<std::size_t>(k)]) << "piece " << k;
        EXPECT_EQ(Bytes(written.begin(), written.end()), to_files[static_cast<std::size_t>(k)]) << "piece " << k;
        const Bytes& piece = to_files[static_cast<std::size_t>(k)];
        EXPECT_EQ(get_be(piece, static_cast<std::size_t>(second.info.xing_offset) + 8), piece.size());
    }
    EXPECT_EQ(second.walk.sync_errors, file_sync_errors);
    EXPECT_EQ(file_results.back(), split_end_of_input);

    Bytes audio;
    for (const Bytes& piece : to_files) {
        append(audio, tail(piece, mpeg1_stereo.frame_size));
    }
    EXPECT_EQ(audio, tail(stream, mpeg1_stereo.frame_size));
}

// More than 1000 misplaced headers: a junk byte behind every frame after the first few.
struct SyncCase {
    const char* name;
    bool ask;
    const char* answer;
    int exit_status;  // 0: the walk goes on
};

void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

class SyncErrorsTest : public FrameSplitterTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SyncErrorsTest, HeaderWalkAsksOnlyWhenNotQuiet)
{
    const SyncCase& c = GetParam();
    Bytes stream;
    for (int i = 0; i < 1100; ++i) {
        append(stream, silent_frame(mpeg2_mono, 0));
        if (i >= 4) {
            stream.push_back(0x00);
        }
    }
    Mp3Input& input = open_bytes(stream, c.ask);
    input.sync_question.ask = [] { ask_to_go_on_past_sync_errors(stdin); };

    std::FILE* answer = std::tmpfile();
    ASSERT_NE(answer, nullptr);
    std::fputs(c.answer, answer);
    std::rewind(answer);
    std::fflush(stdin);
    const int saved_stdin = dup(0);
    dup2(fileno(answer), 0);
    clearerr(stdin);

    int status = 0;
    int result = 1;
    testing::internal::CaptureStderr();
    try {
        result = split_frames_seekable(out("all.mp3").c_str(), input, nullptr, 0.0f, end_of_input, 0, 0.0f);
    } catch (const ExitRequest& request) {
        status = request.status;
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    __fpurge(stdin);
    dup2(saved_stdin, 0);
    close(saved_stdin);
    clearerr(stdin);
    std::fclose(answer);

    const char* prompt = "\nWarning: Too many sync errors! This may not be a mp3 file. Continue? (y/n) ";
    EXPECT_EQ(errors.find(prompt) != std::string::npos, c.ask);
    EXPECT_EQ(status, c.exit_status);
    if (c.exit_status == 0) {
        EXPECT_EQ(result, split_end_of_input);
        EXPECT_EQ(input.walk.sync_errors, 1095u);
        EXPECT_FALSE(input.sync_question.pending);
        // The junk byte behind the last frame is not audio and stays behind.
        EXPECT_EQ(read_bytes(out("all.mp3")), Bytes(stream.begin(), stream.end() - 1));
    } else {
        EXPECT_FALSE(fs::exists(out("all.mp3")));
    }
}

INSTANTIATE_TEST_SUITE_P(Prompt, SyncErrorsTest,
                         ::testing::Values(SyncCase{"quiet", false, "n\n", 0}, SyncCase{"yes", true, "y\n", 0},
                                           SyncCase{"no", true, "n\n", 125}),
                         [](const ::testing::TestParamInfo<SyncCase>& info) { return std::string(info.param.name); });

// The forward walk asks the same question; answered no, the run ends inside the piece, and the
// half-written piece goes with it.
TEST_F(FrameSplitterTest, ForwardWalkEndedByTheQuestionLeavesNoPiece)
{
    Bytes stream;
    for (int i = 0; i < 1100; ++i) {
        append(stream, silent_frame(mpeg2_mono, 0));
        if (i >= 4)
            stream.push_back(0x00);
    }
    Mp3Input& input = open_bytes(stream, true);
    std::FILE* answer = std::tmpfile();
    ASSERT_NE(answer, nullptr);
    std::fputs("n\n", answer);
    std::rewind(answer);
    input.sync_question.ask = [answer] { ask_to_go_on_past_sync_errors(answer); };

    int status = 0;
    testing::internal::CaptureStderr();
    try {
        (void)split_frames_stream(out("all.mp3").c_str(), input, nullptr, 0.0f, end_of_input);
    } catch (const ExitRequest& request) {
        status = request.status;
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    std::fclose(answer);
    EXPECT_NE(errors.find("Too many sync errors!"), std::string::npos) << errors;
    EXPECT_EQ(status, 125);
    EXPECT_FALSE(fs::exists(out("all.mp3")));
}

TEST_F(FrameSplitterTest, HeaderWalkRefusesAnEndBeforeTheCursorAndLosesNothing)
{
    Bytes stream;
    for (std::uint32_t i = 1; i <= 80; ++i) {
        append(stream, silent_frame(mpeg1_stereo, i));
    }
    Mp3Input& input = open_bytes(stream);

    // A fresh piece whose end lies before its begin.
    EXPECT_EQ(split_frames_seekable(out("backwards.mp3").c_str(), input, nullptr, 0.5f, 0.2f, 0, 0.0f),
              split_empty);
    EXPECT_FALSE(fs::exists(out("backwards.mp3")));
    EXPECT_EQ(input.walk.last_end, 0);

    EXPECT_EQ(split_frames_seekable(out("a.mp3").c_str(), input, nullptr, 0.0f, 1.0f, 0, 0.0f), split_ok);
    const std::int64_t cut = input.walk.last_end;
    // A continuing piece whose end the cursor has already passed.
    EXPECT_EQ(split_frames_seekable(out("behind.mp3").c_str(), input, nullptr, 1.0f, 0.5f, 0, 0.0f),
              split_empty);
    EXPECT_FALSE(fs::exists(out("behind.mp3")));
    EXPECT_EQ(input.walk.last_end, cut);
    EXPECT_EQ(split_frames_seekable(out("b.mp3").c_str(), input, nullptr, 1.0f, end_of_input, 0, 0.0f),
              split_end_of_input);

    // The first fresh piece walked the cursor to 0.5 s and never back: the pieces start there.
    Bytes joined = read_bytes(out("a.mp3"));
    append(joined, read_bytes(out("b.mp3")));
    // 0.5 s holds 19 whole frames (19.14); the cursor stops on the 19th, 18 frames in.
    const std::size_t skipped = 18;
    EXPECT_EQ(joined, tail(stream, skipped * mpeg1_stereo.frame_size));
}

// The header walk copies a piece in blocks of 256 KiB, each written whole but for a header word
// across its end, which the next block takes and makes up for. Here the headers of the first
// piece lie 2, 1 and 1 bytes before the ends of its first three blocks (628 frames of 417 or
// 418 bytes each), and a later piece starts elsewhere: every byte goes into one piece, in order.
TEST_F(FrameSplitterTest, HeaderWalkKeepsEveryByteWhereHeadersLieAcrossItsBlocks)
{
    Bytes stream;
    std::uint32_t marker = 1;
    for (const int padded : {266, 269, 268, 0}) {
        for (int i = 0; i < 628; ++i) {
            Bytes frame = silent_frame(mpeg1_stereo, marker++);
            if (i < padded) {
                frame[2] |= 0x02;
                frame.push_back(0);
            }
            append(stream, frame);
        }
    }
    for (const std::size_t across : {262142u, 524287u, 786431u})
        ASSERT_EQ(get_be(stream, across) & 0xFFFFFD00u, mpeg1_stereo.header) << across;
    for (const std::vector<float>& cuts : {std::vector<float>{0.0f, end_of_input}, {0.0f, 30.0f, 40.5f, end_of_input}}) {
        Mp3Input& input = open_bytes(stream);
        Bytes joined;
        for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
            const std::string name = out("piece" + std::to_string(k) + ".mp3");
            const int result = split_frames_seekable(name.c_str(), input, nullptr, cuts[k], cuts[k + 1], 0, 0.0f);
            EXPECT_EQ(result, k + 2 == cuts.size() ? split_end_of_input : split_ok) << k;
            append(joined, read_bytes(name));
        }
        EXPECT_TRUE(joined == stream) << cuts.size() - 1 << " pieces";
        input_.reset();
        std::fclose(file_);
        file_ = nullptr;
    }
}

TEST_F(FrameSplitterTest, HeaderWalkBeginBeyondTheInputWritesNothing)
{
    Bytes stream;
    for (std::uint32_t i = 1; i <= 20; ++i) {
        append(stream, silent_frame(mpeg1_stereo, i));
    }
    Mp3Input& input = open_bytes(stream);
    EXPECT_EQ(split_frames_seekable(out("late.mp3").c_str(), input, nullptr, 60.0f, end_of_input, 0, 0.0f),
              split_cannot_start);
    EXPECT_FALSE(fs::exists(out("late.mp3")));
}

// Input of a Xing frame and marked frames 1..n for the decoding walk.
Bytes marked_stream_with_xing(std::uint32_t frames)
{
    Bytes stream = synthetic::xing_frame("Xing", 3, frames, frames * 417, mpeg1_stereo);
    for (std::uint32_t i = 1; i <= frames; ++i) {
        append(stream, silent_frame(mpeg1_stereo, i));
    }
    return stream;
}

std::vector<std::uint32_t> markers_of(const Bytes& piece, std::size_t tag_size)
{
    std::vector<std::uint32_t> markers;
    for (std::size_t at = mpeg1_stereo.frame_size; at + mpeg1_stereo.frame_size <= piece.size() - tag_size;
         at += mpeg1_stereo.frame_size) {
        markers.push_back(get_be(piece, at + marker_at));
    }
    return markers;
}

TEST_F(FrameSplitterTest, ForwardWalkWritesEveryFrameAndCountsAtTheEnd)
{
    const Bytes stream = marked_stream_with_xing(30);
    Mp3Input& input = open_bytes(stream);
    const Bytes input_xing(stream.begin(), stream.begin() + 417);

    // Frame i starts trunc(i x 2.612) cs in: 0, 2, 5, 7, 10, ... The first piece ends with the
    // first frame that starts after 5 cs.
    Id3v1Tag tag = {'T', 'A', 'G', 'x'};
    EXPECT_EQ(split_frames_stream(out("one.mp3").c_str(), input, &tag, 0.0f, 0.05f), split_ok);
    const Bytes one = read_bytes(out("one.mp3"));
    ASSERT_EQ(one.size(), 5 * 417u + 128);
    EXPECT_EQ(markers_of(one, 128), (std::vector<std::uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(get_be(one, 40 + 4), 4u);
    EXPECT_EQ(get_be(one, 40 + 8), 5 * 417u);
    EXPECT_TRUE(std::equal(tag.begin(), tag.end(), one.end() - 128));

    EXPECT_EQ(split_frames_stream(out("two.mp3").c_str(), input, nullptr, 0.05f, end_of_input), split_end_of_input);
    const Bytes two = read_bytes(out("two.mp3"));
    const std::vector<std::uint32_t> markers = markers_of(two, 0);
    ASSERT_EQ(markers.size(), 26u);  // the last frame too
    EXPECT_EQ(markers.front(), 5u);
    for (std::size_t i = 1; i < markers.size(); ++i) {
        EXPECT_EQ(markers[i], markers[i - 1] + 1);
    }
    EXPECT_EQ(two.size(), (markers.size() + 1) * 417);
    EXPECT_EQ(input.walk.frame_count, 30u);
    EXPECT_EQ(get_be(two, 40 + 4), markers.size());
    EXPECT_EQ(get_be(two, 40 + 8), two.size());
    for (std::size_t i = 0; i < 417; ++i) {
        if (i < 44 || i >= 52) {
            ASSERT_EQ(two[i], input_xing[i]) << i;
        }
    }
}

// Without a new tag the input's own ID3v1 tag stays behind the last piece read forward; the Xing
// byte count covers the frames, as players and checkers read it, and not the tag.
TEST_F(FrameSplitterTest, ForwardWalkKeepsTheInputTagOutOfTheXingByteCount)
{
    Bytes stream = marked_stream_with_xing(12);
    Bytes input_tag(128, 0);
    input_tag[0] = 'T', input_tag[1] = 'A', input_tag[2] = 'G', input_tag[3] = 'v';
    append(stream, input_tag);
    Mp3Input& input = open_bytes(stream);
    EXPECT_EQ(split_frames_stream(out("all.mp3").c_str(), input, nullptr, 0.0f, end_of_input), split_end_of_input);
    const Bytes all = read_bytes(out("all.mp3"));
    ASSERT_EQ(all.size(), 13 * 417u + 128);
    EXPECT_EQ(Bytes(all.end() - 128, all.end()), input_tag);
    EXPECT_EQ(get_be(all, 40 + 4), 12u);
    EXPECT_EQ(get_be(all, 40 + 8), 13 * 417u);
}

// The frame a forward piece ends with, by formula, is the one the walk's own timer finds: frame i
// elapsed at i frame durations summed by libmad, in whole centiseconds, for every frame length
// and sample rate of MPEG audio.
TEST(FirstFrameAfterTest, AgreesWithTheWalksTimer)
{
    struct Format {
        std::int32_t mpeg_id;
        std::int32_t layer;
        std::int32_t sample_rate;
    };
    const Format formats[] = {{1, 3, 44100}, {1, 3, 48000}, {1, 3, 32000}, {0, 3, 22050}, {0, 3, 24000},
                              {0, 3, 16000}, {0, 3, 11025}, {0, 3, 12000}, {0, 3, 8000},  {1, 2, 44100},
                              {0, 2, 22050}, {1, 1, 48000}, {0, 1, 16000}};
    for (const Format& format : formats) {
        SCOPED_TRACE(std::to_string(format.sample_rate) + " Hz, layer " + std::to_string(format.layer));
        StreamInfo info{};
        info.mpeg_id = format.mpeg_id;
        info.layer = format.layer;
        info.sample_rate = format.sample_rate;
        const mad_timer_t duration = frame_duration(info);
        mad_timer_t timer = mad_timer_zero;
        std::uint64_t frame = 0;
        for (std::uint32_t centiseconds = 0; centiseconds < 3000; centiseconds += 7) {
            // The walk's frame: the first whose elapsed time is above the end.
            while (static_cast<std::uint32_t>(mad_timer_count(timer, MAD_UNITS_CENTISECONDS)) <= centiseconds) {
                mad_timer_add(&timer, duration);
                ++frame;
            }
            ASSERT_EQ(first_frame_after(info, 0, centiseconds), frame) << centiseconds << " cs";
            EXPECT_EQ(first_frame_after(info, frame + 5, centiseconds), frame + 5) << "never before the start";
        }
    }
    // The largest end a time can give stays in range.
    StreamInfo info{};
    info.mpeg_id = 1;
    info.layer = 3;
    info.sample_rate = 48000;
    EXPECT_EQ(first_frame_after(info, 0, 0xFFFFFFFFu), 1789569707u);
}

// The Xing frame that a forward piece sends into a pipe before its frames: the input's frame
// (flags 3 at 40: frame count, byte count) with the byte count taken out and the bytes behind it
// moved forward, and the frame count its cut times give.
Bytes counted_ahead(const Bytes& stream, std::uint32_t frames)
{
    Bytes frame(stream.begin(), stream.begin() + 417);
    frame.erase(frame.begin() + 48, frame.begin() + 52);
    frame.push_back(0);
    frame.push_back(0);
    frame.push_back(0);
    frame.push_back(0);
    synthetic::put_word(frame, 40, 1);
    synthetic::put_word(frame, 44, frames);
    return frame;
}

// Into a pipe the counts cannot be put back: each piece's Xing frame is made before its frames,
// counted from its cut times (the rest of the input by the input's own count), and a piece that
// the input ends short of its end time says that its count is too high.
TEST_F(FrameSplitterTest, ForwardWalkIntoAPipeCountsEachPieceFromItsTimes)
{
    const Bytes stream = marked_stream_with_xing(30);
    for (const bool to_the_end : {true, false}) {
        SCOPED_TRACE(to_the_end ? "second piece to the end" : "second piece past the end");
        input_.reset();
        if (file_ != nullptr) {
            std::fclose(file_);
            file_ = nullptr;
        }
        Mp3Input& input = open_bytes(stream);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        StandardOutputRedirect redirect(ends[1]);

        testing::internal::CaptureStderr();
        const int first = split_frames_stream("-", input, nullptr, 0.0f, 0.05f);
        const int second = split_frames_stream("-", input, nullptr, 0.05f, to_the_end ? end_of_input : 2.0f);
        const std::string errors = testing::internal::GetCapturedStderr();
        redirect.restore();
        EXPECT_EQ(first, split_ok);
        EXPECT_EQ(second, split_end_of_input);

        Bytes piped;
        unsigned char chunk[4096];
        ssize_t got = 0;
        while ((got = read(ends[0], chunk, sizeof chunk)) > 0) {
            piped.insert(piped.end(), chunk, chunk + got);
        }
        close(ends[0]);
        // Frames 1 to 4, then 5 to 30, each piece behind its own Xing frame.
        ASSERT_EQ(piped.size(), 5 * 417u + 27 * 417u);
        EXPECT_EQ(Bytes(piped.begin(), piped.begin() + 417), counted_ahead(stream, 4));
        const Bytes two = tail(piped, 5 * 417);
        EXPECT_EQ(markers_of(two, 0).front(), 5u);
        // 2 s ends with frame 77, the first past 200 cs: frames 4 to 77 are counted.
        EXPECT_EQ(Bytes(two.begin(), two.begin() + 417), counted_ahead(stream, to_the_end ? 26 : 74));
        if (to_the_end) {
            EXPECT_EQ(errors, "");
        } else {
            EXPECT_EQ(errors, "\nWarning: the input ended before the piece's end time: its Xing frame counts 74 "
                              "frames where it holds 26, so players take it for longer than it is.\n");
        }
    }
}

// "-o -" with standard output redirected into a file: every piece's counts belong in its own Xing
// frame; a file opened for appending cannot take them there once written, so they are made ahead.
TEST_F(FrameSplitterTest, DecodingWalkPiecesToRedirectedStandardOutputKeepTheirOwnCounts)
{
    for (const bool appending : {false, true}) {
        SCOPED_TRACE(appending ? "appending" : "truncating");
        const Bytes stream = marked_stream_with_xing(30);
        input_.reset();
        if (file_ != nullptr) {
            std::fclose(file_);
            file_ = nullptr;
        }
        Mp3Input& input = open_bytes(stream);
        const std::string target = out("stdout.mp3");
        std::remove(target.c_str());
        const int fd = open(target.c_str(), O_WRONLY | O_CREAT | (appending ? O_APPEND : O_TRUNC), 0644);
        ASSERT_GE(fd, 0);

        StandardOutputRedirect redirect(fd);
        testing::internal::CaptureStderr();
        const int first = split_frames_stream("-", input, nullptr, 0.0f, 0.05f);
        const int second = split_frames_stream("-", input, nullptr, 0.05f, 0.1f);
        const std::string errors = testing::internal::GetCapturedStderr();
        redirect.restore();

        EXPECT_EQ(first, split_ok);
        EXPECT_EQ(second, split_ok);
        const Bytes written = read_bytes(target);
        ASSERT_EQ(written.size(), 5 * 417u + 3 * 417u);  // frames 1 to 4 and 5, 6 behind their Xing frames
        const Bytes piece_two = tail(written, 5 * 417);
        if (appending) {
            // Counted ahead, as into a pipe.
            EXPECT_EQ(errors, "");
            EXPECT_EQ(Bytes(written.begin(), written.begin() + 417), counted_ahead(stream, 4));
            EXPECT_EQ(Bytes(piece_two.begin(), piece_two.begin() + 417), counted_ahead(stream, 2));
        } else {
            EXPECT_EQ(errors, "");
            EXPECT_EQ(get_be(written, 44), 4u);
            EXPECT_EQ(get_be(written, 48), 5 * 417u);
            EXPECT_EQ(get_be(piece_two, 44), 2u);
            EXPECT_EQ(get_be(piece_two, 48), 3 * 417u);
            EXPECT_EQ(markers_of(piece_two, 0), (std::vector<std::uint32_t>{5, 6}));
        }
    }
}

TEST_F(FrameSplitterTest, DecodingWalkBeginAfterTheInputEndsIsRefused)
{
    Mp3Input& input = open_bytes(marked_stream_with_xing(10));
    EXPECT_EQ(split_frames_stream(out("late.mp3").c_str(), input, nullptr, 5.0f, end_of_input), split_cannot_start);
    EXPECT_FALSE(fs::exists(out("late.mp3")));
}

}  // namespace

namespace {

// A Xing frame count worth less than a second gives no total time, so nothing puts the frame
// counter back; the walk itself starts counting at the first audio frame.
TEST_F(FrameSplitterTest, XingCountUnderASecondDoesNotShortenTheFirstPiece)
{
    Mp3Input& input = open_bytes(marked_stream_with_xing(30));
    ASSERT_EQ(input.total_seconds, 0);
    ASSERT_EQ(input.walk.frame_count, 30u);
    EXPECT_EQ(split_frames_seekable(out("a.mp3").c_str(), input, nullptr, 0.0f, 0.1f, 0, 0.0f), split_ok);
    // Frames 1 to trunc(0.1 x 38.28) = 3, behind the Xing copy.
    const Bytes piece = read_bytes(out("a.mp3"));
    EXPECT_EQ(markers_of(piece, 0), (std::vector<std::uint32_t>{1, 2, 3}));
}

}  // namespace
