/* Private to the persistent record: its layout and the migration table. */
#pragma once

#include "vela_hal_nvm.h"

#include <stddef.h>
#include <stdint.h>

#define NVM_MAGIC 0xB00B0005u
#define NVM_VERSION 2u
#define NVM_BKPSRAM_ADDRESS 0x40036400u /* __bkp_start__ */

typedef struct {
    uint32_t magic;
    uint32_t version;
} NvmHeader;

typedef struct {
    NvmHeader header;
    uint32_t flags;
    uint8_t boot_mode;
    uint8_t reserved[3];
    uint32_t fault_data;
    uint32_t switch_pos;
    uint32_t version; /* address of the running image's Version record */
} NvmData;

#ifdef __cplusplus
static_assert(sizeof(NvmData) == 28, "persistent record layout");
static_assert(
    offsetof(NvmData, boot_mode) == 12 && offsetof(NvmData, version) == 24,
    "persistent record layout");
#endif

typedef struct {
    void (*migrate_callback)(NvmData* data, void* context);
    void* context;
} NvmMigration;

#ifdef __cplusplus
extern "C" {
#endif
void vela_hal_nvm_migrate_to_v2(NvmData* data, void* context);
#ifdef __cplusplus
}
#endif
