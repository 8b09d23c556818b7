#include "driver/plan_checks.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/exit.h"
#include "common/exit_status.h"
#include "common/output_file.h"
#include "common/split_state.h"
#include "common/terminal_text.h"
#include "driver/output_checks.h"
#include "driver/run_files.h"
#include "driver/run_options.h"
#include "driver/same_file.h"
#include "mp3/cutting/frame_walk.h"
#include "mp3/cutting/xing_piece.h"
#include "mp3/input/mp3_input.h"

namespace {

int same_file_status(PlanKind kind)
{
    switch (kind) {
    case PlanKind::silence:
        return exit_status::silence_same_file;
    case PlanKind::sync:
        return exit_status::sync_same_file;
    default:
        return exit_status::same_file;
    }
}

bool is_the_input(PlanKind kind, const std::string& path, const PlanInput& where, std::FILE* input_file)
{
    if (kind == PlanKind::silence)
        return path == where.word || names_open_file(path.c_str(), input_file);
    if (kind == PlanKind::sync)
        return path == where.word || output_is_input(path.c_str(), input_file);
    return (!where.standard_input && path == where.word) || output_is_input(path.c_str(), input_file);
}

[[noreturn]] void name_too_long(const RunContext& run, const std::string& name, SplitState& state)
{
    output_name_too_long(run.options.output_dir, name, state);
}

// The checks of one piece's own name, not against the other pieces' names: returns its path,
// added to taken_paths (the piece to taken) when a file is there, for --no-clobber.
std::string check_own_name(RunContext& run, SplitState& state, Mp3Input& input, const PiecePlan& plan,
                           const PlanInput& where, const PlannedPiece& piece, std::vector<const PlannedPiece*>& taken,
                           std::vector<std::string>& taken_paths)
{
    std::string path;
    if (!plan_piece_path(run, plan, piece, where, path))
        name_too_long(run, piece_name(run, plan, piece, where), state);
    if (is_the_input(plan.kind, path, where, input.file)) {
        std::fprintf(stderr, "Error: input and output are the same file.\n");
        std::fprintf(stderr, "Piece %d would be written to %s, which is the input %s.\n", piece.number,
                     terminal_text(path).c_str(), terminal_text(where.word).c_str());
        split_state_error_exit("", &state, same_file_status(plan.kind));
    }
    if (check_name_is_a_piece(run, plan, piece, path, where.word, &state, same_file_status(plan.kind))) {
        taken.push_back(&piece);
        taken_paths.push_back(path);
    }
    return path;
}

// Checks one piece's path and adds it to paths; a taken name is added to taken (with its path to
// taken_paths) for --no-clobber.
void check_one(RunContext& run, SplitState& state, Mp3Input& input, const PiecePlan& plan, const PlanInput& where,
               const PlannedPiece& piece, PlanPaths& paths, std::vector<const PlannedPiece*>& taken,
               std::vector<std::string>& taken_paths)
{
    std::string path = check_own_name(run, state, input, plan, where, piece, taken, taken_paths);
    check_path_is_free(run, plan, piece, path, paths, &state);
    add_plan_path(paths, std::move(path));
}

// How far into the input the fixed-time mode's windows are checked ahead: as far as it surely
// plays. The analysis's whole seconds left out the last partial second, whose windows were then
// checked only as they came, after the pieces before them were written; and outside frame mode
// they could reach past the input's last windows, since a cut in the last two frames runs to the
// end (no frame behind confirms one there), so a name no piece would take refused the input. The
// bytes at the first frame's bitrate, or in frame mode the frame count of a Xing frame (less the
// encoder's delay and padding, where exact cuts count samples), tell the length to a frame;
// windows that start in the last frames are left to be checked as they come.
double length_checked_ahead(const Mp3Input& input)
{
    const StreamInfo& info = input.info;
    const bool bytes_known = info.length > 0 && info.byte_rate > 0;
    double whole_seconds = input.total_seconds;
    if (whole_seconds <= 0.0 && bytes_known)
        whole_seconds = static_cast<double>(info.length - info.first_frame_offset) / info.byte_rate;
    if (info.sample_rate <= 0)
        return whole_seconds;
    const std::int64_t frame_samples = samples_per_frame(info);
    if (!input.frame_mode) {
        if (!bytes_known)
            return whole_seconds;
        constexpr std::int64_t frames_left_out = 3;
        const std::int64_t samples = (info.length - info.first_frame_offset) * info.sample_rate / info.byte_rate;
        return static_cast<double>(samples - frames_left_out * frame_samples) / info.sample_rate;
    }
    const std::optional<std::uint32_t> frames = input_xing_frame_count(input);
    if (!frames)
        return whole_seconds;
    std::int64_t samples = (std::int64_t{*frames} - 1) * frame_samples;
    if (const std::optional<HonouredGap> gap = input_xing(input).honoured_gap)
        samples -= std::int64_t{gap->delay} + std::int64_t{gap->padding};
    return std::max(whole_seconds, static_cast<double>(samples) / info.sample_rate);
}

// The fixed-time mode: its windows are planned one by one as the input goes on, but where the
// input's length is known, the names of the windows that start inside it are checked before the
// first piece, as every other mode's are: a link, a directory or a file of the run there refuse
// the input before anything of it is written, and a taken name is added to taken_windows (its
// path to taken_paths) for --no-clobber.
void check_windows_ahead(RunContext& run, SplitState& state, Mp3Input& input, const PiecePlan& plan,
                         const PlanInput& where, const PlanPaths& plan_paths, std::vector<PlannedPiece>& taken_windows,
                         std::vector<std::string>& taken_paths)
{
    if (plan.kind != PlanKind::fixed_time || plan.pieces.empty() || !(plan.step > 0.0f))
        return;
    const double length = length_checked_ahead(input);
    // One window at a time: a short step over a long input makes many, and only the taken ones
    // are kept, for the message. The count is bounded: a step too small for the float times
    // to move would not end.
    constexpr std::size_t most_windows = 1000000;
    PlannedPiece window = plan.pieces.back();
    // A step under the names' hundredths gives windows one name: the second refuses the input
    // here, in the words it would be refused in when it came. The names of earlier inputs'
    // pieces are checked as each window comes.
    std::unordered_map<std::string, int> window_numbers;
    for (std::size_t count = 0; count < most_windows && static_cast<double>(window.end) < length; ++count) {
        window = next_window(plan, window, where, input.info.sample_rate);
        std::vector<const PlannedPiece*> taken_here;
        std::string path = check_own_name(run, state, input, plan, where, window, taken_here, taken_paths);
        if (!taken_here.empty())
            taken_windows.push_back(window);
        if (path == "-")
            continue;
        int first = 0;
        if (const auto in_plan = plan_paths.first_piece.find(path); in_plan != plan_paths.first_piece.end())
            first = plan.pieces[in_plan->second].number;
        else if (const auto ahead = window_numbers.find(path); ahead != window_numbers.end())
            first = ahead->second;
        if (first != 0) {
            std::fprintf(stderr, "Error: pieces %d and %d would both be written to %s\n", first, window.number,
                         terminal_text(path).c_str());
            split_state_error_exit("", &state, exit_status::failure);
        }
        window_numbers.emplace(std::move(path), window.number);
    }
}

}  // namespace

