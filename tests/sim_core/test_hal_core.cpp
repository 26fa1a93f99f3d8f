// Hardware layer core modules (cortex, cpu, debug, memory, mpu, os, power) on the simulated
// device, checked against the register models.
#include <vela_test.h>

#include <FreeRTOS.h>
#include <core/kernel.h>
#include <stm32u5xx.h>
#include <task.h>
#include <vela_hal_cortex.h>
#include <vela_hal_memory.h>
#include <vela_hal_mpu.h>
#include <vela_hal_os.h>
#include <vela_hal_power.h>

#include <sim/core.h>
#include <sim/cpu.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// Boots the firmware through vela_test, calls hardware layer functions and checks the register
// state they leave. Most calls run in the boot body; those made through early() run before the
// scheduler starts. Results are captured by reference and compared after the boot, or read from
// the simulator, whose register state can still be read then. The end reason is part of each
// boot's result: Until for a normal run, Reset for resets and jumps, and a crash for misuse. This
// helper finds a log line that carries the tag in brackets and ends with the message; its length
// test comes first so that the subtraction cannot wrap.
bool has_line(const std::string& log, const std::string& tag, const std::string& message) {
    for (const std::string& l : vela_test::lines(log)) {
        if (l.find("[" + tag + "]") != std::string::npos && l.size() >= message.size() &&
            l.compare(l.size() - message.size(), message.size(), message) == 0) {
            return true;
        }
    }
    return false;
}

// Wraps a function so that it runs before the scheduler starts, with the other options left at
// their defaults.
vela_test::Options early(std::function<void()> fn) {
    vela_test::Options o;
    o.before_scheduler = std::move(fn);
    return o;
}

} // namespace

TEST(HalCortex, InitEarlyStartsTraceCycleCounterPrefetchAndDirectMappedCache) {
    uint32_t demcr = 0, diff = 0, per_us = 0, acr = 0;
    auto r = vela_test::boot_with_body(
        [&] {
            demcr = CoreDebug->DEMCR;
            acr = FLASH->ACR;
            __disable_irq(); // no tick handler in between
            uint32_t c0 = vela_hal_cpu_get_cycle_count();
            // One millisecond at the 4 MHz reset clock gives the 4000 cycles expected below.
            sim::consume(sim::kMs);
            diff = vela_hal_cpu_get_cycle_count() - c0;
            __enable_irq();
            per_us = vela_hal_cpu_get_cycles_per_us();
        },
        early([] { vela_hal_cortex_init_early(); }));
    EXPECT_EQ(r.boot.reason, sim::EndReason::Until) << r.boot.message;
    EXPECT_EQ(
        demcr & (CoreDebug_DEMCR_TRCENA_Msk | CoreDebug_DEMCR_MON_EN_Msk),
        CoreDebug_DEMCR_TRCENA_Msk | CoreDebug_DEMCR_MON_EN_Msk);
    EXPECT_NE(acr & FLASH_ACR_PRFTEN, 0u);
    // the core clock is still the reset clock here: one millisecond and the read's own cost,
    // plus the few basic blocks of the two calls around it
    EXPECT_GE(diff, 4000u + 4u);
    // The slack of 60 cycles covers the code around the two reads. An interrupt handler running in
    // between would count too, hence the masking above.
    EXPECT_LE(diff, 4000u + 4u + 60u);
    EXPECT_EQ(per_us, SystemCoreClock / 1000000u);
    // Both bits are masked but only EN is expected, so WAYSEL must be clear, which selects the
    // direct-mapped cache.
    EXPECT_EQ(sim::icache_cr() & (ICACHE_CR_EN | ICACHE_CR_WAYSEL), ICACHE_CR_EN);
}

TEST(HalDebug, EnableAndDisableKeepDebugInStopAndStandby) {
    uint32_t on = 0, off = 0;
    auto r = vela_test::boot_with_body([&] {
        vela_hal_debug_enable();
        on = sim::dbgmcu_cr();
        vela_hal_debug_disable();
        off = sim::dbgmcu_cr();
    });
    EXPECT_EQ(r.boot.reason, sim::EndReason::Until) << r.boot.message;
    // Compared for equality, so any further bit set in the register fails as well.
    EXPECT_EQ(on, DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY);
    EXPECT_EQ(off, 0u);
}

