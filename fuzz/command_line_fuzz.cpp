// The whole program in-process, as a user runs it: arguments and an input file from one fuzz
// input, every mode that the command line reaches. Each run gets a fresh temporary directory as
// its working directory, /dev/null as standard input and standard output, and no terminal.
//
// The fuzz input is text up to its first empty line, then the input file's bytes:
//     in.mp3          the name the file is placed under (no '/', not "." or "..")
//     -f              one argument per line, program name left out
//     in.mp3
//     0.00
//     EOF
//                     an empty line
//     <file bytes>
//
// Inputs whose arguments could reach outside the run's directory (an absolute path, "..", a path
// attached to an option letter) or the network (the word "query" of -c) are refused before the
// run. Beyond crashes, leaks and hangs, a run is a finding when it changes its input file, writes
// beside its own directory, or writes more pieces or bytes than an input this small can hold.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "driver/command_line.h"

namespace fs = std::filesystem;

namespace {

// Caps on a run. No piece can be smaller than the smallest frame (24 bytes), and every byte of a
// piece comes from the input, bar a Xing frame and the tags (with -2 each piece repeats the
// input's own ID3v2 tag, which takes bytes from its frames): a sound run over a fuzz input stays
// below these. A file that grows past max_file_bytes fails to write instead.
constexpr std::size_t max_input_bytes = std::size_t{64} * 1024;
constexpr std::size_t max_words = 32;
constexpr std::size_t max_word_bytes = 1024;
constexpr std::size_t max_pieces = 4096;
constexpr std::uintmax_t max_total_bytes = std::uintmax_t{64} * 1024 * 1024;
constexpr rlim_t max_file_bytes = rlim_t{1024} * 1024;

std::string base_dir;  // holds the directory of the current run and nothing else
int original_dir = -1;
int null_descriptor = -1;
std::FILE* null_stream = nullptr;

[[noreturn]] void finding(const char* what)
{
    std::fprintf(stderr, "command_line_fuzz: %s\n", what);
    std::abort();
}

void remove_base_dir()
{
    std::error_code ignored;
    if (!base_dir.empty())
        fs::remove_all(base_dir, ignored);
}

bool contains_query(std::string_view word)
{
    constexpr std::string_view query = "query";
    for (std::size_t at = 0; at + query.size() <= word.size(); ++at) {
        std::size_t k = 0;
        while (k < query.size() && std::tolower(static_cast<unsigned char>(word[at + k])) == query[k])
            ++k;
        if (k == query.size())
            return true;
    }
    return false;
}

// A word the run may be given: it cannot name a place outside the run's directory, and an option
// group ("-d...", "-o...") carries no path at all, since its letters hide where the argument begins.
bool safe_word(std::string_view word)
{
    if (word.size() > max_word_bytes || word.find('\0') != std::string_view::npos)
        return false;
    if (word.starts_with('/') || word.find("..") != std::string_view::npos || contains_query(word))
        return false;
    return !(word.starts_with('-') && word.find('/') != std::string_view::npos);
}

// The input file's name must also fit in one directory entry, or the input cannot be placed.
bool safe_name(std::string_view name)
{
    return !name.empty() && name.size() <= NAME_MAX && name != "." && name.find('/') == std::string_view::npos &&
           safe_word(name) && !name.starts_with('-');
}

struct Command {
    std::string name;
    std::vector<std::string> words;
    std::string_view content;
};

// Splits the fuzz input; false when it is not a command this target runs.
bool parse(const std::uint8_t* data, std::size_t size, Command& command)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t text_end = input.find("\n\n");
    const std::string_view text = input.substr(0, text_end);
    command.content = text_end == std::string_view::npos ? std::string_view() : input.substr(text_end + 2);
    if (command.content.size() > max_input_bytes)
        return false;
    bool first = true;
    for (std::size_t begin = 0; begin <= text.size();) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(begin, end - begin);
        if (first) {
            if (!safe_name(line))
                return false;
            command.name = line;
            first = false;
        } else {
            if (!safe_word(line) || command.words.size() == max_words)
                return false;
            command.words.emplace_back(line);
        }
        begin = end + 1;
    }
    return !first;
}

struct Written {
    std::size_t files = 0;
    std::uintmax_t bytes = 0;
};

Written count_written(const fs::path& dir)
{
    Written written;
    std::error_code error;
    for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error)) {
            ++written.files;
            written.bytes += it->file_size(error);
        }
    }
    return written;
}

