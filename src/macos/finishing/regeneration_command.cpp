/*
 * Exposes regeneration as a command of the main window. Arguments are read from the call, checked
 * and converted into a RegenerationRequest, then passed to regenerate_follow_up together with
 * services bound to the running application. The reply is only the generation's number; the text
 * itself arrives later through the stored result. Errors from the checks and from the start of the
 * regeneration reach the page in the same JSON form.
 */
#include "macos/finishing/regeneration_command.h"

#include "common/unicode.h"
#include "config/windows.h"
#include "macos/session/owner_credentials.h"

namespace quendle::macos {

using dictation_state::Coded;

Result<RegenerationRequest, Coded> regeneration_request(const RegenerationArgs& args,
                                                        Clock& clock) {
    // One refusal serves an unknown mode, blank fields and an over-long transcript alike, so the
    // page cannot tell them apart by code or reason.
    const Coded refused = Coded("server").with("reason", "not_regenerable");
    RegenerationRequest request;
    if (args.mode == "assistant")
        request.mode = 1;
    else if (args.mode == "translation")
        request.mode = 2;
    else
        return make_err(refused);
    // Length is counted in Unicode scalar values, not bytes: "é" as one code point counts 1 though
    // it takes two bytes in UTF-8. A transcript of exactly the maximum passes.
    if (is_blank_unicode(args.result_id) || is_blank_unicode(args.transcript) ||
        count_scalar_values(args.transcript) > kMaxRegeneratedTranscript)
        return make_err(refused);
    request.local_scope_id = args.local_scope_id;
    request.result_id = args.result_id;
    request.transcript = args.transcript;
    request.target_language = args.target_language;
    request.duration_ms = args.duration_ms.value_or(0);
    // Tests for presence, not for zero: a given 0 is kept, and only a missing time becomes the
    // current wall clock.
    request.completed_at_ms = args.completed_at_ms ? *args.completed_at_ms : clock.wall_ms();
    return request;
}

Result<std::uint64_t, Coded> regenerate_dictation_result(shell::App& app,
                                                         const std::string& window_label,
                                                         const RegenerationArgs& args,
                                                         const RegenerationServices& services,
                                                         Clock& clock) {
    // Checked before the arguments, so another window learns nothing about whether its request was
    // valid.
    if (!config::ensure_main_window(window_label)) return make_err(Coded("unauthorized"));
    auto request = regeneration_request(args, clock);
    if (!request) return make_err(std::move(request).error());
    return regenerate_follow_up(app, request.value(), services);
}

RegenerationServices process_regeneration_services(shell::App& app) {
    RegenerationServices services;
    shell::App* handle = &app;
    // The closures copy the owner because they are called again on the regeneration thread, after
    // the caller's owner is gone. The application is held by pointer and must outlive them.
    services.credentials = [handle](const dictation_state::CapturedOwner& owner) {
        CredentialAccess access;
        access.get = [handle, owner] { return native_credentials(*handle, owner); };
        access.reject = [handle, owner](const std::optional<std::string>& legacy_token) {
            reject_credential(*handle, owner, legacy_token);
        };
        return access;
    };
    return services;
}

void register_regeneration_command(commands::CommandTable& table) {
    using commands::CommandContext;
    using commands::CommandResult;
    table.add({"regenerate_dictation_result", commands::Run::sync,
               [](CommandContext& call) -> CommandResult {
                   RegenerationArgs args;
                   QUENDLE_TRY(scope, call.args.required<std::string>("localScopeId"));
                   QUENDLE_TRY(result_id, call.args.required<std::string>("resultId"));
                   QUENDLE_TRY(mode, call.args.required<std::string>("mode"));
                   QUENDLE_TRY(transcript, call.args.required<std::string>("transcript"));
                   QUENDLE_TRY(target, call.args.optional<std::string>("targetLanguage"));
                   QUENDLE_TRY(duration, call.args.optional<std::uint64_t>("durationMs"));
                   QUENDLE_TRY(completed, call.args.optional<std::uint64_t>("completedAtMs"));
                   // The list is positional, so its order must follow the fields of
                   // RegenerationArgs.
                   args = {std::move(scope),  std::move(result_id),
                           std::move(mode),   std::move(transcript),
                           std::move(target), duration,
                           completed};
                   auto generation = regenerate_dictation_result(
                       call.app, call.window_label, args, process_regeneration_services(call.app));
                   if (!generation) return make_err(generation.error().to_json());
                   // Returned as soon as the thread has started, without waiting for the
                   // follow-up.
                   return Json(generation.value());
               }});
}

}  // namespace quendle::macos
