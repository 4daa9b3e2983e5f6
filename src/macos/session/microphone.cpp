/*
 * Asks the platform for its capture permission and its device list, and turns the list's JSON text
 * into typed devices, all or nothing.
 */
#include "macos/session/microphone.h"

#include <memory>

#include "common/unicode.h"
#include "quendle/native/qn_native_dictation.h"

namespace quendle::macos {

Json to_json(const NativeInputDevice& device) {
    return Json{{"uid", device.uid}, {"name", device.name}, {"isDefault", device.is_default}};
}

std::int32_t microphone_permission_status() {
    return qn_microphone_permission_status();
}

std::vector<NativeInputDevice> input_devices() {
    // The text belongs to this function and goes back through qn_free_string on every return; a
    // null pointer is not passed to the deleter.
    std::unique_ptr<char, decltype(&qn_free_string)> text(qn_input_devices_json(), &qn_free_string);
    if (!text) return {};
    return read_input_devices(text.get());
}

std::vector<NativeInputDevice> read_input_devices(std::string_view json) {
    // The round trip through UTF-16 replaces invalid bytes first, so one badly encoded device name
    // does not make the strict parser refuse the whole list.
    auto parsed = parse_json_strict(utf16_to_utf8(utf8_to_utf16(json)));
    if (!parsed || !parsed.value().is_array()) return {};
    std::vector<NativeInputDevice> out;
    for (const auto& item : parsed.value()) {
        // One malformed entry empties the result, even after earlier entries were read.
        if (!item.is_object()) return {};
        auto uid = item.find("uid");
        auto name = item.find("name");
        auto is_default = item.find("isDefault");
        if (uid == item.end() || !uid->is_string() || name == item.end() || !name->is_string())
            return {};
        if (is_default != item.end() && !is_default->is_boolean()) return {};
        out.push_back(NativeInputDevice{uid->get<std::string>(), name->get<std::string>(),
                                        is_default != item.end() && is_default->get<bool>()});
    }
    return out;
}

}  // namespace quendle::macos
