/*
 * Checks how an MP3 input is opened and analysed, then walked frame by frame, searched by file
 * offset and cut. The tests take a stream from a fixture file, a synthetic file or memory stream,
 * or a pipe, pass it to open_mp3_input, and compare the fields of the resulting Mp3Input or the
 * reason for a refusal. The kind of stream matters, because the known length depends on what its
 * status reports. The input goes on reading from the stream it was given, so the stream is
 * declared first and outlives it. Smaller tests cover the question asked after too many sync
 * errors, the search for the Xing tag and the file length.
 */
#include "driver/question.h"
#include "mp3/input/mp3_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "common/exit.h"
#include "common/file_length.h"
#include "mp3/input/mp3_analysis.h"
#include "mp3/input/mp3_decoder.h"
#include "mp3/cutting/splitter.h"
#include "support/synthetic_stream.h"

namespace {

using synthetic::Backing;
using synthetic::Bytes;

const std::vector<AnalysisWarning> switched = {AnalysisWarning::switched_to_frame_mode};
const std::vector<AnalysisWarning> no_warnings;

// The result is null when the fixture cannot be opened, so callers assert on it before they use
// it.
FileOwner open_fixture(const char* name)
{
    return FileOwner(std::fopen(fixture(name).c_str(), "rb"));
}

struct FixtureCase {
    const char* name;
    int mpeg_id, layer, channel_mode, sample_rate, byte_rate;
    // Sample rate over samples per frame: 44100 / 1152 and 22050 / 576 are both 38.28125, 11025 /
    // 576 is 19.140625. A float holds these values exactly, so the test can compare them with
    // plain equality.
    float frames_per_second;
    // Where the audio starts, behind an ID3v2 tag or a Xing/Info frame. With such a frame of 417
    // bytes at the start of the file, this is 417 and not 0.
    std::int64_t first_frame_offset;
    int frame_mode;  // after the analysis, started outside frame mode
    int xing_size;
    // Whole seconds, rounded down: 231 * 1152 / 44100 is 6.03 and gives 6, while 71990 bytes at
    // 24000 bytes per second is 2.99 and gives 2.
    int total_seconds;
    // The count from the Xing/Info frame, or 1 where there is none.
    std::uint32_t frame_count;
};

// Expected values follow from the fixture script: tag sizes, encoder settings and the frame
// counts that the encoder wrote into its Xing/Info frames (231 and 116 frames of 1152 samples).
// Without such a frame the total time is the whole seconds of the bytes behind the first frame at
// the first frame's byte rate: 96676, 96548, 24450, 12538, 71990 and 835 bytes.
const FixtureCase fixture_cases[] = {
    {"cbr128_tags.mp3", 1, 3, 2, 44100, 16000, 38.28125f, 1000, 0, 0, 6, 1},
    {"cbr128_plain.mp3", 1, 3, 2, 44100, 16000, 38.28125f, 0, 0, 0, 6, 1},
    {"vbr_xing.mp3", 1, 3, 2, 44100, 16000, 38.28125f, 417, 1, 417, 6, 231},
    {"cbr_info.mp3", 1, 3, 2, 44100, 16000, 38.28125f, 417, 1, 417, 3, 116},
    {"mpeg2_mono.mp3", 0, 3, 0, 22050, 8000, 38.28125f, 0, 0, 0, 3, 1},
    {"mpeg25.mp3", 0, 3, 0, 11025, 4000, 19.140625f, 0, 0, 0, 3, 1},
    {"layer2.mp2", 1, 2, 3, 44100, 24000, 38.28125f, 0, 0, 0, 2, 1},
    {"two_frames.mp3", 1, 3, 2, 44100, 16000, 38.28125f, 0, 0, 0, 0, 1},
};

TEST(OpenMp3Input, Fixtures)
{
    for (const FixtureCase& c : fixture_cases) {
        SCOPED_TRACE(c.name);
        FileOwner file = open_fixture(c.name);
        ASSERT_NE(file, nullptr);
        // Only one stderr capture can be active at a time in GoogleTest, so each pass ends its
        // capture right after the call, ahead of any assertion that could leave the test.
        testing::internal::CaptureStderr();
        AnalysisReport report;
        Mp3InputOwner input = open_mp3_input(file.get(), false, false, report);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_NE(input, nullptr);
        const StreamInfo& info = input->info;
        EXPECT_EQ(info.mpeg_id, c.mpeg_id);
        EXPECT_EQ(info.layer, c.layer);
        EXPECT_EQ(info.channel_mode, c.channel_mode);
        EXPECT_EQ(info.sample_rate, c.sample_rate);
        EXPECT_EQ(info.byte_rate, c.byte_rate);
        EXPECT_EQ(info.frames_per_second, c.frames_per_second);
        EXPECT_EQ(info.first_frame_offset, c.first_frame_offset);
        // The position counts up to the first audio frame only, although the read buffer already
        // holds bytes behind it.
        EXPECT_EQ(input->decoder.stream_pos, c.first_frame_offset);
        EXPECT_EQ(info.first_header.offset, c.first_frame_offset);
        EXPECT_EQ(input->frame_mode, c.frame_mode);
        EXPECT_EQ(info.xing_size, c.xing_size);
        EXPECT_EQ(input->total_seconds, c.total_seconds);
        EXPECT_EQ(input->walk.frame_count, c.frame_count);
        EXPECT_TRUE(input->walk.cursor_unset);
        EXPECT_EQ(report.warnings, c.xing_size > 0 ? switched : no_warnings);
        // The remembered frame is the first audio frame, still in the buffer.
        const unsigned char* const frame = input->decoder.read_buffer.data() + input->decoder.frame_offset;
        // A frame header is stored big-endian, so the four bytes are put together by hand to get
        // the same word on any machine.
        const std::uint32_t word = (std::uint32_t{frame[0]} << 24) | (std::uint32_t{frame[1]} << 16) |
                                   (std::uint32_t{frame[2]} << 8) | frame[3];
        EXPECT_EQ(word, input->header_search.word);
        // Bitrate index 0 stands for free format, which the analysis refuses.
        EXPECT_NE(header_bitrate_index(word), 0);
        EXPECT_EQ(input->decoder.frame_length, info.first_header.frame_size);
        // Reading the word from the file as well shows that the offset in the buffer and the
        // offset in the file mean the same frame.
        std::uint32_t on_disk = 0;
        ASSERT_EQ(read_word_at(file.get(), c.first_frame_offset, SEEK_SET, on_disk), 0);
        EXPECT_EQ(on_disk, word);
        if (c.xing_size > 0) {
            // Four header bytes, 32 bytes of side information for MPEG-1 stereo and the four
            // letters of the tag: the offset points just behind the tag, not at it.
            EXPECT_EQ(info.xing_offset, 4 + 32 + 4);
            EXPECT_EQ(xing_tag_offset(*input), info.xing_offset);
            EXPECT_EQ(info.xing_frame[0], 0xFF);
        }
    }
}

TEST(OpenMp3Input, XingWarningOnlyWhenItSwitchesMode)
{
    // Quiet or not, the warning is reported; the driver leaves it unshown in a quiet run.
    struct Case {
        bool quiet, frame_mode;
    };
    // The starting mode alone decides on the warning, since the fixture's Xing frame turns frame
    // mode on in each case. Being quiet decides only whether the question about sync errors is
    // still to be asked.
    for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
        FileOwner file = open_fixture("vbr_xing.mp3");
        ASSERT_NE(file, nullptr);
        testing::internal::CaptureStderr();
        AnalysisReport report;
        Mp3InputOwner input = open_mp3_input(file.get(), c.quiet, c.frame_mode, report);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(report.warnings, c.frame_mode ? no_warnings : switched);
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->frame_mode, 1);
        EXPECT_EQ(input->sync_question.pending, !c.quiet);
    }
}

