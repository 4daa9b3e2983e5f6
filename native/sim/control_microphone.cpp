// The control verbs of the simulated microphone.
#include "sim/control.h"
#include "sim/platform.h"

namespace quendle::sim {
namespace {

// No default input gives a null "device", but a device lacking a uid or name still gives an
// object, with empty text in that place. "playing" is null when the platform has nothing to
// report. The three verbs below all answer with this state.
Json microphone_state(Platform& p) {
    auto device = p.default_input();
    auto playing = p.playing();
    return Json{{"device", device ? Json{{"uid", device->uid.value_or("")},
                                         {"name", device->name.value_or("")}}
                                  : Json(nullptr)},
                {"playing", playing ? Json(*playing) : Json(nullptr)}};
}

}  // namespace

// The emptiness test must stay in front, since front() on an empty string is undefined. A failed
// play_file passes its own error on.
Result<Json, std::string> Control::mic_play(const std::string& path) {
    if (!platform_) return no_platform();
    // The application's working folder is not the caller's.
    if (path.empty() || path.front() != '/')
        return make_err("the file must be given as an absolute path: " + path);
    if (auto played = platform_->play_file(path); !played) return make_err(played.error());
    return microphone_state(*platform_);
}

Result<Json, std::string> Control::mic_stop() {
    if (!platform_) return no_platform();
    platform_->stop_sound();
    return microphone_state(*platform_);
}

// The device list is replaced, not added to: no name leaves no device and no default, and a name
// leaves exactly one device that is also the default.
Result<Json, std::string> Control::mic_device(const std::optional<std::string>& name) {
    if (!platform_) return no_platform();
    if (!name) {
        platform_->set_input_devices({}, std::nullopt);
    } else {
        if (name->empty()) return make_err(std::string("a device name is required"));
        // The built-in name keeps its fixed uid, the one the platform starts with. Any other name
        // gives a repeatable uid, so "Desk" becomes "sim:Desk" each time.
        const std::string uid =
            *name == kBuiltInMicrophoneName ? kBuiltInMicrophoneUid : "sim:" + *name;
        platform_->set_input_devices({qn::AudioDevice{uid, *name}}, uid);
    }
    return microphone_state(*platform_);
}

}  // namespace quendle::sim
