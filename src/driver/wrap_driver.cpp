// The wrap mode: -w, -l, or a file whose name marks it as a wrapped album.
#include <cstdio>

#include "common/exit.h"
#include "common/exit_status.h"
#include "common/settings.h"
#include "driver/mode_drivers.h"
#include "driver/run_options.h"
#include "wrap/wrap_extract.h"

void run_wrap_file(RunContext& run, std::FILE* file)
{
    const RunOptions& o = run.options;
    // A file taken for wrapped by its name is extracted: -l would have put the run in wrap mode.
    const bool list_only = o.wrap_mode && o.list_only;
    if (wrap_extract(file, list_only, o.quiet, o.output_dir) != wrap_extract_done) {
        std::fflush(stdout);
        error_exit("file is not wrapped or might be damaged! Try -e option.", exit_status::not_extracted);
    }
    if (list_only) {
        std::fprintf(stdout, "\n\n");
        std::fflush(stdout);
    } else {
        std::fprintf(stderr, "\n\nAll files have been splitted correctly. Visit %s!\n", wrap_home_page);
    }
}
