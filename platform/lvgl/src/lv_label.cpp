// Labels: text lines broken at "\n" and, with a width given, wrapped at spaces (a long word
// between letters); each line placed by the text alignment. The circular scroll mode keeps one
// line per "\n" and moves a line wider than the label round through an animation.
#include "lv_private.h"

#include <string.h>

namespace {

constexpr int32_t kNoLimit = INT32_MAX;
constexpr int32_t kDefaultScrollSpeed = 40; // pixels per second
constexpr int32_t kScrollGapSpaces = 3;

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

uint32_t peek_next(const char* text, uint32_t i) {
    return text[i] ? lv_text_utf8_next(text, &i) : 0;
}

// One line of text: bytes [start, end), the next line at next, its width in pixels.
struct Line {
    uint32_t start;
    uint32_t end;
    uint32_t next;
    int32_t width;
    bool last;
};

// The line from start within max_w pixels. A space where the line breaks is dropped; a word
// that would cross the edge goes to the next line, unless it is the line's first, which then
// breaks before the letter that crosses (keeping at least one letter).
Line next_line(const lv_font_t* font, const char* text, uint32_t start, int32_t max_w) {
    Line line = {start, start, start, 0, false};
    bool have_break = false;
    Line at_break = line;
    uint32_t pos = start;
    int32_t w = 0;
    for (;;) {
        if (text[pos] == '\0') {
            line.end = line.next = pos;
            line.width = w;
            line.last = true;
            return line;
        }
        uint32_t after = pos;
        uint32_t letter = lv_text_utf8_next(text, &after);
        if (letter == '\n') {
            line.end = pos;
            line.next = after;
            line.width = w;
            return line;
        }
        int32_t lw = lv_font_get_glyph_width(font, letter, peek_next(text, after));
        if (letter == ' ') {
            if (w + lw > max_w) {
                line.end = pos;
                line.next = after;
                line.width = w;
                line.last = text[after] == '\0';
                return line;
            }
            have_break = true;
            at_break.end = pos;
            at_break.next = after;
            at_break.width = w;
        } else if (w + lw > max_w) {
            if (have_break)
                return at_break;
            if (pos == start) {
                line.end = line.next = after;
                line.width = lw;
                line.last = text[after] == '\0';
                return line;
            }
            line.end = line.next = pos;
            line.width = w;
            return line;
        }
        w += lw;
        pos = after;
    }
}

// The width lines may take: the content width when the width is given (or grown by a layout)
// and the mode wraps; otherwise no limit.
int32_t wrap_width(const lv_obj_t* obj) {
    if (as_label(obj)->long_mode != LV_LABEL_LONG_WRAP)
        return kNoLimit;
    int32_t style_w = lv_obj_get_style_width(obj, LV_PART_MAIN);
    if (style_w == LV_SIZE_CONTENT && !obj->w_layout)
        return kNoLimit;
    // A width in pixels is known before the layout places the label; other widths are taken
    // from the last placement (a new one sends SIZE_CHANGED, which measures again).
    int32_t w = !obj->w_layout && !LV_COORD_IS_SPECIAL(style_w)
                    ? style_w - lv_obj_get_style_pad_left(obj, LV_PART_MAIN) -
                          lv_obj_get_style_pad_right(obj, LV_PART_MAIN)
                    : lv_obj_get_content_width(obj);
    return w > 0 ? w : 0;
}

lv_point_t text_size(const lv_font_t* font, const char* text, int32_t max_w) {
    lv_point_t size = {0, 0};
    if (!font || !text)
        return size;
    uint32_t lines = 0;
    Line line = {0, 0, 0, 0, false};
    do {
        line = next_line(font, text, line.next, max_w);
        if (line.width > size.x)
            size.x = line.width;
        lines++;
    } while (!line.last);
    size.y = (int32_t)lines * font->line_height;
    return size;
}

int32_t space_width(const lv_font_t* font) {
    return lv_font_get_glyph_width(font, ' ', ' ');
}

void draw_line(
    lv_layer_t* layer,
    const lv_draw_letter_dsc_t* d,
    const char* text,
    const Line& line,
    lv_point_t pen) {
    uint32_t i = line.start;
    while (i < line.end) {
        uint32_t letter = lv_text_utf8_next(text, &i);
        pen.x += lv_draw_letter(layer, d, &pen, letter);
    }
}

int32_t align_offset(lv_text_align_t align, int32_t content_w, int32_t line_w) {
    switch (align) {
    case LV_TEXT_ALIGN_CENTER:
        return (content_w - line_w) / 2;
    case LV_TEXT_ALIGN_RIGHT:
        return content_w - line_w;
    default:
        return 0;
    }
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
    lv_text_align_t align = lv_obj_get_style_text_align(obj, LV_PART_MAIN);
    // Text stays inside the label (a scrolling line runs under its edges).
    lv_area_t clip_before = layer->clip_area;
    if (!lv_area_intersect(&layer->clip_area, &layer->clip_area, &obj->coords)) {
        layer->clip_area = clip_before;
        return;
    }
    int32_t x0 = obj->coords.x1 + lv_obj_get_style_pad_left(obj, LV_PART_MAIN);
    int32_t y = obj->coords.y1 + lv_obj_get_style_pad_top(obj, LV_PART_MAIN);
    int32_t content_w = lv_obj_get_content_width(obj);
    int32_t max_w = wrap_width(obj);
    bool scrolling = l->offset_x != 0;
    Line line = {0, 0, 0, 0, false};
    do {
        line = next_line(font, l->text, line.next, max_w);
        if (scrolling && line.width > content_w) {
            int32_t period = line.width + kScrollGapSpaces * space_width(font);
            draw_line(layer, &d, l->text, line, {x0 + l->offset_x, y});
            draw_line(layer, &d, l->text, line, {x0 + l->offset_x + period, y});
        } else {
            draw_line(
                layer, &d, l->text, line, {x0 + align_offset(align, content_w, line.width), y});
        }
        y += font->line_height;
    } while (!line.last);
    layer->clip_area = clip_before;
}

void set_offset(void* var, int32_t value) {
    auto* obj = static_cast<lv_obj_t*>(var);
    as_label(obj)->offset_x = value;
    lv_obj_invalidate(obj);
}

// Starts, restarts or stops the circular scroll for the current text and size.
void refresh_scroll(lv_obj_t* obj) {
    lv_label_t* l = as_label(obj);
    lv_anim_delete(obj, set_offset);
    l->offset_x = 0;
    const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    if (l->long_mode != LV_LABEL_LONG_SCROLL_CIRCULAR || !font || !l->text)
        return;
    int32_t widest = text_size(font, l->text, kNoLimit).x;
    if (widest <= lv_obj_get_content_width(obj))
        return;
    int32_t distance = widest + kScrollGapSpaces * space_width(font);
    int32_t speed = (int32_t)lv_obj_get_style_anim_duration(obj, LV_PART_MAIN);
    if (speed <= 0)
        speed = kDefaultScrollSpeed;
    lv_anim_t a;
    const lv_anim_t* style_anim = lv_obj_get_style_anim(obj, LV_PART_MAIN);
    if (style_anim) {
        a = *style_anim;
    } else {
        lv_anim_init(&a);
        lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    }
    a.next = nullptr;
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, set_offset);
    lv_anim_set_values(&a, 0, -distance);
    lv_anim_set_duration(&a, (uint32_t)((int64_t)distance * 1000 / speed));
    lv_anim_start(&a);
}

