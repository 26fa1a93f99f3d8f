// Sizes, positions and the flex layout. A screen tree is laid out from its root down: an object
// gets its size from its parent (plain pixels, a percentage of the parent's content, its flex
// share), then places its children. A content-sized object measures its children first.
#include "lv_private.h"

namespace {

// A width and height in pixels. Flex code swaps the two when it turns sizes into main and cross
// axes, so check the flow direction before passing one on.
struct Size {
    int32_t w;
    int32_t h;
};

// Reads the main part's value through its num member, so prop has to be one that holds a number,
// not a pointer such as a font.
int32_t style_num(const lv_obj_t* obj, lv_style_prop_t prop) {
    return lv_obj_get_style_prop(obj, LV_PART_MAIN, prop).num;
}

// Decides which children become flex items. place hands the rest of a flex object's children to
// place_aligned, so a child goes through exactly one of the two.
bool in_layout(const lv_obj_t* child) {
    return (child->flags &
            (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING)) == 0;
}

bool is_flex(const lv_obj_t* obj) {
    return style_num(obj, LV_STYLE_LAYOUT) == LV_LAYOUT_FLEX;
}

// Percentages truncate toward zero; the pixel lost goes to whatever follows.
int32_t resolve(int32_t v, int32_t parent_content, bool* content) {
    *content = false;
    // Zero is only a filler here: the content flag tells measure to replace it with the size found
    // from the children.
    if (v == LV_SIZE_CONTENT) {
        *content = true;
        return 0;
    }
    // Worked example: 33% of 100 gives 33, and 33% of 50 gives 16 (16.5 cut). The product is taken
    // in 64 bits so that a large parent size can't overflow it.
    if (lv_coord_is_pct(v))
        return (int32_t)((int64_t)parent_content * lv_coord_get_pct(v) / 100);
    return v;
}

// Declared early because measure and content_size call each other, one level further down the tree
// at each turn.
Size measure(const lv_obj_t* obj, int32_t pcw, int32_t pch);

// One flex child with its sizes and margins turned to the flow's axes: in a row main is the width,
// in a column the height. place_flex can then do its sums without asking for the direction.
struct Item {
    lv_obj_t* obj;
    int32_t main;
    int32_t cross;
    int32_t main_before, main_after, cross_before, cross_after;
    int32_t grow;
};

struct Flex {
    bool row;
    int32_t gap;
};

// Any flow other than LV_FLEX_FLOW_ROW is laid out as a column. The gap follows the main axis:
// items side by side are parted by the column padding, stacked items by the row padding.
Flex flex_of(const lv_obj_t* obj) {
    Flex f;
    f.row = style_num(obj, LV_STYLE_FLEX_FLOW) == LV_FLEX_FLOW_ROW;
    f.gap = style_num(obj, f.row ? LV_STYLE_PAD_COLUMN : LV_STYLE_PAD_ROW);
    return f;
}

// cw and ch are the parent's content width and height and stay in that order for both directions;
// only the results are swapped. main is the child's own measured size, which place_flex overwrites
// for items that grow.
Item item_of(lv_obj_t* child, const Flex& f, int32_t cw, int32_t ch) {
    Size s = measure(child, cw, ch);
    Item it;
    it.obj = child;
    it.main = f.row ? s.w : s.h;
    it.cross = f.row ? s.h : s.w;
    it.main_before = style_num(child, f.row ? LV_STYLE_MARGIN_LEFT : LV_STYLE_MARGIN_TOP);
    it.main_after = style_num(child, f.row ? LV_STYLE_MARGIN_RIGHT : LV_STYLE_MARGIN_BOTTOM);
    it.cross_before = style_num(child, f.row ? LV_STYLE_MARGIN_TOP : LV_STYLE_MARGIN_LEFT);
    it.cross_after = style_num(child, f.row ? LV_STYLE_MARGIN_BOTTOM : LV_STYLE_MARGIN_RIGHT);
    it.grow = style_num(child, LV_STYLE_FLEX_GROW);
    return it;
}

// The content size of obj from its children (and its own content, such as a text).
Size content_size(const lv_obj_t* obj, int32_t cw, int32_t ch) {
    Size r = {0, 0};
    // The size must agree with what place does later, so flex objects add up their items, while
    // others take the furthest right and bottom edge of their children.
    if (is_flex(obj)) {
        Flex f = flex_of(obj);
        int32_t main = 0, cross = 0, n = 0;
        for (uint32_t i = 0; i < obj->child_cnt; i++) {
            lv_obj_t* c = obj->children[i];
            if (!in_layout(c))
                continue;
            Item it = item_of(c, f, cw, ch);
            main += it.main_before + it.main + it.main_after;
            int32_t cr = it.cross_before + it.cross + it.cross_after;
            if (cr > cross)
                cross = cr;
            n++;
        }
        // Gaps lie between items: three items of 20 with a gap of 5 need 70. Without the test an
        // object with no items would get a negative size of one gap.
        if (n > 1)
            main += f.gap * (n - 1);
        r = f.row ? Size{main, cross} : Size{cross, main};
    } else {
        for (uint32_t i = 0; i < obj->child_cnt; i++) {
            lv_obj_t* c = obj->children[i];
            // Children with LV_OBJ_FLAG_IGNORE_LAYOUT still count here, unlike in the flex branch,
            // as outside a flex layout they are placed in the same way as their siblings.
            if (c->flags & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING))
                continue;
            Size s = measure(c, cw, ch);
            int32_t align = style_num(c, LV_STYLE_ALIGN);
            // An x offset widens the parent only when the child hangs on the left edge. For
            // centred or right-aligned children the offset isn't counted, just their size; top
            // does the same for y.
            bool left = align == LV_ALIGN_DEFAULT || align == LV_ALIGN_TOP_LEFT ||
                        align == LV_ALIGN_LEFT_MID || align == LV_ALIGN_BOTTOM_LEFT;
            bool top = align == LV_ALIGN_DEFAULT || align == LV_ALIGN_TOP_LEFT ||
                       align == LV_ALIGN_TOP_MID || align == LV_ALIGN_TOP_RIGHT;
            int32_t right = (left ? style_num(c, LV_STYLE_X) : 0) + s.w;
            int32_t bottom = (top ? style_num(c, LV_STYLE_Y) : 0) + s.h;
            if (right > r.w)
                r.w = right;
            if (bottom > r.h)
                r.h = bottom;
        }
    }
    // Asks the object for its own content, for example a label's text. Handlers raise the point,
    // and the larger of this and the children's extent wins on each side separately. The event
    // takes a non-const object, hence the cast.
    lv_point_t self = {0, 0};
    lv_obj_send_event(const_cast<lv_obj_t*>(obj), LV_EVENT_GET_SELF_SIZE, &self);
    if (self.x > r.w)
        r.w = self.x;
    if (self.y > r.h)
        r.h = self.y;
    return r;
}

