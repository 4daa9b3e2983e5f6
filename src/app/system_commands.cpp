#include "app/system_commands.h"

#include "common/web_site.h"
#include "config/system_opener.h"
#include "config/windows.h"
#include "macos/push_to_talk/keyboard_permissions.h"
#include "macos/session/microphone.h"
#include "tutorial_links/tutorial_links.h"

namespace quendle::app {

using commands::CommandContext;
using commands::CommandResult;
using commands::CommandTable;
using commands::Run;
using commands::text_reply;

namespace {

constexpr char kInputMonitoringPane[] =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";

struct WebPage {
    const char* command;
    const char* path;
    const char* description;
};
constexpr WebPage kWebPages[] = {
    {"open_terms_of_service", "/terms-of-service", "the Terms of Service page"},
    {"open_privacy_policy", "/privacy-policy", "the Privacy Policy page"},
};

}  // namespace

Json keyboard_permission_status_json(std::uint32_t status_word) {
    return Json{{"accessibility", (status_word & 0xFF) != 0},
                {"input_monitoring", ((status_word >> 8) & 0xFF) != 0},
                {"iohid_status", (status_word >> 16) & 0xFF}};
}

std::string microphone_permission_status_name(std::int32_t value) {
    switch (value) {
        case 0:
            return "not-determined";
        case 1:
            return "restricted";
        case 2:
            return "denied";
        case 3:
            return "authorized";
        default:
            return "unknown";
    }
}

std::string shortcut_settings_url(const std::string& target) {
    if (target == "accessibility")
        return "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    if (target == "input-monitoring") return kInputMonitoringPane;
    if (target == "microphone")
        return "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
    if (target == "keyboard")
        return "x-apple.systempreferences:com.apple.Keyboard-Settings.extension";
    return {};
}

void register_system_commands(CommandTable& table) {
    table.add({"keyboard_permissions_granted", Run::sync, [](CommandContext&) -> CommandResult {
                   return Json(macos::keyboard_permissions_granted());
               }});
    table.add({"keyboard_permission_status", Run::sync, [](CommandContext&) -> CommandResult {
                   return keyboard_permission_status_json(macos::keyboard_permission_status());
               }});
    table.add({"microphone_permission_status", Run::sync, [](CommandContext&) -> CommandResult {
                   return Json(
                       microphone_permission_status_name(macos::microphone_permission_status()));
               }});
    table.add({"request_keyboard_permissions", Run::sync, [](CommandContext&) -> CommandResult {
                   return keyboard_permission_status_json(macos::request_keyboard_permissions());
               }});
    table.add({"list_native_input_devices", Run::sync, [](CommandContext& c) -> CommandResult {
                   if (auto allowed = config::ensure_main_window(c.window_label); !allowed)
                       return make_err(Json(std::move(allowed).error()));
                   Json list = Json::array();
                   for (const auto& device : macos::input_devices())
                       list.push_back(macos::to_json(device));
                   return list;
               }});
    table.add({"open_tutorial_page", Run::sync, [](CommandContext& c) -> CommandResult {
                   QUENDLE_TRY(topic, c.args.optional<std::string>("topic"));
                   QUENDLE_TRY(locale, c.args.optional<std::string>("locale"));
                   // The address comes first: an unsupported language is
                   // reported to whichever window asked.
                   auto url = tutorial_links::tutorial_url(topic, locale);
                   if (!url) return make_err(Json(std::move(url).error()));
                   return text_reply(config::open_public_url(c.window_label, url.value(),
                                                             "the tutorial website"));
               }});
    for (const WebPage& page : kWebPages) {
        table.add(
            {page.command, Run::sync, [page](CommandContext& c) -> CommandResult {
                 return text_reply(config::open_public_url(
                     c.window_label, std::string(kWebsiteOrigin) + page.path, page.description));
             }});
    }
    table.add({"open_input_monitoring_settings", Run::sync, [](CommandContext&) -> CommandResult {
                   auto opened = config::open_system_url(kInputMonitoringPane, /*wait=*/false);
                   if (!opened)
                       return make_err(
                           Json("failed to open Input Monitoring settings: " + opened.error()));
                   return Json(nullptr);
               }});
    table.add({"open_shortcut_settings", Run::sync, [](CommandContext& c) -> CommandResult {
                   QUENDLE_TRY(target, c.args.required<std::string>("target"));
                   if (auto allowed = config::ensure_main_window(c.window_label); !allowed)
                       return make_err(Json(std::move(allowed).error()));
                   const std::string url = shortcut_settings_url(target);
                   if (url.empty()) return make_err(Json("unsupported settings target"));
                   return text_reply(config::open_system_url(url, /*wait=*/false));
               }});
}

}  // namespace quendle::app
