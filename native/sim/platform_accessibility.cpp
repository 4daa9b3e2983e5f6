// The simulated accessibility interface.
#include "sim/platform_state.h"

namespace quendle::sim {
namespace {

constexpr std::int32_t kAXErrorInvalidUIElement = -25202;
constexpr std::int32_t kAXErrorActionUnsupported = -25206;

qn::AXRead error(std::int32_t code) {
    return qn::AXRead{code, {}};
}
qn::AXRead value(AXValue v) {
    return qn::AXRead{qn::kAXErrorSuccess, std::move(v)};
}

}  // namespace

// Every override calls Platform::begin() before it takes mu_. That order must stay: begin() locks
// the same non-recursive mutex, and the scripted actions it runs may move the focus or edit the
// very field the call is about to read. Elements are handles looked up again on each call, so an
// unknown one answers kAXErrorInvalidUIElement instead of touching stale state.
class AccessibilityPart final : public qn::AccessibilityDriver {
  public:
    explicit AccessibilityPart(Platform& p) : p_(p) {}

    ElementRef application_element(std::int32_t pid) override {
        // There is no error code to pass back here, so an injected failure of any kind becomes the
        // null handle 0.
        if (p_.begin("ax.application_element")) return 0;
        std::lock_guard lock(p_.mu_);
        auto& s = *p_.state_;
        if (Platform::State::App* app = s.app(pid)) return app->element;
        // Like the real call, an element for any process id; it just answers nothing.
        Platform::State::Element stray;
        // With app_pid set but no App behind it, reads of the focused element, focused window or
        // menu bar answer kAXErrorNoValue. Each call for such a pid makes another element.
        stray.pid = pid;
        stray.app_pid = pid;
        return s.new_element(std::move(stray));
    }

    ElementRef system_wide_element() override {
        if (p_.begin("ax.system_wide_element")) return 0;
        std::lock_guard lock(p_.mu_);
        return p_.state_->system_wide;
    }

    void set_messaging_timeout(ElementRef, double) override {
        (void)p_.begin("ax.set_messaging_timeout");
    }

    qn::AXRead copy_attribute(ElementRef element, std::string_view name) override {
        // The attribute name is part of the recorded name, so a test can fail or delay reads of
        // one attribute and leave the others working.
        if (auto fault = p_.begin("ax.copy_attribute:" + std::string(name))) return error(*fault);
        std::lock_guard lock(p_.mu_);
        auto& s = *p_.state_;
        Platform::State::Element* e = s.element(element);
        if (!e) return error(kAXErrorInvalidUIElement);
        // An error set on the element wins over every value below and is not used up by the read,
        // unlike the counted failures taken in begin().
        if (auto it = e->errors.find(name); it != e->errors.end()) return error(it->second);
        // The system-wide element follows whichever application is frontmost at this moment; with
        // none, pid 0 is looked up.
        if (name == "AXFocusedUIElement" && (e->system_wide || e->app_pid)) {
            return focused_of(e->system_wide ? s.frontmost.value_or(0) : e->app_pid);
        }
        if (e->app_pid && name == "AXFocusedWindow") {
            const Platform::State::App* app = s.app(e->app_pid);
            return app && app->focused_window ? value(AXValue::of_element(app->focused_window))
                                              : error(qn::kAXErrorNoValue);
        }
        if (e->app_pid && name == "AXMenuBar") {
            const Platform::State::App* app = s.app(e->app_pid);
            return app && app->menu_bar ? value(AXValue::of_element(app->menu_bar))
                                        : error(qn::kAXErrorNoValue);
        }
        // Value and selection come from the live field, so a paste that lands late shows up in the
        // next read. These branches return first, which means an entry of the same name in
        // `attributes` is not consulted for a field.
        if (e->field && name == "AXValue") {
            return e->field->value_readable ? value(AXValue::of_text(e->field->value))
                                            : error(qn::kAXErrorNoValue);
        }
        if (e->field && name == "AXSelectedTextRange") {
            return e->field->selection_readable ? value(AXValue::of_range(e->field->selection))
                                                : error(qn::kAXErrorNoValue);
        }
        if (auto it = e->attributes.find(name); it != e->attributes.end()) return value(it->second);
        return error(qn::kAXErrorAttributeUnsupported);
    }

