// The notice panel: a small dark card at a given place above every window,
// on every workspace, that never takes focus and lets every click through.

#include "shell/gtk/gtk_app.h"

namespace quendle::shell::gtk {
namespace {

// The card's layout in points from its top-left corner.
constexpr int kPanelWidth = 360;
constexpr int kPanelHeight = 112;
constexpr int kTextX = 20;
constexpr int kTextWidth = 320;
constexpr int kTitleY = 14;
constexpr int kTitleHeight = 20;
constexpr int kLinesY = 42;
constexpr int kLinesHeight = 54;

// Without a compositor nothing is translucent: the card is opaque and square.
constexpr char kComposited[] = R"(
window.quendle-notice { background-color: transparent; }
.quendle-notice-card { background-color: rgba(30, 30, 32, 0.92); border-radius: 16px; }
)";
constexpr char kOpaque[] = R"(
window.quendle-notice { background-color: rgb(30, 30, 32); }
)";
constexpr char kText[] = R"(
.quendle-notice scrolledwindow, .quendle-notice viewport {
  background-color: transparent; border: none; box-shadow: none; }
.quendle-notice-title { color: rgb(255, 255, 255); font-size: 14px; font-weight: 600; }
.quendle-notice-lines { color: rgba(235, 235, 245, 0.6); font-size: 12px; }
)";

void add_class(GtkWidget* widget, const char* name) {
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), name);
}

// A label in a box of its own fixed size: a label asks for what its text
// needs, and the panel must keep its size whatever the device names are.
GtkLabel* fixed_label(GtkFixed* fixed, int y, int height, const char* style) {
    GtkWidget* clip = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(clip), GTK_POLICY_EXTERNAL,
                                   GTK_POLICY_EXTERNAL);
    gtk_widget_set_size_request(clip, kTextWidth, height);
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_widget_set_size_request(label, kTextWidth, -1);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_yalign(GTK_LABEL(label), 0);
    add_class(label, style);
    gtk_container_add(GTK_CONTAINER(clip), label);
    gtk_fixed_put(fixed, clip, kTextX, y);
    return GTK_LABEL(label);
}

void pass_clicks(GtkWidget* window) {
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_input_shape_combine_region(window, nothing);
    cairo_region_destroy(nothing);
}

}  // namespace

void GtkApp::create_notice_panel() {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window);
    GdkScreen* screen = gtk_widget_get_screen(window);
    const bool composited = gdk_screen_is_composited(screen);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba && composited) {
        gtk_widget_set_visual(window, rgba);
        gtk_widget_set_app_paintable(window, TRUE);
    }
    gtk_window_set_title(w, "Quendle");
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_resizable(w, FALSE);
    gtk_window_set_default_size(w, kPanelWidth, kPanelHeight);
    gtk_widget_set_size_request(window, kPanelWidth, kPanelHeight);
    gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_window_set_keep_above(w, TRUE);
    gtk_window_stick(w);
    gtk_window_set_accept_focus(w, FALSE);
    gtk_window_set_focus_on_map(w, FALSE);
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_skip_pager_hint(w, TRUE);
    // Closing it from outside only hides it: the panel is reused.
    g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);

    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rules = std::string(composited ? kComposited : kOpaque) + kText;
    gtk_css_provider_load_from_data(css, rules.c_str(), -1, nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    add_class(window, "quendle-notice");

    GtkWidget* fixed = gtk_fixed_new();
    gtk_widget_set_size_request(fixed, kPanelWidth, kPanelHeight);
    add_class(fixed, "quendle-notice-card");
    gtk_container_add(GTK_CONTAINER(window), fixed);
    notice_.title = fixed_label(GTK_FIXED(fixed), kTitleY, kTitleHeight, "quendle-notice-title");
    notice_.lines = fixed_label(GTK_FIXED(fixed), kLinesY, kLinesHeight, "quendle-notice-lines");
    gtk_label_set_line_wrap(notice_.lines, TRUE);
    gtk_label_set_line_wrap_mode(notice_.lines, PANGO_WRAP_WORD_CHAR);
    gtk_label_set_ellipsize(notice_.lines, PANGO_ELLIPSIZE_END);
    gtk_label_set_lines(notice_.lines, 3);

    notice_.window = w;
}

void GtkApp::show_notice(const Notice& notice) {
    run_on_main_sync([&] {
        if (!notice_.window) create_notice_panel();
        std::string lines;
        for (const auto& line : notice.lines) lines += (lines.empty() ? "" : "\n") + line;
        gtk_label_set_text(notice_.title, notice.title.c_str());
        gtk_label_set_text(notice_.lines, lines.c_str());
        gtk_window_move(notice_.window, static_cast<int>(notice.frame.x),
                        static_cast<int>(notice.frame.y));
        gtk_widget_show_all(GTK_WIDGET(notice_.window));
        // Set after every map: a shape set before the first one did not hold.
        pass_clicks(GTK_WIDGET(notice_.window));
        // Raised, never presented: presenting would take focus from the user.
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(notice_.window))) {
            gdk_window_move(gdk, static_cast<int>(notice.frame.x),
                            static_cast<int>(notice.frame.y));
            gdk_window_raise(gdk);
        }
    });
}

void GtkApp::hide_notice() {
    run_on_main_sync([&] {
        if (notice_.window) gtk_widget_hide(GTK_WIDGET(notice_.window));
    });
}

}  // namespace quendle::shell::gtk
