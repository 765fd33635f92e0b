/*
 * Passes the arguments to tapearc_main and exits with its status, telling it whether standard
 * error is a terminal.
 */
#include <unistd.h>

#include <iostream>

#include "tools/tapearc/tapearc.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int status = tapearc::tapearc_main(args, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
    std::cout.flush();
    return status;
}
