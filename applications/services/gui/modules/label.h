/* A label: text in a font from the font registry, drawn by an inner toolkit label. The label
 * keeps its own copy of the text. Content-sized it follows its text; with a width (or height)
 * set, or grown by a flex layout, the text is laid out inside that size. Until label_set_font
 * the theme's font applies. */
#pragma once

#include "color.h"

#include <core/vela_string.h>
#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FontRegistry FontRegistry;

/* Fields belong to the module. */
typedef struct {
    Widget base;
    lv_obj_t* label;                      /* the inner toolkit label */
    VelaString* text;                     /* the text the inner label shows in place */
    FontRegistry* font_registry;          /* record "font_registry" */
    const lv_font_t* loaded_font;         /* from the registry, or null */
    lv_anim_t long_content_anim_template; /* the inner label's style anim for long text */
} Label;

extern const lv_obj_class_t label_lvgl_class;

Label* label_alloc(Widget* parent);
Widget* label_get_base(Label* label);
/* Copies text; the caller's buffer need not outlive the call. */
void label_set_text(Label* label, const char* text);
void label_set_text_fmt(Label* label, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
/* Text colour from r, g, b and text opacity from a. */
void label_set_text_color(Label* label, Color color);
/* The font stored at font_path, through the font registry (a font that cannot be loaded gives
 * the registry's default font); the previous one is given back first. */
void label_set_font(Label* label, const char* font_path);

#ifdef __cplusplus
}
#endif
