// The SD/MMC driver against the SDMMC1 model and its card models. Expected figures come from
// the card standards (register layouts, addressing, the SD bus limits: 25 MHz in default speed,
// 50 MHz after a CMD6 switch to high speed, 52 MHz for MMC high speed), the peripheral's clock
// formula (SDMMC_CK = kernel / (2 x CLKDIV)) with the dividers worked out by hand, and the image
// file itself (written and read here with pread/pwrite, not through the model).
#include <vela_test.h>

#include <core/kernel.h>
#include <core/log.h>
#include <vela_hal.h>
#include <vela_hal_bus.h>
#include <vela_hal_clock.h>
#include <vela_hal_cortex.h>
#include <vela_hal_dma.h>
#include <vela_hal_gpio.h>
#include <vela_hal_interrupt.h>
#include <vela_hal_resources.h>
#include <vela_hal_sd.h>

#include "models/sdmmc/sdmmc_model.h"

#include <gtest/gtest.h>

#include <sim/core.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Declared by hand with C linkage for the test that needs a buffer from the firmware's own heap.
extern "C" void* vela_fw_malloc(size_t size);

namespace {

// Has to stay kBlocks x 512: 64 x 1048576 = 67108864 bytes, and 67108864 / 512 = 131072. The tests
// take kBlocks as the first block number past the end of the card.
constexpr uint64_t kImageBytes = 64ull << 20; // 131072 blocks of 512 bytes
constexpr uint32_t kBlocks = 131072;

// Builds one file name per test, so that tests do not share an image. Names of parameterised tests
// contain slashes, which would be read as directories, so they become underscores. It works only
// while a test is running, since it asks for the current one.
std::string image_path() {
    const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(t->test_suite_name()) + "_" + t->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    return ::testing::TempDir() + "sdmmc_" + name + ".img";
}

// A sparse image with a recognisable pattern in the blocks the tests read.
uint8_t pattern(uint32_t block, unsigned i) {
    // Cut to 8 bits. i * 13 repeats after 256 bytes, so i >> 8 is added to tell the halves of a
    // block apart: for block 10, byte 0 is 70 and byte 256 is 71. Neighbouring blocks differ by 7
    // at the same offset, which exposes a read from the wrong block.
    return uint8_t(block * 7 + i * 13 + (i >> 8));
}
// Creates the image at full size and writes the pattern into the listed blocks only. Every other
// block reads as zeros, and O_TRUNC drops whatever an earlier run wrote. The blocks given must be
// below kBlocks, or the file grows beyond the card size.
std::string make_image(std::initializer_list<uint32_t> blocks) {
    std::string path = image_path();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, off_t(kImageBytes)), 0);
    for (uint32_t b : blocks) {
        uint8_t buf[512];
        for (unsigned i = 0; i < 512; ++i)
            buf[i] = pattern(b, i);
        EXPECT_EQ(::pwrite(fd, buf, 512, off_t(b) * 512), 512);
    }
    ::close(fd);
    return path;
}
// Opens the file anew for each call, so it returns what is in the image at that moment. Called
// after a driver write, it shows what the write left there; called before, it keeps the old
// contents for comparison.
std::vector<uint8_t> image_block(const std::string& path, uint32_t block) {
    std::vector<uint8_t> out(512);
    int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_EQ(::pread(fd, out.data(), 512, off_t(block) * 512), 512);
    ::close(fd);
    return out;
}

// Boots with the given simulator settings and runs the body in the test thread. The early HAL
// parts come up before the scheduler starts, the others at the start of that thread, and the SD
// driver last, since it builds on them. The card itself is not brought up: a body calls
// vela_hal_sdmmc_init_card when it wants one. Settings without "sd.image" leave the slot empty.
vela_test::Result boot(std::function<void()> body, std::map<std::string, std::string> settings) {
    vela_test::Options options;
    options.boot.settings = std::move(settings);
    options.stack_size = 16384;
    options.before_scheduler = [] {
        vela_hal_cortex_init_early();
        vela_hal_clock_init_early();
        vela_hal_bus_init_early();
        vela_hal_dma_init_early();
        vela_hal_resources_init_early();
    };
    return vela_test::boot_with_body(
        [body] {
            vela_hal_clock_init();
            vela_hal_interrupt_init();
            // Many tests look for the driver's messages in the log, so the level is raised before
            // the driver runs.
            vela_log_set_level(VelaLogLevelDebug);
            // Without scheduler support by default. The test of the event flag calls this again
            // with true from its body.
            vela_hal_sdmmc_init(false);
            body();
        },
        options);
}

// True when a message containing the text is found anywhere in the log; the order of messages is
// not looked at.
bool has(const std::string& log, const std::string& text) {
    return vela_test::find_message(vela_test::messages(log), text) != std::string::npos;
}

// Commands the card saw with this index (not application commands).
std::vector<uint32_t> args_of(uint8_t index) {
    // Returns the arguments in the order the card saw them, so the size also counts the commands.
    // The card's log covers the whole boot, bring-up included. Leaving out application commands
    // matters for index 6: ACMD6 sets the bus width of an SD card, while CMD6 is the function
    // switch.
    std::vector<uint32_t> out;
    for (const auto& e : sim::sdmmc1_model()->card()->log())
        if (e.index == index && !e.app)
            out.push_back(e.arg);
    return out;
}

struct KindCase {
    // The value for "sd.kind", and with '-' turned into '_' also the name of the test.
    const char* kind;
    VelaHalSdType type;
    VelaHalSdVersion version;
    VelaHalSdSpeed speed;
    // Follows from the kernel clock and CLKDIV: 160 MHz / (2 x 2) gives 40000000 and 160 MHz / (2
    // x 4) gives 20000000.
    uint32_t clock_hz; // 160 MHz kernel clock and the divider the rules give
    bool ddr;
    bool sd_high_speed; // the card itself switched by CMD6
    // Messages that must be in the log; those in absent must not be. Together they show which path
    // the bring-up took: MMC is tried first, and SD only after that has failed.
    std::vector<std::string> lines;
    std::vector<std::string> absent;
};

// GoogleTest calls this to show the parameter in its output; without it the struct would be
// printed as raw bytes.
void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.kind;
}
class BringUp : public ::testing::TestWithParam<KindCase> {};

