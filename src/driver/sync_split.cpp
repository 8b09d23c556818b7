// The sync-error split (-e): cuts an input that is several MP3 streams joined end to end at the
// boundaries the header walk finds, copying the bytes between them as they are.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/exit.h"
#include "common/split_state.h"
#include "driver/mode_drivers.h"
#include "driver/output_checks.h"
#include "driver/run_options.h"
#include "mp3/mp3_input.h"
#include "mp3/byte_range.h"
#include "mp3/split_result.h"
#include "mp3/sync_errors.h"
#include "splitpoints/output_name.h"

namespace {

// Ends the run for every result of the walk that leaves nothing to write.
void end_run_unless_found(int result, SplitState& state)
{
    switch (result) {
    case sync_tracks_found:
        return;
    case sync_no_errors:
        split_state_error_exit("sorry, no sync errors found. Can't split file.", &state, 123);
    case sync_too_many_errors:
        split_state_error_exit("too many sync errors! Are you sure this is a valid mp3 stream?", &state, 124);
    case sync_count_refused:
        std::fprintf(stderr, "Aborted.\n");
        split_state_error_exit("", &state, 125);
    default:
        split_state_error_exit("an error occurred while processing file!", &state, 122);
    }
}

}  // namespace

void run_sync_error_split(RunContext& run, SplitState& state, const char* input_word)
{
    const RunOptions& options = run.options;
    Mp3Input& input = *state.input;
    TrackOffsets offsets{};
    end_run_unless_found(detect_sync_errors(input, offsets, options.quiet), state);

    const auto tracks = static_cast<long>(input.sync_errors);
    for (long i = 0; i < tracks; ++i) {
        const int track = static_cast<int>(i + 1);
        std::string piece_name;
        if (options.output_pattern != nullptr) {
            piece_name = expand_output_name(state, track, run.number_width, false);
        } else {
            std::array<char, 16> label{};
            std::snprintf(label.data(), label.size(), "Track %02d", track);
            piece_name = label.data();
        }
        add_output_extension(piece_name, false);
        std::array<char, output_name_size> name{};
        if (!join_output_path(name, options.output_dir, piece_name))
            output_name_too_long(options.output_dir, piece_name, state);
        // Outputs are created with truncation: writing one over the input would destroy it.
        if (std::strcmp(name.data(), input_word) == 0 || output_is_input(name.data(), input.file))
            split_state_error_exit("input and output are the same file.", &state, 126);

        std::fprintf(stderr, "\n %3ld %% -> Splitting %s... ", (i + 1) * 100 / tracks, name.data());
        std::fflush(stderr);
        const int result = write_byte_range(name.data(), input.file, offsets[i], offsets[i + 1], 0, nullptr, nullptr);
        if (result != split_ok && result != split_end_of_input) {
            std::fprintf(stderr, "FAILED\n");
            split_state_error_exit("", &state, 127);
        }
        std::fprintf(stderr, "OK");
    }
    std::fprintf(stderr, "\n\n");
}
