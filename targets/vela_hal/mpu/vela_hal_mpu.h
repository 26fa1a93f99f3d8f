/* Memory protection unit: the lowest megabyte read-only and not executable (so that a write or
 * jump through a null pointer faults), the backup SRAM as normal non-cacheable memory, and the
 * guard at the bottom of the running thread's stack, moved on every context switch. Reset flow
 * (init_early) or any thread; the stack guard from the context switch. Address and size not
 * multiples of 32, or a size of 0, are failed checks. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VelaHalMpuRegionNull = 0,
    VelaHalMpuRegionStack = 1,
    VelaHalMpuRegionBkpSram = 2,
} VelaHalMpuRegion;

/* Memory attribute indices (MAIR0) */
#define VELA_HAL_MPU_ATTR_DEVICE 0u
#define VELA_HAL_MPU_ATTR_DEVICE_NGNRE 1u
#define VELA_HAL_MPU_ATTR_NORMAL_NON_CACHEABLE 2u

/* Backup SRAM: 2 KiB */
#define VELA_HAL_MPU_BKPSRAM_BASE 0x40036400u
#define VELA_HAL_MPU_BKPSRAM_SIZE 0x800u

void vela_hal_mpu_init_early(void);
/* Read-only for all, not executable. */
void vela_hal_mpu_protect_read_only(VelaHalMpuRegion region, uint32_t address, uint32_t size);
/* No access for unprivileged code, not executable (the architecture has no region that denies
 * privileged code). */
void vela_hal_mpu_protect_no_access(VelaHalMpuRegion region, uint32_t address, uint32_t size);
/* Read-write, not executable, normal non-cacheable memory. */
void vela_hal_mpu_configure_bkpsram(VelaHalMpuRegion region, uint32_t address, uint32_t size);
/* Guard region: the 32 bytes at `stack`, rounded up to a multiple of 32, read-only. */
void vela_hal_mpu_set_stack_protection(uint32_t* stack);

#ifdef __cplusplus
}
#endif
