// The first half of the freedb client: the search words, the request for the web search page,
// the numbered listing of the CDs found, page by page, and the choice of one.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "cddb/dialogue_input.h"
#include "cddb/net_socket.h"
#include "cddb/proxy_config.h"

struct SearchResult {
    std::array<char, 9> disc_id;    // 8 letters and digits
    std::array<char, 20> category;  // at most 19 letters and digits
};

inline constexpr int max_search_results = 512;

// Entries are numbered from 0 in the order they were found; count is also the running number of
// the listing.
struct SearchResultList {
    std::array<SearchResult, max_search_results> entries;
    std::int32_t count = 0;
};

// Results of list_search_results besides the count.
inline constexpr int listing_malformed = -1;    // an entry of the chunk lacks its '&' or '<'
inline constexpr int listing_stopped = -2;      // the user answered 'q' at a page prompt
inline constexpr int listing_input_ended = -3;  // the answers ended at a page prompt

// Results of freedb_search.
inline constexpr int search_chosen = 0;
inline constexpr int search_found_nothing = -1;
inline constexpr int search_input_ended = -6;

// 0 when every character is an ASCII letter, digit or blank (an empty text passes); otherwise
// prints " Error: '%c' is not allowed!\n" on standard error with the first other one, and -1.
[[nodiscard]] int check_search_words(std::string_view words);

// Adds the entries of one chunk of the answer (length bytes; a terminating zero byte behind them)
// to the list, printing each on standard output with the page prompt after every 22nd. Returns
// the new count; 0 when the chunk is 29 bytes or shorter or holds no "cat="; listing_malformed,
// listing_stopped or listing_input_ended. Never reads outside the chunk.
[[nodiscard]] int list_search_results(const char* chunk, int length, SearchResultList& list, DialogueInput& input);

// The ID3v1 genre of a freedb category (a category that begins a name matches it), 255 for none.
[[nodiscard]] int category_to_genre(std::string_view category);

// Asks the search words, sends the search to the host of the settings (which stays in server for
// the read), lists the answer and asks which CD. Returns search_chosen with chosen set,
// search_found_nothing, or search_input_ended. Socket failures end the run with status 1.
[[nodiscard]] int freedb_search(ProxySettings& settings, DialogueInput& input, NetAddress& server,
                                SearchResultList& list, int& chosen);
