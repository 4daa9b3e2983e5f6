// The general pasteboard: save, stage, restore, each on the main thread.
#include "common/unicode.h"
#include "text_insertion/qn_platform_environment.h"

namespace quendle::qn {

// Gives an engaged, empty result when the pasteboard holds no items, and nullopt when the copy
// could not be completed, so callers can tell "nothing to restore" from "do not touch".
std::optional<SavedItems> qn_copy_pasteboard_items(PasteboardDriver& pasteboard) {
    auto items = pasteboard.item_types();
    if (!items) return std::nullopt;
    SavedItems saved;
    for (std::size_t i = 0; i < items->size(); ++i) {
        PasteboardItem copy;
        for (const auto& type : (*items)[i]) {
            std::string data;
            switch (pasteboard.item_data(i, type, data)) {
                case PasteboardDriver::DataRead::present:
                    copy.entries.emplace_back(type, std::move(data));
                    break;
                case PasteboardDriver::DataRead::absent:
                    break;
                // A failed read abandons the whole save, while a type reported absent is merely
                // left out of the item's copy.
                case PasteboardDriver::DataRead::failed:
                    return std::nullopt;
            }
        }
        // An item we could not copy any type of cannot be given back; saving
        // fails as a whole rather than silently dropping it.
        if (copy.entries.empty()) return std::nullopt;
        saved.push_back(std::move(copy));
    }
    return saved;
}

std::optional<SavedItems> QNPlatformEnvironment::saveClipboard() {
    return qn_main(d_.main, [&] { return qn_copy_pasteboard_items(d_.pasteboard); });
}

std::int64_t QNPlatformEnvironment::clipboardChange() {
    return qn_main(d_.main, [&] { return d_.pasteboard.change_count(); });
}

// Writes only while the change count still equals `expected_change`. On a mismatch it returns
// before clearing and leaves `owned_change` as the caller set it, so the transaction's initial -1
// still means there is nothing to restore.
bool QNPlatformEnvironment::writeClipboard(const std::string& text, std::int64_t expected_change,
                                           std::int64_t& owned_change) {
    return qn_main(d_.main, [&] {
        if (d_.pasteboard.change_count() != expected_change) return false;
        d_.pasteboard.clear_contents();
        const bool written = d_.pasteboard.set_string(text);
        // Read even when set_string failed: the clear has already removed the user's contents, and
        // the caller needs this count for restoreClipboard to put them back.
        owned_change = d_.pasteboard.change_count();
        return written;
    });
}

void QNPlatformEnvironment::restoreClipboard(const SavedItems& saved, std::int64_t owned_change) {
    (void)qn_main(d_.main, [&] {
        // Whatever another program wrote after our own write is theirs to keep.
        if (d_.pasteboard.change_count() != owned_change) return false;
        d_.pasteboard.clear_contents();
        // An empty save means the pasteboard held no items, so clearing it is the whole restore.
        if (!saved.empty()) d_.pasteboard.write_items(saved);
        // qn_main keeps the block's result in an optional, which cannot hold void; the bool exists
        // for that and is discarded.
        return true;
    });
}

void QNPlatformEnvironment::waitMilliseconds(std::uint64_t ms) {
    d_.clock.sleep_for(Millis(ms));
}

std::uint64_t QNPlatformEnvironment::nowMilliseconds() {
    return d_.clock.steady_ms();
}

}  // namespace quendle::qn

// Returns 0 when the text was placed, -1 for null, empty or invalid UTF-8 text with the pasteboard
// untouched, and -2 when the write failed, by which time the old contents are already cleared.
extern "C" int32_t qn_native_copy_text(const char* text) {
    if (!text) return -1;
    const std::string_view view(text);
    if (view.empty() || !quendle::is_valid_utf8(view)) return -1;
    auto& pasteboard = quendle::qn::platform_drivers().pasteboard;
    pasteboard.clear_contents();
    return pasteboard.set_string(std::string(view)) ? 0 : -2;
}
