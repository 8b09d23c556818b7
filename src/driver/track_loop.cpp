#include "driver/track_loop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/exit.h"
#include "common/settings.h"
#include "common/split_state.h"
#include "common/text.h"
#include "driver/cd_source.h"
#include "driver/output_checks.h"
#include "driver/run_options.h"
#include "mp3/id3v1.h"
#include "mp3/mp3_input.h"
#include "mp3/splitter.h"
#include "splitpoints/output_name.h"
#include "splitpoints/time_expr.h"
#include "tags/id3v2_tag.h"

namespace {

using OutputName = std::array<char, output_name_size>;

enum class LoopMode { standard, cd, fixed_time };

// The part of the input word after its last '/', as the default names and the tag title use it.
const char* base_of(const char* input_word)
{
    const char* slash = std::strrchr(input_word, '/');
    return slash != nullptr ? slash + 1 : input_word;
}

// Reports a piece's result. Returns true when the file's loop ends here (end of input, bitrate
// warning); a piece that cannot start ends the run.
bool report_result(int result, LoopMode mode, int track, int track_count, SplitState& state)
{
    switch (result) {
    case split_ok:
        std::fprintf(stderr, "OK\n");
        return false;
    case split_cannot_start:
        std::fprintf(stderr, "FAILED!\n");
        if (mode == LoopMode::cd)
            split_state_error_exit("file is damaged or this is not the right cddb!", &state, 131);
        split_state_error_exit("begin is out of file or not enough seconds!", &state, 132);
    case split_seek_back:
        std::fprintf(stderr, "OK\nWarning: an error occurred while seeking input file. Trying to continue...\n");
        return false;
    case split_end_of_input:
        std::fprintf(stderr, "OK (EOF)\n");
        if (mode == LoopMode::cd && track != track_count)
            split_state_error_exit("file is damaged or this is not the right cddb!", &state, 131);
        return true;
    case split_maybe_vbr:
        std::fprintf(stderr, "OK (WARNING)\nWarning: mp3 might be VBR. You should use -f option.\n");
        return true;
    case split_write_failed:
        std::fprintf(stderr, "FAILED!\nWarning: can't write to outputfile! Trying to continue...\n");
        return false;
    case split_buffer_error:
        std::fprintf(stderr, "FAILED!\nWarning: an error occurred while reading file. Please report this to author.\n");
        return false;
    default:
        return false;
    }
}

// The fixed length of -t in seconds. A text that is no time, and a length of 0 (whose window
// would never advance, so the loop would write empty pieces forever), end the run.
float fixed_time_length(const char* text, SplitState& state)
{
    float length = parse_time(text);
    if (!(length > 0.0f)) {
        std::fprintf(stderr, "Error: bad time expression '%s'. Must be min.sec, read man page for details.\n", text);
        split_state_error_exit("", &state, 129);
    }
    return length;
}

// The label of a typed splitpoint; the end marker is labelled as it is typed.
std::string typed_label(const RunContext& run, const SplitState& state, int index)
{
    if (state.splitpoints[index] == end_of_input)
        return "EOF";
    return time_label_from_text(run.words[run.file_count + index], run.minutes_width);
}

}  // namespace

