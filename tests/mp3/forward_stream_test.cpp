// Cutting inputs that are read forward only, on small synthetic streams that each carry one fault
// a real file may have: junk between frames, frames libmad cannot decode, and headers inside the
// audio data that a search could take for a frame. Whatever the fault, the pieces hold every byte
// from the first audio frame on, and a pipe cuts where the file is cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/splitpoint.h"
#include "mp3/frames/frame_header.h"
#include "mp3/input/mp3_analysis.h"
#include "mp3/bytes/byte_source.h"
#include "mp3/input/mp3_input.h"
#include "mp3/cutting/splitter.h"
#include "support/files.h"
#include "support/synthetic_stream.h"

namespace {

namespace fs = std::filesystem;

// Frame k of the stream carries k at byte 200, so that a piece shows which frames it holds.
Bytes marked_frames(int count)
{
    Bytes stream;
    for (int k = 0; k < count; ++k) {
        Bytes frame = synthetic::frame();
        synthetic::put_word(frame, 200, static_cast<std::uint32_t>(k));
        synthetic::append(stream, frame);
    }
    return stream;
}

constexpr std::size_t frame_size = synthetic::cbr128_size;

struct Fault {
    const char* what;
    Bytes stream;
    std::uint32_t sync_errors;  // what the frame walks count over the whole input
};

// One stray byte after every tenth frame.
Fault stray_bytes()
{
    Bytes stream;
    const Bytes frames = marked_frames(120);
    for (int k = 0; k < 120; ++k) {
        const auto frame_start = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(k) * frame_size);
        const auto frame_length = static_cast<std::ptrdiff_t>(frame_size);
        stream.insert(stream.end(), frames.begin() + frame_start, frames.begin() + frame_start + frame_length);
        if (k % 10 == 9 && k != 119)
            stream.push_back(0x5A);
    }
    return {"stray_bytes", stream, 11};
}

// Side information that sends libmad's main data pointer outside the stream: the decoder gives
// these frames up, the header walk keeps them.
Fault damaged_side_information()
{
    Bytes stream = marked_frames(120);
    for (const int k : {10, 40, 41, 90})
        std::memset(stream.data() + k * frame_size + 4, 0xFF, synthetic::mpeg1_stereo_side_info);
    return {"damaged_side_information", stream, 0};
}

// At 0.5 s the byte offset is 8000, inside frame 19 (7923..8340). A header of the stream's own
// format sits at 8100, but nothing confirms it; a Layer II header sits at 8200 and one frame
// length behind it another header does confirm it. The cut belongs on frame 20.
Fault false_headers_after_a_cut()
{
    Bytes stream = marked_frames(120);
    synthetic::put_word(stream, 8100, synthetic::cbr128_word);
    synthetic::put_word(stream, 8200, 0xFFFD9064u);  // MPEG-1 Layer II, 160 kbit/s, 44.1 kHz
    synthetic::put_word(stream, 8200 + frame_size, synthetic::cbr128_word);
    return {"false_headers_after_a_cut", stream, 0};
}

class ForwardStream : public testing::TestWithParam<Fault> {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "segmora-forward-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        write_file(dir_ / "input.mp3", GetParam().stream);
    }
    void TearDown() override { fs::remove_all(dir_); }

    struct Open {
        std::FILE* file = nullptr;
        bool piped = false;
        Mp3InputOwner input;
        ~Open()
        {
            input.reset();
            if (file != nullptr)
                piped ? pclose(file) : std::fclose(file);
        }
    };

    void open(Open& open, bool piped, bool frame_mode)
    {
        const std::string path = (dir_ / "input.mp3").string();
        open.piped = piped;
        open.file = piped ? popen(("cat '" + path + "'").c_str(), "r") : std::fopen(path.c_str(), "rb");
        ASSERT_NE(open.file, nullptr);
        open.input = open_mp3_input(open.file, true, frame_mode);
        ASSERT_TRUE(open.input);
        open.input->sync_question.pending = false;
    }

    // Cuts the input at the times and returns the pieces.
    std::vector<Bytes> cut(bool piped, bool frame_mode, const std::vector<float>& times, std::uint32_t* sync_errors)
    {
        Open input;
        open(input, piped, frame_mode);
        std::vector<Bytes> pieces;
        if (!input.input)
            return pieces;
        choose_byte_source(*input.input, !piped);
        for (std::size_t k = 1; k < times.size(); ++k) {
            const std::string name = (dir_ / ("piece" + std::to_string(k))).string();
            const int expected = k + 1 == times.size() ? split_end_of_input : split_ok;
            EXPECT_EQ(split_piece(*input.input, {.output_name = name.c_str(), .begin = times[k - 1], .end = times[k]}),
                      expected)
                << (piped ? "pipe" : "file") << " piece " << k;
            pieces.push_back(read_bytes(name));
        }
        *sync_errors = input.input->walk.sync_errors;
        return pieces;
    }

    fs::path dir_;
};

Bytes joined(const std::vector<Bytes>& pieces)
{
    Bytes all;
    for (const Bytes& piece : pieces)
        synthetic::append(all, piece);
    return all;
}

