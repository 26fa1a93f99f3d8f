// The backup SRAM as the part gives it: nothing without its bus clock, no writes while the backup
// domain is write protected, retention (BREN) behind the same protection, and contents lost with
// the main supply unless retention was on.
#include <vela_test.h>

#include <vela_hal_nvm.h>
#include <vela_reg.h>

#include "models/bkpsram/bkpsram_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace {

// Addresses and bits from the reference manual's register map.
constexpr uint32_t kBkpsram = 0x40036400;
constexpr uint32_t kRccAhb1enr = 0x46020C00 + 0x88, kBkpsramEn = 1u << 28;
constexpr uint32_t kRccAhb3enr = 0x46020C00 + 0x94, kPwrEn = 1u << 2;
constexpr uint32_t kPwrBdcr1 = 0x46020800 + 0x20, kBren = 1u << 0;
constexpr uint32_t kPwrDbpr = 0x46020800 + 0x28, kDbp = 1u << 0;

void set_bits(uint32_t address, uint32_t bits) {
    vela_mem_write32(address, vela_mem_read32(address) | bits);
}

struct GateCase {
    const char* name;
    bool clock, dbp;
    uint32_t read;   // what the firmware reads of a word holding 0x11223344
    uint32_t stored; // what the word holds after the firmware wrote 0x55AA55AA
    unsigned clock_off, protected_writes;
};
void PrintTo(const GateCase& c, std::ostream* os) {
    *os << c.name;
}

const GateCase kGates[] = {
    {"ClockOffGivesNoData", false, true, 0, 0x11223344, 2, 0},
    {"WriteProtectedDropsWrites", true, false, 0x11223344, 0x11223344, 0, 1},
    {"ClockedAndWritable", true, true, 0x11223344, 0x55AA55AA, 0, 0},
};

class BkpsramGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(BkpsramGate, AccessFromTheBus) {
    const GateCase& c = GetParam();
    uint32_t read = 0, stored = 0;
    auto r = vela_test::boot_with_body([&] {
        const uint32_t preset = 0x11223344;
        std::memcpy(sim::bkpsram_model()->data() + 8, &preset, 4);
        set_bits(kRccAhb3enr, kPwrEn);
        if (c.dbp)
            set_bits(kPwrDbpr, kDbp);
        if (c.clock)
            set_bits(kRccAhb1enr, kBkpsramEn);
        read = vela_mem_read32(kBkpsram + 8);
        vela_mem_write32(kBkpsram + 8, 0x55AA55AA);
        std::memcpy(&stored, sim::bkpsram_model()->data() + 8, 4);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message;
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(sim::bkpsram_model()->clock_off_accesses(), c.clock_off);
    EXPECT_EQ(sim::bkpsram_model()->protected_writes(), c.protected_writes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    BkpsramGate,
    ::testing::ValuesIn(kGates),
    [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

// Retention sits in the backup domain: BREN set before DBP is ignored.
TEST(BkpsramRetention, BrenTakesEffectOnlyAfterDbp) {
    uint32_t before_dbp = 99, after_dbp = 99;
    auto r = vela_test::boot_with_body([&] {
        set_bits(kRccAhb3enr, kPwrEn);
        set_bits(kPwrBdcr1, kBren);
        before_dbp = vela_mem_read32(kPwrBdcr1);
        set_bits(kPwrDbpr, kDbp);
        set_bits(kPwrBdcr1, kBren);
        after_dbp = vela_mem_read32(kPwrBdcr1);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message;
    EXPECT_EQ(before_dbp, 0u);
    EXPECT_EQ(after_dbp, kBren);
}

// A record left by a previous boot, which either ended with BREN set or not, then either a
// plain reset or a loss of the main supply.
struct RetentionCase {
    const char* name;
    uint8_t bren_left; // BREN as the previous boot left it
    bool main_power_lost;
    bool kept;
};
void PrintTo(const RetentionCase& c, std::ostream* os) {
    *os << c.name;
}

const RetentionCase kRetention[] = {
    {"ResetKeepsEvenWithoutBren", 0, false, true},
    {"PowerLossKeepsWithBren", 1, true, true},
    {"PowerLossLosesWithoutBren", 0, true, false},
};

class BkpsramPowerLoss : public ::testing::TestWithParam<RetentionCase> {
  protected:
    void SetUp() override {
        dir =
            std::filesystem::temp_directory_path() / ("vela-bkpsram-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_P(BkpsramPowerLoss, RecordAcrossTheRestart) {
    const RetentionCase& c = GetParam();
    {
        // magic, version 2, no flags, boot mode Update
        const uint32_t record[4] = {0xB00B0005, 2, 0, 1};
        std::string image(2048, '\0');
        std::memcpy(image.data(), record, sizeof(record));
        std::ofstream(dir / "bkpsram.bin", std::ios::binary) << image;
        std::ofstream(dir / "bkpsram_bren.bin", std::ios::binary) << static_cast<char>(c.bren_left);
    }
    vela_test::Options options;
    options.boot.state_dir = dir.string();
    options.boot.time_limit_s = 5; // a wait for BREN that never ends stops here
    if (c.main_power_lost)
        options.boot.settings["bkpsram.main_power_lost"] = "1";
    options.before_scheduler = [] { vela_hal_nvm_init_early(); };
    VelaHalNvmBootMode mode = VelaHalNvmBootModeNormal;
    auto r = vela_test::boot_with_body([&] { mode = vela_hal_nvm_get_boot_mode(); }, options);
    ASSERT_TRUE(r.body_returned) << r.boot.message;
    EXPECT_EQ(mode, c.kept ? VelaHalNvmBootModeUpdate : VelaHalNvmBootModeNormal);
    EXPECT_EQ(sim::bkpsram_model()->contents_lost(), !c.kept);

    // The early start switched retention on, so the next loss of power keeps the record.
    std::ifstream in(dir / "bkpsram_bren.bin", std::ios::binary);
    std::string bren((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bren, std::string(1, '\1'));
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    BkpsramPowerLoss,
    ::testing::ValuesIn(kRetention),
    [](const ::testing::TestParamInfo<RetentionCase>& info) {
        return std::string(info.param.name);
    });

} // namespace
