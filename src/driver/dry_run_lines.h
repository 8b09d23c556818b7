// What a dry run (-P) shows of each piece: where the engine put it when it cut the piece as the
// run does, into nowhere, and the lines that say so on standard output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/piece_plan.h"
#include "mp3/cutting/piece_request.h"

struct Mp3Input;
struct stat;

// Where a piece lies once the engine has cut it: the cut as asked, moved where auto-adjust moved
// it, or the input's end where the input ended first. With exact cuts the samples count on the
// input's gapless timeline, as a gapless decoder plays it; end_sample is one past the piece's last
// sample.
struct CutPiecePlace {
    double begin = 0.0;
    double end = 0.0;
    std::int64_t begin_sample = 0;
    std::int64_t end_sample = end_of_input_sample;
    bool to_end = false;  // asked to the end of the input
};

// How the run cuts: exactly (-x) or at frames, with auto-adjust or without, from the file or read
// forward; the silence split's samples count from the input's first decoded sample (raw), the
// others' from its gapless start.
struct CutWay {
    bool exact = false;
    bool auto_adjust = false;
    bool raw_samples = false;
    bool forward = false;  // the input read forward: frame mode ends a piece frames past its end time
};

// The place of a piece the engine has just cut with this result (split_result.h), read from the
// input's walk; moved: where auto-adjust moved an exact cut's end (PieceResult). empty: the run
// leaves it empty; it is then shown where it was asked for. after: the piece before it, which it
// continues from unless it starts afresh; none for the first.
[[nodiscard]] CutPiecePlace place_of_cut_piece(const Mp3Input& input, CutWay way, const PlannedPiece& piece,
                                            int result, MovedEnd moved, bool empty, const CutPiecePlace* after);

// The lines of a dry run, one a piece: begin, end and length in min.sec.hh (end "EOF" and length
// "-" for a piece asked to the end; "EMPTY (holds no frame)" for the length of an empty one), with
// exact cuts the first and last sample, then the name; a tab between each. The sync-error split's
// byte ranges: begin and end offset and length in bytes. The lines go out when flushed, or when
// the run ends early (the object goes away while the exit unwinds), so that the pieces a
// frame-mode restart takes back are never shown.
class DryRunLines {
public:
    explicit DryRunLines(bool exact) : exact_(exact) {}
    DryRunLines(const DryRunLines&) = delete;
    DryRunLines& operator=(const DryRunLines&) = delete;
    ~DryRunLines() { flush(); }

    void add(const CutPiecePlace& place, const std::string& shown, bool empty);
    void add_byte_range(const PlannedPiece& piece, const std::string& shown);
    // Forgets the lines not yet flushed: the run starts the input again.
    void take_back() { lines_.clear(); }
    void flush();

private:
    bool exact_;
    std::vector<std::string> lines_;
};

// A dry run of -w stops at a member where the run stops: a link or no folder where its folders go,
// a link or a directory at its name (the system's reason, status 1), or the album itself there
// (133). A folder still missing is one the run makes. path: the member's path as the run shows it,
// under output_dir (none: the working directory).
void refuse_member_as_the_run(const std::string& path, const char* output_dir, const struct stat& album);
