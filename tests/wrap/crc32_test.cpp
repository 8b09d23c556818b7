// The CRC-32 of the Catenix check, judged by zlib's over every length and alignment the folding
// path treats differently, and over ranges of a file.
#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "support/files.h"
#include "support/synthetic_stream.h"
#include "wrap/crc32.h"

namespace {

std::uint32_t zlib_crc(const unsigned char* bytes, std::size_t count)
{
    return static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(count)));
}

TEST(Crc32, CheckValue)
{
    const unsigned char text[] = "123456789";
    EXPECT_EQ(crc32_update(0, text, 9), 0xCBF43926u);
    EXPECT_EQ(crc32_update(0, text, 0), 0u);
}

TEST(Crc32, AgreesWithZlibAtEveryLengthAndAlignment)
{
    const std::vector<unsigned char> bytes = synthetic::noise(70000, 7);
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t count = 0; count < 600; ++count) {
            ASSERT_EQ(crc32_update(0, bytes.data() + offset, count), zlib_crc(bytes.data() + offset, count))
                << "offset " << offset << " count " << count;
        }
    }
    // Continuing an earlier result gives the CRC of the whole, wherever the split falls.
    const std::uint32_t whole = zlib_crc(bytes.data(), bytes.size());
    EXPECT_EQ(crc32_update(0, bytes.data(), bytes.size()), whole);
    for (std::size_t split : {1u, 63u, 64u, 65u, 4097u, 69999u}) {
        const std::uint32_t first = crc32_update(0, bytes.data(), split);
        EXPECT_EQ(crc32_update(first, bytes.data() + split, bytes.size() - split), whole) << split;
    }
}

TEST(Crc32, RangeOfAFile)
{
    // Larger than one read block, so that the blocks are joined too.
    const std::vector<unsigned char> bytes = synthetic::noise((std::size_t{1} << 20) * 2 + 333, 7);
    const FileOwner owner(std::tmpfile());
    std::FILE* file = owner.get();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    EXPECT_EQ(crc32_range(file, 12, static_cast<std::int64_t>(bytes.size()) - 128),
              zlib_crc(bytes.data() + 12, bytes.size() - 140));
    EXPECT_EQ(crc32_range(file, 5, 5), 0u);
    // A file that ends first gives the CRC of what it has.
    EXPECT_EQ(crc32_range(file, 100, static_cast<std::int64_t>(bytes.size()) + 50),
              zlib_crc(bytes.data() + 100, bytes.size() - 100));
}

TEST(Crc32, AFileThatCannotBePositionedGivesNoneAndItsReason)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const FileOwner reader(fdopen(ends[0], "rb"));
    ASSERT_NE(reader.get(), nullptr);
    close(ends[1]);
    errno = 0;
    EXPECT_EQ(crc32_range(reader.get(), 0, 10), std::nullopt);
    EXPECT_EQ(errno, ESPIPE);
}

}  // namespace
