// Objects: creation through a class, the tree, flags, events and styles.
#include "lv_private.h"

#include <string.h>

namespace {

void obj_event_cb(const lv_obj_class_t*, lv_event_t* e);

// Takes the nearest non-zero instance_size going up the base classes, so a class that adds no
// fields of its own may leave it 0.
uint32_t instance_size_of(const lv_obj_class_t* c) {
    for (; c; c = c->base_class)
        if (c->instance_size)
            return c->instance_size;
    return sizeof(lv_obj_t);
}

// Recurses to the root class before calling anything, so a derived constructor can rely on the
// fields its base classes have set. delete_core runs the destructors in the opposite order.
void call_constructors(const lv_obj_class_t* c, lv_obj_t* obj) {
    if (c->base_class)
        call_constructors(c->base_class, obj);
    if (c->constructor_cb)
        c->constructor_cb(c, obj);
}

// Appends at the end, so child order is creation order. The array is reallocated to the exact new
// count each time, and pointers into the old one become invalid.
void add_child(lv_obj_t* parent, lv_obj_t* child) {
    auto** list = static_cast<lv_obj_t**>(lv_malloc(sizeof(lv_obj_t*) * (parent->child_cnt + 1)));
    // A first child finds children still null, and memcpy must not be given a null source even for
    // zero bytes.
    if (parent->child_cnt)
        memcpy(list, parent->children, sizeof(lv_obj_t*) * parent->child_cnt);
    list[parent->child_cnt++] = child;
    lv_free(parent->children);
    parent->children = list;
}

// Closes the gap while keeping the order of the others: with 4 children and the match at index 1,
// two pointers move down. The array keeps its size, only the count drops.
void remove_child(lv_obj_t* parent, lv_obj_t* child) {
    uint32_t i = 0;
    while (i < parent->child_cnt && parent->children[i] != child)
        i++;
    LV_ASSERT(i < parent->child_cnt);
    memmove(
        &parent->children[i],
        &parent->children[i + 1],
        sizeof(lv_obj_t*) * (parent->child_cnt - i - 1));
    parent->child_cnt--;
}

// An object has at most one local style per selector; it is created on first use. A zeroed
// lv_style_t equals one set up by lv_style_init.
lv_style_t* local_style(lv_obj_t* obj, lv_style_selector_t selector) {
    for (uint32_t i = 0; i < obj->style_cnt; i++)
        if (obj->styles[i].local && obj->styles[i].selector == selector)
            return const_cast<lv_style_t*>(obj->styles[i].style);
    auto* style = static_cast<lv_style_t*>(lv_zalloc(sizeof(lv_style_t)));
    lv_obj_add_style(obj, style, selector);
    // lv_obj_add_style appends with local false, so the new entry is the last one. The flag makes
    // the object its owner, and free_styles then frees it.
    obj->styles[obj->style_cnt - 1].local = true;
    return style;
}

// Frees only the local styles. Others belong to whoever added them, and just the entry pointing to
// them is dropped.
void free_styles(lv_obj_t* obj) {
    for (uint32_t i = 0; i < obj->style_cnt; i++) {
        if (obj->styles[i].local) {
            auto* s = const_cast<lv_style_t*>(obj->styles[i].style);
            lv_style_reset(s);
            lv_free(s);
        }
    }
    lv_free(obj->styles);
    obj->styles = nullptr;
    obj->style_cnt = 0;
}

// Deletes the object and its subtree. The delete event goes out first, while children, styles and
// user data are all still in place for the handlers.
void delete_core(lv_obj_t* obj) {
    lv_obj_send_event(obj, LV_EVENT_DELETE, nullptr);
    // Each child takes itself out of this array through remove_child, so child_cnt falls with
    // every call and the loop ends. Going from the last child means nothing has to be shifted.
    while (obj->child_cnt)
        delete_core(obj->children[obj->child_cnt - 1]);
    for (const lv_obj_class_t* c = obj->class_p; c; c = c->base_class)
        if (c->destructor_cb)
            c->destructor_cb(c, obj);
    lv_anim_delete(obj, nullptr);
    // Tells the innermost init or event call still working on this object that it is gone; each of
    // those passes the news on to the call around it. It must be written before the memory is
    // freed.
    if (obj->delete_watch)
        *obj->delete_watch = true;
    if (obj->parent)
        remove_child(obj->parent, obj);
    free_styles(obj);
    lv_free(obj->children);
    lv_free(obj->events);
    lv_free(obj);
}

// Only a root object gets its disp set on creation, so the answer has to come from the top of the
// tree.
lv_display_t* display_of(const lv_obj_t* obj) {
    while (obj->parent)
        obj = obj->parent;
    return obj->disp;
}

} // namespace

