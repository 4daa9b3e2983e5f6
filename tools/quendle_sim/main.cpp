// quendle-sim: drives a running Quendle through its simulator socket.
// See native/sim/cli.h for the verbs and exit statuses.
#include <cstdlib>
#include <iostream>

#include "sim/cli.h"
#include "sim/socket_server.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return quendle::sim::run_cli(args, std::getenv(quendle::sim::kSocketVariable), std::cout,
                                 std::cerr);
}
