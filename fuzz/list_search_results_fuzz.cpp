// The search listing over arbitrary chunks of a search page: every read stays inside the chunk
// (an exact-size copy lets the sanitizers see a read beyond it), the count stays within the list,
// and what is stored is a clean category and disc id.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cddb/freedb_search.h"

namespace {

bool clean(const char* text, std::size_t size)
{
    const std::size_t length = strnlen(text, size);
    if (length == size)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        const char byte = text[i];
        if (!((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')))
            return false;
    }
    return length > 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The listing prints every entry; the fuzzer's own output stays on standard error.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::abort();
    return 0;
}

// The first byte sets the running count the chunk starts from and whether page prompts are
// answered; the rest is the chunk, at most the 8191 bytes of the receive buffer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int start = (data[0] & 0x7f) * 4;
    const bool answered = (data[0] & 0x80) != 0;
    const std::size_t length = size - 1 > 8191 ? 8191 : size - 1;
    std::unique_ptr<char[]> chunk(new char[length + 1]);
    std::memcpy(chunk.get(), data + 1, length);
    chunk[length] = '\0';

    static char answers[] = "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\nq\n";
    std::FILE* file = answered ? fmemopen(answers, sizeof answers - 1, "r") : nullptr;
    DialogueInput input = dialogue_from(file);
    auto list = std::make_unique<SearchResultList>();
    list->count = start;
    const int result = list_search_results(chunk.get(), static_cast<int>(length), *list, input);
    if (file != nullptr)
        std::fclose(file);

    if (result < listing_input_ended || result > max_search_results || list->count < start ||
        list->count > max_search_results)
        std::abort();
    if (result > 0 && result != list->count)
        std::abort();
    for (int i = start; i < list->count; ++i) {
        const SearchResult& entry = list->entries[static_cast<std::size_t>(i)];
        if (!clean(entry.category.data(), entry.category.size()) || !clean(entry.disc_id.data(), entry.disc_id.size()) ||
            std::strlen(entry.disc_id.data()) != 8)
            std::abort();
    }
    return 0;
}
