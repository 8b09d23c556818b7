/*
 * Settles which stream carries the user's answers, then takes lines or a password from it. The
 * owned member holds only a terminal opened here, so standard input and a stream handed in by the
 * caller stay open afterwards.
 */
#include "cddb/dialogue_input.h"

#include <unistd.h>

#include <cstring>


DialogueInput open_dialogue_input(bool standard_input_is_data)
{
    DialogueInput input;
    if (!standard_input_is_data) {
        input.file = stdin;
        return input;
    }
    input.reads_terminal = true;
    input.owned.reset(std::fopen("/dev/tty", "re"));
    input.file = input.owned.get();
    return input;
}

DialogueInput dialogue_from(std::FILE* file)
{
    DialogueInput input;
    input.file = file;
    return input;
}

bool read_answer(DialogueInput& input, char* buffer, std::size_t size)
{
    std::fflush(stdout);
    if (size == 0)
        return false;
    buffer[0] = '\0';
    if (input.file == nullptr)
        return false;
    std::size_t kept = 0;
    bool any = false;
    int byte;
    while ((byte = std::getc(input.file)) != EOF) {
        any = true;
        if (byte == '\n')
            break;
        if (kept + 1 < size)
            buffer[kept++] = static_cast<char>(byte);
    }
    // With size 4, "abc\r\n" and "abcd\r\n" both give "abc": a carriage return beyond the kept
    // characters was dropped already.
    if (kept > 0 && buffer[kept - 1] == '\r')
        --kept;
    buffer[kept] = '\0';
    // An empty line is still an answer, because its newline sets any.
    return any;
}

char* read_password(DialogueInput& input)
{
    std::fflush(stdout);
    if (input.reads_terminal && input.file == nullptr)
        return nullptr;
    char* password = getpass("Password: ");
    // getpass gives an empty text at the end of its input too; reading standard input (there
    // was no terminal), that end shows on the stream.
    if (password != nullptr && password[0] == '\0' && input.file != nullptr && std::feof(input.file))
        return nullptr;
    return password;
}
