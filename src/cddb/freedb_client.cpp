#include "cddb/freedb_client.h"

#include <cstdio>
#include <memory>

#include "cddb/cd_description.h"
#include "cddb/freedb_read.h"
#include "cddb/freedb_search.h"
#include "cddb/proxy_config.h"

namespace {

int input_ended()
{
    std::fflush(stdout);
    std::fprintf(stderr, "\nError: the input ended before the query was answered.\n");
    return freedb_input_ended;
}

}  // namespace

int freedb_query(CdDescription& cd, DialogueInput& input)
{
    ProxySettings settings;
    if (load_proxy_settings(input, settings) != proxy_settings_ok)
        return input_ended();

    auto list = std::make_unique<SearchResultList>();
    NetAddress server;
    int chosen = 0;
    const int searched = freedb_search(settings, input, server, *list, chosen);
    if (searched == search_input_ended)
        return input_ended();
    if (searched == search_found_nothing)
        return freedb_no_cd;

    const SearchResult& entry = list->entries[static_cast<std::size_t>(chosen)];
    cd.genre = static_cast<std::uint8_t>(category_to_genre(entry.category.data()));
    return freedb_read(settings, server, entry);
}
