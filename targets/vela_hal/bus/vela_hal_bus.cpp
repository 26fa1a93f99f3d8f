/*
 * Turns a VelaHalBus value into bits of the RCC enable and reset registers and changes those bits.
 * The value indexes kBus, whose row names a register pair and the masks; regs turns the pair into
 * addresses, and enable, reset and disable do read-modify-writes in a critical section because
 * many peripherals share one register. APB peripherals follow a strict cycle:
 * vela_hal_bus_init_early puts them in reset with clocks off, enable insists on finding them so,
 * and disable puts them back. AHB peripherals are neither checked nor counted, so repeated enables
 * pass and a single disable stops the clock.
 */
#include "vela_hal_bus.h"

#include <core/check.h>
#include <core/critical.h>
#include <stm32u5xx.h>

namespace {

// The order matters: is_apb compares values, so the AHB registers must stay before Apb1Grp1 and
// the APB ones from it on.
enum class Reg : uint8_t { Ahb1, Ahb2Grp1, Ahb3, Ahb2Grp2, Apb1Grp1, Apb1Grp2, Apb2, Apb3 };

// One row of kBus. A mask may hold several bits, as in the group rows, and is then set, cleared
// and checked as a unit.
struct BusBit {
    Reg reg;
    uint32_t enable; // bits in the enable register
    uint32_t reset;  // bits in the reset register (0: the peripheral has none)
};

// Every bit of the peripherals that exist in each register: what a group value stands for.
constexpr uint32_t kAhb1All = 0xd13f910fu, kAhb1RstAll = 0x011f900fu;
constexpr uint32_t kAhb21All = 0xd9bfd7ffu, kAhb21RstAll = 0x19bf57ffu;
constexpr uint32_t kAhb3All = 0x80001665u, kAhb3RstAll = 0x00000661u;
constexpr uint32_t kAhb22All = 0x40001131u, kAhb22RstAll = 0x00001111u;
constexpr uint32_t kApb11All = 0x037e483fu, kApb11RstAll = 0x037e403fu;
constexpr uint32_t kApb12All = 0x008002e2u, kApb12RstAll = 0x008002e2u;
constexpr uint32_t kApb2All = 0x00677800u, kApb2RstAll = 0x00677800u;
// The reset mask lacks the bits of peripherals without a reset: here 0x0030f8e2 against 0x0010f8e2
// leaves 0x00200000, the RTC APB clock, whose own row below has reset 0.
constexpr uint32_t kApb3All = 0x0030f8e2u, kApb3RstAll = 0x0010f8e2u;

// Pastes both masks from one name, so BOTH(Apb2, APB2ENR, APB2RSTR, SAI1) gives RCC_APB2ENR_SAI1EN
// and RCC_APB2RSTR_SAI1RST. Peripherals without a reset bit are written out by hand, because the
// macro names both defines.
#define BOTH(r, enr, rstr, name)                                                                   \
    { Reg::r, RCC_##enr##_##name##EN, RCC_##rstr##_##name##RST }

// Indexed directly by VelaHalBus, so the rows must keep the order of that enum, group rows
// included. A row too many does not compile, but a row too few leaves the last entries zero, which
// would read as Ahb1 with no bits; the assertions after the functions guard against such shifts.
constexpr BusBit kBus[VelaHalBusMAX] = {
    {Reg::Ahb1, kAhb1All, kAhb1RstAll},
    BOTH(Ahb1, AHB1ENR, AHB1RSTR, GPDMA1),
    BOTH(Ahb1, AHB1ENR, AHB1RSTR, CORDIC),
    BOTH(Ahb1, AHB1ENR, AHB1RSTR, FMAC),
    BOTH(Ahb1, AHB1ENR, AHB1RSTR, MDF1),
    {Reg::Ahb1, RCC_AHB1ENR_FLASHEN, 0},
    BOTH(Ahb1, AHB1ENR, AHB1RSTR, CRC),
    BOTH(Ahb1, AHB1ENR, AHB1RSTR, TSC),
    BOTH(Ahb1, AHB1ENR, AHB1RSTR, RAMCFG),
    BOTH(Ahb1, AHB1ENR, AHB1RSTR, DMA2D),
    BOTH(Ahb1, AHB1ENR, AHB1RSTR, GTZC1),
    {Reg::Ahb1, RCC_AHB1ENR_BKPSRAMEN, 0},
    {Reg::Ahb1, RCC_AHB1ENR_DCACHE1EN, 0},
    {Reg::Ahb1, RCC_AHB1ENR_SRAM1EN, 0},
    {Reg::Ahb1, RCC_AHB1ENR_DCACHE2EN, 0},

    {Reg::Ahb2Grp1, kAhb21All, kAhb21RstAll},
    BOTH(Ahb2Grp1, AHB2ENR1, AHB2RSTR1, GPIOA),
    BOTH(Ahb2Grp1, AHB2ENR1, AHB2RSTR1, GPIOB),
    BOTH(Ahb2Grp1, AHB2ENR1, AHB2RSTR1, GPIOC),
    BOTH(Ahb2Grp1, AHB2ENR1, AHB2RSTR1, GPIOD),
    BOTH(Ahb2Grp1, AHB2ENR1, AHB2RSTR1, GPIOE),
    BOTH(Ahb2Grp1, AHB2ENR1, AHB2RSTR1, GPIOF),
    BOTH(Ahb2Grp1, AHB2ENR1, AHB2RSTR1, GPIOG),
    BOTH(Ahb2Grp1, AHB2ENR1, AHB2RSTR1, GPIOH),
    BOTH(Ahb2Grp1, AHB2ENR1, AHB2RSTR1, GPIOI),
    BOTH(Ahb2Grp1, AHB2ENR1, AHB2RSTR1, GPIOJ),
    BOTH(Ahb2Grp1, AHB2ENR1, AHB2RSTR1, ADC12),
    BOTH(Ahb2Grp1, AHB2ENR1, AHB2RSTR1, DCMI_PSSI),
    BOTH(Ahb2Grp1, AHB2ENR1, AHB2RSTR1, OTG),
    BOTH(Ahb2Grp1, AHB2ENR1, AHB2RSTR1, AES),
    {Reg::Ahb2Grp1, RCC_AHB2ENR1_USBPHYCEN, 0},
    BOTH(Ahb2Grp1, AHB2ENR1, AHB2RSTR1, RNG),
    BOTH(Ahb2Grp1, AHB2ENR1, AHB2RSTR1, HASH),
    BOTH(Ahb2Grp1, AHB2ENR1, AHB2RSTR1, PKA),
    BOTH(Ahb2Grp1, AHB2ENR1, AHB2RSTR1, OCTOSPIM),
    BOTH(Ahb2Grp1, AHB2ENR1, AHB2RSTR1, SDMMC1),
    BOTH(Ahb2Grp1, AHB2ENR1, AHB2RSTR1, SDMMC2),
    {Reg::Ahb2Grp1, RCC_AHB2ENR1_SRAM2EN, 0},
    {Reg::Ahb2Grp1, RCC_AHB2ENR1_SRAM3EN, 0},

    {Reg::Ahb3, kAhb3All, kAhb3RstAll},
    BOTH(Ahb3, AHB3ENR, AHB3RSTR, LPGPIO1),
    {Reg::Ahb3, RCC_AHB3ENR_PWREN, 0},
    BOTH(Ahb3, AHB3ENR, AHB3RSTR, ADC4),
    BOTH(Ahb3, AHB3ENR, AHB3RSTR, DAC1),
    BOTH(Ahb3, AHB3ENR, AHB3RSTR, LPDMA1),
    BOTH(Ahb3, AHB3ENR, AHB3RSTR, ADF1),
    {Reg::Ahb3, RCC_AHB3ENR_GTZC2EN, 0},
    {Reg::Ahb3, RCC_AHB3ENR_SRAM4EN, 0},

    {Reg::Ahb2Grp2, kAhb22All, kAhb22RstAll},
    BOTH(Ahb2Grp2, AHB2ENR2, AHB2RSTR2, FSMC),
    BOTH(Ahb2Grp2, AHB2ENR2, AHB2RSTR2, OCTOSPI1),
    BOTH(Ahb2Grp2, AHB2ENR2, AHB2RSTR2, OCTOSPI2),
    BOTH(Ahb2Grp2, AHB2ENR2, AHB2RSTR2, HSPI1),
    {Reg::Ahb2Grp2, RCC_AHB2ENR2_SRAM5EN, 0},

    {Reg::Apb1Grp1, kApb11All, kApb11RstAll},
    BOTH(Apb1Grp1, APB1ENR1, APB1RSTR1, TIM2),
    BOTH(Apb1Grp1, APB1ENR1, APB1RSTR1, TIM3),
    BOTH(Apb1Grp1, APB1ENR1, APB1RSTR1, TIM4),
    BOTH(Apb1Grp1, APB1ENR1, APB1RSTR1, TIM5),
    BOTH(Apb1Grp1, APB1ENR1, APB1RSTR1, TIM6),
    BOTH(Apb1Grp1, APB1ENR1, APB1RSTR1, TIM7),
    {Reg::Apb1Grp1, RCC_APB1ENR1_WWDGEN, 0},
    BOTH(Apb1Grp1, APB1ENR1, APB1RSTR1, SPI2),
    BOTH(Apb1Grp1, APB1ENR1, APB1RSTR1, USART2),
    BOTH(Apb1Grp1, APB1ENR1, APB1RSTR1, USART3),
    BOTH(Apb1Grp1, APB1ENR1, APB1RSTR1, UART4),
    BOTH(Apb1Grp1, APB1ENR1, APB1RSTR1, UART5),
    BOTH(Apb1Grp1, APB1ENR1, APB1RSTR1, I2C1),
    BOTH(Apb1Grp1, APB1ENR1, APB1RSTR1, I2C2),
    BOTH(Apb1Grp1, APB1ENR1, APB1RSTR1, CRS),
    BOTH(Apb1Grp1, APB1ENR1, APB1RSTR1, USART6),

    {Reg::Apb1Grp2, kApb12All, kApb12RstAll},
    BOTH(Apb1Grp2, APB1ENR2, APB1RSTR2, I2C4),
    BOTH(Apb1Grp2, APB1ENR2, APB1RSTR2, LPTIM2),
    BOTH(Apb1Grp2, APB1ENR2, APB1RSTR2, FDCAN1),
    BOTH(Apb1Grp2, APB1ENR2, APB1RSTR2, UCPD1),
    BOTH(Apb1Grp2, APB1ENR2, APB1RSTR2, I2C5),
    BOTH(Apb1Grp2, APB1ENR2, APB1RSTR2, I2C6),

    {Reg::Apb2, kApb2All, kApb2RstAll},
    BOTH(Apb2, APB2ENR, APB2RSTR, TIM1),
    BOTH(Apb2, APB2ENR, APB2RSTR, SPI1),
    BOTH(Apb2, APB2ENR, APB2RSTR, TIM8),
    BOTH(Apb2, APB2ENR, APB2RSTR, USART1),
    BOTH(Apb2, APB2ENR, APB2RSTR, TIM15),
    BOTH(Apb2, APB2ENR, APB2RSTR, TIM16),
    BOTH(Apb2, APB2ENR, APB2RSTR, TIM17),
    BOTH(Apb2, APB2ENR, APB2RSTR, SAI1),
    BOTH(Apb2, APB2ENR, APB2RSTR, SAI2),

    {Reg::Apb3, kApb3All, kApb3RstAll},
    BOTH(Apb3, APB3ENR, APB3RSTR, SYSCFG),
    BOTH(Apb3, APB3ENR, APB3RSTR, SPI3),
    BOTH(Apb3, APB3ENR, APB3RSTR, LPUART1),
    BOTH(Apb3, APB3ENR, APB3RSTR, I2C3),
    BOTH(Apb3, APB3ENR, APB3RSTR, LPTIM1),
    BOTH(Apb3, APB3ENR, APB3RSTR, LPTIM3),
    BOTH(Apb3, APB3ENR, APB3RSTR, LPTIM4),
    BOTH(Apb3, APB3ENR, APB3RSTR, OPAMP),
    BOTH(Apb3, APB3ENR, APB3RSTR, COMP),
    BOTH(Apb3, APB3ENR, APB3RSTR, VREF),
    {Reg::Apb3, RCC_APB3ENR_RTCAPBEN, 0},
};

#undef BOTH

// Addresses rather than values, so that callers read and write the live registers.
struct Regs {
    VelaReg32* enr;
    VelaReg32* rstr;
};
Regs regs(Reg r) {
    switch (r) {
    case Reg::Ahb1:
        return {&RCC->AHB1ENR, &RCC->AHB1RSTR};
    case Reg::Ahb2Grp1:
        return {&RCC->AHB2ENR1, &RCC->AHB2RSTR1};
    case Reg::Ahb3:
        return {&RCC->AHB3ENR, &RCC->AHB3RSTR};
    case Reg::Ahb2Grp2:
        return {&RCC->AHB2ENR2, &RCC->AHB2RSTR2};
    case Reg::Apb1Grp1:
        return {&RCC->APB1ENR1, &RCC->APB1RSTR1};
    case Reg::Apb1Grp2:
        return {&RCC->APB1ENR2, &RCC->APB1RSTR2};
    case Reg::Apb2:
        return {&RCC->APB2ENR, &RCC->APB2RSTR};
    case Reg::Apb3:
        return {&RCC->APB3ENR, &RCC->APB3RSTR};
    }
    // Every named Reg has returned above; this line only gives the function a value on the path
    // after the switch.
    return {&RCC->APB3ENR, &RCC->APB3RSTR};
}

bool is_apb(Reg r) {
    return r >= Reg::Apb1Grp1;
}

constexpr Reg kApb[] = {Reg::Apb1Grp1, Reg::Apb1Grp2, Reg::Apb2, Reg::Apb3};
constexpr Reg kAhb[] = {Reg::Ahb1, Reg::Ahb2Grp1, Reg::Ahb2Grp2, Reg::Ahb3};

} // namespace

// Writes whole registers without using kBus. The state it leaves is the one vela_hal_bus_enable
// checks for, so it must run before the first APB enable: after a hardware reset the reset bits
// are clear and that check would fail.
void vela_hal_bus_init_early(void) {
    VELA_CRITICAL_ENTER();
    for (Reg r : kApb) {
        *regs(r).rstr = 0xFFFFFFFFu;
        *regs(r).enr = 0;
    }
    VELA_CRITICAL_EXIT();
}

// Clocks go on first, then the resets are released, so the APB peripherals leave reset already
// clocked. Afterwards an APB enable would crash, since the clocks are on.
void vela_hal_bus_deinit_early(void) {
    VELA_CRITICAL_ENTER();
    for (Reg r : kApb) {
        *regs(r).enr = 0xFFFFFFFFu;
        *regs(r).rstr = 0;
    }
    // The pin and DMA undo before this left their AHB peripherals clock-off and held in reset;
    // the next image expects them as after a reset: clock off, reset released.
    for (Reg r : kAhb)
        *regs(r).rstr = 0;
    VELA_CRITICAL_EXIT();
}

// For VelaHalBusUSART1, value 82, the row gives Apb2 and the USART1 bits of APB2ENR and APB2RSTR.
// A first call finds the clock off and the reset held, switches the clock on, then releases the
// reset; a second call without a disable between stops at the first check. An APB group value
// needs every peripheral in its mask to be off and held in reset.
void vela_hal_bus_enable(VelaHalBus bus) {
    vela_check(bus < VelaHalBusMAX);
    const BusBit& b = kBus[bus];
    Regs r = regs(b.reg);
    VELA_CRITICAL_ENTER();
    // The checks sit inside the critical section so that the bits cannot change between test and
    // write.
    if (is_apb(b.reg)) {
        vela_check((*r.enr & b.enable) == 0);
        // A peripheral without a reset bit cannot be held in reset; only its clock is checked.
        vela_check((*r.rstr & b.reset) == b.reset);
    }
    *r.enr |= b.enable;
    (void)(uint32_t)*r.enr; // the clock runs once the write has reached the RCC
    if (b.reset)
        *r.rstr &= ~b.reset;
    VELA_CRITICAL_EXIT();
}

// Ends with the reset released and the clock bit untouched. Use it on an APB peripheral only
// between enable and disable: after a disable it would make the next enable fail its held-in-reset
// check.
void vela_hal_bus_reset(VelaHalBus bus) {
    vela_check(bus < VelaHalBusMAX);
    const BusBit& b = kBus[bus];
    if (!b.reset)
        return;
    Regs r = regs(b.reg);
    VELA_CRITICAL_ENTER();
    *r.rstr |= b.reset;
    *r.rstr &= ~b.reset;
    VELA_CRITICAL_EXIT();
}

// Leaves the bits as enable expects to find them, so an APB peripheral can be enabled again later.
// There is no use count: for an AHB peripheral shared by two users, the first disable stops it for
// both. A group value stops every clock in its mask, memories included where the register has
// them.
void vela_hal_bus_disable(VelaHalBus bus) {
    vela_check(bus < VelaHalBusMAX);
    const BusBit& b = kBus[bus];
    Regs r = regs(b.reg);
    VELA_CRITICAL_ENTER();
    // Reset is asserted while the clock still runs, the reverse of the order in enable.
    if (b.reset)
        *r.rstr |= b.reset;
    *r.enr &= ~b.enable;
    VELA_CRITICAL_EXIT();
}

// The values the rest of the system names must sit on their peripheral's bit.
static_assert(kBus[VelaHalBusGPDMA1].enable == RCC_AHB1ENR_GPDMA1EN);
// A row missing earlier in the table moves the later ones up: kBus[VelaHalBusSAI1], index 86,
// would then hold the SAI2 bits and the build would stop. These lines compare the enable mask
// alone, so check a row's reg and reset mask by eye when editing it.
static_assert(kBus[VelaHalBusBKPSRAM].enable == RCC_AHB1ENR_BKPSRAMEN);
static_assert(kBus[VelaHalBusGPIOA].enable == RCC_AHB2ENR1_GPIOAEN);
static_assert(kBus[VelaHalBusGPIOJ].enable == RCC_AHB2ENR1_GPIOJEN);
static_assert(kBus[VelaHalBusOTG_HS].enable == RCC_AHB2ENR1_OTGEN);
static_assert(kBus[VelaHalBusUSBPHY].enable == RCC_AHB2ENR1_USBPHYCEN);
static_assert(kBus[VelaHalBusRNG].enable == RCC_AHB2ENR1_RNGEN);
static_assert(kBus[VelaHalBusSDMMC1].enable == RCC_AHB2ENR1_SDMMC1EN);
static_assert(kBus[VelaHalBusPWR].enable == RCC_AHB3ENR_PWREN);
static_assert(kBus[VelaHalBusLPDMA1].enable == RCC_AHB3ENR_LPDMA1EN);
static_assert(kBus[VelaHalBusOCTOSPI1].enable == RCC_AHB2ENR2_OCTOSPI1EN);
static_assert(kBus[VelaHalBusUSART2].enable == RCC_APB1ENR1_USART2EN);
static_assert(kBus[VelaHalBusI2C1].enable == RCC_APB1ENR1_I2C1EN);
static_assert(kBus[VelaHalBusUSART6].enable == RCC_APB1ENR1_USART6EN);
static_assert(kBus[VelaHalBusUCPD1].enable == RCC_APB1ENR2_UCPD1EN);
static_assert(kBus[VelaHalBusSPI1].enable == RCC_APB2ENR_SPI1EN);
static_assert(kBus[VelaHalBusUSART1].enable == RCC_APB2ENR_USART1EN);
static_assert(kBus[VelaHalBusSAI1].enable == RCC_APB2ENR_SAI1EN);
static_assert(kBus[VelaHalBusSYSCFG].enable == RCC_APB3ENR_SYSCFGEN);
// Index 99 is the last row, so a table that is a row short fails here with an enable mask of 0.
// The zero reset mask makes enable skip the release and vela_hal_bus_reset return at once.
static_assert(
    kBus[VelaHalBusRTCAPB].enable == RCC_APB3ENR_RTCAPBEN && kBus[VelaHalBusRTCAPB].reset == 0);
