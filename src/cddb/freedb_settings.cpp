/*
 * Looks each setting up in the environment on every call and falls back to the compiled-in value
 * when the variable is unset or empty. Hosts go through setting and numbers through
 * number_setting, with nothing cached, so a wrong number is reported again on each call. Returned
 * host views point at the environment's own text or at the compiled-in one.
 */
#include "cddb/freedb_settings.h"

#include <cstdio>
#include <cstdlib>

namespace {

std::string_view setting(const char* variable, std::string_view fallback)
{
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0')
        return fallback;
    std::string_view text(value);
    return text.substr(0, host_name_size - 1);
}

// A whole decimal number within [low, high] from the variable; anything else is the fallback,
// with a warning when the variable was set.
int number_setting(const char* variable, int low, int high, int fallback)
{
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0')
        return fallback;
    long number = 0;
    bool valid = true;
    // Testing number before it grows keeps it at most high * 10 + 9, so a long row of digits
    // cannot overflow: with high 65535, "700000" stops at its sixth digit, number being 70000.
    for (const char* at = value; *at != '\0'; ++at) {
        if (*at < '0' || *at > '9' || number > high) {
            valid = false;
            break;
        }
        number = number * 10 + (*at - '0');
    }
    if (!valid || number < low || number > high) {
        std::fprintf(stderr, "Warning: %s=%s is not a number from %d to %d, using %d.\n", variable, value, low,
                     high, fallback);
        return fallback;
    }
    return static_cast<int>(number);
}

}  // namespace

std::string_view database_host()
{
    return setting("SEGMORA_DATABASE_HOST", SEGMORA_DATABASE_HOST);
}

std::string_view web_host()
{
    return setting("SEGMORA_WEB_HOST", SEGMORA_WEB_HOST);
}

std::string_view hello_host()
{
    return setting("SEGMORA_HELLO_HOST", SEGMORA_HELLO_HOST);
}

int http_port()
{
    return number_setting("SEGMORA_HTTP_PORT", 1, 65535, default_http_port);
}

int cddb_port()
{
    return number_setting("SEGMORA_CDDB_PORT", 1, 65535, default_cddb_port);
}

int net_timeout_seconds()
{
    return number_setting("SEGMORA_NET_TIMEOUT", 1, 86400, default_net_timeout_seconds);
}
