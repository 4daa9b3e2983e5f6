#pragma once
// The audio-route notice. Listens to the default input and output devices,
// lets a burst of changes settle for 600 ms, and when either default moved to
// or from a Bluetooth device shows a notice panel at the top right of the
// main screen for 4 s. Everything runs on the event-loop thread; the timers
// only hop back onto it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio_device_monitor/audio_route_driver.h"
#include "common/time.h"
#include "native_dictation/display_driver.h"

namespace quendle::qn {

inline constexpr Millis kRouteSettle{600};
inline constexpr Millis kNoticeShown{4000};
inline constexpr double kNoticeWidth = 360;
inline constexpr double kNoticeHeight = 112;
// The panel's distance from the right and top edges of the usable area.
inline constexpr double kNoticeInset = 20;

// One default device as the notice compares them.
struct RouteRecord {
    std::string uid;
    std::string name;
    bool bluetooth = false;
    bool operator==(const RouteRecord&) const = default;
};

// The side's default device; none when it cannot be read completely.
std::optional<RouteRecord> default_device(AudioRouteDriver& driver, AudioRouteSide side);

// Both records exist, name different devices, and either is Bluetooth.
bool bluetooth_route_changed(const std::optional<RouteRecord>& previous,
                             const std::optional<RouteRecord>& current);

struct AudioMonitorSeams {
    AudioRouteDriver& driver;
    DisplayDriver& displays;  // the screens the panel is placed on
    Scheduler& scheduler;     // the settling and display timers
    std::function<bool()> microphone_pinned;
    std::function<bool()> locale_is_chinese;
};

class AudioDeviceMonitor {
  public:
    explicit AudioDeviceMonitor(AudioMonitorSeams seams) : seams_(std::move(seams)) {}

    // Installs the listeners on the event-loop thread, once; returns at once.
    void start();

    // What the last check saw; event-loop thread only.
    const std::optional<RouteRecord>& previous_input() const { return previous_input_; }
    const std::optional<RouteRecord>& previous_output() const { return previous_output_; }

  private:
    void install();
    void route_changed();
    void check_audio_routes();
    void show_device_notice(const std::vector<std::string>& lines, bool chinese);

    AudioMonitorSeams seams_;
    // Event-loop thread only, like everything below.
    bool started_ = false;
    std::optional<RouteRecord> previous_input_;
    std::optional<RouteRecord> previous_output_;
    std::uint64_t change_generation_ = 0;
    std::uint64_t notice_generation_ = 0;
};

}  // namespace quendle::qn
