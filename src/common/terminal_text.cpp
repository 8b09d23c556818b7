#include "common/terminal_text.h"

#include "common/utf8.h"

std::string terminal_text(std::string_view text)
{
    // Text that is not UTF-8 is shown byte by byte, and an 8-bit terminal reads the bytes 0x80 to
    // 0x9f as C1 controls; in UTF-8 text those controls are the code points U+0080 to U+009F.
    const bool utf8 = is_valid_utf8(text);
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (utf8 && byte >= 0x80) {
            char32_t code_point = 0;
            const std::size_t length = decode_utf8(text, at, code_point);
            if (code_point <= 0x9f)
                shown += '?';
            else
                shown.append(text.substr(at, length));
            at += length;
            continue;
        }
        const bool control = byte < 0x20 || byte == 0x7f || (!utf8 && byte >= 0x80 && byte <= 0x9f);
        shown += control ? '?' : text[at];
        ++at;
    }
    return shown;
}
