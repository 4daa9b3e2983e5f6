/*
 * Answers where the displays, the pointer and a window are, and which part of a display the
 * overlay may use, from what the display driver reports. Screens arrive with a bottom-left origin
 * and leave with a top-left one. A refresh converts them and publishes the result to a locked
 * cache, from which screens() copies on whatever thread it is called. The overlay and scale
 * queries bypass that cache and ask the driver afresh. The flat functions at the end forward to
 * one process-wide instance.
 */
#include "native_dictation/qn_displays.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quendle::qn {
namespace {

// Bottom-left to top-left: a rectangle's top edge is P − (y + h), where P is
// the primary display's top edge in the bottom-left space.
QnRect to_top_left(const QnRect& r, double primary_top) {
    // With the primary's top edge at 900, a rectangle at y 100 and 600 high gets 900 - (100 + 600)
    // = 200. A screen stacked above the primary comes out negative: y 900 and height 1080 give
    // -1080.
    return QnRect{r.x, primary_top - (r.y + r.h), r.w, r.h};
}

WorkArea work_area_of(const AppKitScreen& screen, double primary_height, double id) {
    const QnRect area = to_top_left(screen.visible_frame, primary_height);
    return WorkArea{area.x, area.y, area.w, area.h, id};
}

// NSPointInRect in the bottom-left space: the left and lower edges inside.
bool frame_holds(const QnRect& frame, QnPoint p) {
    // The right and upper edges are outside, so a point on the border shared by two adjacent
    // screens belongs to just one of them.
    return frame.x <= p.x && p.x < frame.x + frame.w && frame.y <= p.y && p.y < frame.y + frame.h;
}

// A double cast to an unsigned 32-bit number the way the system's conversion
// saturates: NaN and negatives give 0, too large gives the maximum.
std::uint32_t saturating_u32(double value) {
    // Written as a negation because comparisons with NaN are false, so NaN lands here along with
    // zero and the negatives.
    if (!(value > 0)) return 0;
    // The bound has to be tested before the cast, since converting an out-of-range double to an
    // unsigned integer is undefined. Values in range lose their fraction: 3.7 gives 3.
    if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

}  // namespace

Displays::Displays(DriverSource driver) : driver_(std::move(driver)) {}

void Displays::start_monitoring() {
    // The cache is filled before the observer is registered, and a repeated call adds no second
    // observer. The callback holds a plain this, so the instance must outlive the observation.
    std::call_once(monitoring_, [this] {
        refresh_on_main();
        driver_().observe_screen_changes([this] { refresh_on_main(); });
    });
}

// Builds the new list in a local array and takes the lock just to swap it in, so a reader sees
// either the old set or the new one, never a mixture. With no screens it still marks the cache
// ready, with a count of 0, which sends screens() to its fallback.
void Displays::refresh_on_main() {
    const std::vector<AppKitScreen> screens = driver_().screens();
    std::array<QnScreen, kMaxScreens> fresh{};
    std::size_t n = 0;
    if (!screens.empty()) {
        const double primary_top = screens.front().frame.y + screens.front().frame.h;
        for (const auto& screen : screens) {
            // The cache has a fixed size, so screens past the sixteenth are dropped.
            if (n == kMaxScreens) break;
            const QnRect frame = to_top_left(screen.frame, primary_top);
            const QnRect area = to_top_left(screen.visible_frame, primary_top);
            fresh[n++] = QnScreen{screen.number.value_or(0),
                                  frame.x,
                                  frame.y,
                                  frame.w,
                                  frame.h,
                                  area.x,
                                  area.y,
                                  area.w,
                                  area.h};
        }
    }
    std::lock_guard lock(mu_);
    cache_ = fresh;
    count_ = n;
    ready_ = true;
}

std::size_t Displays::screens(QnScreen* out, std::size_t max) {
    DisplayDriver& driver = driver_();
    // On the event-loop thread the answer is brought up to date first; other threads get the last
    // published set. The refresh takes mu_ itself, so it must run before the lock below, as the
    // mutex is not recursive.
    if (driver.on_event_loop_thread()) refresh_on_main();
    std::size_t n = 0;
    {
        std::lock_guard lock(mu_);
        // Three cached screens and a max of 2 copy two. Before the first refresh n stays 0 and
        // nothing is copied.
        if (ready_) n = std::min(count_, max);
        std::copy_n(cache_.begin(), n, out);
    }
    if (n > 0) return n;
    // Nothing cached: Core Graphics knows the displays without AppKit, with
    // the main one swapped to the front and no usable area of its own.
    auto ids = driver.active_displays(kMaxScreens);
    if (!ids) return 0;
    const std::uint32_t main = driver.main_display();
    auto at = std::find(ids->begin(), ids->end(), main);
    // A swap, not a rotation: ids 5, 7, 9 with main 9 become 9, 7, 5. If the main display is not
    // listed, the order stays as it was.
    if (at != ids->end()) std::iter_swap(ids->begin(), at);
    for (std::uint32_t id : *ids) {
        if (n == max) break;
        const QnRect b = driver.display_bounds(id);
        // These bounds are used without a flip, as Core Graphics already measures from the top
        // left. They fill both the frame and the usable area.
        out[n++] = QnScreen{id, b.x, b.y, b.w, b.h, b.x, b.y, b.w, b.h};
    }
    return n;
}

bool Displays::mouse_location(double& x, double& y) {
    auto location = driver_().event_location();
    if (!location) return false;
    x = location->x;
    y = location->y;
    return true;
}

bool Displays::window_bounds(std::uint32_t window, QnRect& out) {
    if (window == 0) return false;
    auto list = driver_().window_list_for(window);
    // On failure out keeps its old value; the same holds for the other queries here that return
    // false.
    if (list.empty() || !list.front().bounds) return false;
    out = *list.front().bounds;
    return true;
}

// Chooses a screen in three steps: the one holding the centre of the given window, else the one
// holding the pointer, else the first. With no screens at all the result is a default WorkArea.
void Displays::overlay_work_area(std::int32_t pid, std::uint32_t window, WorkArea& out) {
    DisplayDriver& driver = driver_();
    const std::vector<AppKitScreen> screens = driver.screens();
    if (screens.empty()) {
        out = WorkArea{};
        return;
    }
    const double primary_height = screens.front().frame.h;
    const AppKitScreen* chosen = nullptr;
    if (pid > 0 && window != 0) {
        for (const auto& entry : driver.window_list()) {
            if (entry.owner_pid != pid || entry.number != window) continue;
            if (entry.bounds) {
                const QnRect& b = *entry.bounds;
                // The window's bounds count from the top and the screen frames from the bottom, so
                // the centre is flipped before the comparison. With a primary height of 900, a
                // window at y 100 and 200 high has its centre at 900 - 200 = 700.
                const QnPoint centre{b.x + b.w / 2, primary_height - (b.y + b.h / 2)};
                for (const auto& screen : screens) {
                    if (frame_holds(screen.frame, centre)) {
                        chosen = &screen;
                        break;
                    }
                }
            }
            // The first matching entry ends the search even if it has no bounds or its centre is
            // on no screen; the pointer then decides.
            break;
        }
    }
    if (!chosen) {
        if (auto pointer = driver.pointer()) {
            for (const auto& screen : screens) {
                if (frame_holds(screen.frame, pointer->location)) {
                    chosen = &screen;
                    break;
                }
            }
        }
    }
    if (!chosen) chosen = &screens.front();
    out = work_area_of(*chosen, primary_height, chosen->number.value_or(0));
}

bool Displays::overlay_screen_work_area(WorkArea& out, double display_id) {
    const std::uint32_t id = saturating_u32(display_id);
    const std::vector<AppKitScreen> screens = driver_().screens();
    for (const auto& screen : screens) {
        // A screen without a number counts as 0, so an id that saturates to 0 can match it.
        if (screen.number.value_or(0) != id) continue;
        // The caller's own number is handed back, not the converted one: 3.7 finds screen 3 and
        // returns 3.7.
        out = work_area_of(screen, screens.front().frame.h, display_id);
        return true;
    }
    return false;
}

bool Displays::primary_scale_factor(double& scale) {
    const std::vector<AppKitScreen> screens = driver_().screens();
    if (screens.empty()) return false;
    scale = screens.front().backing_scale;
    return true;
}

Displays& process_displays() {
    static auto* displays = new Displays();
    return *displays;
}

}  // namespace quendle::qn