// Brings up one kind of card and compares three views of the result: the driver's card
// information, the peripheral's registers as the model sees them, and the state of the card
// itself. The values are collected inside the body, while the device runs, and checked after the
// boot.
TEST_P(BringUp, EndsFourBitAtTheKindsClock) {
    const KindCase& c = GetParam();
    std::string path = make_image({});
    // The start values are errors and zeros, so a step that did not run cannot pass for a success.
    VelaHalSdError result = VelaHalSdErrorOther, info_result = VelaHalSdErrorOther;
    VelaHalSdInfo info{};
    uint32_t clock = 0, width = 0, card_width = 0;
    bool ddr = false, sd_high_speed = false;
    std::vector<uint32_t> cmd6;
    auto r = boot(
        [&] {
            result = vela_hal_sdmmc_init_card();
            sd_high_speed = sim::sdmmc1_model()->card()->high_speed();
            // Taken directly after the bring-up, so the list holds the switches made by the
            // bring-up alone.
            cmd6 = args_of(6);
            info_result = vela_hal_sdmmc_get_card_info(&info);
            clock = sim::sdmmc1_model()->card_clock_hz();
            width = sim::sdmmc1_model()->bus_width();
            ddr = sim::sdmmc1_model()->ddr();
            card_width = sim::sdmmc1_model()->card()->bus_width();
        },
        {{"sd.image", path}, {"sd.kind", c.kind}});
    ASSERT_TRUE(r.body_returned) << r.boot.message << r.log;
    EXPECT_EQ(result, VelaHalSdErrorNone) << r.log;
    EXPECT_EQ(info_result, VelaHalSdErrorNone);
    EXPECT_TRUE(vela_hal_sd_alive());
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.version, c.version);
    EXPECT_EQ(info.speed, c.speed);
    // The capacity comes from the 64 MiB image behind the card: 131072 blocks of 512 bytes.
    EXPECT_EQ(info.logical_block_count, kBlocks);
    EXPECT_EQ(info.logical_block_size, 512u);
    // Both ends are checked because they are switched separately: the card by a command, the
    // peripheral by its clock register. Data would be garbled if only one of them had moved to 4
    // bits.
    EXPECT_EQ(width, 4u);
    EXPECT_EQ(card_width, 4u);
    EXPECT_EQ(clock, c.clock_hz);
    EXPECT_EQ(ddr, c.ddr);
    EXPECT_EQ(sd_high_speed, c.sd_high_speed);
    if (c.type == VelaHalSdTypeHCXC) { // mode 1, group 1 = high speed, groups 2..6 unchanged
        EXPECT_EQ(cmd6, (std::vector<uint32_t>{0x80FFFFF1u}));
    }
    // A standard-capacity SD card must not get any CMD6. An MMC uses the same index for its own
    // SWITCH command, with other arguments, so those kinds are not checked here.
    if (c.type == VelaHalSdTypeSC) {
        EXPECT_TRUE(cmd6.empty());
    }
    // No block may have moved at a clock above what the card's speed mode allows at that time, the
    // reads during bring-up included.
    EXPECT_EQ(sim::sdmmc1_model()->card()->overclocked_blocks(), 0u);
    for (const auto& l : c.lines)
        EXPECT_TRUE(has(r.log, l)) << l << "\n" << r.log;
    for (const auto& l : c.absent)
        EXPECT_FALSE(has(r.log, l)) << l;
    // Commands sent with wrongly configured pins are counted by the model, so 0 shows that the
    // pins were set up before the first command.
    EXPECT_EQ(sim::sdmmc1_model()->pin_faults(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds,
    BringUp,
    ::testing::Values(
        // SDHC: switched to high speed, 50 MHz at most: CLKDIV 2, 160 MHz / (2 x 2) = 40 MHz
        // (CLKDIV 1 would give 80 MHz)
        KindCase{
            "sdhc",
            VelaHalSdTypeHCXC,
            VelaHalSdVersion2,
            VelaHalSdSpeedHigh,
            40000000,
            false,
            true,
            {"MMC init failed, trying SD card", "Response to CMD8, assume SD card v2.x"},
            {"SD card init failed"}},
        // SD 1.x: default speed, 25 MHz at most: CLKDIV 4, 160 MHz / (2 x 4) = 20 MHz
        // (CLKDIV 3 would give 26.67 MHz)
        KindCase{
            "sdsc",
            VelaHalSdTypeSC,
            VelaHalSdVersion1,
            VelaHalSdSpeedNormal,
            20000000,
            false,
            false,
            {"MMC init failed, trying SD card", "No response to CMD8, assume SD card v1.x"},
            {"SD card init failed"}},
        // MMC: high speed, divider 160/104 + 1 = 2: 40 MHz; DDR only where the device type has it
        KindCase{
            "mmc",
            VelaHalSdTypeMMCLowCapacity,
            VelaHalSdVersion2,
            VelaHalSdSpeedHigh,
            40000000,
            false,
            false,
            {"Found low capacity MMC"},
            {"MMC init failed, trying SD card"}},
        KindCase{
            "mmc-hc",
            VelaHalSdTypeMMCHighCapacity,
            VelaHalSdVersion2,
            VelaHalSdSpeedHigh,
            40000000,
            true,
            false,
            {"Found high capacity MMC"},
            {"MMC init failed, trying SD card"}}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "mmc-hc" becomes "mmc_hc".
        std::string n = info.param.kind;
        for (char& ch : n)
            if (ch == '-')
                ch = '_';
        return n;
    });

// A UHS card keeps its class in the card information, but without 1.8 V signalling it runs in
// high speed: 50 MHz at most, CLKDIV 2, 160 MHz / (2 x 2) = 40 MHz (not the bypassed 160 MHz).
TEST(SdBringUp, UhsSpeedGradeRunsInHighSpeed) {
    std::string path = make_image({});
    VelaHalSdInfo info{};
    uint32_t clock = 0;
    bool high_speed = false;
    auto r = boot(
        [&] {
            // An ASSERT inside a body only leaves the lambda. The boot still ends normally, and
            // the expectations below then see the start values.
            ASSERT_EQ(vela_hal_sdmmc_init_card(), VelaHalSdErrorNone);
            vela_hal_sdmmc_get_card_info(&info);
            clock = sim::sdmmc1_model()->card_clock_hz();
            high_speed = sim::sdmmc1_model()->card()->high_speed();
        },
        {{"sd.image", path}, {"sd.speed_grade", "1"}});
    ASSERT_TRUE(r.body_returned) << r.log;
    // The information reports the class the card claims, while the clock below shows the mode it
    // really runs in.
    EXPECT_EQ(info.speed, VelaHalSdSpeedUltraHigh);
    EXPECT_TRUE(high_speed);
    EXPECT_EQ(clock, 40000000u);
}

// Looks at the card's own EXT_CSD bytes after the bring-up, since the driver changes each of them
// with a SWITCH command: 187 is the power class, 183 the bus width and 185 the timing. All three
// start at 0 here, which none of the expectations accepts.
TEST(SdBringUp, MmcSwitchesPowerClassWidthAndTiming) {
    std::string path = make_image({});
    uint8_t power_class = 0, bus_width = 0, hs_timing = 0;
    auto r = boot(
        [&] {
            ASSERT_EQ(vela_hal_sdmmc_init_card(), VelaHalSdErrorNone);
            auto& ext = sim::sdmmc1_model()->card()->ext_csd();
            power_class = ext[187];
            bus_width = ext[183];
            hs_timing = ext[185];
        },
        {{"sd.image", path}, {"sd.kind", "mmc-hc"}});
    ASSERT_TRUE(r.body_returned) << r.log;
    // In 0x21 the low nibble, 1, is for a 4-bit bus and the high nibble, 2, for an 8-bit bus.
    EXPECT_EQ(power_class, 1); // the 4-bit nibble of PWR_CL_52_360 (0x21)
    EXPECT_EQ(bus_width, 5);   // 4 bits, dual data rate
    EXPECT_EQ(hs_timing, 1);
}

// Checks that the driver unpacks the identity register into the right fields, with the two strings
// terminated, as they are compared as C strings.
TEST(SdIdentity, CidFieldsOfTheSdCard) {
    std::string path = make_image({});
    VelaHalSdInfo info{};
    auto r = boot(
        [&] {
            vela_hal_sdmmc_init_card();
            vela_hal_sdmmc_get_card_info(&info);
        },
        {{"sd.image", path}});
    ASSERT_TRUE(r.body_returned) << r.log;
    // the card model's CID: MID 0x1B, OID "SM", PNM "VELA1", PRV 2.3, PSN 0x12345678, 2024-06
    EXPECT_EQ(info.manufacturer_id, 0x1B);
    EXPECT_STREQ(info.oem_id, "SM");
    EXPECT_STREQ(info.product_name, "VELA1");
    EXPECT_EQ(info.product_revision_major, 2);
    EXPECT_EQ(info.product_revision_minor, 3);
    EXPECT_EQ(info.product_serial_number, 0x12345678u);
    EXPECT_EQ(info.manufacturing_year, 2024);
    EXPECT_EQ(info.manufacturing_month, 6);
}

// The storage service brings the card up on its own thread while the start-up goes on; it
// reports the empty slot and serves "not ready" from then on.
TEST(SdEmptySlot, InitFailsAndTheBootGoesOn) {
    // A full boot without any SD settings, so the slot is empty. The run goes on until the storage
    // service reports its failed start, so every message looked for has to come no later than that
    // one.
    vela_test::Options options;
    options.until_log = "Storage bsp init failed: 1";
    auto r = vela_test::boot_full(options);
    auto m = vela_test::messages(r.log);
    // The position is kept so that the last search can start from it: the service's report must
    // follow the driver's failure. The other two messages only have to be present, wherever they
    // fall.
    size_t failed = vela_test::find_message(m, "SD card init failed");
    ASSERT_NE(failed, std::string::npos) << r.log;
    EXPECT_NE(vela_test::find_message(m, "MMC init failed, trying SD card"), std::string::npos);
    EXPECT_NE(vela_test::find_message(m, "Startup complete"), std::string::npos) << r.log;
    EXPECT_NE(vela_test::find_message(m, "Storage bsp init failed: 1", failed), std::string::npos)
        << r.log;
}

// Asks the driver directly, without the storage service. Both results start as "no error", so that
// each of them has to be changed by a call.
TEST(SdEmptySlot, InfoSaysAbsent) {
    VelaHalSdError init = VelaHalSdErrorNone, info_result = VelaHalSdErrorNone;
    auto r = boot(
        [&] {
            init = vela_hal_sdmmc_init_card();
            VelaHalSdInfo info;
            info_result = vela_hal_sdmmc_get_card_info(&info);
        },
        {});
    ASSERT_TRUE(r.body_returned) << r.log;
    // Only the fact of a failure is fixed here, not its code; the card information must say
    // "absent" exactly.
    EXPECT_NE(init, VelaHalSdErrorNone);
    EXPECT_EQ(info_result, VelaHalSdErrorCardAbsent);
    EXPECT_FALSE(vela_hal_sd_alive());
    EXPECT_TRUE(has(r.log, "SD card init failed"));
}

// The card is brought up first, so the crash comes from the null pointer and not from an empty
// slot.
TEST(SdInfo, NullPointerIsAFailedCheck) {
    std::string path = make_image({});
    auto r = boot(
        [&] {
            vela_hal_sdmmc_init_card();
            vela_hal_sdmmc_get_card_info(nullptr);
        },
        {{"sd.image", path}});
    EXPECT_TRUE(vela_test::crashed_with(r, "vela_check failed"));
}

// ---- block transfers ----

struct AddrCase {
    const char* kind;
    // Standard-capacity cards take byte addresses and high-capacity ones take block numbers: block
    // 10 is sent as 5120 to "sdsc" and as 10 to "sdhc".
    uint32_t unit; // the command argument of block n is n * unit
};

void PrintTo(const AddrCase& c, std::ostream* os) {
    *os << c.kind;
}
class Blocks : public ::testing::TestWithParam<AddrCase> {};

// Four reads in one boot: no blocks at all, the last block, two blocks starting at the last one,
// and three blocks in the middle. The data are compared with the image file, the commands with the
// card's log.
TEST_P(Blocks, EdgesOfTheCardAndItsAddressing) {
    const AddrCase& c = GetParam();
    std::string path = make_image({kBlocks - 1, 10, 11, 12});
    // Arrays of words keep the buffers word-aligned, so the reads go straight to them; 128 words
    // are one block. The first one holds a single block, so the two-block read past the end has to
    // be refused before any data move.
    static uint32_t last[128], three[3 * 128];
    VelaHalSdError zero = VelaHalSdErrorOther, at_end = VelaHalSdErrorOther,
                   past = VelaHalSdErrorNone, multi = VelaHalSdErrorOther;
    size_t commands_before_zero = 0, commands_after_zero = 0;
    bool alive_after_past = false;
    std::vector<uint32_t> cmd17, cmd18;
    auto r = boot(
        [&] {
            ASSERT_EQ(vela_hal_sdmmc_init_card(), VelaHalSdErrorNone);
            // The log sizes around the empty read show that it succeeds without sending the card a
            // single command.
            commands_before_zero = sim::sdmmc1_model()->card()->log().size();
            zero = vela_hal_sdmmc_read_blocks(reinterpret_cast<uint8_t*>(last), 0, 0, 1000);
            commands_after_zero = sim::sdmmc1_model()->card()->log().size();
            at_end =
                vela_hal_sdmmc_read_blocks(reinterpret_cast<uint8_t*>(last), kBlocks - 1, 1, 1000);
            // Block 131071 plus 2 blocks ends at 131073, one past the capacity of 131072.
            past =
                vela_hal_sdmmc_read_blocks(reinterpret_cast<uint8_t*>(last), kBlocks - 1, 2, 1000);
            alive_after_past = vela_hal_sd_alive();
            multi = vela_hal_sdmmc_read_blocks(reinterpret_cast<uint8_t*>(three), 10, 3, 1000);
            cmd17 = args_of(17);
            cmd18 = args_of(18);
        },
        {{"sd.image", path}, {"sd.kind", c.kind}});
    ASSERT_TRUE(r.body_returned) << r.boot.message << r.log;
    EXPECT_EQ(zero, VelaHalSdErrorNone);
    EXPECT_EQ(commands_after_zero, commands_before_zero);
    EXPECT_EQ(at_end, VelaHalSdErrorNone);
    EXPECT_EQ(std::memcmp(last, image_block(path, kBlocks - 1).data(), 512), 0);
    EXPECT_EQ(past, VelaHalSdErrorParam);
    EXPECT_TRUE(has(r.log, "Address out of range"));
    // A refusal by the driver's own range check says nothing about the card, so the card stays
    // alive and the next read must work.
    EXPECT_TRUE(alive_after_past);
    EXPECT_EQ(multi, VelaHalSdErrorNone);
    for (uint32_t b = 0; b < 3; ++b)
        EXPECT_EQ(
            std::memcmp(
                reinterpret_cast<uint8_t*>(three) + 512 * b, image_block(path, 10 + b).data(), 512),
            0)
            << b;
    // One entry each: the last block by CMD17, and the three blocks from block 10 by one CMD18
    // that carries only the start address. The refused two-block read would have shown up as
    // another CMD18.
    EXPECT_EQ(cmd17, (std::vector<uint32_t>{(kBlocks - 1) * c.unit}));
    EXPECT_EQ(cmd18, (std::vector<uint32_t>{10 * c.unit}));
}

INSTANTIATE_TEST_SUITE_P(
    Addressing,
    Blocks,
    ::testing::Values(
        AddrCase{"sdsc", 512}, AddrCase{"sdhc", 1}, AddrCase{"mmc", 512}, AddrCase{"mmc-hc", 1}),
    [](const auto& info) {
        std::string n = info.param.kind;
        for (char& ch : n)
            if (ch == '-')
                ch = '_';
        return n;
    });

// Reads the same four blocks twice, into an aligned and into an odd buffer. The aligned read is
// one multi-block CMD18; the other is split into four single-block CMD17, one for each pass
// through the bounce buffer.
TEST(SdBlocks, UnalignedReadGoesThroughTheBounceBufferAndMatches) {
    std::string path = make_image({20, 21, 22, 23});
    static uint32_t aligned[4 * 128];
    // The 4 spare bytes leave room for the offset, so 2048 bytes still fit behind it.
    static uint8_t odd_storage[4 * 512 + 4];
    uint8_t* odd = odd_storage + 1;
    VelaHalSdError a = VelaHalSdErrorOther, o = VelaHalSdErrorOther;
    size_t cmd17_count = 0, cmd18_count = 0;
    auto r = boot(
        [&] {
            ASSERT_EQ(vela_hal_sdmmc_init_card(), VelaHalSdErrorNone);
            a = vela_hal_sdmmc_read_blocks(reinterpret_cast<uint8_t*>(aligned), 20, 4, 1000);
            cmd18_count = args_of(18).size();
            o = vela_hal_sdmmc_read_blocks(odd, 20, 4, 1000);
            cmd17_count = args_of(17).size();
        },
        {{"sd.image", path}});
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(a, VelaHalSdErrorNone);
    EXPECT_EQ(o, VelaHalSdErrorNone);
    EXPECT_EQ(cmd18_count, 1u);
    EXPECT_EQ(cmd17_count, 4u);
    // The two reads must agree over all 2048 bytes; the first block is also held against the image
    // file.
    EXPECT_EQ(std::memcmp(odd, aligned, sizeof aligned), 0);
    EXPECT_EQ(std::memcmp(aligned, image_block(path, 20).data(), 512), 0);
}

// A buffer on the core heap is handed to the card's DMA at its own device address (SRAM), not
// through a stand-in window.
TEST(SdBlocks, HeapBufferIsTransferredAtItsDeviceAddress) {
    std::string path = make_image({30});
    uint32_t buffer_address = 0, dma_base = 0;
    bool same = false;
    auto r = boot(
        [&] {
            ASSERT_EQ(vela_hal_sdmmc_init_card(), VelaHalSdErrorNone);
            auto* buf = static_cast<uint8_t*>(vela_fw_malloc(512));
            // Device addresses are 32 bits wide, so the pointer is narrowed to compare it with the
            // address register of the DMA.
            buffer_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buf));
            ASSERT_EQ(vela_hal_sdmmc_read_blocks(buf, 30, 1, 1000), VelaHalSdErrorNone);
            // Read right after the transfer, while the register still holds the address the driver
            // gave for this buffer.
            dma_base = sim::sdmmc1_model()->dma_base();
            same = std::memcmp(buf, image_block(path, 30).data(), 512) == 0;
        },
        {{"sd.image", path}});
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_GE(buffer_address, 0x20000000u);
    // The upper bound is exclusive: the buffer has to start within 0x20000000 to 0x2026FFFF.
    EXPECT_LT(buffer_address, 0x20270000u);
    EXPECT_EQ(dma_base, buffer_address);
    EXPECT_TRUE(same);
}

