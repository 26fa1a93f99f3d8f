// Device time of the update of a 1 MiB firmware image from the card, split by stage, against the
// physical minimum the models set: a page erase takes 1.5 ms and a 128-byte burst 330 us, so the
// programming of 128 pages cannot take less than 128 x 1.5 ms + 8192 x 330 us = 2895.36 ms. The
// figures are printed (bench/updater_dfu_timing.md keeps a run); only lower bounds are asserted,
// as the firmware's own computation moves the rest.
#include "dfu_oracle.h"

#include <storage_harness.h>

#include <core/kernel.h>
#include <core/thread.h>
#include <update_task_i.h>

#include "models/sdmmc/sdmmc_model.h"
#include <sim/core.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>

namespace {

struct Mark {
    UpdateExecutorTaskStage stage;
    sim::Time at;
    size_t card_log; // commands the card had seen by then
};

void mark(const char*, UpdateExecutorTaskStage stage, uint8_t, void* context) {
    auto* marks = static_cast<std::vector<Mark>*>(context);
    if (marks->empty() || marks->back().stage != stage)
        marks->push_back({stage, sim::now(), sim::sdmmc1_model()->card()->log().size()});
}

// Read commands of the card log between two entries: single-block (CMD17), multi-block (CMD18).
std::pair<unsigned, unsigned> reads_between(size_t from, size_t to) {
    const auto& log = sim::sdmmc1_model()->card()->log();
    unsigned single = 0, multiple = 0;
    for (size_t i = from; i < to && i < log.size(); ++i) {
        single += !log[i].app && log[i].index == 17;
        multiple += !log[i].app && log[i].index == 18;
    }
    return {single, multiple};
}

TEST(UpdateTiming, OneMebibyteImageAgainstTheFlashModelsMinimum) {
    if (!dfu_oracle::tools_available())
        GTEST_FAIL()
            << "dfuse-pack / dfu-suffix (Debian dfu-util) are not installed (scripts/setup.sh)";
    const std::string dir = dfu_oracle::temp_dir();
    dfu_oracle::write_file(dir + "/fw.bin", dfu_oracle::pattern(1024 * 1024, 5));
    dfu_oracle::write_file(dir + "/stage.bin", {1});
    const std::string cmd = std::string(VELA_PKG) + " --out " + dir + "/out --stage " + dir +
                            "/stage.bin --firmware " + dir +
                            "/fw.bin --address 0x08000000 >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // In the test's own mkdtemp folder: runs in other build trees never share the image.
    const std::string image = dir + "/card.img";
    ASSERT_EQ(
        std::system((std::string(VELA_SDCARD) + " create " + image + " --size 300 --from " + dir +
                     "/out >/dev/null")
                        .c_str()),
        0);

    std::vector<Mark> marks;
    sim::Time started = 0;
    std::pair<unsigned, unsigned> compare_reads, crc_reads;
    storage_test::BootSpec card_boot;
    card_boot.image = image;
    card_boot.time_limit_s = 600;
    auto r = storage_test::boot_storage(card_boot, [&](Storage*) {
        UpdateExecutorTask* task = update_executor_task_alloc();
        update_executor_task_set_progress_callback(task, mark, &marks);
        started = sim::now();
        update_executor_task_start(task);
        vela_thread_join(task->thread);
        std::map<int, size_t> log_at;
        for (const Mark& m : marks)
            log_at[m.stage] = m.card_log;
        crc_reads = reads_between(log_at[2], log_at[3]);
        compare_reads = reads_between(log_at[4], log_at[12]);
        vela_delay_ms(1000); // the success path resets the device
    });
    std::filesystem::remove_all(dir);
    EXPECT_EQ(r.boot.reason, sim::EndReason::Reset) << r.log;
    std::map<int, sim::Time> at;
    for (const Mark& m : marks)
        at[m.stage] = m.at;
    ASSERT_TRUE(at.count(2) && at.count(3) && at.count(4) && at.count(12)) << r.log;
    const double ms = 1e6;
    const double manifest = (at[2] - started) / ms, crc = (at[3] - at[2]) / ms;
    const double program = (at[4] - at[3]) / ms, compare = (at[12] - at[4]) / ms;
    const double whole = (at[12] - started) / ms;
    const double erase_min = 128 * 1.5, burst_min = 8192 * 0.330;
    std::printf("manifest stage   %9.2f ms\n", manifest);
    std::printf("CRC pass         %9.2f ms\n", crc);
    std::printf(
        "program pass     %9.2f ms  (minimum %.2f: erase %.2f + bursts %.2f)\n",
        program,
        erase_min + burst_min,
        erase_min,
        burst_min);
    std::printf("compare pass     %9.2f ms\n", compare);
    std::printf("whole update     %9.2f ms\n", whole);
    EXPECT_GE(program, erase_min + burst_min);
    // The 128 pages lie 293 bytes past a sector (the DfuSe prefix, target prefix and element
    // header): each page is its 15 whole sectors in one multi-block read and the piece of the
    // sector it ends in; none goes sector by sector through the driver's bounce buffer.
    std::printf(
        "compare reads    %u single, %u multiple\n", compare_reads.first, compare_reads.second);
    EXPECT_EQ(compare_reads.second, 128u);
    EXPECT_LE(compare_reads.first, 129u);
    // 1,048,885 bytes in 8 KiB pieces from offset 0: 128 whole pieces and one of 53 bytes; the
    // header check after it reads the prefix and the suffix again (512-byte pieces were 2048).
    std::printf("CRC reads        %u single, %u multiple\n", crc_reads.first, crc_reads.second);
    EXPECT_EQ(crc_reads.second, 128u);
    EXPECT_LE(crc_reads.first, 8u);
    EXPECT_GT(whole, manifest + crc + program + compare - 0.001);
}

} // namespace
