#include "bkpsram_model.h"

#include "board/models.h"
#include "board/schematic.h"
#include "models/pwr/pwr_model.h"
#include "models/rcc/rcc_model.h"
#include "stm32u5/pwr.h"
#include "stm32u5/rcc.h"

#include <sim/boot.h>
#include <sim/settings.h>

#include <cstddef>
#include <cstring>
#include <memory>

namespace sim {

namespace {
std::unique_ptr<BkpsramModel> instance;

const SettingsTable kSettings{
    setting_flag_decl(
        "bkpsram.main_power_lost",
        "this boot follows a loss of the main supply: the backup SRAM is lost (zeros) unless the "
        "previous boot left PWR BDCR1.BREN set"),
    setting_names_decl(
        "bkpsram.boot_mode",
        {"normal", "update"},
        "",
        "the loader's boot-mode request for every boot of the run, written into the persistent "
        "record in the backup SRAM (a fresh record if it has none). In `update` the update "
        "executor's stand-in starts the update worker when the card holds the package's "
        "pointer file `/ext/.sys_update.txt`"),
};
} // namespace

BkpsramModel::BkpsramModel(const board::Peripheral& wiring)
    : gate_(wiring.gate), data_(state_file("bkpsram.bin", kSize, 0x00)),
      retained_(state_file("bkpsram_bren.bin", 1, 0x00)) {
    if (setting_flag("bkpsram.main_power_lost") && !(*retained_ & 1u)) {
        std::memset(data_, 0, kSize);
        lost_ = true;
    }
    apply_boot_mode(setting_name("bkpsram.boot_mode"));
    map(wiring.base, wiring.size, this, wiring.name);
    // A boot refused by the simulator never ran the device: it leaves the folder as it was.
    on_boot_end([this] {
        if (end_reason() != EndReason::Error)
            *retained_ = (pwr::reg(offsetof(PWR_TypeDef, BDCR1)) & PWR_BDCR1_BREN) ? 1 : 0;
    });
}

// The loader outside the image requests a boot mode in the persistent record before it starts
// the image: patched into a valid record (magic 0xB00B0005), or written as a fresh record of
// layout version 2 (flags and fault data clear) when there is none.
void BkpsramModel::apply_boot_mode(const std::string& mode) {
    if (mode.empty())
        return;
    uint8_t value;
    if (mode == "normal")
        value = 0;
    else
        value = 1;
    constexpr uint32_t kMagic = 0xB00B0005u, kVersion = 2;
    uint32_t magic;
    std::memcpy(&magic, data_, 4);
    if (magic != kMagic) {
        std::memset(data_, 0, 28);
        std::memcpy(data_, &kMagic, 4);
        std::memcpy(data_ + 4, &kVersion, 4);
    }
    data_[12] = value;
}

bool BkpsramModel::clocked() {
    if (rcc::clock_on(gate_.enr, gate_.mask()))
        return true;
    ++clock_off_accesses_;
    return false;
}

uint32_t BkpsramModel::read(uint32_t offset, unsigned size) {
    if (!clocked())
        return 0;
    uint32_t value = 0;
    std::memcpy(&value, data_ + offset, size);
    return value;
}

void BkpsramModel::write(uint32_t offset, uint32_t value, unsigned size) {
    if (!clocked())
        return;
    if (!pwr::backup_access()) {
        ++protected_writes_;
        return;
    }
    std::memcpy(data_ + offset, &value, size);
}

BkpsramModel* bkpsram_model() {
    return instance.get();
}

void install_bkpsram() {
    instance = std::make_unique<BkpsramModel>(board::peripheral("bkpsram"));
}

} // namespace sim
