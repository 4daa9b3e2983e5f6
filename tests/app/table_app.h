#pragma once
// A headless shell with both windows whose page calls go to one command
// table, and a look at what the simulated system was asked to open.

#include <memory>
#include <string>
#include <vector>

#include "app/lifecycle.h"
#include "commands/command_table.h"
#include "config/app_config.h"
#include "shell/headless/headless_app.h"

namespace quendle::app::testing {

class TableApp {
  public:
    // Rows go into table() before start().
    commands::CommandTable& table() { return table_; }
    void start() {
        shell::Hooks hooks;
        hooks.dispatch = [this](shell::App& a, shell::CommandCall& call) {
            return table_.dispatch(a, call);
        };
        app_ = std::make_unique<shell::headless::HeadlessApp>(hooks);
        (void)app_->start(config::main_window_config());
        (void)app_->create_window(overlay_window_config());
    }
    shell::headless::CallOutcome call(const std::string& label, const std::string& command,
                                      Json args = Json::object()) {
        return app_->call(label, command, std::move(args));
    }

  private:
    commands::CommandTable table_;
    std::unique_ptr<shell::headless::HeadlessApp> app_;
};

// What was added to `all` since it held `before` entries.
inline std::vector<std::string> added_since(const std::vector<std::string>& all,
                                            std::size_t before) {
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(before, all.size())),
                                    all.end());
}

}  // namespace quendle::app::testing
