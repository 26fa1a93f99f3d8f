// Kernel clocks, bus rates and pins as the models enforce them: each peripheral's kernel clock
// follows its RCC selection, SPI and I2C refuse a clock above what the part or the attached
// device accepts, and a bus whose pins are not in their alternate function reaches no device.
#include <vela_test.h>
#include <vela_test_early.h>

#include <core/kernel.h>
#include <vela_hal_bus.h>
#include <vela_hal_clock.h>
#include <vela_hal_gpio.h>
#include <vela_hal_i2c.h>
#include <vela_hal_random.h>

#include <stm32u5xx.h>

#include "models/gpio/gpio_model.h"
#include "models/i2c/i2c_model.h"
#include "models/rcc/rcc_model.h"
#include "models/spi/spi_model.h"

#include <sim/core.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using sim::rcc::Kernel;

// Gives the boots in these suites a 10 second time limit and a hook that runs ahead of the
// scheduler. The hook does the general early bring-up first and the I2C driver's early set-up
// second, so a test body can go straight to vela_hal_clock_init and, where it needs the bus,
// vela_hal_i2c_acquire.
vela_test::Options options() {
    vela_test::Options o;
    o.boot.time_limit_s = 10;
    o.before_scheduler = [] {
        vela_test::early_bring_up();
        vela_hal_i2c_init_early();
    };
    return o;
}

// ---- kernel clocks --------------------------------------------------------------------------

// After the clock start-up: SYSCLK, HCLK and every PCLK 160 MHz, PLL1 P 160 MHz (Q off), HSI16,
// MSIK in its reset range (4 MHz) and the LSE running; the test starts HSI48 as well.
struct KernelCase {
    const char* name;
    Kernel peripheral;
    // Each clear mask covers a whole selection field and the matching set value is the code to put
    // there. Uart4Hsi16 clears 3 << 6 and sets 2 << 6, which leaves the other peripherals'
    // selections alone.
    uint32_t ccipr1_clear, ccipr1_set, ccipr2_clear, ccipr2_set;
    // Code 0 passes HCLK through, 4 halves it and 5 quarters it, so PCLK1 is 160, 80 or 40 MHz.
    // Rows that select PCLK2 or SYSCLK also use 4, to show that the APB1 prescaler does not reach
    // them.
    uint32_t ppre1; // CFGR2 bits 4..6
    // Zero stands for no clock at all, either because the selected source is not running or
    // because the code is reserved.
    uint32_t expected_hz;
};
void PrintTo(const KernelCase& c, std::ostream* os) {
    *os << c.name;
}

class KernelClock : public testing::TestWithParam<KernelCase> {};

// Boots, programs one selection and asks the RCC model for the resulting frequency. The question
// is put inside the body, while the programmed registers are in force, and the answer is compared
// after the boot has ended.
TEST_P(KernelClock, FollowsItsSelection) {
    static KernelCase c;
    c = GetParam();
    uint32_t hz = 0;
    auto r = vela_test::boot_with_body(
        [&] {
            vela_hal_clock_init();
            RCC->CR |= 1u << 12; // HSI48ON
            // A fixed delay instead of polling a ready flag; the HSI48 rows would read 0 if the
            // oscillator had not started by the time the frequency is taken.
            vela_delay_us(100);
            // The field is cleared before the new code is ORed in, because a selection left by the
            // clock start-up would otherwise merge with it.
            RCC->CCIPR1 = (RCC->CCIPR1 & ~c.ccipr1_clear) | c.ccipr1_set;
            RCC->CCIPR2 = (RCC->CCIPR2 & ~c.ccipr2_clear) | c.ccipr2_set;
            RCC->CFGR2 = (RCC->CFGR2 & ~(7u << 4)) | (c.ppre1 << 4);
            hz = sim::rcc::kernel_hz(c.peripheral);
        },
        options());
    // This has to come first: hz starts at 0, which is also the expected result of the rows
    // without a clock, so a boot that ended early would look like a pass there.
    ASSERT_TRUE(r.body_returned) << r.boot.message;
    EXPECT_EQ(hz, c.expected_hz) << sim::rcc::kernel_name(c.peripheral);
}