TEST(HalMemory, HeapRegionNoPoolNoTracking) {
    VelaHalMemoryRegion region{};
    // Starts non-null, and the mode below starts as All, so the expected null and None can only
    // come from the calls.
    void* pool = reinterpret_cast<void*>(1);
    VelaHalMemoryHeapTrackMode mode = VelaHalMemoryHeapTrackModeAll;
    auto r = vela_test::boot_with_body([&] {
        region = vela_hal_memory_get_region(VelaHalMemoryRegionIdHeap);
        pool = vela_hal_memory_alloc(64);
        mode = vela_hal_memory_get_heap_track_mode();
    });
    EXPECT_EQ(r.boot.reason, sim::EndReason::Until) << r.boot.message;
    EXPECT_EQ(region.start, vela_mem_heap_start());
    // An exact figure: a change to the heap's size has to be repeated here.
    EXPECT_EQ(region.size_bytes, 2066904u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(region.start) % 8, 0u);
    EXPECT_EQ(pool, nullptr);
    EXPECT_EQ(mode, VelaHalMemoryHeapTrackModeNone);
}

TEST(HalMemory, UnknownRegionIsAFailedCheck) {
    // The cast passes an id other than the heap's. The call must fail its check rather than return
    // a region.
    auto r = vela_test::boot_with_body(
        [] { (void)vela_hal_memory_get_region(static_cast<VelaHalMemoryRegionId>(1)); });
    EXPECT_TRUE(vela_test::crashed_with(r, "vela_check failed"));
}

TEST(HalMpu, InitEarlyProgramsTheNullAndBackupSramRegions) {
    auto r = vela_test::boot_with_body([] {}, early([] { vela_hal_mpu_init_early(); }));
    EXPECT_EQ(r.boot.reason, sim::EndReason::Until) << r.boot.message;
    sim::MpuRegion null = sim::mpu_region(VelaHalMpuRegionNull);
    EXPECT_TRUE(null.enabled());
    EXPECT_EQ(null.base(), 0u);
    // The limit is the last address included, so the region covers the first 1 MiB. Read-only for
    // privileged code, it makes a write through a null pointer fault.
    EXPECT_EQ(null.limit(), 0x000FFFFFu);
    EXPECT_EQ(null.ap(), ARM_MPU_AP_RO_PRIV);
    EXPECT_TRUE(null.xn());
    EXPECT_EQ(null.attr_index(), VELA_HAL_MPU_ATTR_DEVICE);
    sim::MpuRegion bk = sim::mpu_region(VelaHalMpuRegionBkpSram);
    EXPECT_TRUE(bk.enabled());
    EXPECT_EQ(bk.base(), 0x40036400u);
    // 0x40036400 to 0x40036BFF is 0x800 bytes, the 2 KiB of backup SRAM.
    EXPECT_EQ(bk.limit(), 0x40036BFFu);
    EXPECT_EQ(bk.ap(), ARM_MPU_AP_RW_ANY);
    EXPECT_TRUE(bk.xn());
    EXPECT_EQ(bk.attr_index(), VELA_HAL_MPU_ATTR_NORMAL_NON_CACHEABLE);
    // MAIR holds one byte per attribute index, so attribute n is read by shifting right by 8 * n.
    uint32_t mair = sim::mpu_mair(0);
    EXPECT_EQ(mair & 0xFFu, 0x00u);         // attribute 0: device
    // Only the upper four bits are compared. Zero there means device memory, and the lower bits
    // merely choose the kind of device memory.
    EXPECT_EQ((mair >> 8) & 0xF0u, 0x00u);  // attribute 1: device
    EXPECT_EQ((mair >> 16) & 0xFFu, 0x44u); // attribute 2: normal, non-cacheable
    // PRIVDEFENA keeps the default memory map for privileged code outside the regions. Without it,
    // an access that no region covers would fault as soon as the MPU is enabled.
    EXPECT_EQ(sim::mpu_ctrl(), MPU_CTRL_PRIVDEFENA_Msk | MPU_CTRL_ENABLE_Msk);
    EXPECT_TRUE(has_line(r.log, "MPU", "Initialization successful")) << r.log;
}

