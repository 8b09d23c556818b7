/*
 * The message is the step's name with its terminating zero, then the raw bytes of an int. open()
 * comes before the fork; afterwards the child calls run_program() and the parent wait_for_start(),
 * which reads to end of file and leaves both of its ends closed.
 */
#include "cli/start_channel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

void close_end(int& fd)
{
    if (fd >= 0)
        close(fd);
    // Marks the end as closed, so the destructor does not close it again after wait_for_start().
    fd = -1;
}

}  // namespace

StartChannel::~StartChannel()
{
    close_end(read_end_);
    close_end(write_end_);
}

bool StartChannel::open()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    read_end_ = ends[0];
    write_end_ = ends[1];
    return true;
}

void StartChannel::report(const char* step, int error) const
{
    ssize_t ignored = write(write_end_, step, std::strlen(step) + 1);
    ignored = write(write_end_, &error, sizeof error);
    (void)ignored;
}

void StartChannel::run_program(int in, int out, int err, const char* dir, char* const argv[], char* const envp[]) const
{
    const char* step = "dup2";
    if (dup2(in, 0) >= 0 && dup2(out, 1) >= 0 && dup2(err, 2) >= 0) {
        step = "chdir";
        if (chdir(dir) == 0) {
            step = "execve";
            execve(SEGMORA_BINARY, argv, envp);
        }
    }
    // execve returns only on failure, so whichever step failed, errno is still its own here.
    report(step, errno);
    // Skips the exit handlers and stdio buffers inherited from the parent.
    _exit(1);
}

std::string StartChannel::wait_for_start()
{
    // The parent's copy of the write end would keep the pipe open past the child's exec.
    close_end(write_end_);
    char report[64] = {};
    std::size_t got = 0;
    for (ssize_t count; got < sizeof report && (count = read(read_end_, report + got, sizeof report - got)) != 0;) {
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            break;
        got += static_cast<std::size_t>(count);
    }
    close_end(read_end_);
    if (got == 0)
        return "";
    const std::size_t step_size = strnlen(report, got);
    int error = 0;
    // "chdir" with a 4-byte int makes 5 + 1 + 4 = 10 bytes, the error at offset 6, which may be
    // unaligned.
    if (step_size + 1 + sizeof error <= got)
        std::memcpy(&error, report + step_size + 1, sizeof error);
    return std::string(report, step_size) + ": " + std::strerror(error);
}
