/* The GUI modules: building blocks of screens, each a toolkit class derived from
 * widget_lvgl_class (a module pointer is also a Widget* and an lv_obj_t*). Containers that lay
 * out their children (flex box, flex layout), content (label, image, progress bar), a fade
 * decoration (overlap fader) and the animation player. A module is created under a parent widget
 * and deleted with it; flex boxes and layouts also have their own free operation. Every call is
 * made with the GUI lock held or on the GUI thread; a null module, parent, text, format, source
 * or target, and values outside the ranges noted below, are failed checks. */
#pragma once

#include "anim_player.h"
#include "flex_box.h"
#include "flex_layout.h"
#include "image.h"
#include "label.h"
#include "overlap_fader.h"
#include "progress_bar.h"
