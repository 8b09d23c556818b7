// The one byte source of an input: chosen once, positioned only where the file can be read at
// its offsets, and read the same way by either kind.
#include "mp3/bytes/byte_source.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mp3/input/mp3_analysis.h"
#include "mp3/input/mp3_input.h"
#include "support/files.h"

namespace {

TEST(ByteSource, KindIsChosenByTheAskAndTheFile)
{
    const std::string path = fixture("cbr128_plain.mp3");
    const std::string bytes = read_file(path);
    {
        FileOwner file(std::fopen(path.c_str(), "rb"));
        ASSERT_TRUE(file);
        Mp3InputOwner input = open_mp3_input(file.get(), true, false);
        ASSERT_TRUE(input);
        const long position = std::ftell(file.get());
        choose_byte_source(*input, true);
        ByteSource& source = byte_source(*input);
        EXPECT_TRUE(source.positioned());
        EXPECT_TRUE(source.regular_file());
        EXPECT_FALSE(source.pipe());
        // Read at its offsets, and again, without moving the file's position.
        std::vector<unsigned char> got(100);
        for (int pass = 0; pass < 2; ++pass) {
            const ByteSource::Read read = source.read(1000, got.data(), got.size());
            EXPECT_EQ(read.got, got.size());
            EXPECT_FALSE(read.failed);
            EXPECT_EQ(std::string(got.begin(), got.end()), bytes.substr(1000, 100));
        }
        EXPECT_EQ(std::ftell(file.get()), position);
        // Past the end: fewer, and no failure.
        const ByteSource::Read tail = source.read(static_cast<std::int64_t>(bytes.size()) - 10, got.data(), got.size());
        EXPECT_EQ(tail.got, 10u);
        EXPECT_FALSE(tail.failed);

        // -k: the same file read forward.
        choose_byte_source(*input, false);
        EXPECT_FALSE(byte_source(*input).positioned());
        EXPECT_TRUE(byte_source(*input).regular_file());
    }
    {
        // A pipe is never positioned, whatever is asked.
        std::FILE* const file = popen(("cat '" + path + "'").c_str(), "r");
        ASSERT_NE(file, nullptr);
        Mp3InputOwner input = open_mp3_input(file, true, false);
        ASSERT_TRUE(input);
        choose_byte_source(*input, true);
        EXPECT_FALSE(byte_source(*input).positioned());
        EXPECT_TRUE(byte_source(*input).pipe());
        EXPECT_EQ(positioned_source(file), nullptr);
        input.reset();
        (void)pclose(file);
    }
}

}  // namespace
