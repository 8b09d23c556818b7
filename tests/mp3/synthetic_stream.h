// Byte streams built in test code: silent MPEG audio frames (a header, zero side information and
// zero main data, which libmad decodes) and files that hold them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace synthetic {

// MPEG-1 Layer III, 128 kbit/s, 44100 Hz, joint stereo, no CRC, no padding: 417 bytes.
inline constexpr std::uint32_t cbr128_word = 0xFFFB9064u;
inline constexpr int cbr128_size = 417;
inline constexpr int mpeg1_stereo_side_info = 32;

using Bytes = std::vector<unsigned char>;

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

inline Bytes read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

inline Bytes frames(int count, std::uint32_t word = cbr128_word, int size = cbr128_size)
{
    Bytes bytes;
    for (int i = 0; i < count; ++i)
        append(bytes, frame(word, size));
    return bytes;
}

// A silent frame that carries a Xing (or Info) tag right after the side information.
inline Bytes xing_frame(const char tag[4], std::uint32_t flags, std::uint32_t frame_count, std::uint32_t byte_count)
{
    Bytes bytes = frame();
    const std::size_t at = 4 + mpeg1_stereo_side_info;
    std::memcpy(bytes.data() + at, tag, 4);
    put_word(bytes, at + 4, flags);
    put_word(bytes, at + 8, frame_count);
    put_word(bytes, at + 12, byte_count);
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
