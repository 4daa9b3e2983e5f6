/*
 * Connects the pages' setting commands to the stored settings. A row decodes its arguments, in
 * some cases checks that the main window is calling, and then calls the settings object, whose
 * result becomes the reply. The dictation language, translation target and app locale go through
 * free functions that store first and then emit an event, with the emitter passed in as a
 * parameter. The smart polish row is built separately over its own store and is not added to the
 * table here.
 */
#include "app/settings_commands.h"

#include "config/windows.h"

namespace quendle::app {

using commands::CommandContext;
using commands::CommandResult;
using commands::CommandRow;
using commands::CommandTable;
using commands::Run;
using commands::text_reply;

namespace {

// The returned function refers to `app` and must not outlive it; the rows below create one for
// each call and use it at once.
EmitFn emit_to_every_window(shell::App& app) {
    return
        [&app](const std::string& event, const Json& payload) { return app.emit(event, payload); };
}

// The caller rule "main": the body's first step; a rejected call changes nothing.
std::optional<Json> main_window_rejection(const CommandContext& c) {
    auto allowed = config::ensure_main_window(c.window_label);
    if (allowed) return std::nullopt;
    return Json(std::move(allowed).error());
}

Result<void, std::string> store_and_announce(const Result<void, std::string>& stored,
                                             const EmitFn& emit, const char* event,
                                             std::string name) {
    // A rejected value sends no event, so no page follows a change that did not happen.
    if (!stored) return stored;
    return emit(event, Json{{"language", std::move(name)}});
}

}  // namespace

Result<void, std::string> set_dictation_language(config::DictationSettings& settings,
                                                 const EmitFn& emit, std::string_view language) {
    // Storing is a statement of its own so that the getter below reads the settings afterwards.
    // The event thus carries the name the settings now hold, not the text the caller sent.
    auto stored = settings.set_dictation_language(language);
    return store_and_announce(stored, emit, "dictation-language-changed",
                              settings.dictation_language());
}

Result<void, std::string> set_translation_target_language(config::DictationSettings& settings,
                                                          const EmitFn& emit,
                                                          std::string_view language) {
    // Same order as for the dictation language: store, then read the name back for the event.
    auto stored = settings.set_translation_target_language(language);
    return store_and_announce(stored, emit, "translation-target-language-changed",
                              settings.translation_target_language());
}

Result<void, std::string> set_app_locale(config::DictationSettings& settings, const EmitFn& emit,
                                         std::string_view locale) {
    // There are three outcomes: an error is returned, true emits the event, and false succeeds
    // silently. Sending a new locale twice in a row therefore emits once; the second call finds
    // nothing to change.
    auto changed = settings.set_app_locale(locale);
    if (!changed) return make_err(std::move(changed).error());
    if (changed.value()) (void)emit("app-locale-changed", Json{{"locale", std::string(locale)}});
    return {};
}

void register_settings_commands(CommandTable& table, config::DictationSettings& settings) {
    // The rows stay in the table after this function returns, so each copies this pointer. The
    // settings object must live as long as the table does.
    config::DictationSettings* s = &settings;
    // Arguments are decoded before the caller is checked, here and in the other rows restricted to
    // the main window, so a malformed call gets the argument error whichever window sent it. The
    // setting is touched only after both have passed.
    table.add({"set_interaction_sounds", Run::sync, [s](CommandContext& c) -> CommandResult {
                   QUENDLE_TRY(enabled, c.args.required<bool>("enabled"));
                   if (auto rejected = main_window_rejection(c))
                       return make_err(std::move(*rejected));
                   s->set_interaction_sounds(enabled);
                   return Json(nullptr);
               }});
    table.add({"set_app_locale", Run::sync, [s](CommandContext& c) -> CommandResult {
                   QUENDLE_TRY(locale, c.args.required<std::string>("locale"));
                   if (auto rejected = main_window_rejection(c))
                       return make_err(std::move(*rejected));
                   return text_reply(set_app_locale(*s, emit_to_every_window(c.app), locale));
               }});
    // This row only reads, so it takes no arguments and does not check the caller.
    table.add({"get_app_locale", Run::sync, [s](CommandContext&) -> CommandResult {
                   return Json(std::string(config::app_locale_name(s->app_locale())));
               }});
    table.add({"set_native_microphone", Run::sync, [s](CommandContext& c) -> CommandResult {
                   QUENDLE_TRY(uid, c.args.optional<std::string>("uid"));
                   if (auto rejected = main_window_rejection(c))
                       return make_err(std::move(*rejected));
                   // An absent uid is passed on as nullopt, which keeps it distinct from an empty
                   // string. The view points into `uid`, which lives until the handler returns.
                   return text_reply(s->set_native_microphone(
                       uid ? std::optional<std::string_view>(*uid) : std::nullopt));
               }});
    table.add({"set_dictation_api_base_url", Run::sync, [s](CommandContext& c) -> CommandResult {
                   QUENDLE_TRY(url, c.args.required<std::string>("url"));
                   QUENDLE_TRY(server_id, c.args.required<std::string>("serverId"));
                   QUENDLE_TRY(local_debug, c.args.required<bool>("localDebug"));
                   // Reached only when all three arguments have decoded, so a call with one bad
                   // argument changes nothing.
                   return text_reply(s->set_dictation_api_base_url(url, server_id, local_debug));
               }});
    table.add({"set_dictation_language", Run::sync, [s](CommandContext& c) -> CommandResult {
                   QUENDLE_TRY(language, c.args.required<std::string>("language"));
                   // The event goes to every window, including the one that made the call, so a
                   // page must expect to hear its own change.
                   return text_reply(
                       set_dictation_language(*s, emit_to_every_window(c.app), language));
               }});
    table.add({"set_dictation_provider", Run::sync, [s](CommandContext& c) -> CommandResult {
                   QUENDLE_TRY(provider, c.args.required<std::string>("provider"));
                   return text_reply(s->set_dictation_provider(provider));
               }});
    table.add({"set_dictation_keyterms", Run::sync, [s](CommandContext& c) -> CommandResult {
                   QUENDLE_TRY(keyterms, c.args.required<std::vector<std::string>>("keyterms"));
                   return text_reply(s->set_dictation_keyterms(keyterms));
               }});
    table.add({"set_dictation_output_locale", Run::sync, [s](CommandContext& c) -> CommandResult {
                   QUENDLE_TRY(locale, c.args.optional<std::string>("locale"));
                   // As with the microphone, a locale that was left out reaches the settings as
                   // nullopt, and the view is valid only during this call.
                   return text_reply(s->set_dictation_output_locale(
                       locale ? std::optional<std::string_view>(*locale) : std::nullopt));
               }});
    table.add(
        {"set_translation_target_language", Run::sync, [s](CommandContext& c) -> CommandResult {
             QUENDLE_TRY(language, c.args.required<std::string>("language"));
             return text_reply(
                 set_translation_target_language(*s, emit_to_every_window(c.app), language));
         }});
}

// The row is returned by value but keeps a pointer to `store`. Since the dispatcher holds its row
// until the process ends, the store has to last that long too.
CommandRow smart_polish_command_row(polish::SettingsStore& store) {
    polish::SettingsStore* p = &store;
    return {"set_smart_polish", Run::sync, [p](CommandContext& c) -> CommandResult {
                QUENDLE_TRY(enabled, c.args.required<bool>("enabled"));
                QUENDLE_TRY(style, c.args.required<std::string>("style"));
                // Switch and style go into a single update, so the store receives them as a pair.
                return text_reply(p->update(enabled, style));
            }};
}

}  // namespace quendle::app
