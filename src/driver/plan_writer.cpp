#include "driver/plan_writer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/exit.h"
#include "common/exit_status.h"
#include "common/output_file.h"
#include "common/settings.h"
#include "common/terminal_text.h"
#include "common/text.h"
#include "driver/dry_run_lines.h"
#include "driver/mode_drivers.h"
#include "driver/piece_results.h"
#include "driver/plan_checks.h"
#include "driver/run_options.h"
#include "mp3/cutting/exact_splitter.h"
#include "mp3/frames/id3v1.h"
#include "mp3/input/mp3_input.h"
#include "mp3/cutting/piece_output.h"
#include "mp3/cutting/split_result.h"
#include "mp3/cutting/splitter.h"
#include "tags/id3v2_tag.h"
#include "wrap/member_output.h"
#include "wrap/wrap_extract.h"
#include "wrap/wrap_index.h"

namespace {

bool is_track_kind(PlanKind kind)
{
    return kind == PlanKind::standard || kind == PlanKind::fixed_time || kind == PlanKind::cd;
}

// The ID3v1 tag and, with -2, the ID3v2 tag of one piece.
struct PieceTags {
    Id3v1Tag id3v1{};
    std::vector<unsigned char> id3v2;
};

PieceTags make_tags(const PiecePlan& plan, const PlannedPiece& piece, PieceTagWriter* id3v2_writer)
{
    PieceTags tags;
    // An ID3v1.1 track number is one byte: a track beyond 255 gets none rather than a wrong one.
    const int tag_track = plan.piece_total != 1 && piece.number <= 255 ? piece.number : 0;
    // ID3v1 is Latin-1; its fields are cut by bytes, which in Latin-1 are the characters.
    const std::string title = id3v1_text(piece.tag.title).substr(0, 30);
    const std::string performer = id3v1_text(piece.tag.performer).substr(0, 30);
    const std::string album = id3v1_text(piece.tag.album).substr(0, 30);
    const std::string year = id3v1_text(piece.tag.year).substr(0, 4);
    build_id3v1_tag(tags.id3v1, title.c_str(), performer.c_str(), album.c_str(), year.c_str(), home_page,
                    piece.tag.genre, static_cast<std::uint8_t>(tag_track));
    if (id3v2_writer != nullptr) {
        PieceTagFields fields;
        fields.title = piece.tag.full_title.empty() ? piece.tag.title : piece.tag.full_title;
        fields.artist = piece.tag.full_performer.empty() ? piece.tag.performer : piece.tag.full_performer;
        fields.album = piece.tag.full_album.empty() ? piece.tag.album : piece.tag.full_album;
        fields.year = piece.tag.year;
        fields.genre = piece.tag.genre;
        fields.comment = home_page;
        fields.track = piece.number;
        fields.track_total = plan.piece_total;
        fields.album_data_chosen = plan.kind == PlanKind::cd;
        fields.chapter_id = piece.tag.chapter_id;
        tags.id3v2 = id3v2_writer->render(fields);
    }
    return tags;
}

// A piece of the standard, fixed-time and CD modes as the engine takes it, its tags left out:
// the run's way of reading, auto-adjust and exact cuts.
PieceRequest track_request(const RunContext& run, const PlannedPiece& piece, const char* output_name, bool exact)
{
    return {.output_name = output_name,
            .begin = piece.begin,
            .end = piece.end,
            .gap = run.options.auto_adjust,
            .threshold = run.params.th,
            .silence_offset = run.params.off,
            .exact = exact,
            .begin_sample = piece.begin_sample,
            .end_sample = piece.end_sample};
}

// The fixed-time mode: the windows the input may still have, added as the plan runs out.
bool input_may_go_on(int result)
{
    return result != split_end_of_input && result != split_maybe_vbr && result != split_became_vbr_at_end &&
           result != split_empty_at_end;
}

// Read forward, an input that turns out VBR cannot be cut again: the pieces written so far were
// cut by the first frame's bitrate and stay as they are, so the run must not end as if all went
// well. names: the pieces of this input written so far, this one included.
void warn_became_vbr(RunContext& run, const std::vector<std::string>& names)
{
    std::string list;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k > 0)
            list += k + 1 == names.size() ? " and " : ", ";
        list += names[k];
    }
    std::fprintf(stderr, "Warning: the input is VBR: %s %s cut by the first frame's bitrate; the rest is cut in frame "
                         "mode.\n",
                 list.c_str(), names.size() == 1 ? "was" : "were");
    run.exit_status = exit_status::failure;
}

