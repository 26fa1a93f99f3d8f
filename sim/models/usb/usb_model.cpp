/*
 * Keeps the USB core's registers in a map of 32-bit words, where a word that was never stored
 * reads as 0, and puts the behaviour of GRSTCTL on top. Writing CSRST starts a timed reset, and
 * reads of GRSTCTL build the idle and reset bits from the model's own flags instead of the stored
 * word. install_usb() makes the single instance; usb_otg_model() returns null before that.
 */
#include "models/usb/usb_model.h"

#include "board/models.h"
#include "board/schematic.h"
#include "models/common/reg_access.h"

#include <sim/boot.h>
#include <sim/settings.h>

#include <stm32u5xx.h>

#include <memory>

namespace sim {

namespace {

const SettingsTable kSettings{
    setting_names_decl(
        "usb.ahb_busy",
        {"always", "after_reset"},
        "",
        "the USB core's AHB never idles, always or once its soft reset is done"),
    setting_flag_decl("usb.reset_stuck", "the USB core's soft reset never ends"),
};
std::unique_ptr<UsbOtgModel> g_usb;
constexpr uint32_t kGrstctl = 0x010;
} // namespace

UsbOtgModel::UsbOtgModel(const board::Peripheral& wiring) {
    map(wiring.base, wiring.size, this, wiring.name);
    ahb_busy_ = setting_name("usb.ahb_busy");
    reset_stuck_ = setting_flag("usb.reset_stuck");
    reset_registers();
}

// The map is emptied first, so a word not listed here goes back to 0. in_reset_, reset_done_ and
// core_resets_ stay as they are: they describe the model, not the register contents.
void UsbOtgModel::reset_registers() {
    regs_.clear();
    regs_[0x000] = 0x00010000; // GOTGCTL: CIDSTS (B-device)
    regs_[0x00C] = 0x00001440; // GUSBCFG
    regs_[0x024] = 0x00000200; // GRXFSIZ
    regs_[0x028] = 0x00000200; // DIEPTXF0
    regs_[0x040] = 0x4F54600A; // GSNPSID: core release
    regs_[0x804] = 0x00000002; // DCTL: soft disconnect
}

uint32_t UsbOtgModel::reg(uint32_t offset) const {
    auto it = regs_.find(offset);
    return it == regs_.end() ? 0 : it->second;
}

uint32_t UsbOtgModel::read(uint32_t offset, unsigned size) {
    uint32_t off = offset & ~3u;
    uint32_t v = reg(off);
    if (off == kGrstctl) {
        v &= ~(USB_OTG_GRSTCTL_AHBIDL | USB_OTG_GRSTCTL_CSRST);
        // With "after_reset" the AHB reads idle until the first soft reset has ended and busy from
        // then on, because reset_done_ is not cleared again.
        bool busy = ahb_busy_ == "always" || (ahb_busy_ == "after_reset" && reset_done_);
        if (!busy)
            v |= USB_OTG_GRSTCTL_AHBIDL;
        if (in_reset_)
            v |= USB_OTG_GRSTCTL_CSRST;
    }
    return narrow_read(v, offset, size);
}

void UsbOtgModel::write(uint32_t offset, uint32_t value, unsigned size) {
    (void)size;
    uint32_t off = offset & ~3u;
    if (off == kGrstctl) {
        // CSRST written during a running reset is neither counted nor timed again. With
        // reset_stuck_ the flag in_reset_ stays set, so the count stops at one.
        if ((value & USB_OTG_GRSTCTL_CSRST) && !in_reset_) {
            in_reset_ = true;
            ++core_resets_;
            if (!reset_stuck_) {
                after(kResetTime, [this] {
                    reset_registers();
                    in_reset_ = false;
                    reset_done_ = true;
                });
            }
        }
        // FIFO flush requests complete at once
        regs_[off] = value & ~(USB_OTG_GRSTCTL_CSRST | USB_OTG_GRSTCTL_RXFFLSH |
                               USB_OTG_GRSTCTL_TXFFLSH | USB_OTG_GRSTCTL_AHBIDL);
        return;
    }
    if (off == 0x040)
        return; // read-only identification
    regs_[off] = value;
}

UsbOtgModel* usb_otg_model() {
    return g_usb.get();
}

void install_usb() {
    g_usb = std::make_unique<UsbOtgModel>(board::peripheral("usb_otg_hs"));
}

} // namespace sim
