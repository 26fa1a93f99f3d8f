// Payload throughput of one network-processor image sent to the co-processor model at 921600 baud,
// in device time, against what the line allows for stop-and-wait long packets with the quoting in
// use: every byte of the data packets, their acknowledgements, the file-name acknowledgement and
// the end-of-file packet, back to back at 10 bits per byte.
//   bench_coproc [BYTES] [SEED]     (default 1.5 MiB of random bytes, seed 1)
#include <vela_test.h>
#include <vela_test_early.h>

#include <sl_updater.h>
#include <vela_hal_clock.h>
#include <vela_hal_interrupt.h>
#include <vela_hal_serial.h>

#include "devices/coproc/coproc_model.h"

#include <sim/core.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// pos counts the bytes already handed out and never passes bytes.size(). No callback moves it
// back, so one Image serves a single pass from start to end.
struct Image {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
};

// The callbacks stand in for a file: the path is ignored, and each void* that gets used is the
// &image given to sl_updater_set_file_api.
const SlUpdaterFileApi kApi = {
    [](void*, const char*) { return true; },
    [](void* c, uint8_t* buffer, int32_t length) {
        auto* m = static_cast<Image*>(c);
        // A request past the end is cut to what is left: with 100 bytes remaining, asking for 128
        // returns 100, and the next call returns 0.
        size_t n = std::min<size_t>(size_t(length), m->bytes.size() - m->pos);
        // An empty vector may give a null data(), which memcpy must not receive even for zero
        // bytes.
        if (n)
            std::memcpy(buffer, m->bytes.data() + m->pos, n);
        m->pos += n;
        return int32_t(n);
    },
    [](void* c) { return uint64_t(static_cast<Image*>(c)->pos); },
    [](void* c) { return uint64_t(static_cast<Image*>(c)->bytes.size()); },
    [](void*) {},
};

void no_progress(SlUpdaterProgressPhase, uint8_t, void*) {}

} // namespace

int main(int argc, char** argv) {
    // Base 0 accepts hexadecimal too: 0x100000 is 1 MiB.
    size_t size = argc > 1 ? size_t(std::strtoull(argv[1], nullptr, 0)) : 1536 * 1024;
    unsigned seed = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 0)) : 1;
    Image image;
    // The standard fixes the output of mt19937, so a seed gives the same image, and so the same
    // quoting load, on any host.
    std::mt19937 rng(seed);
    image.bytes.resize(size);
    for (auto& b : image.bytes)
        b = uint8_t(rng());

    // Starts as a failure, so a boot that ends before the updater returns cannot pass the check
    // below.
    SlUpdaterStatus status = SlUpdaterStatusFailure;
    sim::coproc::Run run;
    vela_test::Options options;
    options.before_scheduler = vela_test::early_bring_up;
    auto r = vela_test::boot_with_body(
        [&] {
            vela_hal_clock_init();
            vela_hal_serial_control_init();
            vela_hal_interrupt_init();
            SlUpdater* updater = sl_updater_alloc();
            sl_updater_set_file_api(updater, &kApi, &image);
            sl_updater_set_progress_callback(updater, no_progress, nullptr);
            status = sl_updater_run(updater, "/ext/nwp.rps", true, 30, 0);
            sl_updater_free(updater);
            // The last recorded run is copied out for use after the boot; with none recorded, run
            // keeps its defaults.
            if (!sim::coproc::runs().empty())
                run = sim::coproc::runs().back();
        },
        options);
    // Comparing the received image with the source keeps a transfer that reported success but
    // altered bytes out of the figures.
    if (!r.body_returned || status != SlUpdaterStatusOk || run.image != image.bytes) {
        std::fprintf(stderr, "run failed (status %d)\n%s\n", int(status), r.log.c_str());
        return 1;
    }
    const double byte_s = 10.0 / 921600.0;
    // The two sixes are the file-name acknowledgement and the end-of-file packet, printed below as
    // 12. The default payload alone, 1572864 bytes, needs about 17.07 s at this rate.
    uint64_t line_bytes = 6 + run.data_wire_bytes + run.data_answer_bytes + 6;
    double limit_s = double(line_bytes) * byte_s;
    double took_s = double(run.data_end - run.data_start) / 1e9;
    unsigned packets = 0;
    for (char t : run.packet_types)
        packets += t == 'D';
    std::printf("payload            %zu bytes (random, seed %u)\n", size, seed);
    std::printf("data packets       %u, longest length field %u\n", packets, run.longest_lenx);
    std::printf(
        "line bytes         %llu (data packets %llu, their ACKs %llu, F ACK and Z 12)\n",
        (unsigned long long)line_bytes,
        (unsigned long long)run.data_wire_bytes,
        (unsigned long long)run.data_answer_bytes);
    std::printf("line limit         %.4f s  (%.0f payload bytes/s)\n", limit_s, size / limit_s);
    std::printf("device time        %.4f s  (%.0f payload bytes/s)\n", took_s, size / took_s);
    std::printf("share of the limit %.2f %%\n", 100.0 * limit_s / took_s);
    // Time beyond the line limit is spread over the data packets: 0.1 s over 400 packets prints as
    // 250 us.
    std::printf(
        "gap per packet     %.1f us (device time beyond the line bytes, per data packet)\n",
        (took_s - limit_s) / packets * 1e6);
    return 0;
}