TEST(OpenMp3Input, FrameModeLeavesTotalTimeUnknownWithoutXing)
{
    FileOwner file = open_fixture("cbr128_tags.mp3");
    ASSERT_NE(file, nullptr);
    Mp3InputOwner input = open_mp3_input(file.get(), true, true);
    ASSERT_NE(input, nullptr);
    // In frame mode the time comes from a frame count, and this file has none. The length is still
    // known and includes the tags: 1000 bytes ahead of the first frame and 96676 from there on.
    EXPECT_EQ(input->total_seconds, 0);
    EXPECT_EQ(input->info.length, 97676);
}

TEST(OpenMp3Input, InputsThatAreNotAStream)
{
    // The four size bytes carry seven bits each, so 0x7F four times claims 268435455 bytes in an
    // input of 300.
    Bytes id3_past_end = {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
    id3_past_end.resize(300, 0);
    Bytes truncated = synthetic::frame();
    truncated.resize(120);
    const Bytes noise = synthetic::noise(20000);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"one frame", synthetic::frame()},
        {"truncated frame", truncated},
        {"0xFF bytes", Bytes(10000, 0xFF)},
        {"zero bytes", Bytes(10000, 0)},
        {"noise", noise},
        {"ID3v2 size past the end", id3_past_end},
    };
    // Each input goes through both backings, because a refusal must not depend on whether the
    // stream can report its length.
    for (const Case& c : cases)
        for (Backing backing : {Backing::file, Backing::memory}) {
            SCOPED_TRACE(std::string(c.what) + " " + synthetic::backing_name(backing));
            synthetic::Input source(c.bytes, backing);
            ASSERT_NE(source.get(), nullptr);
            AnalysisReport report;
            EXPECT_EQ(open_mp3_input(source.get(), true, false, report), nullptr);
            EXPECT_EQ(report.failure, analysis_not_mp3);
        }
    for (const char* name : {"one_frame.mp3", "not_mp3.bin"}) {
        SCOPED_TRACE(name);
        FileOwner file = open_fixture(name);
        ASSERT_NE(file, nullptr);
        AnalysisReport report;
        EXPECT_EQ(open_mp3_input(file.get(), true, false, report), nullptr);
        EXPECT_EQ(report.failure, analysis_not_mp3);
    }
}

