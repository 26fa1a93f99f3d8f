// A frame drawn by the GUI reaches each panel model and comes back as the same picture: the LED
// matrix through an inverse of the gamma table worked out here in float32 (nearest entry), the
// OLED at 4 bits of the luminance (77 R + 151 G + 28 B) >> 8. The scene is three opaque blocks on
// each display's Main layer; the expected pictures are written from the block geometry. Both
// pictures are also written as PNG files (and compared through them) so a person can look.
#include <back_display.h>
#include <font_registry.h>
#include <front_display.h>
#include <gui.h>
#include <power.h>
#include <storage.h>

#include <core/kernel.h>
#include <core/record.h>
#include <devices/back_panel/ssd1320_model.h>
#include <devices/front_panel/front_panel_model.h>
#include <firmware_applications.h>
#include <picture.h>
#include <vela_hal.h>
#include <vela_test.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Block {
    int x, w;
    uint8_t r, g, b;
};

// Channel values whose gamma entries differ from their neighbours', so the inverse is exact.
const Block kFront[] = {{0, 24, 255, 0, 32}, {24, 24, 0, 200, 64}, {48, 24, 32, 128, 230}};
// odd edges, so that a pixel pair of the 4-bit packing straddles two blocks
const Block kBack[] = {{0, 51, 255, 255, 255}, {51, 50, 200, 100, 10}, {101, 47, 64, 160, 192}};

void add_blocks(lv_obj_t* root, const Block* blocks, int height) {
    for (int i = 0; i < 3; i++) {
        lv_obj_t* o = lv_obj_create(root);
        lv_obj_remove_style_all(o);
        lv_obj_set_pos(o, blocks[i].x, 0);
        lv_obj_set_size(o, blocks[i].w, height);
        lv_obj_set_style_bg_color(
            o, lv_color_make(blocks[i].r, blocks[i].g, blocks[i].b), LV_PART_MAIN);
        lv_obj_set_style_bg_opa(o, LV_OPA_COVER, LV_PART_MAIN);
    }
}

const Block* block_at(const Block* blocks, int x) {
    for (int i = 0; i < 3; i++)
        if (x >= blocks[i].x && x < blocks[i].x + blocks[i].w)
            return &blocks[i];
    return nullptr;
}

// ceilf(65535 * (i / 255)^2.8) in float32: the table at brightness 100.
std::vector<uint16_t> gamma100() {
    std::vector<uint16_t> t(256);
    for (unsigned i = 0; i < 256; ++i)
        t[i] = uint16_t(std::ceil(65535.0f * std::pow(float(i) / 255.0f, 2.8f)));
    return t;
}

uint8_t inverse(const std::vector<uint16_t>& table, uint16_t pwm) {
    unsigned best = 0;
    for (unsigned i = 1; i < 256; ++i)
        if (std::abs(int(table[i]) - int(pwm)) < std::abs(int(table[best]) - int(pwm)))
            best = i;
    return uint8_t(best);
}

bool wait_for(const std::function<bool()>& cond, uint32_t ms) {
    for (uint32_t t = 0; t < ms && !cond(); ++t)
        vela_delay_ms(1);
    return cond();
}

std::string tmp(const std::string& name) {
    return std::string(std::getenv("TEST_TMPDIR")) + "/" + name;
}

