#pragma once
// The microphone as the platform reports it: the authorization for audio
// capture and the capture devices.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace quendle::macos {

// One audio input device, the element of the device list.
struct NativeInputDevice {
    std::string uid;   // empty when the system gives none
    std::string name;  // the localized name, empty when the system gives none
    bool is_default = false;

    friend bool operator==(const NativeInputDevice&, const NativeInputDevice&) = default;
};
// {"uid","name","isDefault"}, in that order.
Json to_json(const NativeInputDevice& device);

// The system's authorization for audio capture: 0 not determined,
// 1 restricted, 2 denied, 3 authorized.
std::int32_t microphone_permission_status();

// Every capture device in the system's order; empty when the platform gives
// no list or one that does not read.
std::vector<NativeInputDevice> input_devices();

// Reads the platform's device list: "uid" and "name" required, "isDefault"
// false when absent, other keys ignored, a repeated key an error. Invalid
// UTF-8 reads as U+FFFD. A list that does not read as a whole is empty.
std::vector<NativeInputDevice> read_input_devices(std::string_view json);

}  // namespace quendle::macos
