/* Cortex-M33 core functions: early core set-up (trace, cycle counter, flash prefetch,
 * instruction cache), system reset, and the jump to another image. Called from the reset flow
 * (init_early) or any thread (reset, jump). vela_hal_cortex_system_reset and
 * vela_hal_cortex_jump never return; an unknown jump type crashes with "Invalid parameter", a
 * jump that comes back with "Jump failed". Cycle counting and debug: vela_hal_cpu.h and
 * vela_hal_debug.h. */
#pragma once

#include <stdint.h>

#include "vela_hal_cpu.h"
#include "vela_hal_debug.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VelaHalCortexJumpDFU = 0,   /* the system boot loader at 0x0BF90000 */
    VelaHalCortexJumpSRAM = 1,  /* this image's own vector table */
    VelaHalCortexJumpFlash = 2, /* the firmware in internal flash at 0x08000000 */
} VelaHalCortexJumpType;

/* Vector tables of the jump targets. This image runs from RAM at 0x20000000, vector table first. */
#define VELA_HAL_CORTEX_DFU_VECTORS 0x0BF90000u
#define VELA_HAL_CORTEX_SRAM_VECTORS 0x20000000u
#define VELA_HAL_CORTEX_FLASH_VECTORS 0x08000000u

void vela_hal_cortex_init_early(void);
__attribute__((noreturn)) void vela_hal_cortex_system_reset(void);
__attribute__((noreturn)) void vela_hal_cortex_jump(VelaHalCortexJumpType type);

#ifdef __cplusplus
}
#endif