extern "C" {

// The root of the class chain: its null base ends the walks over base classes. Its 130 x 130 is
// the default size for classes that leave width or height 0.
const lv_obj_class_t lv_obj_class = {
    nullptr,
    nullptr,
    nullptr,
    obj_event_cb,
    nullptr,
    "obj",
    130,
    130,
    LV_OBJ_CLASS_EDITABLE_FALSE,
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
    sizeof(lv_obj_t)};

// First half of creation: allocates and links the object but runs no constructor and sends no
// event. lv_obj_class_init_obj has to follow. A null parent makes a screen.
lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    LV_ASSERT_NULL(class_p);
    LV_ASSERT(lv_global.initialized);
    uint32_t size = instance_size_of(class_p);
    LV_ASSERT(size >= sizeof(lv_obj_t));
    auto* obj = static_cast<lv_obj_t*>(lv_zalloc(size));
    obj->class_p = class_p;
    obj->parent = parent;
    obj->flags = LV_OBJ_FLAG_SCROLLABLE;
    obj->scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
    if (parent) {
        add_child(parent, obj);
    } else {
        // A screen of the default display.
        lv_display_t* disp = lv_display_get_default();
        LV_ASSERT_NULL(disp);
        obj->disp = disp;
        // Area coordinates are inclusive, so a display 320 wide gives x from 0 to 319.
        lv_area_set(&obj->coords, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
    }
    return obj;
}

// Second half of creation, in a fixed order: default size, constructors, theme, create events,
// then the notice to the parent. Constructors can thus override the default size, and the theme
// sees a fully built object.
void lv_obj_class_init_obj(lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    if (obj->parent) {
        int32_t w = 0, h = 0;
        // Width and height are searched separately: a class with width 200 and height 0 keeps 200
        // and takes its height from the nearest base class that has one.
        for (const lv_obj_class_t* c = obj->class_p; c && (!w || !h); c = c->base_class) {
            if (!w)
                w = c->width_def;
            if (!h)
                h = c->height_def;
        }
        lv_obj_set_size(obj, w, h);
    }
    call_constructors(obj->class_p, obj);
    lv_theme_apply(obj);
    // Looked up before the event, since a create handler may delete the object and its parent link
    // with it.
    lv_display_t* disp = display_of(obj);
    bool deleted = false;
    // The flag lives on this stack frame, so delete_watch has to be cleared again below if the
    // object survives.
    obj->delete_watch = &deleted;
    lv_obj_send_event(obj, LV_EVENT_CREATE, nullptr);
    if (!deleted && disp)
        lv_event_send_to_display(disp, LV_EVENT_CREATE, obj);
    // The object's memory is already freed here, so nothing after this may touch it.
    if (deleted)
        return;
    obj->delete_watch = nullptr;
    if (obj->parent) {
        lv_obj_send_event(obj->parent, LV_EVENT_CHILD_CREATED, obj);
        lv_obj_mark_layout_as_dirty(obj);
    }
    lv_obj_invalidate(obj);
}

lv_obj_t* lv_obj_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// Public deletion of one object with its subtree. The active screen and the three layers of a
// display are refused, as the display still points to them.
void lv_obj_delete(lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    lv_display_t* disp = display_of(obj);
    // Saved now because obj is freed by the time the parent is notified.
    lv_obj_t* parent = obj->parent;
    LV_ASSERT(
        parent || !disp ||
        (obj != disp->act_scr && obj != disp->top_layer && obj != disp->sys_layer &&
         obj != disp->bottom_layer));
    lv_obj_invalidate(obj);
    // A screen has no parent to unlink it, so its entry in the display's screen list is removed
    // here, before the memory goes.
    if (!parent && disp) {
        for (uint32_t i = 0; i < disp->screen_cnt; i++) {
            if (disp->screens[i] == obj) {
                memmove(
                    &disp->screens[i],
                    &disp->screens[i + 1],
                    sizeof(lv_obj_t*) * (disp->screen_cnt - i - 1));
                disp->screen_cnt--;
                break;
            }
        }
    }
    delete_core(obj);
    if (parent) {
        // The parameter is null because the child no longer exists.
        lv_obj_send_event(parent, LV_EVENT_CHILD_DELETED, nullptr);
        lv_obj_mark_layout_as_dirty(parent);
    }
}

void lv_obj_clean(lv_obj_t* obj) {
    while (obj->child_cnt)
        lv_obj_delete(obj->children[obj->child_cnt - 1]);
}

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj) {
    return obj->class_p;
}

