#include "cddb/freedb_search.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "cddb/server_text.h"
#include "common/terminal_text.h"
#include "common/text.h"

namespace {

constexpr std::size_t words_size = 155;      // 154 characters
constexpr std::size_t selection_size = 254;  // 253 characters
constexpr std::size_t page_answer_size = 16; // 15 characters
constexpr int page_length = 22;
constexpr std::size_t receive_size = 8192;   // 8191 bytes of answer and a zero byte
constexpr std::size_t chunk_tail = 30;       // the listing stops this close to the end of a chunk

constexpr std::string_view search_query =
    "&allfields=NO&fields=artist&fields=title&allcats=YES&grouping=none";

// Plain ASCII ranges keep the result independent of the locale and need no care with negative char
// values, unlike isalnum.
bool is_letter_or_digit(char byte)
{
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
}

// An empty text passes, so callers check the length themselves.
bool all_letters_or_digits(std::string_view text)
{
    for (char byte : text) {
        if (!is_letter_or_digit(byte))
            return false;
    }
    return true;
}

// Asks until the words are non-empty and allowed. Returns false when the answers ended.
bool ask_search_words(DialogueInput& input, std::array<char, words_size>& words)
{
    while (true) {
        // The closing bracket is drawn first; the carriage return then lets the prompt overwrite
        // the start of the line, which leaves the cursor just behind the opening bracket.
        std::printf("\n\t%s]\r Search: [", std::string(60, '_').c_str());
        if (!read_answer(input, words.data(), words.size()))
            return false;
        if (words[0] != '\0' && check_search_words(words.data()) == 0)
            return true;
    }
}

// Asks until the answer is the number of a listed entry. Returns false when the answers ended.
bool ask_selection(DialogueInput& input, int count, int& chosen)
{
    std::array<char, selection_size> answer{};
    while (true) {
        std::printf("Select cd #: ");
        if (!read_answer(input, answer.data(), answer.size()))
            return false;
        if (answer[0] == '\0')
            continue;
        long number = 0;
        bool digits = true;
        for (const char* at = answer.data(); *at != '\0'; ++at) {
            if (*at < '0' || *at > '9') {
                digits = false;
                break;
            }
            // Growth stops once the number reaches max_search_results, so a long row of digits
            // cannot overflow. The value is then at least as large as any count and is rejected
            // below. Leading zeros do no harm: "007" selects entry 7.
            if (number < max_search_results)
                number = number * 10 + (*at - '0');
        }
        if (!digits) {
            std::printf("Please ");
            continue;
        }
        if (number < count) {
            chosen = static_cast<int>(number);
            return true;
        }
    }
}

// One filling of the buffer and the reason it stopped. With neither flag set the buffer is full
// and more may follow.
struct ChunkReading {
    std::size_t length = 0;
    bool connection_ended = false;  // the last receive failed or the server closed
    bool page_ended = false;        // "</html>" was seen
};

// Fills one chunk of the answer into the buffer.
ChunkReading receive_chunk(NetSocket& socket, std::array<char, receive_size>& buffer)
{
    ChunkReading reading;
    buffer[0] = '\0';
    while (true) {
        // The loop returns at 8191 bytes, so the room passed here is at least 1 and a result of 0
        // means that the server closed.
        long got = receive_some(socket, buffer.data() + reading.length, receive_size - 1 - reading.length);
        if (got < 0) {
            reading.connection_ended = true;
            return reading;
        }
        const std::size_t before = reading.length;
        reading.length += static_cast<std::size_t>(got);
        buffer[reading.length] = '\0';
        if (got == 0) {
            reading.connection_ended = true;
            return reading;
        }
        if (reading.length > receive_size - 2)
            return reading;
        // Only the new bytes and the few before them can complete the end tag.
        const std::size_t from = before >= 6 ? before - 6 : 0;
        // The end tag has 7 characters, so at most 6 came earlier: with 100 bytes held before, the
        // search starts at 94.
        std::string_view text(buffer.data() + from, reading.length - from);
        if (text.find("</html>") != std::string_view::npos) {
            reading.page_ended = true;
            return reading;
        }
    }
}

// The words need no escaping: check_search_words lets only letters, digits and spaces through, and
// freedb_search has turned the spaces into plus signs. The direct form is a single line without an
// HTTP version; the proxy form has header lines and so ends with an empty one.
void build_search_request(RequestText& request, const ProxySettings& settings, const char* words)
{
    if (settings.use_proxy) {
        request.append("GET http://");
        request.append(web_host());
        request.append("/freedb_search.php?words=");
        request.append(words);
        request.append(search_query);
        request.append(" HTTP/1.0\nUserAgent: Segmora/" SEGMORA_VERSION "\n");
        append_credential_line(request, settings);
        request.append("\n");
    } else {
        request.append("GET /freedb_search.php?words=");
        request.append(words);
        request.append(search_query);
        request.append("\n");
    }
}

}  // namespace

