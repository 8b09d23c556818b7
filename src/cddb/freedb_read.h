// The second half of the freedb client: fetching the chosen CD's entry, over the CDDB protocol
// or through the proxy from the cddb.cgi interface, and writing it to query.cddb.
#pragma once

#include <cstddef>
#include <string_view>

#include "cddb/freedb_search.h"
#include "cddb/net_socket.h"
#include "cddb/proxy_config.h"

// Results of freedb_read and parse_read_answer.
inline constexpr int read_written = 0;
inline constexpr int read_refused = -4;   // greeting or hello refused, or no byte of answer
inline constexpr int read_no_entry = -5;  // no "database entry follows", or no '#'

// What the answer to the read holds.
struct ReadAnswer {
    int result = read_refused;
    // The entry: from its first '#' to the newline before the line that begins with '.'.
    std::size_t entry_begin = 0;
    std::size_t entry_length = 0;
    // The line that begins with '.' was found: the entry is whole.
    bool ended = false;
    // The answer lacks "database entry follows": its first line is shown.
    bool invalid = false;
    std::string_view invalid_line;
};

// Reads the received bytes (all of them, zero bytes included). read_written with the entry's
// place; read_refused when nothing was received; read_no_entry with invalid and its first
// line set when "database entry follows" is missing, or without them when the text holds no '#'.
[[nodiscard]] ReadAnswer parse_read_answer(std::string_view received);

// Fetches the entry of the chosen CD from the server found by the search (the proxy's port
// through a proxy, cddb_port() without one) and writes query.cddb in the current directory.
// The credential is wiped and released once the request is built. Returns read_written,
// read_refused or read_no_entry ("Invalid server answer: %s\n" printed for the latter when the
// text is missing; a message that query.cddb has not been written when the server closed before
// the line that ends the entry). query.cddb is replaced only by a whole entry (or one cut at
// the buffer's size). Socket and file failures end the run with status 1.
[[nodiscard]] int freedb_read(ProxySettings& settings, const NetAddress& server, const SearchResult& chosen);
