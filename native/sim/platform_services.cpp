// The simulated system opener, privacy permissions and audio capture devices.
#include <algorithm>
#include <cerrno>

#include "quendle/native/qn_system.h"
#include "sim/platform_state.h"
#include "system/spawn_opener.h"

namespace quendle::sim {
namespace {

bool is_web_address(const std::string& url) {
    std::string scheme;
    for (char c : url) {
        if (c == ':') return scheme == "http" || scheme == "https";
        // Lowers ASCII letters only, independent of the locale.
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return false;
}

// These are the values kept in the platform's microphone state. make_input_session in
// platform_microphone.cpp compares the bare numbers, so the two must change together.
constexpr std::int32_t kMicrophoneNotDetermined = 0;
constexpr std::int32_t kMicrophoneRestricted = 1;
constexpr std::int32_t kMicrophoneDenied = 2;
constexpr std::int32_t kMicrophoneAuthorized = 3;

}  // namespace

// An open passes through fixed stages: it is recorded, then a planned fault, a scripted outcome
// and the opener mode are tried in that order, and the first that applies decides the result.
class OpenerPart final : public qn::OpenerDriver {
  public:
    explicit OpenerPart(Platform& p) : p_(p) {}

    qn::OpenOutcome open(const std::string& url, bool wait) override {
        bool in_browser = false;
        {
            std::lock_guard lock(p_.mu_);
            // Recorded before the fault check, so opened() also lists attempts that failed.
            p_.state_->opened.push_back(url);
        }
        if (p_.begin("opener.open")) return {QN_OPEN_NOT_STARTED, ENOENT};
        {
            std::lock_guard lock(p_.mu_);
            auto& script = p_.state_->open_script;
            // Scripted outcomes are used once each, oldest first, and take precedence over browser
            // mode, so no process is started for them.
            if (!script.empty()) {
                const qn::OpenOutcome outcome = script.front();
                script.erase(script.begin());
                return outcome;
            }
            // Copied out so that spawn_opener, which may be asked to wait, runs without mu_.
            in_browser = p_.state_->opener_mode == OpenerMode::browser_for_web;
        }
        // System Settings panes have no counterpart on this desktop; they
        // stay simulated in every mode.
        if (in_browser && is_web_address(url)) return qn::spawn_opener(url, wait, p_.scheduler_);
        // Reports success without starting anything.
        return {QN_OPEN_OPENED, 0};
    }

  private:
    Platform& p_;
};

// Each query reports "not granted" or "not determined" on a planned fault and leaves the stored
// permission untouched. The two requests also record a prompt, which the plain checks do not.
class PermissionPart final : public qn::PermissionDriver {
  public:
    explicit PermissionPart(Platform& p) : p_(p) {}

    bool accessibility_trusted() override {
        if (p_.begin("permission.accessibility_trusted")) return false;
        std::lock_guard lock(p_.mu_);
        return p_.state_->trusted;
    }

    bool accessibility_trusted_with_prompt() override {
        if (p_.begin("permission.accessibility_prompt")) return false;
        std::lock_guard lock(p_.mu_);
        auto& s = *p_.state_;
        // Recorded on each call that gets past the fault check, even when access is already
        // granted.
        s.prompts.push_back("accessibility");
        // The user dismisses every prompt: asking settles an open question
        // as "no", and only System Settings grants.
        if (!s.trusted) s.accessibility_answered = true;
        return s.trusted;
    }

    bool listen_event_preflight() override {
        if (p_.begin("permission.listen_event_preflight")) return false;
        std::lock_guard lock(p_.mu_);
        return p_.state_->input_monitoring == PermissionState::granted;
    }

    bool request_listen_event() override {
        if (p_.begin("permission.listen_event_request")) return false;
        std::lock_guard lock(p_.mu_);
        auto& s = *p_.state_;
        s.prompts.push_back("input-monitoring");
        // Only an open question changes, from undetermined to denied. An earlier grant or denial
        // stands, so asking again does not alter the answer.
        if (s.input_monitoring == PermissionState::undetermined)
            s.input_monitoring = PermissionState::denied;
        return s.input_monitoring == PermissionState::granted;
    }

    std::int32_t microphone_authorization() override {
        if (p_.begin("permission.microphone_authorization")) return kMicrophoneNotDetermined;
        std::lock_guard lock(p_.mu_);
        // The raw value, so restricted stays distinct from denied here, unlike in
        // Platform::microphone().
        return p_.state_->microphone;
    }

  private:
    Platform& p_;
};

class AudioPart final : public qn::AudioDeviceDriver {
  public:
    explicit AudioPart(Platform& p) : p_(p) {}

    std::optional<std::vector<qn::AudioDevice>> capture_devices() override {
        // No value means the query failed; a working query with no devices gives an empty list.
        if (p_.begin("audio.capture_devices")) return std::nullopt;
        std::lock_guard lock(p_.mu_);
        return p_.state_->input_devices;
    }

