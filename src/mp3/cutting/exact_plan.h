// How an exact cut (-x, exact_splitter.h) makes a piece of the input's gapless timeline from its
// frames: the plan both exact ways of cutting follow.
#pragma once

#include <cstdint>
#include <optional>

// The samples the decoder itself delays its output by.
inline constexpr std::int64_t decoder_delay_samples = 529;

// How a piece from sample s0 to s1 of the gapless timeline is made from the input's frames
// (numbered from 0, the first audio frame after any Xing frame).
struct ExactPlan {
    std::int64_t first_frame = 0;  // the first input frame the piece copies (a priming frame, or 0)
    std::int64_t last_frame = 0;   // the last input frame it copies
    bool reservoir_frame = false;  // a frame without audio goes in front of the input's frames
    bool frame_behind = false;     // and one behind them, its samples in the padding
    std::uint32_t delay = 0;       // the LAME extension's encoder delay
    std::uint32_t padding = 0;     // and padding
    bool ends_input = false;       // the piece ends at the input's gapless end
};

// The input's timeline as exact cuts see it.
struct ExactTimeline {
    std::int64_t frames = 0;          // audio frames after any Xing frame
    std::int64_t samples_per_frame = 0;
    std::int64_t priming_frames = 0;  // P
    // Raw samples before gapless sample 0: the input's encoder delay + 529 when its extension is
    // one both common gapless decoders honour, else 0.
    std::int64_t lead = 0;
    std::int64_t gapless_end = 0;     // the number of gapless samples
};

// Plans the piece from s0 to s1 (end_of_input_sample: to the end). None when s0 lies at or
// beyond the end, or the piece would hold no sample.
[[nodiscard]] std::optional<ExactPlan> plan_exact_piece(const ExactTimeline& timeline, std::int64_t s0,
                                                        std::int64_t s1);
