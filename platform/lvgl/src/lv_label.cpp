// Labels: text lines without wrapping, sized by their font and drawn letter by letter.
#include "lv_private.h"

#include <string.h>

namespace {

void label_ctor(const lv_obj_class_t*, lv_obj_t* obj);
void label_dtor(const lv_obj_class_t*, lv_obj_t* obj);
void label_event(const lv_obj_class_t*, lv_event_t* e);

lv_label_t* as_label(const lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    LV_ASSERT(lv_obj_has_class(obj, &lv_label_class));
    return reinterpret_cast<lv_label_t*>(const_cast<lv_obj_t*>(obj));
}

void free_text(lv_label_t* l) {
    if (!l->static_txt)
        lv_free(l->text);
    l->text = nullptr;
}

// Width of the line starting at text[i] (to "\n" or the end); i moves to the next line. True
// when a "\n" ended it, so that another line follows.
bool line_width(const lv_font_t* font, const char* text, uint32_t* i, int32_t* w) {
    *w = 0;
    while (text[*i] != '\0') {
        uint32_t letter = lv_text_utf8_next(text, i);
        if (letter == '\n')
            return true;
        uint32_t peek = *i;
        uint32_t next = text[peek] ? lv_text_utf8_next(text, &peek) : 0;
        *w += lv_font_get_glyph_width(font, letter, next);
    }
    return false;
}

lv_point_t text_size(const lv_font_t* font, const char* text) {
    lv_point_t size = {0, 0};
    if (!font || !text)
        return size;
    uint32_t i = 0, lines = 0;
    bool more = true;
    while (more) {
        int32_t w;
        more = line_width(font, text, &i, &w);
        if (w > size.x)
            size.x = w;
        lines++;
    }
    size.y = (int32_t)lines * font->line_height;
    return size;
}

void draw_text(lv_obj_t* obj, lv_layer_t* layer) {
    lv_label_t* l = as_label(obj);
    const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    if (!font || !l->text)
        return;
    lv_draw_letter_dsc_t d;
    d.font = font;
    d.color = lv_obj_get_style_text_color(obj, LV_PART_MAIN);
    d.opa = lv_obj_get_style_text_opa(obj, LV_PART_MAIN);
    lv_point_t pen = {
        obj->coords.x1 + lv_obj_get_style_pad_left(obj, LV_PART_MAIN),
        obj->coords.y1 + lv_obj_get_style_pad_top(obj, LV_PART_MAIN)};
    int32_t x0 = pen.x;
    const char* text = l->text;
    uint32_t i = 0;
    while (text[i] != '\0') {
        uint32_t letter = lv_text_utf8_next(text, &i);
        if (letter == '\n') {
            pen.x = x0;
            pen.y += font->line_height;
            continue;
        }
        pen.x += lv_draw_letter(layer, &d, &pen, letter);
    }
}

void label_ctor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_label_t* l = reinterpret_cast<lv_label_t*>(obj);
    l->static_txt = false;
    l->text = nullptr;
    lv_label_set_text(obj, "Text");
}

void label_dtor(const lv_obj_class_t*, lv_obj_t* obj) {
    free_text(reinterpret_cast<lv_label_t*>(obj));
}

void label_event(const lv_obj_class_t* c, lv_event_t* e) {
    if (lv_obj_event_base(c, e) != LV_RESULT_OK)
        return;
    lv_obj_t* obj = lv_event_get_current_target(e);
    if (lv_event_get_code(e) == LV_EVENT_GET_SELF_SIZE) {
        auto* p = static_cast<lv_point_t*>(lv_event_get_param(e));
        lv_point_t s =
            text_size(lv_obj_get_style_text_font(obj, LV_PART_MAIN), as_label(obj)->text);
        if (s.x > p->x)
            p->x = s.x;
        if (s.y > p->y)
            p->y = s.y;
    } else if (lv_event_get_code(e) == LV_EVENT_DRAW_MAIN) {
        draw_text(obj, static_cast<lv_layer_t*>(lv_event_get_param(e)));
    }
}

void text_changed(lv_obj_t* obj) {
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
}

} // namespace

extern "C" {

const lv_obj_class_t lv_label_class = {
    &lv_obj_class,
    label_ctor,
    label_dtor,
    label_event,
    nullptr,
    "label",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_FALSE,
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
    sizeof(lv_label_t)};

uint32_t lv_text_utf8_next(const char* text, uint32_t* i) {
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    uint32_t c = s[*i];
    uint32_t len = c < 0x80             ? 1
                   : (c & 0xE0) == 0xC0 ? 2
                   : (c & 0xF0) == 0xE0 ? 3
                   : (c & 0xF8) == 0xF0 ? 4
                                        : 0;
    if (len == 1) {
        (*i)++;
        return c;
    }
    if (len == 0) {
        (*i)++;
        return 0xFFFD;
    }
    uint32_t cp = c & (0x7Fu >> len);
    for (uint32_t k = 1; k < len; k++) {
        uint32_t b = s[*i + k];
        if ((b & 0xC0) != 0x80) { // cut short (the end of the text included)
            (*i)++;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    *i += len;
    return cp;
}

lv_obj_t* lv_label_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_label_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_label_set_text(lv_obj_t* obj, const char* text) {
    lv_label_t* l = as_label(obj);
    if (text == nullptr) {
        text_changed(obj);
        return;
    }
    if (text == l->text)
        return; // setting a label's own text: nothing changes
    size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(lv_malloc(n));
    memcpy(copy, text, n);
    free_text(l);
    l->text = copy;
    l->static_txt = false;
    text_changed(obj);
}

void lv_label_set_text_static(lv_obj_t* obj, const char* text) {
    lv_label_t* l = as_label(obj);
    LV_ASSERT_NULL(text);
    free_text(l);
    l->text = const_cast<char*>(text);
    l->static_txt = true;
    text_changed(obj);
}

const char* lv_label_get_text(const lv_obj_t* obj) {
    return as_label(obj)->text;
}

} // extern "C"
