// The widget base class: input dispatch to a widget tree, styling per display, and the widget's
// own scrollbar (drawn after the widget, faded out after a scroll) for classes that enable it.
#include "widget.h"

#include <core/check.h>

namespace {

constexpr int32_t kFullSize = LV_COORD_TYPE_SPECIAL | 100; // lv_pct(100)
constexpr uint32_t kScrollbarFadeDelayMs = 2000;
constexpr uint32_t kScrollbarFadeMs = 350;

Widget* as_widget(lv_obj_t* obj) {
    return reinterpret_cast<Widget*>(obj);
}

const WidgetClassData* class_data(const lv_obj_class_t* c) {
    return static_cast<const WidgetClassData*>(c->user_data);
}

void widget_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
    as_widget(obj)->is_scrollbar_enabled = false;
}

void set_scrollbar_opa(void* var, int32_t value) {
    auto* obj = static_cast<lv_obj_t*>(var);
    lv_obj_set_style_bg_opa(obj, (lv_opa_t)value, LV_PART_SCROLLBAR);
    lv_obj_invalidate(obj);
}

void show_scrollbar(lv_obj_t* obj) {
    set_scrollbar_opa(obj, LV_OPA_COVER);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, set_scrollbar_opa);
    lv_anim_set_values(&a, LV_OPA_COVER, LV_OPA_TRANSP);
    lv_anim_set_delay(&a, kScrollbarFadeDelayMs);
    lv_anim_set_duration(&a, kScrollbarFadeMs);
    lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
    lv_anim_start(&a);
}

void fill(lv_layer_t* layer, const lv_area_t* area, lv_color_t color, lv_opa_t opa, int32_t r) {
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_color = color;
    dsc.bg_opa = opa;
    dsc.radius = r;
    lv_draw_rect(layer, &dsc, area);
}

void draw_default_thumb(
    lv_obj_t* obj, lv_layer_t* layer, const lv_area_t* track, int32_t t, int32_t b) {
    int32_t h = lv_obj_get_height(obj);
    int32_t track_h = lv_area_get_height(track);
    int32_t s = t + b;
    int32_t len = h * track_h / (h + s);
    int32_t min_len = lv_obj_get_style_length(obj, LV_PART_SCROLLBAR);
    if (len <= min_len)
        len = min_len;
    lv_area_t thumb = *track;
    if (s > 0) {
        int32_t o = (t * (track_h - len) + s - 1) / s;
        thumb.y1 = track->y1 + o;
        thumb.y2 = track->y1 + o + len - 1;
    }
    fill(
        layer,
        &thumb,
        lv_obj_get_style_bg_color(obj, LV_PART_SCROLLBAR),
        lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR),
        lv_obj_get_style_radius(obj, LV_PART_SCROLLBAR));
}

void draw_scrollbar(lv_obj_t* obj, lv_layer_t* layer) {
    int32_t t = lv_obj_get_scroll_top(obj);
    int32_t b = lv_obj_get_scroll_bottom(obj);
    if (t <= 0 && b <= 0)
        return;
    lv_area_t track;
    track.x2 = obj->coords.x2 - lv_obj_get_style_pad_right(obj, LV_PART_SCROLLBAR);
    track.x1 = track.x2 - lv_obj_get_style_width(obj, LV_PART_SCROLLBAR) + 1;
    track.y1 = obj->coords.y1 + lv_obj_get_style_pad_top(obj, LV_PART_SCROLLBAR);
    track.y2 = obj->coords.y2 - lv_obj_get_style_pad_bottom(obj, LV_PART_SCROLLBAR);
    uint32_t bg_opa = lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR);
    uint32_t outline_opa = lv_obj_get_style_outline_opa(obj, LV_PART_SCROLLBAR);
    fill(
        layer,
        &track,
        lv_obj_get_style_outline_color(obj, LV_PART_SCROLLBAR),
        (lv_opa_t)(bg_opa * outline_opa / 256),
        0);
    for (const lv_obj_class_t* c = obj->class_p; c && c != &lv_obj_class; c = c->base_class) {
        const WidgetClassData* data = class_data(c);
        if (data && data->draw_scrollbar_thumb) {
            if (data->draw_scrollbar_thumb(obj, layer, &track))
                return;
            break;
        }
    }
    draw_default_thumb(obj, layer, &track, t, b);
}

