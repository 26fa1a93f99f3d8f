// Classes, the object tree, events, flags, styles and themes.
#include "lvgl_fixture.h"

#include <string>
#include <vector>

using namespace lvgl_test;

namespace {

// Order log shared by the class hooks and event callbacks below. They are plain function pointers
// and captureless lambdas, so they can reach it only at namespace scope. Tests clear it again
// after their preparation, because creating objects already writes to it.
std::vector<std::string> trail;
int one = 1;

// The lv_obj_t has to stay the first member: the tests cast between lv_obj_t* and Thing*, which
// works only while both start at the same address.
struct Thing {
    lv_obj_t base;
    int value;
};

void base_ctor(const lv_obj_class_t*, lv_obj_t*) {
    trail.push_back("ctor base");
}
void base_dtor(const lv_obj_class_t*, lv_obj_t*) {
    trail.push_back("dtor base");
}
void base_event(const lv_obj_class_t* c, lv_event_t* e) {
    // Only size changes are logged; other events pass through silently, so the exact trails the
    // tests compare hold no unrelated entries.
    if (lv_event_get_code(e) == LV_EVENT_SIZE_CHANGED)
        trail.push_back("base event");
    // Hands the event on to the class above c. Without this call the chain would end here and the
    // built-in object would not handle the event.
    lv_obj_event_base(c, e);
}

// The values are positional, so they must follow the member order of lv_obj_class_t. Full parent
// width, height 7 and room for a whole Thing are what thing_class falls back on.
const lv_obj_class_t base_class = {
    &lv_obj_class,
    base_ctor,
    base_dtor,
    base_event,
    nullptr,
    "base",
    lv_pct(100),
    7,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
    sizeof(Thing)};

void thing_ctor(const lv_obj_class_t*, lv_obj_t* obj) {
    trail.push_back("ctor thing");
    // This write needs the memory of a whole Thing, although thing_class states an instance size
    // of 0; it relies on the size being taken from base_class.
    reinterpret_cast<Thing*>(obj)->value = 42;
}
void thing_dtor(const lv_obj_class_t*, lv_obj_t*) {
    trail.push_back("dtor thing");
}
void thing_event(const lv_obj_class_t* c, lv_event_t* e) {
    // Logged before the event is passed on, which is why "thing event" comes ahead of "base event"
    // in the trail.
    if (lv_event_get_code(e) == LV_EVENT_SIZE_CHANGED)
        trail.push_back("thing event");
    lv_obj_event_base(c, e);
}

// No size of its own: the base class's default size and instance size apply.
const lv_obj_class_t thing_class = {
    &base_class,
    thing_ctor,
    thing_dtor,
    thing_event,
    nullptr,
    "thing",
    0,
    0,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    0};

class LvObj : public Toolkit {
  protected:
    void SetUp() override {
        // The library has to be running before a display can be created, so the base SetUp comes
        // first.
        Toolkit::SetUp();
        trail.clear();
        display.create(40, 20, LV_COLOR_FORMAT_RGB888);
    }
    TestDisplay display;
};

TEST_F(LvObj, CreationRunsConstructorsBaseFirstAndTakesTheClassSize) {
    lv_obj_t* parent = lv_obj_create(display.screen());
    lv_obj_set_size(parent, 30, 10);
    // Creation takes two calls: this one yields the object, and the constructors have run once
    // lv_obj_class_init_obj returns.
    lv_obj_t* obj = lv_obj_class_create_obj(&thing_class, parent);
    lv_obj_class_init_obj(obj);
    EXPECT_EQ(trail, (std::vector<std::string>{"ctor base", "ctor thing"}));
    EXPECT_EQ(reinterpret_cast<Thing*>(obj)->value, 42);
    // has_class accepts the object's own class and its ancestors, while check_type accepts the own
    // class alone; base_class therefore passes the first and fails the second.
    EXPECT_TRUE(lv_obj_has_class(obj, &thing_class));
    EXPECT_TRUE(lv_obj_has_class(obj, &base_class));
    EXPECT_TRUE(lv_obj_has_class(obj, &lv_obj_class));
    EXPECT_FALSE(lv_obj_has_class(parent, &base_class));
    EXPECT_TRUE(lv_obj_check_type(obj, &thing_class));
    EXPECT_FALSE(lv_obj_check_type(obj, &base_class));
    // A percentage width becomes pixels only in a layout pass, so the sizes are read after it. The
    // height is the class default 7, not the parent's 10.
    lv_obj_update_layout(obj);
    EXPECT_EQ(lv_obj_get_width(obj), 30); // 100 % of the parent
    EXPECT_EQ(lv_obj_get_height(obj), 7);
}

TEST_F(LvObj, EventsRunTheClassChainThenTheCallbacks) {
    lv_obj_t* obj = lv_obj_class_create_obj(&thing_class, display.screen());
    lv_obj_class_init_obj(obj);
    lv_obj_add_event_cb(
        obj,
        [](lv_event_t* e) {
            trail.push_back("callback " + std::to_string(*(int*)lv_event_get_user_data(e)));
        },
        LV_EVENT_SIZE_CHANGED,
        &one);
    lv_obj_add_event_cb(
        obj, [](lv_event_t*) { trail.push_back("other code"); }, LV_EVENT_SCROLL, nullptr);
    // The first layout settles the initial size and may log events of its own, so the trail is
    // cleared afterwards. The height then goes from 7 to 3, which gives exactly one size change to
    // trace.
    lv_obj_update_layout(obj);
    trail.clear();
    lv_obj_set_height(obj, 3);
    lv_obj_update_layout(obj);
    // An exact match also proves that the callback registered for LV_EVENT_SCROLL stayed out.
    EXPECT_EQ(trail, (std::vector<std::string>{"thing event", "base event", "callback 1"}));
}

TEST_F(LvObj, DeleteTakesTheChildrenFirstAndDestructorsFromTheOwnClass) {
    lv_obj_t* outer = lv_obj_class_create_obj(&thing_class, display.screen());
    lv_obj_class_init_obj(outer);
    lv_obj_t* inner = lv_obj_class_create_obj(&base_class, outer);
    lv_obj_class_init_obj(inner);
    // A plain object has none of the logging hooks, so this third level is deleted without leaving
    // an entry in the trail.
    lv_obj_create(inner);
    EXPECT_EQ(lv_obj_get_child_count(outer), 1u);
    EXPECT_EQ(lv_obj_get_parent(inner), outer);
    // A negative index counts from the end: -1 is the last child, here also the only one.
    EXPECT_EQ(lv_obj_get_child(outer, -1), inner);
    trail.clear();
    lv_obj_delete(outer);
    // The first entry belongs to inner, whose class is base_class. The other two are outer's,
    // running from its own class up to the base, the reverse of construction.
    EXPECT_EQ(trail, (std::vector<std::string>{"dtor base", "dtor thing", "dtor base"}));
    EXPECT_EQ(lv_obj_get_child_count(display.screen()), 0u);
}

TEST_F(LvObj, CreateAndChildCreatedReachTheHooksAndTheParent) {
    // Static because a captureless lambda can't reach a local. It outlives the test, so it is
    // emptied before use.
    static std::vector<std::pair<lv_obj_t*, int>> created;
    created.clear();
    lv_display_add_event_cb(
        display.disp,
        [](lv_event_t* e) {
            created.emplace_back(lv_event_get_target(e), *(int*)lv_event_get_user_data(e));
        },
        LV_EVENT_CREATE,
        &one);
    static lv_obj_t* child_seen = nullptr;
    lv_obj_t* parent = lv_obj_create(display.screen());
    // Added after the parent exists and before the child does, so the one event it can catch here
    // is the child's creation. The new object arrives as the event's parameter, not as its target.
    lv_obj_add_event_cb(
        parent,
        [](lv_event_t* e) { child_seen = (lv_obj_t*)lv_event_get_param(e); },
        LV_EVENT_CHILD_CREATED,
        nullptr);
    lv_obj_t* child = lv_obj_create(parent);
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[0].first, parent);
    EXPECT_EQ(created[1].first, child);
    EXPECT_EQ(created[1].second, 1);
    EXPECT_EQ(child_seen, child);
    EXPECT_EQ(lv_obj_get_display(child), display.disp);
}

