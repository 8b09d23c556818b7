/*
 * Asks fstat about the open stream and stat, which follows symbolic links, about the name; a
 * failed call or null stream gives false.
 */
#include "driver/same_file.h"

#include <sys/stat.h>

bool names_open_file(const char* name, std::FILE* file)
{
    if (file == nullptr)
        return false;
    struct stat open_status {};
    if (fstat(fileno(file), &open_status) != 0)
        return false;
    struct stat named_status {};
    if (stat(name, &named_status) != 0)
        return false;
    return named_status.st_dev == open_status.st_dev && named_status.st_ino == open_status.st_ino;
}
