// The front matrix in device time: frames per second when drawn back to back, and the latency
// from a draw to the new picture on the panel model (draws at varying points of the scan).
//   bench_front_display fps|latency     (one boot per figure)
#include <front_display_i.h>

#include <core/kernel.h>
#include <core/record.h>
#include <devices/front_panel/front_panel_model.h>
#include <firmware_applications.h>
#include <models/octospi/octospi_model.h>
#include <storage.h>
#include <vela_hal.h>
#include <vela_test.h>

#include <sim/core.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The rows are static so that the pointers passed to run_service stay valid after this function
// returns.
void start_services() {
    vela_hal_init();
    static const KestrelInternalApplication storage_row = {
        storage_srv, "StorageSrv", "storage", 8192, KestrelInternalApplicationFlagDefault};
    static const KestrelInternalApplication power_row = {
        power_srv_app, "PowerSrv", "power_srv", 2048, KestrelInternalApplicationFlagDefault};
    static const KestrelInternalApplication front_row = {
        front_display_srv,
        "FrontDisplaySrv",
        "front_display",
        4096,
        KestrelInternalApplicationFlagDefault};
    run_service(&storage_row);
    run_service(&power_row);
    run_service(&front_row);
}

// Consecutive frames differ in every byte, since n * 7 repeats modulo 256 only after 256 frames:
// byte 0 is 1, then 8, then 15. The latency figure relies on this, as a repeated picture would
// change nothing on the panel.
void fill(std::vector<uint8_t>& frame, unsigned n) {
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint8_t(i * 13 + n * 7 + 1);
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "fps";
    vela_test::Options options;
    options.boot.time_limit_s = 30;
    options.stack_size = 16384;
    options.before_scheduler = [] { vela_hal_init_early(); };
    auto r = vela_test::boot_with_body(
        [&] {
            start_services();
            auto* srv = static_cast<FrontDisplaySrv*>(vela_record_open(RECORD_FRONT_DISPLAY));
            vela_delay_ms(100);
            // One whole frame: 72 x 16 pixels of 3 bytes.
            std::vector<uint8_t> frame(3456);
            // The model's count is cumulative, so the transfers made during start-up are
            // subtracted later.
            const unsigned done = sim::octospi1_model()->transfers_done();
            const sim::Time start = sim::now();
            unsigned n = 0;
            double latency_sum = 0, figure = 0;
            // The time is tested only before a draw, so the last pass may run past one second; the
            // rate therefore divides by the measured time.
            while (sim::now() - start < sim::kSec) {
                fill(frame, n);
                if (mode == "fps") {
                    front_display_draw(srv, frame.data()); // back to back
                } else {
                    const sim::Time drawn = sim::now();
                    front_display_draw(srv, frame.data());
                    // Waits 11 to 15 ms in turn. The wait must outlast the latency: otherwise
                    // picture_changed_at() would still give the previous frame's change, which
                    // lies before drawn.
                    vela_delay_ms(11 + n % 5); // the next draw at another point of the scan
                    latency_sum += double(sim::front_panel::picture_changed_at() - drawn) / 1e6;
                }
                ++n;
            }
            // The frame rate counts finished transfers, not calls to front_display_draw, so a draw
            // that caused no transfer does not raise it: 60 transfers in 1.01 s give 59.4
            // frames/s. The latency is the mean over all n draws.
            const double seconds = double(sim::now() - start) / sim::kSec;
            if (mode == "fps")
                figure = (sim::octospi1_model()->transfers_done() - done) / seconds;
            else
                figure = latency_sum / n;
            std::fprintf(
                stderr,
                "%s: %.3f %s\n",
                mode.c_str(),
                figure,
                mode == "fps" ? "frames/s" : "ms from draw to light (mean)");
        },
        options);
    if (!r.body_returned)
        std::fprintf(stderr, "%s: %s\n", mode.c_str(), r.boot.message.c_str());
    return r.body_returned ? 0 : 1;
}
