// Where the members of a wrapped album go. Their names come from the file, so a name may only ever
// place a member inside the output tree (the -d directory, or the working directory): leading '/'
// are dropped, a ".." part or a name that names no file is refused, and no symbolic link on the
// way is followed, whether it was there before or not.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mp3/cutting/piece_writer.h"

// Directories are made only for the '/' that stand before this place in a member's path.
inline constexpr std::size_t member_directory_limit = 384;

// Returns the path of the member inside the output tree: the name without its leading '/'. None
// when the name has a ".." part or names no file (empty, or ending in '/' or a "." part).
[[nodiscard]] std::optional<std::string_view> member_path(std::string_view name);

// Makes the directories that the path names (the text before each '/' that stands before
// member_directory_limit) under the output directory (-d, or none for the working directory),
// using the ones that exist. A part that cannot be made or is no directory (a symbolic link
// included) ends the run: the system error for that directory's name, status 1.
void make_member_directories(const char* output_dir, std::string_view path);

// An open member file and the directory that holds it; the piece writer takes it over
// (PieceWriter, piece_writer.h) and keeps or removes it.
class MemberOutput : public AdoptedOutput {
public:
    MemberOutput() = default;
    ~MemberOutput() override;

    [[nodiscard]] int descriptor() const override { return file_; }
    // Removes the file of a member whose copy failed, so that no cut member is left behind.
    void discard() override;
    // Closes the file; returns false when that reported an error (data may be lost).
    bool close();
    [[nodiscard]] bool keep() override { return close(); }

    // Takes over an open file and the directory that holds it (-1: the working directory).
    void hold(int directory, int file, std::string leaf);

private:
    int directory_ = -1;
    int file_ = -1;
    std::string leaf_;
};

inline constexpr int member_output_opened = 0;
inline constexpr int member_output_is_input = -1;

// Opens the member's file for writing under the output directory, creating it or emptying the one
// that is there, without following a symbolic link in any part of the path. Returns
// member_output_opened, or member_output_is_input (nothing changed) when the file there is the
// input itself (same device and inode). A file that cannot be opened ends the run: a newline and
// the system error for display_path, status 1.
[[nodiscard]] int open_member_output(MemberOutput& output, const char* output_dir, std::string_view path,
                                     const std::string& display_path, const struct stat& input_status);

