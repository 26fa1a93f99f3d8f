/*
 * A hand-driven LVGL session for tests. SetUp zeroes the clock and starts the library, advance
 * moves the clock and gives the timers one turn, and TearDown shuts the library down. A display
 * has to be created between the two; it renders into its own buffer, and flush stores a copy of
 * the frame for later checks. The in-memory drive works the same way without hardware, its
 * callbacks sharing one MemFile cursor from open to close.
 */
#include "lvgl_fixture.h"

#include <cstring>

#include <cstdlib>

namespace lvgl_test {

uint32_t now_ms = 0;

namespace {

uint32_t tick() {
    return now_ms;
}

void flush(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map) {
    auto* td = static_cast<TestDisplay*>(lv_display_get_user_data(disp));
    // The copy length is the whole buffer's size, not the area's, so px_map has to point at the
    // buffer's first byte; a pointer further in would make the copy read past the end.
    td->frames.push_back({*area, px_map, std::vector<uint8_t>(px_map, px_map + td->buffer.size())});
    lv_display_flush_ready(disp);
}

} // namespace

void TestDisplay::create(int32_t w, int32_t h, lv_color_format_t format) {
    width = w;
    height = h;
    cf = format;
    // Three bytes a pixel for RGB888, one otherwise: 24 x 8 takes 576 or 192. Bytes that nothing
    // draws keep 0xA5.
    buffer.assign(size_t(w) * h * (format == LV_COLOR_FORMAT_RGB888 ? 3 : 1), 0xA5);
    disp = lv_display_create(w, h);
    // flush finds its way back through this pointer, so the TestDisplay must stay at the same
    // address while the display can still refresh.
    lv_display_set_user_data(disp, this);
    lv_display_set_flush_cb(disp, flush);
    // The format goes in before the buffers, since the library asserts that no buffer is set when
    // the format changes.
    lv_display_set_color_format(disp, format);
    lv_display_set_buffers(
        disp, buffer.data(), nullptr, uint32_t(buffer.size()), LV_DISPLAY_RENDER_MODE_DIRECT);
}

vela_picture::Picture TestDisplay::picture() const {
    if (cf == LV_COLOR_FORMAT_RGB888)
        return vela_picture::from_bgr888(buffer.data(), width, height);
    return vela_picture::from_l8(buffer.data(), width, height);
}

void Toolkit::SetUp() {
    now_ms = 0;
    lv_init();
    lv_tick_set_cb(tick);
}

void Toolkit::TearDown() {
    lv_deinit();
}

void Toolkit::advance(uint32_t ms) {
    now_ms += ms;
    lv_timer_handler();
}

void expect_golden(
    const std::string& name,
    const vela_picture::Picture& expected,
    const vela_picture::Picture& rendered) {
    std::string path = std::string(VELA_LVGL_GOLDEN_DIR) + "/" + name + ".png";
    const char* update = std::getenv("VELA_LVGL_GOLDEN_UPDATE");
    if (update && std::string(update) == "1") {
        ASSERT_TRUE(vela_picture::write_png(path, expected)) << path;
    }
    // The committed file is the reasoned picture, and the renderer draws exactly it.
    vela_picture::Comparison golden = vela_picture::compare_to_png(path, expected);
    EXPECT_TRUE(golden.equal) << "the golden file is not the expected picture: " << golden.message;
    vela_picture::Comparison frame = vela_picture::compare_to_png(path, rendered);
    EXPECT_TRUE(frame.equal) << frame.message;
}

namespace {
struct MemFile {
    const std::vector<uint8_t>* data;
    uint32_t pos;
};
} // namespace

void register_memory_drive(lv_fs_drv_t* drv, MemoryFiles* files) {
    lv_fs_drv_init(drv);
    drv->letter = 'C';
    drv->cache_size = 5120; // the GUI's driver asks for as much
    drv->user_data = files;
    drv->open_cb = [](lv_fs_drv_t* d, const char* path, lv_fs_mode_t) -> void* {
        auto* map = static_cast<MemoryFiles*>(d->user_data);
        auto it = map->find(path);
        return it == map->end() ? nullptr : new MemFile{&it->second, 0};
    };
    drv->close_cb = [](lv_fs_drv_t*, void* f) {
        delete static_cast<MemFile*>(f);
        return LV_FS_RES_OK;
    };
    drv->read_cb = [](lv_fs_drv_t*, void* fp, void* buf, uint32_t btr, uint32_t* br) {
        auto* f = static_cast<MemFile*>(fp);
        uint32_t size = uint32_t(f->data->size());
        // A seek may leave pos past the end; left is then 0 instead of a wrapped difference, and
        // the read succeeds with no bytes.
        uint32_t left = f->pos < size ? size - f->pos : 0;
        *br = btr < left ? btr : left;
        if (*br)
            std::memcpy(buf, f->data->data() + f->pos, *br);
        f->pos += *br;
        return LV_FS_RES_OK;
    };
    drv->seek_cb = [](lv_fs_drv_t*, void* fp, uint32_t pos, lv_fs_whence_t whence) {
        auto* f = static_cast<MemFile*>(fp);
        uint32_t size = uint32_t(f->data->size());
        f->pos = whence == LV_FS_SEEK_SET   ? pos
                 : whence == LV_FS_SEEK_CUR ? f->pos + pos
                 : pos > size               ? 0
                                            : size - pos;
        return LV_FS_RES_OK;
    };
    drv->tell_cb = [](lv_fs_drv_t*, void* fp, uint32_t* pos) {
        *pos = static_cast<MemFile*>(fp)->pos;
        return LV_FS_RES_OK;
    };
    lv_fs_drv_register(drv);
}

} // namespace lvgl_test
