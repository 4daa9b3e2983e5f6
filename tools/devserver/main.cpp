// quendle-devserver: the development service on loopback, and the verbs that
// steer it. See tools/devserver/cli.h for the verbs and exit statuses.
#include <cstdlib>
#include <iostream>

#include "devserver/cli.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return quendle::devserver::run_cli(args, std::getenv("QUENDLE_SIM_SOCKET"), std::cout,
                                       std::cerr);
}
