#pragma once
// The main page's five analytics commands: the window rule, the look-up of
// the running service, and the replies. The service does the work; before it
// runs, the commands answer as if analytics were absent.

#include <string_view>

#include "commands/command_table.h"
#include "common/result.h"

namespace quendle::analytics::service {
class ServiceSlot;
ServiceSlot& SERVICE();
}  // namespace quendle::analytics::service

namespace quendle::analytics_commands {

// The caller rule "main, analytics": the label "main", else "analytics
// requires main window". Every command applies it before it looks for the service.
Result<void, std::string> allowed(std::string_view window_label);

// Adds analytics_capture, analytics_owner, analytics_set_context,
// analytics_set_enabled (asynchronous) and analytics_get_enabled.
void register_analytics_commands(
    commands::CommandTable& table,
    analytics::service::ServiceSlot& services = analytics::service::SERVICE());

}  // namespace quendle::analytics_commands