// Outer size of obj, padding included and margins left out, for a parent content of pcw by pch. It
// writes no coordinates, so content_size can call it before anything is placed.
Size measure(const lv_obj_t* obj, int32_t pcw, int32_t pch) {
    bool wc, hc;
    Size s;
    s.w = resolve(style_num(obj, LV_STYLE_WIDTH), pcw, &wc);
    s.h = resolve(style_num(obj, LV_STYLE_HEIGHT), pch, &hc);
    // Children are visited only if a side depends on them. With a fixed width of 100, paddings of
    // 10 and a content height, the children are measured against 80 by 0 and only the height is
    // replaced.
    if (wc || hc) {
        int32_t pl = style_num(obj, LV_STYLE_PAD_LEFT), pr = style_num(obj, LV_STYLE_PAD_RIGHT);
        int32_t pt = style_num(obj, LV_STYLE_PAD_TOP), pb = style_num(obj, LV_STYLE_PAD_BOTTOM);
        // Children's percentages of a content-sized side have nothing to refer to: 0.
        Size c = content_size(obj, wc ? 0 : s.w - pl - pr, hc ? 0 : s.h - pt - pb);
        if (wc)
            s.w = c.w + pl + pr;
        if (hc)
            s.h = c.h + pt + pb;
    }
    return s;
}