// SDMMC is selected in two stages. CCIPR2 bit 14 set takes PLL1 P; clear, it passes on the clock
// chosen by CCIPR1 bits 26..27, where code 0 gives HSI48 at 48 MHz and code 2 gives PLL1 Q, which
// is off and so yields 0. The names become test names, so they must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Selections,
    KernelClock,
    testing::Values(
        KernelCase{"Usart1Pclk2", Kernel::Usart1, 3u << 0, 0, 0, 0, 4, 160000000},
        KernelCase{"Usart1Lse", Kernel::Usart1, 3u << 0, 3u << 0, 0, 0, 0, 32768},
        KernelCase{"Usart2Pclk1Halved", Kernel::Usart2, 3u << 2, 0, 0, 0, 4, 80000000},
        KernelCase{"Uart4Hsi16", Kernel::Uart4, 3u << 6, 2u << 6, 0, 0, 0, 16000000},
        KernelCase{"Usart6Sysclk", Kernel::Usart6, 0, 0, 3u << 16, 1u << 16, 4, 160000000},
        KernelCase{"Usart6Pclk1Quartered", Kernel::Usart6, 0, 0, 3u << 16, 0, 5, 40000000},
        KernelCase{"Spi1Msik", Kernel::Spi1, 3u << 20, 3u << 20, 0, 0, 0, 4000000},
        KernelCase{"Spi1Pclk2", Kernel::Spi1, 3u << 20, 0, 0, 0, 4, 160000000},
        KernelCase{"Spi2Pclk1Halved", Kernel::Spi2, 3u << 16, 0, 0, 0, 4, 80000000},
        KernelCase{"Spi2Hsi16", Kernel::Spi2, 3u << 16, 2u << 16, 0, 0, 0, 16000000},
        KernelCase{"I2c1Pclk1Halved", Kernel::I2c1, 3u << 10, 0, 0, 0, 4, 80000000},
        KernelCase{"I2c1Msik", Kernel::I2c1, 3u << 10, 3u << 10, 0, 0, 0, 4000000},
        KernelCase{"RngHsi48", Kernel::Rng, 0, 0, 3u << 12, 0, 0, 48000000},
        KernelCase{"RngHsi48Halved", Kernel::Rng, 0, 0, 3u << 12, 1u << 12, 0, 24000000},
        KernelCase{"RngReserved", Kernel::Rng, 0, 0, 3u << 12, 3u << 12, 0, 0},
        KernelCase{"Sai1Pll1P", Kernel::Sai1, 0, 0, 7u << 5, 2u << 5, 0, 160000000},
        KernelCase{"Sai1Pll2PNotRunning", Kernel::Sai1, 0, 0, 7u << 5, 0, 0, 0},
        KernelCase{"Sai1Hsi16", Kernel::Sai1, 0, 0, 7u << 5, 4u << 5, 0, 16000000},
        KernelCase{"SdmmcPll1P", Kernel::Sdmmc, 0, 0, 1u << 14, 1u << 14, 0, 160000000},
        KernelCase{"SdmmcIclkHsi48", Kernel::Sdmmc, 3u << 26, 0, 1u << 14, 0, 0, 48000000},
        KernelCase{"SdmmcIclkPll1QOff", Kernel::Sdmmc, 3u << 26, 2u << 26, 1u << 14, 0, 0, 0}),
    [](const testing::TestParamInfo<KernelCase>& i) { return std::string(i.param.name); });

// The RNG runs on the clock RNGSEL picks; with none running the boot ends naming it.
struct RngCase {
    const char* name;
    bool hsi48_off;  // switched off after the driver started it
    // Code 0 is HSI48, 1 is HSI48 / 2, 2 is HSI16 and 3 is reserved.
    uint32_t rngsel; // CCIPR2 bits 12..13
    // An empty string means the driver must deliver a value; otherwise this is a part of the
    // message the boot must end with.
    const char* error;
};
void PrintTo(const RngCase& c, std::ostream* os) {
    *os << c.name;
}
class RngKernelClock : public testing::TestWithParam<RngCase> {};

