// The GTK application: single-instance hand-over (GApplication uniqueness on
// the session bus, or the local lock and socket without one), the first
// launch's windows and set-up, quitting through one exit path, and restart.
#include "shell/gtk/gtk_shell.h"

#include <glib-unix.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "shell/gtk/gtk_app.h"
#include "shell/local_instance.h"

namespace quendle::shell::gtk {
namespace {

constexpr int kStartupFailure = 101;

// What the signal handlers share. Created once, never destroyed.
struct Shell {
    const config::AppContext* context = nullptr;
    Hooks hooks;
    std::vector<std::string> args;
    GtkApplication* application = nullptr;
    GtkApp* app = nullptr;
    LocalInstance* local = nullptr;  // ownership without a session bus
};

bool session_bus_available() {
    // The connection is a process-wide singleton; GApplication reuses it.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error) g_error_free(error);
    return bus != nullptr;
}

std::string current_directory() {
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// Gives the application id back to the bus and waits for the bus to confirm,
// so the restarted image is the owner when it asks.
void release_bus_name(GApplication* application) {
    GDBusConnection* bus = g_application_get_dbus_connection(application);
    const char* id = g_application_get_application_id(application);
    if (!bus || !id) return;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
}

void on_startup(GApplication* application, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    shell->app = new GtkApp(shell->application, *shell->context, shell->hooks, shell->args);
    GtkApp* app = shell->app;
    if (shell->local) {
        app->set_instance_release([local = shell->local] { local->release(); });
    } else {
        app->set_instance_release([application] { release_bus_name(application); });
    }

    // Ctrl+Q and SIGTERM quit through the same path as every other exit.
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer a) {
                         static_cast<GtkApp*>(a)->leave(false);
                     }),
                     app);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(quit));
    g_object_unref(quit);
    const char* quit_accels[] = {"<Primary>q", nullptr};
    gtk_application_set_accels_for_action(shell->application, "app.quit", quit_accels);
    g_unix_signal_add(
        SIGTERM,
        [](gpointer a) -> gboolean {
            static_cast<GtkApp*>(a)->leave(false);
            return G_SOURCE_REMOVE;
        },
        app);

    // The application lives until it is quit, whatever its windows do.
    g_application_hold(application);
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (!g_application_command_line_get_is_remote(command_line)) {
        shell->app->start();
        return 0;
    }
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    shell->app->second_instance(args, cwd ? cwd : "");
    return 0;  // the second process exits with this status
}

void on_activate(GApplication*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    // Activated on the bus with no command line: the first time that starts
    // us, afterwards it is the user asking for the running application.
    if (!shell->app->started()) {
        shell->app->start();
    } else {
        shell->app->reopen();
    }
}

void on_shutdown(GApplication*, gpointer data) {
    // The loop ended without our exit path (nothing should do that, but if it
    // does, the exit hooks still run).
    if (auto* app = static_cast<Shell*>(data)->app) app->leave(false);
}

}  // namespace

int run(const config::AppContext& context, Hooks hooks, std::vector<std::string> args) {
    auto* shell = new Shell{&context, std::move(hooks), args};
    auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;

    if (!session_bus_available()) {
        auto directory = LocalInstance::default_directory();
        if (!directory) {
            std::fprintf(stderr, "quendle: no place for the single-instance lock: %s\n",
                         directory.error().c_str());
            return kStartupFailure;
        }
        auto handover = [shell](std::vector<std::string> a, std::string cwd) {
            // Always queued, never run here: this is the socket's thread, and
            // the hand-over may arrive before the loop runs.
            struct Job {
                Shell* shell;
                std::vector<std::string> args;
                std::string cwd;
            };
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer p) -> gboolean {
                    auto* job = static_cast<Job*>(p);
                    if (job->shell->app) job->shell->app->second_instance(job->args, job->cwd);
                    return G_SOURCE_REMOVE;
                },
                new Job{shell, std::move(a), std::move(cwd)},
                [](gpointer p) { delete static_cast<Job*>(p); });
        };
        auto acquired = LocalInstance::acquire_or_hand_over(directory.value(), context.identifier,
                                                            args, current_directory(), handover);
        if (!acquired) {
            std::fprintf(stderr, "quendle: %s\n", acquired.error().c_str());
            return kStartupFailure;
        }
        if (!acquired.value().owner) return 0;  // handed over to the running instance
        shell->local = acquired.value().owner.release();
        flags = GApplicationFlags(flags | G_APPLICATION_NON_UNIQUE);
    }

    shell->application = gtk_application_new(context.identifier.c_str(), flags);
    g_signal_connect(shell->application, "startup", G_CALLBACK(on_startup), shell);
    g_signal_connect(shell->application, "command-line", G_CALLBACK(on_command_line), shell);
    g_signal_connect(shell->application, "activate", G_CALLBACK(on_activate), shell);
    g_signal_connect(shell->application, "shutdown", G_CALLBACK(on_shutdown), shell);

    // Registering is what builds the application on the bus (and, for the
    // first instance, runs its start-up); a failure there is a start-up failure,
    // not a hand-over, whatever status GApplication would pick for it.
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(shell->application), nullptr, &error)) {
        std::fprintf(stderr, "error while building Quendle: %s\n",
                     error ? error->message : "the application could not register");
        std::fflush(nullptr);
        ::_exit(kStartupFailure);
    }

    std::vector<char*> argv;
    for (auto& a : shell->args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(shell->application),
                                   static_cast<int>(argv.size() - 1), argv.data());
    // The running instance never gets here (it leaves through GtkApp::leave):
    // this is a second launch that handed its arguments over.
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace quendle::shell::gtk
