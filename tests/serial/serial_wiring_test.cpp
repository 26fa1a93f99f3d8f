// What a serial port puts on the wire depends on its pins and its kernel clock, as on the board:
// a TX or RX pin not in alternate-function mode with the port's function number (AF7 for USART2
// on PA2/PA3) cuts the port off the wire, and the bit time follows the kernel clock that
// RCC CCIPR1 selects, not the core clock.
#include <vela_test.h>
#include <vela_test_early.h>

#include <core/kernel.h>
#include <vela_hal_bus.h>
#include <vela_hal_clock.h>
#include <vela_hal_cortex.h>
#include <vela_hal_gpio.h>
#include <vela_hal_interrupt.h>
#include <vela_hal_resources.h>
#include <vela_hal_serial.h>

#include <stm32u5xx.h>

#include "models/usart/usart_model.h"

#include <gtest/gtest.h>

#include <sim/core.h>

#include <cstdint>
#include <functional>
#include <string>

namespace {

using sim::UsartModel;
using sim::UsartPort;

vela_test::Result boot(std::function<void()> body) {
    vela_test::Options options;
    options.boot.time_limit_s = 60;
    options.before_scheduler = vela_test::early_bring_up;
    return vela_test::boot_with_body(
        [body] {
            vela_hal_clock_init();
            vela_hal_serial_control_init();
            vela_hal_interrupt_init();
            body();
        },
        options);
}

UsartModel* usart2() {
    return sim::usart_model(UsartPort::Usart2);
}

struct PinCase {
    const char* name;
    std::function<void()> repin; // after the driver set the port up
    bool tx_on_wire, rx_from_wire;
};
void PrintTo(const PinCase& c, std::ostream* os) {
    *os << c.name;
}

class SerialPins : public testing::TestWithParam<PinCase> {};

struct Rx {
    std::string data;
    static void callback(VelaHalSerialHandle* h, VelaHalSerialRxEvent, void* ctx) {
        while (vela_hal_serial_rx_available(h))
            static_cast<Rx*>(ctx)->data.push_back(char(vela_hal_serial_rx(h)));
    }
};

TEST_P(SerialPins, CarryTheSignalOnlyInTheirAlternateFunction) {
    static PinCase c;
    c = GetParam();
    std::string wire;
    Rx rx;
    unsigned unrouted_tx = 0, unrouted_rx = 0;
    auto r = boot([&] {
        VelaHalSerialHandle* h = vela_hal_serial_control_acquire(VelaHalSerialIdUsart2);
        vela_hal_serial_init(h, 115200);
        c.repin();
        vela_hal_serial_set_rx_callback(h, Rx::callback, &rx);
        vela_hal_serial_async_rx_start(h, false);
        const uint8_t out[] = {'o', 'k'};
        vela_hal_serial_tx(h, out, sizeof out, VelaWaitForever);
        usart2()->inject(std::string("in"), 115200);
        vela_delay_ms(2);
        vela_hal_serial_async_rx_stop(h);
        wire = usart2()->sent_text();
        unrouted_tx = usart2()->unrouted_tx();
        unrouted_rx = usart2()->unrouted_rx();
        vela_hal_serial_control_release(h);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(wire, c.tx_on_wire ? "ok" : "");
    EXPECT_EQ(unrouted_tx, c.tx_on_wire ? 0u : 2u);
    EXPECT_EQ(rx.data, c.rx_from_wire ? "in" : "");
    EXPECT_EQ(unrouted_rx, c.rx_from_wire ? 0u : 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Pins,
    SerialPins,
    testing::Values(
        PinCase{"AsTheDriverSetsThem", [] {}, true, true},
        PinCase{
            "TxLeftAsGpioOutput",
            [] { vela_hal_gpio_init_simple(&gpio_usart2_tx, GpioModeOutputPushPull); },
            false,
            true},
        PinCase{
            "TxOnAlternateFunction8",
            [] {
                vela_hal_gpio_init_ex(
                    &gpio_usart2_tx,
                    GpioModeAltFunctionPushPull,
                    GpioPullNo,
                    GpioSpeedHigh,
                    GpioAltFn8);
            },
            false,
            true},
        PinCase{
            "RxAsPlainInput",
            [] { vela_hal_gpio_init_simple(&gpio_usart2_rx, GpioModeInput); },
            true,
            false},
        PinCase{
            "RxAnalog",
            [] { vela_hal_gpio_init_simple(&gpio_usart2_rx, GpioModeAnalog); },
            true,
            false}),
    [](const testing::TestParamInfo<PinCase>& i) { return std::string(i.param.name); });

// The driver programs BRR for 115200 baud from the 160 MHz core clock: BRR = 1389 (160 MHz /
// 115200 rounded). The bit time is BRR / kernel clock, so the frame of 10 bits lasts
// 13890 / f_kernel: 86.81 us at 160 MHz, 173.6 us at 80 MHz, 868.1 us at 16 MHz, 423.9 ms at
// 32768 Hz.
struct KernelCase {
    const char* name;
    uint32_t usart2sel; // CCIPR1 bits 2..3: 00 PCLK1, 01 SYSCLK, 10 HSI16, 11 LSE
    uint32_t ppre1;     // CFGR2 bits 4..6: 0 /1, 4 /2
    double frame_us;
};
void PrintTo(const KernelCase& c, std::ostream* os) {
    *os << c.name;
}

class SerialKernelClock : public testing::TestWithParam<KernelCase> {};

TEST_P(SerialKernelClock, SetsTheBitTime) {
    static KernelCase c;
    c = GetParam();
    std::vector<sim::Time> times;
    uint32_t brr = 0;
    auto r = boot([&] {
        VelaHalSerialHandle* h = vela_hal_serial_control_acquire(VelaHalSerialIdUsart2);
        vela_hal_serial_init(h, 115200);
        brr = USART2->BRR;
        RCC->CCIPR1 = (RCC->CCIPR1 & ~(3u << 2)) | (c.usart2sel << 2);
        RCC->CFGR2 = (RCC->CFGR2 & ~(7u << 4)) | (c.ppre1 << 4);
        const uint8_t out[] = {0x55, 0xAA, 0x0F};
        vela_hal_serial_tx(h, out, sizeof out, VelaWaitForever);
        vela_delay_ms(1500);
        for (const auto& b : usart2()->sent())
            times.push_back(b.time);
        RCC->CFGR2 &= ~(7u << 4);
        RCC->CCIPR1 = (RCC->CCIPR1 & ~(3u << 2)) | (1u << 2);
        vela_hal_serial_control_release(h);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(brr, 1389u);
    ASSERT_EQ(times.size(), 3u);
    // Frames leave back to back from the FIFO: the gap between two is one frame.
    EXPECT_NEAR(double(times[2] - times[1]) / 1000.0, c.frame_us, c.frame_us * 0.001);
}

INSTANTIATE_TEST_SUITE_P(
    Selections,
    SerialKernelClock,
    testing::Values(
        KernelCase{"Sysclk", 1, 0, 86.8125},
        KernelCase{"Pclk1", 0, 0, 86.8125},
        KernelCase{"Pclk1HalvedByApb1", 0, 4, 173.625},
        KernelCase{"SysclkIgnoresApb1", 1, 4, 86.8125},
        KernelCase{"Hsi16", 2, 0, 868.125},
        KernelCase{"Lse", 3, 0, 423889.16}),
    [](const testing::TestParamInfo<KernelCase>& i) { return std::string(i.param.name); });

} // namespace
