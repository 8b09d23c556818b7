#include "mp3/cutting/crc_worker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "mp3/xing/xing_frame.h"
#include "support/files.h"
#include "support/held_source.h"

namespace {

// A file of 3 MiB and a bit, open for the worker.
class CrcWorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::mt19937 random(77);
        bytes_.resize(3 * 1024 * 1024 + 333);
        for (unsigned char& byte : bytes_)
            byte = static_cast<unsigned char>(random());
        write_file(dir_ / "in.bin", bytes_);
        file_.reset(std::fopen((dir_ / "in.bin").c_str(), "rb"));
        ASSERT_TRUE(file_);
        source_ = positioned_source(file_.get());
        ASSERT_TRUE(source_);
    }

    // The CRC from crc of the file's bytes in the ranges, in order, summed here.
    std::uint16_t expected(std::uint16_t crc, const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges) const
    {
        for (const auto& [offset, length] : ranges)
            crc = crc16_update(crc, std::span<const unsigned char>(bytes_).subspan(static_cast<std::size_t>(offset),
                                                                                 static_cast<std::size_t>(length)));
        return crc;
    }

    TempDir dir_;
    Bytes bytes_;
    FileOwner file_;
    std::unique_ptr<ByteSource> source_;
};

// Sums one after another, from a starting value, of ranges that follow on (the worker joins
// them), skip bytes, go back, or are empty; then a sum that runs past the file's end fails, and
// the next sum is right again.
TEST_F(CrcWorkerTest, SumsTheRangesInOrderAndFailsPastTheEnd)
{
    CrcWorker worker(*source_);
    const std::int64_t size = std::ssize(bytes_);
    const std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> sums = {
        {{0, size}},
        {{5, 1000}, {1005, 262144}, {263149, 3}, {263152, 2000000}},
        {{70000, 417}, {80000, 0}, {90001, 1441}, {10, 100}, {size - 1, 1}},
        {},
        {{size - 300000, 300000}},
    };
    std::uint16_t start = 0;
    for (const auto& ranges : sums) {
        worker.start(start);
        for (const auto& [offset, length] : ranges)
            worker.add(offset, length);
        EXPECT_EQ(worker.sum(), std::optional<std::uint16_t>(expected(start, ranges))) << ranges.size() << " ranges";
        start = static_cast<std::uint16_t>(start * 31 + 7);
    }
    worker.start(0);
    worker.add(size - 10, 11);
    EXPECT_EQ(worker.sum(), std::nullopt);
    worker.start(9);
    worker.add(100, 5000);
    EXPECT_EQ(worker.sum(), std::optional<std::uint16_t>(expected(9, {{100, 5000}})));
    // A sum never asked for (its piece failed), of fewer bytes than wake the thread: the next
    // sum drops them and is its own.
    worker.start(3);
    worker.add(0, 1000);
    worker.start(4);
    worker.add(2000, 3000);
    EXPECT_EQ(worker.sum(), std::optional<std::uint16_t>(expected(4, {{2000, 3000}})));
}

// A read that fails part way (what came before the failing byte given back with the failure)
// fails the sum it belongs to, not the next one.
TEST_F(CrcWorkerTest, AFailingReadFailsItsSum)
{
    const std::int64_t bad = 2 * 1024 * 1024 + 17;
    HeldSource source(bytes_, bad);
    CrcWorker worker(source);
    worker.start(0);
    worker.add(bad - 1000, 900);
    EXPECT_EQ(worker.sum(), std::optional<std::uint16_t>(expected(0, {{bad - 1000, 900}})));
    worker.start(0);
    worker.add(1000, bad - 1000 + 1);
    EXPECT_EQ(worker.sum(), std::nullopt);
    worker.start(5);
    worker.add(0, bad);
    EXPECT_EQ(worker.sum(), std::optional<std::uint16_t>(expected(5, {{0, bad}})));
}

// A worker given ranges and never asked for their sum ends once it has read them.
TEST_F(CrcWorkerTest, EndsWithRangesNotSummed)
{
    CrcWorker worker(*source_);
    worker.start(0);
    worker.add(0, std::ssize(bytes_));
}

}  // namespace
