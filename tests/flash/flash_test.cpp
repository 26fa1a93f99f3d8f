// The internal-flash driver against the flash model: write pattern, bank selection, page-number
// edges, option bit, key sequences, misuse and every fatal time-out/flag path.
#include <vela_test.h>

#include <stm32u5xx.h>
#include <vela_hal_cortex.h>
#include <vela_hal_flash.h>
#include <vela_hal_flash_i.h>

#include "models/flash/flash_model.h"

#include <sim/core.h>
#include <sim/cpu.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using Settings = std::map<std::string, std::string>;

// Runs the body in one boot and returns when that boot is over, so a body may fill the test's
// locals by reference. If the firmware crashes or resets, the body stops part-way and
// body_returned is false; check it before using what the body collected. Pass a state folder only
// when something, such as option bytes, must outlive the boot.
vela_test::Result
boot(std::function<void()> body, const Settings& settings = {}, const std::string& state_dir = {}) {
    vela_test::Options o;
    o.boot.settings = settings;
    o.boot.state_dir = state_dir;
    o.boot.time_limit_s = 60;
    o.before_scheduler = [] { vela_hal_cortex_init_early(); }; // the cycle counter runs
    return vela_test::boot_with_body(std::move(body), o);
}

// Each byte is the seed plus 7 per position, cut to 8 bits: seed 0x11 gives 0x11, 0x18, 0x1F. As 7
// is odd, the values repeat only after 256 bytes, so two neighbouring 128-byte bursts differ and
// swapped or repeated units show up.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

// ---- write pattern ----------------------------------------------------------------------------

struct WriteCase {
    const char* name;
    uint16_t length;
    // The driver's split of the length: length / 128 bursts, then the rest rounded up to 16-byte
    // quad-words. 197 = 128 + 69 gives one burst and five quad-words, and 5 x 16 - 69 = 11 bytes
    // of padding.
    size_t bursts;
    size_t quad_words;
    size_t padding; // 0xFF bytes at the end of the last quad-word
};
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class WritePattern : public testing::TestWithParam<WriteCase> {};

