// The two themes as objects on each display receive them, the creation hook's per-display style
// callbacks, and the widget scrollbar drawn from the back theme's values (track and thumb worked
// out by hand below) and faded out after a scroll. Colours and sizes are the themes' table.
#include "gui_harness.h"

#include <gui_modules.h>

#include <core/kernel.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using gui_test::boot_gui;

namespace {

uint32_t rgb(lv_color_t c) {
    return uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue;
}

Widget* main_root(Gui* gui, GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display);
}

// A class that only borrows the label module's name: the themes go by the class itself.
const lv_obj_class_t label_impostor = {
    &widget_lvgl_class,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "widget-label",
    0,
    0,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
    sizeof(Widget)};

lv_obj_t* make(const lv_obj_class_t* c, Widget* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(c, &parent->base);
    lv_obj_class_init_obj(obj);
    return obj;
}

struct Look {
    uint32_t text = 0, bg = 0, grad = 0, outline = 0;
    int32_t bg_opa = -1, radius = -1, grad_dir = -1, outline_opa = -1;
    int32_t sb_width = -1, sb_length = -1, sb_pad_right = -1, sb_bg_opa = -1;
};

Look look_of(lv_obj_t* obj, lv_part_t part = LV_PART_MAIN) {
    Look l;
    l.text = rgb(lv_obj_get_style_text_color(obj, part));
    l.bg = rgb(lv_obj_get_style_bg_color(obj, part));
    l.bg_opa = lv_obj_get_style_bg_opa(obj, part);
    l.radius = lv_obj_get_style_radius(obj, part);
    l.grad = rgb(lv_obj_get_style_bg_grad_color(obj, part));
    l.grad_dir = lv_obj_get_style_bg_grad_dir(obj, part);
    l.outline = rgb(lv_obj_get_style_outline_color(obj, LV_PART_SCROLLBAR));
    l.outline_opa = lv_obj_get_style_outline_opa(obj, LV_PART_SCROLLBAR);
    l.sb_width = lv_obj_get_style_width(obj, LV_PART_SCROLLBAR);
    l.sb_length = lv_obj_get_style_length(obj, LV_PART_SCROLLBAR);
    l.sb_pad_right = lv_obj_get_style_pad_right(obj, LV_PART_SCROLLBAR);
    l.sb_bg_opa = lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR);
    return l;
}

