#pragma once
// Start-up hooks, the set-up sequence and the run-loop reactions.

#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "shell/shell.h"

namespace quendle::app {

// The hidden overlay window, with its attributes in the order they are applied.
shell::WindowConfig overlay_window_config();

// The `quendle` URLs among a second launch's arguments, in order.
std::vector<std::string> single_instance_website_deep_links(const std::vector<std::string>& args);

// One step of the set-up hook; steps run in order and the first error ends the hook.
struct SetupStep {
    std::string name;
    std::function<Result<void, std::string>(shell::App&)> run;
};
// The set-up steps in their fixed order.
std::vector<SetupStep> setup_steps();
Result<void, std::string> run_setup(shell::App& app);

// Starts usage analytics in `dir` with the build's analytics settings; the
// service comes up in the background on the shell's run time.
void start_analytics(shell::App& app, std::string dir);
// The exit flush: at most 1 s on the calling thread, nothing without a service.
void flush_analytics_at_exit();

// Every hook the application registers with the shell.
shell::Hooks application_hooks();

}  // namespace quendle::app
