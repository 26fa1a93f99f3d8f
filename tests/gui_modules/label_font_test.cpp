// A label's fonts through the font registry: two font files the converter made, on the card;
// the registry's reference counts show which font the label holds; built-in paths and a missing
// file give the built-in fonts.
#include "font_conv.h"
#include "modules_test_support.h"

#include <font_registry_i.h>

#include <core/record.h>

#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_ds.h>
#pragma GCC diagnostic pop

using gui_test::boot_gui;
using namespace modules_test;

namespace {

// Makes a card image with /ext/fonts/one.font and two.font and returns its path. The checks are
// EXPECT, since gtest's ASSERT cannot be used in a function that returns a value; after a failed
// step the rest still runs.
std::string card_with_two_fonts() {
    EXPECT_TRUE(font_conv::ready())
        << "node or the npm package lv_font_conv is missing (" << font_conv::oracle_dir() << ")";
    std::string image = storage_test::make_card();
    std::string dir = storage_test::temp_path("fonts");
    EXPECT_EQ(storage_test::run({"mkdir", "-p", dir}), 0);
    EXPECT_TRUE(font_conv::run(
        "--font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf --size 10 --bpp 1 --symbols AB "
        "--format bin",
        dir + "/one.font"));
    // The same bytes under a second name are enough: the registry finds its entries by path, so
    // the two count separately.
    EXPECT_EQ(storage_test::run({"cp", dir + "/one.font", dir + "/two.font"}), 0);
    EXPECT_EQ(storage_test::sdcard({"put", image, dir, "/ext/fonts"}), 0);
    return image;
}

// References of the registry's entry for path; -1 when it has none.
long references(FontRegistry* registry, const char* path) {
    // A result of 0 differs from -1: the entry is still there but nobody holds it. shgeti also
    // assigns to the map it is given, so it works on the registry's own field, and the tests call
    // this under the GUI lock.
    ptrdiff_t i = shgeti(registry->loaded_fonts, path);
    return i < 0 ? -1 : long(registry->loaded_fonts[i].value.references);
}

TEST(ModuleLabel, ASecondFontGivesTheFirstBackAndDeletingTheLabelTheSecond) {
    const std::string image = card_with_two_fonts();
    long one_after_first = 0, one_after_second = 0, two_after_second = 0, two_after_delete = 0;
    bool shows_second = false;
    auto r = boot_gui(
        [&](Gui* gui) {
            // The record stays open until the last count is read, because references() looks into
            // the registry's own map.
            auto* registry = static_cast<FontRegistry*>(vela_record_open(RECORD_FONT_REGISTRY));
            gui_lock(gui);
            Label* l = label_alloc(main_root(gui, GuiDisplayIdBack));
            label_set_font(l, "/ext/fonts/one.font");
            one_after_first = references(registry, "/ext/fonts/one.font");
            label_set_font(l, "/ext/fonts/two.font");
            one_after_second = references(registry, "/ext/fonts/one.font");
            two_after_second = references(registry, "/ext/fonts/two.font");
            // The second half matters: a failed load also leaves the label showing its
            // loaded_font, but that would be the default font.
            shows_second = lv_obj_get_style_text_font(l->label, LV_PART_MAIN) == l->loaded_font &&
                           l->loaded_font != &lv_font_mira_regular_5;
            // The count is read after the label is gone, through the registry, which outlives it.
            widget_free(label_get_base(l));
            two_after_delete = references(registry, "/ext/fonts/two.font");
            gui_unlock(gui);
            vela_record_close(RECORD_FONT_REGISTRY);
        },
        {image});
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(one_after_first, 1);
    EXPECT_EQ(one_after_second, 0); // cached, no longer held
    EXPECT_EQ(two_after_second, 1);
    EXPECT_TRUE(shows_second);
    EXPECT_EQ(two_after_delete, 0);
}

TEST(ModuleLabel, BuiltInPathsAndAMissingFileGiveTheBuiltInFonts) {
    const lv_font_t *seven = nullptr, *missing = nullptr;
    // No card is attached, so the first path must work without a file and the second must fail.
    auto r = boot_gui([&](Gui* gui) {
        gui_lock(gui);
        Label* l = label_alloc(main_root(gui, GuiDisplayIdBack));
        label_set_font(l, "/ext/apps_assets/shared/fonts/mira_regular_7.font");
        seven = lv_obj_get_style_text_font(l->label, LV_PART_MAIN);
        // Font 7 is set beforehand so that the fallback shows: a failed load that left the font
        // alone would still read 7, not 5.
        label_set_font(l, "/ext/fonts/none.font");
        missing = lv_obj_get_style_text_font(l->label, LV_PART_MAIN);
        gui_unlock(gui);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(seven, &lv_font_mira_regular_7);
    EXPECT_EQ(missing, &lv_font_mira_regular_5);
    // The log line ties font 5 to the failed load of this very path.
    EXPECT_NE(
        r.log.find("Font \"/ext/fonts/none.font\" failed to load, using default"),
        std::string::npos)
        << r.log;
}

} // namespace
