// The simulated pasteboard, keyboard layout and event posting.
#include "common/unicode.h"
#include "sim/platform_state.h"

namespace quendle::sim {
namespace {

constexpr std::uint64_t kCommandFlag = 0x100000;
// Layout handles are nonzero because 0 tells the caller there is no layout.
constexpr std::uint64_t kCurrentLayout = 1;
constexpr std::uint64_t kAsciiLayout = 2;

}  // namespace

// Works directly on the platform's shared items. Only clear_contents moves the change count here,
// so a writer that wants its change noticed clears first and then calls set_string or write_items.
class PasteboardPart final : public qn::PasteboardDriver {
  public:
    explicit PasteboardPart(Platform& p) : p_(p) {}

    std::int64_t change_count() override {
        (void)p_.begin("pasteboard.change_count");
        std::lock_guard lock(p_.mu_);
        return p_.state_->change_count;
    }

    std::optional<std::vector<std::vector<std::string>>> item_types() override {
        if (p_.begin("pasteboard.item_types")) return std::nullopt;
        std::lock_guard lock(p_.mu_);
        std::vector<std::vector<std::string>> out;
        for (const auto& item : p_.state_->items) {
            // An item without entries still gets its empty list, so positions here match the item
            // index that item_data takes.
            auto& types = out.emplace_back();
            for (const auto& [type, data] : item.entries) types.push_back(type);
        }
        return out;
    }

    // Tells a failed call from a missing item or type, and data is written only when the result is
    // present. If a type occurs twice in an item, the first entry wins.
    DataRead item_data(std::size_t item, const std::string& type, std::string& data) override {
        if (p_.begin("pasteboard.item_data")) return DataRead::failed;
        std::lock_guard lock(p_.mu_);
        const auto& items = p_.state_->items;
        if (item >= items.size()) return DataRead::absent;
        for (const auto& [t, d] : items[item].entries) {
            if (t != type) continue;
            data = d;
            return DataRead::present;
        }
        return DataRead::absent;
    }

    std::int64_t clear_contents() override {
        (void)p_.begin("pasteboard.clear_contents");
        std::lock_guard lock(p_.mu_);
        p_.state_->items.clear();
        // The count rises even when there was nothing to clear, and the caller gets the new value.
        return ++p_.state_->change_count;
    }

    bool set_string(const std::string& text) override {
        if (p_.begin("pasteboard.set_string")) return false;
        std::lock_guard lock(p_.mu_);
        auto& items = p_.state_->items;
        // Text goes into the first item, so an empty pasteboard needs one created before front()
        // may be called.
        if (items.empty()) items.emplace_back();
        auto& entries = items.front().entries;
        // Dropping the old plain text first leaves the item with one such entry, while its other
        // types stay.
        std::erase_if(entries, [](const auto& e) { return e.first == kPlainTextType; });
        entries.emplace_back(kPlainTextType, text);
        return true;
    }

    bool write_items(const std::vector<qn::PasteboardItem>& items) override {
        if (p_.begin("pasteboard.write_items")) return false;
        std::lock_guard lock(p_.mu_);
        // Appends after whatever is there, so earlier items survive unless clear_contents ran
        // before.
        p_.state_->items.insert(p_.state_->items.end(), items.begin(), items.end());
        return true;
    }

  private:
    Platform& p_;
};

// Sources and key events live in the platform's event table and are known outside by their
// reference. An event is created, given its flags, posted and released, and stays in the table
// until release.
class KeyboardPart final : public qn::KeyboardDriver {
  public:
    explicit KeyboardPart(Platform& p) : p_(p) {}

    std::uint64_t current_layout() override {
        if (p_.begin("keyboard.current_layout")) return 0;
        std::lock_guard lock(p_.mu_);
        return p_.state_->current_layout ? kCurrentLayout : 0;
    }

    std::uint64_t ascii_capable_layout() override {
        if (p_.begin("keyboard.ascii_capable_layout")) return 0;
        std::lock_guard lock(p_.mu_);
        return p_.state_->ascii_layout ? kAsciiLayout : 0;
    }

    std::optional<std::u16string> translate(std::uint64_t layout, std::uint16_t key_code,
                                            std::uint32_t modifier_state) override {
        if (p_.begin("keyboard.translate")) return std::nullopt;
        // An unknown layout is a failure, whereas a known one whose key types nothing gives an
        // empty string. Both known layouts read the same command_keys table.
        if (layout != kCurrentLayout && layout != kAsciiLayout) return std::nullopt;
        if (modifier_state != 1) return std::u16string();  // only the Command state is modelled
        std::lock_guard lock(p_.mu_);
        auto it = p_.state_->command_keys.find(key_code);
        return it == p_.state_->command_keys.end() ? std::u16string() : it->second;
    }

    qn::EventRef create_source() override {
        if (p_.begin("keyboard.create_source")) return 0;
        return add(Platform::State::Event{true});
    }

    qn::EventRef create_key_event(qn::EventRef, std::uint16_t key_code, bool down) override {
        if (p_.begin("keyboard.create_key_event")) return 0;
        // The source argument isn't used. The event carries no caller flags until set_flags is
        // called, so that has to come before post_hid.
        return add(Platform::State::Event{false, key_code, down});
    }

    void set_flags(qn::EventRef event, std::uint64_t flags) override {
        (void)p_.begin("keyboard.set_flags");
        std::lock_guard lock(p_.mu_);
        if (auto it = p_.state_->events.find(event); it != p_.state_->events.end())
            it->second.flags = flags;
    }

    // A Command-V key-down reaches the frontmost application, which pastes.
    void post_hid(qn::EventRef event) override {
        if (p_.begin("keyboard.post_hid")) return;
        ElementRef target = 0;
        {
            std::lock_guard lock(p_.mu_);
            auto& s = *p_.state_;
            auto it = s.events.find(event);
            // A released or unknown reference and a source are not keystrokes, so they leave no
            // trace in posted.
            if (it == s.events.end() || it->second.source) return;
            const auto& e = it->second;
            // Recorded ahead of the paste test, so key-ups and keys without Command are listed as
            // well.
            s.posted.push_back(PostedKey{e.key_code, e.down, e.flags});
            // V is recognised by what the key types with Command, not by a fixed key code, so the
            // paste key moves with the table.
            auto key = s.command_keys.find(e.key_code);
            const bool types_v =
                key != s.command_keys.end() && (key->second == u"v" || key->second == u"V");
            if (!e.down || !(e.flags & kCommandFlag) || !types_v || !s.frontmost) return;
            if (const Platform::State::App* app = s.app(*s.frontmost)) target = app->focused;
        }
        // Pasting happens once the lock scope has ended. The target stays 0 when the frontmost
        // application has no entry in the state.
        p_.paste_into(target, std::nullopt);
    }

    void release(qn::EventRef ref) override {
        (void)p_.begin("keyboard.release");
        std::lock_guard lock(p_.mu_);
        p_.state_->events.erase(ref);
    }

  private:
    // Takes the mutex itself, so callers must not hold it.
    qn::EventRef add(Platform::State::Event e) {
        std::lock_guard lock(p_.mu_);
        const qn::EventRef ref = p_.state_->next_event++;
        p_.state_->events.emplace(ref, e);
        return ref;
    }
    Platform& p_;
};

std::unique_ptr<qn::PasteboardDriver> make_pasteboard_part(Platform& platform) {
    return std::make_unique<PasteboardPart>(platform);
}

std::unique_ptr<qn::KeyboardDriver> make_keyboard_part(Platform& platform) {
    return std::make_unique<KeyboardPart>(platform);
}

}  // namespace quendle::sim