void add_plan_path(PlanPaths& paths, std::string path)
{
    // The first piece of a path is the one a later piece is said to share it with.
    paths.first_piece.emplace(path, paths.in_order.size());
    paths.in_order.push_back(std::move(path));
}

// A path no other piece of the plan, and no piece of an earlier input of the run, was given.
// Standard output takes any number of pieces.
void check_path_is_free(const RunContext& run, const PiecePlan& plan, const PlannedPiece& piece,
                        const std::string& path, const PlanPaths& paths, SplitState* state)
{
    if (path == "-")
        return;
    if (const auto same = paths.first_piece.find(path); same != paths.first_piece.end()) {
        std::fprintf(stderr, "Error: pieces %d and %d would both be written to %s\n", plan.pieces[same->second].number,
                     piece.number, terminal_text(path).c_str());
        split_state_error_exit("", state, exit_status::failure);
    }
    if (const auto earlier = run.written_names.find(path); earlier != run.written_names.end()) {
        std::fprintf(stderr, "Error: piece %d would be written over a piece of %s: %s\n", piece.number,
                     terminal_text(earlier->second).c_str(), terminal_text(path).c_str());
        split_state_error_exit("", state, exit_status::failure);
    }
}

// A path that leads to none of the files the run reads or keeps, and to no link or directory: a
// piece is never written over the one nor through or over the others. Returns whether a file is
// at the path (for --no-clobber). Standard output takes any number of pieces, unless it is one
// of those files.
bool check_name_is_a_piece(RunContext& run, const PiecePlan& plan, const PlannedPiece& piece, const std::string& path,
                           const char* current_input, SplitState* state, int run_file_status)
{
    const bool wrap = plan.kind == PlanKind::wrap;
    const char* noun = wrap ? "member" : "piece";
    // A member's way to its file refuses links and the input itself at the member, as it always has.
    const RunFile* file = run_file_at(run, path);
    if (file != nullptr && !(wrap && file->name == current_input)) {
        std::fprintf(stderr, "Error: %s %d would be written over %s %s: %s\n", noun, piece.number, file->what,
                     terminal_text(file->name).c_str(), terminal_text(path).c_str());
        split_state_error_exit("", state, run_file_status);
    }
    if (path == "-")
        return false;
    const NameKind kind = name_kind(path.c_str());
    if (kind == NameKind::symbolic_link || kind == NameKind::directory) {
        std::fprintf(stderr, "Error: %s %d would be written %s: %s\n", noun, piece.number,
                     kind == NameKind::symbolic_link ? "through a symbolic link" : "over a directory",
                     terminal_text(path).c_str());
        split_state_error_exit("", state, exit_status::failure);
    }
    return kind != NameKind::missing;
}

