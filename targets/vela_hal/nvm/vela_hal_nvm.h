/* The persistent record in backup SRAM: flags, boot mode and the last fault, kept across resets
 * and shared with the other images on the device (fixed little-endian layout, 28 bytes).
 * vela_hal_nvm_init_early runs once before the scheduler (it checks, rebuilds or migrates the
 * record and sets the log level from the Debug flag); afterwards any thread may read. Only the
 * crash handler writes (vela_hal_nvm_set_fault_data), with interrupts off. Nothing here crashes. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VelaHalNvmFlagDebug = 0,
    VelaHalNvmFlagDetailedFilename = 1,
    VelaHalNvmFlagStorageFormatInternal = 2,
    VelaHalNvmFlagRebootIntoShippingMode = 3,
    VelaHalNvmFlagCount = 4,
} VelaHalNvmFlag;

typedef enum {
    VelaHalNvmBootModeNormal = 0,
    VelaHalNvmBootModeUpdate = 1,
} VelaHalNvmBootMode;

void vela_hal_nvm_init_early(void);
/* Reports a record rebuilt at this start ("Data was reset"), then "Init OK". */
void vela_hal_nvm_init(void);

bool vela_hal_nvm_is_valid(void);
void vela_hal_nvm_reset(void);
void vela_hal_nvm_migrate(uint32_t from_version);

/* False for flag numbers of 32 and above. */
bool vela_hal_nvm_is_flag_set(VelaHalNvmFlag flag);
VelaHalNvmBootMode vela_hal_nvm_get_boot_mode(void);
void vela_hal_nvm_set_fault_data(uint32_t value);
uint32_t vela_hal_nvm_get_fault_data(void);

#ifdef __cplusplus
}
#endif