void label_ctor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_label_t* l = reinterpret_cast<lv_label_t*>(obj);
    l->static_txt = false;
    l->text = nullptr;
    l->long_mode = LV_LABEL_LONG_WRAP;
    l->offset_x = 0;
    lv_label_set_text(obj, "Text");
}

void label_dtor(const lv_obj_class_t*, lv_obj_t* obj) {
    free_text(reinterpret_cast<lv_label_t*>(obj));
}

void label_event(const lv_obj_class_t* c, lv_event_t* e) {
    if (lv_obj_event_base(c, e) != LV_RESULT_OK)
        return;
    lv_obj_t* obj = lv_event_get_current_target(e);
    switch (lv_event_get_code(e)) {
    case LV_EVENT_GET_SELF_SIZE: {
        auto* p = static_cast<lv_point_t*>(lv_event_get_param(e));
        lv_point_t s = text_size(
            lv_obj_get_style_text_font(obj, LV_PART_MAIN), as_label(obj)->text, wrap_width(obj));
        if (s.x > p->x)
            p->x = s.x;
        if (s.y > p->y)
            p->y = s.y;
        break;
    }
    case LV_EVENT_SIZE_CHANGED: {
        // A new width wraps the lines anew: the height that follows them is measured again.
        auto* old = static_cast<const lv_area_t*>(lv_event_get_param(e));
        if (!old || lv_area_get_width(old) != lv_obj_get_width(obj))
            lv_obj_mark_layout_as_dirty(obj);
        refresh_scroll(obj);
        break;
    }
    case LV_EVENT_DRAW_MAIN:
        draw_text(obj, static_cast<lv_layer_t*>(lv_event_get_param(e)));
        break;
    default:
        break;
    }
}

void text_changed(lv_obj_t* obj) {
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
    if (as_label(obj)->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR) {
        lv_obj_update_layout(obj);
        refresh_scroll(obj);
    }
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

void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode) {
    lv_label_t* l = as_label(obj);
    LV_ASSERT(long_mode == LV_LABEL_LONG_WRAP || long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR);
    if (l->long_mode == long_mode)
        return;
    l->long_mode = long_mode;
    text_changed(obj);
    if (long_mode == LV_LABEL_LONG_WRAP)
        refresh_scroll(obj); // stops a running scroll
}

lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj) {
    return as_label(obj)->long_mode;
}

} // extern "C"
