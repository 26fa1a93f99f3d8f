// The clock tree: 160 MHz from PLL1 on the crystal, the tick rate after the switch, the kernel
// clock figures, and every failed check of the bring-up reproduced by its fault option.
#include <vela_test.h>
#include <vela_test_early.h>

#include <core/kernel.h>
#include <stm32u5xx.h>

#include "models/flash/flash_model.h"
#include "models/pwr/pwr_model.h"
#include "models/rcc/rcc_model.h"

#include <sim/core.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

// Gives a register's byte offset inside the RCC block, the form in which this test asks the RCC
// model for a register's value instead of reading it through the RCC pointer.
#define RCC_OFF(r) offsetof(RCC_TypeDef, r)

// Each call builds a fresh object, so a test may change its copy freely. The settings are model
// options by name, such as rcc.entry_pll1 set to 1; an empty map leaves the models at their
// defaults. The early bring-up runs ahead of the test body, so a body can start with
// vela_hal_clock_init.
vela_test::Options options(std::map<std::string, std::string> settings = {}) {
    vela_test::Options o;
    o.boot.settings = std::move(settings);
    o.boot.time_limit_s = 60;
    o.before_scheduler = vela_test::early_bring_up;
    return o;
}

TEST(Clock, InitReaches160MHz) {
    // The body copies its readings into these variables and they are compared after the boot. They
    // start at 0, which none of the expected values equals, so a reading that was never taken
    // cannot pass.
    uint32_t cpu = 0, core = 0, sys = 0, hclk = 0, p1 = 0, p2 = 0, p3 = 0, pll_p = 0, load = 0;
    uint32_t ctrl = 0, acr = 0, cr = 0;
    unsigned range = 0;
    sim::Time slept = 0;
    auto r = vela_test::boot_with_body(
        [&] {
            // The starting rate is pinned first, so the 160 MHz read after the call must be the
            // work of the init.
            EXPECT_EQ(sim::cpu_hz(), 4000000u);
            vela_hal_clock_init();
            cpu = sim::cpu_hz();
            // SystemCoreClock is a variable that software has to update, while the neighbouring
            // readings come from the models. Checking both catches a clock switch that leaves the
            // software's figure stale.
            core = SystemCoreClock;
            sys = sim::rcc::sysclk_hz();
            hclk = sim::rcc::hclk_hz();
            p1 = sim::rcc::pclk1_hz();
            p2 = sim::rcc::pclk2_hz();
            p3 = sim::rcc::pclk3_hz();
            pll_p = sim::rcc::pll1_p_hz();
            range = sim::pwr::vos_range();
            acr = FLASH->ACR;
            load = SysTick->LOAD;
            ctrl = SysTick->CTRL;
            cr = RCC->CR;
            // The delay is timed in device time, so the speed of the host does not affect the
            // bounds checked below.
            const sim::Time t0 = sim::now();
            vela_delay_ms(100);
            slept = sim::now() - t0;
        },
        options());
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(cpu, 160000000u);
    EXPECT_EQ(core, 160000000u);
    EXPECT_EQ(sys, 160000000u);
    EXPECT_EQ(hclk, 160000000u);
    EXPECT_EQ(p1, 160000000u);
    EXPECT_EQ(p2, 160000000u);
    EXPECT_EQ(p3, 160000000u);
    EXPECT_EQ(pll_p, 160000000u);
    EXPECT_EQ(range, 1u);
    // The latency field starts at bit 0, so the masked value is directly the number of wait
    // states.
    EXPECT_EQ(acr & FLASH_ACR_LATENCY, 4u);
    // SysTick counts from LOAD down to 0, which makes a period of LOAD + 1 cycles: 160000000 /
    // 160000 gives 1000 ticks a second.
    EXPECT_EQ(load, 159999u);
    EXPECT_TRUE(ctrl & SysTick_CTRL_TICKINT_Msk);
    EXPECT_TRUE(cr & RCC_CR_HSIRDY);
    EXPECT_TRUE(cr & RCC_CR_MSIKRDY);
    EXPECT_TRUE(sim::rcc::lse_ready());
    // The kernel tick runs at 1 kHz on the new clock: a 100 ms delay lasts 100 to 101 ticks.
    EXPECT_GE(slept, 100 * sim::kMs);
    // The spare millisecond allows for a delay that begins partway through a tick period.
    EXPECT_LE(slept, 101 * sim::kMs);
    bool logged = false;
    // The tag and the ending must be in the same line. The size test has to come before the
    // compare, because size() - 7 is unsigned and would wrap on a line shorter than the seven
    // characters of "Init OK".
    for (const auto& line : vela_test::lines(r.log))
        logged |= line.find("[VelaHalClock]") != std::string::npos && line.size() >= 7 &&
                  line.compare(line.size() - 7, 7, "Init OK") == 0;
    EXPECT_TRUE(logged) << r.log;
}

