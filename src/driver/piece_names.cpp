#include "driver/piece_names.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/output_file.h"
#include "driver/run_options.h"
#include "splitpoints/output_name.h"
#include "splitpoints/time_expr.h"

namespace {

bool writes_to_standard_output(const RunContext& run)
{
    return run.options.output_pattern != nullptr && std::strcmp(run.options.output_pattern, "-") == 0;
}

std::string track_label(int number)
{
    char label[32];
    std::snprintf(label, sizeof label, "Track %02d", number);
    return label;
}

// A name made from a description's texts never hides itself, never climbs out of its folder and
// never means standard output.
void make_visible(std::string& name, int number)
{
    const std::size_t slash = name.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dots = start;
    while (dots < name.size() && name[dots] == '.')
        ++dots;
    name.erase(start, dots - start);
    if (name.size() == start)
        name += track_label(number);
}

}  // namespace

// The piece's name before the directory: the pattern or the default, with its extension.
std::string piece_name(const RunContext& run, const PiecePlan& plan, const PlannedPiece& piece, const PlanInput& where)
{
    if (writes_to_standard_output(run))
        return "-";
    std::string name;
    bool outside_text = plan.names_known;
    if (run.options.output_pattern != nullptr) {
        const std::string file = input_file_title(where.word, where.standard_input);
        const NameTexts texts{piece.name.artist, piece.name.album, piece.name.performer, piece.name.title, file};
        name = expand_output_name(run.output_format, texts, piece.number, run.number_width, plan.names_known);
        // The input's name is text the user did not type in the pattern, as a title is.
        outside_text = outside_text || format_has_variable(run.output_format, 'f');
    } else {
        name = piece.name.default_name;
    }
    if (outside_text) {
        make_visible(name, piece.number);
        if (name == "-")
            name += where.ogg ? ".ogg" : ".mp3";
    }
    add_output_extension(name, where.ogg);
    return name;
}

namespace {

// The place of cut k of the fixed-time mode, k lengths from the start: counted from the length
// as typed, never summed, so that no error adds up over the pieces. Held where it stays inside
// 64 bits.
std::int64_t fixed_time_cut_milliseconds(const PiecePlan& plan, int k)
{
    constexpr std::int64_t largest = std::int64_t{1} << 52;
    if (plan.step_milliseconds > largest / std::max(k, 1))
        return largest;
    return plan.step_milliseconds * k;
}

std::int64_t sample_of_milliseconds(std::int64_t milliseconds, int rate)
{
    // floor(ms * rate / 1000), in two parts, so that the product cannot overflow.
    return milliseconds / 1000 * rate + milliseconds % 1000 * rate / 1000;
}

// The label of a cut of the fixed-time mode from its exact milliseconds: the whole hundredths it
// holds, as time_label_from_seconds shows them.
std::string fixed_time_label(std::int64_t milliseconds)
{
    const long long hundredths = milliseconds / 10;
    char label[64];
    if (hundredths % 100 > 0)
        std::snprintf(label, sizeof label, "%03lld.%02lld.%02lld", hundredths / 6000, hundredths / 100 % 60,
                      hundredths % 100);
    else
        std::snprintf(label, sizeof label, "%03lld.%02lld", hundredths / 6000, hundredths / 100 % 60);
    return label;
}

}  // namespace

void fixed_time_window(const PiecePlan& plan, int number, int rate, const PlanInput& where, PlannedPiece& piece)
{
    const std::int64_t begin = fixed_time_cut_milliseconds(plan, number - 1);
    const std::int64_t end = fixed_time_cut_milliseconds(plan, number);
    piece.number = number;
    piece.begin = static_cast<float>(static_cast<double>(begin) / 1000.0);
    piece.end = static_cast<float>(static_cast<double>(end) / 1000.0);
    piece.begin_sample = sample_of_milliseconds(begin, rate);
    piece.end_sample = sample_of_milliseconds(end, rate);
    const std::string begin_label = fixed_time_label(begin);
    const std::string end_label = fixed_time_label(end);
    piece.name.default_name = default_output_name(where.word, begin_label, end_label, where.standard_input, where.ogg);
    piece.tag.performer = "From " + begin_label + " To " + end_label;
}

// The fixed-time mode's next window, named like the rest.
PlannedPiece next_window(const PiecePlan& plan, const PlannedPiece& last, const PlanInput& where, int rate)
{
    PlannedPiece next = last;
    fixed_time_window(plan, last.number + 1, rate, where, next);
    return next;
}

bool plan_piece_path(const RunContext& run, const PiecePlan& plan, const PlannedPiece& piece, const PlanInput& where,
                     std::string& path)
{
    const std::string name = piece_name(run, plan, piece, where);
    std::array<char, output_name_size> joined{};
    if (!join_output_path(joined, name == "-" ? nullptr : run.options.output_dir, name))
        return false;
    path = joined.data();
    return true;
}
