#include "driver/silence_log.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/output_file.h"
#include "mp3/input/silence_list.h"

namespace {

// Reads one line, keeping its first silence_log_line_size characters (without the newline) in
// line and passing over the rest. Returns false at the end of the file.
bool read_line(std::FILE* log, char (&line)[silence_log_line_size + 1])
{
    if (std::fgets(line, sizeof line, log) == nullptr)
        return false;
    const std::size_t size = std::strlen(line);
    if (size > 0 && line[size - 1] == '\n') {
        line[size - 1] = '\0';
        return true;
    }
    // A longer line: the rest up to its newline belongs to it and is passed over.
    int c = 0;
    while ((c = std::getc(log)) != EOF && c != '\n') {
    }
    return true;
}

// A number as scanf's %lf reads it, after any blanks; false when there is none.
bool read_number(const char*& text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    if (end == text)
        return false;
    text = end;
    return true;
}

// A whole number as scanf's %d reads it; one beyond 32 bits is no length.
bool read_length(const char*& text, int& value)
{
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || number < INT_MIN || number > INT_MAX)
        return false;
    value = static_cast<int>(number);
    text = end;
    return true;
}

// True when the value is a finite number that single precision can hold.
bool fits_float(double value)
{
    return std::isfinite(value) && std::fabs(value) <= static_cast<double>(FLT_MAX);
}

}  // namespace

bool silence_log_matches(std::FILE* log, const char* input_word, float threshold, float min_length)
{
    char line[silence_log_line_size + 1];
    if (!read_line(log, line) || std::strcmp(line, input_word) != 0)
        return false;
    if (!read_line(log, line))
        return false;
    const char* text = line;
    double logged_threshold = 0.0;
    double logged_min = 0.0;
    if (!read_number(text, logged_threshold) || !read_number(text, logged_min))
        return false;
    if (!fits_float(logged_threshold) || !fits_float(logged_min))
        return false;
    return static_cast<float>(logged_threshold) == threshold && static_cast<float>(logged_min) == min_length;
}

int silence_log_read(SilenceRegion*& head, std::FILE* log)
{
    SilenceListBuilder list(head);
    char line[silence_log_line_size + 1];
    int taken = 0;
    while (read_line(log, line)) {
        const char* text = line;
        double begin = 0.0;
        double end = 0.0;
        int length = 0;
        if (!read_number(text, begin) || !read_number(text, end) || !read_length(text, length))
            continue;
        if (!fits_float(begin) || !fits_float(end) || end < begin)
            continue;
        (void)list.insert(static_cast<float>(begin), static_cast<float>(end), length);
        if (taken < INT_MAX)
            ++taken;
    }
    return taken;
}

int silence_log_write(const char* path, const char* input_word, float threshold, float min_length,
                      const SilenceRegion* head)
{
    // Written whole beside the old log and put in its place only then: a run stopped or failing
    // while it writes leaves the earlier log (or none), never a short one a later run would trust.
    OutputFile file;
    if (file.open(path) != 0)
        return -1;
    std::FILE* log = fdopen(file.descriptor(), "w");
    if (log == nullptr)
        return -1;
    file.descriptor_taken_over();
    bool written = std::fprintf(log, "%s\n%.2f\t%.2f\n", input_word, static_cast<double>(threshold),
                                static_cast<double>(min_length)) >= 0;
    for (const SilenceRegion* region = head; region != nullptr && written; region = region->next)
        written = std::fprintf(log, "%f\t%f\t%d\n", static_cast<double>(region->begin),
                               static_cast<double>(region->end), region->length) >= 0;
    if (std::fclose(log) != 0)
        written = false;
    if (!written || file.commit() != 0)
        return -1;
    return 0;
}
