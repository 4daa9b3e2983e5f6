// The microphone's flat functions over the platform's drivers.
#include <exception>

#include "common/json.h"
#include "flat/strings.h"
#include "quendle/native/qn_native_dictation.h"
#include "system/qn_system_drivers.h"

using quendle::qn::platform_system_drivers;

// Null means the list could not be read or built, while a system with no capture devices gives an
// empty JSON array, so a caller can tell the two apart.
extern "C" char* qn_input_devices_json(void) {
    auto& audio = platform_system_drivers().audio;
    auto devices = audio.capture_devices();
    if (!devices) return nullptr;
    const auto default_uid = audio.default_capture_uid();
    try {
        quendle::Json list = quendle::Json::array();
        for (const auto& device : *devices) {
            // A missing uid is listed as an empty string. The default uid is tested for presence
            // first, because two missing uids compare equal and would mark such a device as the
            // default.
            list.push_back(quendle::Json{{"uid", device.uid.value_or("")},
                                         {"name", device.name.value_or("")},
                                         {"isDefault", default_uid && device.uid == default_uid}});
        }
        return quendle::native::copy_for_caller(quendle::dump_json(list));
    } catch (const std::exception&) {
        // Nothing may cross the flat boundary as an exception.
        return nullptr;
    }
}

extern "C" int32_t qn_microphone_permission_status(void) {
    return platform_system_drivers().permissions.microphone_authorization();
}
