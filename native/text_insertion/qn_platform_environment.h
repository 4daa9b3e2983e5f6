#pragma once
// The insertion environment over the platform drivers, with the helpers its
// methods are made of. This is the logic the macOS build runs over AppKit and
// the accessibility interface; here it runs over whatever drivers it is given.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "text_insertion/qn_environment.h"

namespace quendle::qn {

class QNPlatformEnvironment final : public QNInsertionEnvironment {
  public:
    explicit QNPlatformEnvironment(const Drivers& drivers) : d_(drivers) {}

    std::int32_t preflight() override;
    SnapshotPtr snapshot(std::int32_t policy, bool enable_accessibility) override;
    std::optional<SavedItems> saveClipboard() override;
    std::int64_t clipboardChange() override;
    bool writeClipboard(const std::string& text, std::int64_t expected_change,
                        std::int64_t& owned_change) override;
    void restoreClipboard(const SavedItems& saved, std::int64_t owned_change) override;
    std::int32_t prepareMethod(const QNInputSnapshot& snapshot) override;
    RawReport dispatch(std::int32_t method, const std::string& text,
                       const QNInputSnapshot& snapshot, std::int64_t owned_change,
                       const IsCurrent& request_is_current) override;
    void waitMilliseconds(std::uint64_t ms) override;
    std::uint64_t nowMilliseconds() override;

    // Set by prepareMethod, read by dispatch.
    std::uint16_t keyCode = 0;
    ElementRef menuItem = 0;

  private:
    Drivers d_;
};

// Runs `block` on the main thread (directly when already there) and returns its result.
template <class Block>
auto qn_main(MainThread& main, Block&& block) -> decltype(block()) {
    if (main.is_main()) return block();
    std::optional<decltype(block())> result;
    main.run_sync([&] { result.emplace(block()); });
    return std::move(*result);
}

// The attribute's value; none for a missing element or any accessibility error.
std::optional<AXValue> qn_attribute(AccessibilityDriver& ax, ElementRef element,
                                    std::string_view name);
// The attribute when it is a string.
std::optional<std::string> qn_string(AccessibilityDriver& ax, ElementRef element,
                                     std::string_view name);

bool qn_electron(SystemDriver& system, const RunningApplication& app);
std::uint32_t qn_front_window_id(SystemDriver& system, std::int32_t pid);
bool qn_descendant(SystemDriver& system, std::int32_t pid, std::int32_t ancestor);

std::int32_t qn_find_v_keycode(const std::array<char16_t, 128>& units);
std::uint64_t qn_paste_modifier_flags();
// The key that types "v" with Command in the current layout, or -1; main thread.
std::int32_t qn_current_v_keycode(KeyboardDriver& keyboard);
// Depth-first search for an enabled Command-V menu item; `budget` is shared by the whole search.
ElementRef qn_find_paste_menu(AccessibilityDriver& ax, ElementRef element, int depth, int& budget);
std::optional<SavedItems> qn_copy_pasteboard_items(PasteboardDriver& pasteboard);

// The last checks before the keystroke and the keystroke itself, in one block
// on the main thread: raw code 0 when posted.
std::int32_t qn_dispatch_at_boundary(
    const QNInputSnapshot& captured,
    const std::function<std::optional<std::pair<std::int32_t, std::uint32_t>>()>& front,
    const std::function<std::int64_t()>& change, std::int64_t owned_change,
    const IsCurrent& is_current, const std::function<void()>& post);

}  // namespace quendle::qn
