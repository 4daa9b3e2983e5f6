// Windows: built from a WindowConfig, driven through the App interface, and
// reporting their events to the application's window hook.
#include <gdk/gdkx.h>

#include <cmath>

#include "shell/gtk/gtk_app.h"
#include "shell/gtk/gtk_bridge.h"
#include "shell/gtk/gtk_navigation.h"
#include "shell/gtk/gtk_scheme.h"

namespace quendle::shell::gtk {
namespace {

// Signal handlers get the app and the window's label; the label, not a
// pointer to the entry, so a handler never sees a window that is gone.
struct WindowSignals {
    GtkApp* app;
    std::string label;
};

WindowSignals* signals_of(gpointer data) {
    return static_cast<WindowSignals*>(data);
}

void report(WindowSignals* s, WindowEvent event) {
    if (s->app->hooks().on_window_event) s->app->hooks().on_window_event(*s->app, s->label, event);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* s = signals_of(data);
    // true keeps the window (the main window only hides); false lets GTK destroy it.
    return s->app->hooks().on_window_event &&
           s->app->hooks().on_window_event(*s->app, s->label, WindowEvent::close_requested);
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* s = signals_of(data);
    s->app->window_removed(s->label);
    report(s, WindowEvent::destroyed);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* s = signals_of(data);
    s->app->focus_changed(s->label, true);
    report(s, WindowEvent::focused);
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* s = signals_of(data);
    s->app->focus_changed(s->label, false);
    report(s, WindowEvent::blurred);
    return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto* s = signals_of(data);
    int x, y, w, h;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
    // Remember what was last reported to tell a move from a resize.
    auto* last =
        static_cast<GdkRectangle*>(g_object_get_data(G_OBJECT(widget), "quendle-geometry"));
    if (!last) {
        last = new GdkRectangle{x, y, w, h};
        g_object_set_data_full(G_OBJECT(widget), "quendle-geometry", last,
                               [](gpointer p) { delete static_cast<GdkRectangle*>(p); });
        return FALSE;
    }
    const bool moved = last->x != x || last->y != y;
    const bool resized = last->width != w || last->height != h;
    *last = GdkRectangle{x, y, w, h};
    if (moved) report(s, WindowEvent::moved);
    if (resized) report(s, WindowEvent::resized);
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* s = signals_of(data);
    if (ShellWindow* w = s->app->find_window(s->label)) {
        w->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    }
    return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* s = signals_of(data);
    if (ShellWindow* w = s->app->find_window(s->label)) {
        if (w->last_press) gdk_event_free(w->last_press);
        w->last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    }
    return FALSE;  // the page still gets the press
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* s = signals_of(data);
    s->app->page_load_changed(s->label, event);
}

template <class F>
void connect(gpointer instance, const char* signal, F handler, GtkApp* app,
             const std::string& label) {
    g_signal_connect_data(
        instance, signal, G_CALLBACK(handler), new WindowSignals{app, label},
        [](gpointer p, GClosure*) { delete static_cast<WindowSignals*>(p); }, GConnectFlags(0));
}

// A server timestamp lets the window manager accept the focus request even
// when it came without a user event (a second launch, a link).
guint32 present_time(GtkWindow* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
    return GDK_CURRENT_TIME;
}

WindowState state_of(ShellWindow& w) {
    int x, y, width, height;
    gtk_window_get_position(w.window, &x, &y);
    gtk_window_get_size(w.window, &width, &height);
    WindowState state;
    state.exists = true;
    state.visible = gtk_widget_get_visible(GTK_WIDGET(w.window));
    state.focused = gtk_window_is_active(w.window);
    state.minimized = w.minimized;
    state.x = x;
    state.y = y;
    state.width = width;
    state.height = height;
    // A fixed-size window takes whatever size it is given (hold_size).
    if (w.config.resizable) {
        state.min_width = w.config.min_width.value_or(0);
        state.min_height = w.config.min_height.value_or(0);
    }
    return state;
}

ShellWindow* find_handle(const std::map<std::string, std::unique_ptr<ShellWindow>>& windows,
                         NativeWindow handle) {
    for (const auto& [label, w] : windows) {
        if (handle && w->handle == handle) return w.get();
    }
    return nullptr;
}

// GTK positions and sizes are whole pixels: half a point goes away from zero.
int whole(double points) {
    return static_cast<int>(std::lround(points));
}

// A window the user cannot resize has exactly the size it was last given.
// GTK's own fixed-size windows take the web view's natural size, which is
// the page's laid-out width, and so never shrink once shown: the size is
// held by equal minimum and maximum hints instead, which the window manager
// enforces the same way.
void hold_size(GtkWindow* window, WebKitWebView* view, int width, int height) {
    GdkGeometry geometry{};
    geometry.min_width = geometry.max_width = width;
    geometry.min_height = geometry.max_height = height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                  GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
    gtk_window_set_default_size(window, width, height);
}

}  // namespace

ShellWindow* GtkApp::find_window(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

Result<void, std::string> GtkApp::create_window(const WindowConfig& config) {
    Result<void, std::string> result;
    run_on_main_sync([&] { result = create_window_now(config); });
    return result;
}

Result<void, std::string> GtkApp::create_window_now(const WindowConfig& config) {
    if (windows_.count(config.label))
        return make_err("a window labelled " + config.label + " already exists");
    auto entry = std::make_unique<ShellWindow>();
    entry->config = config;
    entry->handle = next_handle_++;
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // Every later window's view is related to the main one: one web process
    // serves both pages.
    ShellWindow* main = config.label == kMainLabel ? nullptr : find_window(kMainLabel);
    WebKitWebView* view =
        create_bridged_view(*this, config.label, web_context_, main ? main->view : nullptr);
    entry->window = window;
    entry->view = view;
    gtk_window_set_application(window, application_);

    // The attributes in the order the window table lists them.
    gtk_window_set_title(window, config.title.c_str());
    const int width = whole(config.width);
    const int height = whole(config.height);
    gtk_window_set_default_size(window, width, height);
    if (!config.resizable) {
        hold_size(window, view, width, height);
    } else if (config.min_width || config.min_height) {
        GdkGeometry geometry{};
        geometry.min_width = static_cast<int>(config.min_width.value_or(0));
        geometry.min_height = static_cast<int>(config.min_height.value_or(0));
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(window, config.decorations);
    if (config.transparent) {
        if (GdkVisual* rgba =
                gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window)))) {
            gtk_widget_set_visual(GTK_WIDGET(window), rgba);
        }
        gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
    if (!config.focusable) {
        gtk_window_set_accept_focus(window, FALSE);
        gtk_window_set_focus_on_map(window, FALSE);
    }
    // No shadow: an undecorated GTK window draws none, and a decorated one
    // keeps the window manager's frame, which X11 gives us no say over.
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);