TEST(HalMpu, StackGuardIsThe32BytesAtTheRoundedUpStart) {
    auto r = vela_test::boot_with_body([] {
        // 0x20001004 is not on a 32-byte boundary, so the guard moves up to 0x20001020 and ends 31
        // bytes later at 0x2000103F. Rounding down would protect memory below the stack's start.
        vela_hal_mpu_set_stack_protection(reinterpret_cast<uint32_t*>(uintptr_t{0x20001004u}));
    });
    EXPECT_EQ(r.boot.reason, sim::EndReason::Until) << r.boot.message;
    sim::MpuRegion g = sim::mpu_region(VelaHalMpuRegionStack);
    EXPECT_TRUE(g.enabled());
    EXPECT_EQ(g.base(), 0x20001020u);
    EXPECT_EQ(g.limit(), 0x2000103Fu);
    // Read-only at any privilege: a stack that grows into the guard faults on its first write
    // there, while reading it remains allowed.
    EXPECT_EQ(g.ap(), ARM_MPU_AP_RO_ANY);
    EXPECT_NE(sim::mpu_ctrl() & MPU_CTRL_ENABLE_Msk, 0u);
}

struct MpuMisuse {
    const char* name;
    uint32_t address;
    uint32_t size;
};
void PrintTo(const MpuMisuse& c, std::ostream* os) {
    *os << c.name;
}
class HalMpuMisuse : public ::testing::TestWithParam<MpuMisuse> {};

// An MPU region starts on a multiple of 32 and covers a multiple of 32 bytes. An argument that
// breaks this must stop the firmware instead of being rounded.
TEST_P(HalMpuMisuse, IsAFailedCheck) {
    MpuMisuse c = GetParam();
    auto r = vela_test::boot_with_body(
        [c] { vela_hal_mpu_protect_no_access(VelaHalMpuRegionStack, c.address, c.size); });
    EXPECT_TRUE(vela_test::crashed_with(r, "vela_check failed")) << c.name;
}
// Each row breaks one rule and keeps the others: no size, 48 bytes from an aligned start, and 32
// bytes from a start 16 bytes off the boundary.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    HalMpuMisuse,
    ::testing::Values(
        MpuMisuse{"size_zero", 0x20000000u, 0},
        MpuMisuse{"size_not_32", 0x20000000u, 48},
        MpuMisuse{"address_not_32", 0x20000010u, 32}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HalMpu, ProtectFunctionsSetTheirAccess) {
    auto r = vela_test::boot_with_body([] {
        vela_hal_mpu_protect_read_only(VelaHalMpuRegionStack, 0x20000040u, 64);
        EXPECT_EQ(sim::mpu_region(VelaHalMpuRegionStack).ap(), ARM_MPU_AP_RO_ANY);
        // Start 0x20000040 plus 64 bytes, minus one, gives the inclusive limit 0x2000007F.
        EXPECT_EQ(sim::mpu_region(VelaHalMpuRegionStack).limit(), 0x2000007Fu);
        // Reuses the region set just above, so the new access bits must replace the old ones and
        // not be combined with them.
        vela_hal_mpu_protect_no_access(VelaHalMpuRegionStack, 0x20000040u, 32);
        EXPECT_EQ(sim::mpu_region(VelaHalMpuRegionStack).ap(), ARM_MPU_AP_RW_PRIV);
        vela_hal_mpu_configure_bkpsram(VelaHalMpuRegionBkpSram, 0x40036400u, 0x800u);
        EXPECT_EQ(sim::mpu_region(VelaHalMpuRegionBkpSram).ap(), ARM_MPU_AP_RW_ANY);
        // The MPU must still be enabled after several regions have been reprogrammed in a row.
        EXPECT_NE(sim::mpu_ctrl() & MPU_CTRL_ENABLE_Msk, 0u);
    });
    EXPECT_EQ(r.boot.reason, sim::EndReason::Until) << r.boot.message;
}

