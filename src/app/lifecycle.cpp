#include "app/lifecycle.h"

#include <filesystem>

#include "analytics/service/service.h"
#include "analytics/transport.h"
#include "app/commands.h"
#include "common/debug_log.h"
#include "config/app_config.h"
#include "config/windows.h"
#include "desktop_auth/client_state.h"
#include "dictation_state/readiness_gate.h"
#include "macos/install.h"
#include "macos/overlay/displays.h"
#include "macos/realtime/realtime_preparation.h"
#include "quendle/native/qn_audio_device_monitor.h"
#include "session_store/website.h"
#include "shell/router.h"
#include "sim/socket_server.h"

namespace quendle::app {

shell::WindowConfig overlay_window_config() {
    shell::WindowConfig c;
    c.label = shell::kOverlayLabel;
    c.page = "overlay.html";
    c.title = "Quendle Overlay";
    c.width = 560;
    c.height = 220;
    c.resizable = false;
    c.decorations = false;
    c.transparent = true;
    c.always_on_top = true;
    c.skip_taskbar = true;
    // A window that cannot take focus leaves keyboard input with the window that has it.
    c.focusable = false;
    c.shadow = false;
    c.visible = false;
    return c;
}

std::vector<std::string> single_instance_website_deep_links(const std::vector<std::string>& args) {
    return shell::urls_with_scheme(args, config::kUrlScheme);
}

// Both runtime callbacks hold `app` by reference and are handed to the service, so `app` must
// outlive any work the service still starts through them.
void start_analytics(shell::App& app, std::string dir) {
    const config::AnalyticsSettings settings = config::analytics_settings();
    analytics::service::Runtime runtime{
        [&app](std::function<void()> task) { app.spawn_async(std::move(task)); },
        [&app](std::function<void()> work) { app.spawn_blocking(std::move(work)); }};
    analytics::service::AnalyticsService::initialize(
        std::move(dir),
        analytics::transport::Config::checked(settings.key, settings.host, settings.environment),
        std::move(runtime));
}

void flush_analytics_at_exit() {
    if (auto service = analytics::service::global())
        service->flush_for(analytics::service::kExitFlushLimit);
}

std::vector<SetupStep> setup_steps() {
    return {
        {"app_handle",
         [](shell::App& app) -> Result<void, std::string> {
             config::set_app_handle(app);
             return {};
         }},
        {"screen_monitoring",
         [](shell::App&) -> Result<void, std::string> {
             macos::start_screen_monitoring();
             return {};
         }},
        {"realtime_preparation",
         [](shell::App& app) -> Result<void, std::string> {
             macos::start_realtime_preparation(app);
             return {};
         }},
        {"session_directory",
         [](shell::App& app) -> Result<void, std::string> {
             auto dir = session_store::credential_directory(app);
             // Without a credential directory the whole set-up ends here, so the overlay window
             // and the key monitors of the later steps are not created either.
             if (!dir) return make_err(std::move(dir).error());
             desktop_auth::initialize_session_directory(std::move(dir).value());
             return {};
         }},
        {"analytics",
         [](shell::App& app) -> Result<void, std::string> {
             // Resolved again, as the session directory's step did.
             auto dir = session_store::credential_directory(app);
             // Analytics is not optional at this point: a directory that cannot be resolved fails
             // set-up just as in the step before.
             if (!dir) return make_err(std::move(dir).error());
             // The path join adds a separator only where one is needed: both "/data" and "/data/"
             // give "/data/analytics".
             start_analytics(app, (std::filesystem::path(dir.value()) / "analytics").string());
             return {};
         }},
        {"open_url_handler",
         [](shell::App& app) -> Result<void, std::string> {
             // Links the system opens with us and second launches both arrive as
             // this event; either way the main window comes back.
             app.listen("deep-link://new-url", [&app](const std::string&, const Json&) {
                 // The restore is queued for the main thread instead of running inside the event's
                 // delivery. The listener and the queued task both refer to `app`, which must
                 // therefore outlive them.
                 app.post_to_main([&app] { config::restore_main_window(app); });
             });
             return {};
         }},
        {"overlay_window",
         [](shell::App& app) -> Result<void, std::string> {
             auto created = app.create_window(overlay_window_config());
             if (!created) return created;
             // Read back from the shell instead of from the configuration, so the log line shows
             // the state the window really has.
             const bool visible = app.window_state(shell::kOverlayLabel).visible;
             debug_log(std::string("overlay: created label=") + shell::kOverlayLabel +
                       " visible=" + (visible ? "true" : "false"));
             return {};
         }},
        {"key_monitors",
         [](shell::App& app) -> Result<void, std::string> {
             macos::install(app);
             return {};
         }},
        {"audio_device_monitor",
         [](shell::App&) -> Result<void, std::string> {
             qn_audio_device_monitor_start();
             return {};
         }},
        {"focus_main",
         [](shell::App& app) -> Result<void, std::string> {
             // A missing main window or a failed focus request is ignored, so this last step
             // cannot turn a finished set-up into a failure.
             if (app.window_exists(shell::kMainLabel)) (void)app.focus_window(shell::kMainLabel);
             return {};
         }},
    };
}

// The failing step's error is passed on unchanged. Steps that already ran are not undone, so
// monitors and listeners they started stay in place.
Result<void, std::string> run_setup(shell::App& app) {
    for (const auto& step : setup_steps()) {
        auto done = step.run(app);
        if (!done) return done;
    }
    return {};
}

shell::Hooks application_hooks() {
    shell::Hooks hooks;
    hooks.on_second_instance = [](shell::App& app, const std::vector<std::string>& args,
                                  const std::string&) {
        auto urls = single_instance_website_deep_links(args);
        // A failed emit is dropped, and a launch without links emits nothing. The direct restore
        // below covers both cases; when the event does arrive, its listener asks for the same
        // restore a second time.
        if (!urls.empty()) (void)app.emit("deep-link://new-url", Json(urls));
        config::restore_main_window(app);
    };
    hooks.on_window_event = [](shell::App& app, const std::string& label,
                               shell::WindowEvent event) {
        // Only a close request for the main window is taken over: the window is hidden, which lets
        // restore_main_window bring it back later, and true reports the event as handled.
        // Everything else, including a close request for the overlay, returns false.
        if (label != shell::kMainLabel || event != shell::WindowEvent::close_requested)
            return false;
        (void)app.hide_window(label);
        return true;
    };
    hooks.dispatch = [](shell::App& app, shell::CommandCall& call) {
        return with_smart_polish_handler(app, call);
    };
    hooks.setup = [](shell::App& app) {
        // Attached before the set-up steps run. The gate is passed as a function, so its state is
        // read at each request and not frozen at this moment.
        sim::attach_simulator(app, [] { return dictation_state::native_gate_json(); });
        return run_setup(app);
    };
    hooks.on_run_event = [](shell::App& app, shell::RunEvent event) {
        if (event == shell::RunEvent::reopen) config::restore_main_window(app);
        if (event == shell::RunEvent::exit) flush_analytics_at_exit();
    };
    return hooks;
}

}  // namespace quendle::app