TEST_F(LvObj, TheThemeStylesEveryNewObjectOfItsDisplay) {
    static lv_style_t red;
    lv_style_init(&red);
    lv_style_set_bg_color(&red, lv_color_hex(0xFF0000));
    lv_theme_t theme = {};
    theme.disp = display.disp;
    lv_theme_set_apply_cb(&theme, [](lv_theme_t*, lv_obj_t* obj) {
        // The theme is asked about plain objects too; the exact type check leaves them at the
        // default background.
        if (lv_obj_check_type(obj, &thing_class))
            lv_obj_add_style(obj, &red, LV_PART_MAIN);
    });
    lv_display_set_theme(display.disp, &theme);
    lv_obj_t* plain = lv_obj_create(display.screen());
    lv_obj_t* thing = lv_obj_class_create_obj(&thing_class, display.screen());
    lv_obj_class_init_obj(thing);
    EXPECT_EQ(lv_obj_get_style_bg_color(thing, LV_PART_MAIN).red, 0xFF);
    // Green tells the two apart: the white default has 0xFF there, the red style 0.
    EXPECT_EQ(lv_obj_get_style_bg_color(plain, LV_PART_MAIN).green, 0xFF); // default white
    // Objects refer to an added style instead of owning it, so the object that uses red goes
    // before the style is reset.
    lv_obj_delete(thing);
    lv_style_reset(&red);
}

