// The simulated displays, pointer and mouse buttons, the Core Graphics
// window list with bounds, and the overlay window as AppKit sees it.
#include "shell/headless/headless_app.h"
#include "sim/platform_state.h"

namespace quendle::sim {
namespace {

// NSPointInRect in the bottom-left space: the left and lower edges inside.
bool holds(const qn::QnRect& r, qn::QnPoint p) {
    // The test is half-open, so a point on the edge shared by two adjacent displays belongs to one
    // of them only: with frames 1440 wide starting at x 0 and 1440, x = 1440 fails the first and
    // passes the second.
    return r.x <= p.x && p.x < r.x + r.w && r.y <= p.y && p.y < r.y + r.h;
}

// Converts between y-up and y-down space, and the same call works in both directions. The far edge
// is subtracted because the origin corner changes sides: with main_top 900, y 100 and height 200
// become y 600, and flipping that again gives 900 - (600 + 200) = 100.
qn::QnRect flipped(const qn::QnRect& r, double main_top) {
    return qn::QnRect{r.x, main_top - (r.y + r.h), r.w, r.h};
}

}  // namespace

// Compares the coordinates exactly, without tolerance, so a fractional shift of a frame already
// makes two displays unequal.
bool SimDisplay::operator==(const SimDisplay& o) const {
    auto same = [](const qn::QnRect& a, const qn::QnRect& b) {
        return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
    };
    return id == o.id && main == o.main && same(frame, o.frame) &&
           same(visible_frame, o.visible_frame) && scale == o.scale;
}

// Turns the shell's y-down monitors into y-up displays. The first monitor at (0, 0) becomes the
// main one, on which both spaces are anchored. Ids follow list position from 1, so a reordered
// list gives the same monitor another id.
std::vector<SimDisplay> displays_from_monitors(const shell::Monitors& monitors) {
    const shell::Monitor* main = nullptr;
    for (const auto& m : monitors.list) {
        if (m.geometry.x == 0 && m.geometry.y == 0) {
            main = &m;
            break;
        }
    }
    auto rect = [](const shell::Area& a) { return qn::QnRect{a.x, a.y, a.width, a.height}; };
    // With no monitor at the origin the whole screen stands in as one main display with id 1 and
    // scale 1. It starts at y 0 and is its own reference, so it needs no flip. A screen without
    // area yields no displays at all.
    if (!main) {
        const shell::Area& s = monitors.screen;
        if (s.width <= 0 || s.height <= 0) return {};
        const qn::QnRect whole{0, 0, s.width, s.height};
        return {SimDisplay{1, true, whole, whole, 1}};
    }
    // The main monitor starts at y 0, so its height is also its top edge in y-up space. With 900
    // here, a monitor 600 high placed below it at y 900 lands at 900 - 1500 = -600.
    const double main_top = main->geometry.height;
    std::vector<SimDisplay> out;
    std::uint32_t id = 1;
    for (const auto& m : monitors.list) {
        // Comparing addresses rather than positions keeps a second monitor at (0, 0) from being
        // marked main too, and it relies on the loop walking the list by reference.
        out.push_back(SimDisplay{id++, &m == main, flipped(rect(m.geometry), main_top),
                                 flipped(rect(m.workarea), main_top), m.scale});
    }
    return out;
}

// Centres a new window in the visible frame of the display under the pointer, or of the main
// display when the pointer is on none. The pointer is y-up and the result y-down.
qn::QnRect new_window_bounds(const std::vector<SimDisplay>& displays, qn::QnPoint pointer) {
    const SimDisplay* chosen = nullptr;
    double main_top = 0;
    // This pass is needed even when the pointer is on another display, because flipping always
    // measures from the main display's top.
    for (const auto& d : displays) {
        if (d.main) {
            main_top = d.frame.y + d.frame.h;
            if (!chosen) chosen = &d;
        }
    }
    for (const auto& d : displays) {
        if (holds(d.frame, pointer)) {
            chosen = &d;
            break;
        }
    }
    if (!chosen) return qn::QnRect{0, 0, kNewWindowWidth, kNewWindowHeight};
    const qn::QnRect area = flipped(chosen->visible_frame, main_top);
    return qn::QnRect{area.x + (area.w - kNewWindowWidth) / 2,
                      area.y + (area.h - kNewWindowHeight) / 2, kNewWindowWidth, kNewWindowHeight};
}

void Platform::take_system_displays(shell::App* app) {
    if (!app) return;
    // The shell is asked before the mutex is taken, so the lock covers only the state update.
    auto displays = displays_from_monitors(app->monitors());
    bool notify;
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(mu_);
        state_->system_displays = std::move(displays);
        // Displays given to set_displays take precedence over the system ones, so observers hear
        // nothing while they are in place. The system list is still stored.
        notify = !state_->displays;
        // The observers are copied so they can run unlocked. One that calls displays() would
        // otherwise lock the non-recursive mutex a second time.
        observers = state_->screen_observers;
    }
    // This runs on the main thread already (the shell's change callback).
    if (notify) {
        for (const auto& changed : observers) changed();
    }
}

