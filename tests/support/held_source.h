// A positioned byte source over bytes held in memory, whose reads fail from one offset on: a
// file with a bad stretch, for the readers that must stop where the input can no longer be read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "mp3/bytes/byte_source.h"

class HeldSource : public ByteSource {
public:
    HeldSource(std::vector<unsigned char> bytes, std::int64_t fails_from)
        : bytes_(std::move(bytes)), fails_from_(fails_from)
    {
    }
    [[nodiscard]] bool positioned() const override { return true; }
    // What lies before the failing byte comes back with the failure, as a file's read gives it.
    [[nodiscard]] Read read(std::int64_t offset, unsigned char* into, std::size_t count) override
    {
        const auto size = static_cast<std::int64_t>(bytes_.size());
        const std::int64_t end = std::min({offset + static_cast<std::int64_t>(count), size, fails_from_});
        Read done;
        done.got = end > offset ? static_cast<std::size_t>(end - offset) : 0;
        std::copy_n(bytes_.begin() + std::min(offset, size), done.got, into);
        done.failed = offset + static_cast<std::int64_t>(count) > fails_from_ && fails_from_ < size;
        return done;
    }
    [[nodiscard]] std::int64_t length() const override { return static_cast<std::int64_t>(bytes_.size()); }

private:
    std::vector<unsigned char> bytes_;
    std::int64_t fails_from_;
};
