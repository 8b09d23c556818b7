// How a child that is to run the program tells the test it could not: the step that failed and
// the system's error, written before exec through a pipe that a successful exec closes. Every
// exit status, 126 and 127 among them, stays the program's own.
#pragma once

#include <string>

class StartChannel {
public:
    StartChannel() = default;
    StartChannel(const StartChannel&) = delete;
    StartChannel& operator=(const StartChannel&) = delete;
    ~StartChannel();

    // Opens the pipe, both ends closed on exec; false, with errno set, when it cannot.
    bool open();

    // In the child, between fork and exec: reports the step that failed and its errno. Makes
    // only async-signal-safe calls.
    void report(const char* step, int error) const;

    // In the child, between fork and exec: makes in, out and err its standard streams, enters
    // dir and runs the built program with argv and envp. A step that fails is reported and ends
    // the child. Makes only async-signal-safe calls.
    [[noreturn]] void run_program(int in, int out, int err, const char* dir, char* const argv[],
                                  char* const envp[]) const;

    // In the parent, after fork: waits until the child has run the program or reported, and
    // returns an empty text when it ran, else the step and the system's text.
    std::string wait_for_start();

private:
    int read_end_ = -1;
    int write_end_ = -1;
};
