// The answer to the read over arbitrary bytes: the entry found lies inside what was received,
// begins with '#', and ends with the newline in front of the line that begins with '.' when
// there is one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "cddb/freedb_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::size_t length = size > 8191 ? 8191 : size;
    std::unique_ptr<char[]> bytes(new char[length]);
    std::copy(data, data + length, bytes.get());
    const std::string_view received(bytes.get(), length);
    const ReadAnswer answer = parse_read_answer(received);

    const char* begin = received.data();
    const char* end = begin + received.size();
    if (answer.invalid_line.data() != nullptr && !answer.invalid_line.empty() &&
        (answer.invalid_line.data() < begin || answer.invalid_line.data() + answer.invalid_line.size() > end))
        std::abort();
    switch (answer.result) {
    case read_refused:
        if (length != 0)
            std::abort();
        break;
    case read_no_entry:
        break;
    case read_written: {
        if (answer.entry_length == 0 || answer.entry_begin + answer.entry_length > length)
            std::abort();
        const std::string_view entry = received.substr(answer.entry_begin, answer.entry_length);
        if (entry.front() != '#')
            std::abort();
        if (received.find("\n.") != std::string_view::npos &&
            (entry.back() != '\n' || entry.find("\n.") != std::string_view::npos))
            std::abort();
        break;
    }
    default:
        std::abort();
    }
    return 0;
}