// Programs one page, then walks the model's record of program operations to check their order,
// kind and count, and at last compares the whole page. Both views are needed: the page contents
// alone would not tell a burst from eight quad-words.
TEST_P(WritePattern, BurstsThenPaddedQuadWords) {
    const WriteCase c = GetParam();
    constexpr uint8_t kPage = 3;
    const uint32_t page_start = FLASH_BASE + kPage * FLASH_PAGE_SIZE;
    std::vector<sim::flash::Program> log;
    std::vector<sim::flash::Erase> erases;
    std::vector<uint8_t> page;
    const std::vector<uint8_t> data = pattern(c.length, 0x11);
    auto r = boot([&] {
        // Old contents that the erase must remove.
        std::memset(sim::flash::array() + kPage * FLASH_PAGE_SIZE, 0x5A, FLASH_PAGE_SIZE);
        vela_hal_flash_program_page(kPage, data.data(), c.length);
        // The records and the page are copied out inside the boot; the checks below work on these
        // copies.
        log = sim::flash::programs();
        erases = sim::flash::erases();
        const uint8_t* a = sim::flash::array() + kPage * FLASH_PAGE_SIZE;
        page.assign(a, a + FLASH_PAGE_SIZE);
        // The driver had to unlock the flash to erase and program; it must have locked it again by
        // the time the call returns.
        EXPECT_TRUE(sim::flash::reg(offsetof(FLASH_TypeDef, NSCR)) & FLASH_NSCR_LOCK);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;

    ASSERT_EQ(erases.size(), 1u);
    EXPECT_EQ(erases[0].bank, 1u);
    EXPECT_EQ(erases[0].page, kPage);
    EXPECT_TRUE(erases[0].ok);

    size_t bursts = 0, qws = 0;
    // Expected address of the next unit. It moves on by the size of each recorded unit, 128 or 16
    // bytes, so a gap, an overlap or a unit out of order fails at the first wrong address.
    uint32_t next = page_start;
    for (const auto& p : log) {
        EXPECT_TRUE(p.ok);
        EXPECT_EQ(p.address, next) << "units are written in order, without gaps";
        next += static_cast<uint32_t>(p.data.size());
        if (p.kind == sim::flash::Program::Burst) {
            EXPECT_EQ(qws, 0u) << "every burst comes before the first quad-word";
            ++bursts;
        } else {
            ++qws;
        }
    }
    EXPECT_EQ(bursts, c.bursts);
    EXPECT_EQ(qws, c.quad_words);
    if (c.quad_words > 0) {
        const auto& last = log.back().data;
        ASSERT_EQ(last.size(), 16u);
        for (size_t i = 0; i < 16; ++i) {
            // The data part of the last quad-word is the tail of the input. For 197 bytes with 11
            // of padding, bytes 0..4 must equal data[192..196] and bytes 5..15 must be 0xFF.
            if (i < 16 - c.padding) {
                EXPECT_EQ(last[i], data[c.length - (16 - c.padding) + i]) << "byte " << i;
            } else {
                EXPECT_EQ(last[i], 0xFF) << "padding byte " << i;
            }
        }
    }
    // The page holds the data, then erased cells.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), page.begin()));
    // Everything past the data must read as erased. The page was filled with 0x5A beforehand, so
    // an erase that was skipped or covered too little leaves 0x5A here.
    for (size_t i = c.length; i < page.size(); ++i)
        ASSERT_EQ(page[i], 0xFF) << "offset " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Lengths,
    WritePattern,
    testing::Values(
        WriteCase{"FullPage", 8192, 64, 0, 0},
        // 200 = 128 + 4 x 16 + 8: the fifth quad-word carries 8 bytes and 8 of 0xFF
        WriteCase{"Bytes200", 200, 1, 5, 8},
        WriteCase{"Bytes197", 197, 1, 5, 11},
        WriteCase{"OneByte", 1, 0, 1, 15},
        WriteCase{"OneBurst", 128, 1, 0, 0},
        WriteCase{"BurstAndOne", 129, 1, 1, 15},
        WriteCase{"OneQuadWord", 16, 0, 1, 0}),
    [](const testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.name); });

// ---- geometry ---------------------------------------------------------------------------------

struct Geometry {
    const char* name;
    Settings settings;
    uint32_t end;
    // Page of the last valid byte, which together with the end address pins the boundary from both
    // sides: end - 1 has this page and end itself has none.
    int16_t last_page; // of the byte before the end: (end - 1 - 0x08000000) / 8192
};
void PrintTo(const Geometry& c, std::ostream* os) {
    *os << c.name;
}

class FlashGeometry : public testing::TestWithParam<Geometry> {};

// Asks the driver for the page of addresses on each side of every edge. An address below the base
// or at or above the end must give -1, while 0x08001FFF and 0x08002000 show that the page changes
// after exactly 8192 bytes.
TEST_P(FlashGeometry, EndAndPageNumbers) {
    const Geometry g = GetParam();
    size_t end = 0, base = 0, page_size = 0;
    std::vector<std::pair<uint32_t, int16_t>> seen;
    const std::vector<std::pair<uint32_t, int16_t>> expected = {
        {0x08000000u, 0},
        {0x08001FFFu, 0},
        {0x08002000u, 1},
        {0x07FFFFFFu, -1},
        {0x00000000u, -1},
        {g.end - 1, g.last_page},
        {g.end, -1},
        {0xFFFFFFFFu, -1}};
    auto r = boot(
        [&] {
            end = vela_hal_flash_get_free_end_address();
            base = vela_hal_flash_get_base();
            page_size = vela_hal_flash_get_page_size();
            for (const auto& [address, page] : expected)
                seen.push_back({address, vela_hal_flash_get_page_number(address)});
        },
        g.settings);
    ASSERT_TRUE(r.body_returned) << r.boot.message;
    EXPECT_EQ(end, g.end);
    EXPECT_EQ(base, 0x08000000u);
    EXPECT_EQ(page_size, 8192u);
    // seen has one entry per expected address, in the same order, because the assertion above has
    // made sure that the body ran to its end.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(seen[i].second, expected[i].second)
            << "address 0x" << std::hex << expected[i].first;
}

// The end address follows from the part's size: 2048 KiB is 0x200000, so the end is 0x08200000. A
// size word of 0xFFFF or 0 holds no usable size, and the driver must then assume 4096 KiB.
INSTANTIATE_TEST_SUITE_P(
    Parts,
    FlashGeometry,
    testing::Values(
        // 4 MiB: 0x3FFFFF / 0x2000 = 511; 2 MiB: 0x1FFFFF / 0x2000 = 255
        Geometry{"Default4096", {}, 0x08400000u, 511},
        Geometry{"Part2048", {{"flash.size_kib", "2048"}}, 0x08200000u, 255},
        Geometry{"WordUnprogrammed", {{"flash.size_word", "0xFFFF"}}, 0x08400000u, 511},
        Geometry{"WordZero", {{"flash.size_word", "0"}}, 0x08400000u, 511}),
    [](const testing::TestParamInfo<Geometry>& i) { return std::string(i.param.name); });

// ---- banks ------------------------------------------------------------------------------------

struct BankCase {
    const char* name;
    const char* size_kib;
    uint8_t page;
    // Where the erase must land, as the model recorded it. The bank counts from 1 and the page
    // restarts at 0 in each bank, while the page passed to the driver counts through the whole
    // flash.
    unsigned bank, page_in_bank;
};
void PrintTo(const BankCase& c, std::ostream* os) {
    *os << c.name;
}

class BankSelection : public testing::TestWithParam<BankCase> {};

// Erase and programming name their target differently, so both are checked: the erase by bank and
// page within the bank, the programming by an address that ignores banks. Page 128 is bank 2 page
// 0 on a 2048 KiB part, but its address is simply FLASH_BASE + 128 x 8192 = 0x08100000.
TEST_P(BankSelection, PageOfTheRightBankIsErasedAndProgrammed) {
    const BankCase c = GetParam();
    std::vector<sim::flash::Erase> erases;
    std::vector<sim::flash::Program> log;
    const auto data = pattern(32, 0x42);
    auto r = boot(
        [&] {
            vela_hal_flash_program_page(c.page, data.data(), 32);
            erases = sim::flash::erases();
            log = sim::flash::programs();
        },
        {{"flash.size_kib", c.size_kib}});
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    ASSERT_EQ(erases.size(), 1u);
    EXPECT_EQ(erases[0].bank, c.bank);
    EXPECT_EQ(erases[0].page, c.page_in_bank);
    // 32 bytes are too few for a burst, so they go out as two quad-words.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].address, FLASH_BASE + c.page * FLASH_PAGE_SIZE);
}

// A bank is half of the part: 128 pages at 2048 KiB and 256 at 4096 KiB. Page 255 is therefore
// bank 2 page 127 on the smaller part (255 - 128) but still bank 1 on the larger one.
INSTANTIATE_TEST_SUITE_P(
    Pages,
    BankSelection,
    testing::Values(
        BankCase{"Part2048Page128IsBank2Page0", "2048", 128, 2, 0},
        BankCase{"Part2048Page127IsBank1", "2048", 127, 1, 127},
        BankCase{"Part2048Page255IsBank2Page127", "2048", 255, 2, 127},
        BankCase{"Part4096Page255IsBank1", "4096", 255, 1, 255},
        BankCase{"Part4096Page0", "4096", 0, 1, 0}),
    [](const testing::TestParamInfo<BankCase>& i) { return std::string(i.param.name); });

// ---- misuse -----------------------------------------------------------------------------------

struct MisuseCase {
    const char* name;
    Settings settings;
    // Runs inside the boot, on firmware that has been started with the settings above.
    std::function<void()> action;
    const char* message;
};
void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashMisuse : public testing::TestWithParam<MisuseCase> {};

// Wrong arguments and calls in the wrong state must stop the firmware with a failed check instead
// of returning an error, so the test looks for the crash and its text.
TEST_P(FlashMisuse, IsAFailedCheck) {
    const MisuseCase& c = GetParam();
    auto r = boot([&] { c.action(); }, c.settings);
    EXPECT_TRUE(vela_test::crashed_with(r, c.message)) << c.name;
}

// A valid source pointer, so that in the zero-length case the length is the only wrong argument.
const uint8_t kByte[1] = {0};

INSTANTIATE_TEST_SUITE_P(
    Calls,
    FlashMisuse,
    testing::Values(
        MisuseCase{
            "LengthZero",
            {},
            [] { vela_hal_flash_program_page(1, kByte, 0); },
            "vela_check failed"},
        MisuseCase{
            "Length8193",
            {},
            [] {
                // One byte more than a page holds. Static, so the buffer does not use the stack
                // that the body runs on.
                static uint8_t big[8193];
                vela_hal_flash_program_page(1, big, 8193);
            },
            "vela_check failed"},
        MisuseCase{
            "NullData",
            {},
            [] { vela_hal_flash_program_page(1, nullptr, 1); },
            "vela_check failed"},
        MisuseCase{
            "PageBeyondSmallPart",
            {{"flash.size_kib", "1024"}},
            [] { vela_hal_flash_erase(128); },
            "vela_check failed"},
        MisuseCase{
            "UnlockUnlocked",
            {},
            [] {
                // The flash starts locked, so the first unlock is the correct one and the second
                // is the misuse.
                vela_hal_flash_unlock();
                vela_hal_flash_unlock();
            },
            "vela_check failed"},
        MisuseCase{
            "OptionUnlockWhileLocked", {}, [] { vela_hal_flash_ob_unlock(); }, "vela_check failed"},
        MisuseCase{
            "OtpBlockFive",
            {},
            [] { vela_hal_flash_otp_get_block_address(static_cast<VelaHalFlashOtpBlock>(5)); },
            "vela_check failed"},
        MisuseCase{
            "OtpBlockZero",
            {},
            [] { vela_hal_flash_otp_get_block_address(static_cast<VelaHalFlashOtpBlock>(0)); },
            "vela_check failed"}),
    [](const testing::TestParamInfo<MisuseCase>& i) { return std::string(i.param.name); });

// A page in the upper half of the smaller part's range tells the two splits apart, which a page
// below 128 could not do.
TEST(FlashSizeWord, UnprogrammedWordSplitsBanksAs4096KiB) {
    // Page 200 is in bank 1 of a 4096 KiB part (it would be page 72 of bank 2 on 2048 KiB).
    std::vector<sim::flash::Erase> erases;
    auto r = boot(
        [&] {
            vela_hal_flash_erase(200);
            erases = sim::flash::erases();
        },
        {{"flash.size_word", "0xFFFF"}});
    ASSERT_TRUE(r.body_returned) << r.log;
    ASSERT_EQ(erases.size(), 1u);
    EXPECT_EQ(erases[0].bank, 1u);
    EXPECT_EQ(erases[0].page, 200u);
}

// ---- fatal paths through fault injection ------------------------------------------------------

struct FatalCase {
    const char* name;
    Settings settings;
    uint16_t length; // 0: erase only; with flash.optr: the option-bit initialisation
    const char* message;
};
void PrintTo(const FatalCase& c, std::ostream* os) {
    *os << c.name;
}

class FatalPath : public testing::TestWithParam<FatalCase> {};

// Each case injects one fault into the model and expects the driver to crash with the text of the
// step that noticed it. The distinct texts matter: they show which wait or flag check caught the
// fault, not merely that something failed.
TEST_P(FatalPath, CrashesWithItsText) {
    const FatalCase& c = GetParam();
    auto r = boot(
        [&] {
            static uint8_t data[8192];
            std::memset(data, 0x33, sizeof data);
            // This test comes first because the option cases also have length 0 and would
            // otherwise run the erase.
            if (c.settings.count("flash.optr")) {
                vela_hal_flash_init();
            } else if (c.length == 0) {
                vela_hal_flash_erase(2);
            } else {
                vela_hal_flash_program_page(2, data, c.length);
            }
        },
        c.settings);
    EXPECT_TRUE(vela_test::crashed_with(r, c.message)) << c.name;
}

// Unlock number, a colon, then the status bits to hold. vela_hal_flash_program_page unlocks once
// for its erase and again for programming, so a count of 2 lets the erase finish and hits the
// first write.
constexpr const char* kBsy = "1:0x10000";  // BSY held from the first unlock (the erase)
constexpr const char* kBsy2 = "2:0x10000"; // from the second unlock (the programming)
constexpr const char* kWdw2 = "2:0x20000";
constexpr const char* kSetOptr = "0x1FEFF8AA"; // PA15_PUPEN set

// The length picks the path: 8192 bytes are bursts only and 16 bytes are a single quad-word
// without a burst. For the stuck, untaken and error settings, 1 falls on the erase (or on the
// option programming, which has no erase before it) and 2 on the first write after the erase.
INSTANTIATE_TEST_SUITE_P(
    Faults,
    FatalPath,
    testing::Values(
        FatalCase{"ErasePreOp", {{"flash.fault.hold", kBsy}}, 0, "BSY timeout: Erase pre-op"},
        FatalCase{"EraseNeverEnds", {{"flash.fault.stuck", "1"}}, 0, "erase timeout"},
        FatalCase{"EraseWriteProtected", {{"flash.fault.error", "1:0x10"}}, 0, "vela_check failed"},
        FatalCase{"BurstPreOp", {{"flash.fault.hold", kBsy2}}, 8192, "BSY timeout: Burst pre-op"},
        FatalCase{
            "BurstNotTaken", {{"flash.fault.untaken", "2"}}, 8192, "BSY/WDW timeout: Burst write"},
        FatalCase{
            "BurstNeverEnds", {{"flash.fault.stuck", "2"}}, 8192, "BSY clear timeout: Burst write"},
        FatalCase{"BurstError", {{"flash.fault.error", "3:0x08"}}, 8192, "vela_check failed"},
        FatalCase{
            "QuadWordPreWriteBusy", {{"flash.fault.hold", kBsy2}}, 16, "BSY timeout: QW pre-write"},
        FatalCase{
            "QuadWordPreWriteWindow",
            {{"flash.fault.hold", kWdw2}},
            16,
            "WDW timeout: QW pre-write"},
        FatalCase{"QuadWordNotTaken", {{"flash.fault.untaken", "2"}}, 16, "WDW timeout: QW write"},
        FatalCase{
            "QuadWordNeverEnds", {{"flash.fault.stuck", "2"}}, 16, "BSY clear timeout: QW write"},
        FatalCase{"QuadWordError", {{"flash.fault.error", "2:0x08"}}, 16, "error: QW write"},
        FatalCase{
            "OptionPreOp",
            {{"flash.optr", kSetOptr}, {"flash.fault.hold", "0:0x10000"}},
            0,
            "BSY timeout"},
        FatalCase{
            "OptionProgramming",
            {{"flash.optr", kSetOptr}, {"flash.fault.stuck", "1"}},
            0,
            "BSY timeout: programming option bytes"},
        FatalCase{
            "OptionWriteError",
            {{"flash.optr", kSetOptr}, {"flash.fault.error", "1:0x2000"}},
            0,
            "vela_check failed"}),
    [](const testing::TestParamInfo<FatalCase>& i) { return std::string(i.param.name); });

// ---- option bit -------------------------------------------------------------------------------

TEST(FlashInit, LeavesAClearOptionBitAlone) {
    // Counts of register writes on either side of the call. Equal counts prove that the driver
    // only read the option bit; a needless unlock and lock would already make them differ, even if
    // the option value stayed the same.
    unsigned before = 0, after = 0;
    uint32_t optr = 0;
    auto r = boot([&] {
        before = sim::flash::register_writes();
        vela_hal_flash_init();
        after = sim::flash::register_writes();
        optr = sim::flash::optr();
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(after, before) << "no register written";
    EXPECT_FALSE(optr & FLASH_OPTR_PA15_PUPEN);
}

// Makes an empty folder. The process id in the name keeps test processes that run at the same time
// apart, and removing the folder first drops state left by an earlier run under the same id. The
// caller removes it at the end.
std::string temp_dir(const char* name) {
    auto p = std::filesystem::temp_directory_path() /
             (std::string("vela_flash_") + name + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string();
}

// Needs two boots that share a state folder, since the cleared bit must survive the reset. The
// folder is made before the fork so that the child and the parent use the same path.
TEST(FlashInit, ClearsASetOptionBitOnceAndReloads) {
    const std::string dir = temp_dir("optr");
    // First boot (a child process: one boot per process): the bit is set, the driver clears it
    // and the option-byte load resets the device.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The option value is given as a setting for this boot only. The parent's boot passes no
        // settings, so the value it reads there comes from what this boot saved in the folder.
        auto r = boot([] { vela_hal_flash_init(); }, {{"flash.optr", "0x1FEFF8AA"}}, dir);
        bool ok = !r.body_returned && r.boot.reason == sim::EndReason::Reset &&
                  r.boot.message.find("OBL_LAUNCH") != std::string::npos;
        // The exit status carries the verdict to the parent. _exit leaves at once, without running
        // the parent's exit handlers or flushing its copied output buffers in the child.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "first boot did not end in the option-byte reset";

    // Second boot on the same state: the bit reads clear and nothing is touched.
    unsigned before = 0, after = 0;
    uint32_t optr_reg = 0;
    auto r = boot(
        [&] {
            optr_reg = FLASH->OPTR;
            before = sim::flash::register_writes();
            vela_hal_flash_init();
            after = sim::flash::register_writes();
        },
        {},
        dir);
    ASSERT_TRUE(r.body_returned) << r.log;
    // 0x1FEFF8AA with only bit 28, PA15_PUPEN, cleared: the driver must leave the other option
    // bits as they were.
    EXPECT_EQ(optr_reg, 0x0FEFF8AAu);
    EXPECT_EQ(after, before);
    std::filesystem::remove_all(dir);
}

// ---- key sequences ----------------------------------------------------------------------------

// The reference manual's keys, as literals (not the firmware's header).
constexpr uint32_t kKey1 = 0x45670123u, kKey2 = 0xCDEF89ABu;
constexpr uint32_t kOptKey1 = 0x08192A3Bu, kOptKey2 = 0x4C5D6E7Fu;

struct KeyCase {
    const char* name;
    std::vector<std::pair<bool, uint32_t>> writes; // (option key register?, value)
    // Expected NSCR bits 31 and 30 when the boot ends, before the right keys are tried again.
    bool locked, opt_locked;
    unsigned errors;         // a wrong sequence is a bus error: the boot ends in the fault's crash
    bool locked_until_reset; // the right NSKEYR sequence is refused afterwards
};
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class KeySequence : public testing::TestWithParam<KeyCase> {};

// Writes keys straight to the registers, without the driver, and checks the lock bits. A wrong key
// ends the boot in a crash, so the state is read in a boot-end hook rather than in the body, which
// never gets past the faulting store.
TEST_P(KeySequence, LocksAsThePartDoes) {
    // Static, like the values below, because the hooks are lambdas without captures and can reach
    // only static variables.
    static KeyCase c;
    c = GetParam();
    static uint32_t nscr, cfsr, hfsr, nscr_after_retry;
    static unsigned errors;
    // Statics keep the values of the previous case when several cases run in one process, so they
    // are cleared here.
    nscr = cfsr = hfsr = nscr_after_retry = 0;
    errors = 0;
    vela_test::Options o;
    o.boot.time_limit_s = 60;
    o.before_scheduler = [] {
        vela_hal_cortex_init_early();
        sim::on_boot_end([] {
            nscr = sim::flash::reg(offsetof(FLASH_TypeDef, NSCR));
            errors = sim::flash::key_errors();
            cfsr = sim::bus_read(0xE000ED28u, 4);
            hfsr = sim::bus_read(0xE000ED2Cu, 4);
            // The right keys after a wrong sequence, still before any reset: refused.
            if (errors) {
                // Goes through the simulator's bus because the firmware has ended by now. The
                // first pair is for NSKEYR and the second for OPTKEYR; the order matters, as
                // option keys are only accepted once the flash itself is unlocked.
                sim::bus_write(0x40022008u, kKey1, 4);
                sim::bus_write(0x40022008u, kKey2, 4);
                sim::bus_write(0x40022010u, kOptKey1, 4);
                sim::bus_write(0x40022010u, kOptKey2, 4);
                nscr_after_retry = sim::flash::reg(offsetof(FLASH_TypeDef, NSCR));
            }
        });
    };
    bool after_writes = false;
    auto r = vela_test::boot_with_body(
        [&] {
            for (auto [opt, v] : c.writes) {
                if (opt)
                    FLASH->OPTKEYR = v;
                else
                    FLASH->NSKEYR = v;
            }
            after_writes = true;
        },
        o);
    EXPECT_EQ((nscr & (1u << 31)) != 0, c.locked) << std::hex << "NSCR 0x" << nscr;
    EXPECT_EQ((nscr & (1u << 30)) != 0, c.opt_locked) << std::hex << "NSCR 0x" << nscr;
    EXPECT_EQ(errors, c.errors);
    if (c.errors) {
        EXPECT_FALSE(after_writes) << "the wrong key's store faults at once";
        // BusFault is not enabled this early: the bus error escalates to HardFault.
        EXPECT_TRUE(vela_test::crashed_with(r, "HardFault", "ISR HardFault")) << c.name;
        EXPECT_TRUE(cfsr & (1u << 10)) << std::hex << "CFSR 0x" << cfsr << ": IMPRECISERR";
        EXPECT_TRUE(hfsr & (1u << 30)) << std::hex << "HFSR 0x" << hfsr << ": FORCED";
        // A wrong NSKEYR sequence shuts the flash until reset, so even the right keys leave LOCK
        // set. Option keys sent while locked shut only the option bytes: there the right NSKEYR
        // keys still clear LOCK.
        EXPECT_EQ((nscr_after_retry & (1u << 31)) != 0, c.locked_until_reset)
            << "NSCR after the right keys";
        EXPECT_TRUE(nscr_after_retry & (1u << 30)) << "the option bytes stay locked";
        EXPECT_EQ(sim::flash::key_errors(), c.errors) << "no second bus error once locked out";
    } else {
        ASSERT_TRUE(r.body_returned) << r.log;
    }
}

// Only the first wrong store happens in each failing case, as it faults at once: with reversed
// keys the second key is never written. In KeyWhileUnlocked the first two writes unlock, and the
// third one is the error that locks the flash again.
INSTANTIATE_TEST_SUITE_P(
    Sequences,
    KeySequence,
    testing::Values(
        KeyCase{"Unlock", {{false, kKey1}, {false, kKey2}}, false, true, 0, false},
        KeyCase{
            "UnlockAndOptions",
            {{false, kKey1}, {false, kKey2}, {true, kOptKey1}, {true, kOptKey2}},
            false,
            false,
            0,
            false},
        KeyCase{"WrongKey", {{false, 0x12345678u}}, true, true, 1, true},
        KeyCase{"FirstKeyOffByOne", {{false, kKey1 + 1}, {false, kKey2}}, true, true, 1, true},
        KeyCase{"KeysReversed", {{false, kKey2}, {false, kKey1}}, true, true, 1, true},
        KeyCase{
            "KeyWhileUnlocked",
            {{false, kKey1}, {false, kKey2}, {false, kKey1}},
            true,
            true,
            1,
            true},
        KeyCase{
            "OptionKeysWhileLocked", {{true, kOptKey1}, {true, kOptKey2}}, true, true, 1, false}),
    [](const testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

// ---- the model refuses what the part refuses --------------------------------------------------

TEST(FlashModel, RefusesWrongProgrammingSequences) {
    // One step of a sequence, not an independent case: control bits and programmed cells carry
    // over from step to step, so the steps cannot be reordered or dropped freely.
    struct Step {
        const char* name;
        std::function<void()> act;
        uint32_t flags; // error flags afterwards (NSSR & 0xFA)
    };
    const uint32_t a = FLASH_BASE + 5 * FLASH_PAGE_SIZE;
    const uint32_t otp = FLASH_OTP_BASE + 0x40;
    // Writes v to all four words of a quad-word and waits for BSY to clear, so that the error
    // flags are final when the caller reads them.
    auto qw = [](uint32_t addr, uint32_t v) {
        for (uint32_t i = 0; i < 4; ++i)
            vela_mem_write32(addr + 4u * i, v);
        while (FLASH->NSSR & FLASH_NSSR_BSY) {
        }
    };
    const std::vector<Step> steps = {
        {"StoreWithoutPG", [&] { vela_mem_write32(a, 1); }, FLASH_NSSR_PGSERR},
        {"HalfWordStore",
         [&] {
             // PG stays set from here to the last step, where it is what makes the erase illegal.
             FLASH->NSCR |= FLASH_NSCR_PG;
             vela_reg_write(a, 1, 2);
         },
         FLASH_NSSR_SIZERR},
        {"StoreWithErrorPending",
         [&] {
             // The byte store is refused and leaves its flag set. The word store after it would be
             // fine on its own, but with an error pending it adds PGSERR, so both flags are
             // expected.
             vela_reg_write(a, 1, 1); // SIZERR, left uncleared
             vela_mem_write32(a, 1);
         },
         FLASH_NSSR_SIZERR | FLASH_NSSR_PGSERR},
        {"WordOutsideTheQuadWord",
         [&] {
             // The second store skips a + 4, so the words do not follow each other. The refused
             // words must leave the cells erased, or the next step could not program them without
             // an error.
             vela_mem_write32(a, 1);
             vela_mem_write32(a + 8, 2);
         },
         FLASH_NSSR_PGAERR},
        {"QuadWordOnErasedCells", [&] { qw(a, 0x11111111u); }, 0},
        {"QuadWordOnProgrammedCells", [&] { qw(a, 0x22222222u); }, FLASH_NSSR_PROGERR},
        {"ZerosOnProgrammedCells", [&] { qw(a, 0); }, 0},
        {"BurstNotOn128Bytes",
         [&] {
             // a is the start of a page and so a multiple of 128; a + 144 is 16 bytes into the
             // next 128-byte block, where a burst may not begin.
             FLASH->NSCR |= FLASH_NSCR_BWR;
             vela_mem_write32(a + 128 + 16, 1);
         },
         FLASH_NSSR_PGAERR},
        {"OtpOnce",
         [&] {
             // Back to quad-word mode, since BWR is still set from the step before.
             FLASH->NSCR &= ~FLASH_NSCR_BWR;
             qw(otp, 0x01020304u);
         },
         0},
        {"OtpTwice", [&] { qw(otp, 0x0A0B0C0Du); }, FLASH_NSSR_PROGERR},
        {"OtpBurst",
         [&] {
             FLASH->NSCR |= FLASH_NSCR_BWR;
             // The offset 0x80 is a multiple of 128, so alignment is not the reason for the
             // refusal here: the OTP area takes no bursts at all.
             vela_mem_write32(FLASH_OTP_BASE + 0x80, 1);
         },
         FLASH_NSSR_PGAERR},
        {"EraseWithPG",
         [&] { FLASH->NSCR = (FLASH->NSCR & ~FLASH_NSCR_BWR) | FLASH_NSCR_PER | FLASH_NSCR_STRT; },
         FLASH_NSSR_PGSERR},
    };
    std::vector<uint32_t> seen;
    uint32_t cells = 1, otp_word = 0;
    auto r = boot([&] {
        FLASH->NSKEYR = FLASH_KEY1;
        FLASH->NSKEYR = FLASH_KEY2;
        for (const auto& s : steps) {
            // Flags are cleared by writing ones. Without this, an error from the step before would
            // still be pending and would make the next store fail as well. The mask 0xFA below
            // leaves out bit 0, the end-of-operation flag, which is no error.
            FLASH->NSSR = 0xFBu;
            s.act();
            seen.push_back(FLASH->NSSR & 0xFAu);
        }
        cells = vela_mem_read32(a);
        otp_word = vela_mem_read32(otp);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    ASSERT_EQ(seen.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(seen[i], steps[i].flags) << steps[i].name << ": NSSR 0x" << std::hex << seen[i];
    EXPECT_EQ(cells, 0u) << "zeros may be written over programmed cells";
    EXPECT_EQ(otp_word, 0x01020304u) << "the OTP keeps its first value";
}

// ---- provisioning -----------------------------------------------------------------------------

TEST(FlashProvisioning, OtpBlocksUniqueIdAndSizeFromSettings) {
    // Gives the same OTP area two sources, a file and a setting for one block, to show which one
    // wins and what is read where neither has data.
    const std::string dir = temp_dir("prov");
    const std::string otp_file = dir + "/otp.bin";
    {
        std::ofstream f(otp_file, std::ios::binary);
        // Each byte is its own offset cut to 8 bits, so a value read back shows where it came
        // from: offset 0x104 holds 0x04. The file ends at 0x110, inside the third 128-byte block,
        // which leaves the fourth without data.
        for (int i = 0; i < 0x110; ++i)
            f.put(static_cast<char>(i & 0xFF));
    }
    std::vector<uint32_t> blocks;
    uint32_t b1 = 0, b2 = 0, b3 = 0, b4_first = 0, uid0 = 0, uid1 = 0, uid2 = 0;
    uint16_t size = 0;
    auto r = boot(
        [&] {
            for (auto b :
                 {VelaHalOtpBlockOtp1,
                  VelaHalOtpBlockOtp2,
                  VelaHalOtpBlockOtp3,
                  VelaHalOtpBlockOtp4})
                blocks.push_back(vela_hal_flash_otp_get_block_address(b));
            // Words are read in little-endian order: the setting's bytes 13 37 02 04 come back as
            // 0x04023713.
            b1 = vela_mem_read32(blocks[0]);
            b2 = vela_mem_read32(blocks[1]);
            b3 = vela_mem_read32(blocks[2] + 4);
            b4_first = vela_mem_read32(blocks[3]);
            uid0 = vela_mem_read32(UID_BASE);
            uid1 = vela_mem_read32(UID_BASE + 4);
            uid2 = vela_mem_read32(UID_BASE + 8);
            size = vela_mem_read16(FLASHSIZE_BASE);
        },
        {{"otp.file", otp_file},
         {"otp.block.2", "1337020401"},
         {"uid", "00112233445566778899AABB"},
         {"flash.size_kib", "2048"}},
        dir);
    ASSERT_TRUE(r.body_returned) << r.boot.message << r.log;
    // Four blocks of 128 bytes each, so the addresses are 0x80 apart.
    EXPECT_EQ(blocks, (std::vector<uint32_t>{0x0BFA0000u, 0x0BFA0080u, 0x0BFA0100u, 0x0BFA0180u}));
    EXPECT_EQ(b1, 0x03020100u);       // from the file
    EXPECT_EQ(b2, 0x04023713u);       // the block setting replaces the file's block 2
    EXPECT_EQ(b3, 0x07060504u);       // file bytes 0x104..0x107
    EXPECT_EQ(b4_first, 0xFFFFFFFFu); // beyond the file (0x110 bytes)
    EXPECT_EQ(uid2, 0x00112233u);     // most significant word
    EXPECT_EQ(uid1, 0x44556677u);
    EXPECT_EQ(uid0, 0x8899AABBu);
    EXPECT_EQ(size, 0x0800u);
    std::filesystem::remove_all(dir);
}

} // namespace

namespace {

// The protected range includes both of its ends, so page 3 is refused while page 4, just past it,
// is erased. The good erase comes first because the refused one ends the boot.
TEST(FlashProtection, ErasingAProtectedPageIsAFailedCheck) {
    static std::vector<sim::flash::Erase> erases;
    vela_test::Options o;
    o.boot.time_limit_s = 10;
    o.before_scheduler = [] {
        vela_hal_cortex_init_early();
        // Copied at the end of the boot, because the body stops at the failed check and cannot
        // copy the list itself.
        sim::on_boot_end([] { erases = sim::flash::erases(); });
    };
    auto r = vela_test::boot_with_body(
        [] {
            sim::flash::protect(1, 2, 3); // pages 2..3 of bank 1
            vela_hal_flash_erase(4);      // outside: fine
            vela_hal_flash_erase(3);
        },
        o);
    EXPECT_TRUE(vela_test::crashed_with(r, "vela_check failed"));
    // The refused erase is recorded too, with ok false: the driver did start it and crashed on the
    // error that the flash reported.
    ASSERT_EQ(erases.size(), 2u);
    EXPECT_TRUE(erases[0].ok);
    EXPECT_EQ(erases[1].page, 3u);
    EXPECT_FALSE(erases[1].ok);
}

} // namespace