// Declared early because place_aligned and place_flex call place for the children, and place calls
// both of them.
void place(lv_obj_t* obj, int32_t x1, int32_t y1, int32_t w, int32_t h);

// Places a child by its own align, x and y styles within the parent's content area. This covers
// all children of a non-flex object and those a flex layout leaves out.
void place_aligned(lv_obj_t* child, const lv_area_t& content) {
    // The flags may be left from a time when the child grew in a flex layout. They are cleared
    // before measure, since a label reads w_layout to choose its wrap width when asked for its
    // size.
    child->w_layout = false;
    child->h_layout = false;
    int32_t cw = lv_area_get_width(&content), ch = lv_area_get_height(&content);
    Size s = measure(child, cw, ch);
    lv_point_t p = {0, 0};
    lv_align_t align = (lv_align_t)style_num(child, LV_STYLE_ALIGN);
    lv_align_offset(align, cw, ch, s.w, s.h, &p);
    place(
        child,
        content.x1 + p.x + style_num(child, LV_STYLE_X),
        content.y1 + p.y + style_num(child, LV_STYLE_Y),
        s.w,
        s.h);
}

// Returns the offset of the first item and, in extra, the space to add after each item besides the
// gap. n must be at least 1, as it is a divisor; place_flex returns early when there are no items.
int32_t lead_of(lv_flex_align_t place, int32_t free, int32_t n, int32_t* extra) {
    *extra = 0;
    // With nothing to share out, the spacing modes fall back to the start. End and center go on
    // with a negative free: at -10 they give -10 and -5, so the items overflow the start edge. The
    // comparison relies on the three spacing values coming last in the enum.
    if (free <= 0 && place >= LV_FLEX_ALIGN_SPACE_EVENLY)
        return 0;
    switch (place) {
    case LV_FLEX_ALIGN_END:
        return free;
    case LV_FLEX_ALIGN_CENTER:
        return free / 2;
    // With 30 pixels free and 2 items, extra is 10 and the first item starts at 10, leaving 10 at
    // the far end.
    case LV_FLEX_ALIGN_SPACE_EVENLY:
        *extra = free / (n + 1);
        return *extra;
    // With 30 pixels free and 3 items, each gets 10 around it: 5 before the first, 10 more between
    // neighbours, 5 after the last.
    case LV_FLEX_ALIGN_SPACE_AROUND:
        *extra = free / n;
        return *extra / 2;
    // With 30 pixels free and 3 items, the two inner spaces grow by 15 each. A single item has no
    // inner space, so it stays at the start and the division by zero is avoided.
    case LV_FLEX_ALIGN_SPACE_BETWEEN:
        *extra = n > 1 ? free / (n - 1) : 0;
        return 0;
    default:
        return 0;
    }
}