TEST_P(ForwardStream, ByteModePiecesFromAPipeAreTheFilesPieces)
{
    const std::vector<float> times{0.0f, 0.5f, 1.0f, 2.0f, end_of_input};
    std::uint32_t errors = 0;
    const std::vector<Bytes> from_file = cut(false, false, times, &errors);
    const std::vector<Bytes> from_pipe = cut(true, false, times, &errors);
    EXPECT_TRUE(joined(from_pipe) == GetParam().stream);
    ASSERT_EQ(from_pipe.size(), from_file.size());
    for (std::size_t k = 0; k < from_pipe.size(); ++k)
        EXPECT_TRUE(from_pipe[k] == from_file[k]) << "piece " << k + 1;
    // Every cut lies on a frame of the stream's own format.
    std::size_t at = 0;
    for (std::size_t k = 0; k + 1 < from_pipe.size(); ++k) {
        at += from_pipe[k].size();
        ASSERT_LT(at + 4, GetParam().stream.size());
        const Bytes& s = GetParam().stream;
        EXPECT_EQ((std::uint32_t{s[at]} << 24) | (std::uint32_t{s[at + 1]} << 16) | (std::uint32_t{s[at + 2]} << 8) | s[at + 3],
                  synthetic::cbr128_word)
            << "cut " << k + 1 << " at " << at;
    }
}

TEST_P(ForwardStream, FrameWalkKeepsEveryFrameAndCountsSyncErrorsAsTheHeaderWalk)
{
    const std::vector<float> times{0.0f, 0.5f, 1.0f, 2.0f, end_of_input};
    std::uint32_t file_errors = 0;
    std::uint32_t pipe_errors = 0;
    const std::vector<Bytes> from_file = cut(false, true, times, &file_errors);
    const std::vector<Bytes> from_pipe = cut(true, true, times, &pipe_errors);
    EXPECT_TRUE(joined(from_pipe) == GetParam().stream);
    EXPECT_TRUE(joined(from_file) == GetParam().stream);
    EXPECT_EQ(pipe_errors, GetParam().sync_errors);
    EXPECT_EQ(file_errors, GetParam().sync_errors);
}

INSTANTIATE_TEST_SUITE_P(Faults, ForwardStream,
                         testing::Values(stray_bytes(), damaged_side_information(), false_headers_after_a_cut()),
                         [](const testing::TestParamInfo<Fault>& info) { return std::string(info.param.what); });

// The confirmed search of a seekable input turns away the Layer II header too, so that both ways
// find the same frames.
TEST(ConfirmedSearch, TakesOnlyFramesThatAgreeWithTheStream)
{
    const Fault fault = false_headers_after_a_cut();
    synthetic::Input file(fault.stream, synthetic::Backing::file);
    Mp3InputOwner input = open_mp3_input(file.get(), true, false);
    ASSERT_TRUE(input);
    EXPECT_EQ(find_frame(*input, 8000), 20 * static_cast<std::int64_t>(frame_size));
    EXPECT_TRUE(header_agrees(synthetic::cbr128_word, input->info));
    EXPECT_FALSE(header_agrees(0xFFFD9064u, input->info));  // Layer II
    EXPECT_FALSE(header_agrees(0xFFF39064u, input->info));  // MPEG-2
    EXPECT_FALSE(header_agrees(0xFFFB9464u, input->info));  // 48 kHz
    EXPECT_FALSE(header_agrees(0xFFEB9064u, input->info));  // the reserved version
}

}  // namespace

namespace {

// An input that serves its bytes and then fails to read: a pipe from a program that crashed, a
// disk that gave up.
struct FailingSource {
    Bytes bytes;
    std::size_t served = 0;
};

ssize_t read_then_fail(void* cookie, char* buffer, std::size_t size)
{
    auto* source = static_cast<FailingSource*>(cookie);
    if (source->served == source->bytes.size()) {
        errno = EIO;
        return -1;
    }
    const std::size_t count = std::min(size, source->bytes.size() - source->served);
    std::memcpy(buffer, source->bytes.data() + source->served, count);
    source->served += count;
    return static_cast<ssize_t>(count);
}

// A read error is not the end of the input: the piece it cuts short is reported as failed and
// removed, not kept as the input's last piece.
TEST(ForwardRead, ErrorIsNotTheEndOfTheInput)
{
    for (const bool frame_mode : {false, true}) {
        SCOPED_TRACE(frame_mode ? "frame walk" : "byte copy");
        FailingSource source{marked_frames(200)};
        cookie_io_functions_t functions{read_then_fail, nullptr, nullptr, nullptr};
        std::FILE* file = fopencookie(&source, "rb", functions);
        ASSERT_NE(file, nullptr);
        TempDir dir;
        {
            Mp3InputOwner input = open_mp3_input(file, true, frame_mode);
            ASSERT_TRUE(input);
            choose_byte_source(*input, false);
            EXPECT_EQ(split_piece(*input, {.output_name = (dir / "one").c_str(), .begin = 0.0f, .end = 1.0f}), split_ok);
            EXPECT_EQ(split_piece(*input, {.output_name = (dir / "two").c_str(), .begin = 1.0f, .end = end_of_input}), split_buffer_error);
        }
        std::fclose(file);
        EXPECT_TRUE(fs::exists(dir / "one"));
        EXPECT_FALSE(fs::exists(dir / "two"));
    }
}

}  // namespace
