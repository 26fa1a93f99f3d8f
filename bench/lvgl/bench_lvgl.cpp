// Figures of the toolkit in device time: a full frame of the back display (160 x 80, L8) and of
// the front display (72 x 16, RGB888) with a progress-bar scene, and the redraw after the bar's
// fill grows by 8 pixels. Each figure is one boot in a forked child, the toolkit run on the
// test's firmware thread.
#include <vela_test.h>
#include <vela_test_child.h>

#include "lvgl.h"

#include <sim/core.h>

#include <benchmark/benchmark.h>

extern "C" void* vela_fw_malloc(size_t size);
extern "C" void vela_fw_free(void* p);

namespace {

struct Figure {
    double full_ns = 0;
    double change_ns = 0;
    uint32_t redrawn_px = 0;
    uint32_t flushes = 0;
    uint32_t cpu_hz = 0;
    bool ok = false;
};

uint32_t flushes = 0;
void flush(lv_display_t* disp, const lv_area_t*, uint8_t*) {
    flushes++;
    lv_display_flush_ready(disp);
}

// Black screen; a track (white at 51, radius 3) with a fill (radius 3, a gradient on RGB888).
Figure render(int32_t w, int32_t h, lv_color_format_t cf) {
    return vela_test::in_child_value<Figure>([=] {
        Figure f;
        vela_test::boot_with_body([&] {
            lv_init();
            uint32_t size = uint32_t(w * h) * lv_color_format_get_size(cf);
            auto* buf = static_cast<uint8_t*>(vela_fw_malloc(size));
            lv_display_t* disp = lv_display_create(w, h);
            lv_display_set_flush_cb(disp, flush);
            lv_display_set_color_format(disp, cf);
            lv_display_set_buffers(disp, buf, nullptr, size, LV_DISPLAY_RENDER_MODE_DIRECT);
            lv_obj_t* scr = lv_display_get_screen_active(disp);
            lv_obj_set_style_bg_color(scr, lv_color_black(), LV_PART_MAIN);
            lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, LV_PART_MAIN);
            lv_obj_t* track = lv_obj_create(scr);
            lv_obj_set_size(track, w - 4, 6);
            lv_obj_align(track, LV_ALIGN_CENTER, 0, 0);
            lv_obj_set_style_bg_color(track, lv_color_white(), LV_PART_MAIN);
            lv_obj_set_style_bg_opa(track, LV_OPA_20, LV_PART_MAIN);
            lv_obj_set_style_radius(track, 3, LV_PART_MAIN);
            lv_obj_t* fill = lv_obj_create(track);
            lv_obj_set_size(fill, (w - 4) / 2, 6);
            lv_obj_set_style_radius(fill, 3, LV_PART_MAIN);
            lv_obj_set_style_bg_opa(fill, LV_OPA_COVER, LV_PART_MAIN);
            lv_obj_set_style_bg_color(fill, lv_color_hex(0x104224), LV_PART_MAIN);
            lv_obj_set_style_bg_grad_color(fill, lv_color_hex(0x16A34A), LV_PART_MAIN);
            lv_obj_set_style_bg_grad_dir(fill, LV_GRAD_DIR_HOR, LV_PART_MAIN);
            lv_obj_update_layout(scr);
            flushes = 0;
            sim::Time t0 = sim::now();
            lv_refr_now(disp);
            f.full_ns = double(sim::now() - t0);
            lv_area_t before, after;
            lv_obj_get_coords(fill, &before);
            lv_obj_set_width(fill, (w - 4) / 2 + 8);
            t0 = sim::now();
            lv_refr_now(disp);
            f.change_ns = double(sim::now() - t0);
            lv_obj_get_coords(fill, &after);
            lv_area_t joined;
            lv_area_join(&joined, &before, &after); // the one area the change invalidates
            f.redrawn_px = lv_area_get_size(&joined);
            f.flushes = flushes;
            f.ok = flushes == 2;
            f.cpu_hz = sim::cpu_hz();
            lv_deinit();
            vela_fw_free(buf);
        });
        return f;
    });
}

void report(benchmark::State& state, const Figure& f, int32_t w, int32_t h) {
    if (!f.ok) {
        state.SkipWithError("the boot did not render both frames");
        return;
    }
    state.SetIterationTime(f.full_ns / 1e9);
    state.counters["full_frame_us"] = f.full_ns / 1e3;
    state.counters["full_frame_ns_per_px"] = f.full_ns / double(w * h);
    state.counters["change_us"] = f.change_ns / 1e3;
    state.counters["change_redrawn_px"] = f.redrawn_px;
    // The boot runs at the clock the reset leaves: cycles per pixel hold at any clock.
    state.counters["full_frame_cycles_per_px"] = f.full_ns * 1e-9 * f.cpu_hz / double(w * h);
    state.counters["cpu_MHz"] = f.cpu_hz / 1e6;
}

void BM_BackFrame(benchmark::State& state) {
    for (auto _ : state)
        report(state, render(160, 80, LV_COLOR_FORMAT_L8), 160, 80);
}
BENCHMARK(BM_BackFrame)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FrontFrame(benchmark::State& state) {
    for (auto _ : state)
        report(state, render(72, 16, LV_COLOR_FORMAT_RGB888), 72, 16);
}
BENCHMARK(BM_FrontFrame)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
