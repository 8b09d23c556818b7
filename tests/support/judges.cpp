/*
 * Runs outside programs on a file and turns what they print into values the tests can compare. The
 * report functions build a shell command with quoted paths, take its output through output_of and
 * pick the lines apart; mutagen answers through two embedded Python scripts that print
 * tab-separated lines. The decoders' raw samples are read straight from a pipe instead. Tests
 * should ask judge_available or mutagen_available first, since these decide whether a missing
 * program skips or fails the test.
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
    // popen starts a shell, so started is true even when the program itself is missing; the
    // shell's message then comes back as text, and the callers see it as a complaint or an
    // unexpected line.
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    started = pipe != nullptr;
    std::string text;
    if (pipe == nullptr)
        return text;
    char buffer[512];
    // A line longer than the buffer arrives in pieces, which the appending joins again.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        text += buffer;
    pclose(pipe);
    return text;
}

}  // namespace

// Debian's python3-mutagen belongs to the system's python3, which an interpreter earlier on PATH
// may hide.
const std::string& mutagen_python()
{
    // The search runs once per process, on the first call, and the result is kept, also when it is
    // empty because neither interpreter can import mutagen.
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

namespace {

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

// Prints what mutagen reads of the stream and of its Xing frame as lines "NAME\tvalue".
constexpr char mutagen_stream_script[] = R"(
import sys
import mutagen.mp3
try:
    audio = mutagen.mp3.MP3(sys.argv[1])
except Exception as error:
    print("ERROR\t" + str(error).encode().hex())
    sys.exit(0)
info = audio.info
print("LENGTH\t%r" % info.length)
print("BITRATE\t%d" % info.bitrate)
with open(sys.argv[1], "rb") as f:
    f.seek(info.frame_offset + mutagen.mp3.XingHeader.get_offset(info))
    try:
        xing = mutagen.mp3.XingHeader(f)
    except mutagen.mp3.XingHeaderError:
        sys.exit(0)
print("XING\t1")
print("FRAMES\t%d" % xing.frames)
print("BYTES\t%d" % xing.bytes)
print("TOC\t%d" % len(xing.toc))
print("QUALITY\t%d" % xing.vbr_scale)
if xing.lame_header is not None:
    print("LAME\t%d\t%d" % (xing.lame_header.encoder_delay_start, xing.lame_header.encoder_padding_end))
)";

// Undoes the hex of the scripts: "4142" gives "AB". A last digit without a partner is dropped, and
// stoi throws on a pair that starts with no hex digit.
std::string from_hex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Declared ahead because report_lines calls it.
std::vector<std::string> split_tabs(const std::string& line);

// The tab-separated fields of each line of a judge's report.
std::vector<std::vector<std::string>> report_lines(const std::string& report)
{
    // A last line without a newline still counts. An empty line yields one empty field, so readers
    // may use fields[0] without a check.
    std::vector<std::vector<std::string>> lines;
    std::size_t begin = 0;
    while (begin < report.size()) {
        std::size_t end = report.find('\n', begin);
        if (end == std::string::npos)
            end = report.size();
        lines.push_back(split_tabs(report.substr(begin, end - begin)));
        begin = end + 1;
    }
    return lines;
}

// Gives one field more than there are tabs and keeps empty ones: "OTHER", a tab, "ab" and a tab
// make three fields, the last one empty.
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

// Wraps the text for the shell; a single quote inside closes the quoting, is added escaped and
// opens it again. The scripts pass through here too, with their line breaks and double quotes.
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
    // On a CI machine a missing judge fails the test, so a broken setup cannot pass as a row of
    // skipped tests.
    if (ci != nullptr && std::strcmp(ci, "true") == 0) {
        ADD_FAILURE() << program << " is not installed; scripts/install-deps.sh installs it";
    } else {
        // GTEST_SKIP returns from the function it stands in, which must return void. Inside the
        // lambda it marks the test as skipped and leaves only the lambda; the false below tells
        // the caller to return from the test itself.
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
        // One past the newline, so the complaint keeps its line break.
        end = end == std::string::npos ? report.size() : end + 1;
        const std::string line = report.substr(begin, end - begin);
        // Two warnings that are no complaint here. The exception covers warnings alone: a line
        // with ERROR in it is kept in any case.
        const bool note = line.find("No supported tags") != std::string::npos ||
                          line.find("Non-layer-III frame encountered") != std::string::npos;
        if (line.find("ERROR") != std::string::npos || (line.find("WARNING") != std::string::npos && !note))
            complaints += line;
        begin = end;
    }
    return complaints;
}

// At log level error ffprobe prints errors and nothing else, so an empty result means it had none.
std::string ffprobe_complaints(const std::string& path)
{
    bool started = false;
    const std::string report = output_of("ffprobe -v error -i " + quoted(path), started);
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

Id3v2Reading mutagen_id3v2(const std::string& path)
{
    Id3v2Reading reading;
    bool started = false;
    // The script reports its own exceptions as an ERROR line. Keys and texts come in hex, so tabs
    // or line breaks inside them cannot split a line or a field.
    const std::string report =
        output_of(mutagen_python() + " -c " + quoted(mutagen_script) + " " + quoted(path), started);
    if (!started) {
        reading.error = "cannot run mutagen";
        return reading;
    }
    for (const std::vector<std::string>& fields : report_lines(report)) {
        if (fields[0] == "ERROR" && fields.size() >= 2) {
            reading.error = from_hex(fields[1]);
        } else if (fields[0] == "VERSION" && fields.size() >= 2) {
            // The version line comes only after mutagen has loaded a tag, so it stands for the tag
            // being there.
            reading.found = true;
            reading.major_version = std::stoi(fields[1]);
        } else if (fields[0] == "SIZE" && fields.size() >= 2) {
            reading.size = static_cast<std::size_t>(std::stoul(fields[1]));
        } else if (fields[0] == "TEXT" && fields.size() >= 3) {
            reading.texts[from_hex(fields[1])] = from_hex(fields[2]);
        } else if (fields[0] == "OTHER" && fields.size() >= 2) {
            // A frame without text is listed under its key with an empty value, so a test can
            // still see that it exists.
            reading.texts[from_hex(fields[1])] = "";
        } else if (fields[0] == "PICTURE" && fields.size() >= 4) {
            reading.pictures.push_back({fields[1], std::stoi(fields[2]), from_hex(fields[3])});
        } else if (!fields[0].empty()) {
            // Standard error is part of the report, so a Python traceback or a shell message lands
            // here and makes the reading an error.
            reading.error += "unexpected line from mutagen: " + fields[0] + "\n";
        }
    }
    return reading;
}

Mp3StreamReading mutagen_mp3_stream(const std::string& path)
{
    Mp3StreamReading reading;
    bool started = false;
    const std::string report =
        output_of(mutagen_python() + " -c " + quoted(mutagen_stream_script) + " " + quoted(path), started);
    if (!started) {
        reading.error = "cannot run mutagen";
        return reading;
    }
    for (const std::vector<std::string>& fields : report_lines(report)) {
        const std::string& name = fields[0];
        if (name == "ERROR" && fields.size() >= 2) {
            reading.error = from_hex(fields[1]);
        } else if (name == "LENGTH" && fields.size() >= 2) {
            // LENGTH is the first line after a successful load. The Xing lines may be missing
            // after it, as the script ends quietly when there is no such header.
            reading.read = true;
            reading.length = std::stod(fields[1]);
        } else if (name == "BITRATE" && fields.size() >= 2) {
            reading.bitrate = std::stoll(fields[1]);
        } else if (name == "XING") {
            reading.xing_found = true;
        } else if (name == "FRAMES" && fields.size() >= 2) {
            reading.xing_frames = std::stoll(fields[1]);
        } else if (name == "BYTES" && fields.size() >= 2) {
            reading.xing_bytes = std::stoll(fields[1]);
        } else if (name == "TOC" && fields.size() >= 2) {
            // The script sends the number of table entries; the reading keeps whether there are
            // any.
            reading.xing_toc = std::stoll(fields[1]) > 0;
        } else if (name == "QUALITY" && fields.size() >= 2) {
            reading.xing_quality = std::stoll(fields[1]);
        } else if (name == "LAME" && fields.size() >= 3) {
            reading.lame_found = true;
            reading.encoder_delay = std::stoll(fields[1]);
            reading.encoder_padding = std::stoll(fields[2]);
        } else if (!name.empty()) {
            // Quotes the start of the whole report, not the one line, so the cause shows even if
            // the odd line is deep in a traceback.
            reading.error += "unexpected line from mutagen: " + report.substr(0, 200) + "\n";
        }
    }
    // A report with no lines at all would otherwise look like a reading without an error.
    if (!reading.read && reading.error.empty())
        reading.error = "mutagen gave no reading";
    return reading;
}

FfprobeStreamReading ffprobe_stream(const std::string& path)
{
    FfprobeStreamReading reading;
    bool started = false;
    // Values and warnings arrive mixed in one text, as output_of joins both streams; the loop
    // tells them apart by the start of the line.
    const std::string report = output_of("ffprobe -v warning -select_streams a:0 -show_entries stream=duration,bit_rate "
                                         "-of default=noprint_wrappers=1 " + quoted(path),
                                         started);
    if (!started) {
        reading.warnings = "cannot run ffprobe";
        return reading;
    }
    std::size_t begin = 0;
    while (begin < report.size()) {
        std::size_t end = report.find('\n', begin);
        if (end == std::string::npos)
            end = report.size();
        const std::string line = report.substr(begin, end - begin);
        begin = end + 1;
        // rfind with position 0 matches at the start of the line only. A value of N/A is no number
        // and would make stod throw, so the field keeps its initial value.
        if (line.rfind("duration=", 0) == 0 && line != "duration=N/A") {
            reading.duration = std::stod(line.substr(9));
        } else if (line.rfind("bit_rate=", 0) == 0 && line != "bit_rate=N/A") {
            // Both prefixes are nine characters long.
            reading.bit_rate = std::stoll(line.substr(9));
        } else if (!line.empty() && line.rfind("duration=", 0) != 0 && line.rfind("bit_rate=", 0) != 0) {
            reading.warnings += line + "\n";
        }
    }
    return reading;
}

// With nokey=1 ffprobe prints the bare value, and the line break behind it is cut off here. An
// absent tag gives an empty text; an error message would come back as the value.
std::string ffprobe_tag(const std::string& path, const std::string& name)
{
    bool started = false;
    std::string value = output_of("ffprobe -v error -show_entries format_tags=" + name +
                                      " -of default=noprint_wrappers=1:nokey=1 " + quoted(path),
                                  started);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        value.pop_back();
    return value;
}

// One channel of 16-bit samples makes the count independent of the channels: 88200 bytes are 44100
// samples. The result is -1 when the pipe cannot be opened or ffmpeg ends with an error, even if
// some samples came out before.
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

namespace {

DecodedSamples samples_of(const std::string& command)
{
    DecodedSamples result;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    // All bytes are gathered before they are paired, since a read may end in the middle of a
    // sample.
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    // The exit status is known only once the pipe is closed. Samples that came before a failure
    // are kept, so callers have to look at decoded as well.
    result.decoded = pclose(pipe) == 0;
    result.samples.resize(bytes.size() / 2);
    // Low byte first: 34 12 gives 0x1234, and FF FF gives 65535, which becomes -1 as a short.
    for (std::size_t k = 0; k < result.samples.size(); ++k)
        result.samples[k] = static_cast<short>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
    return result;
}

}  // namespace

// Keeps the file's channels, interleaved, so a stereo file gives twice the number that
// ffmpeg_sample_count returns.
DecodedSamples ffmpeg_samples(const std::string& path)
{
    return samples_of("ffmpeg -v error -i " + quoted(path) + " -f s16le - 2>/dev/null");
}

DecodedSamples mpg123_samples(const std::string& path)
{
    // -e s16 with -s: raw samples in the machine's order, which the tests' machines keep little-endian.
    return samples_of("mpg123 -q -s -e s16 " + quoted(path) + " 2>/dev/null");
}

std::vector<long long> cuebreakpoints_cd_frames(const std::string& path)
{
    bool started = false;
    const std::string report = output_of("cuebreakpoints " + quoted(path), started);
    std::vector<long long> frames;
    if (!started)
        return frames;
    std::size_t begin = 0;
    while (begin < report.size()) {
        std::size_t end = report.find('\n', begin);
        end = end == std::string::npos ? report.size() : end;
        // A second has 75 CD frames, so 3:25.40 is (180 + 25) * 75 + 40 = 15415. Text that does
        // not fit the pattern, such as an error message, adds nothing to the list.
        long long minutes = 0;
        long long seconds = 0;
        long long cd_frames = 0;
        // m:ss.ff
        if (std::sscanf(report.c_str() + begin, "%lld:%lld.%lld", &minutes, &seconds, &cd_frames) == 3)
            frames.push_back((minutes * 60 + seconds) * 75 + cd_frames);
        begin = end + 1;
    }
    return frames;
}
