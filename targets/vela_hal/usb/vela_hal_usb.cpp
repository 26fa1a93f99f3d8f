/*
 * Starts the USB hardware in a fixed order: clocks and PHY, data pins, supply and boosters, core
 * reset, and finally a forced session with the device soft-disconnected. Each wait for a ready bit
 * is limited to 10 ms. The first one to fail logs its message and returns false, leaving the
 * earlier steps in effect.
 */
#include "vela_hal_usb.h"

#include <core/common_defines.h>
#include <core/log.h>
#include <stm32u5xx.h>
#include <vela_hal_bus.h>
#include <vela_hal_cpu.h>
#include <vela_hal_gpio.h>
#include <vela_hal_resources.h>

#define TAG "VelaHalUsb"

namespace {

constexpr GpioAltFn kOtgAltFn = (GpioAltFn)10;
constexpr uint32_t kStepTimeoutUs = 10000;
/* PHY on (EN), reference clock 16 MHz (CLKSEL 0011): the register's low bits 0xD. */
constexpr uint32_t kPhyConfig = 0xDu;

/* Polls until (reg & mask) == want or 10 ms of cycle counter have passed. */
bool wait_bits(VelaReg32* reg, uint32_t mask, uint32_t want) {
    uint32_t per_us = vela_hal_cpu_get_cycles_per_us();
    uint32_t last = vela_hal_cpu_get_cycle_count();
    uint64_t elapsed = 0;
    // At 160 cycles per microsecond, for example, the limit is 10000 * 160 = 1,600,000 cycles.
    uint64_t limit = uint64_t(kStepTimeoutUs) * per_us;
    while ((*reg & mask) != want) {
        uint32_t now = vela_hal_cpu_get_cycle_count();
        // The 32-bit subtraction stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 it
        // gives 32. The sum is 64-bit, so it does not wrap itself.
        elapsed += uint32_t(now - last);
        last = now;
        // The register is read once more at the limit, so a thread that was held up between polls
        // does not report a failure for a bit that has since changed.
        if (elapsed >= limit)
            return (*reg & mask) == want;
    }
    return true;
}

bool fail(const char* text) {
    vela_log_print_format(VelaLogLevelError, TAG, "%s", text);
    return false;
}

} // namespace

bool vela_hal_usb_init(void) {
    vela_hal_bus_enable(VelaHalBusUSBPHY);
    vela_hal_bus_enable(VelaHalBusOTG_HS);

    // This selects the PHY's reference clock, so it has to agree with the CLKSEL value in
    // kPhyConfig.
    MODIFY_REG(RCC->CCIPR2, RCC_CCIPR2_USBPHYCSEL, 0u);
    MODIFY_REG(
        SYSCFG->OTGHSPHYCR,
        SYSCFG_OTGHSPHYCR_EN | SYSCFG_OTGHSPHYCR_PDCTRL | SYSCFG_OTGHSPHYCR_CLKSEL,
        kPhyConfig);

    vela_hal_gpio_init_ex(
        &gpio_usb_dm, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, kOtgAltFn);
    vela_hal_gpio_init_ex(
        &gpio_usb_dp, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, kOtgAltFn);

    SET_BIT(PWR->SVMCR, PWR_SVMCR_USV);
    SET_BIT(PWR->VOSR, PWR_VOSR_BOOSTEN);
    if (!wait_bits(&PWR->VOSR, PWR_VOSR_BOOSTRDY, PWR_VOSR_BOOSTRDY))
        return fail("Failed to enable EPOD booster");
    // The USB booster is switched on only once the main booster reports ready.
    SET_BIT(PWR->VOSR, PWR_VOSR_USBPWREN | PWR_VOSR_USBBOOSTEN);
    if (!wait_bits(&PWR->VOSR, PWR_VOSR_USBBOOSTRDY, PWR_VOSR_USBBOOSTRDY)) {
        return fail("Failed to enable USBEPOD booster");
    }

    USB_OTG_GlobalTypeDef* otg = USB_OTG_HS;
    // Keeps the core from raising interrupts while it is being reset and set up.
    CLEAR_BIT(otg->GAHBCFG, USB_OTG_GAHBCFG_GINT);

    if (!wait_bits(&otg->GRSTCTL, USB_OTG_GRSTCTL_AHBIDL, USB_OTG_GRSTCTL_AHBIDL)) {
        return fail("AHB is not idle before core reset");
    }
    // The hardware clears CSRST itself when the reset is done, hence the wait for 0.
    SET_BIT(otg->GRSTCTL, USB_OTG_GRSTCTL_CSRST);
    if (!wait_bits(&otg->GRSTCTL, USB_OTG_GRSTCTL_CSRST, 0u))
        return fail("Failed to reset USB core");
    if (!wait_bits(&otg->GRSTCTL, USB_OTG_GRSTCTL_AHBIDL, USB_OTG_GRSTCTL_AHBIDL)) {
        return fail("AHB is not idle after core reset");
    }

    CLEAR_BIT(otg->GCCFG, USB_OTG_GCCFG_VBDEN);
    // With VBUS sensing off, the override reports a valid session in its place. SDIS then keeps
    // the device invisible to a host.
    SET_BIT(otg->GOTGCTL, USB_OTG_GOTGCTL_BVALOEN | USB_OTG_GOTGCTL_BVALOVAL);
    SET_BIT(USB_OTG_HS_DEVICE->DCTL, USB_OTG_DCTL_SDIS);

    vela_log_print_format(VelaLogLevelInfo, TAG, "Init OK");
    return true;
}
