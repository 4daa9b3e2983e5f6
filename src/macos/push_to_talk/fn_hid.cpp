/*
 * Finds the Fn elements of the attached keyboards and turns their values into pressed or released
 * observations for KeyMonitors::observe_fn. run_iohid_monitor sets up the manager, discovers the
 * elements and then polls them until the monitors stop, while the same run loop delivers the input
 * and device callbacks. Discovery fills the guarded FnHidState, which both the polling and the
 * input callback look elements up in. A device arrival replaces that state as a whole.
 */
#include "macos/push_to_talk/fn_hid.h"

#include <array>
#include <string>

#include "common/debug_log.h"
#include "macos/push_to_talk/key_monitors.h"
#include "macos/push_to_talk/keyboard_permissions.h"

namespace quendle::macos {
namespace {

// The discovery arrays have these fixed sizes, and the iterator arithmetic there relies on the
// returned counts not exceeding them.
constexpr std::size_t kMaxDevices = 64;
constexpr std::size_t kMaxElements = 16;

const char* word(bool value) {
    return value ? "true" : "false";
}

void set_status(KeyMonitors& monitors, IohidStatus status) {
    monitors.seams().iohid_status.store(static_cast<std::uint8_t>(status),
                                        std::memory_order_release);
}

}  // namespace

// None means the read failed, which callers must keep apart from a value of 0.
std::optional<std::int64_t> read_hid_value(QnHidRef device, QnHidRef element) {
    std::int64_t value = 0;
    if (!qn_hid_device_get_value(device, element, &value)) return std::nullopt;
    return value;
}

// With an idle value, anything different from it is pressed; without one, anything but 0 is.
// Discovery records only 0 or none, so for its elements 0 is released and 1 is pressed in both
// cases.
bool fn_element_pressed(std::int64_t value, std::optional<std::int64_t> idle_value) {
    return idle_value ? value != *idle_value : value != 0;
}

DiscoveredFnDevices discover_fn_devices(QnHidRef manager) {
    DiscoveredFnDevices out;
    std::array<QnHidRef, kMaxDevices> devices{};
    const std::size_t n = qn_hid_manager_copy_devices(manager, devices.data(), devices.size());
    // device_set stays empty here, which tells "no device at all" apart from devices without an Fn
    // element.
    if (n == 0) return out;
    out.device_set.emplace(devices.begin(), devices.begin() + static_cast<std::ptrdiff_t>(n));
    for (QnHidRef device : *out.device_set) {
        std::array<QnHidRef, kMaxElements> elements{};
        const std::size_t m = qn_hid_device_copy_matching_elements(
            device, kFnUsagePage, kFnUsage, elements.data(), elements.size());
        FnHidDevice found;
        found.device = device;
        found.element_array.assign(elements.begin(),
                                   elements.begin() + static_cast<std::ptrdiff_t>(m));
        for (QnHidRef element : found.element_array) {
            const auto value = read_hid_value(device, element);
            // An element that cannot be read now is left out until a later discovery.
            if (!value) continue;
            found.elements.push_back(
                FnHidElement{*value == 0 ? std::optional<std::int64_t>(0) : std::nullopt, element});
        }
        // Dropping devices without a readable element keeps the rule that ready rests on: a
        // non-empty list has at least one element to poll.
        if (!found.elements.empty()) out.devices.push_back(std::move(found));
    }
    return out;
}

void refresh_fn_hid_state(HidCallbackContext& context) {
    // The slow device queries run before the state lock is taken; only the finished lists are
    // moved in under it.
    DiscoveredFnDevices found = discover_fn_devices(context.manager);
    // Counted before the move below, which takes the lists out of `found`.
    const std::size_t n = found.devices.size();
    std::size_t m = 0;
    for (const auto& device : found.devices) m += device.elements.size();
    debug_log("iohid: refresh -> devices=" + std::to_string(n) +
              " fn_elements=" + std::to_string(m) + " ready=" + word(n > 0));
    context.state.with([&](FnHidState& state) {
        state.device_set = std::move(found.device_set);
        state.devices = std::move(found.devices);
        state.ready = n > 0;
    });
    set_status(context.monitors, n > 0 ? IohidStatus::ready : IohidStatus::no_fn_element);
}

bool any_fn_element_pressed(HidCallbackContext& context) {
    // The lock is held over the device reads, so a refresh cannot replace the lists during the
    // walk. A failed read counts as not pressed, and the first pressed element ends the search.
    return context.state.with([](const FnHidState& state) {
        for (const auto& device : state.devices) {
            for (const auto& element : device.elements) {
                const auto value = read_hid_value(device.device, element.element);
                if (value && fn_element_pressed(*value, element.idle_value)) return true;
            }
        }
        return false;
    });
}

void hid_device_matching_callback(void* context, std::int32_t result, QnHidRef) {
    if (result != 0 || !context) return;
    debug_log("iohid: device matched/arrived, refreshing elements");
    refresh_fn_hid_state(*static_cast<HidCallbackContext*>(context));
}

void hid_input_value_callback(void* context, std::int32_t result, const QnHidValue* value) {
    if (result != 0 || !context || !value) return;
    std::uint32_t page = 0;
    std::uint32_t usage = 0;
    if (!qn_hid_element_usage(value->element, &page, &usage) || page != kFnUsagePage ||
        usage != kFnUsage)
        return;
    auto& hid = *static_cast<HidCallbackContext*>(context);
    // Three outcomes: pressed, released, or none when the element is not in the recorded lists,
    // for example before the first refresh. The observation is made after the state lock is
    // released, since observe_fn goes on to take other locks.
    const auto pressed = hid.state.with([&](const FnHidState& state) -> std::optional<bool> {
        for (const auto& device : state.devices) {
            for (const auto& element : device.elements) {
                if (element.element == value->element)
                    return fn_element_pressed(value->integer, element.idle_value);
            }
        }
        return std::nullopt;
    });
    if (!pressed) return;
    debug_log("iohid-callback: value=" + std::to_string(value->integer) +
              " pressed=" + word(*pressed));
    hid.monitors.observe_fn(FnInputSource::IohidRaw, *pressed);
}

// Body of the IOHID thread. Matching and callbacks are set before the manager is scheduled and
// opened, so devices reported from the first run of the loop on already reach them. Failing to
// create or open the manager sets the status to unavailable, tells the pages and ends the thread;
// the other monitors go on.
void KeyMonitors::run_iohid_monitor() {
    HidCallbackContext& hid = *hid_;
    hid.manager = qn_hid_manager_create();
    if (!hid.manager) {
        set_status(*this, IohidStatus::unavailable);
        debug_log("iohid: manager create failed");
        with_app([](shell::App& app) { (void)app.emit("fn-hid-listener-unavailable", nullptr); });
        return;
    }
    qn_hid_manager_set_device_matching(hid.manager, kKeyboardUsagePage, kKeyboardUsage);
    qn_hid_manager_set_input_value_matching(hid.manager, kFnUsagePage, kFnUsage);
    // The callbacks get a raw pointer to the context that hid_ owns, so it must stay alive as long
    // as the manager can call them.
    qn_hid_manager_register_input_value_callback(hid.manager, hid_input_value_callback, &hid);
    qn_hid_manager_register_device_matching_callback(hid.manager, hid_device_matching_callback,
                                                     &hid);
    qn_hid_manager_schedule(hid.manager);
    const std::int32_t opened = qn_hid_manager_open(hid.manager);
    debug_log("iohid: open result=" + std::to_string(opened));
    if (opened != 0) {
        set_status(*this, IohidStatus::unavailable);
        // This event carries the open result as its payload, while a failed create sends null.
        with_app([opened](shell::App& app) {
            (void)app.emit("fn-hid-listener-unavailable", Json(opened));
        });
        return;
    }
    (void)qn_run_loop_run_for(static_cast<std::uint32_t>(kHidFirstRun.count()), false);
    // The matching callback may have refreshed already during the first run, but without any
    // matching device only this call moves the status on from starting.
    refresh_fn_hid_state(hid);
    // Whatever the refresh found: the pages only wait for the monitor to settle.
    seams_.scheduler.schedule("", kHidReady, [this] {
        with_app([](shell::App& app) { (void)app.emit("fn-hid-listener-ready", nullptr); });
    });
    // Starting from released means a key already held is reported as a press by the first poll.
    bool last = false;
    while (!stopping()) {
        (void)qn_run_loop_run_for(static_cast<std::uint32_t>(kHidPoll.count()), true);
        const bool pressed = any_fn_element_pressed(hid);
        // Only changes are passed on. The callback reports the same key under IohidRaw, and the
        // two sources stay distinct for the machine.
        if (pressed == last) continue;
        last = pressed;
        debug_log(std::string("iohid-poll: pressed=") + word(pressed));
        observe_fn(FnInputSource::IohidPoll, pressed);
    }
}

}  // namespace quendle::macos
