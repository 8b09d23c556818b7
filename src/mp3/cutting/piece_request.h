// One piece to write, as the driver asks the engine for it (split_piece, splitter.h) and the
// ways of cutting take it.
#pragma once

#include <cstdint>
#include <span>

#include "common/splitpoint.h"
#include "mp3/frames/id3v1.h"

// An exact cut that auto-adjust moved onto a silence: the end as asked and where it went, both
// samples of the gapless timeline (-1: none).
struct MovedEnd {
    std::int64_t asked = -1;
    std::int64_t moved = -1;
};

// One piece to write, as the driver asks for it.
struct PieceRequest {
    const char* output_name = nullptr;  // "-" = standard output
    // A dry run's piece goes nowhere (nowhere_output); this names the output the run itself would
    // write it to, so that an exact cut is made as into that output, with the run's warnings.
    const char* run_output_name = nullptr;
    float begin = 0.0f;                 // seconds from the start of the input
    float end = end_of_input;           // seconds; end_of_input = to the end of the input
    const Id3v1Tag* tag = nullptr;      // appended when given
    // Put in front when not empty; a Xing frame comes after it, and its byte count leaves it out.
    std::span<const unsigned char> id3v2_tag = {};
    // The automatic adjustment of the seekable frame walk: the gap in seconds around the end
    // (0 = none) and the threshold in dB of a silence.
    std::int16_t gap = 0;
    float threshold = 0.0f;
    // Where inside the longest silence found the adjusted cut goes (-p off): 0 its start, 1 its end.
    float silence_offset = 0.0f;
    // The previous piece's end as auto-adjust moved it (PieceResult::moved_end): a piece asked to
    // start at that end as asked starts where it moved to.
    MovedEnd previous_end = {};
    // The piece is cut from its own begin time, not on from where the previous piece ended (the
    // silence split leaving a silence out).
    bool starts_afresh = false;
    // Exact cuts (exact_splitter.h): the piece runs from sample begin_sample to end_sample of the
    // input's gapless timeline (end_of_input_sample: to its end). Seekable Layer III only.
    bool exact = false;
    std::int64_t begin_sample = 0;
    std::int64_t end_sample = -1;
    // The two count from the input's first decoded sample (the silence scan's timeline), before
    // the encoder delay a gapless decoder skips, instead of from its gapless start.
    bool raw_samples = false;
    // A run of input bytes copied as it is (the sync-error split's streams), from begin_offset up
    // to end_offset (end_of_input_offset: to the end of the input), no Xing frame or tag added.
    bool byte_range = false;
    std::int64_t begin_offset = 0;
    std::int64_t end_offset = end_of_input_offset;
};