TEST(GuiTheme, EachDisplayStylesItsObjectsByClass) {
    Look screen[2], plain[2], widget[2], label[2], track[2], fill[2], box[2], impostor[2];
    auto r = boot_gui([&](Gui* gui) {
        gui_lock(gui);
        for (GuiDisplayId d : {GuiDisplayIdFront, GuiDisplayIdBack}) {
            Widget* root = main_root(gui, d);
            screen[d] = look_of(lv_display_get_screen_active(gui->displays[d].lv_display));
            plain[d] = look_of(lv_obj_create(&root->base));
            widget[d] = look_of(&widget_alloc(root)->base);
            label[d] = look_of(&label_get_base(label_alloc(root))->base);
            ProgressBar* bar = progress_bar_alloc(root);
            track[d] = look_of(&progress_bar_get_base(bar)->base);
            fill[d] = look_of(bar->bar);
            box[d] = look_of(&flex_box_get_base(flex_box_alloc(root))->base);
            impostor[d] = look_of(make(&label_impostor, root));
        }
        gui_unlock(gui);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    for (int d = 0; d < 2; d++) {
        SCOPED_TRACE(d == 0 ? "front" : "back");
        EXPECT_EQ(screen[d].bg, 0x000000u);
        EXPECT_EQ(screen[d].bg_opa, 255);
        EXPECT_EQ(widget[d].sb_width, 1);
        EXPECT_EQ(widget[d].sb_bg_opa, 255);
        EXPECT_EQ(label[d].text, 0xFFFFFFu);
        EXPECT_EQ(label[d].sb_width, 1) << "a module class gets the scrollbar style too";
        EXPECT_EQ(plain[d].sb_width, 0) << "a plain object has no widget scrollbar";
    }
    EXPECT_EQ(plain[0].text, 0x666666u);
    EXPECT_EQ(widget[0].text, 0x666666u);
    EXPECT_EQ(plain[1].text, 0xAAAAAAu);
    EXPECT_EQ(widget[1].text, 0xAAAAAAu);
    // Scrollbar: front length 3, outline white at 51; back right padding 1, length 5, 0x444444.
    EXPECT_EQ(widget[0].sb_length, 3);
    EXPECT_EQ(widget[0].sb_pad_right, 0);
    EXPECT_EQ(widget[0].outline, 0xFFFFFFu);
    EXPECT_EQ(widget[0].outline_opa, 51);
    EXPECT_EQ(widget[1].sb_length, 5);
    EXPECT_EQ(widget[1].sb_pad_right, 1);
    EXPECT_EQ(widget[1].outline, 0x444444u);
    EXPECT_EQ(widget[1].outline_opa, 255);
    // Progress bars: front track 0x333333, fill 0x104224 to 0x16A34A across; back white track
    // at 51 and a white fill, both radius 3.
    EXPECT_EQ(track[0].bg, 0x333333u);
    EXPECT_EQ(track[0].bg_opa, 255);
    EXPECT_EQ(fill[0].bg, 0x104224u);
    EXPECT_EQ(fill[0].grad, 0x16A34Au);
    EXPECT_EQ(fill[0].grad_dir, LV_GRAD_DIR_HOR);
    EXPECT_EQ(fill[0].bg_opa, 255);
    EXPECT_EQ(track[1].bg, 0xFFFFFFu);
    EXPECT_EQ(track[1].bg_opa, 51);
    EXPECT_EQ(track[1].radius, 3);
    EXPECT_EQ(fill[1].bg, 0xFFFFFFu);
    EXPECT_EQ(fill[1].bg_opa, 255);
    EXPECT_EQ(fill[1].radius, 3);
    // A flex box has no style of its own: its text comes from its parent, the Main root: on
    // the front the screen (which sets no text colour: the default, black), on the back the
    // plain Main object.
    EXPECT_EQ(box[0].text, 0x000000u);
    EXPECT_EQ(box[1].text, 0xAAAAAAu);
    EXPECT_EQ(box[0].bg_opa, 0);
    // The impostor inherits as the flex box does.
    EXPECT_EQ(impostor[0].text, 0x000000u);
    EXPECT_EQ(impostor[1].text, 0xAAAAAAu);
}

// ---- the creation hook ----

std::vector<std::pair<std::string, int>> g_styled;

void style_front(Widget*) {
    g_styled.push_back({"front", 0});
}
void style_back(Widget*) {
    g_styled.push_back({"back", 1});
}
const WidgetClassData styled_data = {nullptr, {style_front, style_back}, nullptr};
const lv_obj_class_t styled_class = {
    &widget_lvgl_class,
    nullptr,
    nullptr,
    nullptr,
    const_cast<WidgetClassData*>(&styled_data),
    "styled",
    0,
    0,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    sizeof(Widget)};

TEST(GuiTheme, CreationHookStylesWidgetsForTheirDisplay) {
    std::vector<std::pair<std::string, int>> styled;
    auto r = boot_gui([&](Gui* gui) {
        gui_lock(gui);
        g_styled.clear();
        make(&styled_class, main_root(gui, GuiDisplayIdBack));
        make(&styled_class, main_root(gui, GuiDisplayIdFront));
        lv_obj_create(&main_root(gui, GuiDisplayIdFront)->base); // not a widget: no call
        styled = g_styled;
        gui_unlock(gui);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(styled, (std::vector<std::pair<std::string, int>>{{"back", 1}, {"front", 0}}));
}

// ---- the scrollbar ----

// Column 146 of the back frame, top to bottom, as '#' (255), '+' (68) and '.' (0).
std::string scrollbar_column(const gui_test::Frame& f) {
    std::string col;
    for (int y = 0; y < 80; y++) {
        uint8_t v = f[size_t(y) * 160 + 146];
        col += v == 255 ? '#' : v == 68 ? '+' : v == 0 ? '.' : '?';
    }
    return col;
}

bool only_column_146(const gui_test::Frame& f) {
    for (int y = 0; y < 80; y++)
        for (int x = 0; x < 160; x++)
            if (x != 146 && f[size_t(y) * 160 + x] != 0)
                return false;
    return true;
}

TEST(GuiScrollbar, TrackAndThumbFromTheBackThemeThenFadedOut) {
    std::string at_rest, scrolled, faded;
    bool elsewhere_black = false;
    auto r = boot_gui([&](Gui* gui) {
        gui_lock(gui);
        Widget* w = widget_alloc(main_root(gui, GuiDisplayIdBack)); // 148 x 80
        widget_set_height(widget_alloc(w), 401);
        w->is_scrollbar_enabled = true;
        gui_unlock(gui);
        gui_test::wait_for_frames(gui);
        at_rest = scrollbar_column(gui_test::back_frames().back());
        elsewhere_black = only_column_146(gui_test::back_frames().back());
        InputEvent up = {InputKeyUp, InputTypeShort, 0, 1};
        vela_message_queue_put(gui->input_queue, &up, VelaWaitForever);
        vela_delay_ms(100);
        scrolled = scrollbar_column(gui_test::back_frames().back());
        vela_delay_ms(2400); // 2000 ms delay and 350 ms of fading
        faded = scrollbar_column(gui_test::back_frames().back());
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    // Track: x2 = 147 - 1 (right padding), one column wide, rows 0..79, 0x444444 (L8 68) at
    // 255 * 255 / 256 = 254, which takes the colour. Thumb: h = T = 80, t = 0, b = 401 - 80 =
    // 321: L = 80 * 80 / 401 = 15 (above the length 5), o = (0 + 320) / 321 = 0: rows 0..14.
    EXPECT_EQ(at_rest, std::string(15, '#') + std::string(65, '+'));
    EXPECT_TRUE(elsewhere_black);
    // Up scrolls by -80 / 8: t = 10, b = 311, o = (10 * 65 + 320) / 321 = 3 (rounded up from
    // 2.02): rows 3..17.
    EXPECT_EQ(scrolled, std::string(3, '+') + std::string(15, '#') + std::string(62, '+'));
    // Opacity 0: neither track nor thumb.
    EXPECT_EQ(faded, std::string(80, '.'));
}

} // namespace

// The theme fonts come from the registry: the built-in ones by their paths, and the back's large
// font from the card, which this card lacks, so it falls back to the small built-in with the
// registry's warning.
TEST(GuiTheme, FontsFromTheRegistryWithTheCardFontMissing) {
    const lv_font_t* fonts[2][3] = {};
    auto r = boot_gui([&](Gui* gui) {
        gui_lock(gui);
        for (GuiDisplayId d : {GuiDisplayIdFront, GuiDisplayIdBack}) {
            lv_theme_t* t = lv_display_get_theme(gui->displays[d].lv_display);
            fonts[d][0] = t->font_small;
            fonts[d][1] = t->font_normal;
            fonts[d][2] = t->font_large;
        }
        gui_unlock(gui);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(fonts[GuiDisplayIdFront][0], &lv_font_mira_regular_5);
    EXPECT_EQ(fonts[GuiDisplayIdFront][1], &lv_font_mira_regular_5);
    EXPECT_EQ(fonts[GuiDisplayIdFront][2], &lv_font_mira_regular_7);
    EXPECT_EQ(fonts[GuiDisplayIdBack][0], &lv_font_mira_regular_5);
    EXPECT_EQ(fonts[GuiDisplayIdBack][1], &lv_font_mira_regular_9);
    EXPECT_EQ(fonts[GuiDisplayIdBack][2], &lv_font_mira_regular_5);
    EXPECT_NE(
        r.log.find("Font \"/ext/apps_assets/shared/fonts/mira_bold_10.font\" failed to load, "
                   "using default"),
        std::string::npos)
        << r.log;
}