int check_search_words(std::string_view words)
{
    for (char byte : words) {
        if (!is_letter_or_digit(byte) && byte != ' ') {
            // Typed words may hold an escape: the byte is shown as the terminal may see it.
            std::fprintf(stderr, " Error: '%s' is not allowed!\n", terminal_text(std::string_view(&byte, 1)).c_str());
            return -1;
        }
    }
    return 0;
}

// Gives the running total over the chunks so far, but 0 for a chunk that is too short or has no
// marker, even when earlier chunks filled the list; the total to rely on is list.count. After
// listing_malformed the entries already stored remain, and freedb_search goes on with the next
// chunk.
int list_search_results(const char* chunk, int length, SearchResultList& list, DialogueInput& input)
{
    if (length <= static_cast<int>(chunk_tail) - 1)
        return 0;
    if (list.count >= max_search_results)
        return list.count;
    const std::string_view text(chunk, static_cast<std::size_t>(length));
    constexpr std::string_view cat_marker = "cat=";
    std::size_t found = text.find(cat_marker);
    if (found == std::string_view::npos)
        return 0;
    if (list.count == 0)
        std::printf("List of found cd:\n");

    while (true) {
        // For "cat=rock&id=1234abcd" with its marker at 100, the category starts at 104, the
        // ampersand is at 108, the id starts at 112 and the link text at 122.
        const std::size_t category_begin = found + cat_marker.size();
        const std::size_t ampersand = text.find('&', category_begin);
        if (ampersand == std::string_view::npos)
            return listing_malformed;
        const std::string_view category = text.substr(category_begin, ampersand - category_begin);
        const std::size_t id_begin = ampersand + 4;
        // The length is checked first because substr throws when its start lies behind the end. An
        // empty id fails the size test below, and the link is passed over.
        const std::string_view disc_id = id_begin + 8 <= text.size() ? text.substr(id_begin, 8) : std::string_view();
        // The next search starts here, already behind the marker, so a link that is passed over is
        // not found again.
        std::size_t reached = category_begin;

        if (!category.empty() && category.size() <= 19 && all_letters_or_digits(category) && disc_id.size() == 8 &&
            all_letters_or_digits(disc_id)) {
            // The link text follows &id=, the id and the two characters that close the link tag.
            const std::size_t link_begin = ampersand + 14;
            if (link_begin > text.size())
                return listing_malformed;
            std::size_t link_end = text.find('<', link_begin);
            if (link_end == std::string_view::npos)
                return listing_malformed;
            std::size_t shown_begin = link_begin;
            // A '<' right at the start of the link text means that the text to show stands behind
            // another tag. With a three-character tag at 122, its '>' is at 124 and the text
            // starts at 125.
            const bool revision = link_end == link_begin;
            if (revision) {
                const std::size_t tag_end = text.find('>', link_end);
                if (tag_end == std::string_view::npos)
                    return listing_malformed;
                shown_begin = tag_end + 1;
                link_end = text.find('<', shown_begin);
                if (link_end == std::string_view::npos)
                    return listing_malformed;
                std::printf("  |\\=>");
            }
            std::printf("%3d) ", list.count);
            if (revision)
                std::printf("Revision: ");
            print_server_text(stdout, text.substr(shown_begin, link_end - shown_begin));
            // The slot exists: the count was below the maximum on entry, and the loop ends when it
            // gets there.
            SearchResult& entry = list.entries[static_cast<std::size_t>(list.count)];
            copy_text(entry.category, category);
            copy_text(entry.disc_id, disc_id);
            reached = link_end;

            // The count does not include the current entry yet, so the first pause follows the
            // entry numbered 21, the 22nd shown.
            if ((list.count + 1) % page_length == 0) {
                std::printf("\n-- 'q' to select cd, Enter for more: ");
                std::array<char, page_answer_size> answer{};
                if (!read_answer(input, answer.data(), answer.size())) {
                    ++list.count;
                    return listing_input_ended;
                }
                if (answer[0] == 'q') {
                    // The entry just shown has to be counted before leaving, or its number could
                    // not be chosen.
                    ++list.count;
                    return listing_stopped;
                }
            } else {
                std::printf("\n");
            }
            ++list.count;
        }

        // In a chunk of 8191 bytes the scan ends once reached is 8161 or more. Adding on the left
        // avoids the unsigned wrap that a subtraction would give for a short text.
        if (reached + chunk_tail >= text.size() || list.count >= max_search_results)
            return list.count;
        found = text.find(cat_marker, reached);
        if (found == std::string_view::npos)
            return list.count;
    }
}

