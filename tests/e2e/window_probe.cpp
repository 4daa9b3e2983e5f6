// The GTK shell's windows under a real X server: both pages in one web
// process with each page still named by its own window, a fixed-size window
// that shrinks and grows, positions off the screen and rounded to whole
// pixels, the click-through input shape, centring, the report the
// simulator's window verb gives, and the listeners of a reloaded page. The
// checks run on a worker thread against the shell's thread-safe interface;
// every wait is bounded. Exit status 0 when all checks hold.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <dirent.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "app/lifecycle.h"
#include "config/context.h"
#include "shell/gtk/gtk_app.h"
#include "sim/control.h"

namespace {

using namespace quendle;
using shell::gtk::GtkApp;

// A plain int is enough: check is called on the worker thread alone, and that same thread reads
// the count once the checks are done.
int failures = 0;

// A failed check is counted and the run goes on, so one run reports every check it reaches.
// Flushing each line keeps the results so far visible if the process is killed while waiting.
void check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok) ++failures;
}

// Polls `done` every 20 ms for at most 20 s.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One more try after the last sleep, so a condition that came true during those 20 ms still
    // counts.
    return done();
}

// Our children whose command name is WebKit's web process.
int web_processes() {
    int count = 0;
    DIR* proc = opendir("/proc");
    // If /proc could not be opened, entry is null at once and the count stays 0.
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        // The process may have exited since the directory was listed. The line then stays empty,
        // no parentheses are found and the entry is skipped.
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        // The command name may itself contain spaces or parentheses, so it runs from the first "("
        // to the last ")".
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string name = line.substr(open + 1, close - open - 1);
        int ppid = 0;
        // After the name come a one-letter state, which is skipped, and the parent's id. From "123
        // (WebKitWebProces) S 45 ..." this reads 45.
        std::sscanf(line.c_str() + close + 1, " %*c %d", &ppid);
        // Linux cuts command names to 15 characters, which drops the final "s" of
        // WebKitWebProcess.
        if (ppid == getpid() && name.rfind("WebKitWebProces", 0) == 0) ++count;
    }
    if (proc) closedir(proc);
    return count;
}

// What a page's own call of `command` comes back with: "ok" or the rejection.
std::string page_call(GtkApp& app, const std::string& label, const std::string& command) {
    // Shared, because this function may give up after 20 s while the page's answer is still on its
    // way. The callback then sets a promise that still exists, and nobody reads it.
    auto answer = std::make_shared<std::promise<std::string>>();
    auto future = answer->get_future();
    // WebKit may be used on the GTK thread alone, so the call is posted there and the worker waits
    // on the future. Calling page_call on the GTK thread would block the very loop that has to
    // deliver the answer.
    app.post_to_main([&app, label, command, answer] {
        // The command is pasted between quotes, so it must contain no quote or backslash. The
        // script catches a rejection and returns its text, which lets a refused command arrive as
        // an ordinary answer.
        const std::string script = "try { await window.__QUENDLE__.invoke(\"" + command +
                                   "\"); return \"ok\"; } catch (e) { return String(e); }";
        webkit_web_view_call_async_javascript_function(
            app.find_window(label)->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                // A C callback carries a single raw pointer, so the shared pointer travels as a
                // heap copy that this callback owns and deletes below.
                auto* answer = static_cast<std::shared_ptr<std::promise<std::string>>*>(data);
                // The error is not asked for; a script that could not run gives a null value and
                // is reported as "no answer".
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(view), result, nullptr);
                gchar* text = value ? jsc_value_to_string(value) : nullptr;
                (*answer)->set_value(text ? text : "no answer");
                g_free(text);
                if (value) g_object_unref(value);
                delete answer;
            },
            new std::shared_ptr<std::promise<std::string>>(answer));
    });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "timed out";
    return future.get();
}

// The number of rectangles in the window's X input shape.
int input_rectangles(GtkApp& app, const std::string& label) {
    // Stays -1 if the window has no X window yet, so neither the "more than 0" nor the "exactly 0"
    // check can pass by accident.
    int count = -1;
    app.run_on_main_sync([&] {
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(app.find_window(label)->window));
        if (!window) return;
        int ordering = 0;
        // The server reports an empty shape as 0 rectangles, and the mouse then reaches whatever
        // lies underneath. The list may be null in that case, hence the test before XFree.
        XRectangle* rects = XShapeGetRectangles(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window),
                                                ShapeInput, &count, &ordering);
        if (rects) XFree(rects);
    });
    return count;
}