// A file whose bitrate changes at a cut was cut at the wrong places: it is cut again in frame
// mode from its start, the pieces written so far replaced. Read forward, an input cannot be read
// again. Returns true when the plan must start again.
bool cut_again_in_frame_mode(const RunContext& run, Mp3Input& input, int result)
{
    if (result != split_maybe_vbr || !run.input_seekable || input.frame_mode)
        return false;
    restart_in_frame_mode(input);
    return true;
}

// Why -x cannot cut this input exactly; none when it can.
const char* exact_refusal(const RunContext& run, const Mp3Input& input, const PiecePlan& plan)
{
    if (input.info.layer != 3)
        return "it is not Layer III";
    if (run.options.auto_adjust != 0 && !run.input_seekable)
        return "auto-adjust cuts at frames";
    if ((!is_track_kind(plan.kind) && plan.kind != PlanKind::silence) || (run.input_seekable && !exact_cuts_apply(input)))
        return "this mode cuts at frames";
    return nullptr;
}

// Whether -x cuts this input exactly. Where it cannot, the input is cut as without it, and one
// warning says so: the pieces are whole, only not sample-exact. The sync-error split copies
// whole streams, which -x leaves alone.
bool exact_cuts_here(const RunContext& run, const Mp3Input& input, const PiecePlan& plan, const PlanInput& where)
{
    if (!run.options.exact || plan.kind == PlanKind::sync)
        return false;
    const char* reason = exact_refusal(run, input, plan);
    if (reason == nullptr)
        return true;
    std::fprintf(stderr, "Warning: -x did not apply to %s (%s): it is cut at frames, nothing lost.\n",
                 terminal_text(where.word).c_str(), reason);
    return false;
}

// What the writing of one plan carries from piece to piece.
struct PlanWriting {
    RunContext& run;
    SplitState& state;
    Mp3Input& input;
    PiecePlan& plan;
    const PlanInput& where;
    PlanPaths& paths;
    // A dry run cuts every piece as the run does, into nowhere, so that what it prints is what the
    // run does: where the cuts land, which pieces the input holds, what fails and with which status.
    bool dry;
    bool exact;
    PieceTagWriter* id3v2_writer;
    DryRunLines& dry_lines;
    int failed = 0;
    // Where auto-adjust moved the last exact cut, for the piece that starts there.
    MovedEnd moved_end{};
    // What a warning that the input turned out VBR names.
    std::vector<std::string> written_here{};
    std::vector<std::string> paths_written_here{};
    // The dry run's place of the next piece's start, where the piece before it ended.
    bool carried_over = false;
    CutPiecePlace carried{};
};

// One piece of the plan as the loop holds it: its path, that path as shown, and what the engine
// writes to (nowhere in a dry run).
struct PieceAt {
    const PlannedPiece& piece;
    const std::string& path;
    const std::string& shown;
    const char* output_name;
};

// Shows a piece of the dry run once it is cut.
void show_dry_piece(PlanWriting& w, const PlannedPiece& piece, const std::string& shown, int result, Outcome outcome)
{
    const CutWay way{w.exact, w.run.options.auto_adjust != 0, w.plan.kind == PlanKind::silence, !w.run.input_seekable};
    const bool empty = outcome == Outcome::empty || outcome == Outcome::empty_last;
    const CutPiecePlace place =
        place_of_cut_piece(w.input, way, piece, result, w.moved_end, empty, w.carried_over ? &w.carried : nullptr);
    if (outcome != Outcome::failed)
        w.dry_lines.add(place, shown, empty);
    // An empty piece leaves the next one to start where it would have.
    if (!empty) {
        w.carried_over = true;
        w.carried = place;
    }
}

