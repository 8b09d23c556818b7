#include <csignal>

#include "common/output_file.h"
#include "driver/command_line.h"

int main(int argc, char** argv)
{
    // A file size limit then fails the write like a full disk does, and the piece cut short is
    // removed, instead of the signal ending the run with half a piece on disk.
    std::signal(SIGXFSZ, SIG_IGN);
    // A stop removes the piece being written and ends the program by the signal it got.
    install_stop_handlers();
    return run_segmora(argc, argv);
}
