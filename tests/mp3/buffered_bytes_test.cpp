// Positions into the decoder's read buffer are offsets, checked against its valid bytes in one
// place: nothing outside them is ever handed out.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "mp3/input/mp3_input.h"

namespace {

// Sets the decoder's buffered count by hand on an input with no file opened, then checks which
// offset and length pairs buffered_bytes grants, and that buffered_from_frame follows the same
// limit.
TEST(BufferedBytes, OnlyRangesInsideTheValidBytes)
{
    auto input = std::make_unique<Mp3Input>();
    const struct {
        const char* name;
        // The count is itself checked: -1 and read_buffer_size + 1 are refused even for ranges as
        // small as 0 or 1 byte.
        std::int32_t buffered;
        std::int64_t offset;
        // Signed, so that negative lengths can be tried; with offset 10, INT64_MAX would overflow
        // a plain offset + length sum.
        std::int64_t length;
        bool given;
    } cases[] = {
        {"the whole valid part", 100, 0, 100, true},
        {"an empty range at its end", 100, 100, 0, true},
        {"one byte past it", 100, 1, 100, false},
        {"an offset past it", 100, 101, 0, false},
        {"a negative offset", 100, -1, 1, false},
        {"a negative length", 100, 10, -1, false},
        {"a length that would wrap", 100, 10, INT64_MAX, false},
        {"a negative buffered count", -1, 0, 0, false},
        {"a buffered count past the buffer", read_buffer_size + 1, 0, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        input->decoder.buffered = c.buffered;
        const auto bytes = buffered_bytes(*input, c.offset, c.length);
        // A null pointer marks refusal, not a zero size: the empty range at offset 100 is granted.
        EXPECT_EQ(bytes.data() != nullptr, c.given);
        if (c.given) {
            EXPECT_EQ(bytes.data(), input->decoder.read_buffer.data() + c.offset);
            EXPECT_EQ(bytes.size(), static_cast<std::size_t>(c.length));
        }
    }

    input->decoder.buffered = 100;
    input->decoder.frame_offset = 40;
    // From offset 40 to the valid end at 100 leaves 60 bytes.
    EXPECT_EQ(buffered_from_frame(*input).size(), 60u);
    input->decoder.frame_offset = 101;
    EXPECT_EQ(buffered_from_frame(*input).data(), nullptr);
}

}  // namespace
