// The GUI service on the simulated device: its start-up (displays, layer roots, thread and
// cadence), what reaches the display services, input dispatch through the layers, the log
// bridge, drive 'C' over the storage service, the OS layer's refusal to delete threads, and the
// failed checks of its interface. Expected values are the service's contract as literals
// (resolutions, the 148-column Main layer, the 8-tick cadence, log texts).
#include "gui_harness.h"

#include <gui_i.h>

#include <core/kernel.h>
#include <core/record.h>
#include <core/thread.h>
#include <core/thread_i.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using gui_test::boot_gui;

extern "C" void __real_lv_timer_periodic_handler(void);

namespace {

// Tick of each call to the toolkit's timer handler, in call order. The wrapper below appends to
// it, and the cadence test clears it before measuring.
std::vector<uint32_t> g_timer_ticks;

} // namespace

// The __wrap_ and __real_ names follow the linker's --wrap convention: calls to the handler land
// here, the tick is noted, and the real handler then runs so that the GUI goes on working as
// usual.
extern "C" void __wrap_lv_timer_periodic_handler(void) {
    g_timer_ticks.push_back(vela_get_tick());
    __real_lv_timer_periodic_handler();
}

namespace {

// ---- start-up ----

TEST(GuiStartUp, DisplaysAndLayerRoots) {
    auto r = boot_gui([](Gui* gui) {
        gui_lock(gui);
        lv_display_t* front = gui->displays[GuiDisplayIdFront].lv_display;
        lv_display_t* back = gui->displays[GuiDisplayIdBack].lv_display;
        EXPECT_EQ(lv_display_get_horizontal_resolution(front), 72);
        EXPECT_EQ(lv_display_get_vertical_resolution(front), 16);
        EXPECT_EQ(lv_display_get_color_format(front), LV_COLOR_FORMAT_RGB888);
        EXPECT_EQ(lv_display_get_horizontal_resolution(back), 160);
        EXPECT_EQ(lv_display_get_vertical_resolution(back), 80);
        EXPECT_EQ(lv_display_get_color_format(back), LV_COLOR_FORMAT_L8);
        // The user data leads from a toolkit display back to its own entry in gui->displays, so
        // the two entries must not be swapped.
        EXPECT_EQ(lv_display_get_user_data(front), &gui->displays[GuiDisplayIdFront]);
        EXPECT_EQ(lv_display_get_user_data(back), &gui->displays[GuiDisplayIdBack]);

        // Yields the toolkit object embedded in a layer's root widget, so that it can be compared
        // by address with what the toolkit itself returns.
        auto root = [&](GuiLayerId layer, GuiDisplayId display) {
            return &gui_layer_get_root_widget(gui_get_layer(gui, layer), display)->base;
        };
        for (lv_display_t* d : {front, back}) {
            GuiDisplayId id = d == front ? GuiDisplayIdFront : GuiDisplayIdBack;
            EXPECT_EQ(root(GuiLayerIdSystem, id), lv_display_get_layer_sys(d));
            EXPECT_EQ(root(GuiLayerIdTop, id), lv_display_get_layer_top(d));
            EXPECT_EQ(root(GuiLayerIdBottom, id), lv_display_get_layer_bottom(d));
            // This loop takes in Main as well, which the three comparisons above leave out because
            // its root differs between the displays.
            for (GuiLayerId l = 0; l < GuiLayerIdMax; l++)
                EXPECT_FALSE(lv_obj_has_flag(root(l, id), LV_OBJ_FLAG_SCROLLABLE)) << int(l);
        }
        EXPECT_EQ(root(GuiLayerIdMain, GuiDisplayIdFront), lv_display_get_screen_active(front));
        // On the front display the Main root is the active screen itself. On the back it is a
        // child of the screen, which is what lets it be narrower than the 160 columns of the
        // display.
        lv_obj_t* back_main = root(GuiLayerIdMain, GuiDisplayIdBack);
        EXPECT_EQ(lv_obj_get_parent(back_main), lv_display_get_screen_active(back));
        // The toolkit works out sizes when it lays objects out, so the layout is brought up to
        // date before width and height are read.
        lv_obj_update_layout(back_main);
        EXPECT_EQ(lv_obj_get_width(back_main), 148);
        EXPECT_EQ(lv_obj_get_height(back_main), 80);
        gui_unlock(gui);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
}

// A toolkit timer runs on the GUI thread at High priority; drawing runs on "swdraw", also High.
struct ThreadSeen {
    // The defaults differ from what the test expects, so a callback that never ran shows up as an
    // empty name, Idle priority and a stack of 0.
    std::string name;
    VelaThreadPriority priority = VelaThreadPriorityIdle;
    size_t stack_size = 0;
};
ThreadSeen g_timer_thread, g_draw_thread;

// Describes the calling thread, so it has to be called from inside the callback whose thread is in
// question.
void note_thread(ThreadSeen* seen) {
    seen->name = vela_thread_get_name(vela_thread_get_current_id());
    seen->priority = vela_thread_get_current_priority();
    seen->stack_size = vela_thread_get_current()->stack_size;
}

TEST(GuiStartUp, TimersOnTheGuiThreadDrawingOnSwdraw) {
    auto r = boot_gui([](Gui* gui) {
        gui_lock(gui);
        // With period 0 the timer is due at the next run of the timer handler. It pauses itself
        // after one note but stays allocated, so the body can still delete it through t.
        lv_timer_t* t = lv_timer_create(
            [](lv_timer_t* timer) {
                note_thread(&g_timer_thread);
                lv_timer_pause(timer);
            },
            0,
            nullptr);
        lv_obj_t* obj = lv_obj_create(
            lv_display_get_screen_active(gui->displays[GuiDisplayIdFront].lv_display));
        // The event is sent while the object is being drawn, so the callback runs on whichever
        // thread does the drawing.
        lv_obj_add_event_cb(
            obj, [](lv_event_t*) { note_thread(&g_draw_thread); }, LV_EVENT_DRAW_MAIN, nullptr);
        gui_unlock(gui);
        gui_test::wait_for_frames(gui);
        // A frame does not prove that the timer has fired, so 50 ms more are allowed, which spans
        // several of the 8-tick periods.
        vela_delay_ms(50);
        gui_lock(gui);
        lv_timer_delete(t);
        gui_unlock(gui);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(g_timer_thread.name, "Gui");
    EXPECT_EQ(g_timer_thread.priority, VelaThreadPriorityHigh);
    EXPECT_EQ(g_draw_thread.name, "swdraw");
    EXPECT_EQ(g_draw_thread.priority, VelaThreadPriorityHigh);
    EXPECT_EQ(g_draw_thread.stack_size, 4096u);
    EXPECT_EQ(g_timer_thread.stack_size, 8192u);
}

TEST(GuiStartUp, TimerServiceEveryEightTicks) {
    auto r = boot_gui([](Gui*) {
        // Drops the calls made during start-up, so that only the steady cadence is measured.
        g_timer_ticks.clear();
        vela_delay_ms(400);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    // 400 ms at one call every 8 ticks gives about 50 calls. Two fewer are accepted for where the
    // window happens to begin and end.
    ASSERT_GE(g_timer_ticks.size(), 48u);
    // Starts at 1 because each call is compared with the one before it. The match is exact, so a
    // single call one tick late fails the test.
    for (size_t i = 1; i < g_timer_ticks.size(); i++)
        EXPECT_EQ(g_timer_ticks[i] - g_timer_ticks[i - 1], 8u) << "call " << i;
}

// ---- frames ----

TEST(GuiFrames, WholeFramesAndTheBackMainLayerStopsTwelveColumnsShort) {
    std::vector<uint8_t> front, back;
    auto r = boot_gui([&](Gui* gui) {
        gui_lock(gui);
        Widget* f =
            gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront);
        Widget* b = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack);
        // No size is set on either widget. The test relies on a fresh widget filling its parent,
        // since every pixel of the root's area is checked below.
        Widget* fw = widget_alloc(f);
        lv_obj_set_style_bg_color(&fw->base, lv_color_hex(0x102030), LV_PART_MAIN);
        lv_obj_set_style_bg_opa(&fw->base, LV_OPA_COVER, LV_PART_MAIN);
        Widget* bw = widget_alloc(b);
        lv_obj_set_style_bg_color(&bw->base, lv_color_white(), LV_PART_MAIN);
        lv_obj_set_style_bg_opa(&bw->base, LV_OPA_COVER, LV_PART_MAIN);
        // The lock is given back before the wait, so that the GUI thread can render what was just
        // built.
        gui_unlock(gui);
        gui_test::wait_for_frames(gui);
        front = gui_test::front_frames().back();
        back = gui_test::back_frames().back();
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    ASSERT_EQ(front.size(), gui_test::kFrontFrameBytes);
    for (size_t px = 0; px < 72 * 16; px++) {
        // blue, green, red
        ASSERT_EQ(front[3 * px], 0x30) << px;
        ASSERT_EQ(front[3 * px + 1], 0x20) << px;
        ASSERT_EQ(front[3 * px + 2], 0x10) << px;
    }
    ASSERT_EQ(back.size(), gui_test::kBackFrameBytes);
    // Column 147 is the last white one. Columns 148 to 159, the twelve beyond the Main root, must
    // stay 0 in each of the 80 rows.
    for (int y = 0; y < 80; y++)
        for (int x = 0; x < 160; x++)
            ASSERT_EQ(back[size_t(y) * 160 + x], x < 148 ? 255 : 0) << x << "," << y;
}

// ---- input ----

// A widget class that notes every event it hears and consumes it or not.
struct Probe {
    // Must stay the first member: the toolkit's object pointer, the Widget pointer and the Probe
    // pointer are cast into one another and have to share one address.
    Widget base;
    int id;
    bool consume;
};
// Ids in the order in which probes and layer callbacks were called. Both kinds write to this one
// list, so the tests can check their order relative to each other.
std::vector<int> g_heard;

// The id is noted before the answer is given, so a probe that declines an event still appears in
// the list.
bool probe_input(Widget* widget, const InputEvent*) {
    Probe* p = reinterpret_cast<Probe*>(widget);
    g_heard.push_back(p->id);
    return p->consume;
}
const WidgetClassData probe_data = {probe_input, {nullptr, nullptr}, nullptr};
// Derives from the widget class and gives sizeof(Probe) as the instance size, so that the toolkit
// allocates room for id and consume behind the Widget. The cast only removes const, because the
// class field takes a plain pointer.
const lv_obj_class_t probe_class = {
    &widget_lvgl_class,
    nullptr,
    nullptr,
    nullptr,
    const_cast<WidgetClassData*>(&probe_data),
    "probe",
    0,
    0,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    sizeof(Probe)};

// Creates the object in the toolkit's two steps, allocation and then construction, and fills in
// the probe's own fields afterwards. Call it with the GUI locked, so that no event is dispatched
// to a probe whose id and consume are not yet set.
Probe* probe(Widget* parent, int id, bool consume) {
    lv_obj_t* obj = lv_obj_class_create_obj(&probe_class, &parent->base);
    lv_obj_class_init_obj(obj);
    Probe* p = reinterpret_cast<Probe*>(obj);
    p->id = id;
    p->consume = consume;
    return p;
}

// Layer callbacks note their id (100 + layer) and consume when asked to.
struct Callback {
    int id;
    bool consume;
};
// The context is the Callback passed at registration. The tests make these objects static, so they
// outlive the body that registers them.
bool callback_input(const InputEvent*, void* context) {
    auto* c = static_cast<Callback*>(context);
    g_heard.push_back(c->id);
    return c->consume;
}

Widget* root(Gui* gui, GuiLayerId layer, GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(gui, layer), display);
}

// Puts the event straight into the GUI's input queue, which leaves the input service out of the
// test. The put waits for as long as the queue is full.
void post(Gui* gui, InputKey key, InputType type) {
    InputEvent e = {key, type, 0, 1};
    ASSERT_EQ(vela_message_queue_put(gui->input_queue, &e, VelaWaitForever), VelaStatusOk);
}

// Posts one event and waits until the GUI thread has taken it.
std::vector<int> heard_after(Gui* gui, InputKey key, InputType type) {
    // Empties the list first, so the result holds only what this one event caused. Callers release
    // the GUI lock beforehand, so that the GUI thread can dispatch it.
    g_heard.clear();
    post(gui, key, type);
    vela_delay_ms(5);
    // An empty queue shows that the event was taken. Without this check, an empty result could
    // also mean that it was still waiting.
    EXPECT_EQ(vela_message_queue_get_count(gui->input_queue), 0u);
    return g_heard;
}

// The layers are asked in the order System, Top, Main, Bottom. The System probe sits on the back
// display and the others on the front, so the result {0} shows that the layer decides before the
// display does.
TEST(GuiInput, SystemLayerConsumptionEndsTheWalk) {
    std::vector<int> heard;
    auto r = boot_gui([&](Gui* gui) {
        static Callback main_cb = {102, true};
        gui_lock(gui);
        probe(root(gui, GuiLayerIdSystem, GuiDisplayIdBack), 0, true);
        probe(root(gui, GuiLayerIdTop, GuiDisplayIdFront), 1, true);
        probe(root(gui, GuiLayerIdMain, GuiDisplayIdFront), 2, true);
        probe(root(gui, GuiLayerIdBottom, GuiDisplayIdFront), 3, true);
        gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdMain), callback_input, &main_cb);
        gui_unlock(gui);
        heard = heard_after(gui, InputKeyOk, InputTypeShort);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(heard, (std::vector<int>{0}));
}

// Probe 1 consumes the event, yet 2 and 3 still hear it, 3 even on the other display: consumption
// takes effect only after the whole layer has been walked. It then skips Main's own callback, 102,
// and the Bottom layer's, 103.
TEST(GuiInput, SiblingsBothHearAndTheLayerCallbacksAreSkipped) {
    std::vector<int> heard;
    auto r = boot_gui([&](Gui* gui) {
        static Callback main_cb = {102, false}, bottom_cb = {103, false};
        gui_lock(gui);
        probe(root(gui, GuiLayerIdMain, GuiDisplayIdFront), 1, true);
        probe(root(gui, GuiLayerIdMain, GuiDisplayIdFront), 2, false);
        probe(root(gui, GuiLayerIdMain, GuiDisplayIdBack), 3, false);
        gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdMain), callback_input, &main_cb);
        gui_layer_add_input_callback(
            gui_get_layer(gui, GuiLayerIdBottom), callback_input, &bottom_cb);
        gui_unlock(gui);
        heard = heard_after(gui, InputKeyOk, InputTypePress);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(heard, (std::vector<int>{1, 2, 3}));
}

TEST(GuiInput, HiddenWidgetsAndTheirChildrenHearNothing) {
    std::vector<int> hidden_heard, shown_heard;
    auto r = boot_gui([&](Gui* gui) {
        static Callback bottom_cb = {103, true};
        gui_lock(gui);
        // Two cases are hidden: a probe with a probe inside it, and a plain widget whose child is
        // a probe. All three probes would consume, so 103 can be heard only if none of them was
        // asked.
        Probe* hidden = probe(root(gui, GuiLayerIdTop, GuiDisplayIdFront), 1, true);
        probe(&hidden->base, 2, true);
        Widget* plain = widget_alloc(root(gui, GuiLayerIdTop, GuiDisplayIdBack));
        probe(plain, 3, true);
        lv_obj_add_flag(&hidden->base.base, LV_OBJ_FLAG_HIDDEN);
        lv_obj_add_flag(&plain->base, LV_OBJ_FLAG_HIDDEN);
        gui_layer_add_input_callback(
            gui_get_layer(gui, GuiLayerIdBottom), callback_input, &bottom_cb);
        gui_unlock(gui);
        hidden_heard = heard_after(gui, InputKeyBack, InputTypeShort);
        gui_lock(gui);
        // Only the plain widget is shown again. Its probe 3 now consumes the event before it
        // reaches the Bottom callback, while 1 and 2 stay silent under their hidden parent.
        lv_obj_remove_flag(&plain->base, LV_OBJ_FLAG_HIDDEN);
        gui_unlock(gui);
        shown_heard = heard_after(gui, InputKeyBack, InputTypeShort);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(hidden_heard, (std::vector<int>{103}));
    EXPECT_EQ(shown_heard, (std::vector<int>{3}));
}

TEST(GuiInput, AnEventNobodyTakesPassesEveryLayerOnceAndIsDropped) {
    std::vector<int> first, second;
    auto r = boot_gui([&](Gui* gui) {
        static Callback cbs[4] = {{100, false}, {101, false}, {102, false}, {103, false}};
        gui_lock(gui);
        for (GuiLayerId l = 0; l < GuiLayerIdMax; l++) {
            // The back probe is created first but has the higher id. The expected walk lists the
            // front one first, so the order must come from the display and not from creation.
            probe(root(gui, l, GuiDisplayIdBack), 10 * l + 1, false);
            probe(root(gui, l, GuiDisplayIdFront), 10 * l, false);
            gui_layer_add_input_callback(gui_get_layer(gui, l), callback_input, &cbs[l]);
        }
        gui_unlock(gui);
        first = heard_after(gui, InputKeyLeft, InputTypeLong);
        // Nothing of it stays behind: the next event walks the same way once.
        second = heard_after(gui, InputKeyRight, InputTypeLong);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    // For each layer: front probe, back probe, layer callback. Layer 2, for example, gives 20, 21,
    // 102.
    const std::vector<int> walk = {0, 1, 100, 10, 11, 101, 20, 21, 102, 30, 31, 103};
    EXPECT_EQ(first, walk);
    EXPECT_EQ(second, walk);
}

TEST(GuiInput, LayerCallbacksRunInTheOrderAddedAndARemovedOneIsGone) {
    std::vector<int> before, after;
    auto r = boot_gui([&](Gui* gui) {
        static Callback first = {1, false}, second = {2, false};
        GuiLayer* top = gui_get_layer(gui, GuiLayerIdTop);
        gui_lock(gui);
        gui_layer_add_input_callback(top, callback_input, &first);
        // The lambda gives the second registration a function address of its own. Removal names
        // only the function, not the context, so with callback_input registered twice the call
        // could not say which of the two is meant.
        gui_layer_add_input_callback(
            top, [](const InputEvent* e, void* c) { return callback_input(e, c); }, &second);
        gui_unlock(gui);
        before = heard_after(gui, InputKeyOk, InputTypeShort);
        gui_lock(gui);
        gui_layer_remove_input_callback(top, callback_input);
        gui_layer_remove_input_callback(top, callback_input); // not there any more: no change
        gui_unlock(gui);
        after = heard_after(gui, InputKeyOk, InputTypeShort);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(before, (std::vector<int>{1, 2}));
    EXPECT_EQ(after, (std::vector<int>{2}));
}

// A child 400 high in an 80 high display leaves plenty to scroll, but the scrollbar is not
// enabled. Both keys therefore have to pass on to Main's callback, 102, and the scroll position
// has to stay 0.
TEST(GuiInput, UpAndDownOnAPlainWidgetWithoutScrollbarAreNotConsumed) {
    std::vector<int> up, down;
    auto r = boot_gui([&](Gui* gui) {
        static Callback main_cb = {102, true};
        gui_lock(gui);
        Widget* w = widget_alloc(root(gui, GuiLayerIdMain, GuiDisplayIdBack));
        Widget* tall = widget_alloc(w);
        widget_set_height(tall, 400); // something to scroll
        gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdMain), callback_input, &main_cb);
        gui_unlock(gui);
        up = heard_after(gui, InputKeyUp, InputTypeShort);
        down = heard_after(gui, InputKeyDown, InputTypeShort);
        gui_lock(gui);
        EXPECT_EQ(lv_obj_get_scroll_y(&w->base), 0);
        gui_unlock(gui);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(up, (std::vector<int>{102}));
    EXPECT_EQ(down, (std::vector<int>{102}));
}

// Up moves the content by -d (the toolkit's scroll_by convention: the children move up, the
// scroll position grows), Down by +d; both are bounded by what there is to scroll.
TEST(GuiInput, EnabledScrollbarScrollsByAnEighthOfTheDisplay) {
    // They start at -1, which is no expected result, so a step that never ran cannot pass for a
    // scroll position of 0.
    int32_t after_up = -1, after_down = -1, after_second_down = -1;
    std::vector<int> heard;
    auto r = boot_gui([&](Gui* gui) {
        static Callback main_cb = {102, true};
        gui_lock(gui);
        Widget* w = widget_alloc(root(gui, GuiLayerIdMain, GuiDisplayIdBack));
        Widget* tall = widget_alloc(w);
        widget_set_height(tall, 400);
        // The only difference in set-up from the test before this one, and what turns Up and Down
        // into scrolling.
        w->is_scrollbar_enabled = true;
        gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdMain), callback_input, &main_cb);
        gui_unlock(gui);
        // Sends one key and reads the position under the lock. What was heard is added up over all
        // the presses, so that one press leaking through to the Main callback is noticed at the
        // end.
        auto scroll_after = [&](InputKey key) {
            std::vector<int> h = heard_after(gui, key, InputTypeShort);
            heard.insert(heard.end(), h.begin(), h.end());
            gui_lock(gui);
            int32_t y = lv_obj_get_scroll_y(&w->base);
            gui_unlock(gui);
            return y;
        };
        after_up = scroll_after(InputKeyUp);
        after_down = scroll_after(InputKeyDown);
        after_second_down = scroll_after(InputKeyDown); // at the top already: still consumed
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_TRUE(heard.empty()) << "the widget consumed every press";
    // The content can move 400 - 80 = 320, so the first step of 10 is not cut short. Down then
    // goes from 10 back to 0, and a second Down has nowhere left to go.
    EXPECT_EQ(after_up, 10); // 80 / 8
    EXPECT_EQ(after_down, 0);
    EXPECT_EQ(after_second_down, 0);
}

// ---- log bridge ----

void warn_from_toolkit() {
    LV_LOG_WARN("probe %d", 7);
}
void info_from_toolkit() {
    LV_LOG_INFO("probe %d", 8);
}
void error_from_toolkit() {
    LV_LOG_ERROR("probe %d", 9);
}
void trace_from_toolkit() {
    LV_LOG_TRACE("probe %d", 10);
}

TEST(GuiLog, ToolkitLinesUnderTagGuiWithoutTheirNewline) {
    auto r = boot_gui([](Gui* gui) {
        gui_lock(gui);
        warn_from_toolkit();
        info_from_toolkit();
        error_from_toolkit();
        trace_from_toolkit();
        gui_unlock(gui);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    // Each text ends in a single line break straight after the number, so a newline left over from
    // the toolkit would break the match. The search is for a substring because the log holds other
    // lines too.
    for (const char* want :
         {"[W][Gui] \x1b[0m[Warn] warn_from_toolkit: probe 7\r\n",
          "[I][Gui] \x1b[0m[Info] info_from_toolkit: probe 8\r\n",
          "[E][Gui] \x1b[0m[Error] error_from_toolkit: probe 9\r\n"})
        EXPECT_NE(r.log.find(want), std::string::npos) << want << "\n" << r.log;
    // Trace lines are Debug lines: below the default level.
    EXPECT_EQ(r.log.find("probe 10"), std::string::npos);
}

// ---- drive C ----

TEST(GuiFiles, PrefixedAndPlainPathsOpenTheSameStorageFile) {
    const std::string image = storage_test::make_card();
    const std::string content = storage_test::pattern_bytes(7000, 3);
    std::string with_prefix, plain;
    // past_end_pos starts at 1 and missing at LV_FS_RES_OK, the opposite of what is expected, so
    // calls that leave them untouched fail the test.
    uint32_t end_pos = 0, past_end_pos = 1, cur_pos = 0;
    lv_fs_res_t missing = LV_FS_RES_OK;
    auto r = boot_gui(
        [&](Gui* gui) {
            // The file is written through the storage service itself, so the toolkit's drive is
            // tested for reading only, against content it did not produce.
            Storage* storage = static_cast<Storage*>(vela_record_open(RECORD_STORAGE));
            File* f = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(f, "/ext/gui_fs.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
            ASSERT_EQ(storage_file_write(f, content.data(), content.size()), content.size());
            storage_file_close(f);
            storage_file_free(f);
            vela_record_close(RECORD_STORAGE);

            gui_lock(gui);
            // Reads until a read succeeds with 0 bytes, which marks the end of the file. The 7000
            // bytes take seven full buffers of 1000 and an eighth, empty read. The result goes out
            // through a pointer because ASSERT_EQ needs a function that returns void.
            auto read_all = [](const char* path, std::string* out) {
                lv_fs_file_t file;
                ASSERT_EQ(lv_fs_open(&file, path, LV_FS_MODE_RD), LV_FS_RES_OK) << path;
                char buf[1000];
                uint32_t n = 0;
                do {
                    ASSERT_EQ(lv_fs_read(&file, buf, sizeof buf, &n), LV_FS_RES_OK);
                    out->append(buf, n);
                } while (n > 0);
                EXPECT_EQ(lv_fs_close(&file), LV_FS_RES_OK);
            };
            read_all("C:/ext/gui_fs.bin", &with_prefix);
            read_all("/ext/gui_fs.bin", &plain);
            lv_fs_file_t file;
            ASSERT_EQ(lv_fs_open(&file, "/ext/gui_fs.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
            // An offset from the end counts backwards: 7000 - 4 = 6996. The 8000 below reaches
            // past the beginning of the file and is expected to stop at 0 rather than wrap around.
            lv_fs_seek(&file, 4, LV_FS_SEEK_END);
            lv_fs_tell(&file, &end_pos);
            lv_fs_seek(&file, 8000, LV_FS_SEEK_END);
            lv_fs_tell(&file, &past_end_pos);
            // An absolute seek to 100 followed by a relative one of 50 gives 150, whatever
            // position the seeks from the end left behind.
            lv_fs_seek(&file, 100, LV_FS_SEEK_SET);
            lv_fs_seek(&file, 50, LV_FS_SEEK_CUR);
            lv_fs_tell(&file, &cur_pos);
            lv_fs_close(&file);
            lv_fs_file_t none;
            missing = lv_fs_open(&none, "C:/ext/no_such_file.bin", LV_FS_MODE_RD);
            gui_unlock(gui);
        },
        {image});
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(with_prefix, content);
    EXPECT_EQ(plain, content);
    EXPECT_EQ(end_pos, 6996u);
    EXPECT_EQ(past_end_pos, 0u);
    EXPECT_EQ(cur_pos, 150u);
    EXPECT_NE(missing, LV_FS_RES_OK);
}

// ---- failed checks ----

TEST(GuiMisuse, DeletingAToolkitThreadCrashes) {
    auto r = boot_gui([](Gui*) {
        // An empty handle is enough, because the expected message refuses deletion as such and
        // says nothing about the handle.
        lv_thread_t t = {nullptr};
        lv_thread_delete(&t);
    });
    EXPECT_TRUE(vela_test::crashed_with(r, "VelaOsal: Cannot delete threads"));
}

// One wrong call and the text its failed check must leave behind. misuse is a plain function
// pointer, so the lambdas in the table cannot capture anything and get the Gui as their argument.
struct MisuseCase {
    const char* name;
    void (*misuse)(Gui* gui);
    const char* where;
};

class GuiChecks : public ::testing::TestWithParam<MisuseCase> {};

// The crash is the expected result, so body_returned is not asserted here. The text in where ties
// the crash to the intended check, since any other failed check would otherwise pass as well.
TEST_P(GuiChecks, FailTheirCheck) {
    const MisuseCase& c = GetParam();
    auto r = boot_gui([&](Gui* gui) { c.misuse(gui); });
    EXPECT_TRUE(vela_test::crashed_with(r, "vela_check failed", "Test", c.where)) << c.name;
}

// The texts quote the checked expressions, so rewording a check in the GUI means updating its row.
// The last argument builds test names from the name field, so names have to be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Interface,
    GuiChecks,
    ::testing::Values(
        MisuseCase{"NullGuiLock", [](Gui*) { gui_lock(nullptr); }, "vela_check(gui)"},
        MisuseCase{"LayerFour", [](Gui* g) { gui_get_layer(g, GuiLayerIdMax); }, "GuiLayerIdMax"},
        MisuseCase{
            "DisplayTwo",
            [](Gui* g) { gui_layer_get_root_widget(gui_get_layer(g, 0), GuiDisplayIdMax); },
            "GuiDisplayIdMax"},
        MisuseCase{"NullParent", [](Gui*) { widget_alloc(nullptr); }, "vela_check(parent)"},
        MisuseCase{
            "InputHandlerWithoutContext",
            [](Gui* g) { gui_input_handle(g->input_queue, nullptr); },
            "vela_check(context)"},
        MisuseCase{
            "InputHandlerForAnotherObject",
            [](Gui* g) { gui_input_handle(g, g); },
            "object == gui->input_queue"},
        MisuseCase{
            "AlignAboveCenter",
            [](Gui* g) {
                // There is no matching unlock, because the check is expected to stop the run
                // inside the next call.
                gui_lock(g);
                widget_set_align(root(g, GuiLayerIdMain, GuiDisplayIdFront), AlignMax);
            },
            "AlignCenter"}),
    [](const ::testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });

} // namespace