// The image is entered with the system already on PLL1 at 160 MHz (after a jump or a loader).
TEST(Clock, InitEnteredOnPll1Reaches160MHz) {
    uint32_t entry_hz = 0, entry_sws = 0, cpu = 0, sws = 0, hclk = 0;
    auto r = vela_test::boot_with_body(
        [&] {
            // These two readings prove that the option took effect; without them the test could
            // pass by repeating the ordinary 4 MHz start.
            entry_hz = sim::cpu_hz();
            entry_sws = (sim::rcc::reg(RCC_OFF(CFGR1)) >> 2) & 3u; // SWS: 3 is PLL1
            // PLL1 cannot be reconfigured while it drives the system clock, so the init meets a
            // different problem here than on a start from MSIS, yet must end in the same state.
            vela_hal_clock_init();
            cpu = sim::cpu_hz();
            sws = (sim::rcc::reg(RCC_OFF(CFGR1)) >> 2) & 3u;
            hclk = sim::rcc::hclk_hz();
        },
        options({{"rcc.entry_pll1", "1"}}));
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(entry_hz, 160000000u);
    EXPECT_EQ(entry_sws, 3u);
    EXPECT_EQ(cpu, 160000000u);
    EXPECT_EQ(sws, 3u);
    EXPECT_EQ(hclk, 160000000u);
}

TEST(Clock, KernelClockFrequencies) {
    uint32_t sd = 0, sai = 0;
    auto r = vela_test::boot_with_body(
        [&] {
            vela_hal_clock_init();
            // Both selectors are cleared before the new values go in, because SAI1SEL is several
            // bits wide and an old value would mix with the 2. The other fields of CCIPR2 keep
            // their contents. With these values both peripherals take PLL1's P output, the source
            // the frequency query accepts.
            RCC->CCIPR2 = (RCC->CCIPR2 & ~(RCC_CCIPR2_SDMMCSEL | RCC_CCIPR2_SAI1SEL)) |
                          RCC_CCIPR2_SDMMCSEL | (2u << RCC_CCIPR2_SAI1SEL_Pos);
            sd = vela_hal_clock_get_freq(VelaHalClockHwSdMmc12);
            sai = vela_hal_clock_get_freq(VelaHalClockHwSAI1);
        },
        options());
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(sd, 160000000u);
    EXPECT_EQ(sai, 160000000u);
}

// One call that must crash: the action runs after a good clock init, and the message is the text
// the crash has to report.
struct FreqMisuse {
    const char* name;
    std::function<void()> action;
    const char* message;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const FreqMisuse& c, std::ostream* os) {
    *os << c.name;
}

class ClockGetFreqMisuse : public testing::TestWithParam<FreqMisuse> {};

// The init completes before the action, so a crash with the expected text is put down to the
// frequency query and not to the clock start.
TEST_P(ClockGetFreqMisuse, Crashes) {
    auto r = vela_test::boot_with_body(
        [&] {
            vela_hal_clock_init();
            GetParam().action();
        },
        options());
    EXPECT_TRUE(vela_test::crashed_with(r, GetParam().message)) << GetParam().name;
}

