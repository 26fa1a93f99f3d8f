// Shared by the module tests: a block font with known glyph boxes, the Main layer roots, the
// front frames the GUI hands over, and pictures of them.
#pragma once

#include "gui_harness.h"

#include <gui_modules.h>
#include <picture.h>

#include <ostream>

namespace modules_test {

// Line height 5, base line 1; every glyph a full box on rows 1..3 of its line:
// ' ' advance 2 (no box), 'a' 2 x 3 advance 3, 'b' 3 x 3 advance 4.
extern const lv_font_t block_font;

Widget* main_root(Gui* gui, GuiDisplayId display);

// Called with the GUI lock held: gives up the lock until the GUI has handed over a front frame
// drawn after this call, and takes it again.
void next_front_frame(Gui* gui);
vela_picture::Picture last_front_picture();

struct Box {
    int32_t x1, y1, x2, y2;
    bool operator==(const Box&) const = default;
};
// Absolute coordinates after the layout has run.
Box box_of(lv_obj_t* obj);
Box box_of(Widget* widget);
std::ostream& operator<<(std::ostream& os, const Box& b);

} // namespace modules_test