struct ResetCase {
    const char* name;
    void (*fn)();
};
void PrintTo(const ResetCase& c, std::ostream* os) {
    *os << c.name;
}
class HalReset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(HalReset, EndsTheBootWithASystemReset) {
    ResetCase c = GetParam();
    // Stays false only if the call never comes back to the body; the reset has to take effect
    // inside it.
    bool returned = false;
    auto r = vela_test::boot_with_body([&] {
        c.fn();
        returned = true;
    });
    EXPECT_EQ(r.boot.reason, sim::EndReason::Reset) << c.name << ": " << r.boot.message;
    // Starting another image also ends a boot with Reset, so the message is what tells a system
    // reset from a jump.
    EXPECT_NE(r.boot.message.find("SYSRESETREQ"), std::string::npos) << r.boot.message;
    EXPECT_FALSE(returned);
}
INSTANTIATE_TEST_SUITE_P(
    Cases,
    HalReset,
    ::testing::Values(
        ResetCase{"cortex_system_reset", [] { vela_hal_cortex_system_reset(); }},
        ResetCase{"power_reset", [] { vela_hal_power_reset(); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct JumpCase {
    VelaHalCortexJumpType type;
    // Address of the target's vector table, expected both in VTOR and in the end message.
    uint32_t vectors;
    const char* name;
};
void PrintTo(const JumpCase& c, std::ostream* os) {
    *os << c.name;
}
class HalJump : public ::testing::TestWithParam<JumpCase> {};

TEST_P(HalJump, LeavesTheCoreQuietAndStartsTheTarget) {
    JumpCase c = GetParam();
    auto r = vela_test::boot_with_body(
        [c] {
            // The interrupt enable and the UCPD bit are set first so that the checks below prove
            // the jump cleared them. The early init does the same for the instruction cache.
            NVIC_EnableIRQ(USART6_IRQn);
            PWR->UCPDR |= PWR_UCPDR_UCPD_DBDIS;
            vela_hal_cortex_jump(c.type);
        },
        early([] { vela_hal_cortex_init_early(); }));
    EXPECT_EQ(r.boot.reason, sim::EndReason::Reset) << r.boot.message;
    char want[32];
    // Formatted as 0x and eight upper-case digits, the way the end message prints the address; 11
    // bytes with the terminator fit the buffer.
    std::snprintf(want, sizeof want, "0x%08X", c.vectors);
    EXPECT_NE(r.boot.message.find(want), std::string::npos) << r.boot.message;
    EXPECT_EQ(sim::scb_vtor(), c.vectors);
    EXPECT_FALSE(sim::irq_enabled(USART6_IRQn));
    // A tick left pending would be taken by the target image as soon as it enables interrupts.
    EXPECT_FALSE(sim::irq_pending(SysTick_IRQn));
    EXPECT_EQ(sim::icache_cr() & ICACHE_CR_EN, 0u);
    // after the boot the registers are read without cost from the test
    EXPECT_EQ(SysTick->CTRL & SysTick_CTRL_ENABLE_Msk, 0u);
    EXPECT_EQ(PWR->UCPDR & PWR_UCPDR_UCPD_DBDIS, 0u);
    // The target must start with interrupts unmasked, as it would after a reset.
    EXPECT_EQ(sim::cpu_primask(), 0u);
}
INSTANTIATE_TEST_SUITE_P(
    Cases,
    HalJump,
    ::testing::Values(
        JumpCase{VelaHalCortexJumpDFU, 0x0BF90000u, "dfu"},
        JumpCase{VelaHalCortexJumpSRAM, 0x20000000u, "sram"},
        JumpCase{VelaHalCortexJumpFlash, 0x08000000u, "flash"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HalJump, UnknownTypeCrashes) {
    // 3 matches none of the jump types tested above, and it must crash rather than start an image.
    auto r = vela_test::boot_with_body(
        [] { vela_hal_cortex_jump(static_cast<VelaHalCortexJumpType>(3)); });
    EXPECT_TRUE(vela_test::crashed_with(r, "Invalid parameter"));
}

TEST(HalOs, InitLogsAndTheTickWaitsForTheScheduler) {
    // Starts at 99 so that the expected zero has to come from the tick count read in the early
    // function.
    TickType_t before = 99;
    sim::Time t0 = 0, t1 = 0;
    auto r = vela_test::boot_with_body(
        [&] {
            t0 = sim::now();
            vela_delay_ms(100);
            t1 = sim::now();
        },
        early([&] {
            vela_hal_os_init();
            // Calls the handler directly, three times, while the scheduler is not yet running. The
            // kernel's tick count must not move.
            for (int i = 0; i < 3; ++i)
                SysTick_Handler();
            before = xTaskGetTickCount();
        }));
    EXPECT_EQ(r.boot.reason, sim::EndReason::Until) << r.boot.message;
    EXPECT_TRUE(has_line(r.log, "VelaHalOs", "Init OK")) << r.log;
    EXPECT_EQ(before, 0u);
    // the delay sleeps in the idle task's WFI: device time passes by ticks
    EXPECT_GE(t1 - t0, 100 * sim::kMs);
    // The wait may not be shorter than asked. Up to two extra milliseconds are allowed, as the
    // delay starts at any point within a tick and is rounded to whole ticks.
    EXPECT_LE(t1 - t0, 102 * sim::kMs);
}