// Reports a piece's result through report_result. A piece of the dry run written, or left empty
// at the input's end, is shown before its result is reported, which may end the run behind it (a
// description's later tracks).
template <typename ReportResult>
Outcome report(PlanWriting& w, const PlannedPiece& piece, const std::string& shown, int result,
               ReportResult report_result)
{
    const bool known = split_piece_written(result) || result == split_empty_at_end;
    if (w.dry && known)
        show_dry_piece(w, piece, shown, result, split_piece_written(result) ? Outcome::written : Outcome::empty_last);
    const Outcome outcome = report_result();
    if (w.dry && !known)
        show_dry_piece(w, piece, shown, result, outcome);
    return outcome;
}

// The sync split's pieces are byte ranges known before a byte is copied.
Outcome write_sync_piece(PlanWriting& w, const PieceAt& at)
{
    if (w.dry) {
        w.dry_lines.add_byte_range(at.piece, at.shown);
        return Outcome::written;
    }
    std::fprintf(stderr, "\n %3ld %% -> Splitting %s... ",
                 static_cast<long>(at.piece.number) * 100 / w.plan.piece_total, at.shown.c_str());
    std::fflush(stderr);
    const PieceResult given = split_piece(w.input, {.output_name = at.path.c_str(),
                                                   .byte_range = true,
                                                   .begin_offset = at.piece.begin_offset,
                                                   .end_offset = at.piece.end_offset});
    const int result = piece_result(given);
    return report_sync_result(result, at.path, w.state, given.system_error);
}

Outcome write_silence_piece(PlanWriting& w, const PieceAt& at)
{
    const PlannedPiece& piece = at.piece;
    if (!w.dry) {
        std::fprintf(stderr, "\n %3d %% -> Splitting %s... ",
                     static_cast<int>(static_cast<long long>(piece.number) * 100 / w.plan.piece_total),
                     at.shown.c_str());
        std::fflush(stderr);
    }
    // The scan's times count the raw decode, from the input's first decoded sample.
    const PieceResult given = split_piece(w.input, {.output_name = at.output_name,
                                                   .begin = piece.begin,
                                                   .end = piece.end,
                                                   .starts_afresh = piece.starts_afresh,
                                                   .exact = w.exact,
                                                   .begin_sample = piece.begin_sample,
                                                   .end_sample = piece.end_sample,
                                                   .raw_samples = true});
    const int result = piece_result(given);
    const int error = given.system_error;
    return report(w, piece, at.shown, result,
                  [&] { return report_silence_result(result, at.path, w.state, error, w.dry); });
}

// The input is cut again in frame mode from its first piece: what was counted and shown of this
// pass is forgotten.
void start_again_in_frame_mode(PlanWriting& w)
{
    std::fprintf(stderr, "Warning: the bitrate changes: splitting the input again in frame mode...\n");
    // The pieces cut so far are this run's own, and are cut again: --no-clobber keeps
    // what was there before the run, not them.
    if (w.run.options.no_clobber && !w.dry)
        for (const std::string& written : w.paths_written_here)
            if (name_kind(written.c_str()) == NameKind::regular)
                (void)std::remove(written.c_str());
    w.paths_written_here.clear();
    w.failed = 0;
    w.written_here.clear();
    w.dry_lines.take_back();
    w.carried_over = false;
}

// The fixed-time mode goes on while the input does: after its last window so far, the next is
// added to the plan and its path checked. last: whether piece is the plan's last.
// A window whose write failed may have reached the input's end unseen: no window is
// tried past it (the same limit would fail it too).
void add_window_if_input_goes_on(PlanWriting& w, const PlannedPiece& piece, bool last, int result)
{
    if (w.plan.kind == PlanKind::fixed_time && last && input_may_go_on(result) && result != split_write_failed) {
        w.plan.pieces.push_back(next_window(w.plan, piece, w.where, w.input.info.sample_rate));
        check_added(w.run, w.state, w.input, w.plan, w.where, w.plan.pieces.back(), w.paths);
    }
}

