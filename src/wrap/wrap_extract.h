// Reading the members of a wrapped album, as the index gives them, and the one way a member's
// file is written.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "wrap/member_output.h"
#include "wrap/wrap_index.h"

inline constexpr int wrap_extract_done = wrap_opened;

// The whole index of a wrapped album.
struct WrapAlbum {
    std::FILE* file;  // the open input, owned by the caller
    WrapFormat format;
    std::int64_t file_length;
    std::vector<WrapMember> members;  // in the index's order
    int system_error;                 // errno of a failed call (wrap_crc_unreadable)
};

// Reads the index of the open file and every member it lists into album, telling progress and
// asking bad_crc_question as wrap_open does, each control in a member's name (terminal_text) turned into '?', in the name
// shown and in the member's file. Returns wrap_extract_done, or the first failure of the index
// reader: wrap_open's (wrap_not_wrapped, wrap_no_length, wrap_newer_index, wrap_crc_refused,
// wrap_no_members, wrap_crc_unreadable) or wrap_next_member's (wrap_entry_damaged), with the
// members read before a damaged one in album.
[[nodiscard]] int read_wrap_album(std::FILE* file, bool quiet, WrapAlbum& album, const WrapProgress& progress,
                                  const WrapCrcQuestion& bad_crc_question);

// Whether the member's name can be written to: one that names a file inside the output tree
// (member_path), in a path of at most 511 characters.
[[nodiscard]] bool member_name_usable(const WrapMember& member, const char* output_dir);

// The member's path as shown and opened: the -d directory, '/', the member's path (its name as
// read, when it names no file), control bytes shown as '?'.
[[nodiscard]] std::string member_display_path(const WrapMember& member, const char* output_dir);

inline constexpr int member_written = 0;
// Offsets outside the file, a name that cannot be used, the input itself, or an input that ended
// before the member did.
inline constexpr int member_failed = -1;
// The member's file could not be written, closed or put at its name.
inline constexpr int member_not_written = -2;
// The member's file could not be made: the directory that should hold it could not be opened, or
// the file not be created there (open_member_output's member_output_not_opened).
inline constexpr int member_not_opened = -3;

// What became of a member: one of the member_ results above, and for member_not_written and
// member_not_opened the errno of the call that failed.
struct MemberWrite {
    int result = member_written;
    int system_error = 0;
};

// Makes the directories a Catenix member's name holds (nothing for other formats or a name that
// names no file). Returns make_member_directories' result: member_directories_made, or
// member_directory_failed with the directory's name as shown and the system's error.
[[nodiscard]] MemberDirectories make_wrap_member_directories(const WrapAlbum& album, const WrapMember& member,
                                                             const char* output_dir);

// Writes the member into its file under output_dir (none: the working directory), whose
// directories must stand. Returns member_written, member_failed, member_not_written or
// member_not_opened, with no file left behind but for member_written.
[[nodiscard]] MemberWrite write_wrap_member(const WrapAlbum& album, const WrapMember& member, const char* output_dir,
                                            const struct stat& input_status);
