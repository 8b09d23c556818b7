/*
 * Runs mp3val, ffprobe, ffmpeg and Python's mutagen on a file and turns their output into
 * complaints, tag values or a sample count. Tests should first ask judge_available or
 * mutagen_available, because output_of reports only a shell that could not be started: a missing
 * program leaves just the shell's message in the text. Paths go through quoted on their way into a
 * command. The mutagen script sends its texts and pictures as hex, so that tabs and line breaks in
 * them cannot upset the parsing.
 */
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
    // Lines longer than the buffer arrive in pieces and are joined again here.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        text += buffer;
    // The exit status is dropped, so callers judge by the text alone.
    pclose(pipe);
    return text;
}

// Debian's python3-mutagen belongs to the system's python3, which an interpreter earlier on PATH
// may hide.
const std::string& mutagen_python()
{
    // The search runs once per process and its result is kept, even the empty string that means no
    // interpreter has mutagen.
    static const std::string python = [] {
        for (const char* candidate : {"/usr/bin/python3", "python3"}) {
            const std::string check = std::string(candidate) + " -c 'import mutagen' >/dev/null 2>&1";
            if (std::system(check.c_str()) == 0)
                return std::string(candidate);
        }
        return std::string();
    }();
    return python;
}

// Prints the tag as lines of fields separated by tabs, texts and bytes in hex.
constexpr char mutagen_script[] = R"(
import sys
from mutagen.id3 import ID3
try:
    tag = ID3(sys.argv[1], translate=False, load_v1=False)
except Exception as error:
    print("ERROR\t" + str(error).encode().hex())
    sys.exit(0)
print("VERSION\t%d" % tag.version[1])
print("SIZE\t%d" % tag.size)
for key, frame in tag.items():
    if key.startswith("APIC"):
        print("PICTURE\t%s\t%d\t%s" % (frame.mime, frame.type, frame.data.hex()))
    elif hasattr(frame, "text"):
        print("TEXT\t%s\t%s" % (key.encode().hex(), "/".join(str(t) for t in frame.text).encode().hex()))
    else:
        print("OTHER\t%s\t" % key.encode().hex())
)";

// Takes two digits per byte, so "4a6f" becomes "Jo"; std::stoi throws if a pair does not start
// with a hex digit.
std::string from_hex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Keeps empty fields and returns at least one, even for an empty line, so callers may read
// fields[0] unchecked.
std::vector<std::string> split_tabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', begin);
        fields.push_back(line.substr(begin, tab == std::string::npos ? std::string::npos : tab - begin));
        if (tab == std::string::npos)
            return fields;
        begin = tab + 1;
    }
}

// A single quote cannot stand inside single quotes, so each one closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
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
    // The name goes into the command unquoted, so it has to be a plain program name.
    if (std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0)
        return true;
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::strcmp(ci, "true") == 0) {
        ADD_FAILURE() << program << " is not installed; scripts/install-deps.sh installs it";
    } else {
        // GTEST_SKIP returns without a value, which a bool function cannot do, so it sits in a
        // lambda. It marks the test as skipped but does not leave it: the caller must return on
        // false.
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
        // The end lies past the newline, so each complaint keeps its own line break.
        end = end == std::string::npos ? report.size() : end + 1;
        const std::string line = report.substr(begin, end - begin);
        // These two notes excuse a warning only; a line that contains ERROR counts in any case.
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
    // At this log level ffprobe prints errors alone, so an empty result means it had no complaint.
    return started ? report : "cannot run ffprobe";
}

bool mutagen_available()
{
    if (!mutagen_python().empty())
        return true;
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::strcmp(ci, "true") == 0) {
        ADD_FAILURE() << "python3 with mutagen is not installed; scripts/install-deps.sh installs it";
    } else {
        [] { GTEST_SKIP() << "python3 with mutagen is not installed; scripts/install-deps.sh installs it"; }();
    }
    return false;
}

// Needs an interpreter found by mutagen_python. If mutagen cannot read a tag, found stays false
// and error holds its message; a file that reads well leaves error empty.
Id3v2Reading mutagen_id3v2(const std::string& path)
{
    Id3v2Reading reading;
    bool started = false;
    const std::string report =
        output_of(mutagen_python() + " -c " + quoted(mutagen_script) + " " + quoted(path), started);
    if (!started) {
        reading.error = "cannot run mutagen";
        return reading;
    }
    std::size_t begin = 0;
    while (begin < report.size()) {
        std::size_t end = report.find('\n', begin);
        if (end == std::string::npos)
            end = report.size();
        const std::vector<std::string> fields = split_tabs(report.substr(begin, end - begin));
        begin = end + 1;
        if (fields[0] == "ERROR" && fields.size() >= 2) {
            reading.error = from_hex(fields[1]);
        } else if (fields[0] == "VERSION" && fields.size() >= 2) {
            reading.found = true;
            reading.major_version = std::stoi(fields[1]);
        } else if (fields[0] == "SIZE" && fields.size() >= 2) {
            reading.size = static_cast<std::size_t>(std::stoul(fields[1]));
        } else if (fields[0] == "TEXT" && fields.size() >= 3) {
            reading.texts[from_hex(fields[1])] = from_hex(fields[2]);
        } else if (fields[0] == "OTHER" && fields.size() >= 2) {
            // Frames without text are entered with an empty value, so a test can still see that
            // they are there.
            reading.texts[from_hex(fields[1])] = "";
        } else if (fields[0] == "PICTURE" && fields.size() >= 4) {
            reading.pictures.push_back({fields[1], std::stoi(fields[2]), from_hex(fields[3])});
        } else if (!fields[0].empty()) {
            // Standard error is mixed into the report, so a Python traceback ends up here, line by
            // line.
            reading.error += "unexpected line from mutagen: " + fields[0] + "\n";
        }
    }
    return reading;
}

std::string ffprobe_tag(const std::string& path, const std::string& name)
{
    bool started = false;
    // The name is pasted in unquoted, so pass a simple tag key. Error messages share the output
    // and would come back as the value.
    std::string value = output_of("ffprobe -v error -show_entries format_tags=" + name +
                                      " -of default=noprint_wrappers=1:nokey=1 " + quoted(path),
                                  started);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        value.pop_back();
    return value;
}

long long ffmpeg_sample_count(const std::string& path)
{
    // The sound is mixed to one channel of 16-bit samples, so two bytes are one sample: 2304 bytes
    // count as 1152. Messages are discarded because they must not be counted as audio.
    std::FILE* pipe = popen(("ffmpeg -v error -i " + quoted(path) + " -f s16le -ac 1 - 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    long long bytes = 0;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        bytes += static_cast<long long>(got);
    // A failed decode gives -1 even if some samples had already arrived.
    return pclose(pipe) == 0 ? bytes / 2 : -1;
}
