#include "driver/same_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

bool output_is_input(const char* output_name, std::FILE* input_file)
{
    // An input that itself sits on descriptor 1 (standard output was closed when it was opened)
    // is read-only there: writes to "-" fail and are reported, they cannot harm it.
    if (input_file == nullptr || fileno(input_file) == STDOUT_FILENO)
        return false;
    struct stat input_status {};
    if (fstat(fileno(input_file), &input_status) != 0)
        return false;
    struct stat output_status {};
    int found = std::strcmp(output_name, "-") == 0 ? fstat(STDOUT_FILENO, &output_status)
                                                   : stat(output_name, &output_status);
    return found == 0 && output_status.st_dev == input_status.st_dev && output_status.st_ino == input_status.st_ino;
}
