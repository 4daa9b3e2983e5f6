#include "audio_device_monitor/audio_device_monitor.h"

#include <cstdio>

#include "quendle/native/app_settings.h"
#include "quendle/native/qn_audio_device_monitor.h"

namespace quendle::qn {
namespace {

struct NoticeTexts {
    const char* title;
    const char* output_label;
    const char* input_label;
};

constexpr NoticeTexts kEnglish{"Bluetooth audio switched", "System output", "System microphone"};
constexpr NoticeTexts kChinese{"蓝牙耳机音频已切换", "系统输出", "系统麦克风"};

std::string notice_line(const char* label, const std::string& name) {
    return std::string(label) + ": " + name;
}

}  // namespace

std::optional<RouteRecord> default_device(AudioRouteDriver& driver, AudioRouteSide side) {
    const auto id = driver.default_device(side);
    if (!id || *id == 0) return std::nullopt;
    const auto transport = driver.transport_type(*id);
    if (!transport) return std::nullopt;
    auto name = driver.device_name(*id);
    if (!name) return std::nullopt;
    auto uid = driver.device_uid(*id);
    if (!uid) return std::nullopt;
    return RouteRecord{std::move(*uid), std::move(*name),
                       *transport == kTransportBluetooth || *transport == kTransportBluetoothLe};
}

bool bluetooth_route_changed(const std::optional<RouteRecord>& previous,
                             const std::optional<RouteRecord>& current) {
    if (!previous || !current || previous->uid == current->uid) return false;
    return previous->bluetooth || current->bluetooth;
}

void AudioDeviceMonitor::start() {
    seams_.driver.post_to_event_loop([this] { install(); });
}

void AudioDeviceMonitor::install() {
    if (started_) return;
    started_ = true;
    // The first change after start-up compares with what is in use now.
    previous_input_ = default_device(seams_.driver, AudioRouteSide::input);
    previous_output_ = default_device(seams_.driver, AudioRouteSide::output);
    for (const auto side : {AudioRouteSide::input, AudioRouteSide::output}) {
        const std::int32_t status =
            seams_.driver.add_default_device_listener(side, [this] { route_changed(); });
        // The other side still works; the system log is standard error here.
        if (status != 0) std::fprintf(stderr, "Quendle audio route listener failed: %d\n", status);
    }
}

void AudioDeviceMonitor::route_changed() {
    const std::uint64_t generation = ++change_generation_;
    // A headset connecting moves both defaults, often several times: only the
    // last change of a burst is checked.
    seams_.scheduler.schedule("quendle-audio-route", kRouteSettle, [this, generation] {
        seams_.driver.post_to_event_loop([this, generation] {
            if (generation == change_generation_) check_audio_routes();
        });
    });
}

void AudioDeviceMonitor::check_audio_routes() {
    auto input = default_device(seams_.driver, AudioRouteSide::input);
    auto output = default_device(seams_.driver, AudioRouteSide::output);
    // A pinned microphone is recorded whatever the default input is.
    const bool input_changed =
        !seams_.microphone_pinned() && bluetooth_route_changed(previous_input_, input);
    const bool output_changed = bluetooth_route_changed(previous_output_, output);
    // An incomplete reading keeps the last complete one to compare with.
    if (input) previous_input_ = input;
    if (output) previous_output_ = output;
    if (!input_changed && !output_changed) return;

    const bool chinese = seams_.locale_is_chinese();
    const NoticeTexts& texts = chinese ? kChinese : kEnglish;
    std::vector<std::string> lines;
    if (output_changed) lines.push_back(notice_line(texts.output_label, output->name));
    if (input_changed) lines.push_back(notice_line(texts.input_label, input->name));
    show_device_notice(lines, chinese);
}

void AudioDeviceMonitor::show_device_notice(const std::vector<std::string>& lines, bool chinese) {
    const auto screens = seams_.displays.screens();  // the main screen first
    if (screens.empty()) return;
    const QnRect& usable = screens.front().visible_frame;
    const QnRect frame{usable.x + usable.w - kNoticeWidth - kNoticeInset,
                       usable.y + usable.h - kNoticeHeight - kNoticeInset, kNoticeWidth,
                       kNoticeHeight};
    seams_.driver.show_notice(NoticeContent{(chinese ? kChinese : kEnglish).title, lines}, frame);
    const std::uint64_t generation = ++notice_generation_;
    // A newer notice keeps the panel up for its own full time.
    seams_.scheduler.schedule("quendle-audio-notice", kNoticeShown, [this, generation] {
        seams_.driver.post_to_event_loop([this, generation] {
            if (generation == notice_generation_) seams_.driver.order_out_notice();
        });
    });
}

}  // namespace quendle::qn

extern "C" void qn_audio_device_monitor_start(void) {
    using namespace quendle::qn;
    // Its listeners and timers run for the rest of the process: never freed.
    static auto* monitor = new AudioDeviceMonitor(AudioMonitorSeams{
        platform_audio_route_driver(), platform_display_driver(), quendle::thread_scheduler(),
        [] { return qn_native_microphone_pinned(); }, [] { return qn_app_locale_is_chinese(); }});
    monitor->start();
}
