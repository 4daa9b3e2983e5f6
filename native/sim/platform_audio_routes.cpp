// The simulated default audio devices, their change listeners and the
// audio-route notice panel, which the bound application shows for real.
#include "sim/platform_state.h"

namespace quendle::sim {
namespace {

using Side = qn::AudioRouteSide;

// The result completes recorded names such as "audio.default_device:input", so changing these
// words breaks scripts that match on them.
const char* side_name(Side side) {
    return side == Side::input ? "input" : "output";
}

}  // namespace

// Devices are known in two ways: by uid in the device lists and defaults, and by a number that is
// the uid's position in audio_device_ids plus one. default_device() hands out the number and the
// other queries turn it back through uid_of(). Listeners stored here are run by
// Platform::set_audio_route(). The static helpers work on State directly and expect the caller to
// hold mu_.
class AudioRoutePart final : public qn::AudioRouteDriver {
  public:
    using State = Platform::State;
    explicit AudioRoutePart(Platform& p) : p_(p) {}

    static std::vector<qn::AudioDevice>& devices_of(State& s, Side side) {
        return side == Side::input ? s.input_devices : s.output_devices;
    }

    static std::optional<std::string>& default_of(State& s, Side side) {
        return side == Side::input ? s.default_input : s.default_output;
    }

    // The uid behind a device id; none for an id the system never gave out.
    static const std::string* uid_of(const State& s, std::uint32_t device) {
        // Ids start at 1 because 0 stands for "no device". With three uids stored, 1 to 3 map to
        // slots 0 to 2, and 4 gives null.
        if (device == 0 || device > s.audio_device_ids.size()) return nullptr;
        return &s.audio_device_ids[device - 1];
    }

    // Inputs are searched first, so a uid present in both lists yields the input entry. The
    // pointer leads into the state's vector and is good only while the lock is held.
    static const qn::AudioDevice* device_with_uid(const State& s, const std::string& uid) {
        for (const auto* list : {&s.input_devices, &s.output_devices}) {
            for (const auto& d : *list) {
                if (d.uid == uid) return &d;
            }
        }
        return nullptr;
    }

    static std::optional<AudioRoute> route_of(State& s, Side side) {
        const auto& uid = default_of(s, side);
        if (!uid) return std::nullopt;
        // A default uid that is in neither list still makes a route, with an empty name.
        const qn::AudioDevice* device = device_with_uid(s, *uid);
        return AudioRoute{*uid, device && device->name ? *device->name : "",
                          s.bluetooth_devices.contains(*uid)};
    }

    std::optional<std::uint32_t> default_device(Side side) override {
        if (p_.begin(std::string("audio.default_device:") + side_name(side))) return std::nullopt;
        std::lock_guard lock(p_.mu_);
        auto& s = *p_.state_;
        const auto& uid = default_of(s, side);
        // Zero is a successful answer meaning no default is set, whereas nullopt above means the
        // call failed.
        if (!uid) return 0;
        auto& ids = s.audio_device_ids;
        // A uid gets its number the first time it is asked for and keeps it: after defaults A, B
        // and A again, the answers are 1, 2 and 1. Removing or reordering entries would make
        // numbers already handed out point at other devices.
        auto it = std::find(ids.begin(), ids.end(), *uid);
        if (it == ids.end()) it = ids.insert(ids.end(), *uid);
        return static_cast<std::uint32_t>(it - ids.begin() + 1);
    }

    std::optional<std::uint32_t> transport_type(std::uint32_t device) override {
        if (p_.begin("audio.transport_type")) return std::nullopt;
        std::lock_guard lock(p_.mu_);
        const std::string* uid = uid_of(*p_.state_, device);
        if (!uid) return std::nullopt;
        // The Bluetooth set is checked first, so it overrides the built-in uids; whatever is
        // neither counts as USB.
        if (p_.state_->bluetooth_devices.contains(*uid)) return qn::kTransportBluetooth;
        return *uid == kBuiltInMicrophoneUid || *uid == kBuiltInOutputUid ? qn::kTransportBuiltIn
                                                                          : qn::kTransportUsb;
    }

    std::optional<std::string> device_name(std::uint32_t device) override {
        if (p_.begin("audio.device_name")) return std::nullopt;
        std::lock_guard lock(p_.mu_);
        const std::string* uid = uid_of(*p_.state_, device);
        // The name needs the device to be in a list still, while device_uid() goes on answering
        // for one that has left.
        const qn::AudioDevice* d = uid ? device_with_uid(*p_.state_, *uid) : nullptr;
        if (!d) return std::nullopt;
        return d->name;
    }

