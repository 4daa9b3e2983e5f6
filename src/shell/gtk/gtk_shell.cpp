// The GTK application: one instance per user (the local lock, with the hand-over
// through GApplication on the session bus or through the socket beside the
// lock), the first launch's windows and set-up, quitting through one exit
// path, and restart.
#include "shell/gtk/gtk_shell.h"

#include <glib-unix.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <optional>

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
    LocalInstance* local = nullptr;  // the lock and the socket, once they are ours
};

bool session_bus_available() {
    // The connection is a process-wide singleton; GApplication reuses it.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error) g_error_free(error);
    return bus != nullptr;
}

// Whether a process owns the name on the bus, that is, whether a launch that
// registers there hands over rather than becomes the owner.
bool bus_name_has_owner(const std::string& name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    g_object_unref(bus);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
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
    // Read when it runs: the lock may become ours only after the registration.
    app->set_instance_release([shell, application] {
        if (shell->local) shell->local->release();
        release_bus_name(application);
    });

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

// A later launch's arguments, from the instance socket's thread: always
// queued, never run there, since the hand-over may arrive before the loop runs.
LocalInstance::Handler queue_hand_over(Shell* shell) {
    return [shell](std::vector<std::string> a, std::string cwd) {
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
}

// The lock decides, waiting for its holder's socket when it is held: the
// holder is then handed the arguments through that socket. None when the
// place is ours, else the launch's exit status (0: handed over).
std::optional<int> take_or_hand_over(Shell* shell, const std::string& directory) {
    auto acquired =
        LocalInstance::acquire_or_hand_over(directory, shell->context->identifier, shell->args,
                                            current_directory(), queue_hand_over(shell));
    if (!acquired) {
        std::fprintf(stderr, "quendle: %s\n", acquired.error().c_str());
        return kStartupFailure;
    }
    if (!acquired.value().owner) return 0;
    shell->local = acquired.value().owner.release();
    return std::nullopt;
}

}  // namespace

int run(const config::AppContext& context, Hooks hooks, std::vector<std::string> args) {
    auto* shell = new Shell{&context, std::move(hooks), args};
    auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;

    // One instance per user, whichever bus (or none) each launch finds: the
    // lock file beside the instance socket decides in every case. Where the
    // running instance is on this launch's bus, the bus carries the hand-over;
    // otherwise its socket does.
    auto directory = LocalInstance::default_directory();
    if (!directory) {
        std::fprintf(stderr, "quendle: no place for the single-instance lock: %s\n",
                     directory.error().c_str());
        return kStartupFailure;
    }
    const bool bus = session_bus_available();
    if (bus) {
        auto tried = LocalInstance::try_acquire(directory.value(), context.identifier,
                                                queue_hand_over(shell));
        if (!tried) {
            std::fprintf(stderr, "quendle: %s\n", tried.error().c_str());
            return kStartupFailure;
        }
        shell->local = tried.value().release();
        if (!shell->local && !bus_name_has_owner(context.identifier)) {
            if (auto status = take_or_hand_over(shell, directory.value())) return *status;
        }
    } else {
        if (auto status = take_or_hand_over(shell, directory.value())) return *status;
        flags = GApplicationFlags(flags | G_APPLICATION_NON_UNIQUE);
    }
    // The instance needs a display; without one it leaves before anything of
    // it (the lock, the socket, the name on the bus) stays behind. GTK itself
    // would end the process at the registration, past our reach.
    if (shell->local && !gtk_init_check(nullptr, nullptr)) {
        shell->local->release();
        std::fprintf(stderr, "error while building Quendle: cannot open the display\n");
        return kStartupFailure;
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
        if (shell->local) shell->local->release();
        std::fprintf(stderr, "error while building Quendle: %s\n",
                     error ? error->message : "the application could not register");
        std::fflush(nullptr);
        ::_exit(kStartupFailure);
    }
    if (bus && g_application_get_is_remote(G_APPLICATION(shell->application))) {
        // The name's owner does not hold the lock (a build from before the
        // lock, or an instance that is ending): the bus hands over, and the
        // lock is not ours to keep.
        if (shell->local) shell->local->release();
        shell->local = nullptr;
    } else if (!shell->local) {
        // The name's owner ended between the look and the registration: the
        // name is ours now, and the lock decides again.
        if (auto status = take_or_hand_over(shell, directory.value())) {
            std::fflush(nullptr);
            ::_exit(*status);
        }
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