// SdMmcNotOnPll1P alters nothing before its query: the selector as the init leaves it is already
// one the query refuses. The last argument turns each case's name into the test's name, so names
// must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ClockGetFreqMisuse,
    testing::Values(
        FreqMisuse{
            "UnknownHardware",
            [] { vela_hal_clock_get_freq(static_cast<VelaHalClockHW>(2)); },
            "Unknown hardware"},
        FreqMisuse{
            "SdMmcNotOnPll1P",
            [] { vela_hal_clock_get_freq(VelaHalClockHwSdMmc12); },
            "vela_check failed"},
        FreqMisuse{
            "SaiNotOnPll1P",
            [] {
                RCC->CCIPR2 |= 4u << RCC_CCIPR2_SAI1SEL_Pos; // HSI16
                vela_hal_clock_get_freq(VelaHalClockHwSAI1);
            },
            "vela_check failed"},
        FreqMisuse{
            "PllNotTimesTen",
            [] {
                // The source is made valid first. Otherwise the query would already fail as in
                // SdMmcNotOnPll1P, with the same message, and the multiplier would go untested.
                RCC->CCIPR2 |= RCC_CCIPR2_SDMMCSEL;
                RCC->CFGR1 &= ~RCC_CFGR1_SW; // back to MSIS so PLL1 may stop
                // The order matters: PLL1 cannot be stopped while it is the system clock, and its
                // multiplier may be changed only while it is stopped.
                RCC->CR &= ~RCC_CR_PLL1ON;
                // PLL1N holds the multiplier minus one, so 11 means times 12, where times ten
                // would be 9.
                RCC->PLL1DIVR =
                    (RCC->PLL1DIVR & ~RCC_PLL1DIVR_PLL1N) | (11u << RCC_PLL1DIVR_PLL1N_Pos);
                vela_hal_clock_get_freq(VelaHalClockHwSdMmc12);
            },
            "vela_check failed"}),
    [](const testing::TestParamInfo<FreqMisuse>& i) { return std::string(i.param.name); });

// ---- every failed check of the bring-up -------------------------------------------------------

struct Snapshot {
    // The hardware state at the end of a boot, with hz as the CPU rate. A failed check never
    // returns to the test body, so the readings cannot be taken there.
    uint32_t cr = 0, bdcr = 0, cfgr1 = 0, pll1cfgr = 0, vosr = 0, acr = 0, hz = 0;
};

// The setting names the model option that makes one step fail. The predicate then looks for two
// things: the failing step was begun, and the following one was not.
struct FailCase {
    const char* name;
    const char* setting;
    std::function<bool(const Snapshot&)> stopped_there; // where the bring-up stopped
};
void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.name;
}

class ClockFailedCheck : public testing::TestWithParam<FailCase> {};

// The failures share one crash message, so the message alone cannot tell which check fired. The
// register snapshot does that.
TEST_P(ClockFailedCheck, IsReproducibleByItsFaultOption) {
    const FailCase& c = GetParam();
    // Static storage lets the nested callbacks, which capture nothing, write to it.
    static Snapshot snap;
    auto o = options({{c.setting, "1"}});
    // This replaces the hook set by options(), so it has to call the early bring-up itself. The
    // snapshot is registered here because it must be in place before the body crashes.
    o.before_scheduler = [] {
        vela_test::early_bring_up();
        sim::on_boot_end([] {
            snap.cr = sim::rcc::reg(RCC_OFF(CR));
            snap.bdcr = sim::rcc::reg(RCC_OFF(BDCR));
            snap.cfgr1 = sim::rcc::reg(RCC_OFF(CFGR1));
            snap.pll1cfgr = sim::rcc::reg(RCC_OFF(PLL1CFGR));
            snap.vosr = sim::pwr::reg(offsetof(PWR_TypeDef, VOSR));
            snap.acr = sim::flash::reg(offsetof(FLASH_TypeDef, ACR));
            snap.hz = sim::cpu_hz();
        });
    };
    auto r = vela_test::boot_with_body([] { vela_hal_clock_init(); }, o);
    EXPECT_TRUE(vela_test::crashed_with(r, "vela_check failed")) << c.name;
    EXPECT_TRUE(c.stopped_there(snap))
        << std::hex << "CR 0x" << snap.cr << " BDCR 0x" << snap.bdcr << " CFGR1 0x" << snap.cfgr1
        << " VOSR 0x" << snap.vosr << " ACR 0x" << snap.acr;
}

