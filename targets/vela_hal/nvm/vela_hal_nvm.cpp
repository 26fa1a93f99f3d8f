/*
 * Keeps a 28-byte record in backup SRAM and reads and writes it word by word over the bus.
 * Start-up loads a copy, resets it if the header is wrong or migrates it if it is old, stamps the
 * running image's version address and stores it back. The single-field getters and the fault
 * setter then go straight to the SRAM, while whole-record operations work on a local copy and
 * store it at the end.
 */
#include "vela_hal_nvm.h"
#include "vela_hal_nvm_i.h"

#include <core/log.h>
#include <version/version.h>

#include <vela_hal_bus.h>
#include <vela_hal_debug.h>

#include <stm32u5xx.h>

#include <cstddef>
#include <cstring>

#define TAG "VelaHalNvm"

namespace {

// Entry i takes a record from version i + 1 to i + 2, so entries stay in version order, and
// raising NVM_VERSION needs one more entry here.
const NvmMigration nvm_migrations[] = {
    {vela_hal_nvm_migrate_to_v2, nullptr}, // 1 -> 2
};

bool nvm_was_reset = false;

// The record is reached word by word over the bus: backup SRAM is behind its bus clock and the
// backup-domain write protection, so it is not plain memory to the code.
constexpr uint32_t kWords = sizeof(NvmData) / sizeof(uint32_t);

uint32_t word_address(size_t offset) {
    return NVM_BKPSRAM_ADDRESS + static_cast<uint32_t>(offset);
}

// Collects the seven words in an array and copies them across, so the struct is filled without
// pointer casts.
NvmData load() {
    uint32_t words[kWords];
    for (uint32_t i = 0; i < kWords; i++)
        words[i] = vela_mem_read32(NVM_BKPSRAM_ADDRESS + 4 * i);
    NvmData data;
    std::memcpy(&data, words, sizeof(data));
    return data;
}

void store(const NvmData& data) {
    uint32_t words[kWords];
    std::memcpy(words, &data, sizeof(words));
    for (uint32_t i = 0; i < kWords; i++)
        vela_mem_write32(NVM_BKPSRAM_ADDRESS + 4 * i, words[i]);
}

uint32_t version_address() {
    return vela_mem_image_address(version_get());
}

void reset(NvmData* data) {
    std::memset(data, 0, sizeof(*data));
    data->header.magic = NVM_MAGIC;
    data->header.version = NVM_VERSION;
    data->flags = 0;
    data->boot_mode = VelaHalNvmBootModeNormal;
    nvm_was_reset = true;
}

// Runs the steps from from_version up to NVM_VERSION - 1. From version 1, v = 1 picks entry 0 and
// the loop ends. Versions without an entry, or with a null callback, are passed over.
void migrate(NvmData* data, uint32_t from_version) {
    for (uint32_t v = from_version; v < NVM_VERSION; v++) {
        size_t index = v - 1;
        if (index < sizeof(nvm_migrations) / sizeof(nvm_migrations[0]) &&
            nvm_migrations[index].migrate_callback != nullptr) {
            nvm_migrations[index].migrate_callback(data, nvm_migrations[index].context);
        }
    }
    data->header.version = NVM_VERSION;
}

// A version above NVM_VERSION also counts as valid, and start-up then leaves its header unchanged.
bool valid(const NvmData& data) {
    return data.header.magic == NVM_MAGIC && data.header.version != 0;
}

} // namespace

extern "C" {

void vela_hal_nvm_migrate_to_v2(NvmData* data, void* context) {
    (void)context;
    data->version = version_address();
}

void vela_hal_nvm_init_early(void) {
    RCC->AHB3ENR |= RCC_AHB3ENR_PWREN;
    // Allow writing the backup domain first: BREN sits behind the same protection.
    PWR->DBPR |= PWR_DBPR_DBP;
    while (!(PWR->DBPR & PWR_DBPR_DBP)) {
    }
    // Keep backup SRAM through standby and battery-only operation.
    PWR->BDCR1 |= PWR_BDCR1_BREN;
    while (!(PWR->BDCR1 & PWR_BDCR1_BREN)) {
    }
    // Without its bus clock the backup SRAM gives no data and drops writes.
    vela_hal_bus_enable(VelaHalBusBKPSRAM);

    NvmData data = load();
    if (!valid(data)) {
        reset(&data);
    } else if (data.header.version < NVM_VERSION) {
        migrate(&data, data.header.version);
    }
    // Refreshed at every start, because the address belongs to the image now running.
    data.version = version_address();
    store(data);

    // Reads the flag back from backup SRAM, so this has to follow the store.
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
    return valid(load());
}

void vela_hal_nvm_reset(void) {
    NvmData data;
    reset(&data);
    store(data);
}

void vela_hal_nvm_migrate(uint32_t from_version) {
    NvmData data = load();
    migrate(&data, from_version);
    store(data);
}

bool vela_hal_nvm_is_flag_set(VelaHalNvmFlag flag) {
    uint32_t bit = static_cast<uint32_t>(flag);
    // Shifting a 32-bit value by 32 or more is undefined in C++.
    if (bit >= 32)
        return false;
    return (vela_mem_read32(word_address(offsetof(NvmData, flags))) >> bit) & 1u;
}

VelaHalNvmBootMode vela_hal_nvm_get_boot_mode(void) {
    // boot_mode is the lowest byte of the word at offset 12; the mask drops the reserved bytes.
    return static_cast<VelaHalNvmBootMode>(
        vela_mem_read32(word_address(offsetof(NvmData, boot_mode))) & 0xFFu);
}

void vela_hal_nvm_set_fault_data(uint32_t value) {
    vela_mem_write32(word_address(offsetof(NvmData, fault_data)), value);
}

uint32_t vela_hal_nvm_get_fault_data(void) {
    return vela_mem_read32(word_address(offsetof(NvmData, fault_data)));
}

} // extern "C"
