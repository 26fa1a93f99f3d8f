// A toolkit started afresh for each test, with a tick the test moves by hand and a display whose
// flush keeps every frame it is handed.
#pragma once

#include "lvgl.h"
#include "picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lvgl_test {

extern uint32_t now_ms;

struct Frame {
    lv_area_t area;
    const uint8_t* px_map;
    std::vector<uint8_t> bytes;
};

struct TestDisplay {
    lv_display_t* disp = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    lv_color_format_t cf = LV_COLOR_FORMAT_RGB888;
    std::vector<uint8_t> buffer;
    std::vector<Frame> frames;

    void create(int32_t w, int32_t h, lv_color_format_t format);
    lv_obj_t* screen() const { return lv_display_get_screen_active(disp); }
    vela_picture::Picture picture() const;
};

class Toolkit : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Moves the tick by ms and runs the timer handler once.
    void advance(uint32_t ms);
};

// Compares a picture with the committed golden file NAME.png; VELA_LVGL_GOLDEN_UPDATE=1 writes
// the test's own expected picture (never a rendered one) as the golden first.
void expect_golden(
    const std::string& name,
    const vela_picture::Picture& expected,
    const vela_picture::Picture& rendered);

// Drive 'C' (with the GUI driver's 5120-byte cache) over files kept in memory, read-only, with the
// seek rule of the system's driver: END is the size less the offset, or 0. The map is the
// caller's and must outlive the drive.
using MemoryFiles = std::map<std::string, std::vector<uint8_t>>;
void register_memory_drive(lv_fs_drv_t* drv, MemoryFiles* files);

} // namespace lvgl_test
