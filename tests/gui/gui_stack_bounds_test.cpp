// The recursion bounds that scripts/stack_budget.txt declares for the toolkit hold for what the
// GUI builds at start: the depth of each display's object trees and the length of each object's
// class chain. The expected values are the table's own lines, read from the source tree; a screen
// or class that goes deeper fails here until the table follows it.
#include "gui_harness.h"

#include <gui_i.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

using gui_test::boot_gui;

namespace {

std::map<std::string, int> table_bounds() {
    std::map<std::string, int> bounds;
    std::ifstream in(VELA_STACK_BUDGET_TABLE);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string kind, function;
        int n = 0;
        if (words >> kind >> function >> n && kind == "bound")
            bounds[function] = n;
    }
    return bounds;
}

int tree_depth(const lv_obj_t* obj) {
    int deepest = 0;
    for (uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
        int d = tree_depth(lv_obj_get_child(obj, (int32_t)i));
        if (d > deepest)
            deepest = d;
    }
    return deepest + 1;
}

int longest_class_chain(const lv_obj_t* obj) {
    int n = 0;
    for (const lv_obj_class_t* c = lv_obj_get_class(obj); c; c = c->base_class)
        n++;
    for (uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
        int below = longest_class_chain(lv_obj_get_child(obj, (int32_t)i));
        if (below > n)
            n = below;
    }
    return n;
}

TEST(GuiStackBounds, StartTreesAndClassChainsStayWithinTheTable) {
    std::map<std::string, int> bounds = table_bounds();
    for (const char* f :
         {"lv_draw_obj_tree",
          "{anonymous}::place",
          "{anonymous}::measure",
          "lv_obj_move_children_by",
          "widget_input",
          "{anonymous}::call_constructors",
          "lv_obj_event_base"})
        ASSERT_EQ(bounds.count(f), 1u) << f << " has no bound in " << VELA_STACK_BUDGET_TABLE;
    int depth = 0, chain = 0;
    auto r = boot_gui([&](Gui* gui) {
        gui_lock(gui);
        for (uint8_t id = 0; id < GuiDisplayIdMax; id++) {
            lv_display_t* d = gui->displays[id].lv_display;
            for (lv_obj_t* root :
                 {lv_display_get_layer_bottom(d),
                  lv_display_get_screen_active(d),
                  lv_display_get_layer_top(d),
                  lv_display_get_layer_sys(d)}) {
                depth = std::max(depth, tree_depth(root));
                chain = std::max(chain, longest_class_chain(root));
            }
        }
        gui_unlock(gui);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    // The back display's Main root under its screen: two levels, objects of lv_obj_class.
    EXPECT_EQ(depth, 2);
    EXPECT_EQ(chain, 1);
    // Drawing and placing visit every level; measuring, moving children and widget input start
    // below a root.
    EXPECT_LE(depth, bounds["lv_draw_obj_tree"]);
    EXPECT_LE(depth, bounds["{anonymous}::place"]);
    EXPECT_LE(depth - 1, bounds["{anonymous}::measure"]);
    EXPECT_LE(depth - 1, bounds["lv_obj_move_children_by"]);
    EXPECT_LE(depth - 1, bounds["widget_input"]);
    EXPECT_LE(chain, bounds["{anonymous}::call_constructors"]);
    EXPECT_LE(chain, bounds["lv_obj_event_base"]);
}

} // namespace