void Platform::notify_screen_change() {
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(mu_);
        observers = state_->screen_observers;
    }
    // The lambda refers to the local copy, so it depends on run_on_main_sync finishing before this
    // method returns.
    auto run = [&] {
        for (const auto& changed : observers) changed();
    };
    if (shell::App* app = bound_.load()) {
        app->run_on_main_sync(run);
    } else {
        run();
    }
}

void Platform::set_displays(std::vector<SimDisplay> displays) {
    {
        std::lock_guard lock(mu_);
        state_->displays = std::move(displays);
    }
    // The lock scope has to end first, since notify_screen_change takes the same mutex.
    notify_screen_change();
}

std::vector<SimDisplay> Platform::displays() {
    std::lock_guard lock(mu_);
    return state_->effective_displays();
}

void Platform::set_pointer(qn::QnPoint location) {
    std::lock_guard lock(mu_);
    state_->pointer = location;
}

qn::QnPoint Platform::pointer() {
    auto reading = read_pointer();
    // Without any reading the caller gets a default point, so a missing pointer can't be told from
    // a real one here. read_pointer keeps the difference.
    return reading ? reading->first : qn::QnPoint{};
}

void Platform::hold_buttons(std::uint32_t buttons) {
    std::lock_guard lock(mu_);
    state_->held_buttons = buttons;
}

// Gathers what resolve_pointer needs in one snapshot, main_top included, so that the later
// conversion matches the displays of the same moment. It doesn't lock, so the caller must hold the
// mutex.
Platform::PointerSource Platform::pointer_source(const State& s) {
    return PointerSource{s.pointer, s.held_buttons, s.main_top()};
}

std::optional<std::pair<qn::QnPoint, std::uint32_t>> Platform::resolve_pointer(
    const PointerSource& source) {
    // A pointer set through set_pointer is already y-up and replaces the shell's entirely, buttons
    // included.
    if (source.set) return std::make_pair(*source.set, source.held);
    // The shell's pointer is in its window space, y down from the main display's top.
    shell::App* app = bound_.load();
    auto shell_pointer = app ? app->pointer() : shell::headless::default_pointer();
    if (!shell_pointer) return std::nullopt;
    // A point has no height, so the flip is a plain subtraction: main_top 900 and a shell y of 100
    // give 800. Buttons from hold_buttons add to those the shell reports.
    return std::make_pair(qn::QnPoint{shell_pointer->x, source.main_top - shell_pointer->y},
                          source.held | shell_pointer->buttons);
}

std::optional<std::pair<qn::QnPoint, std::uint32_t>> Platform::read_pointer() {
    PointerSource source;
    {
        std::lock_guard lock(mu_);
        source = pointer_source(*state_);
    }
    return resolve_pointer(source);
}

void Platform::move_window(std::uint32_t window, qn::QnRect bounds) {
    std::lock_guard lock(mu_);
    for (auto& w : state_->windows) {
        if (w.number == window) w.bounds = bounds;
    }
}

std::optional<qn::QnRect> Platform::window_bounds(std::uint32_t window) {
    std::lock_guard lock(mu_);
    const State::Window* w = state_->window(window);
    if (!w) return std::nullopt;
    return w->bounds;
}

// Methods here announce themselves by name through begin before they touch the state. Where the
// result is checked, true makes the method return its failure value without doing the work.
class DisplayPart final : public qn::DisplayDriver {
  public:
    explicit DisplayPart(Platform& p) : p_(p) {}

    bool on_event_loop_thread() override {
        shell::App* app = p_.bound_.load();
        return app && app->on_main_thread();
    }

    std::vector<qn::AppKitScreen> screens() override {
        if (p_.begin("appkit.screens")) return {};
        std::lock_guard lock(p_.mu_);
        std::vector<qn::AppKitScreen> out;
        for (const auto& d : p_.state_->effective_displays()) {
            qn::AppKitScreen screen{d.frame, d.visible_frame, d.id, d.scale};
            if (d.main) {
                // The main display goes to the front whatever its place in the list, as AppKit
                // puts the primary screen first. The others keep their order.
                out.insert(out.begin(), screen);
            } else {
                out.push_back(screen);
            }
        }
        return out;
    }

    std::optional<qn::PointerReading> pointer() override {
        Platform::PointerSource source;
        // The callback given to begin fills source, so resolve_pointer can then run without the
        // lock.
        if (p_.begin("appkit.pointer", read_source(source))) return std::nullopt;
        auto reading = p_.resolve_pointer(source);
        if (!reading) return std::nullopt;
        return qn::PointerReading{reading->first, reading->second};
    }