// Free-format frames of 200 kbit/s at 44100 Hz: 653 bytes, 654 with the padding bit, which lame
// sets on about every seventeenth frame.
Bytes free_format_frames(int count, std::uint32_t word = 0xFFFB0064u)
{
    Bytes bytes;
    for (int i = 0; i < count; ++i) {
        // 144 * 200000 / 44100 is 653.06, so the missing fraction adds up to a whole byte after
        // about 17 frames. With 40 frames, those at index 16 and 33 get the padding bit 0x200 and
        // the extra byte.
        const bool padded = i % 17 == 16;
        synthetic::append(bytes, synthetic::frame(padded ? word | 0x200u : word, padded ? 654 : 653));
    }
    return bytes;
}

TEST(OpenMp3Input, FreeFormatIsRefusedWithItsOwnReason)
{
    const synthetic::FrameFormat free_format{0xFFFB0064u, 653, synthetic::mpeg1_stereo_side_info};
    Bytes with_info = synthetic::xing_frame("Info", 15, 40, 40 * 653, free_format);
    synthetic::append(with_info, free_format_frames(40));
    // The size bytes 0, 0, 2, 0 hold seven bits each and give 2 * 128 = 256, not counting the
    // ten-byte tag header, so the first frame starts at 266.
    Bytes behind_id3v2 = {'I', 'D', '3', 4, 0, 0, 0, 0, 2, 0};
    behind_id3v2.resize(10 + 256, 0);
    synthetic::append(behind_id3v2, free_format_frames(40));
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"plain", free_format_frames(40)},
        {"behind an Info frame", with_info},
        {"behind an ID3v2 tag", behind_id3v2},
        {"mono", free_format_frames(40, 0xFFFB00C4u)},
    };
    for (const Case& c : cases)
        for (Backing backing : {Backing::file, Backing::memory})
            for (const bool frame_mode : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + " " + synthetic::backing_name(backing) +
                             (frame_mode ? " in frame mode" : ""));
                synthetic::Input source(c.bytes, backing);
                ASSERT_NE(source.get(), nullptr);
                AnalysisReport report;
                EXPECT_EQ(open_mp3_input(source.get(), true, frame_mode, report), nullptr);
                EXPECT_EQ(report.failure, analysis_free_format);
                // An Info frame met before the refusal is still reported.
                const bool info_first = c.bytes == with_info && !frame_mode;
                EXPECT_EQ(report.warnings, info_first ? switched : no_warnings);
            }
    // The reason is only ever set for an input that is refused.
    synthetic::Input source(synthetic::frames(20), Backing::file);
    AnalysisReport report;
    // A value set beforehand shows that a successful open leaves the field untouched. Callers
    // therefore have to look at the returned pointer first and at the reason only when it is null.
    report.failure = 7;
    EXPECT_NE(open_mp3_input(source.get(), true, false, report), nullptr);
    EXPECT_EQ(report.failure, 7);
}

