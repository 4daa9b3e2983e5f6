// Process entry: builds the context on a start-up thread with an 8 MiB stack,
// then hands the application to the GTK shell.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/lifecycle.h"
#include "common/network_config.h"
#include "config/context.h"
#include "shell/gtk/gtk_shell.h"
#include "sim/socket_server.h"

namespace {

constexpr int kStartupFailure = 101;

int run(int argc, char** argv) {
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
    std::vector<std::string> args(argv, argv + argc);
    return quendle::shell::gtk::run(*context, quendle::app::application_hooks(), std::move(args));
}

}  // namespace

int main(int argc, char** argv) {
    return run(argc, argv);
}