extern "C" {

void qn_screens_start_monitoring(void) {
    quendle::qn::process_displays().start_monitoring();
}

void qn_refresh_screens_on_main(void) {
    quendle::qn::process_displays().refresh_on_main();
}

size_t qn_screens(QnScreen* out, size_t max) {
    return quendle::qn::process_displays().screens(out, max);
}

int32_t qn_mouse_location(double* x, double* y) {
    double px = 0, py = 0;
    // Read into locals first, so the caller's variables change only on success.
    if (!quendle::qn::process_displays().mouse_location(px, py)) return 0;
    *x = px;
    *y = py;
    return 1;
}

int32_t qn_window_bounds(uint32_t window, double* x, double* y, double* w, double* h) {
    quendle::qn::QnRect bounds;
    if (!quendle::qn::process_displays().window_bounds(window, bounds)) return 0;
    *x = bounds.x;
    *y = bounds.y;
    *w = bounds.w;
    *h = bounds.h;
    return 1;
}

void qn_overlay_work_area(int32_t pid, uint32_t window, WorkArea* out) {
    quendle::qn::process_displays().overlay_work_area(pid, window, *out);
}

int32_t qn_overlay_screen_work_area(WorkArea* out, double display_id) {
    return quendle::qn::process_displays().overlay_screen_work_area(*out, display_id) ? 1 : 0;
}

int32_t qn_primary_scale_factor(double* scale) {
    return quendle::qn::process_displays().primary_scale_factor(*scale) ? 1 : 0;
}

}  // extern "C"
