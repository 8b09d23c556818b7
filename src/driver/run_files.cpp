#include "driver/run_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "driver/run_options.h"
#include "driver/silence_log.h"

namespace {

constexpr char query_entry_name[] = "query.cddb";

void look_up(RunFile& file)
{
    struct stat status {};
    file.found = ::stat(file.name.c_str(), &status) == 0;
    file.device = file.found ? status.st_dev : 0;
    file.inode = file.found ? status.st_ino : 0;
}

void add_run_file(RunContext& run, const std::string& name, const char* what, bool rewritten = false)
{
    RunFile file{name, what, rewritten};
    look_up(file);
    run.run_files.push_back(std::move(file));
}

bool is_cue_sheet(const char* source)
{
    return std::strstr(source, ".cue") != nullptr || std::strstr(source, ".CUE") != nullptr;
}

// Standard output is a name too when the shell points it at a file ("-o - >> b.mp3"): pieces
// appended there would land in that input before its turn, or after it was cut.
bool standard_output_status(struct stat& status)
{
    // An input opened while descriptor 1 was closed sits there, read-only: nothing is written to it.
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
        return false;
    return ::fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

void collect_run_files(RunContext& run)
{
    run.run_files.clear();
    for (int i = 0; i < run.file_count; ++i) {
        const char* word = run.words[i];
        // Standard input has no name a piece could take.
        if (std::strcmp(word, "-") != 0 && std::strcmp(word, "o-") != 0)
            add_run_file(run, word, "the input");
    }
    const char* source = run.options.cd_source;
    if (source != nullptr && std::strcmp(source, "query") != 0)
        add_run_file(run, source, is_cue_sheet(source) ? "the CUE sheet" : "the CDDB file");
    add_run_file(run, silence_log_name, "the silence log", true);
    add_run_file(run, query_entry_name, "the CD database entry", true);
}

const RunFile* run_file_at(RunContext& run, const std::string& path)
{
    struct stat status {};
    const bool standard_output = path == "-";
    const bool found = standard_output ? standard_output_status(status) : ::stat(path.c_str(), &status) == 0;
    if (standard_output && !found)
        return nullptr;
    for (RunFile& file : run.run_files) {
        if (!standard_output && file.name == path)
            return &file;
        if (file.rewritten)
            look_up(file);
        // A device (the null device as two names) is written in place and harms nothing.
        if (found && file.found && file.device == status.st_dev && file.inode == status.st_ino &&
            !S_ISCHR(status.st_mode))
            return &file;
    }
    return nullptr;
}