    void observe_screen_changes(std::function<void()> changed) override {
        (void)p_.begin("appkit.observe_screens");
        std::lock_guard lock(p_.mu_);
        p_.state_->screen_observers.push_back(std::move(changed));
    }

    void add_repeating_timer(Millis interval, std::function<void()> tick) override {
        // Without an application there is no run loop to fire it.
        (void)p_.begin("runloop.add_timer");
        if (shell::App* app = p_.bound_.load()) app->add_repeating_timer(interval, std::move(tick));
    }

    std::optional<qn::WindowPointer> window_pointer(qn::WindowHandle handle) override {
        Platform::PointerSource source;
        if (p_.begin("appkit.window", read_source(source))) return std::nullopt;
        shell::App* app = p_.bound_.load();
        if (!app) return std::nullopt;
        const shell::WindowState s = app->native_window_state(handle);
        if (!s.exists) return std::nullopt;
        auto pointer = p_.resolve_pointer(source);
        if (!pointer) return std::nullopt;
        // The shell's window frame is flipped with the main_top of the pointer's own snapshot,
        // which keeps both in one space. With main_top 900, a window at y 200 and 300 high has its
        // lower edge at 400, so a pointer at y 450 reads as 50.
        const qn::QnRect frame = flipped(qn::QnRect{s.x, s.y, s.width, s.height}, source.main_top);
        return qn::WindowPointer{
            s.visible, s.width, qn::QnPoint{pointer->first.x - frame.x, pointer->first.y - frame.y},
            pointer->second};
    }

    void set_ignores_mouse_events(qn::WindowHandle handle, bool ignore) override {
        if (p_.begin("appkit.set_ignores_mouse")) return;
        if (shell::App* app = p_.bound_.load()) (void)app->set_click_through(handle, ignore);
    }

    void set_hides_on_deactivate(qn::WindowHandle, bool) override {
        // A window of ours never hides when another application is active.
        (void)p_.begin("appkit.set_hides_on_deactivate");
    }

    std::optional<std::vector<std::uint32_t>> active_displays(std::size_t max) override {
        if (p_.begin("cg.active_displays")) return std::nullopt;
        std::lock_guard lock(p_.mu_);
        std::vector<std::uint32_t> ids;
        for (const auto& d : p_.state_->effective_displays()) {
            // Checked before adding, so a max of 0 gives an empty list rather than a failure.
            if (ids.size() == max) break;
            ids.push_back(d.id);
        }
        return ids;
    }

    std::uint32_t main_display() override {
        if (p_.begin("cg.main_display")) return 0;
        std::lock_guard lock(p_.mu_);
        for (const auto& d : p_.state_->effective_displays()) {
            if (d.main) return d.id;
        }
        return 0;
    }

    qn::QnRect display_bounds(std::uint32_t display) override {
        if (p_.begin("cg.display_bounds")) return {};
        std::lock_guard lock(p_.mu_);
        const double main_top = p_.state_->main_top();
        for (const auto& d : p_.state_->effective_displays()) {
            // The result is y-down from the main display's top, so the main display itself comes
            // out at y 0. An unknown id gives an empty rectangle.
            if (d.id == display) return flipped(d.frame, main_top);
        }
        return {};
    }

    std::optional<qn::QnPoint> event_location() override {
        Platform::PointerSource source;
        if (p_.begin("cg.event_location", read_source(source))) return std::nullopt;
        auto reading = p_.resolve_pointer(source);
        if (!reading) return std::nullopt;
        // Undoes the y-up conversion of resolve_pointer, with the same main_top it used.
        return qn::QnPoint{reading->first.x, source.main_top - reading->first.y};
    }

    std::vector<qn::WindowListEntry> window_list() override {
        if (p_.begin("cg.window_list")) return {};
        std::lock_guard lock(p_.mu_);
        std::vector<qn::WindowListEntry> out;
        for (const auto& w : p_.state_->windows) out.push_back({w.owner, w.number, w.bounds});
        return out;
    }

    std::vector<qn::WindowListEntry> window_list_for(std::uint32_t number) override {
        if (p_.begin("cg.window_list_for")) return {};
        std::lock_guard lock(p_.mu_);
        const Platform::State::Window* w = p_.state_->window(number);
        if (!w) return {};
        return {qn::WindowListEntry{w->owner, w->number, w->bounds}};
    }

  private:
    // The returned function writes through a reference, so source must outlive its use. The
    // callers keep it on their stack across the call to begin.
    static std::function<void(Platform::State&)> read_source(Platform::PointerSource& source) {
        return [&source](Platform::State& s) { source = Platform::pointer_source(s); };
    }
    Platform& p_;
};

std::unique_ptr<qn::DisplayDriver> make_display_part(Platform& platform) {
    return std::make_unique<DisplayPart>(platform);
}

}  // namespace quendle::sim

quendle::qn::DisplayDriver& quendle::qn::platform_display_driver() {
    return sim::platform().display_driver();
}