// Where the X server has the notice panel, and whether it is mapped: "x y w h
// viewable|unmapped|none", with its input rectangles and texts.
std::string notice_on_screen(GtkApp& app) {
    std::string out = "none";
    app.run_on_main_sync([&] {
        const auto& panel = app.notice_panel();
        GdkWindow* window =
            panel.window ? gtk_widget_get_window(GTK_WIDGET(panel.window)) : nullptr;
        // Leaves "none", which says that no panel has been created yet; a hidden panel reports
        // "unmapped" instead.
        if (!window) return;
        Display* display = GDK_WINDOW_XDISPLAY(window);
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, GDK_WINDOW_XID(window), &attributes);
        int x = 0, y = 0;
        Window child = 0;
        // The position in the attributes is relative to the parent window, which a window manager
        // may have put around ours. Translating the window's own corner (0, 0) to the root gives
        // its place on the screen.
        XTranslateCoordinates(display, GDK_WINDOW_XID(window), attributes.root, 0, 0, &x, &y,
                              &child);
        int shapes = -1, ordering = 0;
        XRectangle* rects =
            XShapeGetRectangles(display, GDK_WINDOW_XID(window), ShapeInput, &shapes, &ordering);
        if (rects) XFree(rects);
        out = std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(attributes.width) +
              " " + std::to_string(attributes.height) + " " +
              (attributes.map_state == IsViewable ? "viewable" : "unmapped") +
              " input=" + std::to_string(shapes) +
              " focus=" + (gtk_window_get_accept_focus(panel.window) ? "yes" : "no") + " [" +
              gtk_label_get_text(panel.title) + "|" + gtk_label_get_text(panel.lines) + "]";
    });
    return out;
}

// The darkest and the brightest channel value on the screen in a rectangle.
std::pair<int, int> brightness(GtkApp& app, int x, int y, int w, int h) {
    // Starts inverted so that the first pixel sets both ends. If the screen cannot be read it
    // stays {255, 0}, and a wait for something bright goes on.
    std::pair<int, int> range{255, 0};
    app.run_on_main_sync([&] {
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, w, h);
        if (!shot) return;
        // Rows may be padded, so the next row is found by the stride and not by width times
        // channels.
        const int stride = gdk_pixbuf_get_rowstride(shot);
        const int channels = gdk_pixbuf_get_n_channels(shot);
        const guchar* pixels = gdk_pixbuf_get_pixels(shot);
        for (int row = 0; row < h; ++row) {
            for (int col = 0; col < w; ++col) {
                // Red, green and blue; a fourth channel would be alpha and say nothing about
                // brightness.
                for (int c = 0; c < 3; ++c) {
                    const int v = pixels[row * stride + col * channels + c];
                    range = {std::min(range.first, v), std::max(range.second, v)};
                }
            }
        }
        g_object_unref(shot);
    });
    return range;
}

// Needs an app that has not shown a notice yet: the panel is kept after hiding, so "none" can be
// seen just once.
void check_notice(GtkApp& app) {
    check(notice_on_screen(app) == "none", "no notice panel before the first notice");
    app.show_notice(shell::Notice{"Bluetooth audio switched",
                                  {"System output: AirPods", "System microphone: AirPods"},
                                  shell::Area{1540, 45, 360, 112}});
    // Written in notice_on_screen's format, with the two lines joined by a newline. On the 1920
    // wide screen the panel ends at 1540 + 360 = 1900, 20 short of the right edge.
    const std::string shown =
        "1540 45 360 112 viewable input=0 focus=no "
        "[Bluetooth audio switched|System output: AirPods\nSystem microphone: AirPods]";
    check(eventually([&] { return notice_on_screen(app) == shown; }),
          "the notice shows top right, click-through, unfocused: " + notice_on_screen(app));
    // Inside the card, beside the text and in the lines' box below the text.
    // Once the title is drawn (light text), the card around it is dark.
    check(eventually([&] {
              // The first box starts 20 right of and 14 below the panel's corner, across the
              // title; the second is a 10 x 10 patch 2 inside the corner. Both tests use the
              // brightest channel value: above 180 some pixel is light, below 80 none is.
              return brightness(app, 1560, 59, 320, 20).second > 180 &&
                     brightness(app, 1542, 47, 10, 10).second < 80;
          }),
          "light text on a dark card");
    app.hide_notice();
    // Hiding unmaps the panel but does not destroy it, so the report must still describe a window.
    check(eventually([&] { return notice_on_screen(app).find(" unmapped ") != std::string::npos; }),
          "the notice goes: " + notice_on_screen(app));
    app.show_notice(shell::Notice{
        "Bluetooth audio switched", {"System output: Speakers"}, shell::Area{100, 200, 360, 112}});
    check(eventually([&] {
              return notice_on_screen(app) ==
                     "100 200 360 112 viewable input=0 focus=no "
                     "[Bluetooth audio switched|System output: Speakers]";
          }),
          "the same panel comes back with new content and place: " + notice_on_screen(app));
}