// A piece of the standard, fixed-time and CD modes. Returns false when the input is to be cut
// again in frame mode from its first piece (outcome then means nothing).
bool write_track_piece(PlanWriting& w, const PieceAt& at, bool last, Outcome& outcome)
{
    const PiecePlan& plan = w.plan;
    const PlannedPiece& piece = at.piece;
    const int count = plan.piece_total;
    PieceTags tags;
    if (plan.tagged)
        tags = make_tags(plan, piece, w.id3v2_writer);
    if (!w.dry) {
        if (count > 1 && plan.kind != PlanKind::fixed_time)
            std::fprintf(stderr, " %3d %% -> ", piece.number * 100 / count);
        if (plan.kind != PlanKind::cd)
            std::fprintf(stderr, "Splitting ");
        std::fprintf(stderr, "%s... ", at.shown.c_str());
        std::fflush(stderr);
    }
    PieceRequest request = track_request(w.run, piece, at.output_name, w.exact);
    request.tag = plan.tagged ? &tags.id3v1 : nullptr;
    request.id3v2_tag = tags.id3v2;
    request.previous_end = w.moved_end;
    if (w.dry)
        request.run_output_name = at.path.c_str();
    const PieceResult given = split_piece(w.input, request);
    w.moved_end = {given.asked_end, given.moved_end};
    const int result = piece_result(given);
    const int error = given.system_error;
    outcome = report(w, piece, at.shown, result,
                     [&] { return report_track_result(result, plan, piece, at.path, w.state, error, w.dry); });
    if (outcome == Outcome::written || outcome == Outcome::written_last) {
        w.written_here.push_back(at.path == "-" ? "piece " + std::to_string(piece.number) : at.shown);
        if (at.path != "-")
            w.paths_written_here.push_back(at.path);
    }
    if (result == split_became_vbr || result == split_became_vbr_at_end)
        warn_became_vbr(w.run, w.written_here);
    if (cut_again_in_frame_mode(w.run, w.input, result)) {
        start_again_in_frame_mode(w);
        return false;
    }
    add_window_if_input_goes_on(w, piece, last, result);
    return true;
}

}  // namespace

void write_plan(RunContext& run, SplitState& state, Mp3Input& input, PiecePlan& plan, const PlanInput& where)
{
    PlanPaths paths = check_plan(run, state, input, plan, where);
    const RunOptions& options = run.options;
    const bool dry = options.dry_run;

    // -2: a tag in front of each piece too, carrying what the input's own says of the recording.
    std::unique_ptr<PieceTagWriter> id3v2_writer;
    if (plan.tagged && options.id3v2_tags)
        id3v2_writer = std::make_unique<PieceTagWriter>(input.id3v2_tag);

    const bool exact = exact_cuts_here(run, input, plan, where);
    DryRunLines dry_lines(exact && dry);
    PlanWriting w{run, state, input, plan, where, paths, dry, exact, id3v2_writer.get(), dry_lines};

    for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
        // Copies: the fixed-time mode adds to the plan and its paths below.
        const PlannedPiece piece = plan.pieces[i];
        const std::string path = paths.in_order[i];
        const std::string shown = terminal_text(path);
        const PieceAt at{piece, path, shown, dry ? nowhere_output : path.c_str()};
        Outcome outcome = Outcome::written;

        if (plan.kind == PlanKind::sync) {
            outcome = write_sync_piece(w, at);
        } else if (plan.kind == PlanKind::silence) {
            outcome = write_silence_piece(w, at);
        } else if (!write_track_piece(w, at, i + 1 == plan.pieces.size(), outcome)) {
            // The loop's step brings it back to the first piece.
            i = static_cast<std::size_t>(-1);
            continue;
        }
        if (outcome == Outcome::failed) {
            ++w.failed;
            // The piece was removed; the run goes on, but must not end as if all went well.
            run.exit_status = exit_status::failure;
        }
        if (path != "-" && outcome != Outcome::empty && outcome != Outcome::empty_last && outcome != Outcome::failed)
            run.written_names.emplace(path, where.word);
        if (outcome == Outcome::written_last || outcome == Outcome::empty_last)
            break;
    }

    if (dry)
        return;
    if (is_track_kind(plan.kind))
        print_track_closing(run, plan, input, w.failed);
    else
        std::fprintf(stderr, "\n\n");
}

