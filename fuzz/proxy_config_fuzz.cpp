// The proxy settings file (segmora.ini) on arbitrary bytes: it is the user's own file, but any
// program or hand may have written it. No crash, no read past a line, a host that stays in its
// field, a credential no longer than the file's line, and the Basic line built from it fits the
// request. A file that asks for a user name meets the end of the answers and says so.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cddb/dialogue_input.h"
#include "cddb/proxy_config.h"
#include "memory_file.h"
#include "quiet_output.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return send_messages_nowhere(true);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = open_as_file(data, size);
    if (file == nullptr)
        return 0;
    // No answers: a question is answered by the end of the input, never by a terminal.
    std::FILE* answers = std::fopen("/dev/null", "r");
    if (answers == nullptr)
        std::abort();
    DialogueInput input = dialogue_from(answers);
    ProxySettings settings;
    const int result = read_proxy_config(file, input, settings);
    std::fclose(file);
    std::fclose(answers);

    if (result != proxy_settings_ok && result != proxy_input_ended)
        std::abort();
    if (strnlen(settings.host.data(), settings.host.size()) == settings.host.size())
        std::abort();
    if (settings.use_proxy != 0 && settings.use_proxy != 1)
        std::abort();
    if (settings.credential.view().size() > max_credential_length)
        std::abort();
    RequestText request;
    request.append("GET http://example.org/~cddb/cddb.cgi HTTP/1.0\n");
    append_credential_line(request, settings);
    if (std::strlen(request.data()) != request.size())
        std::abort();
    return 0;
}
