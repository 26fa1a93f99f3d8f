// Style records (a small array of property values) and the theme hook.
#include "lv_private.h"

#include <string.h>

extern "C" {

void lv_style_init(lv_style_t* style) {
    LV_ASSERT_NULL(style);
    style->entries = nullptr;
    style->count = 0;
}

// Frees the entries and leaves an empty style that can be filled again. The lv_style_t itself
// stays with its owner.
void lv_style_reset(lv_style_t* style) {
    LV_ASSERT_NULL(style);
    lv_free(style->entries);
    lv_style_init(style);
}

// Keeps one entry per property: an existing value is overwritten in place, a new property is
// appended to a reallocated array.
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value) {
    LV_ASSERT_NULL(style);
    LV_ASSERT(prop > LV_STYLE_PROP_INV && prop < LV_STYLE_PROP_COUNT);
    for (uint32_t i = 0; i < style->count; i++) {
        if (style->entries[i].prop == prop) {
            style->entries[i].value = value;
            return;
        }
    }
    auto* list =
        static_cast<lv_style_entry_t*>(lv_malloc(sizeof(lv_style_entry_t) * (style->count + 1)));
    if (style->count)
        memcpy(list, style->entries, sizeof(lv_style_entry_t) * style->count);
    list[style->count++] = {prop, value};
    lv_free(style->entries);
    style->entries = list;
}

// On false the output is left untouched, so callers must check the result before reading it.
bool lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value) {
    for (uint32_t i = 0; i < style->count; i++) {
        if (style->entries[i].prop == prop) {
            *value = style->entries[i].value;
            return true;
        }
    }
    return false;
}

bool lv_style_prop_is_inherited(lv_style_prop_t prop) {
    switch (prop) {
// Expands the property table into one case per property, so a new table row is covered here
// without further edits.
#define LV_STYLE_INH_(name, id, type, member, def, inh)                                            \
    case id:                                                                                       \
        return inh;
        LV_STYLE_PROPS(LV_STYLE_INH_)
#undef LV_STYLE_INH_
    default:
        return false;
    }
}

lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop) {
    lv_style_value_t v;
    // Clears the whole value first, since a case sets just one member; an unknown property
    // therefore yields all zero bytes.
    memset(&v, 0, sizeof v);
    switch (prop) {
#define LV_STYLE_DEF_(name, id, type, member, def, inh)                                            \
    case id:                                                                                       \
        v.member = def;                                                                            \
        break;
        LV_STYLE_PROPS(LV_STYLE_DEF_)
#undef LV_STYLE_DEF_
    default:
        break;
    }
    return v;
}

void lv_theme_set_apply_cb(lv_theme_t* theme, lv_theme_apply_cb_t apply_cb) {
    theme->apply_cb = apply_cb;
}

// The chain of parents must end in null, as apply_chain recurses until it gets there.
void lv_theme_set_parent(lv_theme_t* theme, lv_theme_t* parent) {
    theme->parent = parent;
}

// A null object stands for the default display. The result is null when there is no display.
lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj) {
    lv_display_t* disp = obj ? lv_obj_get_display(obj) : lv_display_get_default();
    return disp ? lv_display_get_theme(disp) : nullptr;
}

} // extern "C"

namespace {
// Applies the outermost parent first. Styles that a theme adds later win in lv_obj_get_style_prop,
// so a theme overrides its parent where both add a style for the same part and property.
void apply_chain(lv_theme_t* th, lv_obj_t* obj) {
    if (!th)
        return;
    apply_chain(th->parent, obj);
    if (th->apply_cb)
        th->apply_cb(th, obj);
}
} // namespace

extern "C" void lv_theme_apply(lv_obj_t* obj) {
    apply_chain(lv_theme_get_from_obj(obj), obj);
}
