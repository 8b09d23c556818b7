#include "wrap/wrap_extract.h"

#include <memory>
#include <string>

#include "common/terminal_text.h"
#include "common/text.h"
#include "mp3/bytes/byte_source.h"
#include "mp3/cutting/piece_writer.h"
#include "mp3/cutting/split_result.h"
#include "wrap/member_output.h"

namespace {

// Output paths are held to what a 512-byte buffer with its terminator takes.
constexpr std::size_t max_output_path = 511;

}  // namespace

int read_wrap_album(std::FILE* file, bool quiet, WrapAlbum& album, const WrapProgress& progress,
                    const WrapCrcQuestion& bad_crc_question)
{
    WrapIndex index;
    album.file = file;
    album.members.clear();
    const int opened = wrap_open(file, quiet, index, progress, bad_crc_question);
    album.system_error = index.system_error;
    if (opened != wrap_opened)
        return opened;
    album.format = index.format;
    album.file_length = index.file_length;
    WrapMember member;
    while (index.next_member < index.member_count) {
        const int read = wrap_next_member(index, member);
        if (read != wrap_member_read)
            return read;
        // A control in a name would reach the terminal whenever the file's name is listed: the
        // member's file gets '?' in its place, as the name is shown.
        copy_text(member.name, terminal_text(member.name.data()));
        album.members.push_back(member);
    }
    return wrap_extract_done;
}

std::string member_display_path(const WrapMember& member, const char* output_dir)
{
    const std::optional<std::string_view> path = member_path(member.name.data());
    // A refused name is shown as it was read.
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

MemberDirectories make_wrap_member_directories(const WrapAlbum& album, const WrapMember& member,
                                               const char* output_dir)
{
    const std::optional<std::string_view> path = member_path(member.name.data());
    if (path && album.format == WrapFormat::catenix)
        return make_member_directories(output_dir, *path);
    return {};
}

MemberWrite write_wrap_member(const WrapAlbum& album, const WrapMember& member, const char* output_dir,
                              const struct stat& input_status)
{
    const std::optional<std::string_view> path = member_path(member.name.data());
    if (!path || !member_name_usable(member, output_dir))
        return {member_failed};
    if (member.start < 0 || member.start > member.end || member.end > album.file_length)
        return {member_failed};
    MemberOutput output;
    int open_error = 0;
    const int opened = open_member_output(output, output_dir, *path, input_status, open_error);
    if (opened == member_output_is_input)
        return {member_failed};
    if (opened != member_output_opened)
        return {member_not_opened, open_error};
    PieceWriter piece(output);
    // The album is read at the members' offsets; one that cannot be (a pipe) holds no member.
    const std::unique_ptr<ByteSource> source = positioned_source(album.file);
    const bool copied = source != nullptr && piece.copy_from(*source, member.start, member.end);
    // A write or the rename onto the name that failed leaves the member not written, errno
    // telling why; an input that ends or fails to read first is the member's own failure.
    const bool not_written = copied || piece.failed();
    if (piece.finish(copied ? split_ok : split_write_failed) == split_ok)
        return {member_written};
    if (!not_written)
        return {member_failed};
    return {member_not_written, errno};
}
