// The search for the first audio frame ends: an input holding no MP3 is refused after 16 MiB,
// while an ID3v2 tag, however large, is passed over without counting.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "mp3/input/mp3_analysis.h"
#include "mp3/input/mp3_input.h"
#include "support/files.h"
#include "support/id3v2_fixture.h"
#include "support/synthetic_stream.h"

namespace {

namespace fs = std::filesystem;
using synthetic::Bytes;

constexpr std::size_t mebibyte = std::size_t{1} << 20;

// An ID3v2.4 header declaring a body of the given size, followed by that many zero bytes.
Bytes id3v2_tag(std::size_t body)
{
    Bytes tag = {'I', 'D', '3', 4, 0, 0};
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.push_back(static_cast<unsigned char>((body >> shift) & 0x7F));
    tag.resize(tag.size() + body, 0);
    return tag;
}

// What the analysis made of an input: whether it found a first frame, where, and how much of the
// leading ID3v2 tag it kept.
struct Analysed {
    bool found = false;
    std::int64_t first_frame = -1;
    std::size_t kept_tag = 0;
};

// Opens the bytes as an input from a file, or from a pipe (read forward only) when piped.
Analysed analyse(const Bytes& bytes, bool piped)
{
    const fs::path path = fs::temp_directory_path() / ("segmora-search-" + std::to_string(getpid()) + ".mp3");
    write_file(path, bytes);
    FileOwner file;
    if (piped) {
        const std::string command = "cat '" + path.string() + "'";
        file.reset(popen(command.c_str(), "r"));
    } else {
        file.reset(std::fopen(path.c_str(), "rb"));
    }
    Analysed analysed;
    if (file) {
        if (const Mp3InputOwner input = open_mp3_input(file.get(), true, false)) {
            analysed = {true, input->info.first_frame_offset, input->id3v2_tag.size()};
        }
    }
    if (piped && file)
        pclose(file.release());
    fs::remove(path);
    return analysed;
}

bool finds_first_frame(const Bytes& bytes, bool piped)
{
    return analyse(bytes, piped).found;
}

TEST(FirstFrameSearch, GivesUpAfterSixteenMebibytesNotCountingAnId3v2Tag)
{
    const Bytes audio = synthetic::frames(20);
    const struct {
        const char* what;
        Bytes before;
        bool found;
    } cases[] = {
        {"15 MiB of junk", Bytes(15 * mebibyte, 0), true},
        {"17 MiB of junk", Bytes(17 * mebibyte, 0), false},
        {"a 17 MiB ID3v2 tag", id3v2_tag(17 * mebibyte), true},
        {"a 17 MiB ID3v2 tag, then 17 MiB of junk", [] {
             Bytes bytes = id3v2_tag(17 * mebibyte);
             bytes.resize(bytes.size() + 17 * mebibyte, 0);
             return bytes;
         }(),
         false},
    };
    for (const auto& c : cases) {
        Bytes input = c.before;
        synthetic::append(input, audio);
        for (const bool piped : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (piped ? " from a pipe" : " from a file"));
            EXPECT_EQ(finds_first_frame(input, piped), c.found);
        }
    }
}

}  // namespace

namespace {

// Ten bytes of an ID3v2.4 header that declares a body of the given size.
Bytes id3v2_header(std::size_t body)
{
    Bytes header = id3v2_tag(body);
    header.resize(10);
    return header;
}

TEST(FirstFrameSearch, ALeadingTagIsPassedOverByItsSizeWhenAConfirmedFrameFollowsIt)
{
    // The tags hold frames of the stream itself, which a search from the first byte takes for audio.
    const Bytes audio = synthetic::frames(20);
    const Bytes tag = hand_made_tag(3, {private_frame(synthetic::frames(3))});
    const Bytes footer_tag = hand_made_tag(4, {private_frame(synthetic::frames(3))}, true);
    Bytes zeros_then_audio(50, 0);
    synthetic::append(zeros_then_audio, audio);
    const struct {
        const char* what;
        Bytes before;
        Bytes after;
        std::int64_t first_frame;
        std::size_t kept_tag;
    } cases[] = {
        {"a tag whose private frame holds frames", tag, audio, static_cast<std::int64_t>(tag.size()), tag.size()},
        {"a tag with a footer", footer_tag, audio, static_cast<std::int64_t>(footer_tag.size()), footer_tag.size()},
        // Not believed: the search starts at the first byte, and the tag gives way to the audio.
        {"a tag whose size runs past the input's end", id3v2_header(mebibyte), audio, 10, 10},
        {"a tag whose size runs past the first frames", id3v2_header(990), zeros_then_audio, 60, 60},
    };
    for (const auto& c : cases) {
        Bytes input = c.before;
        synthetic::append(input, c.after);
        for (const bool piped : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (piped ? " from a pipe" : " from a file"));
            const Analysed analysed = analyse(input, piped);
            ASSERT_TRUE(analysed.found);
            EXPECT_EQ(analysed.first_frame, c.first_frame);
            EXPECT_EQ(analysed.kept_tag, c.kept_tag);
        }
    }
}

}  // namespace
