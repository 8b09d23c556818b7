/*
 * Reads, writes and lists files for the tests and makes temporary directories. Failed reads,
 * writes and directory creation are reported to the running test with ADD_FAILURE, which does not
 * stop it, so callers go on with an empty result. The Bytes overloads pass through the string
 * ones.
 */
#include "support/files.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

std::string fixture(const std::string& name)
{
    return std::string(SEGMORA_FIXTURES) + "/" + name;
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path.string();
        return {};
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes read_bytes(const fs::path& path)
{
    const std::string bytes = read_file(path);
    return Bytes(bytes.begin(), bytes.end());
}

void write_file(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the check below also sees an error that shows up only at that
    // point, such as a full disk.
    out.close();
    if (!out)
        ADD_FAILURE() << "cannot write " << path.string();
}

void write_file(const fs::path& path, const Bytes& bytes)
{
    write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<std::filesystem::path> unfinished_files(const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> found;
    for (const std::filesystem::directory_entry& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.path().filename().string().starts_with(".segmora-"))
            found.push_back(entry.path());
    return found;
}

std::string make_temp_dir()
{
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the six X in this string itself, which is why the pattern is what gets
    // returned.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/segmora-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
        return {};
    }
    return pattern;
}

TempDir::~TempDir()
{
    // The path is empty when the directory could not be made.
    if (path_.empty())
        return;
    // With an error code remove_all reports a failure there and does not throw out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}
