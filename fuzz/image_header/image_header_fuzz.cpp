// The "BIN" decoder over any file: the first input byte picks the decode arguments (indexed kept,
// premultiplied, smallest stride) and whether the path has the image extension; the rest is the
// file, served by an in-memory drive in pieces as small as 1 byte. Checked: no crash, a decoded
// buffer holds every byte its header claims, every pixel of it can be read and blended, and an
// open only succeeds for a header that the info step accepted.
#include <gui_image_decoder.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const uint8_t* file_data;
size_t file_size;
uint32_t piece; // the most one driver read returns

struct Handle {
    uint32_t pos;
};
Handle handle;

void setup_once() {
    static bool done = false;
    if (done)
        return;
    done = true;
    lv_init();
    static lv_fs_drv_t drv;
    lv_fs_drv_init(&drv);
    drv.letter = 'C';
    drv.cache_size = 64;
    drv.open_cb = [](lv_fs_drv_t*, const char*, lv_fs_mode_t) -> void* {
        handle.pos = 0;
        return &handle;
    };
    drv.close_cb = [](lv_fs_drv_t*, void*) { return LV_FS_RES_OK; };
    drv.read_cb = [](lv_fs_drv_t*, void* fp, void* buf, uint32_t btr, uint32_t* br) {
        auto* h = static_cast<Handle*>(fp);
        size_t left = h->pos < file_size ? file_size - h->pos : 0;
        size_t n = btr < left ? btr : left;
        if (n > piece)
            n = piece;
        if (n)
            std::memcpy(buf, file_data + h->pos, n);
        h->pos += uint32_t(n);
        *br = uint32_t(n);
        return LV_FS_RES_OK;
    };
    drv.seek_cb = [](lv_fs_drv_t*, void* fp, uint32_t pos, lv_fs_whence_t whence) {
        auto* h = static_cast<Handle*>(fp);
        if (whence == LV_FS_SEEK_SET)
            h->pos = pos;
        else if (whence == LV_FS_SEEK_CUR)
            h->pos += pos;
        else
            h->pos = pos > file_size ? 0 : uint32_t(file_size - pos);
        return LV_FS_RES_OK;
    };
    drv.tell_cb = [](lv_fs_drv_t*, void* fp, uint32_t* pos) {
        *pos = static_cast<Handle*>(fp)->pos;
        return LV_FS_RES_OK;
    };
    lv_fs_drv_register(&drv);
    lv_bin_decoder_init();
}

void check_decoded(const lv_draw_buf_t* d) {
    const lv_image_header_t& h = d->header;
    lv_color_format_t cf = lv_color_format_t(h.cf);
    if (h.stride < lv_draw_buf_width_to_stride(h.w, cf) ||
        lv_draw_buf_data_size(h.h, cf, h.stride) > d->data_size)
        std::abort();
    uint32_t sum = 0;
    for (uint32_t y = 0; y < h.h; y++)
        for (uint32_t x = 0; x < h.w; x++)
            sum += lv_image_buf_get_px(&h, d->data, int32_t(x), int32_t(y)).alpha;
    // Blend it into a small layer, partly outside: clipping must keep every write inside.
    static uint8_t px[8 * 8 * 3];
    lv_layer_t layer;
    layer.buf = px;
    layer.color_format = (sum & 1) ? LV_COLOR_FORMAT_L8 : LV_COLOR_FORMAT_RGB888;
    layer.stride = layer.color_format == LV_COLOR_FORMAT_L8 ? 8 : 24;
    lv_area_set(&layer.buf_area, 0, 0, 7, 7);
    layer.clip_area = layer.buf_area;
    lv_draw_image_dsc_t dsc;
    lv_draw_image_dsc_init(&dsc);
    dsc.opa = uint8_t(sum);
    lv_draw_image_buf(&layer, &dsc, &h, d->data, -1, -2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    setup_once();
    uint8_t mode = data[0];
    file_data = data + 1;
    file_size = size - 1;
    piece = (mode & 0x10) ? 1 + (mode >> 5) : 0xFFFFFFFFu;
    const char* path = (mode & 0x08) ? "/ext/f.png" : "/ext/f.image";
    lv_image_decoder_args_t args = {};
    args.use_indexed = mode & 1;
    args.premultiply = mode & 2;
    args.stride_auto = !(mode & 4);
    lv_image_header_t header;
    bool known = lv_image_decoder_get_info(path, &header) == LV_RESULT_OK;
    lv_image_decoder_dsc_t dsc;
    if (lv_image_decoder_open(&dsc, path, &args) == LV_RESULT_OK) {
        if (!known || !dsc.decoded)
            std::abort();
        check_decoded(dsc.decoded);
        lv_image_decoder_close(&dsc);
    }
    return 0;
}
