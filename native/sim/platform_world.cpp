// Building and reading the simulated world: applications, windows, focus,
// fields, menus, permissions, the pasteboard and the keyboard.
#include <algorithm>

#include "common/unicode.h"
#include "sim/platform.h"
#include "sim/platform_state.h"

namespace quendle::sim {

// Enters the application in the app, element and parent tables under one lock, so no other thread
// sees it half built. Its window follows in a second step, and between the two it has none.
std::int32_t Platform::add_app(const AppSetup& setup) {
    std::int32_t pid;
    {
        std::lock_guard lock(mu_);
        State& s = *state_;
        pid = s.next_pid++;
        State::App app;
        app.pid = pid;
        // An empty id leaves bundle_id unset; find_app with an empty string then matches such an
        // application.
        if (!setup.bundle_id.empty()) app.bundle_id = setup.bundle_id;
        // For example, the id com.example.notes without a path gives
        // /Applications/com.example.notes.app.
        app.bundle_path = setup.bundle_path.empty() ? "/Applications/" + setup.bundle_id + ".app"
                                                    : setup.bundle_path;
        if (setup.electron) s.files.insert(app.bundle_path + "/Contents/Resources/app.asar");
        if (!setup.frameworks.empty())
            s.folders[app.bundle_path + "/Contents/Frameworks"] = setup.frameworks;
        State::Element element;
        element.pid = pid;
        element.app_pid = pid;
        element.attributes["AXRole"] = AXValue::of_text("AXApplication");
        app.element = s.new_element(std::move(element));
        s.apps.emplace(pid, std::move(app));
        s.parents[pid] = setup.parent_pid;
    }
    // add_window locks mu_ itself, so it has to come after the block above has released it.
    add_window(pid);
    return pid;
}

std::optional<std::int32_t> Platform::find_app(const std::string& bundle_id) {
    std::lock_guard lock(mu_);
    // The map goes by ascending pid, so of several applications with the same id the one added
    // first is found.
    for (const auto& [pid, app] : state_->apps) {
        if (app.bundle_id.value_or("") == bundle_id) return pid;
    }
    return std::nullopt;
}

// Takes its pid from the same counter as add_app, so the two do not clash, but adds only a parent
// entry: parent_pid can answer for this process while State::app finds nothing.
std::int32_t Platform::add_process(std::int32_t parent_pid) {
    std::lock_guard lock(mu_);
    const std::int32_t pid = state_->next_pid++;
    state_->parents[pid] = parent_pid;
    return pid;
}

void Platform::set_frontmost(std::optional<std::int32_t> pid) {
    std::lock_guard lock(mu_);
    state_->frontmost = pid;
}

std::optional<std::int32_t> Platform::frontmost() {
    std::lock_guard lock(mu_);
    return state_->frontmost;
}

std::uint32_t Platform::add_window(std::int32_t pid, std::int32_t layer) {
    // The pointer may come from the shell: read it before taking the lock.
    const auto pointer = read_pointer();
    std::lock_guard lock(mu_);
    State& s = *state_;
    State::Element element;
    element.pid = pid;
    element.attributes["AXRole"] = AXValue::of_text("AXWindow");
    const std::uint32_t number = s.next_window++;
    const qn::QnRect bounds =
        new_window_bounds(s.effective_displays(), pointer ? pointer->first : qn::QnPoint{});
    // A new window goes to the front of the list, which front_window and on_screen_windows rely on
    // being ordered front to back.
    s.windows.insert(s.windows.begin(),
                     State::Window{number, pid, layer, s.new_element(std::move(element)), bounds});
    // A window on another layer leaves the focused window alone. A pid without an application,
    // such as one from add_process, still gets its window.
    if (State::App* app = s.app(pid); app && layer == 0)
        app->focused_window = s.windows.front().element;
    return number;
}

void Platform::remove_windows(std::int32_t pid) {
    std::lock_guard lock(mu_);
    // Only the list entries go. The windows' elements stay in the table, so a reference held
    // elsewhere, focused_window included, still resolves.
    std::erase_if(state_->windows, [&](const State::Window& w) { return w.owner == pid; });
}

std::uint32_t Platform::front_window(std::int32_t pid) {
    std::lock_guard lock(mu_);
    // The first match is the frontmost one. With windows 102, 101 and 100 of one owner from front
    // to back, and 102 on layer 3, the answer is 101. Numbers count up from 100, so 0 can stand
    // for no window.
    for (const auto& w : state_->windows) {
        if (w.owner == pid && w.layer == 0) return w.number;
    }
    return 0;
}

void Platform::set_accessibility_tree_delay(std::int32_t pid, int reads) {
    std::lock_guard lock(mu_);
    if (State::App* app = state_->app(pid)) app->tree_delay = reads;
}

ElementRef Platform::focus_field(std::int32_t pid, const FieldSetup& setup, std::uint32_t window,
                                 std::int32_t element_pid) {
    // front_window takes mu_ too, so the default is settled before the lock below. It can still be
    // 0, and the element then gets no AXWindow.
    if (!window) window = front_window(pid);
    std::lock_guard lock(mu_);
    State& s = *state_;
    State::App* app = s.app(pid);
    if (!app) return 0;
    State::Element element;
    // A nonzero element_pid lets the element report another process than the application whose
    // focus it holds.
    element.pid = element_pid ? element_pid : pid;
    if (setup.role) element.attributes["AXRole"] = AXValue::of_text(*setup.role);
    if (setup.subrole) element.attributes["AXSubrole"] = AXValue::of_text(*setup.subrole);
    element.attributes["AXEnabled"] = AXValue::of_bool(setup.enabled);
    element.attributes["AXEditable"] = AXValue::of_bool(setup.editable);
    if (const State::Window* w = s.window(window))
        element.attributes["AXWindow"] = AXValue::of_element(w->element);
    if (setup.selected_text_settable) element.settable.insert("AXSelectedText");
    State::Field field;
    field.value = setup.value;
    field.value_readable = setup.value_readable;
    // The default caret is counted in UTF-16 units, not bytes: "né" is 3 bytes in UTF-8 but 2
    // units, so the selection becomes {2, 0}, right after the last character.
    const auto end = static_cast<std::int64_t>(count_utf16_units(setup.value));
    field.selection = setup.selection.value_or(AXRange{end, 0});
    field.selection_readable = setup.selection_readable;
    field.reaction = setup.reaction;
    field.delay = setup.delay;
    field.other_text = setup.other_text;
    element.field = std::move(field);
    // Each call makes a new element. The one focused before stays in the table and can still be
    // read through field().
    app->focused = s.new_element(std::move(element));
    return app->focused;
}

void Platform::clear_focus(std::int32_t pid) {
    std::lock_guard lock(mu_);
    if (State::App* app = state_->app(pid)) app->focused = 0;
}

void Platform::set_focused_window(std::int32_t pid, std::uint32_t window) {
    std::lock_guard lock(mu_);
    State::App* app = state_->app(pid);
    const State::Window* w = state_->window(window);
    if (app && w) app->focused_window = w->element;
}

std::optional<FieldState> Platform::field(ElementRef element) {
    std::lock_guard lock(mu_);
    State::Element* e = state_->element(element);
    if (!e || !e->field) return std::nullopt;
    return FieldState{e->field->value, e->field->selection};
}

// Writes the value and selection straight in, whatever the field's reaction, delay or readable
// flags say. The selection is stored as given, in the units focus_field uses. An element without a
// field is left as it is.
void Platform::edit_field(ElementRef element, const FieldState& state) {
    std::lock_guard lock(mu_);
    State::Element* e = state_->element(element);
    if (!e || !e->field) return;
    e->field->value = state.value;
    e->field->selection = state.selection;
}

ElementRef Platform::focused_element(std::int32_t pid) {
    std::lock_guard lock(mu_);
    State::App* app = state_->app(pid);
    return app ? app->focused : 0;
}

// Locks mu_ anew in each of the three calls, so the focus can move between them. References start
// at 1, so the 0 of an unfocused application finds no element and gives nullopt.
std::optional<FieldState> Platform::focused_field() {
    auto front = frontmost();
    return front ? field(focused_element(*front)) : std::nullopt;
}

void Platform::set_attribute(ElementRef element, const std::string& name, AXValue value) {
    std::lock_guard lock(mu_);
    if (State::Element* e = state_->element(element)) {
        // A value set here lifts an error set earlier for the same name. set_attribute_error, in
        // turn, leaves the stored value in place.
        e->errors.erase(name);
        e->attributes[name] = std::move(value);
    }
}

void Platform::set_attribute_error(ElementRef element, const std::string& name,
                                   std::int32_t error) {
    std::lock_guard lock(mu_);
    if (State::Element* e = state_->element(element)) e->errors[name] = error;
}

void Platform::set_element_pid_unreadable(ElementRef element) {
    std::lock_guard lock(mu_);
    if (State::Element* e = state_->element(element)) e->pid_readable = false;
}

// Builds the menu from the item upwards, because a parent's AXChildren holds references that exist
// only once the children are in the element table. Returns the paste item, or 0 when the pid has
// no application.
ElementRef Platform::add_paste_menu(std::int32_t pid, bool enabled) {
    std::lock_guard lock(mu_);
    State& s = *state_;
    State::App* app = s.app(pid);
    if (!app) return 0;
    auto make = [&](const char* role, std::vector<AXValue> children) {
        State::Element e;
        e.pid = pid;
        e.attributes["AXRole"] = AXValue::of_text(role);
        e.attributes["AXChildren"] = AXValue::of_array(std::move(children));
        return e;
    };
    State::Element paste = make("AXMenuItem", {});
    paste.attributes["AXMenuItemCmdChar"] = AXValue::of_text("V");
    paste.attributes["AXMenuItemCmdModifiers"] = AXValue::of_number(0);
    paste.attributes["AXEnabled"] = AXValue::of_bool(enabled);
    paste.paste_item = true;
    const ElementRef item = s.new_element(std::move(paste));
    const ElementRef menu = s.new_element(make("AXMenu", {AXValue::of_element(item)}));
    const ElementRef edit = s.new_element(make("AXMenuBarItem", {AXValue::of_element(menu)}));
    // The first call makes the menu bar and later calls add to it, so calling twice gives the
    // application two menus with a paste item each.
    if (!app->menu_bar) app->menu_bar = s.new_element(make("AXMenuBar", {}));
    s.elements[app->menu_bar].attributes["AXChildren"].items.push_back(AXValue::of_element(edit));
    return item;
}

void Platform::set_trusted(bool trusted) {
    {
        std::lock_guard lock(mu_);
        state_->trusted = trusted;
    }
    // Done after the lock is released. Only losing trust comes here; setting it back to true turns
    // no event tap on again at this point.
    if (!trusted) disable_event_taps(false);
}

void Platform::set_may_post_events(bool allowed) {
    std::lock_guard lock(mu_);
    state_->may_post = allowed;
}

void Platform::set_secure_input(bool on) {
    std::lock_guard lock(mu_);
    state_->secure_input = on;
}

PasteboardState Platform::pasteboard() {
    std::lock_guard lock(mu_);
    // Count and items are copied under one lock, so the count returned belongs to exactly these
    // items.
    return PasteboardState{state_->change_count, state_->items};
}

void Platform::copy_text(const std::string& text) {
    set_pasteboard_items({qn::PasteboardItem{{{kPlainTextType, text}}}});
}

void Platform::set_pasteboard_items(const std::vector<qn::PasteboardItem>& items) {
    std::lock_guard lock(mu_);
    // Counts every replacement, even one by equal items or by none. From the starting count of 1,
    // copying the same text twice gives 3, and clear_pasteboard then gives 4.
    ++state_->change_count;
    state_->items = items;
}

void Platform::clear_pasteboard() {
    set_pasteboard_items({});
}

void Platform::set_command_layout(std::map<std::uint16_t, std::u16string> keys) {
    std::lock_guard lock(mu_);
    state_->command_keys = std::move(keys);
}

void Platform::set_layouts_available(bool current, bool ascii_capable) {
    std::lock_guard lock(mu_);
    state_->current_layout = current;
    state_->ascii_layout = ascii_capable;
}

std::vector<PostedKey> Platform::posted_keys() {
    std::lock_guard lock(mu_);
    return state_->posted;
}

}  // namespace quendle::sim