// The cases follow the order of the bring-up, and each predicate borrows its upper limit from the
// next step. For example, Hse expects HSEON set, HSERDY clear and LSEON still clear, while Lse
// expects LSEON set and PLL1CFGR untouched.
INSTANTIATE_TEST_SUITE_P(
    Faults,
    ClockFailedCheck,
    testing::Values(
        FailCase{
            "FlashLatency",
            "flash.latency_fail",
            [](const Snapshot& s) {
                // Wait states are raised before the voltage and the clock, so a failure here
                // leaves the voltage range field at its starting 0.
                return (s.acr & FLASH_ACR_LATENCY) == 0 && (s.vosr & PWR_VOSR_VOS) == 0;
            }},
        FailCase{
            "VoltageScale",
            "pwr.vos_fail",
            [](const Snapshot& s) {
                return (s.vosr & PWR_VOSR_VOS) == PWR_REGULATOR_VOLTAGE_SCALE1 &&
                       !(s.vosr & PWR_VOSR_VOSRDY) && !(s.cr & RCC_CR_HSEON);
            }},
        FailCase{
            "Hse",
            "rcc.hse_fail",
            [](const Snapshot& s) {
                return (s.cr & RCC_CR_HSEON) && !(s.cr & RCC_CR_HSERDY) &&
                       !(s.bdcr & RCC_BDCR_LSEON);
            }},
        FailCase{
            "Lse",
            "rcc.lse_fail",
            [](const Snapshot& s) {
                return (s.bdcr & RCC_BDCR_LSEON) && !(s.bdcr & RCC_BDCR_LSERDY) && s.pll1cfgr == 0;
            }},
        FailCase{
            "EpodBooster",
            "pwr.boost_fail",
            [](const Snapshot& s) {
                // The booster has to be ready before PLL1 is turned on, so PLL1ON must still be
                // clear.
                return (s.vosr & PWR_VOSR_BOOSTEN) && !(s.vosr & PWR_VOSR_BOOSTRDY) &&
                       !(s.cr & RCC_CR_PLL1ON);
            }},
        FailCase{
            "Pll1Lock",
            "rcc.pll_fail",
            [](const Snapshot& s) {
                // SW still at 0 shows that the system clock was not handed to a PLL that has no
                // lock.
                return (s.cr & RCC_CR_PLL1ON) && !(s.cr & RCC_CR_PLL1RDY) &&
                       (s.cfgr1 & RCC_CFGR1_SW) == 0;
            }},
        FailCase{
            "SwitchToPll1",
            "rcc.sws_fail",
            [](const Snapshot& s) {
                // SW is the requested source and SWS the one in use: 3 against 0 means the switch
                // was asked for but never happened, and the CPU rate confirms it.
                return (s.cfgr1 & RCC_CFGR1_SW) == 3 && (s.cfgr1 & RCC_CFGR1_SWS) == 0 &&
                       s.hz != 160000000u;
            }},
        FailCase{
            "Hsi16",
            "rcc.hsi_fail",
            [](const Snapshot& s) {
                // HSI16 is started after the switch, so the CPU already runs at full speed when
                // this check fails.
                return (s.cr & RCC_CR_HSION) && !(s.cr & RCC_CR_HSIRDY) && s.hz == 160000000u;
            }},
        FailCase{
            "Msik",
            "rcc.msik_fail",
            [](const Snapshot& s) {
                return (s.cr & RCC_CR_HSIRDY) && (s.cr & RCC_CR_MSIKON) && !(s.cr & RCC_CR_MSIKRDY);
            }}),
    [](const testing::TestParamInfo<FailCase>& i) { return std::string(i.param.name); });

} // namespace