// Writes three aligned blocks, one unaligned block, the unaligned block again at the very end of
// the card, and one past the end. The results are read back from the image file, so the driver's
// read path has no part in the check.
TEST(SdBlocks, WritesReachTheImageAlignedOrNot) {
    std::string path = make_image({});
    static uint32_t data[3 * 128];
    static uint8_t odd_storage[512 + 4];
    // Three bytes in, to miss word alignment; the array has 4 bytes to spare.
    uint8_t* odd = odd_storage + 3;
    for (unsigned i = 0; i < sizeof data; ++i)
        reinterpret_cast<uint8_t*>(data)[i] = uint8_t(i * 31 + 5);
    for (unsigned i = 0; i < 512; ++i)
        odd[i] = uint8_t(0xA5 ^ i);
    VelaHalSdError w3 = VelaHalSdErrorOther, w1 = VelaHalSdErrorOther, w_last = VelaHalSdErrorOther;
    VelaHalSdError w_past = VelaHalSdErrorNone;
    std::vector<uint32_t> cmd24, cmd25;
    auto r = boot(
        [&] {
            ASSERT_EQ(vela_hal_sdmmc_init_card(), VelaHalSdErrorNone);
            w3 = vela_hal_sdmmc_write_blocks(reinterpret_cast<uint8_t*>(data), 100, 3, 1000);
            w1 = vela_hal_sdmmc_write_blocks(odd, 200, 1, 1000);
            w_last = vela_hal_sdmmc_write_blocks(odd, kBlocks - 1, 1, 1000);
            // kBlocks is the first number that does not exist. The CMD24 list below holds only 200
            // and 131071, so this write was refused before a command went out.
            w_past = vela_hal_sdmmc_write_blocks(odd, kBlocks, 1, 1000);
            cmd24 = args_of(24);
            cmd25 = args_of(25);
        },
        {{"sd.image", path}});
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(w3, VelaHalSdErrorNone);
    EXPECT_EQ(w1, VelaHalSdErrorNone);
    EXPECT_EQ(w_last, VelaHalSdErrorNone);
    EXPECT_EQ(w_past, VelaHalSdErrorParam);
    for (uint32_t b = 0; b < 3; ++b)
        EXPECT_EQ(
            std::memcmp(
                image_block(path, 100 + b).data(), reinterpret_cast<uint8_t*>(data) + 512 * b, 512),
            0);
    EXPECT_EQ(std::memcmp(image_block(path, 200).data(), odd, 512), 0);
    EXPECT_EQ(std::memcmp(image_block(path, kBlocks - 1).data(), odd, 512), 0);
    // Three blocks go out under one CMD25, a single block under CMD24. The arguments are plain
    // block numbers because the card used without "sd.kind" is an SDHC one.
    EXPECT_EQ(cmd25, (std::vector<uint32_t>{100}));
    EXPECT_EQ(cmd24, (std::vector<uint32_t>{200, kBlocks - 1}));
}