TEST(OpenMp3Input, SyntheticXingFrameCountsAndMemoryStreamLength)
{
    // Flag bit 1 announces a frame count and bit 2 a byte count. With flags 3 both are there; with
    // flags 2 the frame count stays at 1 and the total time at 0.
    struct Case {
        const char* tag;
        std::uint32_t flags;
        int total_seconds;
        std::uint32_t frame_count;
    };
    // 1000 frames of 1152 samples at 44100 Hz last 26.1 s.
    const Case cases[] = {
        {"Xing", 3, 26, 1000},
        {"Info", 3, 26, 1000},
        {"Xing", 2, 0, 1},  // no frame count: nothing to take the time from in frame mode
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " flags " + std::to_string(c.flags));
        Bytes bytes = synthetic::xing_frame(c.tag, c.flags, 1000, 5000000);
        synthetic::append(bytes, synthetic::frames(4));
        // A memory stream has no status: the length stays unknown and the byte count is not taken.
        synthetic::Input source(bytes, Backing::memory);
        Mp3InputOwner input = open_mp3_input(source.get(), true, false);
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->frame_mode, 1);
        EXPECT_EQ(input->info.first_frame_offset, synthetic::cbr128_size);
        EXPECT_EQ(input->info.xing_size, synthetic::cbr128_size);
        EXPECT_EQ(input->walk.frame_count, c.frame_count);
        EXPECT_EQ(input->total_seconds, c.total_seconds);
        EXPECT_EQ(input->info.length, -1);
        EXPECT_EQ(input->info.xing_offset, 40);
    }
}

TEST(OpenMp3Input, XingByteCountStandsInForAnUnknownSize)
{
    // A pipe reports size 0 in its status: the Xing byte count becomes the length.
    Bytes bytes = synthetic::xing_frame("Xing", 3, 1000, 5000000);
    synthetic::append(bytes, synthetic::frames(4));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The whole stream is written before anyone reads, which works only while it fits into the
    // pipe's buffer; five small frames do. A much longer stream would block here for good.
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Without closing the write end, the reader would wait for more data instead of meeting the
    // end of the input.
    close(fds[1]);
    // The stream made by fdopen takes over the read descriptor, so it is not closed separately.
    FileOwner file(fdopen(fds[0], "rb"));
    ASSERT_NE(file, nullptr);
    Mp3InputOwner input = open_mp3_input(file.get(), true, false);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->info.length, 5000000);
    EXPECT_EQ(input->total_seconds, 26);
}

TEST(DecodeFrame, WalksToTheEndOfASyntheticStream)
{
    // 20 frames span several refills of the 4032-byte buffer.
    synthetic::Input source(synthetic::frames(20), Backing::file);
    Mp3InputOwner input = open_mp3_input(source.get(), true, false);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->info.first_frame_offset, 0);
    // The analysis decoded frames 1 and 2; the walk sees 3 to 19 (the last never decodes).
    int decoded = 0;
    int result = 0;
    while ((result = next_frame(*input)) == 1) {
        ++decoded;
        // Offset and length must describe a frame lying completely in the buffered bytes after
        // every step, also when a refill has just replaced the buffer's contents.
        EXPECT_EQ(input->decoder.frame_length, synthetic::cbr128_size);
        EXPECT_EQ(input->decoder.read_buffer[static_cast<std::size_t>(input->decoder.frame_offset)], 0xFF);
        EXPECT_GE(input->decoder.frame_offset, 0);
        EXPECT_LE(input->decoder.frame_offset + input->decoder.frame_length, input->decoder.buffered);
    }
    // The end of the input is -1 from next_frame and -2 from decode_frame. A result of 0 from
    // next_frame means something else, a decoder that cannot go on.
    EXPECT_EQ(result, -1);
    EXPECT_EQ(decoded, 17);
    EXPECT_EQ(input->walk.sync_errors, 0u);
    // The read counter lags the file by what the analysis had buffered after the first frame.
    EXPECT_EQ(input->decoder.stream_pos, 20 * synthetic::cbr128_size - read_buffer_size);
    EXPECT_EQ(decode_frame(*input), -2);
}

