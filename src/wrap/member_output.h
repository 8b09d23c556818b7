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

#include "common/output_file.h"
#include "mp3/cutting/piece_writer.h"

// Directories are made only for the '/' that stand before this place in a member's path.
inline constexpr std::size_t member_directory_limit = 384;

// Returns the path of the member inside the output tree: the name without its leading '/'. None
// when the name has a ".." part or names no file (empty, or ending in '/' or a "." part).
[[nodiscard]] std::optional<std::string_view> member_path(std::string_view name);

inline constexpr int member_directories_made = 0;
// A directory of the path could not be made, opened, or is no directory (a symbolic link
// included).
inline constexpr int member_directory_failed = -1;

// What became of a member's directories. For member_directory_failed: the directory's name as
// shown (under the -d directory, up to and with its '/', controls as '?') and the errno of the
// call that failed.
struct MemberDirectories {
    int result = member_directories_made;
    std::string failed_directory;
    int system_error = 0;
};

// Makes the directories that the path names (the text before each '/' that stands before
// member_directory_limit) under the output directory (-d, or none for the working directory),
// using the ones that exist. Returns member_directories_made, or member_directory_failed at the
// first part that cannot be made or is no directory (the ones before it stay made).
[[nodiscard]] MemberDirectories make_member_directories(const char* output_dir, std::string_view path);

// A member's file while it is written, and the directory that holds it: a hidden file of its own
// beside the member's name, renamed onto the name once the member is whole (common/output_file.h).
// The piece writer takes it over (PieceWriter, piece_writer.h) and keeps or removes it.
class MemberOutput : public AdoptedOutput {
public:
    MemberOutput() = default;
    // An unfinished member is removed.
    ~MemberOutput() override;

    [[nodiscard]] int descriptor() const override { return file_.descriptor(); }
    // Removes the file of a member whose copy failed, so that no cut member is left behind.
    void discard() override;
    // Closes the file and puts it at the member's name; returns false (errno telling why, the file
    // removed) when that failed.
    bool close();
    [[nodiscard]] bool keep() override { return close(); }

    // Takes over the directory that holds the member (-1: the working directory) and opens the
    // member's file in it. Returns 0 or the system's error number.
    int open(int directory, std::string_view leaf);

private:
    int directory_ = -1;
    OutputFile file_;
};

inline constexpr int member_output_opened = 0;
inline constexpr int member_output_is_input = -1;
// The directory that holds it could not be opened, or the file could not be made there (a
// symbolic link or a directory at its name included).
inline constexpr int member_output_not_opened = -2;

// Opens the member's file for writing under the output directory, a new one that takes the place
// of the one there once it is whole, without following a symbolic link in any part of the path
// (one at the member's name is refused, as is a directory). Returns member_output_opened;
// member_output_is_input (nothing changed) when the file there is the input itself (same device
// and inode); or member_output_not_opened, system_error set to the errno of the call that failed
// and nothing left behind.
[[nodiscard]] int open_member_output(MemberOutput& output, const char* output_dir, std::string_view path,
                                     const struct stat& input_status, int& system_error);

