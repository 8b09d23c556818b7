/*
 * Passes the arguments on and returns the result as process status.
 */
#include "driver/command_line.h"

int main(int argc, char** argv)
{
    return run_segmora(argc, argv);
}
