// The search for the first audio frame ends: an input holding no MP3 is refused after 16 MiB,
// while an ID3v2 tag, however large, is passed over without counting.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "mp3/mp3_analysis.h"
#include "mp3/mp3_input.h"
#include "support/files.h"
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

// Opens the bytes as an input from a file, or from a pipe (read forward only) when piped.
bool finds_first_frame(const Bytes& bytes, bool piped)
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
    const bool found = file && open_mp3_input(file.get(), true, false) != nullptr;
    if (piped && file)
        pclose(file.release());
    fs::remove(path);
    return found;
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
