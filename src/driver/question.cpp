/*
 * Asks on standard error, reads one line and judges only its first character, so the sync question
 * accepts "yes" as well as "y", but not "Y".
 */
#include "driver/question.h"

#include "common/exit.h"
#include "common/exit_status.h"

#include <unistd.h>

#include <array>
#include <cstring>

char ask_question(std::FILE* answers, const char* question)
{
    std::fprintf(stderr, "%s", question);
    if (answers == nullptr)
        answers = stdin;
    // Answered on a terminal while standard error goes elsewhere: the user must see what is asked.
    if (answers != stdin && isatty(STDERR_FILENO) == 0) {
        std::fprintf(answers, "%s", question);
        std::fflush(answers);
    }
    std::array<char, 31> answer{};
    if (std::fgets(answer.data(), static_cast<int>(answer.size()), answers) == nullptr)
        return '\0';
    // No newline in the buffer means the line was longer or the input ended. After exactly 30
    // characters the newline itself is still unread, and is dropped here.
    if (std::strchr(answer.data(), '\n') == nullptr) {
        int c = 0;
        while ((c = std::getc(answers)) != EOF && c != '\n') {
        }
    }
    return answer[0];
}

void ask_to_go_on_past_sync_errors(std::FILE* answers)
{
    if (ask_question(answers, "\nWarning: Too many sync errors! This may not be a mp3 file. Continue? (y/n) ") == 'y')
        return;
    error_exit("Aborted.", exit_status::aborted);
}
