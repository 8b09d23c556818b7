// What the CUE and CDDB reader targets share: the input as a file, a fresh description for every
// input, the texts pieces take from it, and the promises every reader result must keep.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cddb/cd_description.h"
#include "common/split_state.h"
#include "driver/cd_source.h"
#include "driver/cd_texts.h"
#include "driver/run_options.h"
#include "memory_file.h"

// A text names take: at most limit bytes, and no byte a name cannot hold.
void check_name_text(const std::string& text, std::size_t limit)
{
    if (text.size() > limit)
        std::abort();
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || std::strchr("\\/?*:\"><|", c) != nullptr)
            std::abort();
    }
}

// Runs reader (read_cue_stream or read_cddb_stream) over the bytes; aborts when the result is
// below lowest_result or claims more tracks than max_tracks or than the description holds, or
// when a track's texts as pieces take them pass their widths, hold what a name cannot, or the
// last track does not run to the end of the input.
template <typename Reader>
int fuzz_description(const std::uint8_t* data, std::size_t size, Reader reader, CdSourceKind kind,
                     int lowest_result)
{
    std::FILE* file = open_as_file(data, size);
    if (file == nullptr)
        return 0;
    RunContext run;
    run.options.cd_source = kind == CdSourceKind::cue_sheet ? "album.cue" : "album.cddb";
    const int result = reader(file, run.cd);
    std::fclose(file);

    if (result < lowest_result || result > max_tracks)
        std::abort();
    if (result <= 0)
        return 0;
    if (run.cd.tracks.size() != static_cast<std::size_t>(result))
        std::abort();
    for (int track = 1; track <= result; ++track) {
        const CdTrackTexts texts = cd_track_texts(run, track);
        check_name_text(texts.artist, 30);
        check_name_text(texts.album_for_names, 30);
        check_name_text(texts.title, 255);
        check_name_text(texts.track_performer, 126);
        if (texts.album.size() > 30)
            std::abort();
        if ((track == result) != (texts.end == -1.0f))
            std::abort();
    }
    return 0;
}
