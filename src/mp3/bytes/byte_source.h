// Where the walks read an input's bytes: one interface, two kinds, chosen once for the input
// (choose_byte_source in mp3_input.h, when the driver opens it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

// The bytes of one input. A positioned source (a regular file, or another input that can be
// positioned) is read at its own offsets, whatever else moves the file's position. A forward one
// (standard input, a FIFO, -k) is read in order, what the analysis read ahead first; its walks
// keep in their forward buffer only what a later piece still needs (forward_stream.h).
class ByteSource {
public:
    ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;
    virtual ~ByteSource() = default;

    [[nodiscard]] virtual bool positioned() const = 0;
    // The input's file (none for an input that has none).
    [[nodiscard]] std::FILE* file() const { return file_; }
    // Facts of the file behind it, taken once: a regular file (which can be read again beside the
    // walk, and whose piece can be copied while the walk reads it), a pipe.
    [[nodiscard]] bool regular_file() const { return regular_file_; }
    [[nodiscard]] bool pipe() const { return pipe_; }

    struct Read {
        std::size_t got = 0;  // fewer than asked only at the end of the input or on an error
        bool failed = false;  // reading failed (not the end of the input)
    };
    // Reads up to count bytes: a positioned source those at offset, a forward one the next in
    // order (offset says where they lie, as the walk counts). A positioned source's read changes
    // nothing of the source, so any number of threads may read it at once (the CRC worker beside
    // the walk, the silence scan's decoding threads).
    [[nodiscard]] virtual Read read(std::int64_t offset, unsigned char* into, std::size_t count) = 0;

    // The length of the file behind it, from the file's status each time it is asked (0 for a
    // pipe); -1 when there is no file or no status.
    [[nodiscard]] virtual std::int64_t length() const;

protected:
    std::FILE* file_ = nullptr;
    bool regular_file_ = false;
    bool pipe_ = false;
};

// A positioned source over the file: a regular file or a block device; none for anything else.
[[nodiscard]] std::unique_ptr<ByteSource> positioned_source(std::FILE* file);

// Reads up to count bytes at offset, for the readers that go to a place in the input (the header
// search, the tag checks, the gaps between joined streams): a positioned source through its read;
// another through stdio on its file, positioned there first, which moves the file's position (a
// stream without a descriptor, as the memory streams of the tests, can be positioned so; the
// program never reads a forward input this way). got: the bytes read. False for a negative offset
// or one the file cannot be positioned at.
[[nodiscard]] bool read_at(ByteSource& source, std::int64_t offset, unsigned char* into, std::size_t count,
                           std::size_t& got);

// The forward kind over bytes handed out in order by `next` (what the analysis read ahead, then
// the file): it takes the file's facts (regular file, pipe) from the file.
class ForwardSource : public ByteSource {
public:
    ForwardSource(std::FILE* file, std::size_t (*next)(void* context, unsigned char* into, std::size_t count),
                  void* context);
    [[nodiscard]] bool positioned() const override { return false; }
    [[nodiscard]] Read read(std::int64_t offset, unsigned char* into, std::size_t count) override;

private:
    std::size_t (*next_)(void* context, unsigned char* into, std::size_t count);
    void* context_;
};