// The driver is initialised while its clock still runs, and only then is the oscillator stopped or
// the selection changed, so a failure belongs to the request for a value and not to the
// initialisation.
TEST_P(RngKernelClock, IsNeededForAValue) {
    static RngCase c;
    c = GetParam();
    bool got = false;
    auto r = vela_test::boot_with_body(
        [&] {
            vela_hal_clock_init();
            vela_hal_random_init();
            if (c.hsi48_off)
                RCC->CR &= ~(1u << 12);
            RCC->CCIPR2 = (RCC->CCIPR2 & ~(3u << 12)) | (c.rngsel << 12);
            // The random value itself is dropped. What counts is whether the call comes back,
            // since got is set only after it.
            vela_hal_random_get();
            got = true;
        },
        options());
    // Looks at the first character, so an empty error text picks the success branch.
    if (!*c.error) {
        ASSERT_TRUE(r.body_returned) << r.boot.message;
        EXPECT_TRUE(got);
    } else {
        EXPECT_FALSE(got);
        EXPECT_EQ(r.boot.reason, sim::EndReason::Error);
        // A substring search, so a row may quote just the telling part of the message.
        EXPECT_NE(r.boot.message.find(c.error), std::string::npos) << r.boot.message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clocks,
    RngKernelClock,
    testing::Values(
        RngCase{"Hsi48", false, 0, ""},
        RngCase{"Hsi48Off", true, 0, "RNGSEL selects HSI48, which is not running"},
        RngCase{"Hsi48HalvedOff", true, 1, "RNGSEL selects HSI48 / 2, which is not running"},
        RngCase{"Hsi16WithHsi48Off", true, 2, ""},
        RngCase{"Reserved", false, 3, "RNGSEL selects a reserved code"}),
    [](const testing::TestParamInfo<RngCase>& i) { return std::string(i.param.name); });

// ---- SPI ------------------------------------------------------------------------------------

// A device that declares the highest SCK it accepts and records what it received.
struct LimitedSpiDevice : sim::SpiDevice {
    // Zero declares no limit: the row with device_max 0 runs at 80 MHz and is accepted.
    uint32_t max = 0;
    std::vector<uint16_t> got;
    // Keeps each frame in order of arrival and answers with 0. The second argument is ignored, so
    // the record says nothing about frame width.
    uint16_t spi_transfer(uint16_t mosi, unsigned) override {
        got.push_back(mosi);
        return 0;
    }
    // The model compares SCK with this figure. A clock equal to it passes and one hertz more does
    // not, as the 10000000 and 9999999 rows show for a 10 MHz SCK.
    uint32_t max_clock_hz() const override { return max; }
};

struct SpiCase {
    const char* name;
    uint32_t device_max;
    uint32_t spi1sel; // CCIPR1 bits 20..21: 00 PCLK2, 11 MSIK (4 MHz)
    uint32_t mbr;     // CFG1 bits 28..30: SCK = kernel / 2^(mbr + 1)
    // Only MOSI is left out when this is false; SCK is routed in all rows, so a missing delivery
    // comes from the data pin alone.
    bool mosi_routed;
    const char* error; // empty: the device receives the two bytes
};
void PrintTo(const SpiCase& c, std::ostream* os) {
    *os << c.name;
}
class SpiLimit : public testing::TestWithParam<SpiCase> {};

// Drives SPI1 by its registers and not through a driver, so that a row decides both the kernel
// clock and the divider. Three outcomes are possible: the boot ends on the clock limit, both bytes
// arrive, or both are counted as unrouted.
TEST_P(SpiLimit, DeviceSeesTheBusOnlyWithinItsClockAndPins) {
    static SpiCase c;
    c = GetParam();
    static LimitedSpiDevice device;
    // The device is static and shared by the rows, so it is replaced by a fresh one here;
    // otherwise the frames of the previous row would still be in got.
    device = LimitedSpiDevice{};
    device.max = c.device_max;
    unsigned unrouted = 0;
    auto r = vela_test::boot_with_body(
        [&] {
            vela_hal_clock_init();
            // The model keeps working with this device during the transfer, so it is attached
            // before the bus is enabled. The callback answers true at each call, and the test
            // drives no chip-select pin.
            sim::spi_model(1)->attach(&device, [] { return true; });
            const GpioPin sck = {GPIOA, GPIO_PIN_5}, mosi = {GPIOA, GPIO_PIN_7};
            vela_hal_gpio_init_ex(
                &sck, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn5);
            if (c.mosi_routed)
                vela_hal_gpio_init_ex(
                    &mosi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn5);
            // The kernel clock is chosen before the peripheral is enabled, so SPI1 does not change
            // clock in the middle of its set-up.
            RCC->CCIPR1 = (RCC->CCIPR1 & ~(3u << 20)) | (c.spi1sel << 20);
            vela_hal_bus_enable(VelaHalBusSPI1);
            // The size field holds the number of bits minus one, hence 7. With mbr 3 the divider
            // is 2^4, so 160 MHz becomes an SCK of 10 MHz.
            SPI1->CFG1 = (c.mbr << 28) | 7u;                   // 8-bit frames
            SPI1->CFG2 = (1u << 22) | (1u << 26) | (1u << 17); // master, SSM, transmit only
            // The configuration registers were written while SPE was still clear, because they are
            // locked once it is set. CSTART follows in a second write, as a transfer can be
            // started only on an enabled peripheral.
            SPI1->CR1 = 1u;                                    // SPE
            SPI1->CR1 = 1u | (1u << 9);                        // CSTART
            // The access width decides how many frames enter the FIFO. A byte write adds one 8-bit
            // frame, while a plain 32-bit store would add four.
            vela_reg_write8(&SPI1->TXDR, 0xA5);
            vela_reg_write8(&SPI1->TXDR, 0x3C);
            // Ample time for the transfer: at the slowest SCK used here, 4 MHz / 2 = 2 MHz, the 16
            // bits take 8 microseconds.
            vela_delay_ms(1);
            unrouted = sim::spi_model(1)->unrouted();
        },
        options());
    if (*c.error) {
        EXPECT_EQ(r.boot.reason, sim::EndReason::Error) << r.boot.message;
        EXPECT_NE(r.boot.message.find(c.error), std::string::npos) << r.boot.message;
        // The limit must stop the transfer before the first frame, so the device may not have seen
        // even one byte.
        EXPECT_TRUE(device.got.empty());
        return;
    }
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    if (c.mosi_routed) {
        EXPECT_EQ(device.got, (std::vector<uint16_t>{0xA5, 0x3C}));
        EXPECT_EQ(unrouted, 0u);
    } else {
        EXPECT_TRUE(device.got.empty());
        // Both frames left the peripheral without reaching the device. An unrouted pin is counted
        // and does not end the boot, which is why the body still returns.
        EXPECT_EQ(unrouted, 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Buses,
    SpiLimit,
    testing::Values(
        SpiCase{"NoDeclaredLimitAt80MHz", 0, 0, 0, true, ""},
        SpiCase{
            "DisplayLimitAt80MHz",
            10000000,
            0,
            0,
            true,
            "spi1: SCK 80000000 Hz above the 10000000 Hz its selected device accepts"},
        SpiCase{
            "JustAboveTheLimit",
            9999999,
            0,
            3, // 160 MHz / 16
            true,
            "spi1: SCK 10000000 Hz above the 9999999 Hz"},
        SpiCase{"AtTheLimit", 10000000, 0, 3, true, ""},
        SpiCase{"MsikKernelClock", 10000000, 3, 0, true, ""}, // 4 MHz / 2
        SpiCase{"MosiNotRouted", 10000000, 3, 0, false, ""}),
    [](const testing::TestParamInfo<SpiCase>& i) { return std::string(i.param.name); });

// ---- I2C ------------------------------------------------------------------------------------

// The driver's timing 0x10F02A89 (PRESC 1, SCLH 0x2A, SCLL 0x89): one SCL period is
// 2 x (0x2A + 1 + 0x89 + 1) = 362 kernel clocks, 441988 Hz at 160 MHz, 220994 Hz at 80 MHz.
struct I2cCase {
    const char* name;
    // As for SPI, zero means that the device declares no limit, which leaves only the part's own.
    uint32_t device_max;
    uint32_t ppre1;   // CFGR2 bits 4..6
    uint32_t timingr; // 0: the driver's
    bool sda_routed;
    // Tells whether the transfer must succeed. It is read only in rows with an empty error,
    // because the error branch returns earlier.
    bool delivered;
    const char* error;
};
void PrintTo(const I2cCase& c, std::ostream* os) {
    *os << c.name;
}
class I2cLimit : public testing::TestWithParam<I2cCase> {};

// Sends two bytes through the I2C driver and checks what the recording device got. Unlike the SPI
// test it uses the driver's own timing unless the row supplies another, so the SCL frequency
// follows from PCLK1 and TIMINGR together.
TEST_P(I2cLimit, DeviceSeesTheBusOnlyWithinItsClockAndPins) {
    static I2cCase c;
    c = GetParam();
    static sim::I2cRecordingDevice device;
    device = sim::I2cRecordingDevice{};
    device.max_scl = c.device_max;
    bool ok = false;
    auto r = vela_test::boot_with_body(
        [&] {
            vela_hal_clock_init();
            // Halving APB1 halves the I2C kernel clock, so the same timing gives 220994 Hz, which
            // a 400 kHz device accepts, where 441988 Hz is refused.
            RCC->CFGR2 = (RCC->CFGR2 & ~(7u << 4)) | (c.ppre1 << 4);
            // The model takes the 7-bit address, while the driver call below takes it shifted left
            // by one, with the direction bit at the bottom.
            sim::i2c1_model()->attach(0x50, &device);
            vela_hal_i2c_acquire(&vela_hal_i2c_handle_1);
            if (c.timingr) {
                // TIMINGR may be changed only while the peripheral is disabled, so PE is cleared
                // around the write and set again.
                I2C1->CR1 &= ~1u;
                I2C1->TIMINGR = c.timingr;
                I2C1->CR1 |= 1u;
            }
            if (!c.sda_routed)
                vela_hal_gpio_init_simple(&gpio_i2c1_sda, GpioModeAnalog);
            const uint8_t data[] = {0x01, 0x02};
            ok = vela_hal_i2c_tx(&vela_hal_i2c_handle_1, 0x50 << 1, data, sizeof data, 10);
            vela_hal_i2c_release(&vela_hal_i2c_handle_1);
        },
        options());
    if (*c.error) {
        EXPECT_EQ(r.boot.reason, sim::EndReason::Error) << r.boot.message;
        EXPECT_NE(r.boot.message.find(c.error), std::string::npos) << r.boot.message;
        EXPECT_TRUE(device.transfers.empty());
        return;
    }
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(ok, c.delivered);
    if (c.delivered) {
        // Asserted and not merely expected, because the next line indexes the first element.
        // Exactly one transfer also rules out a repeat by the driver.
        ASSERT_EQ(device.transfers.size(), 1u);
        EXPECT_EQ(device.transfers[0].bytes, (std::vector<uint8_t>{0x01, 0x02}));
    } else {
        EXPECT_TRUE(device.transfers.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Buses,
    I2cLimit,
    testing::Values(
        I2cCase{"FastModePlusDevice", 1000000, 0, 0, true, true, ""},
        I2cCase{
            "FastModeDeviceAt160MHz",
            400000,
            0,
            0,
            true,
            false,
            "i2c1: SCL 441988 Hz above the 400000 Hz the device at 0x50 accepts"},
        I2cCase{"FastModeDeviceWithApb1Halved", 400000, 4, 0, true, true, ""},
        I2cCase{
            "AboveThePartsFastModePlus",
            0,
            0,
            0x00000909, // 160 MHz / (1 x (10 + 10)) = 8 MHz
            true,
            false,
            "i2c1: SCL 8000000 Hz above the part's 1000000 Hz"},
        I2cCase{"SdaNotRouted", 0, 0, 0, false, false, ""}),
    [](const testing::TestParamInfo<I2cCase>& i) { return std::string(i.param.name); });

// ---- a stopped kernel clock -----------------------------------------------------------------

// A peripheral asked to shift with its selected oscillator off would never finish on the part;
// the model ends the boot naming the peripheral.
struct StoppedCase {
    const char* name;
    // Runs inside the boot after the clock start-up. It selects an oscillator, turns it off and
    // then asks the peripheral to shift.
    std::function<void()> run;
    const char* error;
};
void PrintTo(const StoppedCase& c, std::ostream* os) {
    *os << c.name;
}
class StoppedKernelClock : public testing::TestWithParam<StoppedCase> {};

// The boot must end either within run or during the delay after it, so returned must still be
// false.
TEST_P(StoppedKernelClock, EndsTheBootNamingThePeripheral) {
    static StoppedCase c;
    c = GetParam();
    bool returned = false;
    auto r = vela_test::boot_with_body(
        [&] {
            vela_hal_clock_init();
            c.run();
            // Writing a data register returns at once, so the simulation needs some time in which
            // the peripheral would shift and the model can notice the missing clock.
            vela_delay_ms(1);
            returned = true;
        },
        options());
    EXPECT_FALSE(returned);
    EXPECT_EQ(r.boot.reason, sim::EndReason::Error) << r.boot.message;
    EXPECT_NE(r.boot.message.find(c.error), std::string::npos) << r.boot.message;
}

INSTANTIATE_TEST_SUITE_P(
    Peripherals,
    StoppedKernelClock,
    testing::Values(
        StoppedCase{
            "Usart2OnHsi16Off",
            [] {
                const GpioPin tx = {GPIOA, GPIO_PIN_2};
                vela_hal_gpio_init_ex(
                    &tx, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn7);
                RCC->CCIPR1 = (RCC->CCIPR1 & ~(3u << 2)) | (2u << 2); // HSI16
                RCC->CR &= ~(1u << 8);                                // HSION off
                vela_hal_bus_enable(VelaHalBusUSART2);
                // With 16 MHz selected this divider would give about 115108 baud; the oscillator
                // is off, so no bit is ever timed by it.
                USART2->BRR = 139;
                USART2->CR1 = 1u | (1u << 3); // UE, TE
                // The write to TDR is what requests the transmission, so the transmitter is
                // enabled before it.
                USART2->TDR = 0x41;
            },
            "usart2: no kernel clock"},
        StoppedCase{
            "Spi1OnMsikOff",
            [] {
                RCC->CCIPR1 = (RCC->CCIPR1 & ~(3u << 20)) | (3u << 20); // MSIK
                RCC->CR &= ~(1u << 4);                                  // MSIKON off
                vela_hal_bus_enable(VelaHalBusSPI1);
                SPI1->CFG1 = 7u;
                SPI1->CFG2 = (1u << 22) | (1u << 26) | (1u << 17);
                SPI1->CR1 = 1u;
                SPI1->CR1 = 1u | (1u << 9);
                // No pin is routed in this row, so the clock error has to be raised regardless of
                // routing; unrouted frames alone would only be counted.
                vela_reg_write8(&SPI1->TXDR, 0x5A);
            },
            "spi1: no kernel clock"},
        StoppedCase{
            "I2c1OnHsi16Off",
            [] {
                // The driver acquires the bus while its clock still runs. The selection is moved
                // to HSI16 and the oscillator stopped afterwards, so that the transfer is what
                // meets the stopped clock.
                vela_hal_i2c_acquire(&vela_hal_i2c_handle_1);
                RCC->CCIPR1 = (RCC->CCIPR1 & ~(3u << 10)) | (2u << 10); // HSI16
                RCC->CR &= ~(1u << 8);                                  // HSION off
                const uint8_t data[] = {0x01};
                // No device is attached at this address, and the expected message shows that the
                // missing clock is reported before an unanswered address could matter.
                vela_hal_i2c_tx(&vela_hal_i2c_handle_1, 0x50 << 1, data, sizeof data, 10);
            },
            "i2c1: no kernel clock"}),
    [](const testing::TestParamInfo<StoppedCase>& i) { return std::string(i.param.name); });

} // namespace
