/*
 * Programs MPU regions in two ways: start-up writes the null and backup SRAM regions with the unit
 * off, and later changes go through one helper that switches it off, rewrites a single region and
 * turns it on again. Programming a region number again replaces its earlier range, which is how
 * the stack guard moves from thread to thread.
 */
#include "vela_hal_mpu.h"

#include <core/check.h>
#include <core/log.h>
#include <stm32u5xx.h>

namespace {

constexpr char kTag[] = "MPU";

constexpr uint32_t rbar(uint32_t base, uint32_t ap, bool xn) {
    return (base & MPU_RBAR_BASE_Msk) | (ap << MPU_RBAR_AP_Pos) | (xn ? MPU_RBAR_XN_Msk : 0u);
}

// The limit field holds the last 32-byte block of the region, not its end: base 0x40036400 with
// size 0x800 ends at 0x40036BFF, which is masked to 0x40036BE0.
constexpr uint32_t rlar(uint32_t base, uint32_t size, uint32_t attr) {
    return ((base + size - 1u) & MPU_RLAR_LIMIT_Msk) | (attr << MPU_RLAR_AttrIndx_Pos) |
           MPU_RLAR_EN_Msk;
}

void write_region(VelaHalMpuRegion region, uint32_t rbar_value, uint32_t rlar_value) {
    // RNR selects the region that RBAR and RLAR then refer to, so it has to be written first.
    MPU->RNR = static_cast<uint32_t>(region);
    MPU->RBAR = rbar_value;
    MPU->RLAR = rlar_value;
}

void program(VelaHalMpuRegion region, uint32_t address, uint32_t size, uint32_t ap, uint32_t attr) {
    vela_check(size != 0 && size % 32u == 0 && address % 32u == 0);
    __DMB();
    uint32_t ctrl = MPU->CTRL;
    MPU->CTRL = 0;
    write_region(region, rbar(address, ap, true), rlar(address, size, attr));
    // A region programmed before the MPU is set up (no PRIVDEFENA yet) must not take the default
    // map away from privileged code: every other access would fault.
    if (!(ctrl & MPU_CTRL_ENABLE_Msk))
        ctrl |= MPU_CTRL_PRIVDEFENA_Msk;
    MPU->CTRL = ctrl | MPU_CTRL_ENABLE_Msk;
    // The barriers make the new map apply to the accesses and instructions that follow.
    __DSB();
    __ISB();
}

} // namespace

extern "C" {

void vela_hal_mpu_init_early(void) {
    MPU->CTRL = 0;
    // Each attribute takes one byte at eight times its index, so index 2 lands in bits 16 to 23;
    // rlar stores the same index.
    MPU->MAIR0 =
        (ARM_MPU_ATTR_DEVICE_nGnRnE << (8u * VELA_HAL_MPU_ATTR_DEVICE)) |
        (0x04u << (8u * VELA_HAL_MPU_ATTR_DEVICE_NGNRE)) |
        (ARM_MPU_ATTR_NORMAL_NON_CACHEABLE << (8u * VELA_HAL_MPU_ATTR_NORMAL_NON_CACHEABLE));
    // the lowest megabyte: read-only for privileged code, nothing for unprivileged code
    write_region(
        VelaHalMpuRegionNull,
        rbar(0x0u, ARM_MPU_AP_RO_PRIV, true),
        rlar(0x0u, 0x100000u, VELA_HAL_MPU_ATTR_DEVICE));
    write_region(
        VelaHalMpuRegionBkpSram,
        rbar(VELA_HAL_MPU_BKPSRAM_BASE, ARM_MPU_AP_RW_ANY, true),
        rlar(
            VELA_HAL_MPU_BKPSRAM_BASE,
            VELA_HAL_MPU_BKPSRAM_SIZE,
            VELA_HAL_MPU_ATTR_NORMAL_NON_CACHEABLE));
    // PRIVDEFENA leaves privileged code the default map outside the regions.
    MPU->CTRL = MPU_CTRL_PRIVDEFENA_Msk | MPU_CTRL_ENABLE_Msk;
    __DSB();
    __ISB();
    vela_log_print_format(VelaLogLevelInfo, kTag, "Initialization successful");
}

void vela_hal_mpu_protect_read_only(VelaHalMpuRegion region, uint32_t address, uint32_t size) {
    program(region, address, size, ARM_MPU_AP_RO_ANY, VELA_HAL_MPU_ATTR_NORMAL_NON_CACHEABLE);
}

void vela_hal_mpu_protect_no_access(VelaHalMpuRegion region, uint32_t address, uint32_t size) {
    program(region, address, size, ARM_MPU_AP_RW_PRIV, VELA_HAL_MPU_ATTR_NORMAL_NON_CACHEABLE);
}

void vela_hal_mpu_configure_bkpsram(VelaHalMpuRegion region, uint32_t address, uint32_t size) {
    program(region, address, size, ARM_MPU_AP_RW_ANY, VELA_HAL_MPU_ATTR_NORMAL_NON_CACHEABLE);
}

void vela_hal_mpu_set_stack_protection(uint32_t* stack) {
    // The stack buffer is heap memory, at its device address on both targets.
    uint32_t start = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stack));
    // Rounding up keeps the guard from starting below the buffer: 0x20000104 gives 0x20000120,
    // while an aligned start stays as it is.
    uint32_t guard = (start + 31u) & ~31u;
    vela_hal_mpu_protect_read_only(VelaHalMpuRegionStack, guard, 32u);
}

} // extern "C"
