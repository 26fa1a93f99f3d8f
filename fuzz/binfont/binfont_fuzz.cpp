// The binary font loader over any bytes, read through a drive of one in-memory file: it either
// refuses the file or gives a font whose every glyph, bitmap and kerned advance can be looked up
// and drawn without a read outside what it holds (the sanitizers watch each access).
#include <lvgl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const uint8_t* file_data = nullptr;
uint32_t file_size = 0;

struct Pos {
    uint32_t at;
};

void setup() {
    static bool done = false;
    static lv_fs_drv_t drv;
    if (done)
        return;
    done = true;
    lv_init();
    lv_fs_drv_init(&drv);
    drv.letter = 'C';
    drv.cache_size = 512;
    drv.open_cb = [](lv_fs_drv_t*, const char*, lv_fs_mode_t) -> void* { return new Pos{0}; };
    drv.close_cb = [](lv_fs_drv_t*, void* f) {
        delete static_cast<Pos*>(f);
        return LV_FS_RES_OK;
    };
    drv.read_cb = [](lv_fs_drv_t*, void* f, void* buf, uint32_t btr, uint32_t* br) {
        Pos* p = static_cast<Pos*>(f);
        uint32_t left = p->at < file_size ? file_size - p->at : 0;
        *br = btr < left ? btr : left;
        if (*br)
            memcpy(buf, file_data + p->at, *br);
        p->at += *br;
        return LV_FS_RES_OK;
    };
    drv.seek_cb = [](lv_fs_drv_t*, void* f, uint32_t pos, lv_fs_whence_t whence) {
        Pos* p = static_cast<Pos*>(f);
        p->at = whence == LV_FS_SEEK_SET   ? pos
                : whence == LV_FS_SEEK_CUR ? p->at + pos
                : pos > file_size          ? 0
                                           : file_size - pos;
        return LV_FS_RES_OK;
    };
    drv.tell_cb = [](lv_fs_drv_t*, void* f, uint32_t* pos) {
        *pos = static_cast<Pos*>(f)->at;
        return LV_FS_RES_OK;
    };
    lv_fs_drv_register(&drv);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setup();
    // A copy of exactly the input, so that a read past it is seen.
    uint8_t* copy = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (size)
        memcpy(copy, data, size);
    file_data = copy;
    file_size = (uint32_t)size;
    lv_font_t* font = lv_binfont_create("C:/font.bin");
    if (font) {
        uint8_t px[16 * 16] = {};
        lv_layer_t layer;
        layer.buf = px;
        layer.color_format = LV_COLOR_FORMAT_L8;
        layer.stride = 16;
        lv_area_set(&layer.buf_area, 0, 0, 15, 15);
        layer.clip_area = layer.buf_area;
        lv_draw_letter_dsc_t d = {font, lv_color_white(), LV_OPA_COVER};
        const uint32_t letters[] = {
            0, 1, 0x20, 'A', 'V', 'a', 0x7F, 0xFF, 0x100, 0x410, 0xFFFF, 0x10000, 0x1F600};
        for (uint32_t a : letters) {
            lv_point_t pen = {0, 0};
            lv_draw_letter(&layer, &d, &pen, a);
            for (uint32_t b : letters)
                lv_font_get_glyph_width(font, a, b);
        }
        // Every letter of the first few thousand code points the font may claim.
        for (uint32_t a = 0; a < 0x600; a++) {
            lv_font_glyph_dsc_t g;
            if (lv_font_get_glyph_dsc(font, &g, a, a + 1)) {
                lv_point_t pen = {(int32_t)(a % 5) - 2, (int32_t)(a % 7) - 3};
                lv_draw_letter(&layer, &d, &pen, a);
            }
        }
        lv_binfont_destroy(font);
    }
    free(copy);
    return 0;
}
