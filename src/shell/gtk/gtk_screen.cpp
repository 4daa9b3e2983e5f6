// What the application learns of the screen through GDK: the monitors, the
// pointer and its buttons, monitor changes, and repeating timers on the
// main loop.
#include "shell/gtk/gtk_app.h"

namespace quendle::shell::gtk {
namespace {

Area area_of(const GdkRectangle& r) {
    return Area{static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
                static_cast<double>(r.height)};
}

}  // namespace

// The lambda writes to `out` by reference, so this relies on run_on_main_sync returning only once
// it has run. Its early return leaves just the lambda: without a display the caller gets an empty
// list.
Monitors GtkApp::monitors() {
    Monitors out;
    run_on_main_sync([&] {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            GdkRectangle geometry, workarea;
            gdk_monitor_get_geometry(monitor, &geometry);
            gdk_monitor_get_workarea(monitor, &workarea);
            // GDK gives areas in application pixels, not device pixels; the scale factor is what
            // relates the two.
            out.list.push_back(Monitor{area_of(geometry), area_of(workarea),
                                       static_cast<double>(gdk_monitor_get_scale_factor(monitor))});
        }
        // The root window spans the whole screen: two 1920 by 1080 monitors side by side give 3840
        // by 1080.
        GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
        out.screen = Area{0, 0, static_cast<double>(gdk_window_get_width(root)),
                          static_cast<double>(gdk_window_get_height(root))};
    });
    return out;
}

// Empty when there is no display, seat or pointer device.
std::optional<PointerState> GtkApp::pointer() {
    std::optional<PointerState> out;
    run_on_main_sync([&] {
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!device) return;
        GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
        double x = 0, y = 0;
        GdkModifierType mask{};
        // Asking relative to the root window yields screen coordinates, and the same query returns
        // the button mask, so both describe one moment.
        gdk_window_get_device_position_double(root, device, &x, &y, &mask);
        const GdkModifierType buttons[] = {GDK_BUTTON1_MASK, GDK_BUTTON2_MASK, GDK_BUTTON3_MASK,
                                           GDK_BUTTON4_MASK, GDK_BUTTON5_MASK};
        PointerState state{x, y, 0};
        for (std::uint32_t i = 0; i < 5; ++i) {
            // Bit i stands for button i + 1: with buttons 1 and 3 held, the result is 1 + 4 = 5.
            if (mask & buttons[i]) state.buttons |= 1u << i;
        }
        out = state;
    });
    return out;
}

void GtkApp::on_monitors_changed(std::function<void()> changed) {
    run_on_main_sync([&] {
        // One GDK signal connection serves all listeners, so it is made only for the first.
        if (monitor_listeners_.empty()) {
            g_signal_connect(gdk_screen_get_default(), "monitors-changed",
                             G_CALLBACK(+[](GdkScreen*, gpointer app) {
                                 static_cast<GtkApp*>(app)->monitors_changed();
                             }),
                             this);
        }
        monitor_listeners_.push_back(std::move(changed));
    });
}

void GtkApp::monitors_changed() {
    // A callback must not register another listener, as that would append to the list being
    // walked.
    for (const auto& changed : monitor_listeners_) changed();
}

// The timer runs on the default main context whichever thread adds it, first after one full
// interval. No id is returned, so callers cannot stop it, and whatever `tick` captures must stay
// valid while the loop runs.
void GtkApp::add_repeating_timer(Millis interval, std::function<void()> tick) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(interval.count()),
        [](gpointer work) -> gboolean {
            (*static_cast<std::function<void()>*>(work))();
            return G_SOURCE_CONTINUE;
        },
        new std::function<void()>(std::move(tick)),
        [](gpointer work) { delete static_cast<std::function<void()>*>(work); });
}

}  // namespace quendle::shell::gtk
