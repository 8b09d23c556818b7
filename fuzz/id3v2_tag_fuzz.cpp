// The reading of an input's own ID3v2 tag over arbitrary bytes: sizes past the end, unsynchronised
// tags, extended headers, footers and frames whose sizes do not add up must carry what is sound,
// never a fault. Every piece's tag is rendered from what was read, and must be a tag.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "tags/id3v2_tag.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PieceTagWriter writer(std::span<const unsigned char>(data, size));
    PieceTagFields fields;
    fields.title = "piece.mp3";
    fields.artist = "From 0.00 To 1.00";
    fields.album = "Splitted by Segmora v. 2.1";
    fields.comment = "segmora.example.org";
    fields.track = 1;
    fields.track_total = 2;
    for (const bool chosen : {false, true}) {
        fields.album_data_chosen = chosen;
        const std::vector<unsigned char> tag = writer.render(fields);
        if (tag.size() < 10 || std::memcmp(tag.data(), "ID3\x03\x00", 5) != 0)
            std::abort();
    }
    return 0;
}