// Lays out the flex items of obj in one track inside content; true if an item moved.
bool place_flex(lv_obj_t* obj, const lv_area_t& content) {
    Flex f = flex_of(obj);
    int32_t cw = lv_area_get_width(&content), ch = lv_area_get_height(&content);
    int32_t main_avail = f.row ? cw : ch, cross_avail = f.row ? ch : cw;
    uint32_t n = 0;
    // This count sizes the array, so it must use the same test as the loop that fills it below.
    for (uint32_t i = 0; i < obj->child_cnt; i++)
        n += in_layout(obj->children[i]) ? 1 : 0;
    if (n == 0)
        return false;
    auto* items = static_cast<Item*>(lv_malloc(sizeof(Item) * n));
    uint32_t k = 0;
    int32_t used = f.gap * (int32_t)(n - 1), grow_sum = 0, track = 0;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        if (!in_layout(obj->children[i]))
            continue;
        Item it = item_of(obj->children[i], f, cw, ch);
        // The measured main size of a growing item is left out, because the item gets a share of
        // the free space instead; its margins still take room.
        used += it.main_before + it.main_after + (it.grow ? 0 : it.main);
        grow_sum += it.grow;
        items[k++] = it;
    }
    // When the fixed items already fill the content, free is 0 and growing items shrink to a main
    // size of 0.
    if (grow_sum > 0) {
        // Each grow item takes its share of the free space, truncated; the last takes the rest.
        int32_t free = main_avail - used > 0 ? main_avail - used : 0, given = 0;
        int32_t last = -1;
        for (uint32_t i = 0; i < n; i++)
            if (items[i].grow)
                last = (int32_t)i;
        for (uint32_t i = 0; i < n; i++) {
            if (!items[i].grow)
                continue;
            // With 100 pixels free and three items of grow 1, the shares are 33, 33 and 100 - 66 =
            // 34, so the track ends exactly at the content edge. The last growing item need not be
            // the last child.
            items[i].main = (int32_t)i == last
                                ? free - given
                                : (int32_t)((int64_t)free * items[i].grow / grow_sum);
            given += items[i].main;
        }
    }
    // Summed anew with the final main sizes, since used skipped the growing items. If those took
    // up all free space, total equals main_avail and the main placement has nothing left to
    // distribute.
    int32_t total = f.gap * (int32_t)(n - 1);
    for (uint32_t i = 0; i < n; i++) {
        total += items[i].main_before + items[i].main + items[i].main_after;
        int32_t cr = items[i].cross_before + items[i].cross + items[i].cross_after;
        // The track is as thick as its thickest item with margins. It may be thinner than the
        // content; the track placement then moves it as a whole, and the cross placement moves
        // items inside it.
        if (cr > track)
            track = cr;
    }
    int32_t extra;
    int32_t pos = lead_of(
        (lv_flex_align_t)style_num(obj, LV_STYLE_FLEX_MAIN_PLACE),
        main_avail - total,
        (int32_t)n,
        &extra);
    int32_t unused;
    // There is one track, so it is placed as a single item: evenly and around both centre it,
    // between leaves it at the start, and the extra space has no use.
    int32_t track_pos = lead_of(
        (lv_flex_align_t)style_num(obj, LV_STYLE_FLEX_TRACK_PLACE),
        cross_avail - track,
        1,
        &unused);
    lv_flex_align_t cross_place = (lv_flex_align_t)style_num(obj, LV_STYLE_FLEX_CROSS_PLACE);
    bool moved = false;
    for (uint32_t i = 0; i < n; i++) {
        const Item& it = items[i];
        int32_t outer = it.cross_before + it.cross + it.cross_after;
        int32_t c;
        // c is the item's cross offset within the track, its leading margin already included.
        if (cross_place == LV_FLEX_ALIGN_END)
            c = track - it.cross - it.cross_after;
        else if (cross_place == LV_FLEX_ALIGN_CENTER)
            c = ((((track + 1) & ~1) - outer) / 2) + it.cross_before;
        else
            c = it.cross_before;
        pos += it.main_before;
        // A grown item's main size comes from the layout, not its own styles.
        it.obj->w_layout = f.row && it.grow > 0;
        it.obj->h_layout = !f.row && it.grow > 0;
        lv_area_t before = it.obj->coords;
        int32_t mx = pos, cy = track_pos + c;
        if (f.row)
            place(it.obj, content.x1 + mx, content.y1 + cy, it.main, it.cross);
        else
            place(it.obj, content.x1 + cy, content.y1 + mx, it.cross, it.main);
        if (before.x1 != it.obj->coords.x1 || before.y1 != it.obj->coords.y1 ||
            before.x2 != it.obj->coords.x2 || before.y2 != it.obj->coords.y2)
            moved = true;
        // pos now stands where the next item's leading margin begins.
        pos += it.main + it.main_after + f.gap + extra;
    }
    lv_free(items);
    return moved;
}