namespace {

// The PWR model is the oracle of the USB bring-up: boosters come up only in ranges 1 and 2,
// the USB booster only with USB power on.
TEST(PwrModel, BoostersNeedTheHighVoltageRanges) {
    struct Step {
        const char* name;
        uint32_t vosr;  // written to VOSR
        uint32_t ready; // ready bits expected 100 us later
    };
    // Each step writes the whole register, so enable bits do not carry over from the step before.
    // The last step keeps the three enable bits of UsbBoost and changes only the range, which ties
    // the loss of both ready flags to the range.
    const std::vector<Step> steps = {
        {"BoostInRange4", PWR_VOSR_BOOSTEN, PWR_VOSR_VOSRDY},
        {"Range1", PWR_REGULATOR_VOLTAGE_SCALE1, PWR_VOSR_VOSRDY},
        {"BoostInRange1",
         PWR_REGULATOR_VOLTAGE_SCALE1 | PWR_VOSR_BOOSTEN,
         PWR_VOSR_VOSRDY | PWR_VOSR_BOOSTRDY},
        {"UsbBoostWithoutUsbPower",
         PWR_REGULATOR_VOLTAGE_SCALE1 | PWR_VOSR_BOOSTEN | PWR_VOSR_USBBOOSTEN,
         PWR_VOSR_VOSRDY | PWR_VOSR_BOOSTRDY},
        {"UsbBoost",
         PWR_REGULATOR_VOLTAGE_SCALE1 | PWR_VOSR_BOOSTEN | PWR_VOSR_USBPWREN | PWR_VOSR_USBBOOSTEN,
         PWR_VOSR_VOSRDY | PWR_VOSR_BOOSTRDY | PWR_VOSR_USBBOOSTRDY},
        {"Range3DropsBoth",
         PWR_REGULATOR_VOLTAGE_SCALE3 | PWR_VOSR_BOOSTEN | PWR_VOSR_USBPWREN | PWR_VOSR_USBBOOSTEN,
         PWR_VOSR_VOSRDY},
    };
    // VOSR also reads back the enable bits and the range; the mask leaves just the flags that the
    // steps list.
    constexpr uint32_t kReady = PWR_VOSR_VOSRDY | PWR_VOSR_BOOSTRDY | PWR_VOSR_USBBOOSTRDY;
    std::vector<uint32_t> seen;
    // Starts at 1 so that the expected 0 has to come from a real reading.
    uint32_t without_clock = 1;
    auto r = vela_test::boot_with_body(
        [&] {
            PWR->VOSR = PWR_VOSR_BOOSTEN; // PWR clock still off: ignored
            // The model is asked directly, so the answer does not depend on the PWR bus clock,
            // which is still off.
            without_clock = sim::pwr::reg(offsetof(PWR_TypeDef, VOSR)) & PWR_VOSR_BOOSTEN;
            vela_hal_bus_enable(VelaHalBusPWR);
            // The EPOD booster's clock: PLL1's source (MSIS, 4 MHz) divided by 1.
            RCC->PLL1CFGR = 1u << RCC_PLL1CFGR_PLL1SRC_Pos;
            for (const auto& s : steps) {
                PWR->VOSR = s.vosr;
                vela_delay_us(100);
                seen.push_back(PWR->VOSR & kReady);
            }
        },
        options());
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(without_clock, 0u);
    // The sizes must agree before the loop uses one index for both lists.
    ASSERT_EQ(seen.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(seen[i], steps[i].ready)
            << steps[i].name << std::hex << ": VOSR ready bits 0x" << seen[i];
}

} // namespace

namespace {

// The LSE lives in the backup domain: after a reset it is still running and the clock start
// does not wait for it again.
TEST(Clock, LseKeepsRunningAcrossAReset) {
    // The process id keeps test processes that run side by side out of each other's state.
    auto dir =
        std::filesystem::temp_directory_path() / ("vela_clock_lse_" + std::to_string(getpid()));
    // Process ids are reused, and state left by an earlier run would spoil the first boot's clean
    // start.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The first boot runs in a child process, so its changes to memory are lost with it and the
    // state directory is the only thing handed to the second boot.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto o = options();
        o.boot.state_dir = dir.string();
        auto r = vela_test::boot_with_body([] { vela_hal_clock_init(); }, o);
        // _exit ends the child without running the parent's exit handlers or the remaining tests;
        // the result travels back as the exit status.
        _exit(r.body_returned ? 0 : 1);
    }
    int status = 0;
    // The second boot must not start until the child has finished with the directory.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "first boot";

    bool ready_before = false;
    sim::Time took = 0;
    auto o = options();
    o.boot.state_dir = dir.string();
    auto r = vela_test::boot_with_body(
        [&] {
            // Read before the init, since afterwards a ready LSE would not show whether it had
            // kept running or was started anew.
            ready_before = sim::rcc::lse_ready();
            const sim::Time t0 = sim::now();
            vela_hal_clock_init();
            took = sim::now() - t0;
        },
        o);
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_TRUE(ready_before);
    EXPECT_LT(took, 20 * sim::kMs) << "no wait for a crystal start (100 ms)";
    std::filesystem::remove_all(dir);
}

} // namespace