// A member's way to its file follows no link in the folders below the -d directory either (it
// makes the folders that are missing): a link there refuses the album before its first member,
// as one at the member's name does.
void check_member_folders(const PlannedPiece& piece, const std::string& path, const char* output_dir)
{
    std::size_t slash = output_dir != nullptr ? std::strlen(output_dir) + 1 : 0;
    while ((slash = path.find('/', slash)) != std::string::npos) {
        if (name_kind(path.substr(0, slash).c_str()) == NameKind::symbolic_link) {
            std::fprintf(stderr, "Error: member %d would be written through a symbolic link: %s\n", piece.number,
                         terminal_text(path).c_str());
            split_state_error_exit("", nullptr, exit_status::failure);
        }
        ++slash;
    }
}

// --no-clobber: the pieces whose names are taken, each named, end the run before the first of
// them is written.
void refuse_existing(const RunContext& run, const PiecePlan& plan, const std::vector<const PlannedPiece*>& taken,
                     const std::vector<std::string>& paths, SplitState* state)
{
    if (!run.options.no_clobber || taken.empty())
        return;
    for (std::size_t i = 0; i < taken.size(); ++i)
        std::fprintf(stderr, "Error: %s %d would replace a file that is there (--no-clobber): %s\n",
                     plan.kind == PlanKind::wrap ? "member" : "piece", taken[i]->number,
                     terminal_text(paths[i]).c_str());
    split_state_error_exit("", state, exit_status::failure);
}

// The same for a piece added to the plan as it runs (the fixed-time mode's next window): a taken
// name refuses it at once.
void check_added(RunContext& run, SplitState& state, Mp3Input& input, const PiecePlan& plan, const PlanInput& where,
                 const PlannedPiece& piece, PlanPaths& paths)
{
    std::vector<const PlannedPiece*> taken;
    std::vector<std::string> taken_paths;
    check_one(run, state, input, plan, where, piece, paths, taken, taken_paths);
    refuse_existing(run, plan, taken, taken_paths, &state);
}

PlanPaths check_plan(RunContext& run, SplitState& state, Mp3Input& input, const PiecePlan& plan,
                     const PlanInput& where)
{
    PlanPaths paths;
    paths.in_order.reserve(plan.pieces.size());
    std::vector<const PlannedPiece*> taken;
    std::vector<std::string> taken_paths;
    for (const PlannedPiece& piece : plan.pieces)
        check_one(run, state, input, plan, where, piece, paths, taken, taken_paths);
    // Every taken name is said in one refusal, the windows ahead's with the plan's.
    std::vector<PlannedPiece> taken_windows;
    check_windows_ahead(run, state, input, plan, where, paths, taken_windows, taken_paths);
    for (const PlannedPiece& window : taken_windows)
        taken.push_back(&window);
    refuse_existing(run, plan, taken, taken_paths, &state);
    return paths;
}
