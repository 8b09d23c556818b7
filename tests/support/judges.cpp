#include "support/judges.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Everything the command writes to standard output and standard error, or nothing when it
// cannot be started.
std::string output_of(const std::string& command, bool& started)
{
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    started = pipe != nullptr;
    std::string text;
    if (pipe == nullptr)
        return text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        text += buffer;
    pclose(pipe);
    return text;
}

std::string quoted(const std::string& path)
{
    std::string text = "'";
    for (char c : path)
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

}  // namespace

bool judge_available(const char* program)
{
    if (std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0)
        return true;
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::strcmp(ci, "true") == 0) {
        ADD_FAILURE() << program << " is not installed; scripts/install-deps.sh installs it";
    } else {
        [program] { GTEST_SKIP() << program << " is not installed; scripts/install-deps.sh installs it"; }();
    }
    return false;
}

std::string mp3val_complaints(const std::string& path)
{
    bool started = false;
    const std::string report = output_of("mp3val -si " + quoted(path), started);
    if (!started)
        return "cannot run mp3val";
    std::string complaints;
    std::size_t begin = 0;
    while (begin < report.size()) {
        std::size_t end = report.find('\n', begin);
        end = end == std::string::npos ? report.size() : end + 1;
        const std::string line = report.substr(begin, end - begin);
        const bool note = line.find("No supported tags") != std::string::npos ||
                          line.find("Non-layer-III frame encountered") != std::string::npos;
        if (line.find("ERROR") != std::string::npos || (line.find("WARNING") != std::string::npos && !note))
            complaints += line;
        begin = end;
    }
    return complaints;
}

std::string ffprobe_complaints(const std::string& path)
{
    bool started = false;
    const std::string report = output_of("ffprobe -v error -i " + quoted(path), started);
    return started ? report : "cannot run ffprobe";
}

long long ffmpeg_sample_count(const std::string& path)
{
    std::FILE* pipe = popen(("ffmpeg -v error -i " + quoted(path) + " -f s16le -ac 1 - 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    long long bytes = 0;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        bytes += static_cast<long long>(got);
    return pclose(pipe) == 0 ? bytes / 2 : -1;
}
