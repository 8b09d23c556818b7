// The reading of an input's own ID3v2 tag over arbitrary bytes: sizes past the end, unsynchronised
// tags, extended headers, footers and frames whose sizes do not add up must carry what is sound,
// never a fault. Every piece's tag is rendered from what was read, and must be a tag. The same
// bytes give their chapters (-c chapters) in the order of their starts, and a piece cut at each
// chapter takes that chapter's own frames.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "tags/id3v2_chapters.h"
#include "tags/id3v2_tag.h"

namespace {

void expect_tag(const std::vector<unsigned char>& tag)
{
    if (tag.size() < 10 || std::memcmp(tag.data(), "ID3\x03\x00", 5) != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const unsigned char> bytes(data, size);
    PieceTagWriter writer(bytes);
    PieceTagFields fields;
    fields.title = "piece.mp3";
    fields.artist = "From 0.00 To 1.00";
    fields.album = "Splitted by Segmora v. 2.1";
    fields.comment = "segmora.example.org";
    fields.track = 1;
    fields.track_total = 2;
    for (const bool chosen : {false, true}) {
        fields.album_data_chosen = chosen;
        expect_tag(writer.render(fields));
    }

    const TagChapters read = read_tag_chapters(bytes);
    if (!read.tag_found && !read.chapters.empty())
        std::abort();
    for (std::size_t k = 0; k < read.chapters.size(); ++k) {
        if (k > 0 && read.chapters[k].start_milliseconds < read.chapters[k - 1].start_milliseconds)
            std::abort();
        fields.title = read.chapters[k].title;
        fields.chapter_id = read.chapters[k].element_id;
        expect_tag(writer.render(fields));
    }
    return 0;
}
