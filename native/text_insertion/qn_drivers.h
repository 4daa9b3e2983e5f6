#pragma once
// The small driver interfaces the insertion logic runs over. They stand for
// the system services the macOS build calls directly (workspace, window list,
// process table, accessibility, pasteboard, keyboard layout, event posting,
// the main dispatch queue); each platform provides one implementation of
// each, and the decision logic above them is written once.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/time.h"

namespace quendle::qn {

// An accessibility element. 0 is none; equal ids are the same element.
using ElementRef = std::uint64_t;

// Accessibility errors keep the system's numbers.
inline constexpr std::int32_t kAXErrorSuccess = 0;
inline constexpr std::int32_t kAXErrorFailure = -25200;
inline constexpr std::int32_t kAXErrorAttributeUnsupported = -25205;
inline constexpr std::int32_t kAXErrorCannotComplete = -25204;
inline constexpr std::int32_t kAXErrorNoValue = -25212;

struct AXRange {
    std::int64_t location = 0;
    std::int64_t length = 0;
};

// One attribute value as the accessibility interface hands it out.
struct AXValue {
    enum class Kind { other, text, boolean, number, element, array, range };
    Kind kind = Kind::other;
    std::string text;
    bool flag = false;
    double number = 0;
    ElementRef element = 0;
    std::vector<AXValue> items;
    AXRange range;
    bool range_readable = true;  // a range value whose contents can be extracted

    static AXValue of_text(std::string t) { return {Kind::text, std::move(t)}; }
    static AXValue of_bool(bool b) { return {Kind::boolean, {}, b}; }
    static AXValue of_number(double n) { return {Kind::number, {}, false, n}; }
    static AXValue of_element(ElementRef e) { return {Kind::element, {}, false, 0, e}; }
    static AXValue of_range(AXRange r) { return {Kind::range, {}, false, 0, 0, {}, r}; }
    static AXValue of_array(std::vector<AXValue> v) {
        return {Kind::array, {}, false, 0, 0, std::move(v)};
    }
};

struct AXRead {
    std::int32_t error = kAXErrorSuccess;
    AXValue value;
};

struct RunningApplication {
    std::int32_t pid = 0;
    std::optional<std::string> bundle_id;
    std::string bundle_path;  // the application bundle's folder
};

struct WindowInfo {
    std::int32_t owner_pid = 0;
    std::int32_t layer = 0;
    std::uint32_t number = 0;
};

class SystemDriver {
  public:
    virtual ~SystemDriver() = default;
    virtual std::optional<RunningApplication> frontmost_application() = 0;  // main thread
    virtual std::int32_t own_pid() = 0;
    virtual bool accessibility_trusted() = 0;
    virtual bool may_post_events() = 0;
    virtual bool secure_input_enabled() = 0;
    // On-screen windows without desktop elements, front to back; empty when the list cannot be
    // read.
    virtual std::vector<WindowInfo> on_screen_windows() = 0;
    // The parent of a process; none when its information cannot be read in full.
    virtual std::optional<std::int32_t> parent_pid(std::int32_t pid) = 0;
    virtual bool file_exists(const std::string& path) = 0;
    // Entry names of a folder; empty when it cannot be read.
    virtual std::vector<std::string> directory_entries(const std::string& path) = 0;
};

class AccessibilityDriver {
  public:
    virtual ~AccessibilityDriver() = default;
    virtual ElementRef application_element(std::int32_t pid) = 0;
    virtual ElementRef system_wide_element() = 0;
    virtual void set_messaging_timeout(ElementRef element, double seconds) = 0;
    virtual AXRead copy_attribute(ElementRef element, std::string_view name) = 0;
    virtual std::int32_t set_attribute(ElementRef element, std::string_view name,
                                       const AXValue& value) = 0;
    virtual std::int32_t is_attribute_settable(ElementRef element, std::string_view name,
                                               bool& settable) = 0;
    virtual std::int32_t perform_action(ElementRef element, std::string_view action) = 0;
    virtual std::int32_t element_pid(ElementRef element, std::int32_t& pid) = 0;
    virtual void release(ElementRef element) = 0;
};

// One pasteboard item: its types in order, each with its data.
struct PasteboardItem {
    std::vector<std::pair<std::string, std::string>> entries;
};

class PasteboardDriver {
  public:
    virtual ~PasteboardDriver() = default;
    enum class DataRead { present, absent, failed };

    virtual std::int64_t change_count() = 0;
    // The type lists of the items, or none when the items cannot be read.
    virtual std::optional<std::vector<std::vector<std::string>>> item_types() = 0;
    // The data of one type of one item: present, absent (reads as none) or a failed copy.
    virtual DataRead item_data(std::size_t item, const std::string& type, std::string& data) = 0;
    // Clears the pasteboard and returns the new change count.
    virtual std::int64_t clear_contents() = 0;
    virtual bool set_string(const std::string& text) = 0;
    virtual bool write_items(const std::vector<PasteboardItem>& items) = 0;
};

using EventRef = std::uint64_t;  // 0 is none

class KeyboardDriver {
  public:
    virtual ~KeyboardDriver() = default;
    // The layouts a key can be translated with: the current input source's
    // own data, or the current ASCII-capable layout; 0 when there is none.
    virtual std::uint64_t current_layout() = 0;
    virtual std::uint64_t ascii_capable_layout() = 0;
    // Translates a key-down with the given modifier state, dead keys off, into
    // at most 4 UTF-16 units; none when the translation fails.
    virtual std::optional<std::u16string> translate(std::uint64_t layout, std::uint16_t key_code,
                                                    std::uint32_t modifier_state) = 0;
    virtual EventRef create_source() = 0;
    virtual EventRef create_key_event(EventRef source, std::uint16_t key_code, bool down) = 0;
    virtual void set_flags(EventRef event, std::uint64_t flags) = 0;
    virtual void post_hid(EventRef event) = 0;
    virtual void release(EventRef ref) = 0;
};

// The main dispatch queue.
class MainThread {
  public:
    virtual ~MainThread() = default;
    virtual bool is_main() = 0;
    // Runs `work` on the main thread and waits; inline when already there.
    virtual void run_sync(const std::function<void()>& work) = 0;
};

struct Drivers {
    SystemDriver& system;
    AccessibilityDriver& ax;
    PasteboardDriver& pasteboard;
    KeyboardDriver& keyboard;
    MainThread& main;
    Clock& clock;
};

// The platform's drivers; each platform build defines this once.
Drivers platform_drivers();

}  // namespace quendle::qn
