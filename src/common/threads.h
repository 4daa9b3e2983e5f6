#pragma once
// Named threads. The application's own thread names (for logs) are kept in a
// registry in full; the OS name is cut to Linux's 15 bytes.

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quendle {

// Names the calling thread.
void set_current_thread_name(std::string name);
// The calling thread's name from the registry; empty when it was never named.
std::string current_thread_name();
// Starts a detached thread with the given name running `job`. A thread the
// system cannot create is reported with its reason; nothing is thrown.
Result<void, std::string> spawn_named_thread(std::string name, std::function<void()> job);
// The OS-level form of a name: its first 15 bytes, never cutting a UTF-8 character.
std::string os_thread_name(std::string_view name);

}  // namespace quendle