TEST(DisplaySystem, AFrameDrawnByTheGuiComesBackFromBothPanels) {
    vela_picture::Picture front(72, 16, 3), back(160, 80, 1);
    vela_test::Options options;
    options.boot.time_limit_s = 20;
    options.stack_size = 16384;
    options.before_scheduler = [] { vela_hal_init_early(); };
    // what a person would see, as vela-sim --frames draws it (the README shows the last pair)
    const std::string frames = tmp("display_system_frames");
    std::filesystem::remove_all(frames);
    std::filesystem::create_directories(frames);
    options.boot.frames_dir = frames;
    auto r = vela_test::boot_with_body(
        [&] {
            vela_hal_init();
            static const KestrelInternalApplication rows[] = {
                {storage_srv, "StorageSrv", "storage", 8192, KestrelInternalApplicationFlagDefault},
                {power_srv_app,
                 "PowerSrv",
                 "power_srv",
                 2048,
                 KestrelInternalApplicationFlagDefault},
                {back_display_srv,
                 "BackDisplaySrv",
                 "back_display",
                 4096,
                 KestrelInternalApplicationFlagDefault},
                {front_display_srv,
                 "FrontDisplaySrv",
                 "front_display",
                 4096,
                 KestrelInternalApplicationFlagDefault},
                {gui_srv, "Gui", "gui", 8192, KestrelInternalApplicationFlagDefault},
            };
            for (const auto& row : rows)
                run_service(&row);
            font_registry_startup(nullptr);
            Gui* gui = static_cast<Gui*>(vela_record_open(RECORD_GUI));
            const uint64_t front_before = sim::front_panel::picture_changes();
            gui_lock(gui);
            GuiLayer* main = gui_get_layer(gui, GuiLayerIdMain);
            add_blocks(&gui_layer_get_root_widget(main, GuiDisplayIdFront)->base, kFront, 16);
            add_blocks(&gui_layer_get_root_widget(main, GuiDisplayIdBack)->base, kBack, 80);
            gui_unlock(gui);
            // the front shows the frame once its transfer has run; the OLED after a frame sync
            ASSERT_TRUE(wait_for(
                [&] {
                    return sim::front_panel::picture_changes() > front_before &&
                           sim::front_panel::lit();
                },
                500));
            vela_delay_ms(100);
            const auto table = gamma100();
            const auto& pic = sim::front_panel::picture();
            for (int p = 0; p < 72 * 16; p++) {
                uint8_t* px = front.at(p % 72, p / 72);
                px[0] = inverse(table, pic[p].r);
                px[1] = inverse(table, pic[p].g);
                px[2] = inverse(table, pic[p].b);
            }
            const std::vector<uint8_t> levels = sim::back_panel::model()->shown_levels();
            for (int p = 0; p < 160 * 80; p++)
                back.at(p % 160, p / 160)[0] = levels[p];
        },
        options);
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;

    vela_picture::Picture front_expected(72, 16, 3), back_expected(160, 80, 1);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 72; x++) {
            const Block* b = block_at(kFront, x);
            uint8_t* px = front_expected.at(x, y);
            px[0] = b->r, px[1] = b->g, px[2] = b->b;
        }
    for (int y = 0; y < 80; y++)
        for (int x = 0; x < 160; x++) {
            // the Main layer stops 12 columns short of the back's right edge: black there
            const Block* b = block_at(kBack, x);
            back_expected.at(x, y)[0] =
                b ? uint8_t(((77 * b->r + 151 * b->g + 28 * b->b) >> 8) >> 4) : 0;
        }
    // as files: the expected pictures, then the panels' compared with them through the PNGs
    ASSERT_TRUE(vela_picture::write_png(tmp("front_expected.png"), front_expected));
    ASSERT_TRUE(vela_picture::write_png(tmp("back_expected.png"), back_expected));
    ASSERT_TRUE(vela_picture::write_png(tmp("front_shown.png"), front));
    ASSERT_TRUE(vela_picture::write_png(tmp("back_shown.png"), back));
    auto front_read = vela_picture::read_png(tmp("front_shown.png"));
    auto back_read = vela_picture::read_png(tmp("back_shown.png"));
    ASSERT_TRUE(front_read && back_read);
    auto fc = vela_picture::compare_to_png(tmp("front_expected.png"), *front_read);
    EXPECT_TRUE(fc.equal) << fc.message;
    auto bc = vela_picture::compare_to_png(tmp("back_expected.png"), *back_read);
    EXPECT_TRUE(bc.equal) << bc.message;
}

} // namespace