    std::optional<std::string> device_uid(std::uint32_t device) override {
        if (p_.begin("audio.device_uid")) return std::nullopt;
        std::lock_guard lock(p_.mu_);
        const std::string* uid = uid_of(*p_.state_, device);
        if (!uid) return std::nullopt;
        return *uid;
    }

    std::int32_t add_default_device_listener(Side side, std::function<void()> changed) override {
        if (auto fault = p_.begin(std::string("audio.add_listener:") + side_name(side)))
            return *fault;
        std::lock_guard lock(p_.mu_);
        p_.state_->route_listeners.emplace_back(side, std::move(changed));
        return 0;
    }

    void post_to_event_loop(std::function<void()> work) override {
        // Without a bound application the work runs inline on the caller's thread, so callers must
        // not hold mu_: a listener that queries this driver would lock it again.
        if (shell::App* app = p_.bound_.load()) {
            app->post_to_main(std::move(work));
        } else {
            work();
        }
    }

    void show_notice(const qn::NoticeContent& content, const qn::QnRect& frame) override {
        (void)p_.begin("notice.show");
        double main_top = 0;
        {
            std::lock_guard lock(p_.mu_);
            auto& n = p_.state_->notice;
            n.visible = true;
            ++n.shown;
            n.content = content;
            n.frame = frame;
            // Taken in the same hold of the lock as the record, because the conversion below runs
            // after the lock is released.
            main_top = p_.state_->main_top();
        }
        // The frame has its origin at the bottom left, the shell's area at the top left. With
        // main_top 900, y 800 and height 60, the area's top is 900 - 860 = 40.
        if (shell::App* app = p_.bound_.load()) {
            app->show_notice(shell::Notice{
                content.title, content.lines,
                shell::Area{frame.x, main_top - (frame.y + frame.h), frame.w, frame.h}});
        }
    }

    void order_out_notice() override {
        (void)p_.begin("notice.order_out");
        {
            std::lock_guard lock(p_.mu_);
            // Content, frame and show count stay, so notice() can still tell what was last shown.
            p_.state_->notice.visible = false;
        }
        if (shell::App* app = p_.bound_.load()) app->hide_notice();
    }

  private:
    Platform& p_;
};

std::unique_ptr<qn::AudioRouteDriver> make_audio_route_part(Platform& platform) {
    return std::make_unique<AudioRoutePart>(platform);
}

AudioRoutes Platform::set_audio_route(Side side, const std::string& name, bool bluetooth) {
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(mu_);
        auto& s = *state_;
        auto& devices = AudioRoutePart::devices_of(s, side);
        // Matching is by name within this side only, so setting the same name twice reuses the
        // entry instead of adding a second one.
        auto it = std::find_if(devices.begin(), devices.end(),
                               [&](const qn::AudioDevice& d) { return d.name == name; });
        if (it == devices.end())
            it = devices.insert(devices.end(), qn::AudioDevice{"sim:" + name, name});
        // A listed device may carry no uid, in which case the default gets the same "sim:" form a
        // new device would.
        const std::string uid = it->uid.value_or("sim:" + name);
        if (bluetooth) {
            s.bluetooth_devices.insert(uid);
        } else {
            s.bluetooth_devices.erase(uid);
        }
        AudioRoutePart::default_of(s, side) = uid;
        // Listeners are copied under the lock and run after it, since they may call back into the
        // driver. They run even when the default did not change.
        for (const auto& [listening, changed] : s.route_listeners) {
            if (listening == side) listeners.push_back(changed);
        }
    }
    // Core Audio delivers each listener block on the main queue.
    for (auto& changed : listeners) audio_routes_->post_to_event_loop(std::move(changed));
    // The empty job queues behind the listeners just posted, so its return means they have run.
    if (shell::App* app = bound_.load()) app->run_on_main_sync([] {});
    return audio_routes();
}

AudioRoutes Platform::audio_routes() {
    std::lock_guard lock(mu_);
    // Both sides are read in one hold of the lock, so the pair belongs to a single moment.
    return AudioRoutes{AudioRoutePart::route_of(*state_, Side::input),
                       AudioRoutePart::route_of(*state_, Side::output)};
}

NoticeState Platform::notice() {
    std::lock_guard lock(mu_);
    return state_->notice;
}

}  // namespace quendle::sim