namespace {

// Why a member's name cannot be written to (member_name_usable).
const char* unusable_member_reason(const WrapMember& member)
{
    const std::string_view name(member.name.data());
    if (!member_path(name)) {
        const std::string parts = "/" + std::string(name) + "/";
        if (parts.find("/../") != std::string::npos)
            return "its name leads outside the output folder (a \"..\" part).";
        return "its name names no file.";
    }
    return "its path is longer than 511 characters.";
}

}  // namespace

void write_wrap_plan(RunContext& run, const PiecePlan& plan, const WrapAlbum& album, const PlanInput& where)
{
    const char* output_dir = run.options.output_dir;
    // A name that cannot be written to, or that two members share, refuses the album before its
    // first member is written.
    PlanPaths paths;
    std::vector<const PlannedPiece*> taken;
    std::vector<std::string> taken_paths;
    for (const PlannedPiece& piece : plan.pieces) {
        const WrapMember& member = album.members[static_cast<std::size_t>(piece.number - 1)];
        const std::string path = member_display_path(member, output_dir);
        if (!member_name_usable(member, output_dir)) {
            std::fprintf(stderr, "\n %3d %% -> %s... ", static_cast<int>(100LL * piece.number / plan.piece_total),
                         path.c_str());
            std::fflush(stdout);
            std::fprintf(stderr, "FAILED\nError: member %d of the album cannot be extracted: %s\n", piece.number,
                         unusable_member_reason(member));
            error_exit("", exit_status::wrap_damaged);
        }
        check_path_is_free(run, plan, piece, path, paths, nullptr);
        check_member_folders(piece, path, output_dir);
        if (check_name_is_a_piece(run, plan, piece, path, where.word, nullptr, exit_status::failure)) {
            taken.push_back(&piece);
            taken_paths.push_back(path);
        }
        add_plan_path(paths, path);
    }
    refuse_existing(run, plan, taken, taken_paths, nullptr);
    struct stat input_status {};
    if (::fstat(fileno(album.file), &input_status) != 0)
        system_error_exit("fstat");
    if (run.options.dry_run) {
        for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
            refuse_member_as_the_run(paths[i], output_dir, input_status);
            std::printf("%lld\t%lld\t%lld\t%s\n", static_cast<long long>(plan.pieces[i].begin_offset),
                        static_cast<long long>(plan.pieces[i].end_offset),
                        static_cast<long long>(plan.pieces[i].end_offset - plan.pieces[i].begin_offset),
                        paths[i].c_str());
        }
        std::fflush(stdout);
        return;
    }
    for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
        const PlannedPiece& piece = plan.pieces[i];
        const WrapMember& member = album.members[static_cast<std::size_t>(piece.number - 1)];
        const MemberDirectories made = make_wrap_member_directories(album, member, output_dir);
        if (made.result != member_directories_made)
            member_directory_exit(made);
        std::fprintf(stderr, "\n %3d %% -> %s... ", static_cast<int>(100LL * piece.number / plan.piece_total),
                     paths[i].c_str());
        const MemberWrite written = write_wrap_member(album, member, output_dir, input_status);
        if (written.result == member_not_opened) {
            // The file's system error goes on a line of its own, below the member's.
            std::fputc('\n', stderr);
            errno = written.system_error;
            system_error_exit(paths[i].c_str());
        }
        if (written.result == member_not_written) {
            std::fprintf(stderr, "FAILED\n");
            report_write_failure(paths[i], written.system_error, nullptr);
            error_exit("", exit_status::failure);
        }
        if (written.result != member_written)
            wrap_damaged_exit("FAILED\n");
        std::fprintf(stderr, "OK");
        run.written_names.emplace(paths[i], where.word);
    }
}
