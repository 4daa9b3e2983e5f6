/*
 * Builds the simulated system, hands out its drivers and lets calls to it be scripted. The
 * constructor fills one State and makes the parts that the driver getters return; the functions at
 * the end reach them through the installed Platform or a process-wide one. A named call goes
 * through begin or plan, which log and count it under mu_ and pick up the actions, faults and
 * delays set with on_call, fail and delay. Actions and waits happen with the mutex released, so an
 * action may call the platform again.
 */
#include "sim/platform.h"

#include <atomic>

#include "common/unicode.h"
#include "shell/headless/headless_app.h"
#include "sim/platform_state.h"

namespace quendle::sim {
namespace {

// What the letter keys of a US layout type with Command.
std::map<std::uint16_t, std::u16string> us_command_keys() {
    // The index is the key code: d stands at 2 and b at 11. Code 10 has no letter, so a zero holds
    // its place and the loop skips it. The bound of 18 covers the ten letters before the gap, the
    // gap and the seven after it.
    const char16_t* letters = u"asdfhgzxcv\0bqweryt";
    std::map<std::uint16_t, std::u16string> keys;
    for (std::uint16_t k = 0; k < 18; ++k) {
        if (letters[k]) keys[k] = std::u16string(1, letters[k]);
    }
    // The other nine letters have scattered codes and are listed as pairs, which makes up all 26.
    for (auto [k, c] : {std::pair{31, u'o'},
                        {32, u'u'},
                        {34, u'i'},
                        {35, u'p'},
                        {37, u'l'},
                        {38, u'j'},
                        {40, u'k'},
                        {45, u'n'},
                        {46, u'm'}}) {
        keys[static_cast<std::uint16_t>(k)] = std::u16string(1, c);
    }
    return keys;
}

// The platform a ScopedPlatform has put in place, or null when there is none. It is not owned
// here.
std::atomic<Platform*> g_installed{nullptr};

}  // namespace

Platform::Platform(Clock& clock, Scheduler& scheduler)
    : clock_(clock),
      scheduler_(scheduler),
      own_pid_(kOwnPid),
      state_(std::make_unique<State>()),
      self_(std::make_shared<std::atomic<Platform*>>(this)) {
    // Until an application is bound, its monitors are the headless shell's.
    state_->system_displays = displays_from_monitors(shell::headless::default_monitors());
    // The getters below dereference these pointers without a test, so each part has to be made
    // here, before anyone can ask for a driver.
    system_ = make_system_part(*this);
    display_ = make_display_part(*this);
    ax_ = make_accessibility_part(*this);
    pasteboard_ = make_pasteboard_part(*this);
    keyboard_ = make_keyboard_part(*this);
    main_ = make_main_part(*this);
    opener_ = make_opener_part(*this);
    permissions_ = make_permission_part(*this);
    audio_ = make_audio_part(*this);
    key_monitor_ = make_key_monitor_part(*this);
    audio_routes_ = make_audio_route_part(*this);
    capture_ = make_capture_part(*this);
    files_ = make_recording_file_part(*this);
    cues_ = make_cue_part(*this);
    state_->command_keys = us_command_keys();
    state_->input_devices = {qn::AudioDevice{kBuiltInMicrophoneUid, kBuiltInMicrophoneName}};
    // The defaults are held as uids, so each must name a device in the list set just before it.
    state_->default_input = kBuiltInMicrophoneUid;
    state_->output_devices = {qn::AudioDevice{kBuiltInOutputUid, kBuiltInOutputName}};
    state_->default_output = kBuiltInOutputUid;
    State::Element wide;
    wide.system_wide = true;
    state_->system_wide = state_->new_element(std::move(wide));
    // Quendle itself runs, with its window in front, until something else is.
    State::App own;
    own.pid = own_pid_;
    own.bundle_id = kOwnBundle;
    own.bundle_path = "/Applications/Quendle.app";
    State::Element own_element;
    own_element.pid = own_pid_;
    own_element.app_pid = own_pid_;
    own_element.attributes["AXRole"] = AXValue::of_text("AXApplication");
    own.element = state_->new_element(std::move(own_element));
    // `own` is moved away here, which is why the lines after it use own_pid_ and not own.pid.
    state_->apps.emplace(own_pid_, std::move(own));
    state_->parents[own_pid_] = 1;
    state_->frontmost = own_pid_;
    add_window(own_pid_);
    add_keyboard(true);
}

// The monitor callback from bind_main keeps its own share of self_, so it can outlive the
// platform. Once null is stored, a later call of it finds no platform and does nothing.
Platform::~Platform() {
    self_->store(nullptr);
}

qn::Drivers Platform::drivers() {
    return qn::Drivers{*system_, *ax_, *pasteboard_, *keyboard_, *main_, clock_};
}

qn::SystemDrivers Platform::system_drivers() {
    return qn::SystemDrivers{*opener_, *permissions_, *audio_};
}

qn::KeyMonitorDriver& Platform::key_monitor_driver() {
    return *key_monitor_;
}

qn::DisplayDriver& Platform::display_driver() {
    return *display_;
}

qn::AudioRouteDriver& Platform::audio_route_driver() {
    return *audio_routes_;
}

// The pointer is kept twice: in the state under mu_, and in the atomic bound_, which the callback
// reads without the lock. Null unbinds and stops there, leaving the displays as they are. The
// callback looks up the application bound when it runs, not the one it was registered with.
void Platform::bind_main(shell::App* app) {
    {
        std::lock_guard lock(mu_);
        state_->main_app = app;
    }
    bound_.store(app);
    if (!app) return;
    take_system_displays(app);
    app->on_monitors_changed([self = self_] {
        if (Platform* p = self->load()) p->take_system_displays(p->bound_.load());
    });
}

// Must be called with mu_ held, as begin and plan do. It only collects what is due and runs
// nothing itself, so the caller can release the mutex before acting on it.
void Platform::record_call(State& s, const std::string& name,
                           std::vector<std::function<void()>>& due,
                           std::optional<std::int32_t>& fault, Millis& wait) {
    // Timers call in every 16 ms for as long as the process runs: the
    // log keeps the newest names only.
    if (s.calls.size() == Platform::kCallLogSize) s.calls.pop_front();
    s.calls.push_back(name);
    auto count = s.counts.find(name);
    if (count == s.counts.end()) count = s.counts.emplace(name, 0).first;
    // Counting starts at 1, so a script with nth 1 fires on the first call. The counts aren't
    // trimmed with the log, so they stay right after old names have dropped out of it.
    const std::size_t n = ++count->second;
    for (const auto& script : s.scripts) {
        if (script.name == name && script.nth == n) due.push_back(script.action);
    }
    // `remaining` above 0 is used up call by call, 0 means switched off, and a negative number
    // never runs out. After fail(name, 2, e) the next two calls get e and the third gets none.
    if (auto it = s.faults.find(name); it != s.faults.end() && it->second.remaining != 0) {
        if (it->second.remaining > 0) --it->second.remaining;
        fault = it->second.error;
    }
    if (auto it = s.delays.find(name); it != s.delays.end() && it->second.remaining != 0) {
        if (it->second.remaining > 0) --it->second.remaining;
        wait = it->second.wait;
    }
}

// `read` runs exactly once if given, and also when a fault is due; the fault is returned for the
// caller to act on.
std::optional<std::int32_t> Platform::begin(const std::string& name,
                                            const std::function<void(State&)>& read) {
    std::vector<std::function<void()>> due;
    std::optional<std::int32_t> fault;
    Millis wait{0};
    bool read_done = false;
    {
        std::lock_guard lock(mu_);
        record_call(*state_, name, due, fault, wait);
        // With nothing due, the call is logged and the state read under one lock, so no other
        // thread can change the state in between. Otherwise the read waits until after the actions
        // and the sleep, to see what they changed.
        if (read && due.empty() && wait.count() == 0) {
            read(*state_);
            read_done = true;
        }
    }
    for (const auto& action : due) action();
    if (wait.count() > 0) clock_.sleep_for(wait);
    if (read && !read_done) {
        std::lock_guard lock(mu_);
        read(*state_);
    }
    return fault;
}

// Does the same bookkeeping as begin but doesn't sleep: the delay and the fault go back to the
// caller. Due actions have already run by then.
Platform::Plan Platform::plan(const std::string& name) {
    std::vector<std::function<void()>> due;
    Plan plan;
    {
        std::lock_guard lock(mu_);
        record_call(*state_, name, due, plan.fault, plan.delay);
    }
    for (const auto& action : due) action();
    return plan;
}

std::vector<std::string> Platform::calls() {
    std::lock_guard lock(mu_);
    return std::vector<std::string>(state_->calls.begin(), state_->calls.end());
}

// Replaces an earlier delay for the same name. A negative `times` lasts for good, and 0 turns the
// delay off.
void Platform::delay(const std::string& name, Millis delay, int times) {
    std::lock_guard lock(mu_);
    state_->delays[name] = State::Delay{times, delay};
}

std::size_t Platform::call_count(const std::string& name) {
    std::lock_guard lock(mu_);
    auto it = state_->counts.find(name);
    return it == state_->counts.end() ? 0 : it->second;
}

void Platform::fail(const std::string& name, int times, std::int32_t ax_error) {
    std::lock_guard lock(mu_);
    state_->faults[name] = State::Fault{times, ax_error};
}

// Scripts add up, so several can wait on one name. `nth` counts from the platform's start and not
// from this call: if the name was called three times before, the next call is number 4.
void Platform::on_call(const std::string& name, int nth, std::function<void()> action) {
    std::lock_guard lock(mu_);
    state_->scripts.push_back(
        State::Script{name, static_cast<std::size_t>(nth), std::move(action)});
}

// The text, the reaction and the delay are copied under the lock, because type_into takes mu_
// itself and must run after it is released. Without a given text the pasteboard's is used, as it
// stands now and not when a late field reacts. A missing element, one that is no field, or no text
// at all ends the paste quietly.
void Platform::paste_into(ElementRef target, std::optional<std::string> text) {
    Reaction reaction;
    Millis delay{0};
    {
        std::lock_guard lock(mu_);
        State::Element* e = state_->element(target);
        if (!e || !e->field) return;
        if (!text) text = state_->plain_text();
        if (!text) return;
        reaction = e->field->reaction;
        delay = e->field->delay;
        if (reaction == Reaction::other_text) text = e->field->other_text;
    }
    if (reaction == Reaction::never) return;
    // The lambda holds copies of the reference and the text, since it may run long after this
    // function has returned. type_into looks the element up again, so a field gone by then gets
    // nothing.
    auto apply = [this, target, text = *text] { type_into(target, text); };
    if (reaction == Reaction::late) {
        scheduler_.schedule("sim-field", delay, apply);
    } else {
        apply();
    }
}

// Replaces the selection with the text and leaves the caret behind it. With the value "hello", the
// selection {1, 3} and the text "i", the value becomes "hio" and the selection {2, 0}. Positions
// count UTF-16 units, hence the conversion both ways; a character outside the basic plane counts
// as two.
void Platform::type_into(ElementRef target, const std::string& text) {
    std::lock_guard lock(mu_);
    State::Element* e = state_->element(target);
    if (!e || !e->field) return;
    State::Field& f = *e->field;
    std::u16string units = utf8_to_utf16(f.value);
    const auto size = static_cast<std::int64_t>(units.size());
    // A selection may lie outside the text, and replace() throws for a start past the end. The
    // length is limited by what remains after `at`: with 5 units, location 4 and length 9 give one
    // unit to replace.
    const std::int64_t at = std::clamp<std::int64_t>(f.selection.location, 0, size);
    const std::int64_t length = std::clamp<std::int64_t>(f.selection.length, 0, size - at);
    const std::u16string inserted = utf8_to_utf16(text);
    units.replace(static_cast<std::size_t>(at), static_cast<std::size_t>(length), inserted);
    f.value = utf16_to_utf8(units);
    f.selection = AXRange{at + static_cast<std::int64_t>(inserted.size()), 0};
}

// An installed platform goes first. The process-wide one is made on the first call that finds
// none, and is never deleted, so it stays usable while the process exits.
Platform& platform() {
    if (Platform* installed = g_installed.load()) return *installed;
    static Platform* process_platform = new Platform(system_clock(), thread_scheduler());
    return *process_platform;
}

// Remembers what was installed before and puts it back at the end, so scopes can nest but must end
// in reverse order. The platform given must outlive the scope.
ScopedPlatform::ScopedPlatform(Platform& platform) : previous_(g_installed.exchange(&platform)) {}
ScopedPlatform::~ScopedPlatform() {
    g_installed.store(previous_);
}

}  // namespace quendle::sim

// This and the three functions below ask platform() afresh on each call, so which platform's
// drivers come back depends on the one installed at that moment.
quendle::qn::Drivers quendle::qn::platform_drivers() {
    return sim::platform().drivers();
}

quendle::qn::SystemDrivers quendle::qn::platform_system_drivers() {
    return sim::platform().system_drivers();
}

quendle::qn::KeyMonitorDriver& quendle::qn::platform_key_monitor_driver() {
    return sim::platform().key_monitor_driver();
}

quendle::qn::AudioRouteDriver& quendle::qn::platform_audio_route_driver() {
    return sim::platform().audio_route_driver();
}
