// Byte streams built in test code: silent MPEG audio frames (a header, zero side information and
// zero main data, which libmad decodes) and files that hold them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/files.h"

namespace synthetic {

// MPEG-1 Layer III, 128 kbit/s, 44100 Hz, joint stereo, no CRC, no padding: 417 bytes.
inline constexpr std::uint32_t cbr128_word = 0xFFFB9064u;
inline constexpr int cbr128_size = 417;
inline constexpr int mpeg1_stereo_side_info = 32;

using Bytes = ::Bytes;

// What a silent frame of one kind needs: its header word, its length and the length of its side
// information (the Xing tag sits right behind it).
struct FrameFormat {
    std::uint32_t header;
    std::size_t frame_size;
    std::size_t side_info;
};
inline constexpr FrameFormat cbr128{cbr128_word, cbr128_size, mpeg1_stereo_side_info};

inline void put_word(Bytes& bytes, std::size_t at, std::uint32_t word)
{
    bytes.at(at) = static_cast<unsigned char>(word >> 24);
    bytes.at(at + 1) = static_cast<unsigned char>(word >> 16);
    bytes.at(at + 2) = static_cast<unsigned char>(word >> 8);
    bytes.at(at + 3) = static_cast<unsigned char>(word);
}

inline Bytes frame(std::uint32_t word = cbr128_word, int size = cbr128_size)
{
    Bytes bytes(static_cast<std::size_t>(size), 0);
    put_word(bytes, 0, word);
    return bytes;
}

inline void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

inline Bytes frames(int count, std::uint32_t word = cbr128_word, int size = cbr128_size)
{
    Bytes bytes;
    for (int i = 0; i < count; ++i)
        append(bytes, frame(word, size));
    return bytes;
}

// A silent frame that carries a Xing (or Info) tag right after the side information, then its
// flags and counts; fields that run past a short frame are cut at its end.
inline Bytes xing_frame(const char tag[4], std::uint32_t flags, std::uint32_t frame_count, std::uint32_t byte_count,
                        const FrameFormat& format = cbr128)
{
    Bytes bytes(format.frame_size, 0);
    put_word(bytes, 0, format.header);
    std::size_t at = 4 + format.side_info;
    std::memcpy(bytes.data() + at, tag, 4);
    for (std::uint32_t field : {flags, frame_count, byte_count}) {
        at += 4;
        for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i)
            bytes[at + i] = static_cast<unsigned char>(field >> (24 - 8 * i));
    }
    return bytes;
}

// A fixed linear congruential sequence: the same numbers on every run for one seed.
class Sequence {
public:
    explicit Sequence(std::uint32_t seed = 12345) : state_(seed) {}
    // The next 16 bits (the high half of the state; its low bits repeat too soon to be of use).
    std::uint32_t next()
    {
        state_ = state_ * 1103515245u + 12345u;
        return state_ >> 16;
    }
    // A number from 0 to bound - 1.
    std::uint32_t below(std::uint32_t bound) { return next() % bound; }

private:
    std::uint32_t state_;
};

// Bytes of the sequence: the same noise on every run for one seed, other noise for another.
inline Bytes noise(std::size_t size, std::uint32_t seed = 12345)
{
    Sequence sequence(seed);
    Bytes bytes(size);
    for (unsigned char& byte : bytes)
        byte = static_cast<unsigned char>(sequence.next());
    return bytes;
}

// How a test input is opened: a real file (has a descriptor) or a memory stream (has none).
enum class Backing { file, memory };

inline const char* backing_name(Backing backing) { return backing == Backing::file ? "file" : "memory"; }

// Owns the stream and, for memory streams, the bytes behind it.
class Input {
public:
    Input(const Bytes& bytes, Backing backing) : bytes_(bytes)
    {
        // fmemopen refuses a zero size, so an empty input is always a file.
        if (backing == Backing::file || bytes_.empty()) {
            file_ = std::tmpfile();
            if (file_ != nullptr && !bytes_.empty())
                std::fwrite(bytes_.data(), 1, bytes_.size(), file_);
            if (file_ != nullptr)
                std::rewind(file_);
        } else {
            file_ = fmemopen(bytes_.data(), bytes_.size(), "rb");
        }
    }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input()
    {
        if (file_ != nullptr)
            std::fclose(file_);
    }
    std::FILE* get() const { return file_; }

private:
    Bytes bytes_;
    std::FILE* file_ = nullptr;
};

}  // namespace synthetic
