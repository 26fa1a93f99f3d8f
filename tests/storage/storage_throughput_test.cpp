// Device-time throughput of a 4 MiB file written and read through the storage API, against the
// card's bus limit: 4 data lines moving one bit each per card clock, at the clock the SDMMC1
// model reports (SDHC at 40 MHz: 20 MB/s, so 4 MiB take 209.715 ms on the wire). Firmware work
// (the file system, the requests, the driver) and the card's busy time after writes take the
// rest. The figures are printed and kept as test properties; bench/storage_throughput.md has the
// ones of the last run.
#include "storage_harness.h"

#include <gtest/gtest.h>

#include "models/sdmmc/sdmmc_model.h"
#include <sim/core.h>

#include <cstdio>
#include <cstring>

extern "C" void* vela_fw_malloc(size_t size);
extern "C" void vela_fw_free(void* p);

using namespace storage_test;

namespace {

constexpr size_t kFile = 4u << 20;

// Data commands the card saw from entry `from` of its log on: single and multiple block.
struct Commands {
    unsigned single = 0, multiple = 0;
};
Commands data_commands(size_t from, bool write) {
    Commands c;
    const auto& log = sim::sdmmc1_model()->card()->log();
    for (size_t i = from; i < log.size(); ++i) {
        if (log[i].app)
            continue;
        if (log[i].index == (write ? 24 : 17))
            c.single++;
        if (log[i].index == (write ? 25 : 18))
            c.multiple++;
    }
    return c;
}
size_t log_size() {
    return sim::sdmmc1_model()->card()->log().size();
}

struct Figures {
    Commands write_commands, read_commands;
    sim::Time write_ns = 0, read_ns = 0;
    uint32_t clock_hz = 0;
    unsigned width = 0;
    bool content_ok = false;
    size_t written = 0, read = 0;
};

double bus_ns(const Figures& f) {
    return double(kFile) * 8.0 / (double(f.width) * double(f.clock_hz)) * 1e9;
}

void report(const char* name, const Figures& f) {
    double limit = bus_ns(f);
    std::printf(
        "%s: bus %u bits at %u Hz, limit %.3f ms; write %.3f ms (%.1f %%), read %.3f ms "
        "(%.1f %%)\n",
        name,
        f.width,
        f.clock_hz,
        limit / 1e6,
        double(f.write_ns) / 1e6,
        100.0 * limit / double(f.write_ns),
        double(f.read_ns) / 1e6,
        100.0 * limit / double(f.read_ns));
    std::printf(
        "%s: writes %u single-block and %u multi-block commands, reads %u and %u\n",
        name,
        f.write_commands.single,
        f.write_commands.multiple,
        f.read_commands.single,
        f.read_commands.multiple);
    ::testing::Test::RecordProperty(
        "write_percent_of_bus", int(1000.0 * limit / double(f.write_ns)));
    ::testing::Test::RecordProperty("read_percent_of_bus", int(1000.0 * limit / double(f.read_ns)));
}

uint8_t byte_at(size_t offset) {
    return uint8_t((offset * 2654435761u) >> 13);
}

// Requests of `chunk` bytes from one buffer of that size on the device's heap (word aligned,
// at its own device address, as a client's buffer is).
TEST(StorageThroughput, FourMebibytesIn32KiBCalls) {
    std::string image = make_card(300);
    Figures f;
    constexpr size_t kChunk = 32 * 1024;
    auto r = boot_storage({image}, [&](Storage* storage) {
        f.clock_hz = sim::sdmmc1_model()->card_clock_hz();
        f.width = sim::sdmmc1_model()->bus_width();
        auto* buffer = static_cast<uint8_t*>(vela_fw_malloc(kChunk));
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/4mib.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        size_t mark = log_size();
        for (size_t at = 0; at < kFile; at += kChunk) {
            for (size_t i = 0; i < kChunk; ++i)
                buffer[i] = byte_at(at + i);
            sim::Time t0 = sim::now();
            f.written += storage_file_write(file, buffer, kChunk);
            f.write_ns += sim::now() - t0;
        }
        sim::Time t0 = sim::now();
        storage_file_close(file);
        f.write_ns += sim::now() - t0;
        f.write_commands = data_commands(mark, true);

        storage_file_open(file, "/ext/4mib.bin", FSAM_READ, FSOM_OPEN_EXISTING);
        mark = log_size();
        f.content_ok = true;
        for (size_t at = 0; at < kFile; at += kChunk) {
            std::memset(buffer, 0, kChunk);
            sim::Time t1 = sim::now();
            f.read += storage_file_read(file, buffer, kChunk);
            f.read_ns += sim::now() - t1;
            for (size_t i = 0; i < kChunk; ++i)
                f.content_ok = f.content_ok && buffer[i] == byte_at(at + i);
        }
        f.read_commands = data_commands(mark, false);
        storage_file_free(file);
        vela_fw_free(buffer);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    report("32 KiB calls", f);
    EXPECT_EQ(f.written, kFile);
    EXPECT_EQ(f.read, kFile);
    EXPECT_TRUE(f.content_ok);
    EXPECT_EQ(f.width, 4u);
    EXPECT_EQ(f.clock_hz, 40000000u);
    // the aim: at least 70 % of what the bus can carry, both ways
    EXPECT_GE(bus_ns(f) / double(f.write_ns), 0.70);
    EXPECT_GE(bus_ns(f) / double(f.read_ns), 0.70);
}

// One call for the whole file: the client splits it into requests of 65535 bytes, so every
// request after the first starts and ends inside a sector, which the file system moves through
// its own sector buffer. The figure shows what that split costs against whole-sector requests.
TEST(StorageThroughput, FourMebibytesInOneCall) {
    std::string image = make_card(300);
    Figures f;
    std::vector<uint8_t> data(kFile), back(kFile);
    for (size_t i = 0; i < kFile; ++i)
        data[i] = byte_at(i);
    auto r = boot_storage({image, {}, 16384, 0}, [&](Storage* storage) {
        f.clock_hz = sim::sdmmc1_model()->card_clock_hz();
        f.width = sim::sdmmc1_model()->bus_width();
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/4mib.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        size_t mark = log_size();
        sim::Time t0 = sim::now();
        f.written = storage_file_write(file, data.data(), kFile);
        storage_file_close(file);
        f.write_ns = sim::now() - t0;
        f.write_commands = data_commands(mark, true);
        storage_file_open(file, "/ext/4mib.bin", FSAM_READ, FSOM_OPEN_EXISTING);
        mark = log_size();
        t0 = sim::now();
        f.read = storage_file_read(file, back.data(), kFile);
        f.read_ns = sim::now() - t0;
        f.read_commands = data_commands(mark, false);
        storage_file_free(file);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    report("one 4 MiB call", f);
    EXPECT_EQ(f.written, kFile);
    EXPECT_EQ(f.read, kFile);
    EXPECT_TRUE(back == data);
}

} // namespace