TEST_F(LvObj, StylePrecedenceInheritanceAndParts) {
    // These live on the stack and are attached to objects, so the objects must be gone before the
    // function returns.
    lv_style_t first, second;
    lv_style_init(&first);
    lv_style_init(&second);
    lv_style_set_radius(&first, 1);
    lv_style_set_radius(&second, 2);
    lv_style_set_text_color(&first, lv_color_hex(0x123456));
    lv_style_set_bg_opa(&first, LV_OPA_50);
    lv_obj_t* parent = lv_obj_create(display.screen());
    lv_obj_t* child = lv_obj_create(parent);
    lv_obj_add_style(parent, &first, LV_PART_MAIN);
    lv_obj_add_style(child, &first, LV_PART_MAIN);
    lv_obj_add_style(child, &second, LV_PART_MAIN);
    EXPECT_EQ(lv_obj_get_style_radius(child, LV_PART_MAIN), 2); // added later wins
    lv_obj_set_style_radius(child, 5, LV_PART_MAIN);
    EXPECT_EQ(lv_obj_get_style_radius(child, LV_PART_MAIN), 5); // local wins
    lv_obj_t* grandchild = lv_obj_create(child);
    lv_obj_set_style_width(grandchild, 1, LV_PART_SCROLLBAR);
    // Text colour is inherited; background opacity and radius are not.
    EXPECT_EQ(lv_obj_get_style_text_color(grandchild, LV_PART_MAIN).blue, 0x56);
    // The parent and child both have opacity 50 % from the first style, yet the grandchild reports
    // transparent: the value is not passed down.
    EXPECT_EQ(lv_obj_get_style_bg_opa(grandchild, LV_PART_MAIN), LV_OPA_TRANSP);
    EXPECT_EQ(lv_obj_get_style_radius(grandchild, LV_PART_MAIN), 0);
    // Parts keep their own values.
    lv_obj_set_style_bg_opa(grandchild, LV_OPA_COVER, LV_PART_INDICATOR);
    EXPECT_EQ(lv_obj_get_style_bg_opa(grandchild, LV_PART_INDICATOR), LV_OPA_COVER);
    // The indicator's full opacity set just above does not leak into the scrollbar part.
    EXPECT_EQ(lv_obj_get_style_bg_opa(grandchild, LV_PART_SCROLLBAR), LV_OPA_TRANSP);
    EXPECT_EQ(lv_obj_get_style_width(grandchild, LV_PART_SCROLLBAR), 1);
    lv_obj_set_style_outline_color(grandchild, lv_color_hex(0x444444), LV_PART_SCROLLBAR);
    lv_obj_set_style_outline_opa(grandchild, LV_OPA_20, LV_PART_SCROLLBAR);
    lv_obj_set_style_length(grandchild, 5, LV_PART_SCROLLBAR);
    EXPECT_EQ(lv_obj_get_style_outline_color(grandchild, LV_PART_SCROLLBAR).red, 0x44);
    // LV_OPA_20 is 20 % of 255, which is 51.
    EXPECT_EQ(lv_obj_get_style_outline_opa(grandchild, LV_PART_SCROLLBAR), 51);
    EXPECT_EQ(lv_obj_get_style_length(grandchild, LV_PART_SCROLLBAR), 5);
    // The main part still gives the default, full opacity, although the scrollbar's was set to 51.
    EXPECT_EQ(lv_obj_get_style_outline_opa(grandchild, LV_PART_MAIN), LV_OPA_COVER);
    // Deleting the parent takes the child and grandchild with it, so no object still uses the
    // styles when they are reset.
    lv_obj_delete(parent);
    lv_style_reset(&first);
    lv_style_reset(&second);
}

