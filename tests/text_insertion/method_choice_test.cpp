/*
 * Tests the two lookups behind a paste: the search of a menu tree for an enabled Command-V item,
 * and the search of a keyboard layout for the key that types v. The menu cases run
 * qn_find_paste_menu on a hand-built tree of attributes, so that depth, order and budget can be
 * set exactly. The key cases set a layout on a SimWorld and ask qn_current_v_keycode directly. The
 * last test runs a whole insertion and checks that the key found is the one posted, with the
 * Command flag on both events.
 */
#include <gtest/gtest.h>

#include <map>

#include "quendle/native/qn_text_insertion.h"
#include "sim_world.h"
#include "text_insertion/qn_platform_environment.h"

namespace quendle::testing {
namespace {

using qn::AXValue;
using qn::ElementRef;

// A bare accessibility tree: elements with attributes, nothing else.
class TreeAX final : public qn::AccessibilityDriver {
  public:
    // Refs count up from 1, which leaves 0 free to mean no element; the cases below return 0 when
    // nothing should be found.
    ElementRef add(std::map<std::string, AXValue, std::less<>> attributes) {
        const ElementRef ref = next_++;
        elements_[ref] = std::move(attributes);
        return ref;
    }
    // Adds or overwrites one attribute. The outer operator[] would also create an element for an
    // unknown ref, so pass only refs that came from add() or chain().
    void set(ElementRef e, const std::string& name, AXValue v) { elements_[e][name] = v; }
    // A chain of `levels` menus under `top`; returns the innermost.
    ElementRef chain(ElementRef top, int levels) {
        // Each link overwrites the parent's AXChildren, so a second chain under the same top
        // replaces the first. With levels 0 the result is top itself.
        ElementRef at = top;
        for (int i = 0; i < levels; ++i) {
            const ElementRef child = add({});
            set(at, "AXChildren", AXValue::of_array({AXValue::of_element(child)}));
            at = child;
        }
        return at;
    }
    // Modifiers 0 means Command alone and 1 adds Shift, so the defaults describe a plain, enabled
    // Command-V item.
    void make_paste_item(ElementRef e, const char* key = "V", double modifiers = 0,
                         bool enabled = true) {
        set(e, "AXMenuItemCmdChar", AXValue::of_text(key));
        set(e, "AXMenuItemCmdModifiers", AXValue::of_number(modifiers));
        set(e, "AXEnabled", AXValue::of_bool(enabled));
    }

    // The tests hand the menu bar to the search themselves, so no root is needed from here; 0 is
    // not an element of the tree.
    ElementRef application_element(std::int32_t) override { return 0; }
    ElementRef system_wide_element() override { return 0; }
    void set_messaging_timeout(ElementRef, double) override {}
    // An unknown ref and a missing attribute give different errors: the empty entries in the
    // budget cases exist, but answer AttributeUnsupported for AXChildren and every other name.
    qn::AXRead copy_attribute(ElementRef element, std::string_view name) override {
        auto e = elements_.find(element);
        if (e == elements_.end()) return {qn::kAXErrorFailure, {}};
        auto a = e->second.find(name);
        if (a == e->second.end()) return {qn::kAXErrorAttributeUnsupported, {}};
        return {qn::kAXErrorSuccess, a->second};
    }
    // Writes and actions fail, so the tree cannot be changed or pressed through the driver
    // interface.
    std::int32_t set_attribute(ElementRef, std::string_view, const AXValue&) override {
        return qn::kAXErrorFailure;
    }
    std::int32_t is_attribute_settable(ElementRef, std::string_view, bool&) override {
        return qn::kAXErrorFailure;
    }
    std::int32_t perform_action(ElementRef, std::string_view) override {
        return qn::kAXErrorFailure;
    }
    std::int32_t element_pid(ElementRef, std::int32_t&) override { return qn::kAXErrorFailure; }
    void release(ElementRef) override {}

