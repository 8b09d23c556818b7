// The wrap mode: -w, -l, or a file whose name marks it as a wrapped album. Its plan is the
// album's members, in the index's order.
#include <cerrno>
#include <cstdio>
#include <string>

#include "common/exit.h"
#include "common/exit_status.h"
#include "common/settings.h"
#include "common/terminal_text.h"
#include "driver/mode_drivers.h"
#include "driver/plan_writer.h"
#include "driver/question.h"
#include "driver/run_options.h"
#include "driver/wrap_lines.h"
#include "wrap/wrap_extract.h"

namespace {

// The bad-CRC question, on standard input as every wrapped file's.
bool go_on_past_bad_crc()
{
    return ask_question(stdin, "WARNING: Bad CRC. File might be damaged. Continue anyway? (y/n) ") == 'y';
}

// Ends the run for a wrapped file whose index cannot be read through, as the reader's result says.
[[noreturn]] void wrap_index_failed(int result, const WrapAlbum& album)
{
    switch (result) {
    case wrap_no_length:
        error_exit("can't determine file length! (file too big?)", exit_status::wrap_length_unknown);
    case wrap_newer_index:
        error_exit(std::string("this version of segmora is too old for this catenix file!\n"
                               "Download the latest release at ") +
                       home_page,
                   exit_status::wrap_too_new);
    case wrap_crc_refused:
        error_exit("Aborted.", exit_status::aborted);
    case wrap_no_members:
        error_exit("0 file to wrap or bad wrap index!", exit_status::wrap_empty_index);
    case wrap_crc_unreadable:
        errno = album.system_error;
        system_error_exit("fseeko");
    case wrap_entry_damaged:
        wrap_damaged_exit("\n");
    default:
        // wrap_not_wrapped, and whatever else the reader could not read through.
        std::fflush(stdout);
        error_exit("file is not wrapped or might be damaged! Try -e option.", exit_status::not_extracted);
    }
}

}  // namespace

void wrap_damaged_exit(const char* leading_text)
{
    std::fflush(stdout);
    std::fputs(leading_text, stderr);
    error_exit("file is damaged or not complete!", exit_status::wrap_damaged);
}

void member_directory_exit(const MemberDirectories& failure)
{
    errno = failure.system_error;
    system_error_exit(failure.failed_directory.c_str());
}

void run_wrap_file(RunContext& run, std::FILE* file, const char* input_word)
{
    const RunOptions& o = run.options;
    // A file taken for wrapped by its name is extracted: -l would have put the run in wrap mode.
    const bool list_only = o.wrap_mode && o.list_only;
    WrapAlbum album;
    const int read = read_wrap_album(file, o.quiet, album, show_wrap_progress, go_on_past_bad_crc);
    if (read != wrap_extract_done)
        wrap_index_failed(read, album);
    if (list_only) {
        for (const WrapMember& member : album.members) {
            const MemberDirectories made = make_wrap_member_directories(album, member, o.output_dir);
            if (made.result != member_directories_made)
                member_directory_exit(made);
            std::fprintf(stdout, "\n%s", terminal_text(member.name.data()).c_str());
        }
        std::fprintf(stdout, "\n\n");
        std::fflush(stdout);
        return;
    }

    PiecePlan plan;
    plan.kind = PlanKind::wrap;
    plan.piece_total = static_cast<int>(album.members.size());
    for (std::size_t i = 0; i < album.members.size(); ++i) {
        PlannedPiece piece;
        piece.number = static_cast<int>(i + 1);
        piece.begin_offset = album.members[i].start;
        piece.end_offset = album.members[i].end;
        piece.name.default_name = album.members[i].name.data();
        plan.pieces.push_back(std::move(piece));
    }
    write_wrap_plan(run, plan, album, PlanInput{input_word, false, false});
    if (!o.dry_run)
        std::fprintf(stderr, "\n\nAll files have been splitted correctly. Visit %s!\n", wrap_home_page);
}