// Matches the exact class only and accepts a null object; lv_obj_has_class also matches base
// classes but needs an object.
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    return obj && obj->class_p == class_p;
}

bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    LV_ASSERT_NULL(obj);
    for (const lv_obj_class_t* c = obj->class_p; c; c = c->base_class)
        if (c == class_p)
            return true;
    return false;
}

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    return obj->parent;
}

// A negative index counts from the end: with 3 children, -1 gives index 2, while -4 becomes -1 and
// returns null, as does 3.
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx) {
    LV_ASSERT_NULL(obj);
    int32_t n = (int32_t)obj->child_cnt;
    if (idx < 0)
        idx += n;
    return idx >= 0 && idx < n ? obj->children[idx] : nullptr;
}

uint32_t lv_obj_get_child_count(const lv_obj_t* obj) {
    return obj ? obj->child_cnt : 0;
}

int32_t lv_obj_get_index(const lv_obj_t* obj) {
    if (!obj->parent)
        return -1;
    for (uint32_t i = 0; i < obj->parent->child_cnt; i++)
        if (obj->parent->children[i] == obj)
            return (int32_t)i;
    return -1;
}

lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj) {
    while (obj->parent)
        obj = obj->parent;
    return const_cast<lv_obj_t*>(obj);
}

lv_display_t* lv_obj_get_display(const lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    return display_of(obj);
}

void lv_obj_add_flag(lv_obj_t* obj, uint32_t flags) {
    LV_ASSERT_NULL(obj);
    // The redraw is requested while the object still counts as visible; lv_obj_remove_flag does
    // the reverse and requests it after the flag is cleared.
    if (flags & LV_OBJ_FLAG_HIDDEN)
        lv_obj_invalidate(obj);
    uint32_t before = obj->flags;
    obj->flags |= flags;
    // Setting flags that are already set leaves the layout alone.
    if (before != obj->flags)
        lv_obj_mark_layout_as_dirty(obj);
}

void lv_obj_remove_flag(lv_obj_t* obj, uint32_t flags) {
    LV_ASSERT_NULL(obj);
    uint32_t before = obj->flags;
    obj->flags &= ~flags;
    if (before != obj->flags) {
        lv_obj_mark_layout_as_dirty(obj);
        if (flags & LV_OBJ_FLAG_HIDDEN)
            lv_obj_invalidate(obj);
    }
}

// True only if all the given bits are set, so passing 0 always gives true.
bool lv_obj_has_flag(const lv_obj_t* obj, uint32_t flags) {
    LV_ASSERT_NULL(obj);
    return (obj->flags & flags) == flags;
}

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode) {
    LV_ASSERT_NULL(obj);
    obj->scrollbar_mode = mode;
    lv_obj_invalidate(obj);
}

lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj) {
    return obj->scrollbar_mode;
}

void lv_obj_set_user_data(lv_obj_t* obj, void* user_data) {
    obj->user_data = user_data;
}

void* lv_obj_get_user_data(const lv_obj_t* obj) {
    return obj->user_data;
}

// ---- events ----

