// Where the freedb client reads the user's answers: standard input, or the terminal when
// standard input carries an input file ("-"), so that the questions never eat the audio.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

struct DialogueInput {
    // The stream of answers; none when standard input carries data and there is no terminal, in
    // which case every question meets the end of input at once.
    std::FILE* file = nullptr;
    // The answers come from the terminal instead of standard input.
    bool reads_terminal = false;
    std::unique_ptr<std::FILE, FileClose> owned;
};

// Standard input, or /dev/tty when standard input carries an input file.
DialogueInput open_dialogue_input(bool standard_input_is_data);

// Answers read from the given stream (the tests' scripted answers).
DialogueInput dialogue_from(std::FILE* file);

// Reads one answer line and keeps its first size - 1 characters without the line end (a newline
// and a carriage return before it); the rest of a longer line is dropped, so that one line is
// always one answer. Standard output is flushed first, since the prompts stand there. Returns
// false when the input ended before the line began.
[[nodiscard]] bool read_answer(DialogueInput& input, char* buffer, std::size_t size);

// Reads a password without echo (getpass with the prompt "Password: "). Returns getpass's buffer,
// which the caller wipes, or none when the answers cannot carry a password (standard input holds
// data and there is no terminal).
[[nodiscard]] char* read_password(DialogueInput& input);
