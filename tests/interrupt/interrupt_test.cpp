// Interrupt dispatch: the names table, the vector table's layout, registration and release of
// handlers with their line priorities, and the misuse that crashes.
#include <vela_test.h>
#include <vela_test_early.h>

#include <core/check.h>
#include <core/critical.h>
#include <core/kernel.h>

#include <vela_hal_bus.h>
#include <vela_hal_clock.h>
#include <vela_hal_cortex.h>
#include <vela_hal_interrupt.h>
#include <vela_hal_resources.h>
#include <stm32u5xx.h>

#include <sim/core.h>
#include <sim/cpu.h>

#include "models/rcc/rcc_model.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

extern "C" {
// Declared here with C linkage so that the tests can compare their addresses with the entries of
// g_pfnVectors. Default_Handler is the value expected for a line nobody handles; the others must
// sit in their own slots.
void Default_Handler(void);
void TAMP_IRQHandler(void);
void FPU_IRQHandler(void);
void Reset_Handler(void);
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void SVC_Handler(void);
void DebugMon_Handler(void);
void PendSV_Handler(void);
void SysTick_Handler(void);
}

namespace {

using vela_test::boot_with_body;
using vela_test::crash_of;

TEST(InterruptNames, SpotChecks) {
    struct Case {
        unsigned number;
        const char* name; // null: no name
    };
    const Case cases[] = {
        {0, nullptr},
        {1, nullptr},
        {2, "NMI"},
        {3, "HardFault"},
        {4, "MemMgmt"},
        {5, "BusFault"},
        {6, "UsageFault"},
        {7, "SecureFault"},
        {8, nullptr},
        {9, nullptr},
        {10, nullptr},
        {11, "SVC"},
        {12, "DebugMon"},
        {13, nullptr},
        {14, "PendSV"},
        {15, "SysTick"},
        {16, "WWDG"},
        {20, "TAMP"},
        {44, nullptr},
        {45, "GPDMA1_Channel0"},
        {94, "SDMMC1"},
        {96, "GPDMA1_Channel8"},
        {109, nullptr},
        {111, "FPU"},
        {113, nullptr},
        {116, "I2C4_ER"},
        {124, nullptr},
        {125, nullptr},
        {130, "LPDMA1_Channel0"},
        {141, "LSECSSD"},
        {142, "USART6"},
        {147, "HSPI1"},
        {148, nullptr},
        {255, nullptr},
    };
    for (const auto& c : cases) {
        const char* got = vela_hal_interrupt_get_name(static_cast<uint8_t>(c.number));
        if (c.name) {
            // Stops the test here, because the string comparison below needs a real pointer.
            ASSERT_NE(got, nullptr) << "exception " << c.number;
            EXPECT_STREQ(got, c.name) << "exception " << c.number;
        } else {
            // The message is streamed only when the check fails, and then the pointer is not null,
            // so printing it as a string works.
            EXPECT_EQ(got, nullptr) << "exception " << c.number << " is " << got;
        }
    }
}

// Entry 0 is left out of the comparison because on this core it holds the initial stack pointer,
// not a handler. SecureFault, entry 7, is expected to fall to Default_Handler, while the reserved
// entries 8 to 10 and 13 must be null.
TEST(VectorTable, ExceptionsAndLinesSitWhereTheCpuLooksForThem) {
    using Handler = void (*)(void);
    const Handler exceptions[16] = {
        nullptr,
        Reset_Handler,
        NMI_Handler,
        HardFault_Handler,
        MemManage_Handler,
        BusFault_Handler,
        UsageFault_Handler,
        Default_Handler,
        nullptr,
        nullptr,
        nullptr,
        SVC_Handler,
        DebugMon_Handler,
        nullptr,
        PendSV_Handler,
        SysTick_Handler};
    for (int i = 1; i < 16; i++) {
        EXPECT_EQ(g_pfnVectors[i], exceptions[i]) << "exception " << i;
    }
    // The lines with handlers of their own: the 38 dispatched ones (TIM5 at 48, OCTOSPI1 at
    // 76), tamper, FPU and the 16 external lines of the GPIO module (11 to 26).
    std::set<int> own = {78, 29, 30, 31,  32,  33,  34,  35,  36, 80, 81, 82,  83, 84,
                         85, 86, 87, 114, 115, 116, 117, 118, 61, 62, 63, 126, 64, 65,
                         9,  66, 67, 68,  98,  110, 106, 73,  48, 76, 4,  95};
    for (int exti = 11; exti <= 26; exti++) {
        own.insert(exti);
    }
    // A set swallows duplicates, so a line typed twice, or one already inside 11 to 26, would
    // leave fewer than 56 entries. The count guards the list itself before the table is judged by
    // it.
    ASSERT_EQ(own.size(), 56u);
    std::set<Handler> distinct;
    for (int line = 0; line < 132; line++) {
        Handler h = g_pfnVectors[16 + line];
        if (own.count(line)) {
            EXPECT_NE(h, Default_Handler) << "line " << line;
            EXPECT_NE(h, nullptr) << "line " << line;
            distinct.insert(h);
        } else {
            EXPECT_EQ(h, Default_Handler) << "line " << line;
        }
    }
    EXPECT_EQ(distinct.size(), own.size()); // no two lines share a handler
    EXPECT_EQ(g_pfnVectors[16 + 4], TAMP_IRQHandler);
    EXPECT_EQ(g_pfnVectors[16 + 95], FPU_IRQHandler);
}

// What a handler leaves behind. The handlers are plain functions, so their results go to globals,
// which are read after the run has ended. Nothing sets the counts back to zero, and the exact
// counts expected below hold only as long as no other test lets isr_a or isr_b run first.
struct Seen {
    int calls = 0;
    void* context = nullptr;
};
Seen g_a, g_b;
void isr_a(void* context) {
    g_a.calls++;
    g_a.context = context;
}
void isr_b(void* context) {
    g_b.calls++;
    g_b.context = context;
}

// Takes one line through its whole life: register, fire, release, fire while released, register
// again with another handler, fire. The exact call counts carry the result. A request that got
// through while the line was released would add a call to isr_a, and one that outlived the new
// registration would add a call to isr_b.
TEST(InterruptDispatch, RegisterDispatchReleaseAndRegisterAgain) {
    static int context_a = 1, context_b = 2;
    // Starts as true, the opposite of what is expected, so a body that stops early cannot pass the
    // check.
    static bool enabled_after_release = true;
    static uint8_t priority_b = 0;
    auto r = boot_with_body([] {
        vela_hal_interrupt_set_isr_ex(
            VelaHalInterruptIdUsart1, VelaHalInterruptPriorityHigh, isr_a, &context_a);
        // High gives 10 - 1 = 9, stored in the upper four bits as 0x90. Lowest, further down,
        // gives 10 + 3 = 13, stored as 0xD0. A larger number is less urgent on this core.
        EXPECT_EQ(sim::irq_priority(61), (10 - 1) << 4); // 10 minus the priority, 4 bits
        sim::irq_pend(61);
        // The barrier makes the core take the pended interrupt before the next statement. Without
        // it the release below could come before the handler has run.
        __ISB();
        // A null handler releases the slot and disables the line. Releasing has to come before the
        // next registration, since registering on an occupied slot crashes.
        vela_hal_interrupt_set_isr(VelaHalInterruptIdUsart1, nullptr, nullptr);
        enabled_after_release = sim::irq_enabled(61);
        sim::irq_pend(61); // a disabled line is not taken
        __ISB();
        vela_hal_interrupt_set_isr_ex(
            VelaHalInterruptIdUsart1, VelaHalInterruptPriorityLowest, isr_b, &context_b);
        priority_b = sim::irq_priority(61);
        sim::irq_pend(61);
        __ISB();
    });
    EXPECT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(g_a.calls, 1);
    EXPECT_EQ(g_a.context, &context_a);
    EXPECT_FALSE(enabled_after_release);
    // Registering again cleared the request left pending while the line was released.
    EXPECT_EQ(g_b.calls, 1);
    EXPECT_EQ(g_b.context, &context_b);
    EXPECT_EQ(priority_b, (10 + 3) << 4);
}

// Registration without an explicit priority chooses one by whether the scheduler runs: 4, stored
// as 0x40, before it starts and 10, stored as 0xA0, afterwards. The two halves use different lines
// because an occupied slot cannot be registered again.
TEST(InterruptDispatch, DefaultPriorityFollowsTheScheduler) {
    static uint8_t before = 0, after = 0;
    vela_test::Options options;
    options.before_scheduler = [] {
        vela_hal_interrupt_set_isr(VelaHalInterruptIdUsart2, isr_a, nullptr);
        before = sim::irq_priority(62);
    };
    auto r = boot_with_body(
        [] {
            vela_hal_interrupt_set_isr(VelaHalInterruptIdUsart3, isr_a, nullptr);
            after = sim::irq_priority(63);
        },
        options);
    EXPECT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(before, 4 << 4); // KamiSama before the scheduler runs
    EXPECT_EQ(after, 10 << 4); // Normal once it runs
}

// Negative numbers are the core's own exceptions, counted as exception number minus 16: PendSV is
// 14 - 16 = -2, and the memory, bus and usage faults are -12, -11 and -10. The statics start with
// values that fail their checks, so a body that never reaches the reads cannot pass.
TEST(InterruptInit, PrioritiesEnablesAndFaults) {
    static uint8_t tamp = 0xFF, pendsv = 0, fpu = 0;
    static bool tamp_on = false, fpu_on = false, mem = false, bus = false, usage = false;
    static uint32_t fpuimr_before = 0, fpuimr = 0xFFFFFFFF;
    auto r = boot_with_body([] {
        RCC->APB3ENR |= RCC_APB3ENR_SYSCFGEN; // as the bring-up leaves it
        fpuimr_before = sim::bus_read(0x46000408, 4);
        vela_hal_interrupt_init();
        tamp = sim::irq_priority(4);
        pendsv = sim::irq_priority(-2);
        fpu = sim::irq_priority(95);
        tamp_on = sim::irq_enabled(4);
        fpu_on = sim::irq_enabled(95);
        mem = sim::irq_enabled(-12);
        bus = sim::irq_enabled(-11);
        usage = sim::irq_enabled(-10);
        fpuimr = sim::bus_read(0x46000408, 4);
    });
    EXPECT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(tamp, 0);
    EXPECT_EQ(pendsv, 15 << 4);
    EXPECT_EQ(fpu, 15 << 4);
    EXPECT_TRUE(tamp_on);
    EXPECT_TRUE(fpu_on);
    EXPECT_TRUE(mem && bus && usage);
    // Shows that some of the six enable bits were set beforehand; otherwise finding them clear
    // afterwards would prove nothing about the init call.
    EXPECT_NE(fpuimr_before & 0x3Fu, 0u);
    EXPECT_EQ(fpuimr & 0x3Fu, 0u); // every floating-point exception source masked
    EXPECT_NE(r.log.find("[I][VelaHalInterrupt] \x1b[0mInit OK\r\n"), std::string::npos) << r.log;
}

// Pends each exception by hand with no failure behind it. Reaching the end of the body proves that
// the handlers return, and the missing CSS text proves that they checked for a real failure before
// they reported one.
TEST(ExceptionHandlers, ClockSecurityAndDebugMonitorReturnWhenNothingFailed) {
    static uint64_t taken = 0;
    auto r = boot_with_body([] {
        vela_hal_interrupt_init();
        uint64_t before = sim::cpu_handlers_taken();
        sim::irq_pend(-14); // NMI without an HSE clock failure
        __ISB();
        sim::irq_pend(4); // tamper line without an LSE clock failure
        __ISB();
        sim::irq_pend(-4); // debug monitor
        __ISB();
        taken = sim::cpu_handlers_taken() - before;
    });
    EXPECT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    // A lower bound, because the counter covers the handlers the core takes in this span, and
    // others may run besides the three pended here.
    EXPECT_GE(taken, 3u);
    EXPECT_EQ(r.log.find("CSS"), std::string::npos);
}

// Clock security: the RCC model stops an oscillator at a device time, after the clock set-up
// that bring_up_clocks runs as the firmware's start-up does; the body arms the security system,
// as the firmware itself never does.
constexpr uint32_t kFailMs = 500;

// The interrupt init is needed as well as the clocks: it enables the tamper line, through which an
// LSE failure reaches its handler.
void bring_up_clocks() {
    vela_hal_clock_init();
    vela_hal_interrupt_init();
}

// Options for a run in which the oscillator named by the key fails at 500 ms. The bodies wait 1000
// ms, so the failure falls inside the wait, and the limit of 2 s leaves room for a body that
// survives it to finish. With alive set, the model reports the failure while the LSE keeps
// running.
vela_test::Options clock_failure(const char* key, bool alive = false) {
    vela_test::Options options;
    options.before_scheduler = vela_test::early_bring_up;
    options.boot.settings[key] = std::to_string(kFailMs);
    if (alive)
        options.boot.settings["rcc.lse_css_alive"] = "1";
    options.boot.time_limit_s = 2;
    return options;
}

// The formatted Error line of the interrupt module, prefix and colours as the sinks get them.
std::string error_line(const std::string& text) {
    return "\x1b[0;31m[E][VelaHalInterrupt] \x1b[0m" + text + "\r\n";
}

// The body arms the HSE security system and waits. The failure at 500 ms raises the NMI, whose
// handler logs one error and resets the device, so the wait never finishes. This has to be an
// orderly reset, not a crash, hence the check that the log holds no crash report.
TEST(ExceptionHandlers, HseClockFailureResetsFromTheNmi) {
    static bool was_on_pll = false;
    auto r = boot_with_body(
        [] {
            bring_up_clocks();
            // Both status bits set mean that the PLL drives the core. That makes the later check
            // for zero, which stands for MSIS, evidence of a real switch.
            was_on_pll = (RCC->CFGR1 & RCC_CFGR1_SWS) == RCC_CFGR1_SWS;
            RCC->CR |= RCC_CR_CSSON;
            vela_delay_ms(1000);
        },
        clock_failure("rcc.hse_css_at"));
    EXPECT_TRUE(was_on_pll);
    EXPECT_FALSE(r.body_returned);
    EXPECT_EQ(r.boot.reason, sim::EndReason::Reset) << r.boot.message << "\n" << r.log;
    // the handler's own work runs at the fallback clock (MSIS) before it resets
    EXPECT_GE(r.boot.end_time, kFailMs * sim::kMs);
    EXPECT_LT(r.boot.end_time, kFailMs * sim::kMs + 3 * sim::kMs);
    EXPECT_NE(r.log.find(error_line("HSE CSS fired: resetting system")), std::string::npos)
        << r.log;
    EXPECT_FALSE(crash_of(r.log).found) << r.log;
    // The handler cleared the flag; the part had moved the system to MSIS with the HSE off.
    EXPECT_EQ(sim::rcc::reg(offsetof(RCC_TypeDef, CIFR)) & RCC_CIFR_CSSF, 0u);
    // Read from the model by register offset: the run is over, and the model still holds what the
    // handler left behind at the reset.
    EXPECT_EQ(sim::rcc::reg(offsetof(RCC_TypeDef, CR)) & (RCC_CR_HSEON | RCC_CR_HSERDY), 0u);
    EXPECT_EQ(sim::rcc::reg(offsetof(RCC_TypeDef, CFGR1)) & RCC_CFGR1_SWS, 0u);
}

struct LseCase {
    const char* name;
    bool alive;
    const char* text;
    sim::EndReason reason;
};

void PrintTo(const LseCase& c, std::ostream* os) {
    *os << c.name;
}

class LseClockFailure : public ::testing::TestWithParam<LseCase> {};

uint32_t g_bdcr_after = 0;

// Runs the tamper handler with the LSE either dead or still running. A dead LSE must lead to a
// reset during the wait. With a live one the handler only logs, and the body goes on to record
// BDCR for the checks.
TEST_P(LseClockFailure, TamperHandlerActsOnWhatIsLeft) {
    const LseCase& c = GetParam();
    // The cases share this global, so a value from an earlier case must not stand in for one this
    // run never wrote.
    g_bdcr_after = 0;
    auto r = boot_with_body(
        [] {
            bring_up_clocks();
            RCC->BDCR |= RCC_BDCR_LSECSSON;
            vela_delay_ms(1000);
            g_bdcr_after = RCC->BDCR;
        },
        clock_failure("rcc.lse_css_at", c.alive));
    EXPECT_EQ(r.boot.reason, c.reason) << c.name << ": " << r.boot.message << "\n" << r.log;
    EXPECT_NE(r.log.find(error_line(c.text)), std::string::npos) << c.name << "\n" << r.log;
    // The first and last match are the same only if there is a single one. Both searches would
    // also agree on no match at all, but the check above has already ruled that out.
    EXPECT_EQ(r.log.find("CSS fired"), r.log.rfind("CSS fired")) << c.name << ": one line only";
    EXPECT_FALSE(crash_of(r.log).found) << c.name << "\n" << r.log;
    if (c.alive) {
        EXPECT_TRUE(r.body_returned) << c.name;
        // Switched off and back on around the check, with the LSE still running.
        EXPECT_TRUE(g_bdcr_after & RCC_BDCR_LSECSSON) << c.name;
        EXPECT_TRUE(g_bdcr_after & RCC_BDCR_LSERDY) << c.name;
        EXPECT_TRUE(g_bdcr_after & RCC_BDCR_LSECSSD) << c.name;
    } else {
        EXPECT_FALSE(r.body_returned) << c.name;
        EXPECT_GE(r.boot.end_time, kFailMs * sim::kMs) << c.name;
        // One millisecond is enough here, against three for the HSE: the LSE does not clock the
        // core, so the handler is not slowed down.
        EXPECT_LT(r.boot.end_time, kFailMs * sim::kMs + sim::kMs) << c.name;
        const uint32_t bdcr = sim::rcc::reg(offsetof(RCC_TypeDef, BDCR));
        EXPECT_EQ(bdcr & (RCC_BDCR_LSECSSON | RCC_BDCR_LSERDY), 0u) << c.name;
        EXPECT_TRUE(bdcr & RCC_BDCR_LSECSSD) << c.name;
    }
}

// Until is how a run ends once its body has returned, so it goes with the live LSE, and Reset with
// the dead one.
INSTANTIATE_TEST_SUITE_P(
    ExceptionHandlers,
    LseClockFailure,
    ::testing::Values(
        LseCase{"Dead", false, "LSE CSS fired: resetting system", sim::EndReason::Reset},
        LseCase{"Alive", true, "LSE CSS fired: but LSE is alive", sim::EndReason::Until}),
    [](const ::testing::TestParamInfo<LseCase>& info) { return std::string(info.param.name); });

// With the security systems off the same failures raise nothing: an LSE just stops, and an HSE
// that clocks the core stops the device.
struct UnwatchedCase {
    const char* name;
    const char* key;
    bool alive;
    sim::EndReason reason;
    // Compared with the masked register, so it holds either 0 or the bit itself, not 1. A case
    // that ends in Halt never uses it, because its body does not get as far as reading BDCR.
    uint32_t lserdy_after;
};

void PrintTo(const UnwatchedCase& c, std::ostream* os) {
    *os << c.name;
}

class UnwatchedClockFailure : public ::testing::TestWithParam<UnwatchedCase> {};

// The same failures as above, but the body does not arm either security system. Neither the log
// nor the flags, CSSF for the HSE and LSECSSD for the LSE, may show a trace of them.
TEST_P(UnwatchedClockFailure, RaisesNothing) {
    const UnwatchedCase& c = GetParam();
    g_bdcr_after = 0;
    auto r = boot_with_body(
        [] {
            bring_up_clocks();
            vela_delay_ms(1000);
            g_bdcr_after = RCC->BDCR;
        },
        clock_failure(c.key, c.alive));
    EXPECT_EQ(r.boot.reason, c.reason) << c.name << ": " << r.boot.message << "\n" << r.log;
    EXPECT_EQ(r.log.find("CSS"), std::string::npos) << c.name << "\n" << r.log;
    EXPECT_EQ(sim::rcc::reg(offsetof(RCC_TypeDef, CIFR)) & RCC_CIFR_CSSF, 0u) << c.name;
    // A stopped core cannot run the rest of the body, so this case is judged by the end message
    // and by a stop between 500 and 501 ms.
    if (c.reason == sim::EndReason::Halt) {
        EXPECT_NE(r.boot.message.find("core clock stopped"), std::string::npos) << c.name;
        EXPECT_GE(r.boot.end_time, kFailMs * sim::kMs) << c.name;
        EXPECT_LT(r.boot.end_time, kFailMs * sim::kMs + sim::kMs) << c.name;
    } else {
        EXPECT_TRUE(r.body_returned) << c.name;
        EXPECT_EQ(g_bdcr_after & RCC_BDCR_LSERDY, c.lserdy_after) << c.name;
        EXPECT_EQ(g_bdcr_after & RCC_BDCR_LSECSSD, 0u) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ExceptionHandlers,
    UnwatchedClockFailure,
    ::testing::Values(
        UnwatchedCase{"HseStopsTheCore", "rcc.hse_css_at", false, sim::EndReason::Halt, 0},
        UnwatchedCase{"LseStops", "rcc.lse_css_at", false, sim::EndReason::Until, 0},
        UnwatchedCase{"LseAlive", "rcc.lse_css_at", true, sim::EndReason::Until, RCC_BDCR_LSERDY}),
    [](const ::testing::TestParamInfo<UnwatchedCase>& info) {
        return std::string(info.param.name);
    });

// The default handler holds the core for good, so the run is expected to use up its whole time
// limit, which is kept short for that reason. No crash report appears, since the handler does not
// go through the crash path.
TEST(ExceptionHandlers, LineWithoutHandlerNeverReturns) {
    vela_test::Options options;
    options.boot.time_limit_s = 0.05;
    auto r = boot_with_body(
        [] {
            // Sets bit 0 of the first enable word directly, because the registration call would
            // also install a handler.
            sim::bus_write(0xE000E100, 1u << 0, 4); // WWDG, a line nobody handles
            sim::irq_pend(0);
            __ISB();
        },
        options);
    EXPECT_FALSE(r.body_returned);
    EXPECT_EQ(r.boot.reason, sim::EndReason::TimeLimit) << r.boot.message;
    EXPECT_EQ(crash_of(r.log).found, false);
}

// Critical sections: which mechanism each context gets, and that the exit undoes it.
struct CriticalSeen {
    __VelaCriticalInfo info{};
    uint32_t primask_in = 0, basepri_in = 0, primask_out = 0, basepri_out = 0;
};

// Enters and leaves one critical section in the context of the caller and samples both mask
// registers inside it and after it. The info from the entry must go back to the exit, which needs
// it to undo the right mechanism.
CriticalSeen observe_critical() {
    CriticalSeen s;
    s.info = __vela_critical_enter();
    s.primask_in = sim::cpu_primask();
    s.basepri_in = sim::cpu_basepri();
    __vela_critical_exit(s.info);
    s.primask_out = sim::cpu_primask();
    s.basepri_out = sim::cpu_basepri();
    return s;
}

CriticalSeen g_before_scheduler, g_thread, g_isr, g_masked;
uint32_t g_nested_basepri = 0, g_after_inner_exit = 0;

// Before the scheduler runs, the section masks through PRIMASK; in a thread or a handler it raises
// BASEPRI instead. A thread that has masked interrupts itself counts as an interrupt, and its
// PRIMASK must still be set after the exit, because the section may not enable what its caller
// disabled.
TEST(Critical, EachContextGetsItsMechanism) {
    vela_test::Options options;
    options.before_scheduler = [] { g_before_scheduler = observe_critical(); };
    auto r = boot_with_body(
        [] {
            g_thread = observe_critical();
            // Nesting in a thread goes through the kernel's count.
            __VelaCriticalInfo outer = __vela_critical_enter();
            __VelaCriticalInfo inner = __vela_critical_enter();
            g_nested_basepri = sim::cpu_basepri();
            __vela_critical_exit(inner);
            g_after_inner_exit = sim::cpu_basepri();
            __vela_critical_exit(outer);
            // From an interrupt handler.
            vela_hal_interrupt_set_isr(
                VelaHalInterruptIdUart4, [](void*) { g_isr = observe_critical(); }, nullptr);
            sim::irq_pend(64);
            __ISB();
            // With interrupts masked in a thread: treated like an interrupt.
            __disable_irq();
            g_masked = observe_critical();
            __enable_irq();
        },
        options);
    EXPECT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;

    struct Case {
        const char* name;
        const CriticalSeen& seen;
        bool from_isr, kernel_running;
        // Only whether a mask is set is compared, not its value. BASEPRI after the exit has no
        // column because it must be zero in each context.
        bool primask_in, basepri_in, primask_out;
    };
    const Case cases[] = {
        {"before the scheduler", g_before_scheduler, false, false, true, false, false},
        {"thread", g_thread, false, true, false, true, false},
        {"interrupt handler", g_isr, true, true, false, true, false},
        {"thread with interrupts masked", g_masked, true, true, true, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.seen.info.from_isr, c.from_isr) << c.name;
        EXPECT_EQ(c.seen.info.kernel_running, c.kernel_running) << c.name;
        EXPECT_EQ(c.seen.primask_in != 0, c.primask_in) << c.name;
        EXPECT_EQ(c.seen.basepri_in != 0, c.basepri_in) << c.name;
        EXPECT_EQ(c.seen.primask_out != 0, c.primask_out) << c.name;
        EXPECT_EQ(c.seen.basepri_out, 0u) << c.name; // the mask is given back
    }
    // Checked first because two zeros would satisfy the comparison below without any masking.
    EXPECT_NE(g_nested_basepri, 0u);
    EXPECT_EQ(g_after_inner_exit, g_nested_basepri); // still inside the outer section
}

// Misuse: each crashes with the generic check message, from the registering thread or, for an
// empty slot, from the line's own handler.
struct MisuseCase {
    // The action is a plain function pointer, so the cases use lambdas without captures. The
    // origin is the context the crash report must name: the test thread, or the handler of the
    // line that fired.
    const char* name;
    void (*act)();
    const char* origin;
};

void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}

class InterruptMisuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(InterruptMisuse, Crashes) {
    static MisuseCase c;
    // Assigned separately on purpose. An initialiser on the static would run only once and leave
    // every later case repeating the first. It is static so that the body, which captures nothing,
    // can reach it.
    c = GetParam();
    auto r = boot_with_body([] { c.act(); });
    EXPECT_TRUE(vela_test::crashed_with(r, "vela_check failed", c.origin)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Interrupt,
    InterruptMisuse,
    ::testing::Values(
        MisuseCase{
            "SecondRegistration",
            [] {
                vela_hal_interrupt_set_isr(VelaHalInterruptIdSdMmc1, isr_a, nullptr);
                // Fails because the slot is still taken; a release with a null handler in between
                // would make the same call valid.
                vela_hal_interrupt_set_isr(VelaHalInterruptIdSdMmc1, isr_b, nullptr);
            },
            "Test"},
        MisuseCase{
            "IdPastTheTable",
            [] { vela_hal_interrupt_set_isr(VelaHalInterruptIdMax, isr_a, nullptr); },
            "Test"},
        MisuseCase{
            "IdWithoutLine",
            [] { vela_hal_interrupt_set_isr(VelaHalInterruptIdGPU2D, isr_a, nullptr); },
            "Test"},
        MisuseCase{
            "UnknownPriority",
            [] {
                // By the rule of 10 minus the priority, 4 would give 6, which fits into the four
                // bits. The crash therefore shows that the value itself is checked, not just the
                // range of the result.
                vela_hal_interrupt_set_isr_ex(
                    VelaHalInterruptIdUsart6,
                    static_cast<VelaHalInterruptPriority>(4),
                    isr_a,
                    nullptr);
            },
            "Test"},
        MisuseCase{
            "LineWithEmptySlot",
            [] {
                // Enable the line behind the dispatcher's back, then let it fire.
                sim::bus_write(0xE000E100 + 4 * (126 / 32), 1u << (126 % 32), 4);
                // The write above sets bit 30 of the enable word at 0xE000E10C, since 126 / 32 = 3
                // and 126 % 32 = 30. The line is now enabled with no handler in its slot, so the
                // dispatcher itself has to crash, and the report names the interrupt instead of
                // the thread.
                sim::irq_pend(126);
                __ISB();
            },
            "ISR USART6"}),
    [](const ::testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });

} // namespace
