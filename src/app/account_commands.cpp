/*
 * Connects the page's account commands to the desktop sign-in client. A handler reads its
 * arguments, rejects windows other than the main one, and then either replies directly or hands
 * the work to a blocking worker. The workers also update state shared with the rest of the shell:
 * the auth epoch, the native-session flag and the analytics binding. The order of those updates
 * differs between sign-in and sign-out, and must be kept so that a recording of one account does
 * not run as authorized for the next.
 */
#include "app/account_commands.h"

#include "analytics/service/account_binding.h"
#include "config/native_session.h"
#include "config/windows.h"
#include "desktop_auth/account_loading.h"
#include "desktop_auth/authorized_request.h"
#include "desktop_auth/device_id.h"
#include "desktop_auth/logout.h"
#include "desktop_auth/refresh.h"
#include "desktop_auth/website_auth.h"
#include "dictation_state/auth_epoch.h"
#include "macos/session/account_change.h"

namespace quendle::app {

using commands::CommandContext;
using commands::CommandResult;
using commands::CommandTable;
using commands::reply_from_blocking_pool;
using commands::Run;

namespace {

using desktop_auth::DesktopAuthCommandError;

// The caller rule "main, account": the main-window text inside the error object.
std::optional<Json> account_window_rejection(const CommandContext& c) {
    // The rejection is an error object like those of the client itself, so the page handles one
    // error shape for this whole group of commands.
    if (config::ensure_main_window(c.window_label)) return std::nullopt;
    return DesktopAuthCommandError::forbidden(config::kMainWindowOnly).to_json();
}

// Converts a client result into a reply. `to_json` is called only on success; an error is
// serialized by its own type.
template <class T, class ToJson>
CommandResult reply(const Result<T, DesktopAuthCommandError>& result, ToJson to_json) {
    if (!result) return make_err(result.error().to_json());
    return to_json(result.value());
}

// For work that has no value to return: success is answered with null.
CommandResult reply(const Result<void, DesktopAuthCommandError>& result) {
    if (!result) return make_err(result.error().to_json());
    return Json(nullptr);
}

// The work and its follow-up run on a blocking worker, which also replies;
// a worker that dies answers the background-task error and runs no follow-up.
CommandResult off_the_event_loop(CommandContext& c, std::function<CommandResult()> work) {
    return reply_from_blocking_pool(c, std::move(work),
                                    DesktopAuthCommandError::internal().to_json());
}

// Replies directly, without a worker, and touches neither the epoch nor the flag; those change
// only when the sign-in is completed.
CommandResult begin_website_auth(CommandContext& c) {
    QUENDLE_TRY(server_id, c.args.required<std::string>("serverId"));
    QUENDLE_TRY(auth_method, c.args.required<std::string>("authMethod"));
    if (auto rejected = account_window_rejection(c)) return make_err(std::move(*rejected));
    return reply(desktop_auth::begin_website_auth(server_id, auth_method),
                 [](const auto& r) { return r.to_json(); });
}

CommandResult complete_website_auth(CommandContext& c) {
    QUENDLE_TRY(callback_url, c.args.required<std::string>("callbackUrl"));
    if (auto rejected = account_window_rejection(c)) return make_err(std::move(*rejected));
    // The worker gets the app by pointer and not the command context, whose lifetime is tied to
    // the call. The app must therefore outlive the worker.
    shell::App* app = &c.app;
    return off_the_event_loop(c, [app, callback_url = std::move(callback_url)] {
        auto result = desktop_auth::complete_website_auth(callback_url);
        // A failed sign-in skips the whole block, so the epoch, the flag and the analytics binding
        // stay as they were and the page just receives the error.
        if (result) {
            // The epoch moves before the flag is set, so the flag never
            // authorizes a recording that the old account started.
            macos::bump_auth_epoch(*app);
            config::NATIVE_SESSION_AUTHORIZED().store(true);
            const auto& account = result.value().account;
            // This command receives no server id, so a fixed one is passed where
            // get_desktop_account passes the caller's. The attribution comes with the sign-in
            // result, which is the only place here that has one to hand over.
            analytics::service::bind_account_profile("tamselflow", account.id,
                                                     account.local_scope_id, account.email,
                                                     result.value().attribution);
            // Comes after the binding, so the new account's profile has been handed over by the
            // time the completion is announced.
            analytics::service::auth_completed();
        }
        return reply(result, [](const auto& r) { return r.to_json(); });
    });
}

CommandResult cancel_website_auth(CommandContext& c) {
    // The attempt id may be left out here, whereas reopening requires one; the client receives the
    // empty optional as it is.
    QUENDLE_TRY(attempt_id, c.args.optional<std::string>("attemptId"));
    if (auto rejected = account_window_rejection(c)) return make_err(std::move(*rejected));
    return reply(desktop_auth::cancel_website_auth(attempt_id));
}

CommandResult reopen_website_auth(CommandContext& c) {
    QUENDLE_TRY(attempt_id, c.args.required<std::string>("attemptId"));
    if (auto rejected = account_window_rejection(c)) return make_err(std::move(*rejected));
    return off_the_event_loop(c, [attempt_id = std::move(attempt_id)] {
        return reply(desktop_auth::reopen_website_auth(attempt_id));
    });
}

// Returns an access token, and first refreshes it if the page says which token was rejected. The
// rejected token is handed to the refresh, so the client knows which one the page was using.
CommandResult get_valid_access_token(CommandContext& c) {
    QUENDLE_TRY(server_id, c.args.required<std::string>("serverId"));
    QUENDLE_TRY(rejected, c.args.optional<std::string>("rejectedAccessToken"));
    if (auto rejected_call = account_window_rejection(c))
        return make_err(std::move(*rejected_call));
    shell::App* app = &c.app;
    return off_the_event_loop(
        c, [app, server_id = std::move(server_id), rejected = std::move(rejected)] {
            // The inner function gathers both steps into one result. Its early return leaves only
            // the inner function, so a failed refresh is still recorded below and answered like
            // any other failure.
            auto token =
                [&]() -> Result<desktop_auth::ValidAccessTokenResult, DesktopAuthCommandError> {
                if (rejected) {
                    // Only the refresh matters here; the page reads the token below.
                    auto refreshed = desktop_auth::refresh_after_unauthorized(server_id, *rejected);
                    if (!refreshed) return make_err(std::move(refreshed).error());
                }
                return desktop_auth::get_valid_access_token(server_id);
            }();
            // Gets the result whether it is a token or an error, and runs before the reply is
            // built.
            macos::record_native_session_result(*app, token, server_id);
            return reply(token, desktop_auth::valid_access_token_to_json);
        });
}

CommandResult get_desktop_account(CommandContext& c) {
    QUENDLE_TRY(server_id, c.args.required<std::string>("serverId"));
    if (auto rejected = account_window_rejection(c)) return make_err(std::move(*rejected));
    shell::App* app = &c.app;
    // Read before the request: an answer that raced with a sign-out or another
    // sign-in still reaches the page, but does not bind analytics to it.
    const std::uint64_t epoch = dictation_state::auth_epoch();
    return off_the_event_loop(c, [app, epoch, server_id = std::move(server_id)] {
        auto account = desktop_auth::get_desktop_account(server_id);
        // Not subject to the epoch check below: the result is recorded for failures and for late
        // answers too.
        macos::record_native_session_result(*app, account, server_id);
        // If the epoch was 7 when the command arrived and a sign-out has moved it to 8, the
        // binding is skipped. A failed request skips it as well, since there is no account to
        // bind.
        if (account && dictation_state::auth_epoch() == epoch) {
            const auto& a = account.value();
            // No attribution is known outside a sign-in, so an empty object takes its place.
            analytics::service::bind_account_profile(server_id, a.id, a.local_scope_id, a.email,
                                                     Json::object());
        }
        return reply(account, desktop_auth::account_to_json);
    });
}

CommandResult logout_desktop_session(CommandContext& c) {
    QUENDLE_TRY(server_id, c.args.required<std::string>("serverId"));
    // The expected token is optional and is passed on unchanged; the client decides what it means
    // for the sign-out.
    QUENDLE_TRY(expected, c.args.optional<std::string>("expectedAccessToken"));
    if (auto rejected = account_window_rejection(c)) return make_err(std::move(*rejected));
    shell::App* app = &c.app;
    return off_the_event_loop(
        c, [app, server_id = std::move(server_id), expected = std::move(expected)] {
            auto result = desktop_auth::logout_desktop_session(server_id, expected);
            // Success alone is not enough. If the client reports that nothing was cleared, the
            // session still stands, so the flag and the epoch are left alone and the page gets the
            // result as it is.
            if (result && result.value().cleared) {
                // The flag is cleared before the epoch moves: nothing of the old
                // account runs under the new epoch.
                config::NATIVE_SESSION_AUTHORIZED().store(false);
                macos::bump_auth_epoch(*app);
            }
            return reply(result, [](const auto& r) { return r.to_json(); });
        });
}

CommandResult get_installation_device_id(CommandContext& c) {
    // This command takes no arguments, so the window rule comes first.
    if (auto rejected = account_window_rejection(c)) return make_err(std::move(*rejected));
    return reply(desktop_auth::installation_device_id(),
                 [](const std::string& id) { return Json(id); });
}

}  // namespace

// The run mode has to match the handler: the async ones answer through off_the_event_loop, the
// sync ones return their reply directly. A handler that changes from one to the other needs its
// mode changed here too.
void register_account_commands(CommandTable& table) {
    table.add({"begin_website_auth", Run::sync, begin_website_auth});
    table.add({"complete_website_auth", Run::async, complete_website_auth});
    table.add({"cancel_website_auth", Run::sync, cancel_website_auth});
    table.add({"reopen_website_auth", Run::async, reopen_website_auth});
    table.add({"get_valid_access_token", Run::async, get_valid_access_token});
    table.add({"get_desktop_account", Run::async, get_desktop_account});
    table.add({"logout_desktop_session", Run::async, logout_desktop_session});
    table.add({"get_installation_device_id", Run::sync, get_installation_device_id});
}

}  // namespace quendle::app
