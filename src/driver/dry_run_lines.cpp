#include "driver/dry_run_lines.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/exit.h"
#include "common/file_length.h"
#include "common/splitpoint.h"
#include "driver/mode_drivers.h"
#include "mp3/bytes/byte_source.h"
#include "mp3/cutting/byte_range.h"
#include "mp3/cutting/exact_splitter.h"
#include "mp3/cutting/split_result.h"
#include "mp3/frames/id3v1.h"
#include "mp3/input/mp3_input.h"

namespace {

// min.sec.hh of a time in seconds, minutes as many as it takes.
std::string plan_time(double seconds)
{
    // Held where the count of hundredths stays far inside a long long.
    constexpr double longest = 1e15;
    if (!(seconds > 0.0))
        seconds = 0.0;
    if (seconds > longest)
        seconds = longest;
    const long long hundredths = std::llround(seconds * 100.0);
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%02lld.%02lld", hundredths / 6000, hundredths / 100 % 60, hundredths % 100);
    return text;
}

bool input_ended_in(int result)
{
    return result == split_end_of_input || result == split_became_vbr_at_end;
}

// Where the engine found the input's end, after a piece that reached it.
void place_at_input_end(const Mp3Input& input, bool exact, CutPiecePlace& place)
{
    const double rate = input.info.sample_rate;
    if (exact) {
        const std::int64_t end = exact_timeline_found(input).gapless_end;
        if (end >= 0) {
            place.end_sample = end;
            place.end = static_cast<double>(end) / rate;
        }
        return;
    }
    if (input.frame_mode) {
        // The walk's counter ends on the number of frames in the input.
        place.end = walk_counts(input).frames / static_cast<double>(input.info.frames_per_second);
    } else {
        std::int64_t audio_end = input.walk.last_end;
        if (audio_end <= 0) {
            // The tag is read at its offset through a source of its own, which leaves the file's
            // position to the walk (-k reads it forward); a file that cannot be positioned has no
            // tag to read there and ends at its length.
            const std::unique_ptr<ByteSource> source = positioned_source(input.file);
            audio_end = source ? id3v1_audio_end(*source) : file_length(input.file);
        }
        place.end = static_cast<double>(audio_end - input.info.first_frame_offset) / input.info.byte_rate;
    }
    place.end_sample = std::llround(place.end * rate);
}

// Where auto-adjust moved the end of a piece that the input did not end first; read forward in
// frame mode, where the piece ended: with the first frame that starts after its end time.
void place_moved_end(const Mp3Input& input, bool exact, const PlannedPiece& piece, MovedEnd moved, CutPiecePlace& place)
{
    if (piece.end == end_of_input)
        return;
    const double rate = input.info.sample_rate;
    if (exact) {
        if (moved.asked >= 0 && moved.asked == piece.end_sample) {
            place.end_sample = moved.moved;
            place.end = static_cast<double>(moved.moved) / rate;
        }
        return;
    }
    if (input.frame_mode) {
        // The next piece starts at the frame the walk stopped on, counted from 1.
        place.end = (walk_counts(input).frames - 1.0) / static_cast<double>(input.info.frames_per_second);
        place.end_sample = std::llround(place.end * rate);
    }
}

}  // namespace

CutPiecePlace place_of_cut_piece(const Mp3Input& input, CutWay way, const PlannedPiece& piece, int result,
                              MovedEnd moved, bool empty, const CutPiecePlace* after)
{
    CutPiecePlace place;
    place.begin = piece.begin;
    place.begin_sample = piece.begin_sample;
    place.end = piece.end;
    place.end_sample = piece.end_sample;
    place.to_end = piece.end == end_of_input;
    if (way.exact && way.raw_samples) {
        // As the exact cut takes them: the decoder's lead before the gapless start left out.
        const std::int64_t lead = exact_timeline_found(input).lead;
        place.begin_sample = std::max<std::int64_t>(place.begin_sample - lead, 0);
        if (place.end_sample != end_of_input_sample)
            place.end_sample = std::max<std::int64_t>(place.end_sample - lead, 0);
    }
    // An empty piece holds nothing of the input.
    if (empty)
        return place;
    if (after != nullptr && !piece.starts_afresh) {
        place.begin = after->end;
        place.begin_sample = after->end_sample;
    }
    if (input_ended_in(result))
        place_at_input_end(input, way.exact, place);
    else if (way.auto_adjust || (way.forward && !way.exact && input.frame_mode))
        place_moved_end(input, way.exact, piece, moved, place);
    return place;
}

void DryRunLines::add_byte_range(const PlannedPiece& piece, const std::string& shown)
{
    char text[96];
    if (piece.end_offset == end_of_input_offset)
        std::snprintf(text, sizeof text, "%lld\tEOF\t-\t", static_cast<long long>(piece.begin_offset));
    else
        std::snprintf(text, sizeof text, "%lld\t%lld\t%lld\t", static_cast<long long>(piece.begin_offset),
                      static_cast<long long>(piece.end_offset),
                      static_cast<long long>(piece.end_offset - piece.begin_offset));
    lines_.push_back(text + shown);
}

void DryRunLines::add(const CutPiecePlace& place, const std::string& shown, bool empty)
{
    std::string line = plan_time(place.begin) + "\t" + (place.to_end ? "EOF" : plan_time(place.end)) + "\t";
    if (empty)
        line += "EMPTY (holds no frame)";
    else
        line += place.to_end ? "-" : plan_time(place.end - place.begin);
    if (exact_) {
        line += "\t" + std::to_string(place.begin_sample) + "\t";
        line += !empty && place.end_sample >= 0 ? std::to_string(place.end_sample - 1) : "-";
    }
    lines_.push_back(line + "\t" + shown);
}

void DryRunLines::flush()
{
    for (const std::string& line : lines_)
        std::printf("%s\n", line.c_str());
    lines_.clear();
    std::fflush(stdout);
}

// The member's folders are looked at one by one from the output folder, never through a link, as
// the run opens them.
void refuse_member_as_the_run(const std::string& path, const char* output_dir, const struct stat& album)
{
    const std::size_t root = output_dir != nullptr ? std::strlen(output_dir) + 1 : 0;
    struct stat status {};
    for (std::size_t slash = path.find('/', root); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (::lstat(path.substr(0, slash).c_str(), &status) != 0)
            return;
        if (!S_ISDIR(status.st_mode)) {
            errno = S_ISLNK(status.st_mode) ? ELOOP : ENOTDIR;
            system_error_exit(path.substr(0, slash + 1).c_str());
        }
    }
    if (::lstat(path.c_str(), &status) != 0)
        return;
    if (status.st_dev == album.st_dev && status.st_ino == album.st_ino)
        wrap_damaged_exit("");
    if (S_ISLNK(status.st_mode) || S_ISDIR(status.st_mode)) {
        errno = S_ISLNK(status.st_mode) ? ELOOP : EISDIR;
        system_error_exit(path.c_str());
    }
}