// A reloaded page listens to what its new document registers, not to that
// and to what the old one did.
void check_reload(GtkApp& app) {
    // Sorted because a new document may register in another order. Duplicates stay in the list, so
    // a name registered twice makes it differ from the list taken before the reload.
    auto sorted_listeners = [&] {
        auto names = app.page_listeners(shell::kMainLabel);
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = sorted_listeners();
    // Static, because a handler passed as a plain function pointer cannot capture; atomic, because
    // the GTK thread counts and the worker reads.
    static std::atomic<int> loads{0};
    app.run_on_main_sync([&] {
        WebKitWebView* view = app.find_window(shell::kMainLabel)->view;
        // Connected in the same main-thread step as the reload and before it, so the finished load
        // cannot be missed.
        g_signal_connect(view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                             if (event == WEBKIT_LOAD_FINISHED) ++loads;
                         }),
                         nullptr);
        webkit_web_view_reload(view);
    });
    check(eventually([&] { return loads.load() > 0; }), "the main page reloads");
    check(eventually([&] { return sorted_listeners() == before; }),
          "the reloaded page listens again");
    // Long enough for a second set of registrations to have shown up.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    check(sorted_listeners() == before,
          "once: " + std::to_string(app.page_listeners(shell::kMainLabel).size()) + " listeners, " +
              std::to_string(before.size()) + " before the reload");
}