bool file_holds(const fs::path& path, std::string_view content)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    std::string bytes(content.size() + 1, '\0');
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return got == content.size() && std::string_view(bytes.data(), got) == content;
}

// The only entry of the base directory must be the run's own.
bool base_holds_only(const std::string& run_name)
{
    DIR* dir = opendir(base_dir.c_str());
    if (dir == nullptr)
        return false;
    bool only = true;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && name != run_name)
            only = false;
    }
    closedir(dir);
    return only;
}

// Runs the program with the standard streams on /dev/null (standard error too, unless
// SEGMORA_FUZZ_STDERR is set: its messages are what a run prints, not a finding). Sanitizer
// reports and the fuzzer's own lines keep descriptor 2, which is left alone.
int run_quietly(std::vector<std::string>& words)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("segmora"));
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    std::fflush(stdout);
    const int saved_in = dup(0);
    const int saved_out = dup(1);
    dup2(null_descriptor, 0);
    dup2(null_descriptor, 1);
    std::FILE* saved_err = stderr;
    if (std::getenv("SEGMORA_FUZZ_STDERR") == nullptr)
        stderr = null_stream;

    const int status = run_segmora(static_cast<int>(argv.size() - 1), argv.data());

    stderr = saved_err;
    std::fflush(stdout);
    std::fflush(null_stream);
    dup2(saved_in, 0);
    dup2(saved_out, 1);
    close(saved_in);
    close(saved_out);
    __fpurge(stdin);
    std::clearerr(stdin);
    std::clearerr(stdout);
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // A crash found in the middle of a run would otherwise be written into the run's directory,
    // which is the working directory then: artifacts go where the fuzzer was started.
    bool has_prefix = false;
    for (int i = 1; i < *argc; ++i)
        has_prefix = has_prefix || std::strncmp((*argv)[i], "-artifact_prefix=", 17) == 0;
    if (!has_prefix) {
        static std::string prefix = "-artifact_prefix=" + fs::current_path().string() + "/";
        static std::vector<char*> arguments((*argv), (*argv) + *argc);
        arguments.insert(arguments.begin() + 1, prefix.data());
        arguments.push_back(nullptr);
        *argv = arguments.data();
        *argc += 1;
    }

    original_dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    null_descriptor = open("/dev/null", O_RDWR | O_CLOEXEC);
    null_stream = std::fopen("/dev/null", "w");
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/segmora-fuzz-XXXXXX";
    if (original_dir < 0 || null_descriptor < 0 || null_stream == nullptr || mkdtemp(pattern.data()) == nullptr) {
        std::perror("command_line_fuzz: setting up");
        std::exit(1);
    }
    base_dir = pattern;
    std::atexit(remove_base_dir);

    // No question may wait on a terminal: the process leaves its controlling terminal (a session
    // leader would hang up its whole session, so it keeps it).
    if (getsid(0) != getpid()) {
        const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty >= 0) {
            ioctl(tty, TIOCNOTTY);
            close(tty);
        }
    }

    // A piece that grows without end fails to write at the cap instead of filling the disk.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > max_file_bytes ? max_file_bytes : limit.rlim_max;
    setrlimit(RLIMIT_FSIZE, &limit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Command command;
    if (!parse(data, size, command))
        return -1;

    std::string run_dir = base_dir + "/run-XXXXXX";
    if (mkdtemp(run_dir.data()) == nullptr)
        finding("cannot make the run's directory");
    const fs::path input_path = fs::path(run_dir) / command.name;
    {
        std::FILE* input = std::fopen(input_path.c_str(), "wb");
        if (input == nullptr ||
            std::fwrite(command.content.data(), 1, command.content.size(), input) != command.content.size() ||
            std::fclose(input) != 0)
            finding("cannot place the input file");
    }
    if (chdir(run_dir.c_str()) != 0)
        finding("cannot enter the run's directory");

    run_quietly(command.words);

    if (fchdir(original_dir) != 0)
        finding("cannot return to the starting directory");
    if (!file_holds(input_path, command.content))
        finding("the run changed its input file");
    if (!base_holds_only(fs::path(run_dir).filename().string()))
        finding("the run wrote outside its directory");
    const Written written = count_written(run_dir);
    if (written.files > max_pieces + 1 || written.bytes > max_total_bytes + command.content.size())
        finding("the run wrote more pieces or bytes than its input can hold");

    std::error_code ignored;
    fs::remove_all(run_dir, ignored);
    return 0;
}
