// The wrap index reader over arbitrary bytes: recognising the format, the CRC check and every
// member entry must end in an index or one of the reader's results, never a fault, a hang or an
// exception; its steps must come in their order (the format first, the count last and above 0),
// and every member name must come out terminated and, once made a path, inside the output tree. The first byte chooses: bit 0 pads the file with zeros so that the Catenix marker
// search ends inside it (AlbumWrap is looked for only then), bit 1 checks the CRC, bit 2 answers
// its question with yes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "memory_file.h"
#include "wrap/member_output.h"
#include "wrap/wrap_index.h"

namespace {

constexpr std::size_t search_window_padding = 16385;
constexpr int members_read_at_most = 2000;

void check_member(const WrapIndex& index, const WrapMember& member)
{
    const char* end = static_cast<const char*>(std::memchr(member.name.data(), '\0', member.name.size()));
    if (end == nullptr)
        std::abort();
    const std::string_view name(member.name.data(), static_cast<std::size_t>(end - member.name.data()));
    if (index.format == WrapFormat::catenix && name.find('\\') != std::string_view::npos)
        std::abort();
    const auto path = member_path(name);
    if (!path)
        return;
    if (path->empty() || path->front() == '/' || path->back() == '/')
        std::abort();
    for (std::size_t begin = 0;;) {
        const std::size_t slash = path->find('/', begin);
        if (path->substr(begin, slash == std::string_view::npos ? slash : slash - begin) == "..")
            std::abort();
        if (slash == std::string_view::npos)
            break;
        begin = slash + 1;
    }
}

// Aborts on a step out of its order: detected, then optionally crc_started and its verdict, then
// counted.
struct StepOrder {
    int steps = 0;
    bool counted = false;

    void operator()(WrapStep step, const WrapIndex& index)
    {
        if (counted || (steps == 0) != (step == WrapStep::detected))
            std::abort();
        if (step == WrapStep::counted && index.member_count <= 0)
            std::abort();
        counted = step == WrapStep::counted;
        ++steps;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const bool pad = (data[0] & 1) != 0;
    const bool quiet = (data[0] & 2) == 0;
    const bool goes_on = (data[0] & 4) != 0;
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    if (pad)
        bytes.resize(bytes.size() + search_window_padding, 0);
    std::FILE* file = open_as_file(bytes.data(), bytes.size());
    if (file == nullptr)
        return 0;
    WrapIndex index;
    StepOrder order;
    const WrapProgress progress = [&order](WrapStep step, const WrapIndex& seen) { order(step, seen); };
    const int opened = wrap_open(file, quiet, index, progress, [goes_on] { return goes_on; });
    if (opened == wrap_opened && !order.counted)
        std::abort();
    if (opened == wrap_opened) {
        if (index.member_count <= 0)
            std::abort();
        const int count = std::min(index.member_count, members_read_at_most);
        for (int i = 0; i < count; ++i) {
            WrapMember member;
            if (wrap_next_member(index, member) != wrap_member_read)
                break;
            check_member(index, member);
        }
    }
    std::fclose(file);
    return 0;
}