void run_track_loop(RunContext& run, SplitState& state, const char* input_word, bool standard_input, bool ogg)
{
    const RunOptions& options = run.options;
    const LoopMode mode = options.cd_source != nullptr    ? LoopMode::cd
                          : options.fixed_time != nullptr ? LoopMode::fixed_time
                                                          : LoopMode::standard;
    Mp3Input& input = *state.input;

    if (mode == LoopMode::cd && !options.quiet)
        print_cd_summary(run, state);

    int track_count = run.track_count;
    float fixed_length = 0.0f;
    float window_begin = 0.0f;
    float window_end = 0.0f;
    if (mode == LoopMode::fixed_time) {
        fixed_length = fixed_time_length(options.fixed_time, state);
        window_end = fixed_length;
        track_count = 2;
    }

    if (options.auto_adjust != 0 && !options.quiet) {
        std::fprintf(stderr, "Working with SILENCE AUTO-ADJUST (Threshold: %.1f dB Gap: %d sec Offset: %.2f)\n",
                     static_cast<double>(run.params.th), static_cast<int>(options.auto_adjust),
                     static_cast<double>(run.params.off));
        if (mode == LoopMode::cd)
            std::fputc('\n', stderr);
    }

    // -2: a tag in front of each piece too, carrying what the input's own says of the recording.
    std::unique_ptr<PieceTagWriter> id3v2_writer;
    if (options.id3v2_tags && !options.no_tags)
        id3v2_writer = std::make_unique<PieceTagWriter>(input.id3v2_tag);

    const char* base = base_of(input_word);
    for (int k = 1; k <= track_count; ++k) {
        std::string piece_name;
        if (options.output_pattern != nullptr)
            piece_name = expand_output_name(state, k, run.number_width, mode == LoopMode::cd);

        const char* track_title = k <= max_tracks ? state.track_titles[k].data() : "";
        if (mode == LoopMode::cd) {
            copy_text(state.title, track_title);
            if (options.output_pattern == nullptr) {
                OutputName cd_name{};
                std::snprintf(cd_name.data(), cd_name.size(), "%s - %02d - %s", state.artist.data(), k, track_title);
                piece_name = cd_name.data();
            }
        }

        std::string begin_label;
        std::string end_label;
        if (mode == LoopMode::fixed_time) {
            begin_label = time_label_from_seconds(window_begin);
            end_label = time_label_from_seconds(window_end);
        } else if (mode == LoopMode::standard) {
            begin_label = typed_label(run, state, k - 1);
            end_label = typed_label(run, state, k);
        }

        if (mode != LoopMode::cd && options.output_pattern == nullptr)
            piece_name = default_output_name(input_word, begin_label, end_label, standard_input, ogg);
        add_output_extension(piece_name, ogg);

        Id3v1Tag tag{};
        const Id3v1Tag* piece_tag = nullptr;
        std::vector<unsigned char> id3v2_tag;
        if (!options.no_tags) {
            // The texts uncut, as the ID3v2 tag keeps them.
            std::string full_title = mode == LoopMode::cd ? track_title : base;
            std::string full_artist;
            if (mode != LoopMode::cd) {
                copy_text(state.title, base);
                copy_text(state.album, album_text);
                full_artist = "From ";
                full_artist.append(begin_label).append(" To ").append(end_label);
                copy_text(state.artist, full_artist);
            }
            // An ID3v1.1 track number is one byte: a track beyond 255 gets none rather than a wrong one.
            const int tag_track = track_count >= 2 && k <= 255 ? k : 0;
            const char* performer = state.artist.data();
            if (k <= max_tracks) {
                auto& entry = state.track_performers[k];
                if (entry[0] == '\0')
                    copy_text(entry, state.artist.data());
                performer = entry.data();
            }
            build_id3v1_tag(tag, state.title.data(), performer, state.album.data(), state.year.data(),
                            home_page, state.genre, static_cast<std::uint8_t>(tag_track));
            piece_tag = &tag;
            if (id3v2_writer) {
                PieceTagFields fields;
                fields.title = std::move(full_title);
                fields.artist = mode == LoopMode::cd ? std::string(performer) : full_artist;
                fields.album = state.album.data();
                fields.year = state.year.data();
                fields.genre = state.genre;
                fields.comment = home_page;
                fields.track = k;
                // The fixed-time mode learns the number of its pieces only at the end of the input.
                fields.track_total = mode == LoopMode::fixed_time ? 0 : track_count;
                fields.album_data_chosen = mode == LoopMode::cd;
                id3v2_tag = id3v2_writer->render(fields);
            }
        }

        if (track_count > 1 && mode != LoopMode::fixed_time)
            std::fprintf(stderr, " %3d %% -> ", k * 100 / track_count);

        OutputName name{};
        if (!join_output_path(name, options.output_dir, piece_name))
            output_name_too_long(options.output_dir, piece_name, state);

        // Outputs are created with truncation: writing one over the input would destroy it, and
        // standard input may be a file too (segmora - ... < piece.mp3).
        if ((!standard_input && std::strcmp(name.data(), input_word) == 0) || output_is_input(name.data(), input.file))
            split_state_error_exit("input and output are the same file.", &state, 130);

        if (mode != LoopMode::cd)
            std::fprintf(stderr, "Splitting ");
        std::fprintf(stderr, "%s... ", name.data());
        std::fflush(stderr);

        float begin = 0.0f;
        float end = 0.0f;
        if (mode == LoopMode::fixed_time) {
            begin = window_begin;
            end = window_end;
        } else {
            begin = state.splitpoints[k - 1];
            end = state.splitpoints[k];
        }

        int result = split_piece(name.data(), input, piece_tag, begin, end, options.auto_adjust,
                                 run.input_seekable, run.params.th, id3v2_tag);
        // The piece was removed; the run goes on, but must not end as if all went well.
        if (result == split_write_failed || result == split_buffer_error)
            run.exit_status = 1;

        if (mode == LoopMode::fixed_time) {
            window_begin = window_end;
            window_end += fixed_length;
            ++track_count;
        }

        if (report_result(result, mode, k, track_count, state))
            break;
    }

    if (options.quiet)
        return;
    if (mode == LoopMode::cd)
        std::fprintf(stderr, "\nAll files successfully splitted! ");
    const bool frame_mode = input.frame_mode;
    if (frame_mode)
        std::fprintf(stderr, "Processed %lu frames - Sync errors: %lu", static_cast<unsigned long>(input.frame_count),
                     static_cast<unsigned long>(input.sync_errors));
    if (mode == LoopMode::cd) {
        // Without auto-adjust the CD note box takes the place of this newline.
        if (options.auto_adjust != 0)
            std::fputc('\n', stderr);
        else
            print_cd_note_box();
    } else if (frame_mode) {
        std::fputc('\n', stderr);
    }
}
