#include "wrap/wrap_extract.h"

#include <string>

#include "common/terminal_text.h"
#include "mp3/cutting/piece_writer.h"
#include "mp3/cutting/split_result.h"
#include "wrap/member_output.h"

namespace {

// Output paths are held to what a 512-byte buffer with its terminator takes.
constexpr std::size_t max_output_path = 511;

}  // namespace

int read_wrap_album(std::FILE* file, bool quiet, WrapAlbum& album)
{
    WrapIndex index;
    if (wrap_open(file, quiet, index) != wrap_opened)
        return wrap_extract_not_wrapped;
    album.file = file;
    album.format = index.format;
    album.file_length = index.file_length;
    album.members.clear();
    WrapMember member;
    while (index.next_member < index.member_count) {
        wrap_next_member(index, member);
        album.members.push_back(member);
    }
    return wrap_extract_done;
}

std::string member_display_path(const WrapMember& member, const char* output_dir)
{
    const std::optional<std::string_view> path = member_path(member.name.data());
    // A refused name is shown as it was read, its control bytes as '?' (the length stays).
    std::string display;
    if (output_dir != nullptr) {
        display = output_dir;
        display += '/';
    }
    display += terminal_text(path ? *path : std::string_view(member.name.data()));
    return display;
}

bool member_name_usable(const WrapMember& member, const char* output_dir)
{
    return member_path(member.name.data()) && member_display_path(member, output_dir).size() <= max_output_path;
}

void make_wrap_member_directories(const WrapAlbum& album, const WrapMember& member, const char* output_dir)
{
    const std::optional<std::string_view> path = member_path(member.name.data());
    if (path && album.format == WrapFormat::catenix)
        make_member_directories(output_dir, *path);
}

int write_wrap_member(const WrapAlbum& album, const WrapMember& member, const char* output_dir,
                      const struct stat& input_status)
{
    const std::optional<std::string_view> path = member_path(member.name.data());
    if (!path || !member_name_usable(member, output_dir))
        return member_failed;
    if (member.start < 0 || member.start > member.end || member.end > album.file_length)
        return member_failed;
    MemberOutput output;
    if (open_member_output(output, output_dir, *path, member_display_path(member, output_dir), input_status) ==
        member_output_is_input)
        return member_failed;
    PieceWriter piece(output);
    const bool copied = piece.copy_from(fileno(album.file), member.start, member.end);
    return piece.finish(copied ? split_ok : split_write_failed) == split_ok ? member_written : member_failed;
}
