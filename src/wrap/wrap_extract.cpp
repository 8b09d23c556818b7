#include "wrap/wrap_extract.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/exit.h"
#include "common/terminal_text.h"
#include "wrap/member_output.h"
#include "wrap/wrap_index.h"

namespace {

// Output paths are held to what a 512-byte buffer with its terminator takes.
constexpr std::size_t max_output_path = 511;

[[noreturn]] void member_failed()
{
    wrap_damaged_exit("FAILED\n");
}

// Writes one member into its file; every way it can fail ends the run.
void extract_member(const WrapIndex& index, const WrapMember& member, std::optional<std::string_view> path,
                    const char* output_dir, const struct stat& input_status)
{
    const int progress = static_cast<int>(100 * (static_cast<std::int64_t>(index.next_member)) / index.member_count);
    // A refused name is shown as it was read, its control bytes as '?' (the length stays).
    std::string display;
    if (output_dir != nullptr) {
        display = output_dir;
        display += '/';
    }
    display += terminal_text(path ? *path : std::string_view(member.name.data()));
    std::fprintf(stderr, "\n %3d %% -> ", progress);
    std::fprintf(stderr, "%s... ", display.c_str());
    if (!path || display.size() > max_output_path)
        member_failed();
    if (member.start < 0 || member.start > member.end || member.end > index.file_length)
        member_failed();

    MemberOutput output;
    if (open_member_output(output, output_dir, *path, display, input_status) == member_output_is_input)
        member_failed();
    if (!copy_member_bytes(fileno(index.file), member.start, member.end, output.descriptor())) {
        output.discard();
        member_failed();
    }
    if (!output.close()) {
        output.discard();
        member_failed();
    }
    std::fprintf(stderr, "OK");
}

}  // namespace

int wrap_extract(std::FILE* file, bool list_only, bool quiet, const char* output_dir)
{
    WrapIndex index;
    if (wrap_open(file, quiet, index) != wrap_opened)
        return wrap_extract_not_wrapped;
    struct stat input_status {};
    if (!list_only && ::fstat(fileno(file), &input_status) != 0)
        system_error_exit("fstat");

    WrapMember member;
    while (index.next_member < index.member_count) {
        wrap_next_member(index, member);
        const std::optional<std::string_view> path = member_path(member.name.data());
        if (path && index.format == WrapFormat::catenix)
            make_member_directories(output_dir, *path);
        if (list_only)
            std::fprintf(stdout, "\n%s", terminal_text(member.name.data()).c_str());
        else
            extract_member(index, member, path, output_dir, input_status);
    }
    return wrap_extract_done;
}
