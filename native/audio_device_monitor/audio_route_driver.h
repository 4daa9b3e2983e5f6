#pragma once
// The system services the audio-route notice runs over: Core Audio's default
// device properties and their listeners, the event-loop thread, and one
// floating, click-through notice panel. The logic above it decides when the
// panel shows and where; a driver only does what it is told.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "native_dictation/display_driver.h"

namespace quendle::qn {

// Transport types as Core Audio reports them (four-character codes).
inline constexpr std::uint32_t kTransportBuiltIn = 0x626C746E;      // 'bltn'
inline constexpr std::uint32_t kTransportUsb = 0x75736220;          // 'usb '
inline constexpr std::uint32_t kTransportBluetooth = 0x626C7565;    // 'blue'
inline constexpr std::uint32_t kTransportBluetoothLe = 0x626C6561;  // 'blea'

enum class AudioRouteSide { input, output };

// What the panel shows: a title over up to three lines.
struct NoticeContent {
    std::string title;
    std::vector<std::string> lines;
};

class AudioRouteDriver {
  public:
    virtual ~AudioRouteDriver() = default;

    // Property reads; none when the read fails. A default device id of 0
    // means there is none.
    virtual std::optional<std::uint32_t> default_device(AudioRouteSide side) = 0;
    virtual std::optional<std::uint32_t> transport_type(std::uint32_t device) = 0;
    virtual std::optional<std::string> device_name(std::uint32_t device) = 0;
    virtual std::optional<std::string> device_uid(std::uint32_t device) = 0;
    // Calls `changed` on the event-loop thread whenever the side's default
    // device changes, for the rest of the process. Answers the status (0 added).
    virtual std::int32_t add_default_device_listener(AudioRouteSide side,
                                                     std::function<void()> changed) = 0;

    virtual void post_to_event_loop(std::function<void()> work) = 0;

    // Event-loop thread. The panel is created on first use and reused: each
    // show gives it new content at `frame` (bottom-left space) and brings it
    // to the front without activating the application.
    virtual void show_notice(const NoticeContent& content, const QnRect& frame) = 0;
    virtual void order_out_notice() = 0;
};

// The platform's driver; each platform build defines this once.
AudioRouteDriver& platform_audio_route_driver();

}  // namespace quendle::qn
