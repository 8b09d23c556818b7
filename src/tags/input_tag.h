// The input's own ID3v2 tag as the library reads it from the bytes the program kept of it: the
// one reading that both the pieces' tags (-2) and the chapters (-c chapters) are taken from.
#pragma once

#include <id3v2tag.h>
#include <mpegfile.h>
#include <tbytevectorstream.h>

#include <memory>
#include <span>

class InputTag {
public:
    // Reads the bytes of an ID3v2 tag (versions 2.2, 2.3 and 2.4) from its header on, as far as
    // they go. Bytes that are no such tag give none; whatever part of one cannot be read (a size
    // past the bytes, frames whose sizes do not add up) is left out by the library.
    explicit InputTag(std::span<const unsigned char> bytes);
    InputTag(const InputTag&) = delete;
    InputTag& operator=(const InputTag&) = delete;
    ~InputTag();

    // The tag; none when the bytes hold no tag the library reads. Its frames belong to it.
    [[nodiscard]] TagLib::ID3v2::Tag* tag() const;

private:
    std::unique_ptr<TagLib::ByteVectorStream> stream_;
    std::unique_ptr<TagLib::MPEG::File> file_;
};