// Gives obj its final box and then lays out everything below it. The recursion goes on even when
// the box is unchanged, since a child's styles or the scroll offset may have changed.
void place(lv_obj_t* obj, int32_t x1, int32_t y1, int32_t w, int32_t h) {
    lv_area_t old = obj->coords;
    // Areas include their last pixel: x1 of 10 and a width of 100 give x2 of 109, and a width of 0
    // gives x2 one less than x1.
    lv_area_t now = {x1, y1, x1 + w - 1, y1 + h - 1};
    bool changed = old.x1 != now.x1 || old.y1 != now.y1 || old.x2 != now.x2 || old.y2 != now.y2;
    bool resized = lv_area_get_width(&old) != w || lv_area_get_height(&old) != h;
    if (changed) {
        // Invalidated twice on purpose: once at the old place, so that what was behind it is
        // redrawn, and once at the new one.
        lv_obj_invalidate(obj);
        obj->coords = now;
        lv_obj_invalidate(obj);
    }
    // The scroll offset shifts the area the children are placed in, so a new layout keeps the
    // scroll position. It must stay in step with content_area, which works the same area out from
    // the stored coordinates.
    lv_area_t content = {
        x1 + style_num(obj, LV_STYLE_PAD_LEFT) - obj->scroll_x,
        y1 + style_num(obj, LV_STYLE_PAD_TOP) - obj->scroll_y,
        x1 + w - 1 - style_num(obj, LV_STYLE_PAD_RIGHT) - obj->scroll_x,
        y1 + h - 1 - style_num(obj, LV_STYLE_PAD_BOTTOM) - obj->scroll_y};
    bool flex = is_flex(obj);
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* c = obj->children[i];
        if (!flex || !in_layout(c))
            place_aligned(c, content);
    }
    bool moved = flex && place_flex(obj, content);
    // Sent after the children are placed, so handlers see finished coordinates below obj, and
    // children report before their parents. The old area lives on this stack frame and is valid
    // only during the event. A pure move sends nothing here.
    if (resized)
        lv_obj_send_event(obj, LV_EVENT_SIZE_CHANGED, &old);
    if (moved)
        lv_obj_send_event(obj, LV_EVENT_LAYOUT_CHANGED, nullptr);
}

// The content box in screen coordinates, shifted by the scroll offset. The shift cancels out in
// widths and heights, so it matters only to callers that use the corners.
lv_area_t content_area(const lv_obj_t* obj) {
    return {
        obj->coords.x1 + style_num(obj, LV_STYLE_PAD_LEFT) - obj->scroll_x,
        obj->coords.y1 + style_num(obj, LV_STYLE_PAD_TOP) - obj->scroll_y,
        obj->coords.x2 - style_num(obj, LV_STYLE_PAD_RIGHT) - obj->scroll_x,
        obj->coords.y2 - style_num(obj, LV_STYLE_PAD_BOTTOM) - obj->scroll_y};
}

} // namespace