// The category may be a shortened table name, and the first row that fits wins: "sound" gives 24,
// "c" gives 32 from "classical", and an empty text gives 0 from the first row. A longer or unknown
// name gives 255.
int category_to_genre(std::string_view category)
{
    struct Genre {
        std::string_view name;
        int genre;
    };
    static constexpr Genre table[] = {
        {"blues", 0}, {"classical", 32}, {"country", 2}, {"data", 255},        {"folk", 80},  {"jazz", 8},
        {"newage", 10}, {"reggae", 16},  {"rock", 17},   {"soundtrack", 24}, {"misc", 255},
    };
    for (const Genre& entry : table) {
        if (category.size() <= entry.name.size() && entry.name.substr(0, category.size()) == category)
            return entry.genre;
    }
    return 255;
}

// Sets chosen only when it returns search_chosen. The credential stays in settings, because
// freedb_read builds its own request from it.
int freedb_search(ProxySettings& settings, DialogueInput& input, NetAddress& server, SearchResultList& list,
                  int& chosen)
{
    std::array<char, words_size> words{};
    if (!ask_search_words(input, words))
        return search_input_ended;
    // This must follow the check, which would reject a plus sign.
    for (char& byte : words) {
        if (byte == ' ')
            byte = '+';
    }

    std::printf("\nConnecting to %s...\n", settings.host.data());
    std::fflush(stdout);
    NetSocket socket = connect_to_host(settings.host.data(), settings.port, server);
    {
        RequestText request;
        build_search_request(request, settings, words.data());
        send_all(socket, request.data(), request.size());
    }
    std::printf("Host contacted. Waiting for answer...\n");
    std::fflush(stdout);

    list.count = 0;
    std::array<char, receive_size> buffer{};
    // Declared outside the loop because the length of the last chunk is needed again when nothing
    // was found.
    ChunkReading reading;
    while (true) {
        reading = receive_chunk(socket, buffer);
        // The chunk is scanned before its end flags are looked at, since the last bytes of the
        // page arrive together with such a flag.
        const int listed = list_search_results(buffer.data(), static_cast<int>(reading.length), list, input);
        if (listed == listing_input_ended)
            return search_input_ended;
        if (listed == listing_stopped || reading.connection_ended || reading.page_ended ||
            list.count >= max_search_results)
            break;
    }
    socket.close();

    if (list.count == 0) {
        // Each receive_chunk call overwrites the buffer, so only the last chunk can be searched
        // for a proxy's reply.
        const std::string_view last(buffer.data(), reading.length);
        if (settings.use_proxy && last.find("HTTP/1.0") != std::string_view::npos) {
            std::printf("Proxy Reply: ");
            print_server_text(stdout, first_line(last));
            std::printf("\n");
        }
        return search_found_nothing;
    }
    if (list.count >= max_search_results)
        std::fprintf(stderr, "\nMax cd number reached, this search may be too generic.\n");
    std::printf("\n");
    // At least one entry is listed here; with none, no number could satisfy the question.
    if (!ask_selection(input, list.count, chosen))
        return search_input_ended;
    return search_chosen;
}
