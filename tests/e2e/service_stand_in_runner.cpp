// Runs the stand-in of the maker's service as a process of its own, for tests
// of the real application: it writes the stand-in's root certificate to
// DIR/ca.pem and its loopback port to DIR/port, serves until SIGTERM or
// SIGINT, then prints the requests it answered ("METHOD TARGET", one a line).
//
//   service_stand_in_runner DIR

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/service_stand_in.h"

namespace {

// Written under a temporary name first: whoever polls for the file never reads half of it.
bool write_file(const std::filesystem::path& path, const std::string& text) {
    const std::filesystem::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    // Blocked before any thread starts, so only sigwait below receives them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    quendle::testing::ServiceStandIn service;
    const std::filesystem::path dir(argv[1]);
    if (!write_file(dir / "ca.pem", service.ca_pem()) ||
        !write_file(dir / "port", std::to_string(service.port()) + "\n")) {
        std::fprintf(stderr, "cannot write into %s\n", argv[1]);
        return 1;
    }
    int received = 0;
    sigwait(&stop, &received);
    for (const auto& request : service.requests())
        std::printf("%s %s\n", request.method.c_str(), request.target.c_str());
    return 0;
}
