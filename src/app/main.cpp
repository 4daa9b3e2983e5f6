// Process entry: builds the context on a start-up thread with an 8 MiB stack,
// then hands the application to the GTK shell.

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/lifecycle.h"
#include "common/network_config.h"
#include "config/app_config.h"
#include "config/context.h"
#include "shell/gtk/gtk_shell.h"
#include "sim/socket_server.h"

namespace {

constexpr int kStartupFailure = 101;
// glibc's own starting value, kept from start to end.
constexpr int kMmapThreshold = 128 * 1024;

void print_usage() {
    std::printf(
        "usage: quendle [URL...]\n"
        "\n"
        "Starts Quendle, push-to-talk dictation. When it already runs for this user,\n"
        "hands it the quendle:// links among the arguments and brings its window back.\n"
        "\n"
        "  -h, --help   print this help and exit\n"
        "  --version    print the version and exit\n"
        "\n"
        "Environment:\n"
        "  QUENDLE_SIM_SOCKET  path of the simulator's control socket (quendle-sim)\n"
        "  QUENDLE_DEBUG       any value, even empty: debug lines on standard error\n");
    if (quendle::config::kDebugBuild) {
        std::printf(
            "  QUENDLE_CONNECT_TO, QUENDLE_EXTRA_CA_FILE\n"
            "                      (debug builds) where a local service stands in for the "
            "real hosts\n");
    }
}

// Answered here, before anything starts or reaches a running instance.
std::optional<int> answer_without_starting(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            print_usage();
            return 0;
        }
        if (args[i] == "--version") {
            std::printf("quendle %s\n", quendle::config::kVersion);
            return 0;
        }
    }
    return std::nullopt;
}

int run(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (auto answered = answer_without_starting(args)) return *answered;
    // glibc raises its mmap threshold to the largest block freed so far (up to
    // 32 MiB), and its trim threshold to twice that: after one large request,
    // each thread's arena keeps megabytes it no longer uses, and every thread
    // of its own (a simulator connection, a pool worker) may hold an arena, up
    // to eight per core. Fixed, large blocks live in mappings of their own that
    // go back to the system when freed, and arenas give back what they free.
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    quendle::sim::choose_opener_mode(std::getenv(quendle::sim::kSocketVariable));
    // Read before any client exists, so every one of them sees the same hosts.
    auto network = quendle::network_config_from_environment();
    if (!network) {
        std::fprintf(stderr, "quendle: %s\n", network.error().c_str());
        return kStartupFailure;
    }
    quendle::set_network_config(std::move(network).value());
    // Leaked on purpose: the shell keeps referring to it until the process ends.
    const auto* context =
        new quendle::config::AppContext(quendle::config::build_context_on_startup_thread());
    return quendle::shell::gtk::run(*context, quendle::app::application_hooks(), std::move(args));
}

}  // namespace

int main(int argc, char** argv) {
    return run(argc, argv);
}