// ---- failures in the DMA phase: retried, and a card that keeps failing is dead ----

struct DmaFailCase {
    const char* name;
    // Only the fault settings; the test copies them and adds the path of its image.
    std::map<std::string, std::string> settings;
    // How long the driver waits for the transfer, which is separate from the card's data time-out
    // in the peripheral.
    uint32_t timeout_ms;
    bool write;
    VelaHalSdError result;
    // The message expected in the log. The error word in it is the low-level layer's bit mask,
    // from which the result is derived.
    std::string line;
    size_t attempts; // data commands the card saw: the first and every retry
};

void PrintTo(const DmaFailCase& c, std::ostream* os) {
    *os << c.name;
}
class DmaFailure : public ::testing::TestWithParam<DmaFailCase> {};

// Makes every try of a one-block transfer fail and checks what is left: the result, the log line,
// the number of tries, and a card that counts as gone. alive_before shows that the transfer, not
// the bring-up, killed it.
TEST_P(DmaFailure, CardIsDeadAfterwards) {
    const DmaFailCase& c = GetParam();
    std::string path = make_image({5});
    static uint32_t buf[128];
    VelaHalSdError result = VelaHalSdErrorNone, info_result = VelaHalSdErrorNone;
    bool alive_before = false;
    auto settings = c.settings;
    settings["sd.image"] = path;
    auto r = boot(
        [&] {
            ASSERT_EQ(vela_hal_sdmmc_init_card(), VelaHalSdErrorNone);
            alive_before = vela_hal_sd_alive();
            result = c.write ? vela_hal_sdmmc_write_blocks(
                                   reinterpret_cast<uint8_t*>(buf), 5, 1, c.timeout_ms)
                             : vela_hal_sdmmc_read_blocks(
                                   reinterpret_cast<uint8_t*>(buf), 5, 1, c.timeout_ms);
            VelaHalSdInfo info;
            info_result = vela_hal_sdmmc_get_card_info(&info);
        },
        settings);
    ASSERT_TRUE(r.body_returned) << r.boot.message << r.log;
    EXPECT_TRUE(alive_before);
    EXPECT_EQ(result, c.result) << r.log;
    EXPECT_TRUE(has(r.log, c.line)) << r.log;
    // The transfer has one block, so its tries are CMD17 or CMD24. The card's log can still be
    // read after the boot has ended.
    EXPECT_EQ(args_of(c.write ? 24 : 17).size(), c.attempts) << r.log;
    // The peripheral ignores writes to its data set-up while the data path is active. A retry
    // therefore has to stop the failed transfer first, and a count of 0 shows that it did.
    EXPECT_EQ(sim::sdmmc1_model()->refused_writes(), 0u) << "set-up written while data ran";
    EXPECT_FALSE(vela_hal_sd_alive());
    // A card marked dead is reported like an empty slot, although the model still has it inserted.
    EXPECT_EQ(info_result, VelaHalSdErrorCardAbsent);
}

// A repeat of 4 covers the first try and the three retries. The error words are bit masks: 0x08 is
// the data time-out, 0x02 a data CRC failure, and 0x06 that CRC failure plus a missing command
// response. The lowest bit decides the result, so 0x06 gives DataCrcFail. In the first case the
// driver's 10 ms run out long before the 125 ms of the card, so the result is the driver's own
// time-out. A refused command is not retried, hence one attempt for the card that died.
INSTANTIATE_TEST_SUITE_P(
    Faults,
    DmaFailure,
    ::testing::Values(
        // the card never sends block 0 of the transfer; 5000000 clocks at 40 MHz = 125 ms
        DmaFailCase{
            "TimeoutWithinLimit",
            {{"sd.fault.timeout_block", "0"}, {"sd.fault.repeat", "4"}},
            10,
            false,
            VelaHalSdErrorTimeout,
            "DMA operation timeout for 1 blocks at 0x00000005",
            4},
        DmaFailCase{
            "DataTimeout",
            {{"sd.fault.timeout_block", "0"}, {"sd.fault.repeat", "4"}},
            1000,
            false,
            VelaHalSdErrorDataTimeout,
            "DMA operation error 0x00000008 for 1 blocks at 0x00000005",
            4},
        DmaFailCase{
            "ReadCrc",
            {{"sd.fault.crc_block", "0"}, {"sd.fault.repeat", "4"}},
            1000,
            false,
            VelaHalSdErrorDataCrcFail,
            // after one block the card is back in transfer, so the CMD12 gets no answer
            "DMA operation error 0x00000006 for 1 blocks at 0x00000005",
            4},
        DmaFailCase{
            "WriteCrc",
            {{"sd.fault.crc_block", "0"}, {"sd.fault.repeat", "4"}},
            1000,
            true,
            VelaHalSdErrorDataCrcFail,
            "DMA operation error 0x00000002 for 1 blocks at 0x00000005",
            4},
        // no answer to CMD17 at all: a response time-out has no code of its own
        DmaFailCase{
            "CardDied",
            {{"sd.fault.die_after", "0"}},
            1000,
            false,
            VelaHalSdErrorOther,
            "sdmmc_read_blocks_dma call failed for 1 blocks at 0x00000005",
            1}),
    [](const auto& info) { return std::string(info.param.name); });

// A transfer that failed its CRC or timed out is tried again, up to three more times, after the
// card is back in its transfer state; the data then arrive whole and the card stays alive. The
// fault positions count data blocks since insertion (a retry moves new ones), and
// sd.fault.repeat=N makes the fault hit N blocks in a row. An 8-block transfer at block 40
// failing at its fourth block has moved blocks 0 to 3 when it fails; the retry starts at block 4.
struct RetryCase {
    const char* name;
    // Positions in these settings count the blocks of the whole session, not those of one try.
    std::map<std::string, std::string> settings;
    bool write;
    uint32_t count;  // blocks from block 40
    size_t attempts; // data commands the card saw
    bool alive;      // the card survived
    // The cases in which the card survives pass {} here, the zero value of the enum.
    VelaHalSdError result;
    uint32_t timeout_ms = 1000; // 10: the driver's wait ends before the card's data time-out
};

void PrintTo(const RetryCase& c, std::ostream* os) {
    *os << c.name;
}
class Retry : public ::testing::TestWithParam<RetryCase> {};

// Transfers blocks from 40 on with a fault that hits one or more tries, then reads block 90 to see
// whether the card can still be used. For reads the image holds the expected data; for writes the
// sent bytes do.
TEST_P(Retry, TransientFaultsAreRetriedAndPersistentOnesKillTheCard) {
    const RetryCase& c = GetParam();
    std::string path = make_image({40, 41, 42, 43, 44, 45, 46, 47, 90});
    static uint32_t buf[8 * 128], later[128];
    // Differs from the pattern already in blocks 40 to 47, so a write that did not reach the file
    // is noticed.
    std::vector<uint8_t> sent(8 * 512);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = uint8_t(i * 29 + 3);
    VelaHalSdError result = VelaHalSdErrorOther, after = VelaHalSdErrorOther;
    bool alive = false;
    size_t attempts = 0;
    auto settings = c.settings;
    settings["sd.image"] = path;
    auto r = boot(
        [&] {
            ASSERT_EQ(vela_hal_sdmmc_init_card(), VelaHalSdErrorNone);
            auto* b = reinterpret_cast<uint8_t*>(buf);
            if (c.write) {
                std::memcpy(b, sent.data(), sent.size());
                result = vela_hal_sdmmc_write_blocks(b, 40, c.count, c.timeout_ms);
            } else {
                result = vela_hal_sdmmc_read_blocks(b, 40, c.count, c.timeout_ms);
            }
            // Taken before the next transfer, so that it tells the state the faulty one left
            // behind.
            alive = vela_hal_sd_alive();
            // Adds up single and multi-block commands in both directions, so the same count serves
            // every case. It has to be done before the read of block 90, whose CMD17 would be
            // counted as well.
            for (uint8_t index : {17, 18, 24, 25})
                attempts += args_of(index).size();
            after = vela_hal_sdmmc_read_blocks(reinterpret_cast<uint8_t*>(later), 90, 1, 1000);
        },
        settings);
    ASSERT_TRUE(r.body_returned) << r.boot.message << r.log;
    EXPECT_EQ(result, c.result) << r.log;
    EXPECT_EQ(attempts, c.attempts) << r.log;
    EXPECT_EQ(alive, c.alive);
    EXPECT_EQ(sim::sdmmc1_model()->refused_writes(), 0u) << "set-up written while data ran";
    // With a dead card neither the later read nor the contents of the buffers are defined by the
    // case, so nothing more is compared.
    if (!c.alive)
        return;
    // the volume stays usable: the next transfer works and finds its data
    EXPECT_EQ(after, VelaHalSdErrorNone) << r.log;
    EXPECT_EQ(std::memcmp(later, image_block(path, 90).data(), 512), 0);
    for (uint32_t i = 0; i < c.count; ++i) {
        // Both pointers may point into this vector, so it has to live through the comparison. A
        // read compares the buffer with the file, a write compares the file with what was sent.
        const std::vector<uint8_t> block = image_block(path, 40 + i);
        const uint8_t* want = c.write ? sent.data() + 512 * i : block.data();
        const uint8_t* got = c.write ? block.data() : reinterpret_cast<uint8_t*>(buf) + 512 * i;
        EXPECT_EQ(std::memcmp(got, want, 512), 0) << "block " << 40 + i;
    }
}