TEST(NextFrame, CountsLostSyncOverJunk)
{
    Bytes bytes = synthetic::frames(3);
    // The filler holds no 0xFF byte, so no frame header can begin inside it and the decoder has to
    // search for the next real frame.
    bytes.resize(bytes.size() + 50, 0x55);
    synthetic::append(bytes, synthetic::frames(3));
    synthetic::Input source(bytes, Backing::memory);
    Mp3InputOwner input = open_mp3_input(source.get(), true, false);
    ASSERT_NE(input, nullptr);
    int decoded = 0;
    while (next_frame(*input) == 1)
        ++decoded;
    EXPECT_GT(input->walk.sync_errors, 0u);
    EXPECT_GE(decoded, 2);
}

// Swaps the global stdin for a stream over the given text while the object lives. The stream reads
// straight from text_, so that string must stay unchanged until the stream is closed.
class StdinReplacement {
public:
    explicit StdinReplacement(const std::string& text) : text_(text), saved_(stdin)
    {
        // fmemopen may refuse a size of zero, so an empty answer comes from an empty temporary
        // file, which reports the end of the input at once.
        replacement_ = text_.empty() ? std::tmpfile() : fmemopen(text_.data(), text_.size(), "r");
        stdin = replacement_;
    }
    ~StdinReplacement()
    {
        // stdin goes back first, so that it never refers to a closed stream. The members, text_
        // among them, are destroyed only after this body has closed the replacement.
        stdin = saved_;
        std::fclose(replacement_);
    }

private:
    std::string text_;
    std::FILE* saved_;
    std::FILE* replacement_;
};

