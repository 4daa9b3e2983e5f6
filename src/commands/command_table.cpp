#include "commands/command_table.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

namespace quendle::commands {

Result<std::string, std::string> decode_text(const Json& v) {
    if (!v.is_string())
        return make_err("invalid type: " + std::string(v.type_name()) + ", expected a string");
    return v.get<std::string>();
}

Result<bool, std::string> decode_bool(const Json& v) {
    if (!v.is_boolean())
        return make_err("invalid type: " + std::string(v.type_name()) + ", expected a boolean");
    return v.get<bool>();
}

Result<std::uint64_t, std::string> decode_u64(const Json& v) {
    if (auto exact = json_exact_u64(v)) return *exact;
    if (v.is_number_integer())
        return make_err("invalid value: integer `" + v.dump() + "`, expected u64");
    if (v.is_number_float())
        return make_err("invalid type: floating point `" + v.dump() + "`, expected u64");
    return make_err("invalid type: " + std::string(v.type_name()) + ", expected u64");
}

Result<double, std::string> decode_number(const Json& v) {
    if (!v.is_number())
        return make_err("invalid type: " + std::string(v.type_name()) + ", expected f64");
    return v.get<double>();
}

Result<std::vector<std::string>, std::string> decode_text_list(const Json& v) {
    if (!v.is_array())
        return make_err("invalid type: " + std::string(v.type_name()) + ", expected a sequence");
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        if (!item.is_string()) {
            return make_err("invalid type: " + std::string(item.type_name()) +
                            ", expected a string");
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

CommandResult text_reply(Result<void, std::string> result) {
    if (!result) return make_err(Json(std::move(result).error()));
    return Json(nullptr);
}

const Json* Args::find(const std::string& key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
}

Json Args::missing(const std::string& key) const {
    return shell::missing_argument_error(command_, key);
}

Json Args::invalid(const std::string& key, const std::string& message) const {
    return shell::invalid_argument_error(command_, key, message);
}

namespace {

// The table's dispatch order. Rows are kept in this order whichever module adds
// them first; names outside it (test rows) follow in the order they were added.
constexpr std::string_view kDispatchOrder[] = {"analytics_capture",
                                               "analytics_owner",
                                               "analytics_set_context",
                                               "analytics_set_enabled",
                                               "analytics_get_enabled",
                                               "keyboard_permissions_granted",
                                               "keyboard_permission_status",
                                               "microphone_permission_status",
                                               "request_keyboard_permissions",
                                               "session_record_read",
                                               "session_record_write",
                                               "session_record_delete",
                                               "set_native_dictation_gate",
                                               "set_fn_capture_lease",
                                               "begin_website_auth",
                                               "complete_website_auth",
                                               "cancel_website_auth",
                                               "reopen_website_auth",
                                               "get_valid_access_token",
                                               "get_desktop_account",
                                               "logout_desktop_session",
                                               "insert_first_dictation_original_text",
                                               "insert_focused_text",
                                               "show_dictation_board",
                                               "hide_dictation_board",
                                               "finish_native_dictation",
                                               "cancel_native_dictation",
                                               "get_dictation_state",
                                               "get_capsule_dictation_state",
                                               "native_overlay_hovered",
                                               "capsule_result_is_saved",
                                               "set_native_overlay_layout",
                                               "copy_native_dictation_result",
                                               "dismiss_native_dictation",
                                               "request_native_overlay_action",
                                               "ack_dictation_state",
                                               "set_interaction_sounds",
                                               "set_app_locale",
                                               "get_app_locale",
                                               "list_pending_dictation_results",
                                               "open_dictation_recovery",
                                               "list_native_input_devices",
                                               "set_native_microphone",
                                               "get_installation_device_id",
                                               "ack_dictation_result",
                                               "regenerate_dictation_result",
                                               "set_dictation_api_base_url",
                                               "set_dictation_language",
                                               "set_dictation_provider",
                                               "set_dictation_keyterms",
                                               "set_dictation_output_locale",
                                               "set_translation_target_language",
                                               "open_tutorial_page",
                                               "check_app_update",
                                               "open_update_download",
                                               "open_terms_of_service",
                                               "open_privacy_policy",
                                               "restart_app",
                                               "open_input_monitoring_settings",
                                               "open_shortcut_settings"};

std::size_t dispatch_position(std::string_view name) {
    const auto* it = std::find(std::begin(kDispatchOrder), std::end(kDispatchOrder), name);
    return static_cast<std::size_t>(it - std::begin(kDispatchOrder));
}

}  // namespace

void CommandTable::add(CommandRow row) {
    const std::size_t position = dispatch_position(row.name);
    auto at = std::find_if(rows_.begin(), rows_.end(), [&](const CommandRow& r) {
        return dispatch_position(r.name) > position;
    });
    rows_.insert(at, std::move(row));
}

const CommandRow* CommandTable::find(std::string_view name) const {
    for (const auto& row : rows_) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& row : rows_) out.push_back(row.name);
    return out;
}

namespace {

void send(shell::Reply& reply, CommandResult result) {
    if (result) {
        reply.resolve(std::move(result).value());
    } else {
        reply.reject(std::move(result).error());
    }
}

// A call handed to the blocking pool. It is answered exactly once: with the
// work's result, or with the command's internal error when the work threw or
// its task was destroyed without running.
class BlockingCall {
  public:
    BlockingCall(std::shared_ptr<shell::Reply> reply, Json internal_error)
        : reply_(std::move(reply)), internal_error_(std::move(internal_error)) {}
    BlockingCall(const BlockingCall&) = delete;
    BlockingCall& operator=(const BlockingCall&) = delete;
    ~BlockingCall() { fail(); }

    void run(const std::function<CommandResult()>& work) {
        std::optional<CommandResult> result;
        try {
            result.emplace(work());
        } catch (...) {
            fail();
            return;
        }
        if (auto reply = std::exchange(reply_, nullptr)) send(*reply, std::move(*result));
    }

    void fail() {
        if (auto reply = std::exchange(reply_, nullptr)) reply->reject(std::move(internal_error_));
    }

  private:
    std::shared_ptr<shell::Reply> reply_;
    Json internal_error_;
};

}  // namespace

CommandResult reply_from_blocking_pool(CommandContext& c, std::function<CommandResult()> work,
                                       Json internal_error) {
    auto call = std::make_shared<BlockingCall>(std::move(c.reply), std::move(internal_error));
    try {
        c.app.spawn_blocking([call, work = std::move(work)] { call->run(work); });
    } catch (...) {
        // The task never reached the pool; `call` answers as it goes.
    }
    return Json(nullptr);
}

void run_row(const CommandRow& row, shell::App& app, shell::CommandCall& call) {
    CommandContext context{app, call.window_label, Args(call.command, call.args), call.reply};
    CommandResult result = row.body(context);
    if (!row.replies || !context.reply) return;
    send(*context.reply, std::move(result));
}

bool CommandTable::dispatch(shell::App& app, shell::CommandCall& call) const {
    const CommandRow* row = find(call.command);
    if (!row) return false;
    if (row->run == Run::sync) {
        run_row(*row, app, call);
        return true;
    }
    // The task owns a copy of the call; it decodes and replies on the run time.
    app.spawn_async([row, &app, call]() mutable { run_row(*row, app, call); });
    return true;
}

}  // namespace quendle::commands
