#include "vela_hal_nvm.h"
#include "vela_hal_nvm_i.h"

#include <core/log.h>
#include <version/version.h>

#include <vela_hal_debug.h>

#include <stm32u5xx.h>

#define TAG "VelaHalNvm"

namespace {

const NvmMigration nvm_migrations[] = {
    {vela_hal_nvm_migrate_to_v2, nullptr}, // 1 -> 2
};

bool nvm_was_reset = false;

NvmData* nvm() {
    return static_cast<NvmData*>(vela_mem_ptr(NVM_BKPSRAM_ADDRESS));
}

uint32_t version_address() {
    return vela_mem_image_address(version_get());
}

} // namespace

extern "C" {

void vela_hal_nvm_migrate_to_v2(NvmData* data, void* context) {
    (void)context;
    data->version = version_address();
}

void vela_hal_nvm_init_early(void) {
    RCC->AHB3ENR |= RCC_AHB3ENR_PWREN;
    // Keep backup SRAM through standby and battery-only operation, and allow writing it.
    PWR->BDCR1 |= PWR_BDCR1_BREN;
    while (!(PWR->BDCR1 & PWR_BDCR1_BREN)) {
    }
    PWR->DBPR |= PWR_DBPR_DBP;
    while (!(PWR->DBPR & PWR_DBPR_DBP)) {
    }

    NvmData* data = nvm();
    if (!vela_hal_nvm_is_valid()) {
        vela_hal_nvm_reset();
    } else if (data->header.version < NVM_VERSION) {
        vela_hal_nvm_migrate(data->header.version);
    }
    data->version = version_address();

    if (vela_hal_nvm_is_flag_set(VelaHalNvmFlagDebug)) {
        vela_hal_debug_enable();
        vela_log_set_level(VelaLogLevelDebug);
    } else {
        vela_hal_debug_disable();
        vela_log_set_level(VelaLogLevelDefault);
    }
}

void vela_hal_nvm_init(void) {
    if (nvm_was_reset)
        vela_log_print_format(VelaLogLevelWarn, TAG, "Data was reset");
    vela_log_print_format(VelaLogLevelInfo, TAG, "Init OK");
}

bool vela_hal_nvm_is_valid(void) {
    const NvmData* data = nvm();
    return data->header.magic == NVM_MAGIC && data->header.version != 0;
}

void vela_hal_nvm_reset(void) {
    NvmData* data = nvm();
    uint32_t* words = reinterpret_cast<uint32_t*>(data);
    for (size_t i = 0; i < sizeof(NvmData) / sizeof(uint32_t); i++)
        words[i] = 0;
    data->header.magic = NVM_MAGIC;
    data->header.version = NVM_VERSION;
    data->flags = 0;
    data->boot_mode = VelaHalNvmBootModeNormal;
    nvm_was_reset = true;
}

void vela_hal_nvm_migrate(uint32_t from_version) {
    NvmData* data = nvm();
    for (uint32_t v = from_version; v < NVM_VERSION; v++) {
        size_t index = v - 1;
        if (index < sizeof(nvm_migrations) / sizeof(nvm_migrations[0]) &&
            nvm_migrations[index].migrate_callback != nullptr) {
            nvm_migrations[index].migrate_callback(data, nvm_migrations[index].context);
        }
    }
    data->header.version = NVM_VERSION;
}

bool vela_hal_nvm_is_flag_set(VelaHalNvmFlag flag) {
    uint32_t bit = static_cast<uint32_t>(flag);
    if (bit >= 32)
        return false;
    return (nvm()->flags >> bit) & 1u;
}

VelaHalNvmBootMode vela_hal_nvm_get_boot_mode(void) {
    return static_cast<VelaHalNvmBootMode>(nvm()->boot_mode);
}

void vela_hal_nvm_set_fault_data(uint32_t value) {
    nvm()->fault_data = value;
}

uint32_t vela_hal_nvm_get_fault_data(void) {
    return nvm()->fault_data;
}

} // extern "C"