    std::int32_t set_attribute(ElementRef element, std::string_view name,
                               const AXValue& v) override {
        if (auto fault = p_.begin("ax.set_attribute:" + std::string(name))) return *fault;
        {
            std::lock_guard lock(p_.mu_);
            Platform::State::Element* e = p_.state_->element(element);
            if (!e) return kAXErrorInvalidUIElement;
            // This flag is what lets focused_of() start counting reads for an application with a
            // tree delay. A pid without an App still gets success.
            if (name == "AXManualAccessibility" && e->app_pid) {
                if (Platform::State::App* app = p_.state_->app(e->app_pid))
                    app->manual_accessibility = v.flag;
                return qn::kAXErrorSuccess;
            }
            // Only selected text on a field acts like typing. Any other write is just stored for
            // later reads, without consulting `settable`.
            if (name != "AXSelectedText" || !e->field) {
                e->attributes[std::string(name)] = v;
                return qn::kAXErrorSuccess;
            }
            if (!e->settable.count(name)) return qn::kAXErrorAttributeUnsupported;
        }
        // The block above has ended, so mu_ is free again. Success means only that the write was
        // accepted: a field whose reaction is late or never answers the same, and a caller learns
        // the outcome by reading back.
        p_.paste_into(element, v.text);
        return qn::kAXErrorSuccess;
    }

    std::int32_t is_attribute_settable(ElementRef element, std::string_view name,
                                       bool& settable) override {
        if (auto fault = p_.begin("ax.is_attribute_settable:" + std::string(name))) return *fault;
        std::lock_guard lock(p_.mu_);
        Platform::State::Element* e = p_.state_->element(element);
        if (!e) return kAXErrorInvalidUIElement;
        // `settable` is written only on this path; after an error the caller's variable keeps its
        // old value.
        settable = e->settable.count(name) > 0;
        return qn::kAXErrorSuccess;
    }

    std::int32_t perform_action(ElementRef element, std::string_view action) override {
        if (auto fault = p_.begin("ax.perform_action:" + std::string(action))) return *fault;
        ElementRef target = 0;
        {
            std::lock_guard lock(p_.mu_);
            auto& s = *p_.state_;
            Platform::State::Element* e = s.element(element);
            if (!e) return kAXErrorInvalidUIElement;
            if (action != "AXPress" || !e->paste_item) return kAXErrorActionUnsupported;
            // A Paste item without an AXEnabled attribute counts as disabled.
            const auto enabled = e->attributes.find("AXEnabled");
            if (enabled == e->attributes.end() || !enabled->second.flag)
                return qn::kAXErrorCannotComplete;
            // The paste goes to the focused element of the application that owns the menu item,
            // even when another one is frontmost. The handle is picked under the lock and used
            // after it.
            const Platform::State::App* app = s.app(e->pid);
            target = app ? app->focused : 0;
        }
        // Passing no text makes paste_into() use the pasteboard's plain text.
        p_.paste_into(target, std::nullopt);
        return qn::kAXErrorSuccess;
    }

    std::int32_t element_pid(ElementRef element, std::int32_t& pid) override {
        if (auto fault = p_.begin("ax.element_pid")) return *fault;
        std::lock_guard lock(p_.mu_);
        Platform::State::Element* e = p_.state_->element(element);
        if (!e) return kAXErrorInvalidUIElement;
        if (!e->pid_readable) return qn::kAXErrorFailure;
        pid = e->pid;
        return qn::kAXErrorSuccess;
    }

    // The handle stays usable, since the state is left alone and only the call is recorded.
    void release(ElementRef) override { (void)p_.begin("ax.release"); }

  private:
    // An Electron application hides its tree until asked for it, and then
    // needs a few reads to build it. Called with the lock held.
    qn::AXRead focused_of(std::int32_t pid) {
        Platform::State::App* app = p_.state_->app(pid);
        if (!app) return error(qn::kAXErrorNoValue);
        // A negative delay means the tree is exposed from the start. With a delay of 2, reads
        // before the flag is set fail without counting, the next two fail and raise tree_reads to
        // 2, and the third returns the focus.
        if (app->tree_delay >= 0) {
            if (!app->manual_accessibility) return error(qn::kAXErrorNoValue);
            if (app->tree_reads < app->tree_delay) {
                ++app->tree_reads;
                return error(qn::kAXErrorNoValue);
            }
        }
        return app->focused ? value(AXValue::of_element(app->focused)) : error(qn::kAXErrorNoValue);
    }

    Platform& p_;
};

std::unique_ptr<qn::AccessibilityDriver> make_accessibility_part(Platform& platform) {
    return std::make_unique<AccessibilityPart>(platform);
}

}  // namespace quendle::sim
