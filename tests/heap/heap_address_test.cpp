// The core heap at the device's own addresses: the region the device's link leaves (the image's
// RAM is 0x20000000 to 0x20270000, the top kilobyte is the interrupt stack, the heap is the
// 2,066,904 bytes below it), and pointers that print the same in every run.
#include <vela_test.h>

#include <core/log.h>
#include <core/memmgr_heap.h>

#include <vela_hal_memory.h>
#include <vela_reg.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>

extern "C" void* vela_fw_malloc(size_t size);

namespace {

constexpr uintptr_t kHeapStart = 0x20077228; // 0x2026FC00 - 2066904
constexpr uintptr_t kHeapEnd = 0x2026FC00;   // 1 KiB below the top of the image's RAM

TEST(HeapAddress, RegionEndsBelowTheInterruptStack) {
    VelaHalMemoryRegion region{};
    uint32_t first_word = 1;
    auto r = vela_test::boot_with_body([&] {
        region = vela_hal_memory_get_region(VelaHalMemoryRegionIdHeap);
        // The heap's RAM is the device's: the bus reads the same bytes at the same address.
        auto* p = static_cast<uint32_t*>(vela_fw_malloc(4));
        *p = 0xC0FFEE11u;
        first_word = vela_mem_read32(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
    });
    EXPECT_TRUE(r.body_returned) << r.boot.message;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(region.start), kHeapStart);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(region.start) + region.size_bytes, kHeapEnd);
    EXPECT_EQ(first_word, 0xC0FFEE11u);
}

// Run by TwoRunsPrintTheSameDevicePointer in a process of its own: prints the log line.
TEST(HeapAddress, DISABLED_PrintABlockAddress) {
    auto r = vela_test::boot_with_body([] {
        void* block = vela_fw_malloc(24);
        vela_log_print_format(VelaLogLevelInfo, "Test", "block at %p", block);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message;
    std::printf("%s\n", r.log.c_str());
}

// A fresh executable each time (exec, not fork), so the host's address layout differs per run.
std::string run_printer() {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0)
        return "no /proc/self/exe";
    exe[n] = 0;
    std::string cmd = std::string("'") + exe +
                      "' --gtest_filter=HeapAddress.DISABLED_PrintABlockAddress"
                      " --gtest_also_run_disabled_tests 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f)
        return "popen failed";
    std::string out;
    char buf[4096];
    size_t k;
    while ((k = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, k);
    if (pclose(f) != 0)
        out += "\n(child failed)";
    return out;
}

TEST(HeapAddress, TwoRunsPrintTheSameDevicePointer) {
    std::string runs[2] = {run_printer(), run_printer()};
    std::regex line("block at ([0-9A-F]{8})");
    std::smatch m[2];
    for (int i = 0; i < 2; i++)
        ASSERT_TRUE(std::regex_search(runs[i], m[i], line)) << runs[i];
    EXPECT_EQ(m[0].str(1), m[1].str(1));
    uintptr_t printed = std::stoul(m[0].str(1), nullptr, 16);
    EXPECT_GE(printed, kHeapStart + 8) << m[0].str(1);
    EXPECT_LT(printed, kHeapEnd) << m[0].str(1);
}

} // namespace
