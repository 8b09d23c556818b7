// Files as the tests meet them: committed fixtures, whole-file reads and writes, fresh
// temporary directories and an owner that closes a stdio stream.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<unsigned char>;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileOwner = std::unique_ptr<std::FILE, FileCloser>;

// Returns the path of a committed test input.
std::string fixture(const std::string& name);

// Whether a program's text holds the part anywhere.
inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Returns the whole content of the file; fails the calling test when it cannot be read.
std::string read_file(const std::filesystem::path& path);
Bytes read_bytes(const std::filesystem::path& path);

// Creates or truncates the file with exactly these bytes; fails the calling test when it cannot.
void write_file(const std::filesystem::path& path, std::string_view bytes);
void write_file(const std::filesystem::path& path, const Bytes& bytes);

// The hidden files an unfinished output leaves (".segmora-PID-N.part") anywhere under the folder,
// in the order the folder lists them: none once a run or an output is done.
std::vector<std::filesystem::path> unfinished_files(const std::filesystem::path& dir);

// Makes a fresh temporary directory under TMPDIR (or /tmp) and returns its path; fails the
// calling test and returns an empty path when it cannot.
std::string make_temp_dir();

// A fresh temporary directory, removed with everything in it when the owner goes.
class TempDir {
public:
    TempDir() : path_(make_temp_dir()) {}
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};
