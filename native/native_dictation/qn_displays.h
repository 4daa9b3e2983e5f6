#pragma once
// The display cache and the display queries behind the flat qn_* display
// functions, written once over the display driver. The flat functions use
// one process-wide instance; tests build their own.

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>

#include "native_dictation/display_driver.h"
#include "quendle/native/qn_displays.h"

namespace quendle::qn {

inline constexpr std::size_t kMaxScreens = 16;

using DriverSource = std::function<DisplayDriver&()>;

class Displays {
  public:
    explicit Displays(DriverSource driver = platform_display_driver);

    void start_monitoring();
    void refresh_on_main();
    std::size_t screens(QnScreen* out, std::size_t max);
    bool mouse_location(double& x, double& y);
    bool window_bounds(std::uint32_t window, QnRect& out);
    void overlay_work_area(std::int32_t pid, std::uint32_t window, WorkArea& out);
    bool overlay_screen_work_area(WorkArea& out, double display_id);
    bool primary_scale_factor(double& scale);

  private:
    // Written on the event-loop thread, read anywhere; the system is never
    // called while the lock is held.
    std::mutex mu_;
    std::array<QnScreen, kMaxScreens> cache_{};
    std::size_t count_ = 0;
    bool ready_ = false;

    std::once_flag monitoring_;
    DriverSource driver_;
};

// The process's instance, created once and never destroyed.
Displays& process_displays();

}  // namespace quendle::qn
