// The board's schematic as the simulated device wires it. Addresses, interrupt lines and RCC
// bits are the part's (the reference manual's register maps; checked below against the register
// header the firmware is built with); pins, alternate functions and chips are this board's.
#include "board/schematic.h"

#include <sim/core.h>

#include <stm32u5xx.h>

#include <cstddef>
#include <string>

namespace sim::board {
namespace {

constexpr Gate kNoGate{};

// kNoGate and an empty IRQ list say what the model does not use, not what the part lacks: the
// part also has FLASH (AHB1ENR 8), GPDMA1 (AHB1ENR 0), LPDMA1 (AHB3ENR 9), OTG_HS (AHB2ENR1 14)
// and RNG (AHB2ENR1 18) enable bits, and RCC (9), RTC (2), TAMP (4, raised by the RCC model for
// the LSE security system), OTG_HS (73) and SAI1 (90) interrupt lines.
// clang-format off
constexpr Peripheral kPeripherals[] = {
//   name            base        size     IRQ lines                     RCC enable, reset, bit         pins: signal, port, pin, AF
    {"RCC",          0x46020C00, 0x400,   {},                           kNoGate,                       {}},
    {"PWR",          0x46020800, 0x400,   {},                           {kAhb3Enr, kNoReg, 2},         {}},
    {"FLASH",        0x40022000, 0x400,   {},                           kNoGate,                       {}},
    {"FLASH array",  0x08000000, 0,       {},                           kNoGate,                       {}},
    {"FLASH info (OTP, UID, size)",
                     0x0BFA0000, 0x800,   {},                           kNoGate,                       {}},
    {"SYSCFG",       0x46000400, 0x400,   {},                           {kApb3Enr, kApb3Rstr, 1},      {}},
    // ports A..J, 0x400 apart; port n's enable and reset bits are bit + n
    {"GPIO",         0x42020000, 0x2800,  {},                           {kAhb2Enr1, kAhb2Rstr1, 0},    {}},
    // EXTI lines 0..15
    {"EXTI",         0x46022000, 0x400,   {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26},
                                                                        kNoGate,                       {}},
    // channels 0..15
    {"gpdma1",       0x40020000, 0x1000,  {29, 30, 31, 32, 33, 34, 35, 36, 80, 81, 82, 83, 84, 85, 86, 87},
                                                                        kNoGate,                       {}},
    {"lpdma1",       0x46025000, 0x1000,  {114, 115, 116, 117},         kNoGate,                       {}},
    {"usart1",       0x40013800, 0x400,   {61},                         {kApb2Enr, kApb2Rstr, 14},     {{{"TX", 'B', 6, 7}, {"RX", 'B', 7, 7}}}},
    {"usart2",       0x40004400, 0x400,   {62},                         {kApb1Enr1, kApb1Rstr1, 17},   {{{"TX", 'A', 2, 7}, {"RX", 'A', 3, 7}}}},
    {"usart3",       0x40004800, 0x400,   {63},                         {kApb1Enr1, kApb1Rstr1, 18},   {}},
    {"uart4",        0x40004C00, 0x400,   {64},                         {kApb1Enr1, kApb1Rstr1, 19},   {}},
    {"uart5",        0x40005000, 0x400,   {65},                         {kApb1Enr1, kApb1Rstr1, 20},   {}},
    {"usart6",       0x40006400, 0x400,   {126},                        {kApb1Enr1, kApb1Rstr1, 25},   {{{"TX", 'C', 3, 7}, {"RX", 'C', 2, 7}}}},
    // event, error
    {"i2c1",         0x40005400, 0x400,   {55, 56},                     {kApb1Enr1, kApb1Rstr1, 21},   {{{"SCL", 'B', 8, 4}, {"SDA", 'B', 9, 4}}}},
    {"spi1",         0x40013000, 0x400,   {59},                         {kApb2Enr, kApb2Rstr, 12},     {{{"SCK", 'A', 5, 5}, {"MOSI", 'A', 7, 5}}}},
    // the front matrix's row shift registers
    {"spi2",         0x40003800, 0x400,   {60},                         {kApb1Enr1, kApb1Rstr1, 14},   {{{"SCK", 'E', 1, 5}, {"MOSI", 'E', 2, 5}}}},
    // the front matrix's LED driver chain: IO0 serial data, IO1 latch, CLK data clock
    {"octospi1",     0x420D1400, 0x400,   {76},                         {kAhb2Enr2, kAhb2Rstr2, 4},    {{{"IO0", 'B', 1, 10}, {"IO1", 'B', 0, 10}, {"CLK", 'B', 10, 10}}}},
    // scan timer: CH2 latches the row shift registers; CH1 only times the frame start
    {"tim5",         0x40000C00, 0x400,   {48},                         {kApb1Enr1, kApb1Rstr1, 3},    {{{"CH2", 'E', 0, 2}}}},
    // grayscale clock: CH4; break, update, trigger/commutation, capture/compare lines
    {"tim8",         0x40013400, 0x400,   {51, 52, 53, 54},             {kApb2Enr, kApb2Rstr, 13},     {{{"CH4", 'A', 0, 3}}}},
    {"rng",          0x420C0800, 0x400,   {94},                         kNoGate,                       {}},
    {"usb_otg_hs",   0x42040000, 0x40000, {},                           kNoGate,                       {}},
    {"sai1",         0x40015400, 0x400,   {},                           {kApb2Enr, kApb2Rstr, 21},     {}},
    {"bkpsram",      0x40036400, 2048,    {},                           {kAhb1Enr, kNoReg, 28},        {}},
    {"rtc+tamp",     0x46007800, 0x800,   {},                           {kApb3Enr, kNoReg, 21},        {}},
    {"sdmmc1",       0x420C8000, 0x400,   {78},                         {kAhb2Enr1, kAhb2Rstr1, 27},
        {{{"CK", 'C', 12, 12}, {"CMD", 'D', 2, 12}, {"D0", 'C', 8, 12}, {"D1", 'C', 9, 12},
          {"D2", 'C', 10, 12}, {"D3", 'C', 11, 12}}}},
    // CC lines are analog pins: no alternate function
    {"ucpd1",        0x4000DC00, 0x400,   {106},                        {kApb1Enr2, kApb1Rstr2, 23},   {{{"CC1", 'A', 15, 0}, {"CC2", 'B', 15, 0}}}},
};

constexpr BoardDevice kDevices[] = {
//   chip            bus        address or chip select   other lines to the microcontroller
    {"sd card",      "sdmmc1",  "the card slot",         {}},
    {"co-processor", "usart2",  "its UART bootloader",   {{{"RESET", 'A', 4, 0}, {"SELECT", 'C', 7, 0}}}},
    // BQ25798; INT is open drain, pulled up on the board
    {"charger",      "i2c1",    "0x6B",                  {{{"INT", 'C', 6, 0}}}},
    {"log port",     "usart6",  "the terminal",          {}},
    // SSD1320 OLED controller and its panel; FR is its frame-sync output
    {"back panel",   "spi1",    "chip select PA6",
        {{{"CS", 'A', 6, 0}, {"DC", 'D', 3, 0}, {"VCC_EN", 'D', 1, 0}, {"FR", 'D', 4, 0}}}},
    // the USB PD source at the far end of the Type-C cable; it also feeds the charger's VBUS
    {"pd source",    "ucpd1",   "the Type-C receptacle", {}},
    // three LED driver chips in a chain; the panel supply switch on PE3
    {"led drivers",  "octospi1", "the chain's first chip", {{{"GCLK", 'A', 0, 0}, {"POWER_EN", 'E', 3, 0}}}},
    // two 8-bit shift registers selecting the matrix lines, latched by the scan timer
    {"row drivers",  "spi2",    "no chip select",        {{{"LATCH", 'E', 0, 0}}}},
};
// clang-format on

constexpr const Peripheral* find(std::string_view name) {
    for (const Peripheral& p : kPeripherals)
        if (name == p.name)
            return &p;
    return nullptr;
}

// The table against the register header (written from the reference manual's maps).
static_assert(find("RCC")->base == RCC_BASE && find("PWR")->base == PWR_BASE);
static_assert(find("FLASH")->base == FLASH_R_BASE && find("FLASH array")->base == FLASH_BASE);
static_assert(find("FLASH info (OTP, UID, size)")->base == FLASH_OTP_BASE);
static_assert(find("SYSCFG")->base == SYSCFG_BASE && find("EXTI")->base == EXTI_BASE);
static_assert(find("GPIO")->base == GPIOA_BASE);
static_assert(find("GPIO")->size == GPIO_PORT_STRIDE * GPIO_PORT_COUNT);
static_assert(find("gpdma1")->base == GPDMA1_BASE && find("lpdma1")->base == LPDMA1_BASE);
static_assert(find("usart1")->base == USART1_BASE && find("usart2")->base == USART2_BASE);
static_assert(find("usart3")->base == USART3_BASE && find("uart4")->base == UART4_BASE);
static_assert(find("uart5")->base == UART5_BASE && find("usart6")->base == USART6_BASE);
static_assert(find("i2c1")->base == I2C1_BASE && find("spi1")->base == SPI1_BASE);
static_assert(find("spi2")->base == SPI2_BASE && find("rng")->base == RNG_BASE);
static_assert(find("usb_otg_hs")->base == USB_OTG_HS_BASE && find("sai1")->base == SAI1_BASE);
static_assert(find("sdmmc1")->base == SDMMC1_BASE);
static_assert(
    find("octospi1")->base == OCTOSPI1_R_BASE && find("octospi1")->irqs.line[0] == OCTOSPI1_IRQn);
static_assert(find("tim5")->base == TIM5_BASE && find("tim5")->irqs.line[0] == TIM5_IRQn);
static_assert(find("tim8")->base == TIM8_BASE && find("tim8")->irqs.line[3] == TIM8_CC_IRQn);
static_assert(
    find("tim8")->irqs.line[1] == TIM8_UP_IRQn && find("spi2")->irqs.line[0] == SPI2_IRQn);
static_assert(find("octospi1")->gate.mask() == RCC_AHB2ENR2_OCTOSPI1EN);
static_assert(find("tim5")->gate.mask() == RCC_APB1ENR1_TIM5EN);
static_assert(find("tim8")->gate.mask() == RCC_APB2ENR_TIM8EN);
static_assert(
    kAhb2Enr2 == offsetof(RCC_TypeDef, AHB2ENR2) && kAhb2Rstr2 == offsetof(RCC_TypeDef, AHB2RSTR2));
static_assert(find("sdmmc1")->irqs.line[0] == SDMMC1_IRQn);
static_assert(
    find("EXTI")->irqs.line[0] == EXTI0_IRQn && find("EXTI")->irqs.line[15] == EXTI15_IRQn);
static_assert(
    find("usart1")->irqs.line[0] == USART1_IRQn && find("usart2")->irqs.line[0] == USART2_IRQn);
static_assert(
    find("usart6")->irqs.line[0] == USART6_IRQn && find("spi1")->irqs.line[0] == SPI1_IRQn);
static_assert(
    find("i2c1")->irqs.line[0] == I2C1_EV_IRQn && find("i2c1")->irqs.line[1] == I2C1_ER_IRQn);
static_assert(find("rng")->irqs.line[0] == RNG_IRQn);
static_assert(find("gpdma1")->irqs.line[0] == GPDMA1_Channel0_IRQn);
static_assert(find("gpdma1")->irqs.line[8] == GPDMA1_Channel8_IRQn);
static_assert(find("lpdma1")->irqs.line[0] == LPDMA1_Channel0_IRQn);
static_assert(
    kAhb1Enr == offsetof(RCC_TypeDef, AHB1ENR) && kAhb1Rstr == offsetof(RCC_TypeDef, AHB1RSTR));
static_assert(
    kAhb2Enr1 == offsetof(RCC_TypeDef, AHB2ENR1) && kAhb2Rstr1 == offsetof(RCC_TypeDef, AHB2RSTR1));
static_assert(
    kAhb3Enr == offsetof(RCC_TypeDef, AHB3ENR) && kAhb3Rstr == offsetof(RCC_TypeDef, AHB3RSTR));
static_assert(
    kApb1Enr1 == offsetof(RCC_TypeDef, APB1ENR1) && kApb1Rstr1 == offsetof(RCC_TypeDef, APB1RSTR1));
static_assert(
    kApb2Enr == offsetof(RCC_TypeDef, APB2ENR) && kApb2Rstr == offsetof(RCC_TypeDef, APB2RSTR));
static_assert(
    kApb3Enr == offsetof(RCC_TypeDef, APB3ENR) && kApb3Rstr == offsetof(RCC_TypeDef, APB3RSTR));
static_assert(find("sdmmc1")->gate.mask() == RCC_AHB2ENR1_SDMMC1EN);
static_assert(find("PWR")->gate.mask() == RCC_AHB3ENR_PWREN);
static_assert(find("SYSCFG")->gate.mask() == RCC_APB3ENR_SYSCFGEN);
static_assert(find("bkpsram")->gate.mask() == RCC_AHB1ENR_BKPSRAMEN);
static_assert(find("ucpd1")->base == UCPD1_BASE && find("ucpd1")->irqs.line[0] == UCPD1_IRQn);
static_assert(find("ucpd1")->gate.mask() == RCC_APB1ENR2_UCPD1EN);
static_assert(find("ucpd1")->gate.mask() == RCC_APB1RSTR2_UCPD1RST);
static_assert(
    kApb1Enr2 == offsetof(RCC_TypeDef, APB1ENR2) && kApb1Rstr2 == offsetof(RCC_TypeDef, APB1RSTR2));

[[noreturn]] void unknown(const char* what, std::string_view name) {
    end_boot(EndReason::Error, std::string("board: no ") + what + " \"" + std::string(name) + "\"");
}

template <size_t N> BoardPin find_pin(const std::array<Signal, N>& pins, std::string_view signal) {
    for (const Signal& s : pins)
        if (s.name && signal == s.name)
            return BoardPin{s.port, s.pin};
    return BoardPin{};
}

} // namespace

const Peripheral& peripheral(std::string_view name) {
    const Peripheral* p = find(name);
    if (!p)
        unknown("peripheral", name);
    return *p;
}

const BoardDevice& device(std::string_view name) {
    for (const BoardDevice& d : kDevices)
        if (name == d.name)
            return d;
    unknown("device", name);
}

const BoardDevice* device_on(std::string_view bus) {
    for (const BoardDevice& d : kDevices)
        if (bus == d.bus)
            return &d;
    return nullptr;
}

BoardPin pin(const Peripheral& p, std::string_view signal) {
    return find_pin(p.pins, signal);
}

BoardPin line(const BoardDevice& d, std::string_view signal) {
    BoardPin b = find_pin(d.lines, signal);
    if (!b.port)
        unknown((std::string("line of ") + d.name).c_str(), signal);
    return b;
}

unsigned alt_fn(const Peripheral& p, std::string_view signal) {
    for (const Signal& s : p.pins)
        if (s.name && signal == s.name)
            return s.af;
    return 0;
}

} // namespace sim::board
