#pragma once
// The command table: how a page call finds its row, how its arguments are
// decoded, and where its body runs. Each module adds its rows through a
// register_* function; the application's wiring (app/commands.cpp) calls them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "shell/shell.h"

namespace quendle::commands {

// A body's outcome: the success value or the error value, both as the JSON the
// page receives.
using CommandResult = Result<Json, Json>;

// Decodes one call's arguments with the shell's rules: camelCase keys, exact
// types, null meaning absent only for optional arguments, unknown keys ignored.
class Args {
  public:
    Args(std::string command, const Json& args) : command_(std::move(command)), args_(args) {}

    // Supported T: std::string, bool, std::uint64_t, double, Json, std::vector<std::string>.
    template <class T>
    Result<T, Json> required(const std::string& key) const;
    template <class T>
    Result<std::optional<T>, Json> optional(const std::string& key) const;

    // Records: `decode` turns the JSON value into T or returns the decoder's message.
    template <class T>
    Result<T, Json> required_record(
        const std::string& key,
        const std::function<Result<T, std::string>(const Json&)>& decode) const;
    template <class T>
    Result<std::optional<T>, Json> optional_record(
        const std::string& key,
        const std::function<Result<T, std::string>(const Json&)>& decode) const;

    const std::string& command() const { return command_; }

  private:
    const Json* find(const std::string& key) const;
    Json missing(const std::string& key) const;
    Json invalid(const std::string& key, const std::string& message) const;

    std::string command_;
    const Json& args_;
};

// Decoding one value of the table's argument types; the error is the JSON
// decoder's message.
Result<std::string, std::string> decode_text(const Json& v);
Result<bool, std::string> decode_bool(const Json& v);
Result<std::uint64_t, std::string> decode_u64(const Json& v);
Result<double, std::string> decode_number(const Json& v);
Result<std::vector<std::string>, std::string> decode_text_list(const Json& v);

// The reply of a command that answers nothing or its error text.
CommandResult text_reply(Result<void, std::string> result);

struct CommandContext {
    shell::App& app;
    const std::string& window_label;
    Args args;
    // The call's reply channel. A body that answers later takes it (see
    // reply_from_blocking_pool); the table then sends nothing itself.
    std::shared_ptr<shell::Reply> reply = nullptr;
};

// Finishes an asynchronous body without holding its run-time worker: `work`
// runs on the blocking pool and its result is the command's reply, sent from
// there. When `work` throws, or the pool drops the task before it ran, the
// command answers `internal_error` and nothing more of `work` runs. The body
// returns what this returns. `work` owns everything it reads: the context, its
// arguments and the calling window's label are gone by the time it runs.
CommandResult reply_from_blocking_pool(CommandContext& c, std::function<CommandResult()> work,
                                       Json internal_error);

enum class Run { sync, async };

struct CommandRow {
    std::string name;
    Run run;
    std::function<CommandResult(CommandContext&)> body;
    // Rows that never reply (restart_app).
    bool replies = true;
};

class CommandTable {
  public:
    // Rows are matched in the order in which they were added.
    void add(CommandRow row);
    // Handles the call if a row matches its name (byte for byte); false otherwise.
    bool dispatch(shell::App& app, shell::CommandCall& call) const;
    const CommandRow* find(std::string_view name) const;
    std::vector<std::string> names() const;

  private:
    std::vector<CommandRow> rows_;
};

// Runs one row against a call: decoding, body and reply, on this thread.
void run_row(const CommandRow& row, shell::App& app, shell::CommandCall& call);

}  // namespace quendle::commands

// Evaluates a Result-returning expression and returns its error from the
// enclosing body when it failed; otherwise binds the value to `name`.
#define QUENDLE_TRY(name, expr)                                                         \
    auto name##_result_ = (expr);                                                       \
    if (!name##_result_) return ::quendle::make_err(std::move(name##_result_).error()); \
    auto name = std::move(name##_result_).value()

#include "commands/command_args.inl"
