#pragma once
// The IOHID side of the Fn monitors: the keyboards' Fn elements, found by
// usage and read by callback and by polling. Callbacks and polls run on
// "quendle-iohid-fn-listener", where the manager is scheduled.

#include <cstdint>
#include <optional>
#include <vector>

#include "common/guarded.h"
#include "quendle/native/qn_keyboard.h"

namespace quendle::macos {

class KeyMonitors;

inline constexpr std::uint32_t kKeyboardUsagePage = 1;  // generic desktop
inline constexpr std::uint32_t kKeyboardUsage = 6;
inline constexpr std::uint32_t kFnUsagePage = 255;
inline constexpr std::uint32_t kFnUsage = 3;

struct FnHidElement {
    std::optional<std::int64_t> idle_value;  // 0 when it read 0 at discovery
    QnHidRef element = 0;
};

struct FnHidDevice {
    std::vector<FnHidElement> elements;  // never empty
    QnHidRef device = 0;
    std::vector<QnHidRef> element_array;  // as the manager matched them
};

struct FnHidState {
    std::optional<std::vector<QnHidRef>> device_set;
    std::vector<FnHidDevice> devices;
    bool ready = false;  // `devices` is not empty
};

// The context of both HID callbacks, boxed once per monitor.
struct HidCallbackContext {
    explicit HidCallbackContext(KeyMonitors& monitors) : monitors(monitors) {}
    KeyMonitors& monitors;  // the application, the key state and IOHID_STATUS
    QnHidRef manager = 0;
    Guarded<FnHidState> state;
};

struct DiscoveredFnDevices {
    std::optional<std::vector<QnHidRef>> device_set;
    std::vector<FnHidDevice> devices;
};
DiscoveredFnDevices discover_fn_devices(QnHidRef manager);
// Discovers again and sets IOHID_STATUS to ready or no Fn element.
void refresh_fn_hid_state(HidCallbackContext& context);
std::optional<std::int64_t> read_hid_value(QnHidRef device, QnHidRef element);
bool fn_element_pressed(std::int64_t value, std::optional<std::int64_t> idle_value);
// Any element of any recorded device reads as pressed now.
bool any_fn_element_pressed(HidCallbackContext& context);

void hid_input_value_callback(void* context, std::int32_t result, const QnHidValue* value);
void hid_device_matching_callback(void* context, std::int32_t result, QnHidRef device);

}  // namespace quendle::macos