void widget_event(const lv_obj_class_t* c, lv_event_t* e) {
    lv_obj_t* obj = lv_event_get_current_target(e);
    Widget* widget = as_widget(obj);
    switch (lv_event_get_code(e)) {
    case LV_EVENT_SCROLL_BEGIN:
    case LV_EVENT_SCROLL:
        if (widget->is_scrollbar_enabled)
            show_scrollbar(obj);
        break;
    case LV_EVENT_DRAW_POST:
        if (widget->is_scrollbar_enabled)
            draw_scrollbar(obj, lv_event_get_layer(e));
        break;
    default:
        break;
    }
    lv_obj_event_base(c, e);
}

bool is_widget(const lv_obj_t* obj) {
    return lv_obj_has_class(obj, &widget_lvgl_class);
}

} // namespace

extern "C" {

const lv_obj_class_t widget_lvgl_class = {
    &lv_obj_class,
    widget_constructor,
    nullptr,
    widget_event,
    nullptr,
    "widget",
    kFullSize,
    kFullSize,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    sizeof(Widget)};

Widget* widget_alloc(Widget* parent) {
    vela_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&widget_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return as_widget(obj);
}

void widget_free(Widget* widget) {
    vela_check(widget);
    lv_obj_delete(&widget->base);
}

void widget_set_ignore_layout(Widget* widget, bool ignore) {
    vela_check(widget);
    if (ignore)
        lv_obj_add_flag(&widget->base, LV_OBJ_FLAG_IGNORE_LAYOUT);
    else
        lv_obj_remove_flag(&widget->base, LV_OBJ_FLAG_IGNORE_LAYOUT);
}

void widget_set_width(Widget* widget, int32_t width) {
    vela_check(widget);
    lv_obj_set_width(&widget->base, width);
}

void widget_set_height(Widget* widget, int32_t height) {
    vela_check(widget);
    lv_obj_set_height(&widget->base, height);
}

void widget_set_size_content(Widget* widget) {
    vela_check(widget);
    lv_obj_set_size(&widget->base, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
}

void widget_set_align(Widget* widget, Align align) {
    vela_check(widget);
    vela_check(align <= AlignCenter);
    lv_obj_set_align(&widget->base, (lv_align_t)align);
}

void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    vela_check(widget);
    lv_obj_set_style_pad_left(&widget->base, left, LV_PART_MAIN);
    lv_obj_set_style_pad_right(&widget->base, right, LV_PART_MAIN);
    lv_obj_set_style_pad_top(&widget->base, top, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(&widget->base, bottom, LV_PART_MAIN);
}

void widget_set_margin(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    vela_check(widget);
    lv_obj_set_style_margin_left(&widget->base, left, LV_PART_MAIN);
    lv_obj_set_style_margin_right(&widget->base, right, LV_PART_MAIN);
    lv_obj_set_style_margin_top(&widget->base, top, LV_PART_MAIN);
    lv_obj_set_style_margin_bottom(&widget->base, bottom, LV_PART_MAIN);
}

bool widget_input(Widget* widget, const InputEvent* event) {
    vela_check(widget);
    vela_check(event);
    lv_obj_t* obj = &widget->base;
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN))
        return false;
    const WidgetClassData* data = class_data(obj->class_p);
    if (data && data->input_callback && data->input_callback(widget, event))
        return true;
    bool consumed = false;
    // Every child hears the event, even after one has consumed it.
    for (uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
        lv_obj_t* child = lv_obj_get_child(obj, (int32_t)i);
        if (is_widget(child) && widget_input(as_widget(child), event))
            consumed = true;
    }
    if (consumed || !widget->is_scrollbar_enabled || event->type != InputTypeShort)
        return consumed;
    if (event->key != InputKeyUp && event->key != InputKeyDown)
        return false;
    int32_t d = lv_display_get_vertical_resolution(lv_obj_get_display(obj)) / 8;
    lv_obj_scroll_by_bounded(obj, 0, event->key == InputKeyUp ? -d : d, LV_ANIM_OFF);
    return true;
}

void widget_style(Widget* widget, uint8_t display) {
    vela_check(widget);
    vela_check(display < 2);
    const WidgetClassData* data = class_data(widget->base.class_p);
    if (data && data->style_callbacks[display])
        data->style_callbacks[display](widget);
}

} // extern "C"
