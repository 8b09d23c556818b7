// The silence split (-s): the cut points come from the silences of the input, found by a scan or
// read from the silence log, the longest first.
#pragma once

#include <vector>

struct DetectParams;
struct SilenceRegion;

// Sorts the first n values ascending; equal values keep their order.
void sort_floats(float* values, int n);

// The number of pieces for the regions found: one more than the regions, or nt when it lies
// between 1 and 999 and is smaller.
[[nodiscard]] int silence_track_count(int regions, int nt);

// The cut times of a silence split, in time order and ending with the end marker -1.0, taken
// from the first track_count - 1 regions of the list (the longest): one cut inside each region at
// the fraction off, or, with rm, the region's begin and end so that the silence falls between
// two pieces. track_count is lowered when the list holds fewer regions.
[[nodiscard]] std::vector<float> select_splitpoints(const SilenceRegion* head, const DetectParams& params,
                                                    int& track_count);
