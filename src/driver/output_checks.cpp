#include "driver/output_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/exit.h"
#include "common/exit_status.h"
#include "common/terminal_text.h"
#include "splitpoints/output_name.h"

bool output_is_input(const char* output_name, std::FILE* input_file)
{
    // An input that itself sits on descriptor 1 (standard output was closed when it was opened)
    // is read-only there: writes to "-" fail and are reported, they cannot harm it.
    if (input_file == nullptr || fileno(input_file) == STDOUT_FILENO)
        return false;
    struct stat input_status {};
    if (fstat(fileno(input_file), &input_status) != 0)
        return false;
    // Writing to a device such as /dev/null or a terminal cannot destroy what is read from it.
    if (S_ISCHR(input_status.st_mode))
        return false;
    struct stat output_status {};
    int found = std::strcmp(output_name, "-") == 0 ? fstat(STDOUT_FILENO, &output_status)
                                                   : stat(output_name, &output_status);
    return found == 0 && output_status.st_dev == input_status.st_dev && output_status.st_ino == input_status.st_ino;
}

void output_name_too_long(const char* directory, const std::string& name, SplitState& state)
{
    std::fprintf(stderr, "Error: output file name longer than %zu characters: %s%s%s\n", output_name_size - 1,
                 terminal_text(directory != nullptr ? directory : "").c_str(), directory != nullptr ? "/" : "",
                 terminal_text(name).c_str());
    split_state_error_exit("", &state, exit_status::failure);
}
