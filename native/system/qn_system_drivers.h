#pragma once
// The driver interfaces under the flat system functions: the system opener,
// the privacy permissions and the audio capture devices. Each platform
// provides one implementation of each; the flat functions above them are
// written once.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quendle::qn {

// What asking the system to open a URL came to (QN_OPEN_* and its detail).
struct OpenOutcome {
    std::int32_t status = 0;
    std::int32_t detail = 0;

    friend bool operator==(const OpenOutcome&, const OpenOutcome&) = default;
};

class OpenerDriver {
  public:
    virtual ~OpenerDriver() = default;
    virtual OpenOutcome open(const std::string& url, bool wait) = 0;
};

class PermissionDriver {
  public:
    virtual ~PermissionDriver() = default;
    virtual bool accessibility_trusted() = 0;
    // The trust check with the system's prompt option set.
    virtual bool accessibility_trusted_with_prompt() = 0;
    virtual bool listen_event_preflight() = 0;
    virtual bool request_listen_event() = 0;
    // 0 not determined, 1 restricted, 2 denied, 3 authorized.
    virtual std::int32_t microphone_authorization() = 0;
};

struct AudioDevice {
    std::optional<std::string> uid;
    std::optional<std::string> name;  // the localized name
};

class AudioDeviceDriver {
  public:
    virtual ~AudioDeviceDriver() = default;
    // Every capture device in the system's order; none when they cannot be listed.
    virtual std::optional<std::vector<AudioDevice>> capture_devices() = 0;
    // The default input device's uid; none when there is no default device.
    virtual std::optional<std::string> default_capture_uid() = 0;
};

struct SystemDrivers {
    OpenerDriver& opener;
    PermissionDriver& permissions;
    AudioDeviceDriver& audio;
};

// The platform's system drivers; each platform build defines this once.
SystemDrivers platform_system_drivers();

}  // namespace quendle::qn
