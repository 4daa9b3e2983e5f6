/*
 * Keeps one process-wide pointer to the application, set once and read from any thread, and ties
 * some operations to the main window.
 */
#include "config/windows.h"

#include <atomic>

namespace quendle::config {
namespace {
std::atomic<shell::App*> APP_HANDLE{nullptr};
}

Result<void, std::string> ensure_main_window(const std::string& label) {
    if (label == shell::kMainLabel) return {};
    return make_err(std::string(kMainWindowOnly));
}

void restore_main_window(shell::App& app) {
    if (!app.window_exists(shell::kMainLabel)) return;
    (void)app.unminimize_window(shell::kMainLabel);
    (void)app.show_window(shell::kMainLabel);
    (void)app.focus_window(shell::kMainLabel);
}

shell::App* app_handle() {
    return APP_HANDLE.load(std::memory_order_acquire);
}

void set_app_handle(shell::App& app) {
    shell::App* expected = nullptr;
    // The exchange succeeds only from null, so the first pointer stays. Its release pairs with the
    // acquire in app_handle, which makes earlier writes visible to the reader.
    APP_HANDLE.compare_exchange_strong(expected, &app, std::memory_order_acq_rel);
}

}  // namespace quendle::config
