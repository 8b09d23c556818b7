// The wrap mode: -w, -l, or a file whose name marks it as a wrapped album. Its plan is the
// album's members, in the index's order.
#include <cstdio>

#include "common/exit.h"
#include "common/exit_status.h"
#include "common/settings.h"
#include "common/terminal_text.h"
#include "driver/mode_drivers.h"
#include "driver/plan_writer.h"
#include "driver/run_options.h"
#include "wrap/wrap_extract.h"

void run_wrap_file(RunContext& run, std::FILE* file, const char* input_word)
{
    const RunOptions& o = run.options;
    // A file taken for wrapped by its name is extracted: -l would have put the run in wrap mode.
    const bool list_only = o.wrap_mode && o.list_only;
    WrapAlbum album;
    if (read_wrap_album(file, o.quiet, album) != wrap_extract_done) {
        std::fflush(stdout);
        error_exit("file is not wrapped or might be damaged! Try -e option.", exit_status::not_extracted);
    }
    if (list_only) {
        for (const WrapMember& member : album.members) {
            make_wrap_member_directories(album, member, o.output_dir);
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