    connect(window, "delete-event", on_delete, this, config.label);
    connect(window, "destroy", on_destroy, this, config.label);
    connect(window, "focus-in-event", on_focus_in, this, config.label);
    connect(window, "focus-out-event", on_focus_out, this, config.label);
    connect(window, "configure-event", on_configure, this, config.label);
    connect(window, "window-state-event", on_window_state, this, config.label);
    connect(view, "button-press-event", on_button_press, this, config.label);
    connect(view, "load-changed", on_load_changed, this, config.label);
    guard_navigation(view);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, page_uri(config.page).c_str());
    windows_.emplace(config.label, std::move(entry));
    {
        std::lock_guard lock(labels_mu_);
        labels_.push_back(config.label);
    }
    if (config.visible) gtk_widget_show(GTK_WIDGET(window));
    return {};
}

void GtkApp::window_removed(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    if (it->second->last_press) gdk_event_free(it->second->last_press);
    windows_.erase(it);
    std::lock_guard lock(labels_mu_);
    labels_.erase(std::remove(labels_.begin(), labels_.end(), label), labels_.end());
    focused_.erase(label);
}

void GtkApp::focus_changed(const std::string& label, bool focused) {
    std::lock_guard lock(labels_mu_);
    focused_[label] = focused;
}

bool GtkApp::has_focus(const std::string& label) {
    std::lock_guard lock(labels_mu_);
    auto it = focused_.find(label);
    return it != focused_.end() && it->second;
}

Result<void, std::string> GtkApp::with_window(const std::string& label,
                                              std::function<void(ShellWindow&)> op) {
    Result<void, std::string> result;
    run_on_main_sync([&] {
        ShellWindow* w = find_window(label);
        if (!w) {
            result = make_err("window not found: " + label);
            return;
        }
        op(*w);
    });
    return result;
}

WindowState GtkApp::window_state(const std::string& label) {
    WindowState state;
    (void)with_window(label, [&](ShellWindow& w) { state = state_of(w); });
    return state;
}

