#include "app/update_commands.h"

#include "config/app_config.h"
#include "config/system_opener.h"

namespace quendle::app {

using commands::CommandContext;
using commands::CommandResult;
using commands::CommandTable;
using commands::reply_from_blocking_pool;
using commands::Run;

namespace {

// The update commands check the window label themselves and answer a word of
// their own rather than the main-window text.
std::optional<CommandResult> wrong_window(const CommandContext& c) {
    if (c.window_label == shell::kMainLabel) return std::nullopt;
    return CommandResult(make_err(Json(kInvalidWindow)));
}

}  // namespace

void register_update_commands(CommandTable& table, UpdateOptionsSource options) {
    table.add({"check_app_update", Run::async, [options](CommandContext& c) -> CommandResult {
                   if (auto refused = wrong_window(c)) return std::move(*refused);
                   return reply_from_blocking_pool(
                       c,
                       [options]() -> CommandResult {
                           auto checked = app_update::fetch(config::kVersion, options());
                           if (!checked) return make_err(Json(std::move(checked).error()));
                           return app_update::to_json(checked.value().update);
                       },
                       Json(app_update::kUpdateCheckFailed));
               }});
    table.add({"open_update_download", Run::async, [options](CommandContext& c) -> CommandResult {
                   if (auto refused = wrong_window(c)) return std::move(*refused);
                   return reply_from_blocking_pool(
                       c,
                       [options, label = c.window_label]() -> CommandResult {
                           auto checked = app_update::fetch(config::kVersion, options());
                           if (!checked) return make_err(Json(std::move(checked).error()));
                           const auto& url = checked.value().installer_url;
                           if (!url) return make_err(Json(kUpdateNoLongerAvailable));
                           auto opened =
                               config::open_public_url(label, *url, "the update installer");
                           if (!opened) return make_err(Json(std::move(opened).error()));
                           return Json(nullptr);
                       },
                       Json(app_update::kUpdateCheckFailed));
               }});
}

}  // namespace quendle::app
