#pragma once
// The simulator's control API: what tests (in process) and the quendle-sim
// CLI (through the socket) use to drive the running application the way a
// user and the system would, and to read back what it did.

#include <chrono>
#include <string>

#include "common/json.h"
#include "shell/shell.h"

namespace quendle::sim {

// How long a command call is waited for before the channel gives up on it.
inline constexpr std::chrono::milliseconds kInvokeTimeout{30'000};

// What a command call came back with.
struct InvokeOutcome {
    enum class Kind {
        ok,         // the page would have received `value` as the result
        error,      // the page would have received `value` as the rejection
        no_reply,   // the application took the call and will never answer it (restart_app)
        timed_out,  // no answer within the timeout
    };
    Kind kind = Kind::timed_out;
    Json value;
};

class Control {
  public:
    explicit Control(shell::App& app) : app_(&app) {}

    // Calls `command` exactly as the page in window `label` would.
    InvokeOutcome invoke(const std::string& label, const std::string& command, Json args,
                         std::chrono::milliseconds timeout = kInvokeTimeout);
    // Every event the window received since start, oldest first:
    // [{"event":NAME,"payload":PAYLOAD}, ...].
    Json events(const std::string& label);
    // {"exists","visible","focused","x","y","width","height"} in logical
    // points; whole numbers are written as integers.
    Json window(const std::string& label);
    // The names of the events the window's page listens to.
    Json listeners(const std::string& label);

  private:
    shell::App* app_;
};

}  // namespace quendle::sim