// Mid terms halve the parent and the child separately: a 9-pixel child centred in 12 sits at 2.
void lv_align_offset(
    lv_align_t align, int32_t pw, int32_t ph, int32_t w, int32_t h, lv_point_t* p) {
    // Used by the values that centre on an axis. The OUT values put the box outside the reference
    // area: OUT_TOP has y at -h, so the box's bottom edge touches the top of the area.
    int32_t mid_x = pw / 2 - w / 2, mid_y = ph / 2 - h / 2;
    switch (align) {
    case LV_ALIGN_DEFAULT:
    case LV_ALIGN_TOP_LEFT:
        *p = {0, 0};
        break;
    case LV_ALIGN_TOP_MID:
        *p = {mid_x, 0};
        break;
    case LV_ALIGN_TOP_RIGHT:
        *p = {pw - w, 0};
        break;
    case LV_ALIGN_BOTTOM_LEFT:
        *p = {0, ph - h};
        break;
    case LV_ALIGN_BOTTOM_MID:
        *p = {mid_x, ph - h};
        break;
    case LV_ALIGN_BOTTOM_RIGHT:
        *p = {pw - w, ph - h};
        break;
    case LV_ALIGN_LEFT_MID:
        *p = {0, mid_y};
        break;
    case LV_ALIGN_RIGHT_MID:
        *p = {pw - w, mid_y};
        break;
    case LV_ALIGN_CENTER:
        *p = {mid_x, mid_y};
        break;
    case LV_ALIGN_OUT_TOP_LEFT:
        *p = {0, -h};
        break;
    case LV_ALIGN_OUT_TOP_MID:
        *p = {mid_x, -h};
        break;
    case LV_ALIGN_OUT_TOP_RIGHT:
        *p = {pw - w, -h};
        break;
    case LV_ALIGN_OUT_BOTTOM_LEFT:
        *p = {0, ph};
        break;
    case LV_ALIGN_OUT_BOTTOM_MID:
        *p = {mid_x, ph};
        break;
    case LV_ALIGN_OUT_BOTTOM_RIGHT:
        *p = {pw - w, ph};
        break;
    case LV_ALIGN_OUT_LEFT_TOP:
        *p = {-w, 0};
        break;
    case LV_ALIGN_OUT_LEFT_MID:
        *p = {-w, mid_y};
        break;
    case LV_ALIGN_OUT_LEFT_BOTTOM:
        *p = {-w, ph - h};
        break;
    case LV_ALIGN_OUT_RIGHT_TOP:
        *p = {pw, 0};
        break;
    case LV_ALIGN_OUT_RIGHT_MID:
        *p = {pw, mid_y};
        break;
    case LV_ALIGN_OUT_RIGHT_BOTTOM:
        *p = {pw, ph - h};
        break;
    default:
        LV_ASSERT(false);
    }
}

// A root takes the whole display whatever its own size and position styles say. Percentages
// further down therefore start from the display resolution, less the root's padding.
void lv_layout_update_tree(lv_obj_t* root) {
    lv_display_t* disp = root->disp;
    LV_ASSERT_NULL(disp);
    place(root, 0, 0, disp->hor_res, disp->ver_res);
}

// Shifts all descendants, but not obj itself, without a layout pass. It sends no events and
// invalidates nothing; that is left to the caller.
void lv_obj_move_children_by(lv_obj_t* obj, int32_t dx, int32_t dy) {
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* c = obj->children[i];
        c->coords.x1 += dx;
        c->coords.x2 += dx;
        c->coords.y1 += dy;
        c->coords.y2 += dy;
        lv_obj_move_children_by(c, dx, dy);
    }
}

extern "C" {

// The flag belongs to the display, not to obj: the next update lays out its layers and screens as
// a whole. An object without a display is passed over.
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj) {
    lv_display_t* disp = lv_obj_get_display(obj);
    if (disp)
        disp->layout_dirty = true;
}

// Returns at once if nothing is dirty, so it can be called before any read of coordinates.
void lv_obj_update_layout(const lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    lv_display_t* disp = lv_obj_get_display(obj);
    if (!disp)
        return;
    // Size events may change styles again: repeat until the tree is stable (bounded).
    for (int round = 0; round < 4 && disp->layout_dirty; round++) {
        // Cleared before the pass, not after, so that a handler marking the layout during it
        // causes another round. A label with a percentage width needs this: its new width is known
        // only after placing, and the second round measures the height for it. After four rounds
        // the flag may still be set.
        disp->layout_dirty = false;
        lv_obj_t* roots[] = {disp->bottom_layer, disp->act_scr, disp->top_layer, disp->sys_layer};
        for (lv_obj_t* r : roots)
            if (r)
                lv_layout_update_tree(r);
        for (uint32_t i = 0; i < disp->screen_cnt; i++)
            if (disp->screens[i] != disp->act_scr)
                lv_layout_update_tree(disp->screens[i]);
    }
}

// Writes the styles only; the coordinates follow when place runs. A flex layout doesn't read x and
// y, so they have no effect on its items.
void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_obj_set_style_x(obj, x, LV_PART_MAIN);
    lv_obj_set_style_y(obj, y, LV_PART_MAIN);
}

void lv_obj_set_x(lv_obj_t* obj, int32_t x) {
    lv_obj_set_style_x(obj, x, LV_PART_MAIN);
}

