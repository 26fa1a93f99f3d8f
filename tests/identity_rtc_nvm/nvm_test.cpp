// The persistent record in backup SRAM: rebuild, migration, flags and the log level they set.
#include <vela_test.h>

#include <core/log.h>
#include <version/version.h>
#include <vela_hal_nvm.h>
#include <vela_reg.h>

#include "models/bkpsram/bkpsram_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Plants a chosen record in the backup SRAM model, runs the firmware's early start on it and
// checks what the record, the log level and the boot log look like afterwards. The struct mirrors
// the stored layout, so records go in and out by memcpy. Planting, early init and the snapshot
// happen before the scheduler, in that order; the later init and the getters run in the boot body.
// Assertions wait until the boot has returned.
struct Record {
    uint32_t magic, version, flags;
    uint8_t boot_mode, pad[3];
    uint32_t fault_data, switch_pos, version_ptr;
};
// Three words, one byte with three of padding, then three words: 12 + 4 + 12 = 28. Any other size
// would shift the fields that memcpy moves.
static_assert(sizeof(Record) == 28);

constexpr uint32_t kMagic = 0xB00B0005;

struct NvmCase {
    const char* name;
    Record before;
    // Also decides whether the log must contain the reset message.
    bool rebuilt;
    Record after; // version_ptr is checked separately: always this image's record
    VelaLogLevel level;
};

void PrintTo(const NvmCase& c, std::ostream* os) {
    *os << c.name;
}

// A record is rebuilt for a foreign magic or version 0, and then loses its flags, boot mode and
// data. Version 1 is raised to 2 with the rest kept, and version 3 stays 3. Bit 0 of the flags
// selects the Debug level: 0x9 has it, while 0x6 and 0x8 do not.
const NvmCase kCases[] = {
    {"NeverWritten",
     {0, 0, 0, 0, {}, 0, 0, 0},
     true,
     {kMagic, 2, 0, 0, {}, 0, 0, 0},
     VelaLogLevelInfo},
    {"VersionZeroIsInvalid",
     {kMagic, 0, 0x1, 1, {}, 0x20001000, 9, 0},
     true,
     {kMagic, 2, 0, 0, {}, 0, 0, 0},
     VelaLogLevelInfo},
    {"ForeignMagic",
     {0xB00B0004, 2, 0x1, 1, {}, 5, 6, 0},
     true,
     {kMagic, 2, 0, 0, {}, 0, 0, 0},
     VelaLogLevelInfo},
    {"VersionOneMigrates",
     {kMagic, 1, 0x6, 1, {}, 0x08001234, 3, 0},
     false,
     {kMagic, 2, 0x6, 1, {}, 0x08001234, 3, 0},
     VelaLogLevelInfo},
    {"VersionOneWithDebugFlag",
     {kMagic, 1, 0x1, 0, {}, 0, 0, 0},
     false,
     {kMagic, 2, 0x1, 0, {}, 0, 0, 0},
     VelaLogLevelDebug},
    {"CurrentVersionKept",
     {kMagic, 2, 0x8, 1, {}, 77, 4, 0xDEAD},
     false,
     {kMagic, 2, 0x8, 1, {}, 77, 4, 0},
     VelaLogLevelInfo},
    {"LaterVersionAcceptedUnchanged",
     {kMagic, 3, 0x9, 1, {}, 0x11, 0x22, 0},
     false,
     {kMagic, 3, 0x9, 1, {}, 0x11, 0x22, 0},
     VelaLogLevelDebug},
};

class NvmStart : public ::testing::TestWithParam<NvmCase> {};

TEST_P(NvmStart, RecordAfterEarlyStart) {
    const NvmCase& c = GetParam();
    Record after{};
    uintptr_t version_address = 0;
    VelaLogLevel level = VelaLogLevelNone;
    bool debug_flag = false;
    VelaHalNvmBootMode boot_mode = VelaHalNvmBootModeNormal;

    vela_test::Options options;
    options.before_scheduler = [&] {
        uint8_t* bkpsram = sim::bkpsram_model()->data();
        // Must precede the early init, which then finds the record as if an earlier boot had left
        // it.
        std::memcpy(bkpsram, &c.before, sizeof(Record));
        vela_hal_nvm_init_early();
        // Taken right after the early init, so that nothing the later init does can be mistaken
        // for its work.
        std::memcpy(&after, bkpsram, sizeof(Record));
        level = vela_log_get_level();
    };
    auto r = vela_test::boot_with_body(
        [&] {
            vela_hal_nvm_init();
            // The stored field has 32 bits, so the expected value is the image address and not the
            // host pointer.
            version_address = vela_mem_image_address(version_get());
            debug_flag = vela_hal_nvm_is_flag_set(VelaHalNvmFlagDebug);
            boot_mode = vela_hal_nvm_get_boot_mode();
        },
        options);
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;

    EXPECT_EQ(after.magic, c.after.magic);
    EXPECT_EQ(after.version, c.after.version);
    EXPECT_EQ(after.flags, c.after.flags);
    EXPECT_EQ(after.boot_mode, c.after.boot_mode);
    EXPECT_EQ(after.fault_data, c.after.fault_data);
    EXPECT_EQ(after.switch_pos, c.after.switch_pos);
    EXPECT_EQ(after.version_ptr, static_cast<uint32_t>(version_address))
        << "every start points the record at this image's version";
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(sim::bkpsram_model()->clock_off_accesses(), 0u) << "backup SRAM read unclocked";
    EXPECT_EQ(sim::bkpsram_model()->protected_writes(), 0u);
    // The getter must agree with bit 0 of the expected record, the same bit that sets the level.
    EXPECT_EQ(debug_flag, (c.after.flags & 1) != 0);
    EXPECT_EQ(boot_mode, static_cast<VelaHalNvmBootMode>(c.after.boot_mode));

    auto messages = vela_test::messages(r.log);
    bool reported = vela_test::find_message(messages, "Data was reset") != std::string::npos;
    // Checked both ways: a kept record must not be reported as reset.
    EXPECT_EQ(reported, c.rebuilt);
    EXPECT_NE(vela_test::find_message(messages, "Init OK"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Records,
    NvmStart,
    ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<NvmCase>& info) { return std::string(info.param.name); });

TEST(Nvm, FlagsBeyondTheWordAreClearAndFaultDataIsStored) {
    std::string flags;
    uint32_t stored = 0;
    vela_test::Options options;
    options.before_scheduler = [] {
        // With every flag bit set, a 0 for flag 32 or 40 can only come from the range being
        // respected, not from a clear bit.
        Record r{kMagic, 2, 0xFFFFFFFF, 0, {}, 0, 0, 0};
        std::memcpy(sim::bkpsram_model()->data(), &r, sizeof(r));
        vela_hal_nvm_init_early();
    };
    auto r = vela_test::boot_with_body(
        [&] {
            // Flags 0, 3, 4 and 31 lie within the 32-bit word and give 1, while 32 and 40 lie
            // beyond it, hence 111100.
            for (unsigned flag : {0u, 3u, 4u, 31u, 32u, 40u}) {
                flags += vela_hal_nvm_is_flag_set(static_cast<VelaHalNvmFlag>(flag)) ? '1' : '0';
            }
            vela_hal_nvm_set_fault_data(0x0800ABCD);
            // fault_data starts at byte 16, after three words and the boot mode with its padding.
            std::memcpy(&stored, sim::bkpsram_model()->data() + 16, 4);
        },
        options);
    ASSERT_TRUE(r.body_returned) << r.boot.message;
    EXPECT_EQ(flags, "111100");
    EXPECT_EQ(stored, 0x0800ABCDu);
}

} // namespace