TEST_F(LvObj, FlagsAndScreens) {
    lv_obj_t* obj = lv_obj_create(display.screen());
    EXPECT_TRUE(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE));
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING);
    EXPECT_FALSE(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE));
    // has_flag with several bits asks for all of them: HIDDEN and FLOATING are both set, while
    // HIDDEN with IGNORE_LAYOUT fails on the second bit alone.
    EXPECT_TRUE(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING));
    EXPECT_FALSE(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT));
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
    EXPECT_EQ(lv_obj_get_scrollbar_mode(obj), LV_SCROLLBAR_MODE_OFF);
    lv_obj_t* layers[] = {
        lv_display_get_layer_sys(display.disp),
        lv_display_get_layer_top(display.disp),
        lv_display_get_layer_bottom(display.disp),
        display.screen()};
    // The layers are roots like the screen: they have no parent, still know their display, and
    // take its full 40 x 20 without being given a size.
    for (lv_obj_t* l : layers) {
        EXPECT_EQ(lv_obj_get_parent(l), nullptr);
        EXPECT_EQ(lv_obj_get_display(l), display.disp);
        lv_obj_update_layout(l);
        EXPECT_EQ(lv_obj_get_width(l), 40);
        EXPECT_EQ(lv_obj_get_height(l), 20);
    }
    EXPECT_EQ(lv_screen_active(), display.screen());
}

TEST_F(LvObj, ScrollingIsBoundedByTheContentAndSendsItsEvents) {
    static std::vector<lv_event_code_t> codes;
    codes.clear();
    lv_obj_t* view = lv_obj_create(display.screen());
    lv_obj_set_size(view, 20, 10);
    lv_obj_set_style_pad_bottom(view, 1, LV_PART_MAIN);
    lv_obj_t* tall = lv_obj_create(view);
    lv_obj_set_size(tall, 5, 25);
    // Listening to all codes makes the later comparison strict, since an extra event of any kind
    // would lengthen the list.
    lv_obj_add_event_cb(
        view, [](lv_event_t* e) { codes.push_back(lv_event_get_code(e)); }, LV_EVENT_ALL, nullptr);
    lv_obj_update_layout(view);
    codes.clear();
    // The child's rows 0..24 against the view's 0..8 above its bottom padding: 16 below.
    EXPECT_EQ(lv_obj_get_scroll_top(view), 0);
    EXPECT_EQ(lv_obj_get_scroll_bottom(view), 16);
    // A negative y moves the content up. What is hidden above and below keeps adding up to 16: 10
    // above leaves 6 below.
    lv_obj_scroll_by_bounded(view, 0, -10, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_top(view), 10);
    EXPECT_EQ(lv_obj_get_scroll_bottom(view), 6);
    EXPECT_EQ(
        codes,
        (std::vector<lv_event_code_t>{
            LV_EVENT_SCROLL_BEGIN, LV_EVENT_SCROLL, LV_EVENT_SCROLL_END}));
    lv_obj_scroll_by_bounded(view, 0, -10, LV_ANIM_OFF); // only 6 left
    EXPECT_EQ(lv_obj_get_scroll_bottom(view), 0);
    EXPECT_EQ(lv_obj_get_scroll_top(view), 16);
    // The request for 100 is cut to the 16 that are hidden above.
    lv_obj_scroll_by_bounded(view, 0, 100, LV_ANIM_OFF); // back to the top, no further
    EXPECT_EQ(lv_obj_get_scroll_top(view), 0);
    lv_area_t c;
    lv_obj_get_coords(tall, &c);
    EXPECT_EQ(c.y1, 0);
    // The earlier scrolls have filled the list, so it must be emptied before it can show that this
    // one sends nothing.
    codes.clear();
    lv_obj_scroll_by_bounded(view, 0, 5, LV_ANIM_OFF); // nothing above: no scroll at all
    EXPECT_TRUE(codes.empty());
    // A layout keeps the scrolled position.
    lv_obj_scroll_by_bounded(view, 0, -4, LV_ANIM_OFF);
    // The new width makes a real layout pass necessary; if it put the child back at its unscrolled
    // place, y1 would read 0 instead of -4.
    lv_obj_set_width(tall, 6);
    lv_obj_update_layout(view);
    lv_obj_get_coords(tall, &c);
    EXPECT_EQ(c.y1, -4);
}

} // namespace