NativeWindow GtkApp::native_window(const std::string& label) {
    NativeWindow handle = 0;
    (void)with_window(label, [&](ShellWindow& w) { handle = w.handle; });
    return handle;
}

WindowState GtkApp::native_window_state(NativeWindow window) {
    WindowState state;
    run_on_main_sync([&] {
        if (ShellWindow* w = find_handle(windows_, window)) state = state_of(*w);
    });
    return state;
}

Result<void, std::string> GtkApp::set_click_through(NativeWindow window, bool pass) {
    bool found = false;
    run_on_main_sync([&] {
        ShellWindow* w = find_handle(windows_, window);
        if (!w) return;
        found = true;
        // Reshaping costs an X round trip: only a change is applied.
        if (w->click_through == pass) return;
        w->click_through = pass;
        if (pass) {
            cairo_region_t* nothing = cairo_region_create();
            gtk_widget_input_shape_combine_region(GTK_WIDGET(w->window), nothing);
            cairo_region_destroy(nothing);
        } else {
            gtk_widget_input_shape_combine_region(GTK_WIDGET(w->window), nullptr);
        }
    });
    if (!found) return make_err(std::string("window not found"));
    return {};
}

Result<void, std::string> GtkApp::center_window(const std::string& label) {
    return with_window(label, [](ShellWindow& w) {
        int x, y, width, height;
        gtk_window_get_position(w.window, &x, &y);
        gtk_window_get_size(w.window, &width, &height);
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
        GdkMonitor* monitor =
            gdk_display_get_monitor_at_point(display, x + width / 2, y + height / 2);
        if (!monitor) return;
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        gtk_window_move(w.window, area.x + (area.width - width) / 2,
                        area.y + (area.height - height) / 2);
    });
}

Result<void, std::string> GtkApp::show_window(const std::string& label) {
    return with_window(label, [](ShellWindow& w) { gtk_widget_show(GTK_WIDGET(w.window)); });
}

Result<void, std::string> GtkApp::hide_window(const std::string& label) {
    return with_window(label, [](ShellWindow& w) { gtk_widget_hide(GTK_WIDGET(w.window)); });
}

Result<void, std::string> GtkApp::unminimize_window(const std::string& label) {
    return with_window(label, [](ShellWindow& w) { gtk_window_deiconify(w.window); });
}

Result<void, std::string> GtkApp::focus_window(const std::string& label) {
    bool focusable = true;
    auto found = with_window(label, [&](ShellWindow& w) {
        focusable = w.config.focusable;
        // Presenting would also show a hidden window; focus alone must not.
        if (focusable && gtk_widget_get_visible(GTK_WIDGET(w.window))) {
            gtk_window_present_with_time(w.window, present_time(w.window));
        }
    });
    if (!found) return found;
    if (!focusable) return make_err("window is not focusable: " + label);
    return {};
}

Result<void, std::string> GtkApp::set_window_position(const std::string& label, double x,
                                                      double y) {
    return with_window(label,
                       [&](ShellWindow& w) { gtk_window_move(w.window, whole(x), whole(y)); });
}

Result<void, std::string> GtkApp::set_window_size(const std::string& label, double width,
                                                  double height) {
    return with_window(label, [&](ShellWindow& w) {
        const int wi = whole(width);
        const int hi = whole(height);
        if (!w.config.resizable) hold_size(w.window, w.view, wi, hi);
        gtk_window_resize(w.window, wi, hi);
    });
}

Result<void, std::string> GtkApp::start_dragging(const std::string& label) {
    ShellWindow* w = find_window(label);
    if (!w) return make_err("window not found: " + label);
    // A page asks while its mouse button is down; the message itself carries
    // no GDK event, so the press that started it stands in.
    GdkEvent* event = gtk_get_current_event();
    GdkEvent* press = event ? event : w->last_press;
    guint button = 0;
    gdouble x = 0, y = 0;
    if (!press || !gdk_event_get_button(press, &button) ||
        !gdk_event_get_root_coords(press, &x, &y)) {
        if (event) gdk_event_free(event);
        return make_err("no pointer press to start dragging from");
    }
    gtk_window_begin_move_drag(w->window, static_cast<gint>(button), static_cast<gint>(x),
                               static_cast<gint>(y), gdk_event_get_time(press));
    if (event) gdk_event_free(event);
    return {};
}

}  // namespace quendle::shell::gtk
