// Figures of the toolbox: CRC-32 cost per byte on the host (the same source built for the host,
// without the simulator's instrumentation) and in device time under the cost model; gzip and
// heatshrink decode throughput in device time; tar extraction onto the simulated card against
// the card's bus limit. Each device figure is one boot in a forked child (one boot per process),
// after the full hardware bring-up (the core at its product clock).
#include "../../tests/storage/storage_harness.h"

#include <compress.h>
#include <crc32_calc.h>
#include <hsds_encoder.h>
#include <tar_archive.h>
#include <vela_test_child.h>

#include "models/sdmmc/sdmmc_model.h"
#include <sim/core.h>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// Declared by hand, as is the firmware heap below. The host benchmark calls this build directly in
// the benchmark process, while the device one calls crc32_calc_buffer inside a simulated boot.
extern "C" uint32_t crc32_calc_buffer_host(uint32_t crc, const void* buffer, size_t size);
extern "C" void* vela_fw_malloc(size_t size);
extern "C" void vela_fw_free(void* p);

namespace {

using Bytes = std::vector<uint8_t>;

// Half random, half repetitive text: what resource archives hold (images and text).
Bytes sample(size_t size) {
    // The fixed seed gives the same bytes on each call, so runs are comparable and the host and
    // device CRC figures work on identical input.
    std::mt19937 rng(42);
    Bytes b(size);
    // Blocks of 4096 bytes alternate, text first: bytes 0-4095 are text, 4096-8191 random. The
    // text has 19 characters, so its terminator is never copied. The index runs on across blocks:
    // byte 8192 takes character 8192 % 19 = 3, an 'o'.
    for (size_t i = 0; i < size; i++)
        b[i] = (i / 4096) % 2 ? uint8_t(rng()) : uint8_t("resource line text\n"[i % 19]);
    return b;
}

// The one result a child hands back to the benchmark process. ok starts false, so a boot that ends
// before its body finishes counts as failed. bus_ns stays 0 where no bus limit applies.
struct DeviceFigure {
    double device_ns = 0;
    double bytes = 0;
    double bus_ns = 0;
    bool ok = false;
};

void report(benchmark::State& state, const DeviceFigure& f) {
    if (!f.ok) {
        // SkipWithError does not leave the function, so the return is needed: a failed figure may
        // hold zero bytes and zero time, which the divisions below cannot use.
        state.SkipWithError("the boot did not complete its section");
        return;
    }
    // Manual time is given in seconds. Bytes per nanosecond times 1000 is 10^6 bytes per second:
    // 65536 bytes in 655360 ns are 10 ns per byte and 100 MB/s.
    state.SetIterationTime(f.device_ns / 1e9);
    state.counters["device_ns_per_byte"] = f.device_ns / f.bytes;
    state.counters["device_MB_per_s"] = f.bytes / f.device_ns * 1e3;
    if (f.bus_ns > 0)
        state.counters["percent_of_bus_limit"] = 100.0 * f.bus_ns / f.device_ns;
}

DeviceFigure
on_device(const std::function<void(Storage*, DeviceFigure&)>& body, const std::string& image = "") {
    // The body runs in the child, so it can read what the caller captured, but its writes to
    // captured variables are lost to the parent. Results must go through the DeviceFigure. The log
    // of a failed boot is printed here for the same reason.
    return vela_test::in_child_value<DeviceFigure>([&] {
        DeviceFigure f;
        storage_test::BootSpec spec;
        spec.image = image;
        auto r = storage_test::boot_storage(spec, [&](Storage* storage) { body(storage, f); });
        if (!f.ok)
            std::fprintf(stderr, "%s\n%s\n", r.boot.message.c_str(), r.log.c_str());
        return f;
    });
}

void BM_Crc32Host(benchmark::State& state) {
    Bytes data = sample(size_t(state.range(0)));
    // DoNotOptimize keeps the otherwise unused CRC alive, so the compiler cannot drop the call
    // being timed.
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32_calc_buffer_host(0, data.data(), data.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
    state.counters["host_ns_per_byte"] = benchmark::Counter(
        double(state.range(0)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Crc32Host)->Arg(65536);

void BM_Crc32Device(benchmark::State& state) {
    constexpr size_t kSize = 65536;
    for (auto _ : state) {
        DeviceFigure f = on_device([](Storage*, DeviceFigure& f) {
            auto* buf = static_cast<uint8_t*>(vela_fw_malloc(kSize));
            Bytes data = sample(kSize);
            std::memcpy(buf, data.data(), kSize);
            // Only the CRC call lies between the two clock readings; making the sample and copying
            // it to the firmware heap stay out of the figure.
            sim::Time t0 = sim::now();
            uint32_t crc = crc32_calc_buffer(0, buf, kSize);
            f.device_ns = double(sim::now() - t0);
            f.bytes = kSize;
            // zlib computes the reference value over the host copy. A mismatch leaves ok false, so
            // a wrong checksum yields no figure.
            f.ok = crc == uint32_t(::crc32(0, data.data(), kSize));
            vela_fw_free(buf);
        });
        report(state, f);
    }
}
BENCHMARK(BM_Crc32Device)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// A read cursor over packed data it does not own; the bytes must outlive the decoder. pos must not
// pass the end, because the remaining size is an unsigned subtraction.
struct Source {
    const Bytes* data;
    size_t pos;
};
int32_t source_read(void* ctx, uint8_t* buf, size_t size) {
    auto* s = static_cast<Source*>(ctx);
    // With 100 bytes packed and pos at 90, a request for 64 returns 10 and the next returns 0,
    // which marks the end.
    size_t n = std::min(size, s->data->size() - s->pos);
    std::memcpy(buf, s->data->data() + s->pos, n);
    s->pos += n;
    return int32_t(n);
}

// Decodes the whole stream into a 16 KiB buffer, as tar extraction reads it.
void decode_figure(
    benchmark::State& state,
    CompressType type,
    const Bytes& packed,
    size_t plain_size,
    const CompressConfigHeatshrink* cfg) {
    for (auto _ : state) {
        DeviceFigure f = on_device([&](Storage*, DeviceFigure& f) {
            // A non-null cfg means heatshrink, whose packed data is handed to the decoder from
            // byte 7 on; gzip is read from byte 0.
            Source s{&packed, cfg ? 7u : 0u};
            CompressStreamDecoder* d = compress_stream_decoder_alloc(type, cfg, source_read, &s);
            auto* out = static_cast<uint8_t*>(vela_fw_malloc(16384));
            size_t total = 0;
            sim::Time t0 = sim::now();
            while (total < plain_size) {
                // The cap keeps total from passing plain_size. Short reads are fine, as the loop
                // asks again; an end or error leaves total short and ok false.
                size_t want = std::min<size_t>(16384, plain_size - total);
                int32_t n = compress_stream_decoder_read(d, out, want);
                if (n <= 0)
                    break;
                total += size_t(n);
            }
            f.device_ns = double(sim::now() - t0);
            f.bytes = double(total);
            f.ok = total == plain_size;
            vela_fw_free(out);
            compress_stream_decoder_free(d);
        });
        report(state, f);
    }
}

void BM_GzipDecode(benchmark::State& state) {
    Bytes plain = sample(1 << 20);
    // The bound leaves room for the whole stream, so the single deflate call with Z_FINISH can
    // complete it. Window bits of 31 are 15 (a 32 KiB window) plus 16, which selects the gzip
    // wrapper.
    uLongf len = compressBound(uLong(plain.size())) + 64;
    Bytes packed(len);
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    zs.next_in = plain.data();
    zs.avail_in = uInt(plain.size());
    zs.next_out = packed.data();
    zs.avail_out = uInt(packed.size());
    deflate(&zs, Z_FINISH);
    packed.resize(zs.total_out);
    deflateEnd(&zs);
    decode_figure(state, CompressTypeGzip, packed, plain.size(), nullptr);
}
BENCHMARK(BM_GzipDecode)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HeatshrinkDecode(benchmark::State& state) {
    Bytes plain = sample(1 << 20);
    Bytes packed = hsds::encode_archive(plain, 13, 6);
    // The decoder must use the same 13 and 6 as the encoder above, so change them together.
    CompressConfigHeatshrink cfg{13, 6, 16384};
    decode_figure(state, CompressTypeHeatshrink, packed, plain.size(), &cfg);
}
BENCHMARK(BM_HeatshrinkDecode)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// A ustar archive of eight 512 KiB files (4 MiB of data) unpacked into /ext/out: every byte
// crosses the card bus twice (the archive read, the file written). `compress` is the command the
// archive is piped through ("" for a plain one); a compressed one is opened by detection.
void tar_extract_figure(benchmark::State& state, const std::string& compress) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char dir[] = "/tmp/vela_tar_bench_XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::string root = std::string(dir) + "/src";
    std::string cmd = "mkdir -p " + root;
    std::system(cmd.c_str());
    Bytes data = sample(512 * 1024);
    for (int i = 0; i < 8; i++) {
        std::ofstream out(root + "/f" + std::to_string(i) + ".bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    std::string archive = std::string(dir) + "/a.tar";
    cmd = "tar --format=ustar -C " + root + " -cf - . " +
          (compress.empty() ? "" : "| " + compress + " ") + "> " + archive;
    if (std::system(cmd.c_str()) != 0) {
        state.SkipWithError("the archive could not be made");
        return;
    }
    // (the test harness's card helpers report through GoogleTest, which a benchmark does not run)
    std::string image = std::string(dir) + "/card.img";
    std::string tool = VELA_SDCARD;
    // The archive is put on the card only if creating the image succeeded.
    if (std::system((tool + " create " + image + " --size 300 >/dev/null").c_str()) != 0 ||
        std::system((tool + " put " + image + " " + archive + " /ext/a.tar >/dev/null").c_str()) !=
            0) {
        state.SkipWithError("vela-sdcard could not make the card");
        return;
    }
    std::ifstream in(archive, std::ios::binary | std::ios::ate);
    // Opened at its end, the stream's position is the file size. For a compressed archive that is
    // the packed size, which is what the card read transfers.
    double archive_bytes = double(in.tellg());
    TarOpenMode mode = compress.empty() ? TarOpenModeRead : TarOpenModeReadAuto;
    for (auto _ : state) {
        DeviceFigure f = on_device(
            [&](Storage* storage, DeviceFigure& f) {
                double clock = sim::sdmmc1_model()->card_clock_hz();
                double width = sim::sdmmc1_model()->bus_width();
                TarArchive* a = tar_archive_alloc(storage);
                bool ok = tar_archive_open(a, "/ext/a.tar", mode);
                // Opening, with any detection of the compression, is done before the clock starts.
                // A failed open skips the unpacking and leaves ok false.
                sim::Time t0 = sim::now();
                ok = ok && tar_archive_unpack_to(a, "/ext/out", nullptr);
                f.device_ns = double(sim::now() - t0);
                tar_archive_free(a);
                f.bytes = 8.0 * 512 * 1024;
                // Data bits alone, without command or file system overhead. With 4 lines at 50
                // MHz, 4 MiB read and 4 MiB written are 67108864 bits at 200 Mbit/s, about 336 ms.
                f.bus_ns = (archive_bytes + f.bytes) * 8.0 / (width * clock) * 1e9;
                f.ok = ok;
            },
            image);
        report(state, f);
    }
    // Removed only after the loop, since each boot uses the card image in this folder.
    cmd = std::string("rm -rf ") + dir;
    std::system(cmd.c_str());
}

void BM_TarExtract4MiB(benchmark::State& state) {
    tar_extract_figure(state, "");
}
BENCHMARK(BM_TarExtract4MiB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The smaller archive lowers the bus limit while decompression adds device time, so its percentage
// is not directly comparable with the plain run.
void BM_TarExtractGzip4MiB(benchmark::State& state) {
    tar_extract_figure(state, "gzip -9 -n");
}
BENCHMARK(BM_TarExtractGzip4MiB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
