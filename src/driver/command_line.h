// The program's entry point: banner, options, mode selection, and the loop over the input files.
#pragma once

// Runs the program with the given arguments and returns the process's exit status. Reentrant
// enough for tests: resets getopt before reading the options.
[[nodiscard]] int run_segmora(int argc, char** argv);