// Runs on the worker because it blocks on answers that the GTK loop has to produce. The steps
// build on one another: the page calls need loaded pages, and later frames keep the size or
// position set by earlier ones.
void run_checks(GtkApp& app) {
    sim::Control control(app);
    const std::string overlay = shell::kOverlayLabel;
    check(eventually([&] {
              return !app.page_listeners("main").empty() && !app.page_listeners(overlay).empty();
          }),
          "both pages load and listen");
    check(web_processes() == 1,
          "one web process serves both pages (" + std::to_string(web_processes()) + ")");
    // The overlay's refusal must name the overlay, and the same command must succeed from the main
    // page below. Together they show that the caller's own window decides, even though one web
    // process serves both.
    const std::string refused = page_call(app, overlay, "shell:autostart|is_enabled");
    check(refused.find("not allowed on window \"overlay\"") != std::string::npos,
          "the overlay page is still refused a main-only command (" + refused + ")");
    check(page_call(app, shell::kMainLabel, "shell:autostart|is_enabled") == "ok",
          "the main page may call it");

    auto report = [&] { return dump_json(control.window(overlay)); };
    // Waits for the frame (a shown window's new size lands after the X
    // server's answer), then reports what the window verb sees.
    auto expect_frame = [&](const std::string& what, double x, double y, double w, double h) {
        // Exact comparison of doubles works here because the expected frames are whole pixels.
        const bool landed = eventually([&] {
            const auto s = app.window_state(overlay);
            return s.x == x && s.y == y && s.width == w && s.height == h;
        });
        check(landed, what + ": " + report());
    };
    (void)app.set_window_size(overlay, 360, 84);
    // Read without waiting: while the window is hidden, the new size must be reported right after
    // the call.
    const auto hidden = app.window_state(overlay);
    check(hidden.width == 360 && hidden.height == 84, "a hidden window takes its size at once");
    (void)app.show_window(overlay);
    (void)app.set_window_position(overlay, 100, 100);
    expect_frame("shown at 360 x 84, below its 560 x 220 default", 100, 100, 360, 84);
    (void)app.set_window_size(overlay, 560.5, 219.5);
    // 560.5 becomes 561 and 219.5 becomes 220.
    expect_frame("grows, half a point rounded away from zero", 100, 100, 561, 220);
    (void)app.set_window_size(overlay, 360, 84);
    expect_frame("shrinks while shown", 100, 100, 360, 84);
    (void)app.set_window_size(overlay, 560, 220);
    (void)app.set_window_position(overlay, -100.4, -50.5);
    // Negative halves also go away from zero: -50.5 becomes -51, while -100.4 becomes -100.
    expect_frame("above and left of the screen", -100, -51, 560, 220);
    (void)app.set_window_position(overlay, 2500, 1500);
    expect_frame("past the screen's far corner", 2500, 1500, 560, 220);
    // The preceding wait has settled the frame, so the whole text can be compared at once, key
    // order included.
    check(
        report() ==
            R"({"exists":true,"visible":true,"focused":false,"x":2500,"y":1500,"width":560,"height":220})",
        "the window verb reports it");

    const shell::NativeWindow handle = app.native_window(overlay);
    // Taken first as a baseline; otherwise the empty shape below could have been there from the
    // start.
    check(input_rectangles(app, overlay) > 0, "the window takes clicks");
    (void)app.set_click_through(handle, true);
    check(input_rectangles(app, overlay) == 0, "clicks pass: an empty input shape");
    (void)app.set_click_through(handle, false);
    check(input_rectangles(app, overlay) > 0, "clicks taken again");

    (void)app.center_window(overlay);
    // On the 1920 x 1080 monitor, x is (1920 - 560) / 2 = 680 and y is (1080 - 220) / 2 = 430. The
    // window comes from beyond the far corner, so it has to be brought back onto the monitor.
    expect_frame("centred on its monitor", 680, 430, 560, 220);

    const auto monitors = app.monitors();
    // Checks the test's surroundings as much as the shell: the centred position and the notice's
    // place assume this one monitor at this size.
    check(monitors.list.size() == 1 && monitors.list[0].geometry.width == 1920 &&
              monitors.list[0].geometry.height == 1080 && monitors.list[0].scale == 1,
          "one 1920 x 1080 monitor at scale 1");
    check_notice(app);
    check_reload(app);
}

}  // namespace

// Starts the GTK application and hands the checks to a second thread while this one runs the main
// loop. When the checks complete, the worker ends the process and sets the exit status, so the
// return value of g_application_run does not decide it.
int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    auto context = config::build_application_context();
    if (!context) {
        std::fprintf(stderr, "window_probe: %s\n", context.error().c_str());
        return 1;
    }
    // Static, so it lasts as long as the process and the captureless activate handler can name it.
    static config::AppContext kept = context.value();
    // Non-unique, so a second run does not pass its activation on to a probe already running under
    // the same id.
    GtkApplication* application =
        gtk_application_new("com.quendle.windowprobe", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication* a, gpointer) {
                         // Keeps the application running even when it has no window of its own
                         // registered.
                         g_application_hold(a);
                         shell::Hooks hooks;
                         hooks.setup = [](shell::App& app) {
                             return app.create_window(app::overlay_window_config());
                         };
                         // Never deleted: the detached worker uses it until the process ends.
                         auto* app = new GtkApp(GTK_APPLICATION(a), kept, hooks, {"window_probe"});
                         app->start();
                         // The loop gets back to work once this handler returns, so running the
                         // checks here directly would leave them waiting for a loop that cannot
                         // turn.
                         std::thread([app] {
                             run_checks(*app);
                             // _exit skips the stdio flush along with exit handlers and static
                             // destructors, which must not run while the GTK thread is still busy.
                             // Buffered output therefore has to be written here.
                             std::fflush(nullptr);
                             ::_exit(failures == 0 ? 0 : 1);
                         }).detach();
                     }),
                     nullptr);
    return g_application_run(G_APPLICATION(application), 0, nullptr);
}
