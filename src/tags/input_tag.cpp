#include "tags/input_tag.h"

#include <id3v2framefactory.h>
#include <tbytevector.h>
#include <tdebuglistener.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The library reports what it could not parse through a debug channel; the readers' job is to
// take what is sound, and they have nothing to tell the user about the rest.
class SilentListener : public TagLib::DebugListener {
public:
    void printMessage(const TagLib::String&) override {}
};

void silence_library_messages()
{
    static SilentListener listener;
    static const bool set = [] {
        TagLib::setDebugListener(&listener);
        return true;
    }();
    (void)set;
}

bool looks_like_id3v2(std::span<const unsigned char> bytes)
{
    if (bytes.size() < 10 || std::memcmp(bytes.data(), "ID3", 3) != 0)
        return false;
    const unsigned char version = bytes[3];
    if (version < 2 || version > 4 || bytes[4] == 0xFF)
        return false;
    return std::all_of(bytes.begin() + 6, bytes.begin() + 10, [](unsigned char b) { return b < 0x80; });
}

// The library reads a version 2.3 extended header's size as version 2.4 counts it (itself
// included), four bytes short, and then finds no frames. Such a header carries nothing the
// readers need (a CRC of the whole tag, its padding size), so it is taken out first. Returns the
// tag as the library is to read it: the same bytes, or without the extended header.
TagLib::ByteVector without_v23_extended_header(std::span<const unsigned char> tag)
{
    TagLib::ByteVector bytes(reinterpret_cast<const char*>(tag.data()), static_cast<unsigned int>(tag.size()));
    const auto flags = static_cast<unsigned char>(bytes[5]);
    // Under unsynchronisation the extended header's own bytes are changed too: left to the library.
    if (tag[3] != 3 || (flags & 0x40) == 0 || (flags & 0x80) != 0 || tag.size() < 14)
        return bytes;
    const std::uint32_t declared = (std::uint32_t{tag[10]} << 24) | (std::uint32_t{tag[11]} << 16) |
                                   (std::uint32_t{tag[12]} << 8) | std::uint32_t{tag[13]};
    const std::size_t removed = 4 + std::size_t{declared};
    if ((declared != 6 && declared != 10) || tag.size() < 10 + removed)
        return bytes;
    std::uint32_t size = 0;
    for (int i = 6; i < 10; ++i)
        size = size * 128 + tag[static_cast<std::size_t>(i)];
    if (size < removed)
        return bytes;
    size -= static_cast<std::uint32_t>(removed);
    TagLib::ByteVector header = bytes.mid(0, 10);
    header[5] = static_cast<char>(flags & ~0x40);
    for (int i = 9; i >= 6; --i, size >>= 7)
        header[i] = static_cast<char>(size & 0x7F);
    return header.append(bytes.mid(static_cast<unsigned int>(10 + removed)));
}

}  // namespace

InputTag::InputTag(std::span<const unsigned char> bytes)
{
    silence_library_messages();
    if (!looks_like_id3v2(bytes))
        return;
    stream_ = std::make_unique<TagLib::ByteVectorStream>(without_v23_extended_header(bytes));
    file_ = std::make_unique<TagLib::MPEG::File>(stream_.get(), TagLib::ID3v2::FrameFactory::instance(), false);
}

InputTag::~InputTag() = default;

TagLib::ID3v2::Tag* InputTag::tag() const
{
    if (!file_ || !file_->isValid() || !file_->hasID3v2Tag())
        return nullptr;
    return file_->ID3v2Tag();
}