    std::optional<std::string> default_capture_uid() override {
        if (p_.begin("audio.default_capture_uid")) return std::nullopt;
        std::lock_guard lock(p_.mu_);
        // Empty both on a fault and when no default is set. The uid is not checked against the
        // device list.
        return p_.state_->default_input;
    }

  private:
    Platform& p_;
};

std::unique_ptr<qn::OpenerDriver> make_opener_part(Platform& platform) {
    return std::make_unique<OpenerPart>(platform);
}

std::unique_ptr<qn::PermissionDriver> make_permission_part(Platform& platform) {
    return std::make_unique<PermissionPart>(platform);
}

std::unique_ptr<qn::AudioDeviceDriver> make_audio_part(Platform& platform) {
    return std::make_unique<AudioPart>(platform);
}

// Trust and the right to post events move together here. Setting undetermined also reopens the
// question, so the next prompt can settle it again.
void Platform::set_accessibility(PermissionState state) {
    {
        std::lock_guard lock(mu_);
        state_->trusted = state == PermissionState::granted;
        state_->may_post = state == PermissionState::granted;
        state_->accessibility_answered = state != PermissionState::undetermined;
    }
    // Called after the block above has released mu_. Anything short of granted disables the taps,
    // including a return to undetermined.
    if (state != PermissionState::granted) disable_event_taps(false);
}

void Platform::set_input_monitoring(PermissionState state) {
    {
        std::lock_guard lock(mu_);
        state_->input_monitoring = state;
    }
    // Losing this permission disables the taps as well, even while accessibility is still granted.
    if (state != PermissionState::granted) disable_event_taps(false);
}

void Platform::set_microphone_authorization(std::int32_t value) {
    std::lock_guard lock(mu_);
    // Stored as given; microphone() reads a value outside the four constants as undetermined.
    state_->microphone = value;
}

// Cannot produce the restricted value; set_microphone_authorization(1) does that.
void Platform::set_microphone(PermissionState state) {
    set_microphone_authorization(state == PermissionState::granted  ? kMicrophoneAuthorized
                                 : state == PermissionState::denied ? kMicrophoneDenied
                                                                    : kMicrophoneNotDetermined);
}

PermissionState Platform::accessibility() {
    std::lock_guard lock(mu_);
    // Trust is checked first, so the answered flag matters only without it: it separates a denial
    // from a question not yet asked.
    if (state_->trusted) return PermissionState::granted;
    return state_->accessibility_answered ? PermissionState::denied : PermissionState::undetermined;
}

PermissionState Platform::input_monitoring() {
    std::lock_guard lock(mu_);
    return state_->input_monitoring;
}

PermissionState Platform::microphone() {
    std::lock_guard lock(mu_);
    switch (state_->microphone) {
        case kMicrophoneAuthorized:
            return PermissionState::granted;
        case kMicrophoneDenied:
        // Restricted folds into denied, as PermissionState is given no separate value for it here.
        case kMicrophoneRestricted:
            return PermissionState::denied;
        default:
            return PermissionState::undetermined;
    }
}

std::vector<std::string> Platform::permission_prompts() {
    std::lock_guard lock(mu_);
    // Accessibility, input monitoring and microphone prompts share this list, in the order they
    // were asked.
    return state_->prompts;
}

// Replaces the list and then disconnects what disappeared. Going from devices a and b to b and c
// disconnects only a; sessions on b carry on, even if its name or position changed.
void Platform::set_input_devices(std::vector<qn::AudioDevice> devices,
                                 std::optional<std::string> default_uid) {
    std::vector<std::string> gone;
    {
        std::lock_guard lock(mu_);
        for (const auto& old : state_->input_devices) {
            const bool stays =
                std::any_of(devices.begin(), devices.end(),
                            [&](const qn::AudioDevice& d) { return d.uid == old.uid; });
            // A device without a uid cannot be matched by a session or an observer, so its removal
            // has nothing to notify.
            if (old.uid && !stays) gone.push_back(*old.uid);
        }
        state_->input_devices = std::move(devices);
        state_->default_input = std::move(default_uid);
    }
    // Runs once the new list is in place and mu_ is free: disconnect_devices takes the lock
    // itself, and observers that look up devices find the new state.
    disconnect_devices(gone);
}

std::optional<qn::AudioDevice> Platform::default_input() {
    std::lock_guard lock(mu_);
    for (const auto& d : state_->input_devices) {
        // The first test matters because two empty optionals compare equal: without it, a device
        // with no uid would pass as the default when none is set. A default that is not listed
        // gives no device.
        if (state_->default_input && d.uid == state_->default_input) return d;
    }
    return std::nullopt;
}

void Platform::set_opener_mode(OpenerMode mode) {
    std::lock_guard lock(mu_);
    state_->opener_mode = mode;
}

void Platform::script_open(qn::OpenOutcome outcome) {
    std::lock_guard lock(mu_);
    // Queued at the back; OpenerPart::open takes from the front, one outcome per call that is not
    // faulted.
    state_->open_script.push_back(outcome);
}

std::vector<std::string> Platform::opened() {
    std::lock_guard lock(mu_);
    return state_->opened;
}

}  // namespace quendle::sim