void lv_obj_set_y(lv_obj_t* obj, int32_t y) {
    lv_obj_set_style_y(obj, y, LV_PART_MAIN);
}

void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h) {
    lv_obj_set_style_width(obj, w, LV_PART_MAIN);
    lv_obj_set_style_height(obj, h, LV_PART_MAIN);
}

void lv_obj_set_width(lv_obj_t* obj, int32_t w) {
    lv_obj_set_style_width(obj, w, LV_PART_MAIN);
}

void lv_obj_set_height(lv_obj_t* obj, int32_t h) {
    lv_obj_set_style_height(obj, h, LV_PART_MAIN);
}

void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords) {
    LV_ASSERT_NULL(obj);
    *coords = obj->coords;
}

// Measured from the parent's outer corner, not its content area, so it needn't equal the x that
// was set: with x of 5 and a left padding of 10 in an unscrolled parent it returns 15. It shows
// the last layout, not later style changes.
int32_t lv_obj_get_x(const lv_obj_t* obj) {
    return obj->parent ? obj->coords.x1 - obj->parent->coords.x1 : obj->coords.x1;
}

int32_t lv_obj_get_y(const lv_obj_t* obj) {
    return obj->parent ? obj->coords.y1 - obj->parent->coords.y1 : obj->coords.y1;
}

int32_t lv_obj_get_width(const lv_obj_t* obj) {
    return lv_area_get_width(&obj->coords);
}

int32_t lv_obj_get_height(const lv_obj_t* obj) {
    return lv_area_get_height(&obj->coords);
}

// Width left after the padding, from the last layout. It can be negative if the paddings exceed
// the width, so callers that need a real width must limit it, as the label's wrap_width does.
int32_t lv_obj_get_content_width(const lv_obj_t* obj) {
    lv_area_t c = content_area(obj);
    return lv_area_get_width(&c);
}

int32_t lv_obj_get_content_height(const lv_obj_t* obj) {
    lv_area_t c = content_area(obj);
    return lv_area_get_height(&c);
}

void lv_obj_set_align(lv_obj_t* obj, lv_align_t align) {
    // The OUT values are refused, as they refer to a base object and are meant for
    // lv_obj_align_to, which turns them into a plain position.
    LV_ASSERT(align <= LV_ALIGN_CENTER);
    lv_obj_set_style_align(obj, align, LV_PART_MAIN);
}

void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    lv_obj_set_align(obj, align);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}

void lv_obj_center(lv_obj_t* obj) {
    lv_obj_align(obj, LV_ALIGN_CENTER, 0, 0);
}

// Places obj relative to base once, as a fixed position: it won't follow if base moves later.
// Without a base the parent's outer box is used, padding included.
void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, int32_t x, int32_t y) {
    LV_ASSERT_NULL(obj);
    LV_ASSERT_NULL(obj->parent);
    if (!base)
        base = obj->parent;
    // The sizes and corners read below must be current, or the offset would be worked out from an
    // old layout.
    lv_obj_update_layout(obj);
    lv_point_t p;
    lv_align_offset(
        align,
        lv_obj_get_width(base),
        lv_obj_get_height(base),
        lv_obj_get_width(obj),
        lv_obj_get_height(obj),
        &p);
    lv_area_t pc = content_area(obj->parent);
    // With a top-left alignment, x and y count from the parent's content corner, so the screen
    // position is converted to it. For a base at x1 50 with width 40, OUT_RIGHT_MID, x of 5 and a
    // content corner at 10, the style gets 50 + 40 + 5 - 10 = 85.
    lv_obj_set_style_align(obj, LV_ALIGN_TOP_LEFT, LV_PART_MAIN);
    lv_obj_set_pos(obj, base->coords.x1 + p.x + x - pc.x1, base->coords.y1 + p.y + y - pc.y1);
    lv_obj_update_layout(obj);
}

void lv_obj_set_layout(lv_obj_t* obj, lv_layout_t layout) {
    lv_obj_set_style_layout(obj, (uint16_t)layout, LV_PART_MAIN);
}