namespace {

// Drops the entries whose callback was removed (set to null while events ran).
void compact_events(lv_obj_t* obj) {
    // k never passes i, so the entries can be moved down in place and keep their order.
    uint32_t k = 0;
    for (uint32_t i = 0; i < obj->event_cnt; i++)
        if (obj->events[i].cb)
            obj->events[k++] = obj->events[i];
    obj->event_cnt = k;
}

} // namespace

// Registering the same callback twice makes it run twice. The list is replaced by a new one, even
// while the object's events are running.
void lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t cb, lv_event_code_t filter, void* user_data) {
    LV_ASSERT_NULL(obj);
    auto* list =
        static_cast<lv_event_dsc_t*>(lv_malloc(sizeof(lv_event_dsc_t) * (obj->event_cnt + 1)));
    if (obj->event_cnt)
        memcpy(list, obj->events, sizeof(lv_event_dsc_t) * obj->event_cnt);
    list[obj->event_cnt++] = {cb, filter, user_data};
    lv_free(obj->events);
    obj->events = list;
}

// Runs the class handlers first, then the object's own callbacks in the order they were added.
// LV_RESULT_INVALID means the object was deleted on the way and must not be used again.
lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t code, void* param) {
    LV_ASSERT_NULL(obj);
    lv_event_t e = {};
    e.current_target = obj;
    e.original_target = obj;
    e.code = code;
    e.param = param;
    bool deleted = false;
    // Sends can nest on one object. Each level installs its own flag and remembers the outer one,
    // to restore it or to pass the deletion on.
    bool* outer_watch = obj->delete_watch;
    obj->delete_watch = &deleted;
    lv_result_t res = lv_obj_event_base(nullptr, &e);
    // deleted is tested before event_cnt, which would otherwise be read from freed memory. The
    // count is read afresh each time, so a callback added during the send still runs in it.
    for (uint32_t i = 0; res == LV_RESULT_OK && !deleted && i < obj->event_cnt; i++) {
        // A copy, because the callback may add another one and so free the array this entry sits
        // in.
        lv_event_dsc_t d = obj->events[i];
        if (!d.cb || (d.filter != LV_EVENT_ALL && d.filter != code))
            continue;
        e.user_data = d.user_data;
        d.cb(&e);
    }
    if (deleted) {
        if (outer_watch)
            *outer_watch = true;
        return LV_RESULT_INVALID;
    }
    obj->delete_watch = outer_watch;
    // Only the outermost send compacts. Doing it in a nested one would shift entries under the
    // outer loop's index and make it skip some.
    if (!outer_watch)
        compact_events(obj);
    return LV_RESULT_OK;
}

// Removes every entry matching both callback and user data, and returns how many. Entries are
// first set to null so that indexes stay valid for a running send.
uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t cb, void* user_data) {
    LV_ASSERT_NULL(obj);
    uint32_t removed = 0;
    for (uint32_t i = 0; i < obj->event_cnt; i++) {
        lv_event_dsc_t* d = &obj->events[i];
        if (d->cb && d->cb == cb && d->user_data == user_data) {
            d->cb = nullptr;
            removed++;
        }
    }
    // While the object's events run, the list is compacted once they are done.
    if (!obj->delete_watch)
        compact_events(obj);
    return removed;
}

// Runs the next event handler in the class chain. With a null class it starts at the object's own
// class; a class handler passes its own class to hand the event to its base. Classes without a
// handler are skipped.
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e) {
    const lv_obj_class_t* c = class_p ? class_p->base_class : e->current_target->class_p;
    while (c && !c->event_cb)
        c = c->base_class;
    if (!c)
        return LV_RESULT_OK;
    bool deleted = false;
    lv_obj_t* obj = e->current_target;
    bool* outer_watch = obj->delete_watch;
    obj->delete_watch = &deleted;
    c->event_cb(c, e);
    if (deleted) {
        if (outer_watch)
            *outer_watch = true;
        return LV_RESULT_INVALID;
    }
    obj->delete_watch = outer_watch;
    return LV_RESULT_OK;
}

lv_event_code_t lv_event_get_code(lv_event_t* e) {
    return e->code;
}

lv_obj_t* lv_event_get_target(lv_event_t* e) {
    return e->original_target;
}

