// Process entry: builds the context on a start-up thread with an 8 MiB stack,
// then hands the application to the GTK shell.

#include <cstdlib>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/lifecycle.h"
#include "shell/gtk/gtk_shell.h"
#include "sim/socket_server.h"

namespace {

int run(int argc, char** argv) {
    quendle::sim::choose_opener_mode(std::getenv(quendle::sim::kSocketVariable));
    // Leaked on purpose: the shell keeps referring to it until the process ends.
    const auto* context =
        new quendle::app::AppContext(quendle::app::build_context_on_startup_thread());
    std::vector<std::string> args(argv, argv + argc);
    return quendle::shell::gtk::run(*context, quendle::app::application_hooks(), std::move(args));
}

}  // namespace

int main(int argc, char** argv) {
    return run(argc, argv);
}