TEST(SyncErrorPrompt, OnlyALowerCaseYGoesOn)
{
    struct Case {
        const char* answer;
        bool goes_on;
    };
    // The first character decides: "yes please" goes on, while a capital Y, an empty line and the
    // end of the input all count as a refusal.
    const Case cases[] = {{"y\n", true}, {"yes please\n", true}, {"n\n", false}, {"Y\n", false}, {"", false}, {"\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        auto input = std::make_unique<Mp3Input>();
        input->sync_question.pending = true;
        // stdin is looked up when the question is asked, not when the lambda is made, so the
        // replacement set up on the next line is the one that gets read.
        input->sync_question.ask = [] { ask_to_go_on_past_sync_errors(stdin); };
        StdinReplacement answer(c.answer);
        testing::internal::CaptureStderr();
        // Stays -1 unless an ExitRequest arrives; a refusal is thrown as an exception with status
        // 125 and does not end the process here.
        int status = -1;
        try {
            sync_error_prompt(*input);
        } catch (const ExitRequest& request) {
            status = request.status;
        }
        const std::string printed = testing::internal::GetCapturedStderr();
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(printed.rfind("\nWarning: Too many sync errors! This may not be a mp3 file. Continue? (y/n) ", 0), 0u);
        // Asked once: the walks ask no more, whatever the answer.
        EXPECT_FALSE(input->sync_question.pending);
        if (c.goes_on) {
            EXPECT_EQ(status, -1);
        } else {
            EXPECT_EQ(status, 125);
            EXPECT_NE(printed.find("Error: Aborted.\n"), std::string::npos);
        }
    }
}

// The result is the offset just behind the tag, hence at least 4 when one is found, which leaves 0
// free to mean none. At least one byte has to follow the tag: "...Xing." gives 7, but "....Xing"
// gives 0.
TEST(XingTagOffset, FindsTheTagOnlyBeforeTheLastByte)
{
    struct Case {
        const char* bytes;
        std::int64_t offset;
    };
    const Case cases[] = {
        {"Xing....", 4}, {"..Info..", 6}, {"abcdXin", 0}, {"....Xing", 0}, {"nothing here", 0}, {"...Xing.", 7},
    };
    for (const Case& c : cases) {
        auto input = std::make_unique<Mp3Input>();
        const std::size_t size = std::strlen(c.bytes);
        // The buffer is exactly as long as the text and has no terminating zero, so the search
        // must keep to xing_size.
        input->info.xing_frame = std::make_unique<unsigned char[]>(size);
        std::memcpy(input->info.xing_frame.get(), c.bytes, size);
        input->info.xing_size = static_cast<std::int32_t>(size);
        EXPECT_EQ(xing_tag_offset(*input), c.offset) << c.bytes;
    }
}

TEST(FileLength, FromTheStatusOrMinusOne)
{
    synthetic::Input file(Bytes(1234, 7), Backing::file);
    EXPECT_EQ(file_length(file.get()), 1234);
    synthetic::Input memory(Bytes(1234, 7), Backing::memory);
    EXPECT_EQ(file_length(memory.get()), -1);
}

// A sparse input of over 3 GiB: frames at its start and again past 2 GiB, holes between.
TEST(LargeInput, PositionsPastTwoGibibytes)
{
    // mkdtemp writes the generated name over the six X characters, so this has to be a writable
    // array and not a pointer to a literal.
    char directory[] = "/tmp/segmora_large_XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string path = std::string(directory) + "/large.mp3";
    // 2147484648, which no longer fits into a signed 32-bit integer; an offset narrowed on its way
    // through the code would show up as a wrong position.
    const std::int64_t far = (std::int64_t{1} << 31) + 1000;
    const std::int64_t size = (std::int64_t{3} << 30) + (std::int64_t{1} << 28);
    {
        FileOwner writer(std::fopen(path.c_str(), "wb"));
        ASSERT_NE(writer, nullptr);
        const Bytes start = synthetic::frames(10);
        ASSERT_EQ(std::fwrite(start.data(), 1, start.size(), writer.get()), start.size());
        // Seeking past the end and writing there leaves a hole that reads as zeros. The ftruncate
        // below adds another hole behind the second run of frames.
        ASSERT_EQ(fseeko(writer.get(), static_cast<off_t>(far), SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(start.data(), 1, start.size(), writer.get()), start.size());
        ASSERT_EQ(std::fflush(writer.get()), 0);
        ASSERT_EQ(ftruncate(fileno(writer.get()), static_cast<off_t>(size)), 0);
    }
    FileOwner file(std::fopen(path.c_str(), "rb"));
    ASSERT_NE(file, nullptr);
    Mp3InputOwner input = open_mp3_input(file.get(), true, false);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->info.length, size);
    EXPECT_EQ(input->total_seconds, 218103);  // 3.25 GiB at 16000 bytes/s

    // The searches read the file at its offsets and leave its position where it was.
    const off_t position = ftello(file.get());
    // The search starts 1000 zero bytes ahead of the second run and must stop at its first frame.
    EXPECT_EQ(find_frame(*input, std::int64_t{1} << 31), far);
    EXPECT_EQ(input->header_search.word, synthetic::cbr128_word);
    EXPECT_EQ(ftello(file.get()), position);
    // Starting one byte into the frame at far must not find that frame again, so the next header
    // is the answer.
    EXPECT_EQ(find_header(*input, far + 1), far + synthetic::cbr128_size);
    std::uint32_t word = 0;
    EXPECT_EQ(read_word_at(byte_source(*input), far + 2 * synthetic::cbr128_size, word), 0);
    EXPECT_EQ(word, synthetic::cbr128_word);
    EXPECT_EQ(read_word_at(file.get(), far + 2 * synthetic::cbr128_size, SEEK_SET, word), 0);
    EXPECT_EQ(word, synthetic::cbr128_word);

    // A piece cut at times past 2 GiB: the cuts land on the frames there, nothing of the holes.
    const std::string piece = std::string(directory) + "/piece.mp3";
    // At about 134217 seconds neighbouring floats are 1/64 second apart, which is 250 bytes at
    // this byte rate, so rounding can move a cut by up to 125 bytes. The margins allow for it: the
    // begin stays in the hole ahead of far, and the end, aimed 200 bytes into the sixth frame,
    // stays within that frame, which is then kept whole.
    const float begin = static_cast<float>(static_cast<double>(far - 300) / 16000.0);
    const float end = static_cast<float>(static_cast<double>(far + 5 * synthetic::cbr128_size + 200) / 16000.0);
    EXPECT_EQ(split_piece(*input, {.output_name = piece.c_str(), .begin = begin, .end = end, .threshold = -48.0f}), 0);
    EXPECT_EQ(input->walk.last_end, far + 6 * synthetic::cbr128_size);
    FileOwner written(std::fopen(piece.c_str(), "rb"));
    ASSERT_NE(written, nullptr);
    // Exactly six frames: the piece holds nothing besides the audio that was cut out.
    EXPECT_EQ(file_length(written.get()), 6 * synthetic::cbr128_size);
    written.reset();
    std::remove(piece.c_str());

    // The input lets go before the file it reads from is closed. The directory comes last, because
    // rmdir removes only an empty one.
    input.reset();
    file.reset();
    std::remove(path.c_str());
    rmdir(directory);
}

}  // namespace