// Also switches the layout to flex, as the flow is read only for flex objects;
// lv_obj_set_flex_align does the same.
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow) {
    lv_obj_set_style_flex_flow(obj, flow, LV_PART_MAIN);
    lv_obj_set_layout(obj, LV_LAYOUT_FLEX);
}

void lv_obj_set_flex_align(
    lv_obj_t* obj,
    lv_flex_align_t main_place,
    lv_flex_align_t cross_place,
    lv_flex_align_t track_place) {
    lv_obj_set_style_flex_main_place(obj, main_place, LV_PART_MAIN);
    lv_obj_set_style_flex_cross_place(obj, cross_place, LV_PART_MAIN);
    lv_obj_set_style_flex_track_place(obj, track_place, LV_PART_MAIN);
    lv_obj_set_layout(obj, LV_LAYOUT_FLEX);
}

// A new share changes the siblings' sizes too, so the layout is marked through the parent.
void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow) {
    lv_obj_set_style_flex_grow(obj, grow, LV_PART_MAIN);
    if (obj->parent)
        lv_obj_mark_layout_as_dirty(obj->parent);
}

// ---- scrolling ----

int32_t lv_obj_get_scroll_y(const lv_obj_t* obj) {
    return obj->scroll_y;
}

int32_t lv_obj_get_scroll_top(lv_obj_t* obj) {
    return obj->scroll_y;
}

// How far the content reaches below the visible content edge: a lowest child ending at 149 with
// the edge at 99 gives 50. Negative means there is room to spare. Children's coordinates already
// include the scrolling, so the edge is taken without the scroll offset.
int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj) {
    lv_area_t c = content_area(obj);
    int32_t bottom = c.y1 - 1; // an empty content ends above its first row
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* ch = obj->children[i];
        if (ch->flags & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING))
            continue;
        int32_t y2 = ch->coords.y2 + style_num(ch, LV_STYLE_MARGIN_BOTTOM);
        if (y2 > bottom)
            bottom = y2;
    }
    return bottom - (obj->coords.y2 - style_num(obj, LV_STYLE_PAD_BOTTOM));
}

// Scrolls in one step, as the animation argument is ignored, and without limits. Positive dy moves
// the content down, towards its start.
void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t) {
    LV_ASSERT_NULL(obj);
    if (dx == 0 && dy == 0)
        return;
    // A result other than OK ends the call before obj is touched again, since a handler may have
    // deleted it. The same holds after the SCROLL event.
    if (lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, nullptr) != LV_RESULT_OK)
        return;
    // The offsets and the children's coordinates must change together by opposite amounts: with dy
    // of -20, scroll_y rises by 20 and the children go up by 20. That is where place would put
    // them, so no layout pass is needed.
    obj->scroll_x -= dx;
    obj->scroll_y -= dy;
    lv_obj_move_children_by(obj, dx, dy);
    lv_obj_invalidate(obj);
    if (lv_obj_send_event(obj, LV_EVENT_SCROLL, nullptr) != LV_RESULT_OK)
        return;
    lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
}

// Cuts dy to the distance left in its direction. With 50 pixels hidden below, -80 becomes -50;
// with scroll_y at 30, a dy of 50 becomes 30.
void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim) {
    LV_ASSERT_NULL(obj);
    lv_obj_update_layout(obj);
    int32_t top = lv_obj_get_scroll_top(obj), bottom = lv_obj_get_scroll_bottom(obj);
    // A negative distance means nothing is hidden on that side. Taken as 0, it stops the scroll
    // instead of turning its direction round.
    if (top < 0)
        top = 0;
    if (bottom < 0)
        bottom = 0;
    if (dy < 0 && -dy > bottom)
        dy = -bottom;
    if (dy > 0 && dy > top)
        dy = top;
    // Horizontal scrolling has no limits in this toolkit: nothing here scrolls sideways.
    lv_obj_scroll_by(obj, dx, dy, anim);
}

} // extern "C"
