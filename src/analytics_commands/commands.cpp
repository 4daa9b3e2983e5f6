/*
 * Registers the analytics commands and maps service results to page replies. Each handler reads
 * its arguments, if it has some, then applies the window rule, then looks the service up again, so
 * a service that starts or goes away later is noticed without registering anew. What an absent
 * service means differs by command: false, null or an error.
 */
#include "analytics_commands/commands.h"

#include "analytics/service/service.h"
#include "shell/shell.h"

namespace quendle::analytics_commands {
namespace {

using analytics::service::ServiceSlot;
using commands::CommandContext;
using commands::CommandResult;
using commands::Run;

// Turns the outcome of allowed() round for the handlers: nothing means go on, and a value is the
// error text, ready to be returned as the reply.
std::optional<Json> rejection(const CommandContext& c) {
    auto rule = allowed(c.window_label);
    if (rule) return std::nullopt;
    return Json(std::move(rule).error());
}

}  // namespace

Result<void, std::string> allowed(std::string_view window_label) {
    if (window_label == shell::kMainLabel) return {};
    return make_err(std::string("analytics requires main window"));
}

void register_analytics_commands(commands::CommandTable& table, ServiceSlot& services) {
    // The handlers keep this pointer for as long as the table holds them, so the slot must outlive
    // the table.
    ServiceSlot* slot = &services;
    table.add({"analytics_capture", Run::sync, [slot](CommandContext& c) -> CommandResult {
                   QUENDLE_TRY(input, c.args.required<Json>("input"));
                   QUENDLE_TRY(owner, c.args.optional<std::string>("owner"));
                   if (auto rejected = rejection(c)) return make_err(std::move(*rejected));
                   auto service = analytics::service::global(*slot);
                   // False tells the page that the event was not captured, the same type of answer
                   // as the capture itself gives.
                   if (!service) return Json(false);
                   return Json(service->capture(input, owner));
               }});
    table.add({"analytics_owner", Run::sync, [slot](CommandContext& c) -> CommandResult {
                   if (auto rejected = rejection(c)) return make_err(std::move(*rejected));
                   auto service = analytics::service::global(*slot);
                   if (!service) return Json(nullptr);
                   return Json(service->owner());
               }});
    table.add({"analytics_set_context", Run::sync, [slot](CommandContext& c) -> CommandResult {
                   QUENDLE_TRY(context, c.args.required<Json>("context"));
                   if (auto rejected = rejection(c)) return make_err(std::move(*rejected));
                   auto service = analytics::service::global(*slot);
                   if (!service) return Json(nullptr);
                   return commands::text_reply(service->set_context(context));
               }});
    table.add(
        {"analytics_set_enabled", Run::async, [slot](CommandContext& c) -> CommandResult {
             QUENDLE_TRY(enabled, c.args.required<bool>("enabled"));
             if (auto rejected = rejection(c)) return make_err(std::move(*rejected));
             auto service = analytics::service::global(*slot);
             // Unlike the other commands, this one fails without a service: a quiet answer would
             // look as if the preference had been stored.
             if (!service) return make_err(Json("analytics unavailable"));
             // The write waits for the disk for up to 2 s: neither the
             // event loop nor a run-time worker may wait that long.
             return commands::reply_from_blocking_pool(
                 c,
                 [service, enabled] { return commands::text_reply(service->set_enabled(enabled)); },
                 Json("analytics preference unavailable"));
         }});
    table.add({"analytics_get_enabled", Run::sync, [slot](CommandContext& c) -> CommandResult {
                   if (auto rejected = rejection(c)) return make_err(std::move(*rejected));
                   auto service = analytics::service::global(*slot);
                   // An absent service reads as disabled, and the short circuit keeps enabled()
                   // from being called on it.
                   return Json(service && service->enabled());
               }});
}

}  // namespace quendle::analytics_commands