// One fault costs one extra attempt, so 2 in all. With the fault at position 3 and a repeat of 3,
// positions 3, 4 and 5 are bad: the first try fails at 3, the retries start at 4 and 5 and fail at
// once, and the fourth try starts at 6 and gets through. A repeat of 4 spoils position 6 too, so
// all four tries fail and the card is given up.
INSTANTIATE_TEST_SUITE_P(
    Faults,
    Retry,
    ::testing::Values(
        RetryCase{"ReadCrcOnce", {{"sd.fault.crc_block", "0"}}, false, 1, 2, true, {}},
        RetryCase{"ReadCrcInTheMiddle", {{"sd.fault.crc_block", "3"}}, false, 8, 2, true, {}},
        RetryCase{"ReadTimeoutOnce", {{"sd.fault.timeout_block", "5"}}, false, 8, 2, true, {}},
        RetryCase{
            "ReadWaitLimitOnce", {{"sd.fault.timeout_block", "2"}}, false, 8, 2, true, {}, 10},
        RetryCase{"WriteCrcOnce", {{"sd.fault.crc_block", "0"}}, true, 1, 2, true, {}},
        RetryCase{"WriteCrcInTheMiddle", {{"sd.fault.crc_block", "6"}}, true, 8, 2, true, {}},
        RetryCase{"WriteTimeoutOnce", {{"sd.fault.timeout_block", "2"}}, true, 8, 2, true, {}},
        // three failures in a row: the last retry gets the data
        RetryCase{
            "ReadCrcThreeTimes",
            {{"sd.fault.crc_block", "3"}, {"sd.fault.repeat", "3"}},
            false,
            8,
            4,
            true,
            {}},
        RetryCase{
            "WriteTimeoutThreeTimes",
            {{"sd.fault.timeout_block", "0"}, {"sd.fault.repeat", "3"}},
            true,
            1,
            4,
            true,
            {}},
        // four in a row: every try failed, the card is dead
        RetryCase{
            "ReadCrcFourTimes",
            {{"sd.fault.crc_block", "3"}, {"sd.fault.repeat", "4"}},
            false,
            8,
            4,
            false,
            VelaHalSdErrorDataCrcFail},
        RetryCase{
            "WriteCrcFourTimes",
            {{"sd.fault.crc_block", "6"}, {"sd.fault.repeat", "4"}},
            true,
            8,
            4,
            false,
            VelaHalSdErrorDataCrcFail}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- cards that answer nonsense ----

struct BadCardCase {
    const char* name;
    std::map<std::string, std::string> settings;
    // The result of the whole bring-up, which is that of the last sequence tried.
    VelaHalSdError result;
    std::vector<std::string> lines;
};

void PrintTo(const BadCardCase& c, std::ostream* os) {
    *os << c.name;
}
class BadCard : public ::testing::TestWithParam<BadCardCase> {};

// The bring-up must end with an error, its messages must name the step that failed, and the card
// must not count as alive.
TEST_P(BadCard, BringUpFailsWithThePartsResult) {
    const BadCardCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    // 131070 polled commands: 17 s here, beyond the test time limit under the sanitizers
    if (c.settings.count("sd.fault.never_ready"))
        GTEST_SKIP() << "too long under the sanitizers";
#endif
    std::string path = make_image({});
    // The parameter is shared and const, so the image path goes into a copy.
    auto settings = c.settings;
    settings["sd.image"] = path;
    VelaHalSdError result = VelaHalSdErrorNone;
    auto r = boot([&] { result = vela_hal_sdmmc_init_card(); }, settings);
    ASSERT_TRUE(r.body_returned) << r.boot.message << r.log;
    EXPECT_EQ(result, c.result) << r.log;
    for (const auto& l : c.lines)
        EXPECT_TRUE(has(r.log, l)) << l << "\n" << r.log;
    EXPECT_FALSE(vela_hal_sd_alive());
}

// The words in the messages are single error bits: 0x04000000 is bit 26, "request not applicable",
// and 0x01000000 is bit 24, "invalid voltage range". The card that stays busy still ends with
// Other, because after the MMC failure the SD sequence runs and its own failure is the one
// returned.
INSTANTIATE_TEST_SUITE_P(
    Faults,
    BadCard,
    ::testing::Values(
        BadCardCase{
            "No4BitInScr",
            {{"sd.fault.no_4bit", "1"}},
            VelaHalSdErrorRequestNotApplicable,
            {"sdmmc_wide_bus_enable failed with error 0x04000000",
             "sdmmc_config_wide_bus_operation failed",
             "SD card init failed"}},
        BadCardCase{
            "Locked",
            {{"sd.fault.locked", "1"}},
            VelaHalSdErrorLockUnlockFailed,
            {"sd_mmc_get_card_status failed", "SD card init failed"}},
        // CMD1 busy 65535 times (one command per try, 26 s of device time at 400 kHz); the SD
        // sequence after it gets no ACMD41 answer from an MMC
        BadCardCase{
            "NeverReady",
            {{"sd.kind", "mmc"}, {"sd.fault.never_ready", "1"}},
            VelaHalSdErrorOther,
            {"sdmmc_mmc_power_on failed with error 0x01000000",
             "MMC init failed, trying SD card",
             "SD card init failed"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A CSD of zeros does not stop the bring-up, but it gives a capacity of 0 blocks. Even block 0
// then lies past the end, and the driver refuses the read itself.
TEST(SdBadCard, ZeroCapacityRefusesEveryBlock) {
    std::string path = make_image({});
    static uint32_t buf[128];
    VelaHalSdError init = VelaHalSdErrorOther, rd = VelaHalSdErrorNone;
    VelaHalSdInfo info{};
    auto r = boot(
        [&] {
            init = vela_hal_sdmmc_init_card();
            vela_hal_sdmmc_get_card_info(&info);
            rd = vela_hal_sdmmc_read_blocks(reinterpret_cast<uint8_t*>(buf), 0, 1, 1000);
        },
        {{"sd.image", path}, {"sd.fault.csd", "zero"}});
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(init, VelaHalSdErrorNone);
    EXPECT_EQ(info.logical_block_count, 0u);
    EXPECT_EQ(rd, VelaHalSdErrorParam);
    EXPECT_TRUE(has(r.log, "Address out of range"));
}

// The data arrive, but the card does not return to its transfer state. The driver's wait for that
// state runs out after the 50 ms given here.
TEST(SdBadCard, NeverLeavesBusyAfterAWrite) {
    std::string path = make_image({});
    static uint32_t buf[128];
    VelaHalSdError w = VelaHalSdErrorNone;
    auto r = boot(
        [&] {
            ASSERT_EQ(vela_hal_sdmmc_init_card(), VelaHalSdErrorNone);
            w = vela_hal_sdmmc_write_blocks(reinterpret_cast<uint8_t*>(buf), 0, 1, 50);
        },
        {{"sd.image", path}, {"sd.fault.busy", "1"}});
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(w, VelaHalSdErrorTimeout);
    EXPECT_TRUE(
        has(r.log, "sdmmc_wait_for_transfer_state failed after DMA for 1 blocks at 0x00000000"));
    EXPECT_TRUE(vela_hal_sd_alive()); // not a DMA failure
}

// The driver trusts the capacity in the CSD, so only the card can refuse the address. That is the
// opposite of the zero capacity above, where the driver's range check steps in.
TEST(SdBadCard, CsdClaimingMoreThanTheCardHasEndsInARefusedAddress) {
    std::string path = make_image({});
    static uint32_t buf[128];
    VelaHalSdError init = VelaHalSdErrorOther, rd = VelaHalSdErrorNone;
    VelaHalSdInfo info{};
    auto r = boot(
        [&] {
            init = vela_hal_sdmmc_init_card();
            vela_hal_sdmmc_get_card_info(&info);
            // kBlocks is 0x20000, far below the claimed 0xFFFFFC00 blocks, so the driver's range
            // check lets it pass and the command goes out. The card's refusal is bit 25,
            // 0x02000000, which becomes AddrOutOfRange.
            rd = vela_hal_sdmmc_read_blocks(reinterpret_cast<uint8_t*>(buf), kBlocks, 1, 1000);
        },
        {{"sd.image", path}, {"sd.fault.csd", "bad"}});
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(init, VelaHalSdErrorNone);              // the CSD's version field is not looked at
    EXPECT_EQ(info.logical_block_count, 0xFFFFFC00u); // (0x3FFFFE + 1) x 1024
    EXPECT_EQ(rd, VelaHalSdErrorAddrOutOfRange);
    EXPECT_TRUE(has(r.log, "SDMMC_CmdReadSingleBlock failed with error 0x02000000")) << r.log;
    EXPECT_TRUE(has(r.log, "sdmmc_read_blocks_dma call failed for 1 blocks at 0x00020000"));
    EXPECT_EQ(args_of(17).size(), 1u) << "a refusal by the card is not retried";
    // Unlike a refusal by the driver's range check, a refused command counts as a failed transfer
    // and marks the card dead.
    EXPECT_FALSE(vela_hal_sd_alive());
}

TEST(SdBlocks, WithSchedulerSupportTheEventFlagCarriesTheDmaEvents) {
    std::string path = make_image({30, 31, 32});
    static uint32_t got[3 * 128];
    static uint32_t data[128];
    // Each word differs from the others, so a shifted or swapped word in the image is noticed.
    for (unsigned i = 0; i < 128; ++i)
        data[i] = 0x01020304u * i;
    VelaHalSdError rd = VelaHalSdErrorOther, wr = VelaHalSdErrorOther;
    auto r = boot(
        [&] {
            // Replaces the set-up without scheduler support that boot() made, and has to come
            // before the card is brought up. One read of several blocks and one write of a single
            // block then cover both directions.
            vela_hal_sdmmc_init(true);
            ASSERT_EQ(vela_hal_sdmmc_init_card(), VelaHalSdErrorNone);
            rd = vela_hal_sdmmc_read_blocks(reinterpret_cast<uint8_t*>(got), 30, 3, 1000);
            wr = vela_hal_sdmmc_write_blocks(reinterpret_cast<uint8_t*>(data), 40, 1, 1000);
        },
        {{"sd.image", path}});
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(rd, VelaHalSdErrorNone);
    EXPECT_EQ(wr, VelaHalSdErrorNone);
    for (uint32_t b = 0; b < 3; ++b)
        EXPECT_EQ(
            std::memcmp(
                reinterpret_cast<uint8_t*>(got) + 512 * b, image_block(path, 30 + b).data(), 512),
            0);
    EXPECT_EQ(std::memcmp(image_block(path, 40).data(), data, 512), 0);
}

// ---- the model refuses what the peripheral refuses ----

TEST(SdmmcModel, CommandsNeedTheirPinsInAlternateFunction12) {
    std::string path = make_image({1});
    static uint32_t buf[128];
    VelaHalSdError rd = VelaHalSdErrorNone;
    auto r = boot(
        [&] {
            // The bring-up runs with the right pins, so the failure below can only come from the
            // change of the command pin.
            ASSERT_EQ(vela_hal_sdmmc_init_card(), VelaHalSdErrorNone);
            vela_hal_gpio_init_ex(
                &gpio_sd_card_cmd,
                GpioModeAltFunctionPushPull,
                GpioPullNo,
                GpioSpeedMedium,
                GpioAltFn11);
            // The result only has to be an error, whichever one; the model's fault counter tells
            // that the pin was the reason.
            rd = vela_hal_sdmmc_read_blocks(reinterpret_cast<uint8_t*>(buf), 1, 1, 1000);
        },
        {{"sd.image", path}});
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_NE(rd, VelaHalSdErrorNone);
    EXPECT_GT(sim::sdmmc1_model()->pin_faults(), 0u);
}

// Drives the registers directly, without a card. A receive that cannot end keeps the data path
// active while a new clock divider and a new length are written.
TEST(SdmmcModel, ClockAndDataSetUpAreRefusedWhileTheDataPathRuns) {
    uint32_t clkcr_after = 0, dlen_after = 0;
    unsigned refused = 0;
    auto r = boot(
        [&] {
            // Selects the kernel clock and enables the bus clock before the first access to the
            // peripheral.
            RCC->CCIPR2 = RCC->CCIPR2 | RCC_CCIPR2_SDMMCSEL;
            vela_hal_bus_enable(VelaHalBusSDMMC1);
            SDMMC1->POWER = SDMMC_POWER_PWRCTRL_ON;
            SDMMC1->CLKCR = 200;
            // The longest data time-out there is, so that the wait is still going on when the two
            // writes below are made.
            SDMMC1->DTIMER = 0xFFFFFFFFu;
            SDMMC1->DLEN = 512;
            // A block size field of 9 means 2^9 = 512 bytes, which matches DLEN. DTEN starts the
            // data path at once, without any command.
            SDMMC1->DCTRL = (9u << SDMMC_DCTRL_DBLOCKSIZE_Pos) | SDMMC_DCTRL_DTDIR |
                            SDMMC_DCTRL_DTEN; // waits for a card that is not there
            // Both writes must be dropped: the registers keep 200 and 512, and the model counts 2
            // refusals.
            SDMMC1->CLKCR = 4;
            SDMMC1->DLEN = 1024;
            clkcr_after = SDMMC1->CLKCR;
            dlen_after = SDMMC1->DLEN;
            refused = sim::sdmmc1_model()->refused_writes();
        },
        {});
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(clkcr_after, 200u);
    EXPECT_EQ(dlen_after, 512u);
    EXPECT_EQ(refused, 2u);
}

// Writes the DDR bit in three combinations and reads the register back. The bit stays only when
// the clock is divided and the bus is wider than 1 bit.
TEST(SdmmcModel, DualDataRateNeedsADividedClockAndAWideBus) {
    struct Case {
        uint32_t clkcr;
        bool ddr;
    };
    const Case cases[] = {
        {SDMMC_CLKCR_DDR | SDMMC_CLKCR_WIDBUS_0 | 2, true},
        {SDMMC_CLKCR_DDR | SDMMC_CLKCR_WIDBUS_0 | 0, false}, // bypass
        {SDMMC_CLKCR_DDR | 2, false},                        // 1-bit bus
    };
    std::vector<bool> got;
    auto r = boot(
        [&] {
            vela_hal_bus_enable(VelaHalBusSDMMC1);
            for (const Case& c : cases) {
                SDMMC1->CLKCR = c.clkcr;
                // The register is read again rather than the written value tested, since the model
                // drops the bit on the write.
                got.push_back((SDMMC1->CLKCR & SDMMC_CLKCR_DDR) != 0);
            }
        },
        {});
    ASSERT_TRUE(r.body_returned) << r.log;
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(got[i], cases[i].ddr) << i;
}

// ---- SD bus speed ----

// A card whose CMD6 does not end in high speed stays in default speed: 25 MHz at most, CLKDIV 4,
// 160 MHz / (2 x 4) = 20 MHz, and blocks still move.
struct SwitchFailCase {
    // Used as the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    std::map<std::string, std::string> settings;
    // The speed class expected in the card information, which stays the same although the switch
    // fails.
    VelaHalSdSpeed speed;
};

void PrintTo(const SwitchFailCase& c, std::ostream* os) {
    *os << c.name;
}
class SwitchFailure : public ::testing::TestWithParam<SwitchFailCase> {};

// A failed switch must not fail the bring-up: the driver logs it, keeps the 20 MHz clock and moves
// data in both directions. Had the clock been raised regardless, the card would count overclocked
// blocks.
TEST_P(SwitchFailure, CardStaysInDefaultSpeedAndWorks) {
    const SwitchFailCase& c = GetParam();
    std::string path = make_image({60});
    static uint32_t data[2 * 128], back[128];
    for (unsigned i = 0; i < sizeof data; ++i)
        reinterpret_cast<uint8_t*>(data)[i] = uint8_t(i * 11 + 3);
    VelaHalSdError init = VelaHalSdErrorOther, w = VelaHalSdErrorOther, rd = VelaHalSdErrorOther;
    VelaHalSdInfo info{};
    uint32_t clock = 0;
    // This and the counter below start at values the expectations reject, so they have to be read
    // from the card to pass.
    bool high_speed = true;
    unsigned overclocked = 1;
    auto settings = c.settings;
    settings["sd.image"] = path;
    auto r = boot(
        [&] {
            init = vela_hal_sdmmc_init_card();
            vela_hal_sdmmc_get_card_info(&info);
            clock = sim::sdmmc1_model()->card_clock_hz();
            high_speed = sim::sdmmc1_model()->card()->high_speed();
            w = vela_hal_sdmmc_write_blocks(reinterpret_cast<uint8_t*>(data), 70, 2, 1000);
            rd = vela_hal_sdmmc_read_blocks(reinterpret_cast<uint8_t*>(back), 60, 1, 1000);
            overclocked = sim::sdmmc1_model()->card()->overclocked_blocks();
        },
        settings);
    ASSERT_TRUE(r.body_returned) << r.boot.message << r.log;
    EXPECT_EQ(init, VelaHalSdErrorNone) << r.log;
    EXPECT_EQ(info.speed, c.speed); // the card's class, not the speed it runs at
    EXPECT_TRUE(has(r.log, "SD high speed switch failed, staying at default speed")) << r.log;
    EXPECT_FALSE(high_speed);
    EXPECT_EQ(clock, 20000000u);
    EXPECT_EQ(w, VelaHalSdErrorNone) << r.log;
    EXPECT_EQ(rd, VelaHalSdErrorNone) << r.log;
    EXPECT_EQ(overclocked, 0u);
    // The two written blocks, 70 and 71, are compared with the image one at a time; block 60
    // checks the way back.
    EXPECT_EQ(std::memcmp(image_block(path, 70).data(), data, 512), 0);
    EXPECT_EQ(
        std::memcmp(image_block(path, 71).data(), reinterpret_cast<uint8_t*>(data) + 512, 512), 0);
    EXPECT_EQ(std::memcmp(back, image_block(path, 60).data(), 512), 0);
    EXPECT_TRUE(vela_hal_sd_alive());
}

INSTANTIATE_TEST_SUITE_P(
    Cards,
    SwitchFailure,
    ::testing::Values(
        // an SD 1.0x card has no CMD6: no response, then ILLEGAL_COMMAND in the next status
        SwitchFailCase{"NoSwitchCommand", {{"sd.fault.no_switch", "1"}}, VelaHalSdSpeedHigh},
        // CMD6 answers, but group 1 reads 0xF: high speed is not there
        SwitchFailCase{"NoHighSpeedFunction", {{"sd.fault.no_hs", "1"}}, VelaHalSdSpeedHigh},
        SwitchFailCase{
            "UhsCardWithoutHighSpeed",
            {{"sd.fault.no_hs", "1"}, {"sd.speed_grade", "1"}},
            VelaHalSdSpeedUltraHigh}),
    [](const auto& info) { return std::string(info.param.name); });

// The card model refuses data at a card clock above what its speed mode takes: the CLKDIV is set
// by hand after bring-up, then one block moves.
struct OverclockCase {
    const char* name;
    std::map<std::string, std::string> settings;
    // Goes into the clock register as it is: 0 bypasses the divider, and any other value n gives
    // 160 MHz / (2 x n).
    uint32_t clkdiv;
    bool write;
    // A refused block looks like a data CRC failure to the driver.
    VelaHalSdError result;
};

void PrintTo(const OverclockCase& c, std::ostream* os) {
    *os << c.name;
}
class Overclock : public ::testing::TestWithParam<OverclockCase> {};

// Changes only the divider after a normal bring-up, so the card's mode and the clock no longer
// match by the driver's choice. Then one block moves, and the card either takes it or refuses
// every try.
TEST_P(Overclock, CardRefusesDataAboveItsSpeedMode) {
    const OverclockCase& c = GetParam();
    std::string path = make_image({7});
    // Kept from before the boot, because a refused write has to leave exactly these bytes in the
    // image.
    const std::vector<uint8_t> before = image_block(path, 7);
    static uint32_t buf[128];
    for (unsigned i = 0; i < sizeof buf; ++i)
        reinterpret_cast<uint8_t*>(buf)[i] = uint8_t(0x5A ^ i);
    VelaHalSdError result = VelaHalSdErrorOther;
    unsigned overclocked = 0;
    auto settings = c.settings;
    settings["sd.image"] = path;
    auto r = boot(
        [&] {
            ASSERT_EQ(vela_hal_sdmmc_init_card(), VelaHalSdErrorNone);
            // Only the divider field is replaced; bus width and the other bits stay as the
            // bring-up left them.
            SDMMC1->CLKCR = (SDMMC1->CLKCR & ~SDMMC_CLKCR_CLKDIV) | c.clkdiv;
            result = c.write
                         ? vela_hal_sdmmc_write_blocks(reinterpret_cast<uint8_t*>(buf), 7, 1, 1000)
                         : vela_hal_sdmmc_read_blocks(reinterpret_cast<uint8_t*>(buf), 7, 1, 1000);
            overclocked = sim::sdmmc1_model()->card()->overclocked_blocks();
        },
        settings);
    ASSERT_TRUE(r.body_returned) << r.boot.message << r.log;
    EXPECT_EQ(result, c.result) << r.log;
    const bool refused = c.result != VelaHalSdErrorNone;
    // a refused block is tried again three times, each refused as well
    EXPECT_EQ(overclocked, refused ? 4u : 0u);
    EXPECT_EQ(vela_hal_sd_alive(), !refused);
    if (c.write) {
        const std::vector<uint8_t> after = image_block(path, 7);
        // After a refused write the image must still hold the old block, after an accepted one the
        // new data.
        EXPECT_EQ(
            std::memcmp(
                after.data(), refused ? before.data() : reinterpret_cast<uint8_t*>(buf), 512),
            0);
    } else if (!refused) {
        // The image block was read through the file before the boot, so this compares the driver's
        // data with an independent copy.
        EXPECT_EQ(std::memcmp(buf, before.data(), 512), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clocks,
    Overclock,
    ::testing::Values(
        // default speed, 25 MHz at most: 160 / (2 x 3) = 26.67 MHz is refused, / (2 x 4) = 20 taken
        OverclockCase{"SdscRead26MHz", {{"sd.kind", "sdsc"}}, 3, false, VelaHalSdErrorDataCrcFail},
        OverclockCase{"SdscWrite26MHz", {{"sd.kind", "sdsc"}}, 3, true, VelaHalSdErrorDataCrcFail},
        OverclockCase{"SdscRead20MHz", {{"sd.kind", "sdsc"}}, 4, false, VelaHalSdErrorNone},
        OverclockCase{"SdscWrite20MHz", {{"sd.kind", "sdsc"}}, 4, true, VelaHalSdErrorNone},
        // high speed, 50 MHz at most: 80 MHz (CLKDIV 1) and 160 MHz (bypass) are refused
        OverclockCase{"SdhcRead80MHz", {}, 1, false, VelaHalSdErrorDataCrcFail},
        OverclockCase{"SdhcReadBypass", {}, 0, false, VelaHalSdErrorDataCrcFail},
        OverclockCase{"SdhcRead40MHz", {}, 2, false, VelaHalSdErrorNone},
        // an SDHC card left in default speed refuses the high-speed clock
        OverclockCase{
            "DefaultSpeedSdhcRead40MHz",
            {{"sd.fault.no_hs", "1"}},
            2,
            false,
            VelaHalSdErrorDataCrcFail},
        // MMC high speed takes 52 MHz: 40 MHz (CLKDIV 2) is fine
        OverclockCase{"MmcRead40MHz", {{"sd.kind", "mmc"}}, 2, false, VelaHalSdErrorNone}),
    [](const auto& info) { return std::string(info.param.name); });

// CMD6 as the card answers it, driven through the registers on a card the driver leaves in
// default speed (an SDSC card is not switched). Status layout from the SD physical layer:
// bits 415..400 group 1 support (byte 12..13), 379..376 group 1 selection (byte 16 low nibble),
// 375..368 the structure version (byte 17).
constexpr uint32_t kCardRca = 0xB368u << 16; // the relative address the card model proposes

// Sends one command with a short response and returns the status flags that ended it; the caller
// decides whether they mean success. After a CMDREND the response is in RESP1. `extra` adds bits
// to the command register, such as CMDTRANS for a command with data.
uint32_t raw_command(uint8_t index, uint32_t arg, uint32_t extra = 0) {
    // Clears the flags of the previous command first; a stale CMDREND would otherwise end the wait
    // below at once.
    SDMMC1->ICR = 0x1FE00FFFu;
    SDMMC1->ARG = arg;
    // Has to be the last write, since CPSMEN starts the command with whatever argument is in ARG.
    SDMMC1->CMD = index | (1u << SDMMC_CMD_WAITRESP_Pos) | extra | SDMMC_CMD_CPSMEN;
    for (;;) {
        uint32_t sta = SDMMC1->STA;
        // An end flag alone is not enough: the command state machine must also have stopped, so
        // that the next command can be started.
        if ((sta & (SDMMC_STA_CMDREND | SDMMC_STA_CTIMEOUT | SDMMC_STA_CCRCFAIL)) &&
            !(sta & SDMMC_STA_CPSMACT))
            return sta;
    }
}

// CMD6 with its 64-byte status through the FIFO; false when the command or the data failed.
bool switch_status(uint32_t arg, uint8_t out[64]) {
    // Empties the FIFO, so that no leftover bytes come in front of the status.
    SDMMC1->DCTRL = SDMMC_DCTRL_FIFORST;
    // Turns the internal DMA off, so that the bytes stay in the FIFO until the loop below reads
    // them.
    SDMMC1->IDMACTRL = 0;
    SDMMC1->DTIMER = 5000000;
    SDMMC1->DLEN = 64;
    // A block size field of 6 means 2^6 = 64 bytes, the same as DLEN. DTEN is left out on purpose
    // of this set-up: CMDTRANS in the command starts the data path.
    SDMMC1->DCTRL = (6u << SDMMC_DCTRL_DBLOCKSIZE_Pos) | SDMMC_DCTRL_DTDIR;
    if (!(raw_command(6, arg, SDMMC_CMD_CMDTRANS) & SDMMC_STA_CMDREND))
        return false;
    unsigned got = 0;
    for (;;) {
        // Read before the FIFO is emptied. If DATAEND is already set in this copy, the loop below
        // takes out all that is left. Reading it afterwards could see DATAEND while bytes that
        // came in between were still in the FIFO.
        uint32_t sta = SDMMC1->STA;
        while (!(SDMMC1->STA & SDMMC_STA_RXFIFOE)) {
            uint32_t w = SDMMC1->FIFO;
            // The first byte received is the lowest byte of the word. The limit on `got` keeps the
            // copy inside the 64 bytes of the caller's array.
            for (int i = 0; i < 4 && got < 64; ++i)
                out[got++] = uint8_t(w >> (8 * i));
        }
        if (sta & (SDMMC_STA_DCRCFAIL | SDMMC_STA_DTIMEOUT | SDMMC_STA_RXOVERR))
            return false;
        // The end of the data counts as success only when all 64 bytes were taken.
        if (sta & SDMMC_STA_DATAEND)
            return got == 64;
    }
}

// Sends the three requests to one card in turn: check high speed, ask for a function it cannot
// give, then really switch. After each one the card's state shows whether anything changed, so
// their order matters: the real switch must come last.
TEST(SdSwitchFunction, CheckDoesNotSwitchAndSwitchRaisesTheLimit) {
    std::string path = make_image({9});
    uint8_t check[64]{}, set[64]{}, sdr50[64]{};
    bool check_ok = false, set_ok = false, sdr50_ok = false;
    bool hs_after_check = true, hs_after_sdr50 = false, hs_after_set = false;
    VelaHalSdError fast_read = VelaHalSdErrorOther;
    static uint32_t buf[128];
    auto r = boot(
        [&] {
            ASSERT_EQ(vela_hal_sdmmc_init_card(), VelaHalSdErrorNone);
            // Bit 31 is the mode: clear here for a check only, set in 0x80FFFFF1 for the switch.
            // The lowest digit picks the function of group 1, and F leaves a group as it is.
            check_ok = switch_status(0x00FFFFF1u, check);
            hs_after_check = sim::sdmmc1_model()->card()->high_speed();
            // function 2 of group 1 (SDR50) needs 1.8 V: refused, nothing switched
            sdr50_ok = switch_status(0x80FFFFF2u, sdr50);
            hs_after_sdr50 = sim::sdmmc1_model()->card()->high_speed();
            set_ok = switch_status(0x80FFFFF1u, set);
            hs_after_set = sim::sdmmc1_model()->card()->high_speed();
            // 160 MHz / (2 x 2) = 40 MHz: within the 50 MHz of high speed
            SDMMC1->CLKCR = (SDMMC1->CLKCR & ~SDMMC_CLKCR_CLKDIV) | 2u;
            // The same card in default speed refuses even 26.67 MHz, so a good read at 40 MHz
            // proves that the switch raised its limit.
            fast_read = vela_hal_sdmmc_read_blocks(reinterpret_cast<uint8_t*>(buf), 9, 1, 1000);
        },
        {{"sd.image", path}, {"sd.kind", "sdsc"}});
    ASSERT_TRUE(r.body_returned) << r.boot.message << r.log;
    ASSERT_TRUE(check_ok);
    // Bytes 12 and 13 together read 0x8003, which has bits 15, 1 and 0 set.
    EXPECT_EQ(check[12], 0x80);        // group 1 support: bit 15 and
    EXPECT_EQ(check[13], 0x03);        // functions 0 (default) and 1 (high speed)
    EXPECT_EQ(check[16] & 0x0F, 0x01); // high speed would be selected
    EXPECT_EQ(check[16] >> 4, 0x00);   // group 2 keeps its default
    EXPECT_EQ(check[17], 0x01);        // structure version 1
    EXPECT_FALSE(hs_after_check);
    ASSERT_TRUE(sdr50_ok);
    // A selection of 0xF is the card's answer for a function it cannot switch to. The command
    // itself and its data still succeed.
    EXPECT_EQ(sdr50[16] & 0x0F, 0x0F);
    EXPECT_FALSE(hs_after_sdr50);
    ASSERT_TRUE(set_ok);
    EXPECT_EQ(set[16] & 0x0F, 0x01);
    EXPECT_TRUE(hs_after_set);
    EXPECT_EQ(fast_read, VelaHalSdErrorNone) << r.log;
    EXPECT_EQ(std::memcmp(buf, image_block(path, 9).data(), 512), 0);
}

// An illegal command gets no response, so the first status only shows a time-out. The reason
// appears in the card status that the following CMD13 returns.
TEST(SdSwitchFunction, CardWithoutCmd6TakesItAsIllegal) {
    std::string path = make_image({});
    uint32_t cmd6_sta = 0, cmd13_sta = 0, status = 0;
    auto r = boot(
        [&] {
            ASSERT_EQ(vela_hal_sdmmc_init_card(), VelaHalSdErrorNone);
            cmd6_sta = raw_command(6, 0x80FFFFF1u);
            // CMD13 takes the card's relative address in the upper 16 bits of its argument.
            cmd13_sta = raw_command(13, kCardRca);
            // Must be read before any other command, which would overwrite the response.
            status = SDMMC1->RESP1;
        },
        {{"sd.image", path}, {"sd.kind", "sdsc"}, {"sd.fault.no_switch", "1"}});
    ASSERT_TRUE(r.body_returned) << r.boot.message << r.log;
    EXPECT_TRUE(cmd6_sta & SDMMC_STA_CTIMEOUT);
    EXPECT_TRUE(cmd13_sta & SDMMC_STA_CMDREND);
    EXPECT_TRUE(status & (1u << 22));    // ILLEGAL_COMMAND
    EXPECT_EQ((status >> 9) & 0xFu, 4u); // still in transfer
}

// ---- throughput ----

TEST(SdThroughput, FourMiBMultiBlockAgainstTheBusLimit) {
    // Moves 4 MiB in one call each way, 8192 x 512 = 4194304 bytes, and compares the time with
    // what the data lines could carry at best.
    std::string path = make_image({});
    static std::vector<uint8_t> buf(4u << 20);
    // i >> 9 is the block number, so neighbouring blocks differ and a swapped block is noticed.
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = uint8_t(i ^ (i >> 9));
    sim::Time read_ns = 0, write_ns = 0;
    VelaHalSdError w = VelaHalSdErrorOther, rd = VelaHalSdErrorOther;
    uint32_t clock = 0;
    auto r = boot(
        [&] {
            ASSERT_EQ(vela_hal_sdmmc_init_card(), VelaHalSdErrorNone);
            clock = sim::sdmmc1_model()->card_clock_hz();
            // Simulated time, so the figures do not depend on the speed of the machine that runs
            // the test.
            sim::Time t0 = sim::now();
            w = vela_hal_sdmmc_write_blocks(buf.data(), 1000, 8192, 5000);
            sim::Time t1 = sim::now();
            // Cleared so that the check afterwards sees only what the read brought in.
            std::fill(buf.begin(), buf.end(), 0);
            rd = vela_hal_sdmmc_read_blocks(buf.data(), 1000, 8192, 5000);
            sim::Time t2 = sim::now();
            write_ns = t1 - t0;
            read_ns = t2 - t1;
        },
        {{"sd.image", path}});
    ASSERT_TRUE(r.body_returned) << r.log;
    ASSERT_EQ(w, VelaHalSdErrorNone);
    ASSERT_EQ(rd, VelaHalSdErrorNone);
    // A sample instead of every byte. 4099 is 8 x 512 + 3, so each step lands 8 blocks further and
    // 3 bytes later in the block, which varies the offsets that are looked at.
    for (size_t i = 0; i < buf.size(); i += 4099)
        ASSERT_EQ(buf[i], uint8_t(i ^ (i >> 9))) << i;
    // the SDHC card in high speed at 40 MHz (160 MHz / (2 x 2)): 4 data lines carry 20 MB/s,
    // so 4 MiB take 209.7 ms at the bus limit
    ASSERT_EQ(clock, 40000000u);
    // 4194304 bytes / 20000000 bytes per second = 0.2097 s, turned into nanoseconds.
    const double limit_ns = 4194304.0 / 20e6 * 1e9;
    std::printf(
        "4 MiB at 4 bits, %u Hz: write %.3f ms (%.1f %%), read %.3f ms (%.1f %%) of the "
        "bus limit %.3f ms\n",
        clock,
        write_ns / 1e6,
        100.0 * limit_ns / double(write_ns),
        read_ns / 1e6,
        100.0 * limit_ns / double(read_ns),
        limit_ns / 1e6);
    // At least 90 % of the limit: each direction may take up to about 233 ms, so 23 ms are left
    // for commands and waits.
    EXPECT_GE(limit_ns / double(write_ns), 0.90);
    EXPECT_GE(limit_ns / double(read_ns), 0.90);
}

} // namespace

namespace {

// The low-level layer's error bits in the order of the error names (bit 0 command CRC failure,
// 1 data CRC failure, 2 command response time-out, 3 data time-out, ... 31 time-out).
struct TranslateCase {
    // Several bits may be set at once; the lowest one decides.
    uint32_t bits;
    VelaHalSdError error;
};

class Translate : public ::testing::TestWithParam<TranslateCase> {};

// Calls the translation alone, without booting the firmware. The last two cases set two bits each:
// 5 and 3 must give the data time-out of bit 3, and 2 and 1 the data CRC failure of bit 1. The
// latter is the 0x06 that a failed read logs above.
TEST_P(Translate, LowestBitNamesTheError) {
    EXPECT_EQ(vela_hal_sdmmc_translate_error(GetParam().bits), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Bits,
    Translate,
    ::testing::Values(
        TranslateCase{0, VelaHalSdErrorNone},
        TranslateCase{1u << 0, VelaHalSdErrorOther}, // command CRC failure: no value of its own
        TranslateCase{1u << 1, VelaHalSdErrorDataCrcFail},
        TranslateCase{1u << 2, VelaHalSdErrorOther}, // command response time-out
        TranslateCase{1u << 3, VelaHalSdErrorDataTimeout},
        TranslateCase{1u << 5, VelaHalSdErrorRxOverrun},
        TranslateCase{1u << 11, VelaHalSdErrorLockUnlockFailed},
        TranslateCase{1u << 24, VelaHalSdErrorInvalidVoltRange},
        TranslateCase{1u << 25, VelaHalSdErrorAddrOutOfRange},
        TranslateCase{1u << 26, VelaHalSdErrorRequestNotApplicable},
        TranslateCase{1u << 31, VelaHalSdErrorTimeout},
        TranslateCase{(1u << 5) | (1u << 3), VelaHalSdErrorDataTimeout},
        TranslateCase{(1u << 2) | (1u << 1), VelaHalSdErrorDataCrcFail}));

} // namespace
