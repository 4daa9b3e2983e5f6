// Quendle as it starts for real (context, shell, set-up, both pages), ready
// when the main page has loaded and its first command was answered: the page
// starts by registering its deep-link listener.
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/lifecycle.h"
#include "config/context.h"
#include "ready.h"
#include "shell/gtk/gtk_shell.h"

int main(int argc, char** argv) {
    using namespace quendle;
    // Built on this thread rather than main.cpp's 8 MiB start-up thread; the
    // thread itself costs microseconds.
    auto context = config::build_application_context();
    if (!context) {
        std::fprintf(stderr, "startup_probe: %s\n", context.error().c_str());
        return 101;
    }
    shell::Hooks hooks = app::application_hooks();
    hooks.setup = [setup = hooks.setup](shell::App& app) {
        auto done = setup(app);
        std::thread([&app] {
            while (app.page_listeners(shell::kMainLabel).empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            bench::report_ready();
        }).detach();
        return done;
    };
    return shell::gtk::run(context.value(), std::move(hooks),
                           std::vector<std::string>(argv, argv + argc));
}
