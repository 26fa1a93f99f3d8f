// Shared by the modules: creating an object of a module class and the class sizes.
#pragma once

#include <widget.h>

namespace gui_modules {

constexpr int32_t kFull = LV_COORD_TYPE_SPECIAL | 100; // lv_pct(100)
constexpr int32_t kNone = LV_COORD_TYPE_SPECIAL | 0;   // lv_pct(0)

// Creates and initialises an object of the class under parent (theme, constructor, the GUI's
// creation hook).
lv_obj_t* module_create(const lv_obj_class_t* class_p, Widget* parent);

} // namespace gui_modules