namespace {

TEST_F(LvObj, AnObjectDeletedByItsOwnEventStopsTheRemainingCallbacks) {
    lv_obj_t* parent = lv_obj_create(display.screen());
    lv_obj_t* obj = lv_obj_class_create_obj(&thing_class, parent);
    lv_obj_class_init_obj(obj);
    lv_obj_add_event_cb(
        obj,
        [](lv_event_t* e) { lv_obj_delete(lv_event_get_target(e)); },
        LV_EVENT_SCROLL,
        nullptr);
    lv_obj_add_event_cb(
        obj, [](lv_event_t*) { trail.push_back("after delete"); }, LV_EVENT_SCROLL, nullptr);
    trail.clear();
    // LV_RESULT_INVALID tells the sender that the object died during the event. From here on obj
    // dangles, so the remaining checks use only the trail and the parent.
    EXPECT_EQ(lv_obj_send_event(obj, LV_EVENT_SCROLL, nullptr), LV_RESULT_INVALID);
    EXPECT_EQ(trail, (std::vector<std::string>{"dtor thing", "dtor base"}));
    EXPECT_EQ(lv_obj_get_child_count(parent), 0u);
}

void note_a(lv_event_t* e) {
    trail.push_back(std::string("a") + static_cast<const char*>(lv_event_get_user_data(e)));
}
void note_b(lv_event_t* e) {
    trail.push_back(std::string("b") + static_cast<const char*>(lv_event_get_user_data(e)));
}
// Two separate arrays at namespace scope give two distinct addresses that stay valid while
// callbacks hold them; the text is what note_a and note_b append to their letter.
char first[] = "1", second[] = "2";

TEST_F(LvObj, RemovingACallbackTakesOnlyThatCallbackWithThatUserData) {
    lv_obj_t* obj = lv_obj_create(display.screen());
    lv_obj_add_event_cb(obj, note_a, LV_EVENT_SCROLL, first);
    lv_obj_add_event_cb(obj, note_a, LV_EVENT_SCROLL, second);
    lv_obj_add_event_cb(obj, note_b, LV_EVENT_SCROLL, first);
    lv_obj_add_event_cb(obj, note_a, LV_EVENT_SCROLL, first);
    // The first and fourth registrations match both function and user data, so two go. The same
    // function with second, and note_b with first, each differ in one of the two and stay.
    EXPECT_EQ(lv_obj_remove_event_cb_with_user_data(obj, note_a, first), 2u);
    EXPECT_EQ(lv_obj_remove_event_cb_with_user_data(obj, note_a, first), 0u);
    trail.clear();
    lv_obj_send_event(obj, LV_EVENT_SCROLL, nullptr);
    EXPECT_EQ(trail, (std::vector<std::string>{"a2", "b1"}));
}

// A one-shot callback: it removes itself while the object's callbacks run.
void once(lv_event_t* e) {
    trail.push_back("once");
    // The user data must equal what was registered, here nullptr, for the removal to find this
    // entry.
    lv_obj_remove_event_cb_with_user_data(lv_event_get_target(e), once, nullptr);
}

TEST_F(LvObj, ACallbackRemovingItselfLetsTheNextOnesRunAndIsNotCalledAgain) {
    lv_obj_t* obj = lv_obj_create(display.screen());
    lv_obj_add_event_cb(obj, once, LV_EVENT_SCROLL, nullptr);
    lv_obj_add_event_cb(obj, note_b, LV_EVENT_SCROLL, second);
    trail.clear();
    lv_obj_send_event(obj, LV_EVENT_SCROLL, nullptr);
    lv_obj_send_event(obj, LV_EVENT_SCROLL, nullptr);
    // The first send gives "once" and "b2", the second only "b2": removal in mid-run neither skips
    // the next callback nor leaves the removed one in place.
    EXPECT_EQ(trail, (std::vector<std::string>{"once", "b2", "b2"}));
}

TEST_F(LvObj, HidingAndShowingRedrawsTheObjectsArea) {
    lv_obj_t* obj = lv_obj_create(display.screen());
    lv_obj_set_size(obj, 2, 2);
    lv_obj_set_pos(obj, 3, 3);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
    lv_refr_now(display.disp);
    // Byte offset of pixel (3, 3), the object's top left corner, in a row of 40 pixels at three
    // bytes each: 123 * 3 = 369.
    const size_t at = (3 * 40 + 3) * 3;
    EXPECT_EQ(display.buffer[at], 0xFF);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
    lv_refr_now(display.disp);
    // Hiding has to invalidate the area, or the refresh would leave the old white pixel in the
    // buffer.
    EXPECT_EQ(display.buffer[at], 0);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_HIDDEN);
    lv_refr_now(display.disp);
    EXPECT_EQ(display.buffer[at], 0xFF);
    // One frame per refresh: drawn, hidden, shown again.
    EXPECT_EQ(display.frames.size(), 3u);
}

} // namespace
