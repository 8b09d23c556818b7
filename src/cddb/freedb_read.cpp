#include "cddb/freedb_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cddb/server_text.h"
#include "common/exit.h"
#include "common/output_file.h"

namespace {

constexpr std::size_t receive_size = 8192;  // 8191 bytes of answer and a zero byte

bool begins_with(std::string_view text, std::string_view start)
{
    return text.substr(0, start.size()) == start;
}

// Category and disc id go in unescaped, since list_search_results stores only letters and digits
// in them. The proxy form carries command and hello together in one URL, with plus signs for
// spaces.
void build_read_request(RequestText& request, const ProxySettings& settings, const SearchResult& chosen)
{
    if (settings.use_proxy) {
        request.append("GET http://");
        request.append(web_host());
        request.append("/~cddb/cddb.cgi?cmd=cddb+read+");
        request.append(chosen.category.data());
        request.append("+");
        request.append(chosen.disc_id.data());
        request.append("&hello=nouser+");
        request.append(hello_host());
        request.append("+Segmora+" SEGMORA_VERSION "&proto=5 HTTP/1.0\nUserAgent: Segmora/" SEGMORA_VERSION "\n");
        append_credential_line(request, settings);
        request.append("\n");
    } else {
        request.append("CDDB READ ");
        request.append(chosen.category.data());
        request.append(" ");
        request.append(chosen.disc_id.data());
        request.append("\n");
    }
}

// The CDDB protocol greeting and hello. Returns false when the server refuses either.
bool shake_hands(NetSocket& socket, std::array<char, receive_size>& buffer)
{
    long got = receive_some(socket, buffer.data(), receive_size - 1);
    // The count is tested first: a failed or closed connection is refused like a wrong code, and a
    // negative count never reaches the cast.
    if (got < 3 || !begins_with(std::string_view(buffer.data(), static_cast<std::size_t>(got)), "201"))
        return false;
    std::string hello = "CDDB HELLO nouser ";
    hello += hello_host();
    hello += " Segmora " SEGMORA_VERSION "\n";
    send_all(socket, hello.data(), hello.size());
    got = receive_some(socket, buffer.data(), receive_size - 1);
    return got >= 3 && begins_with(std::string_view(buffer.data(), static_cast<std::size_t>(got)), "200");
}

struct ReceivedAnswer {
    std::size_t held = 0;
    bool buffer_full = false;  // the answer may go on behind what the buffer holds
};

// Receives until the server closes or fails, the buffer is full, or the line that ends an entry
// has begun.
ReceivedAnswer receive_answer(NetSocket& socket, std::array<char, receive_size>& buffer)
{
    buffer.fill('\0');
    ReceivedAnswer answer;
    std::size_t& held = answer.held;
    while (true) {
        long got = receive_some(socket, buffer.data() + held, receive_size - 1 - held);
        if (got <= 0)
            return answer;
        const std::size_t before = held;
        held += static_cast<std::size_t>(got);
        if (held > receive_size - 2) {
            answer.buffer_full = true;
            return answer;
        }
        const std::size_t from = before > 0 ? before - 1 : 0;
        if (std::string_view(buffer.data() + from, held - from).find("\n.") != std::string_view::npos)
            return answer;
    }
}

constexpr char query_file_name[] = "query.cddb";

// Writes the entry to a file of its own beside query.cddb that takes its place only when it is
// whole, so a failed or stopped write never leaves half an entry (nor spoils the one an earlier
// query left). A failed step ends the run with the system's reason, the unfinished copy gone.
void write_query_file(std::string_view entry)
{
    OutputFile file;
    int error = file.open(query_file_name);
    std::size_t written = 0;
    while (error == 0 && written < entry.size()) {
        const ssize_t wrote = write(file.descriptor(), entry.data() + written, entry.size() - written);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            error = wrote == 0 ? EIO : errno;
        else
            written += static_cast<std::size_t>(wrote);
    }
    if (error == 0)
        error = file.commit();
    if (error != 0) {
        file.discard();
        errno = error;
        system_error_exit(query_file_name);
    }
}

}  // namespace

ReadAnswer parse_read_answer(std::string_view received)
{
    ReadAnswer answer;
    if (received.empty())
        return answer;
    std::string_view text = received;
    if (std::size_t end = text.find("\n."); end != std::string_view::npos) {
        text = text.substr(0, end + 1);
        answer.ended = true;
    }
    answer.result = read_no_entry;
    if (text.find("database entry follows") == std::string_view::npos) {
        answer.invalid = true;
        answer.invalid_line = text.substr(0, text.find('\n'));
        return answer;
    }
    const std::size_t hash = text.find('#');
    if (hash == std::string_view::npos)
        return answer;
    answer.result = read_written;
    answer.entry_begin = hash;
    answer.entry_length = text.size() - hash;
    return answer;
}

int freedb_read(ProxySettings& settings, const NetAddress& server, const SearchResult& chosen)
{
    const bool through_proxy = settings.use_proxy;
    RequestText request;
    build_read_request(request, settings, chosen);
    settings.credential.clear();

    std::printf("\nContacting %.*s to query selected cd...\n", static_cast<int>(database_host().size()),
                database_host().data());
    std::fflush(stdout);
    NetSocket socket = connect_to_address(server, through_proxy ? settings.port : cddb_port());
    std::array<char, receive_size> buffer{};
    if (!through_proxy && !shake_hands(socket, buffer))
        return read_refused;

    send_all(socket, request.data(), request.size());
    std::printf("Host contacted. Waiting for answer...\n");
    std::fflush(stdout);
    const ReceivedAnswer received = receive_answer(socket, buffer);
    if (!through_proxy)
        send_all(socket, "quit\n", 5);
    socket.close();

    const ReadAnswer answer = parse_read_answer(std::string_view(buffer.data(), received.held));
    if (answer.invalid) {
        std::fprintf(stderr, "Invalid server answer: ");
        print_server_text(stderr, first_line(answer.invalid_line));
        std::fprintf(stderr, "\n");
    }
    if (answer.result != read_written)
        return answer.result;
    // An entry longer than the buffer is taken as far as it goes; one the server stopped sending
    // is not taken at all.
    if (!answer.ended && !received.buffer_full) {
        std::fflush(stdout);
        std::fprintf(stderr, "The server closed the connection before the end of the entry: "
                             "query.cddb has not been written.\n");
        return read_no_entry;
    }
    write_query_file(std::string_view(buffer.data() + answer.entry_begin, answer.entry_length));
    std::printf("OK, query.cddb has been written.\n");
    return read_written;
}
