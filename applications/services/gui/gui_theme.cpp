// The front and back themes. An object's exact class picks its styles. Classes without a
// style here (flex boxes and layouts, images, animation players, the toolkit objects inside
// modules) inherit text properties from their parents.
#include "gui_theme.h"
#include "widget.h"

#include <core/record.h>
#include <font_registry.h>
#include <label.h>
#include <progress_bar.h>

namespace {

struct ThemeStyles {
    lv_style_t screen;
    lv_style_t normal;
    lv_style_t label;
    lv_style_t scrollbar;
    lv_style_t progress_track;
    lv_style_t progress_fill;
};

struct Theme {
    lv_theme_t base; // first: the toolkit sees an lv_theme_t
    ThemeStyles styles;
};

struct ThemeColours {
    uint32_t normal_text;
    int32_t scrollbar_pad_right;
    int32_t scrollbar_length;
    uint32_t scrollbar_outline;
    lv_opa_t scrollbar_outline_opa;
};

// The theme's fonts, from the font registry, which each theme holds open for the run.
const lv_font_t* theme_font(FontRegistry* registry, const char* path) {
    return font_registry_load_font(registry, path);
}

void apply(lv_theme_t* theme, lv_obj_t* obj) {
    ThemeStyles* s = &reinterpret_cast<Theme*>(theme)->styles;
    if (lv_obj_has_class(obj, &widget_lvgl_class))
        lv_obj_add_style(obj, &s->scrollbar, LV_PART_SCROLLBAR);
    if (lv_obj_get_parent(obj) == nullptr) {
        lv_obj_add_style(obj, &s->screen, LV_PART_MAIN);
        return;
    }
    const lv_obj_class_t* c = lv_obj_get_class(obj);
    if (c == &lv_obj_class || c == &widget_lvgl_class) {
        lv_obj_add_style(obj, &s->normal, LV_PART_MAIN);
    } else if (c == &lv_bar_class) {
        lv_obj_add_style(obj, &s->normal, LV_PART_MAIN);
        lv_obj_add_style(obj, &s->label, LV_PART_INDICATOR);
    } else if (c == &label_lvgl_class) {
        lv_obj_add_style(obj, &s->label, LV_PART_MAIN);
    } else if (c == &progress_bar_lvgl_class) {
        lv_obj_add_style(obj, &s->progress_track, LV_PART_MAIN);
    } else if (c == &progress_bar_fill_lvgl_class) {
        lv_obj_add_style(obj, &s->progress_fill, LV_PART_MAIN);
    }
}

void init_common(Theme* t, const ThemeColours& c) {
    ThemeStyles* s = &t->styles;
    lv_style_init(&s->screen);
    lv_style_set_bg_color(&s->screen, lv_color_black());
    lv_style_set_bg_opa(&s->screen, LV_OPA_COVER);

    lv_style_init(&s->normal);
    lv_style_set_text_color(&s->normal, lv_color_hex(c.normal_text));
    lv_style_set_text_opa(&s->normal, LV_OPA_COVER);
    if (t->base.font_normal)
        lv_style_set_text_font(&s->normal, t->base.font_normal);

    lv_style_init(&s->label);
    lv_style_set_text_color(&s->label, lv_color_white());
    lv_style_set_text_opa(&s->label, LV_OPA_COVER);

    lv_style_init(&s->scrollbar);
    lv_style_set_width(&s->scrollbar, 1);
    lv_style_set_pad_right(&s->scrollbar, c.scrollbar_pad_right);
    lv_style_set_length(&s->scrollbar, c.scrollbar_length);
    lv_style_set_bg_color(&s->scrollbar, lv_color_white());
    lv_style_set_bg_opa(&s->scrollbar, LV_OPA_COVER);
    lv_style_set_outline_color(&s->scrollbar, lv_color_hex(c.scrollbar_outline));
    lv_style_set_outline_opa(&s->scrollbar, c.scrollbar_outline_opa);

    lv_style_init(&s->progress_track);
    lv_style_init(&s->progress_fill);
}

Theme* theme_alloc(lv_display_t* display) {
    auto* t = static_cast<Theme*>(lv_zalloc(sizeof(Theme)));
    t->base.disp = display;
    lv_theme_set_apply_cb(&t->base, apply);
    return t;
}

} // namespace

extern "C" {

lv_theme_t* lv_theme_front_alloc(lv_display_t* display) {
    Theme* t = theme_alloc(display);
    FontRegistry* fonts = static_cast<FontRegistry*>(vela_record_open(RECORD_FONT_REGISTRY));
    t->base.font_small = theme_font(fonts, "/ext/apps_assets/shared/fonts/mira_regular_5.font");
    t->base.font_normal = theme_font(fonts, "/ext/apps_assets/shared/fonts/mira_regular_5.font");
    t->base.font_large = theme_font(fonts, "/ext/apps_assets/shared/fonts/mira_regular_7.font");
    init_common(t, {0x666666, 0, 3, 0xFFFFFF, LV_OPA_20});
    ThemeStyles* s = &t->styles;
    lv_style_set_bg_color(&s->progress_track, lv_color_hex(0x333333));
    lv_style_set_bg_opa(&s->progress_track, LV_OPA_COVER);
    lv_style_set_bg_color(&s->progress_fill, lv_color_hex(0x104224));
    lv_style_set_bg_grad_color(&s->progress_fill, lv_color_hex(0x16A34A));
    lv_style_set_bg_grad_dir(&s->progress_fill, LV_GRAD_DIR_HOR);
    lv_style_set_bg_opa(&s->progress_fill, LV_OPA_COVER);
    return &t->base;
}

lv_theme_t* lv_theme_back_alloc(lv_display_t* display) {
    Theme* t = theme_alloc(display);
    FontRegistry* fonts = static_cast<FontRegistry*>(vela_record_open(RECORD_FONT_REGISTRY));
    t->base.font_small = theme_font(fonts, "/ext/apps_assets/shared/fonts/mira_regular_5.font");
    t->base.font_normal = theme_font(fonts, "/ext/apps_assets/shared/fonts/mira_regular_9.font");
    t->base.font_large = theme_font(fonts, "/ext/apps_assets/shared/fonts/mira_bold_10.font");
    init_common(t, {0xAAAAAA, 1, 5, 0x444444, LV_OPA_COVER});
    ThemeStyles* s = &t->styles;
    lv_style_set_bg_color(&s->progress_track, lv_color_white());
    lv_style_set_bg_opa(&s->progress_track, LV_OPA_20);
    lv_style_set_radius(&s->progress_track, 3);
    lv_style_set_bg_color(&s->progress_fill, lv_color_white());
    lv_style_set_bg_opa(&s->progress_fill, LV_OPA_COVER);
    lv_style_set_radius(&s->progress_fill, 3);
    return &t->base;
}

} // extern "C"