  private:
    // The transparent comparator std::less<> lets copy_attribute look up a string_view directly;
    // with the default one that find() would not compile.
    std::map<ElementRef, std::map<std::string, AXValue, std::less<>>> elements_;
    ElementRef next_ = 1;
};

TEST(PasteMenuSearch, FindsAnEnabledCommandVItemWithinDepthAndBudget) {
    struct Case {
        const char* name;
        // Builds the tree under the menu bar; returns the item that should be found, or 0.
        std::function<ElementRef(TreeAX&, ElementRef bar)> build;
    };
    const Case cases[] = {
        {"item at depth 5",
         [](TreeAX& ax, ElementRef bar) {
             // The bar enters the search at depth 0, so the fifth element below it is at depth 5,
             // the deepest level that still counts.
             const ElementRef item = ax.chain(bar, 5);
             ax.make_paste_item(item);
             return item;
         }},
        {"item at depth 6 is out of reach",
         [](TreeAX& ax, ElementRef bar) {
             ax.make_paste_item(ax.chain(bar, 6));
             return ElementRef{0};
         }},
        {"lower-case key",
         [](TreeAX& ax, ElementRef bar) {
             const ElementRef item = ax.chain(bar, 1);
             ax.make_paste_item(item, "v");
             return item;
         }},
        {"disabled item",
         [](TreeAX& ax, ElementRef bar) {
             ax.make_paste_item(ax.chain(bar, 1), "V", 0, false);
             return ElementRef{0};
         }},
        {"item needing Shift as well",
         [](TreeAX& ax, ElementRef bar) {
             ax.make_paste_item(ax.chain(bar, 1), "V", 1);
             return ElementRef{0};
         }},
        {"first match in depth-first order wins",
         [](TreeAX& ax, ElementRef bar) {
             // The item is two levels below deep, at depth 3, and still beats shallow at depth 1,
             // because deep comes first among the children and its subtree is searched before its
             // sibling. The text entry in front shows that a child that is not an element is
             // passed over.
             const ElementRef deep = ax.add({});
             const ElementRef shallow = ax.add({});
             ax.set(bar, "AXChildren",
                    AXValue::of_array({AXValue::of_text("not an element"),
                                       AXValue::of_element(deep), AXValue::of_element(shallow)}));
             const ElementRef item = ax.chain(deep, 2);
             ax.make_paste_item(item);
             ax.make_paste_item(shallow);
             return item;
         }},
        // The bar and 158 empty entries use 159 units: the item is the 160th element examined.
        {"item as the 160th element examined",
         [](TreeAX& ax, ElementRef bar) {
             std::vector<AXValue> children;
             for (int i = 0; i < 158; ++i) children.push_back(AXValue::of_element(ax.add({})));
             const ElementRef item = ax.add({});
             ax.make_paste_item(item);
             children.push_back(AXValue::of_element(item));
             ax.set(bar, "AXChildren", AXValue::of_array(std::move(children)));
             return item;
         }},
        {"item as the 161st element is past the budget",
         [](TreeAX& ax, ElementRef bar) {
             std::vector<AXValue> children;
             // One filler more than in the case above: the bar and 159 entries use up all 160
             // units before the item's turn.
             for (int i = 0; i < 159; ++i) children.push_back(AXValue::of_element(ax.add({})));
             const ElementRef item = ax.add({});
             ax.make_paste_item(item);
             children.push_back(AXValue::of_element(item));
             ax.set(bar, "AXChildren", AXValue::of_array(std::move(children)));
             return ElementRef{0};
         }},
    };
    for (const auto& c : cases) {
        TreeAX ax;
        const ElementRef bar = ax.add({});
        // The expected ref comes from build, as refs are known only once the elements are added.
        const ElementRef expected = c.build(ax, bar);
        // Set anew for each case, since one budget covers the whole search, the bar included.
        int budget = 160;
        EXPECT_EQ(qn::qn_find_paste_menu(ax, bar, 0, budget), expected) << c.name;
    }
}

TEST(VKeyLookup, FindsTheKeyThatTypesVWithCommand) {
    struct Case {
        const char* name;
        // Key code to the text that key types with Command held.
        std::map<std::uint16_t, std::u16string> keys;
        bool current_layout;
        bool ascii_layout;
        std::int32_t expected;
    };
    // The answer is the lowest key code whose text is exactly one unit, v in either case: of 60
    // and 120 it is 60, and "vv" at 9 is passed over for 30. Without the current layout the
    // ASCII-capable one is asked; with neither the result is -1.
    const Case cases[] = {
        {"US layout", {{8, u"c"}, {9, u"v"}}, true, true, 9},
        {"another key in another layout", {{9, u"."}, {47, u"V"}}, true, true, 47},
        {"first of two keys wins", {{60, u"v"}, {120, u"v"}}, true, true, 60},
        {"a key typing two units does not count", {{9, u"vv"}, {30, u"v"}}, true, true, 30},
        {"no key types v", {{9, u"."}}, true, true, -1},
        {"the ASCII-capable layout stands in", {{9, u"v"}}, false, true, 9},
        {"no layout at all", {{9, u"v"}}, false, false, -1},
    };
    for (const auto& c : cases) {
        SimWorld world;
        world.platform.set_command_layout(c.keys);
        world.platform.set_layouts_available(c.current_layout, c.ascii_layout);
        EXPECT_EQ(qn::qn_current_v_keycode(world.platform.drivers().keyboard), c.expected)
            << c.name;
    }
}

TEST(VKeyLookup, PostsCommandDownAndUpOfTheKeyFound) {
    SimWorld world;
    // In the US layout above v is key 9, so a fixed key code would fail here.
    world.platform.set_command_layout({{47, u"v"}});
    qn_text_target* target = qn_text_target_capture(QN_POLICY_OTHER_PROCESSES, nullptr, nullptr);
    ASSERT_NE(target, nullptr);
    // With no callback the insertion runs without asking whether it is still wanted.
    const RawReport got = qn_text_target_insert_guarded(target, "there", nullptr, nullptr);
    qn_text_target_release(target);
    EXPECT_EQ(got.delivery, QN_DELIVERY_VERIFIED);
    EXPECT_EQ(got.method, QN_METHOD_COMMAND_V);
    const auto keys = world.platform.posted_keys();
    // An ASSERT, because the indexing below needs both events to exist.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].key_code, 47);
    EXPECT_TRUE(keys[0].down);
    // 0x100000 is the Command flag of a Quartz event; the key-up must carry it as well as the
    // key-down.
    EXPECT_EQ(keys[0].flags, 0x100000u);
    EXPECT_EQ(keys[1].key_code, 47);
    EXPECT_FALSE(keys[1].down);
    EXPECT_EQ(keys[1].flags, 0x100000u);
}

}  // namespace
}  // namespace quendle::testing
