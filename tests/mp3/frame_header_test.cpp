#include "mp3/frames/frame_header.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "mp3/input/mp3_input.h"
#include "support/held_source.h"
#include "support/synthetic_stream.h"

namespace {

using synthetic::Backing;
using synthetic::Bytes;

TEST(HeaderBitrateIndex, ValidityRules)
{
    struct Case {
        std::uint32_t word;
        int index;
    };
    const Case cases[] = {
        {0xFFFB9064u, 9},   // MPEG-1 Layer III 128k 44.1k
        {0xFFFA9064u, 9},   // the same with CRC
        {0xFFF38064u, 8},   // MPEG-2 Layer III
        {0xFFE39064u, 9},   // MPEG-2.5 Layer III (bit 20 clear)
        {0xFFE29064u, 9},   // MPEG-2.5 Layer III with CRC
        {0xFFFD9064u, 9},   // MPEG-1 Layer II
        {0xFFFFFFFFu, 0},   // a run of 0xFF bytes
        {0xFFFF9064u, 0},   // MPEG-1 Layer I without CRC
        {0xFFFE9064u, 0},   // the 0xFFFE form
        {0xFFEF9064u, 0},
        {0xFF7B9064u, 0},   // sync incomplete
        {0xFFF99064u, 0},   // layer 00
        {0xFFFB0064u, 0},   // free format
        {0xFFFBF064u, 0},   // bitrate index 15
        {0xFFFB9C64u, 0},   // sample-rate index 3
        {0x00000000u, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(header_bitrate_index(c.word), c.index) << std::hex << c.word;
}

TEST(BitrateTable, FreeFormatReadsAs128AndIndex15AsZero)
{
    for (const auto& version : bitrate_table)
        for (const auto& row : version) {
            EXPECT_EQ(row[0], 128);
            EXPECT_EQ(row[15], 0);
        }
    EXPECT_EQ(bitrate_table[0][2][14], 320);
    EXPECT_EQ(bitrate_table[1][1][1], 8);
    EXPECT_EQ(bitrate_table[0][0][14], 448);
    EXPECT_STREQ(channel_mode_names[0], "Mono");
    EXPECT_STREQ(channel_mode_names[4], "?");
}

TEST(HeaderSampleRate, FromTheVersionAndTheRateIndex)
{
    struct Case {
        std::uint32_t word;
        std::int32_t rate;
    };
    const Case cases[] = {
        {0xFFFB9064u, 44100},  // MPEG-1, index 0
        {0xFFFB9464u, 48000},  // MPEG-1, index 1
        {0xFFFB9864u, 32000},  // MPEG-1, index 2
        {0xFFF39064u, 22050},  // MPEG-2, index 0
        {0xFFF39464u, 24000},  // MPEG-2, index 1
        {0xFFE39864u, 8000},   // MPEG-2.5, index 2
        {0xFFEB9064u, 0},      // the reserved version
        {0xFFFB9C64u, 0},      // the reserved index
    };
    for (const Case& c : cases)
        EXPECT_EQ(header_sample_rate(c.word), c.rate) << std::hex << c.word;
}

TEST(MakeFrameHeader, LengthFormula)
{
    struct Case {
        std::uint32_t word;
        int mpeg_id, layer, sample_rate;
        int bitrate, padding, frame_size;
    };
    const Case cases[] = {
        {0xFFFB9064u, 1, 3, 44100, 128, 0, 417},
        {0xFFFB9264u, 1, 3, 44100, 128, 1, 418},
        {0xFFF38064u, 0, 3, 22050, 64, 0, 208},
        {0xFFFB0064u, 1, 3, 44100, 128, 0, 417},   // invalid (free format): the 128 entry
        {0xFFFDA064u, 1, 2, 44100, 192, 0, 626},   // MPEG-1 Layer II
        {0xFFE38064u, 0, 3, 11025, 64, 0, 417},    // MPEG-2.5
        {0xFFFBE064u, 1, 3, 32000, 320, 0, 1440},
    };
    for (const Case& c : cases) {
        StreamInfo info{};
        info.mpeg_id = c.mpeg_id;
        info.layer = c.layer;
        info.sample_rate = c.sample_rate;
        const FrameHeader header = make_frame_header(c.word, info, 1234);
        EXPECT_EQ(header.offset, 1234);
        EXPECT_EQ(header.bitrate, c.bitrate) << std::hex << c.word;
        EXPECT_EQ(header.padding, c.padding) << std::hex << c.word;
        EXPECT_EQ(header.frame_size, c.frame_size) << std::hex << c.word;
    }
}

TEST(MakeFrameHeader, UnfilledStreamInfoGivesNoLength)
{
    const FrameHeader header = make_frame_header(0xFFFB9064u, StreamInfo{}, 0);
    EXPECT_EQ(header.frame_size, 0);
}

// The table a long walk takes its headers from says what make_frame_header and the validity test
// say, for every word that shares the stream word's sync, version, layer and sample rate (all
// bitrates, padding, CRC, channel modes and the bits after them); a stream word no valid header
// has gives a table that takes no word.
TEST(FrameHeaderTable, AgreesWithTheWalksOwnStep)
{
    struct Case {
        const char* what;
        std::uint32_t stream_word;
        int mpeg_id, layer, sample_rate;
        bool usable;
    };
    const Case cases[] = {
        {"MPEG-1 Layer III 44.1 kHz", 0xFFFB9064u, 1, 3, 44100, true},
        {"MPEG-1 Layer III 32 kHz with CRC", 0xFFFAE8C4u, 1, 3, 32000, true},
        {"MPEG-2 Layer III 22.05 kHz", 0xFFF38064u, 0, 3, 22050, true},
        {"MPEG-2.5 Layer III 11.025 kHz", 0xFFE38064u, 0, 3, 11025, true},
        {"MPEG-1 Layer II 48 kHz", 0xFFFDA464u, 1, 2, 48000, true},
        {"MPEG-2 Layer I 16 kHz", 0xFFF7A864u, 0, 1, 16000, true},
        {"MPEG-1 Layer I, never valid", 0xFFFF9064u, 1, 1, 44100, false},
        {"reserved sample rate", 0xFFFB9C64u, 1, 3, 44100, false},
        {"reserved layer", 0xFFF99064u, 1, 3, 44100, false},
        {"no sync", 0x00000000u, 1, 3, 44100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamInfo info{};
        info.mpeg_id = c.mpeg_id;
        info.layer = c.layer;
        info.sample_rate = c.sample_rate;
        const FrameHeaderTable table(info, c.stream_word);
        int taken = 0;
        // Every bitrate index, padding bit and private bit, with and without CRC, and each of the
        // low byte's channel modes, mode extensions and flags in a few forms.
        for (std::uint32_t high = 0; high < 0x80; ++high) {
            for (const std::uint32_t low : {0x00u, 0x64u, 0xC4u, 0xFFu}) {
                const std::uint32_t word = (c.stream_word & 0xFFFE0C00u) | ((high & 1u) << 16) |
                                           ((high >> 1 & 0xFu) << 12) | ((high >> 5 & 3u) << 8) | low;
                if (!table.of_the_stream(word))
                    continue;
                ++taken;
                ASSERT_NE(header_bitrate_index(word), 0) << std::hex << word;
                const FrameHeader expected = make_frame_header(word, info, 777);
                const FrameHeader given = table.at(word, 777);
                EXPECT_EQ(given.offset, 777);
                EXPECT_EQ(given.bitrate, expected.bitrate) << std::hex << word;
                EXPECT_EQ(given.padding, expected.padding) << std::hex << word;
                EXPECT_EQ(given.frame_size, expected.frame_size) << std::hex << word;
                EXPECT_EQ(table.frame_size(static_cast<unsigned char>(word >> 8)), expected.frame_size) << std::hex << word;
            }
        }
        // 14 bitrates x padding x private bit x CRC x 4 low bytes.
        EXPECT_EQ(taken, c.usable ? 14 * 2 * 2 * 2 * 4 : 0);
    }
}

class HeaderSearch : public ::testing::TestWithParam<Backing> {
protected:
    std::unique_ptr<Mp3Input> input = std::make_unique<Mp3Input>();
    std::unique_ptr<synthetic::Input> source;

    void open(const Bytes& bytes)
    {
        source = std::make_unique<synthetic::Input>(bytes, GetParam());
        ASSERT_NE(source->get(), nullptr);
        *input = Mp3Input{};
        input->file = source->get();
        input->info.mpeg_id = 1;
        input->info.layer = 3;
        input->info.sample_rate = 44100;
    }
};

TEST_P(HeaderSearch, ReadWordAtTheEnd)
{
    open({1, 2, 3, 4, 5, 6, 7});
    std::uint32_t word = 0;
    EXPECT_EQ(read_word_at(input->file, -4, SEEK_END, word), 0);
    EXPECT_EQ(word, 0x04050607u);
    // Through stdio and through the input's source alike (a file's is positioned, a memory
    // stream's is not): the last three bytes give all one bits, fewer no word.
    const struct {
        std::int64_t offset;
        int result;
        std::uint32_t word;
    } cases[] = {{3, 0, 0x04050607u}, {4, 0, 0xFFFFFFFFu}, {5, -1, 0}, {7, -1, 0}, {100, -1, 0}, {-1, -1, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(read_word_at(input->file, c.offset, SEEK_SET, word), c.result) << c.offset;
        if (c.result == 0) {
            EXPECT_EQ(word, c.word) << c.offset;
        }
        EXPECT_EQ(read_word_at(byte_source(*input), c.offset, word), c.result) << c.offset;
        if (c.result == 0) {
            EXPECT_EQ(word, c.word) << c.offset;
        }
    }
}

TEST_P(HeaderSearch, FindsHeadersAndPassesOverFFRuns)
{
    Bytes bytes(1000, 0xFF);
    synthetic::append(bytes, synthetic::frames(3));
    open(bytes);
    EXPECT_EQ(find_header(*input, 0), 1000);
    EXPECT_EQ(input->header_search.word, synthetic::cbr128_word);
    EXPECT_EQ(find_header(*input, 1000), 1000);
    EXPECT_EQ(find_header(*input, 1001), 1417);
    EXPECT_EQ(find_header(*input, 1835), -1);
    EXPECT_EQ(find_header(*input, 5000), -1);
    EXPECT_EQ(find_header(*input, -1), -1);
    // Searching behind an earlier result still sees the same bytes.
    EXPECT_EQ(find_header(*input, 500), 1000);

    open(Bytes(5000, 0xFF));
    EXPECT_EQ(find_header(*input, 0), -1);
}

TEST_P(HeaderSearch, HeaderInTheLastFourBytesIsFoundButNeverConfirmed)
{
    Bytes bytes(10, 0);
    synthetic::append(bytes, {0xFF, 0xFB, 0x90, 0x64});
    open(bytes);
    EXPECT_EQ(find_header(*input, 0), 10);
    EXPECT_EQ(find_frame(*input, 0), -1);
    bytes.pop_back();
    open(bytes);
    EXPECT_EQ(find_header(*input, 0), -1);
}

TEST_P(HeaderSearch, HeaderAcrossTheWindowBoundary)
{
    const std::size_t at = HeaderWindow::capacity - 2;
    Bytes bytes(at, 0);
    synthetic::append(bytes, synthetic::frames(3));
    open(bytes);
    EXPECT_EQ(find_header(*input, 0), static_cast<std::int64_t>(at));
    EXPECT_EQ(find_header(*input, 10), static_cast<std::int64_t>(at));
    EXPECT_EQ(find_frame(*input, 0), static_cast<std::int64_t>(at));
}

TEST_P(HeaderSearch, FindFrameNeedsAConfirmingHeader)
{
    open(synthetic::frames(3));
    // A file is read at its offsets and keeps its position; a memory stream, read through
    // stdio, stands just past the confirming word.
    const auto position_after = [&](std::int64_t confirming) {
        return GetParam() == Backing::memory ? confirming + 4 : 0;
    };
    EXPECT_EQ(find_frame(*input, 0), 0);
    EXPECT_EQ(input->header_search.word, synthetic::cbr128_word);
    EXPECT_EQ(ftello(input->file), position_after(417));
    EXPECT_EQ(find_frame(*input, 1), 417);
    EXPECT_EQ(ftello(input->file), position_after(834));
    EXPECT_EQ(find_frame(*input, 834), -1);  // the last frame: nothing confirms it
}

TEST_P(HeaderSearch, FalseSyncInsideFrameDataIsSkippedWithoutLosingTheFrame)
{
    // A header-like word inside the first frame's data, and a second frame marked by its
    // padding bit so that the confirming word can be told apart.
    Bytes bytes = synthetic::frame();
    synthetic::put_word(bytes, 100, synthetic::cbr128_word);
    synthetic::append(bytes, synthetic::frame(0xFFFB9264u, 418));
    synthetic::append(bytes, synthetic::frame());
    open(bytes);
    EXPECT_EQ(find_frame(*input, 0), 0);
    EXPECT_EQ(input->header_search.word, 0xFFFB9264u);
    EXPECT_EQ(find_frame(*input, 1), 417);  // the false sync at 100 is passed over
    EXPECT_EQ(input->header_search.word, synthetic::cbr128_word);
    EXPECT_EQ(ftello(input->file), GetParam() == Backing::memory ? 417 + 418 + 4 : 0);
}

TEST_P(HeaderSearch, SearchesAnInputPastTheFirstWindowRepeatedly)
{
    Bytes bytes = synthetic::frames(400);  // about 2.5 windows
    open(bytes);
    std::int64_t offset = 0;
    int count = 0;
    while ((offset = find_header(*input, offset)) != -1) {
        ASSERT_EQ(offset, static_cast<std::int64_t>(count) * synthetic::cbr128_size);
        ++count;
        offset += synthetic::cbr128_size;
    }
    EXPECT_EQ(count, 400);
    // A real file is served from the window, a memory stream through stdio.
    EXPECT_EQ(input->header_search.window.size > 0, GetParam() == Backing::file);
}

INSTANTIATE_TEST_SUITE_P(Backings, HeaderSearch, ::testing::Values(Backing::file, Backing::memory),
                         [](const auto& info) { return std::string(synthetic::backing_name(info.param)); });

// The window must give exactly what reading through stdio gives, wherever a search starts:
// inside a window, across its edge, behind it and near the end of the input.
TEST(HeaderSearchWindow, AgreesWithStdio)
{
    Bytes bytes = synthetic::noise(3 * HeaderWindow::capacity + 123, 99);
    for (unsigned char& byte : bytes)
        byte |= 0xE0;  // many sync-like bytes
    for (std::size_t at : {std::size_t{0}, std::size_t{HeaderWindow::capacity - 3}, bytes.size() - 5})
        synthetic::put_word(bytes, at, synthetic::cbr128_word);
    synthetic::Input file(bytes, Backing::file);
    synthetic::Input memory(bytes, Backing::memory);
    auto windowed = std::make_unique<Mp3Input>();
    auto plain = std::make_unique<Mp3Input>();
    windowed->file = file.get();
    plain->file = memory.get();
    const std::int64_t size = static_cast<std::int64_t>(bytes.size());
    std::vector<std::int64_t> starts = {0, 1, HeaderWindow::capacity - 4, HeaderWindow::capacity - 1, 5, size - 8,
                                        size - 5, size - 4, size - 3, size, size + 10};
    for (std::int64_t start = 0; start < size; start += 4099)
        starts.push_back(start);
    for (std::int64_t start : starts) {
        const std::int64_t expected = find_header(*plain, start);
        EXPECT_EQ(find_header(*windowed, start), expected) << start;
        if (expected != -1) {
            EXPECT_EQ(windowed->header_search.word, plain->header_search.word) << start;
        }
    }
    EXPECT_GT(windowed->header_search.window.size, 0);
}

// The window's edges, the input's end and a read that fails, each where a header or its
// confirming word lies: every search sees exactly the bytes that can be read, and ends at the
// first that cannot.
TEST(HeaderSearchOverASource, EndsAtTheInputsEndAndWhereAReadFails)
{
    constexpr std::int64_t window = HeaderWindow::capacity;
    constexpr std::int64_t frame = synthetic::cbr128_size;
    constexpr std::int64_t never = INT64_MAX;
    constexpr std::uint32_t ones = 0xFFFFFFFFu;
    const auto frames_at = [](std::int64_t at, int count, std::int64_t size) {
        Bytes bytes(static_cast<std::size_t>(at), 0);
        synthetic::append(bytes, synthetic::frames(count));
        bytes.resize(static_cast<std::size_t>(size), 0);
        return bytes;
    };
    enum class Search { header, frame };
    const struct {
        const char* name;
        Bytes bytes;
        std::int64_t fails_from;
        Search search;
        std::int64_t from;
        std::int64_t found;
        std::uint32_t word;
    } cases[] = {
        {"header in the last four bytes of one window", frames_at(window - 4, 1, window), never, Search::header, 0,
         window - 4, synthetic::cbr128_word},
        {"nothing after it", frames_at(window - 4, 1, window), never, Search::header, window - 3, -1, ones},
        {"and nothing confirms it", frames_at(window - 4, 1, window), never, Search::frame, 0, -1, ones},
        {"header across the window's end", frames_at(window - 2, 1, window + 2), never, Search::header, 0,
         window - 2, synthetic::cbr128_word},
        {"confirming word across the window's end", frames_at(window - 2 - frame, 2, window + frame), never,
         Search::frame, 0, window - 2 - frame, synthetic::cbr128_word},
        {"three bytes of a confirming word", frames_at(0, 2, frame + 3), never, Search::frame, 0, -1, ones},
        {"header before a failing read", frames_at(1000, 1, 5000), 3000, Search::header, 0, 1000,
         synthetic::cbr128_word},
        {"the search reaches the failing read", frames_at(4000, 1, 5000), 3000, Search::header, 0, -1, ones},
        {"the search starts in it", frames_at(4000, 1, 5000), 3000, Search::header, 3500, -1, ones},
        {"the confirming word fails to read", frames_at(0, 3, 3 * frame), frame + 2, Search::frame, 0, -1, ones},
        {"a failing read in the next window", frames_at(window - 10, 3, window + 3 * frame), window + 2,
         Search::frame, 0, -1, ones},
    };
    for (const auto& c : cases) {
        HeldSource source(c.bytes, c.fails_from);
        ::HeaderSearch search;
        StreamFormat format{1, 3, 44100};
        const std::int64_t found = c.search == Search::header ? find_header(source, search, c.from)
                                                              : find_frame(source, format, search, c.from);
        EXPECT_EQ(found, c.found) << c.name;
        EXPECT_EQ(search.word, c.word) << c.name;
    }
}

TEST(HeaderSearchWindow, PipeFallsBackToStdio)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Bytes bytes(20, 0);
    synthetic::append(bytes, synthetic::frames(2));
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds[1]);
    std::FILE* file = fdopen(fds[0], "rb");
    ASSERT_NE(file, nullptr);
    auto input = std::make_unique<Mp3Input>();
    input->file = file;
    // A pipe cannot be positioned at all: the search fails as its stdio form does.
    EXPECT_EQ(find_header(*input, 0), -1);
    EXPECT_FALSE(byte_source(*input).positioned());
    std::fclose(file);
}

}  // namespace