lv_obj_t* lv_event_get_current_target(lv_event_t* e) {
    return e->current_target;
}

void* lv_event_get_user_data(lv_event_t* e) {
    return e->user_data;
}

void* lv_event_get_param(lv_event_t* e) {
    return e->param;
}

// Valid only for the two draw events, whose parameter is the layer.
lv_layer_t* lv_event_get_layer(lv_event_t* e) {
    LV_ASSERT(e->code == LV_EVENT_DRAW_MAIN || e->code == LV_EVENT_DRAW_POST);
    return static_cast<lv_layer_t*>(e->param);
}

// ---- styles on objects ----

void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    LV_ASSERT_NULL(obj);
    LV_ASSERT_NULL(style);
    auto* list =
        static_cast<lv_obj_style_t*>(lv_malloc(sizeof(lv_obj_style_t) * (obj->style_cnt + 1)));
    if (obj->style_cnt)
        memcpy(list, obj->styles, sizeof(lv_obj_style_t) * obj->style_cnt);
    // Only the pointer is stored, so the style must outlive its use by the object. The entry goes
    // last, which makes it win over styles added earlier.
    list[obj->style_cnt++] = {style, selector, false};
    lv_free(obj->styles);
    obj->styles = list;
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
}

void lv_obj_remove_style_all(lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    free_styles(obj);
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
}

void lv_obj_set_local_style_prop(
    lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value, lv_style_selector_t selector) {
    LV_ASSERT_NULL(obj);
    lv_style_set_prop(local_style(obj, selector), prop, value);
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
}

// Searches the object, then, for an inherited property only, each ancestor up to the screen, and
// falls back to the property's default.
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    LV_ASSERT_NULL(obj);
    bool inherited = lv_style_prop_is_inherited(prop);
    for (const lv_obj_t* o = obj; o; o = o->parent) {
        lv_style_value_t v;
        // Local styles first, then the added ones from the last.
        for (int pass = 0; pass < 2; pass++) {
            // Counts down without wrapping: for 3 styles it visits 2, 1, 0, and for none the body
            // is skipped.
            for (uint32_t i = o->style_cnt; i-- > 0;) {
                const lv_obj_style_t& s = o->styles[i];
                // Pass 0 accepts only local entries and pass 1 only added ones. Of the selector,
                // just the masked part bits are compared.
                if (s.local != (pass == 0) || (s.selector & 0xFF0000u) != part)
                    continue;
                if (lv_style_get_prop(s.style, prop, &v))
                    return v;
            }
        }
        if (!inherited)
            break;
        // A parent is asked for its main part, whichever part of the child the search began with.
        part = LV_PART_MAIN;
    }
    return lv_style_prop_get_default(prop);
}

} // extern "C"

// Each callback gets a fresh event, with the object as target and the display as parameter.
void lv_event_send_to_display(lv_display_t* disp, lv_event_code_t code, lv_obj_t* target) {
    for (uint32_t i = 0; i < disp->event_cnt; i++) {
        lv_event_dsc_t d = disp->events[i];
        if (d.filter != LV_EVENT_ALL && d.filter != code)
            continue;
        lv_event_t e = {};
        e.current_target = target;
        e.original_target = target;
        e.code = code;
        e.user_data = d.user_data;
        e.param = disp;
        d.cb(&e);
    }
}

// Skips the checks of lv_obj_delete and leaves the display's screen list and layer pointers as
// they are, so the caller has to take care of those.
void lv_obj_delete_screen_tree(lv_obj_t* obj) {
    delete_core(obj);
}

namespace {

// The last handler in the class chain. It draws the background from the main part's styles and
// ignores other events.
void obj_event_cb(const lv_obj_class_t*, lv_event_t* e) {
    if (e->code == LV_EVENT_DRAW_MAIN) {
        lv_draw_rect_dsc_t dsc;
        lv_obj_init_draw_rect_dsc(e->current_target, LV_PART_MAIN, &dsc);
        lv_draw_rect(static_cast<lv_layer_t*>(e->param), &dsc, &e->current_target->coords);
    }
}

} // namespace
