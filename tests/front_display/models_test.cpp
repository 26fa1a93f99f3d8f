// The chip models refuse what the chips refuse: OCTOSPI1 its configuration while a transfer is
// under way, the LED driver chain a configuration write without pre-activation, TIM5 the
// repetition counter it does not have; TIM5's prescaler waits for an update event. Register
// values are the reference manual's, written by hand as the driver would.
#include <core/kernel.h>
#include <devices/front_panel/front_panel_model.h>
#include <led_driver.h>
#include <models/octospi/octospi_model.h>
#include <models/tim/tim_model.h>
#include <vela_hal.h>
#include <vela_hal_bus.h>
#include <vela_hal_display.h>
#include <vela_hal_gpio.h>
#include <vela_hal_resources.h>
#include <vela_test.h>

#include <stm32u5xx.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace {

void run(const std::function<void()>& body) {
    vela_test::Options o;
    o.boot.time_limit_s = 5;
    o.before_scheduler = [] { vela_hal_init_early(); };
    auto r = vela_test::boot_with_body(
        [&] {
            vela_hal_init();
            body();
        },
        o);
    ASSERT_TRUE(r.body_returned) << r.boot.message << r.log;
}

void octospi_up() {
    vela_hal_display_power_pin_init(); // the chips powered
    vela_hal_bus_enable(VelaHalBusOCTOSPI1);
    for (const GpioPin* pin :
         {&gpio_front_display_sdi_ospi_d0,
          &gpio_front_display_le_ospi_d1,
          &gpio_front_display_dclk_ospi_clk})
        vela_hal_gpio_init_ex(
            pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, GpioAltFn10);
    OCTOSPI1->DCR2 = 7;       // data clock: kernel / 8
    OCTOSPI1->CCR = 2u << 24; // DMODE: two lines, no other phase
    OCTOSPI1->CR = 1;         // EN, FMODE 00 indirect write
}

// Writes bytes through DR, a word at a time, waiting while the FIFO has no room for one.
void send(const uint8_t* bytes, unsigned n) {
    OCTOSPI1->DLR = n - 1;
    for (unsigned i = 0; i < n; i += 4) {
        while (32 - ((OCTOSPI1->SR >> 8) & 0x3F) < 4)
            vela_delay_ms(1);
        OCTOSPI1->DR = uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 |
                       uint32_t(bytes[i + 2]) << 16 | uint32_t(bytes[i + 3]) << 24;
    }
    while (!(OCTOSPI1->SR & 2u)) // TCF
        vela_delay_ms(1);
    OCTOSPI1->FCR = 2u;
}

TEST(FrontPanelModels, BusyOctospiAndUnarmedChipWritesAreRefused) {
    unsigned octospi_refused = 0, chain_refused = 0, lost = 0;
    uint16_t cfg_unarmed = 1, cfg_armed = 0;
    run([&] {
        octospi_up();
        const uint16_t data[3] = {0x1730, 0x1731, 0x1732};
        uint8_t reg[40];
        led_driver_encode_reg(reg, LedDriverCmdWriteCfg1, data);
        // the same write without its pre-activation word
        OCTOSPI1->DLR = 35;
        OCTOSPI1->DR = uint32_t(reg[4]) | uint32_t(reg[5]) << 8 | uint32_t(reg[6]) << 16 |
                       uint32_t(reg[7]) << 24;
        OCTOSPI1->DLR = 3; // busy: refused
        OCTOSPI1->DCR2 = 0;
        for (unsigned i = 8; i < 40; i += 4) {
            while (32 - ((OCTOSPI1->SR >> 8) & 0x3F) < 4)
                vela_delay_ms(1);
            OCTOSPI1->DR = uint32_t(reg[i]) | uint32_t(reg[i + 1]) << 8 |
                           uint32_t(reg[i + 2]) << 16 | uint32_t(reg[i + 3]) << 24;
        }
        while (!(OCTOSPI1->SR & 2u))
            vela_delay_ms(1);
        OCTOSPI1->FCR = 2u;
        octospi_refused = sim::octospi1_model()->refused_writes();
        lost = sim::octospi1_model()->lost_bytes();
        chain_refused = sim::front_panel::refused();
        cfg_unarmed = sim::front_panel::config(0, 1);
        send(reg, 40);
        cfg_armed = sim::front_panel::config(2, 1);
    });
    EXPECT_EQ(octospi_refused, 2u); // DLR and DCR2 while busy
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(chain_refused, 1u);
    EXPECT_EQ(cfg_unarmed, 0u);
    EXPECT_EQ(cfg_armed, 0x1732u); // the third chip takes data[2]
}

TEST(FrontPanelModels, TimerPrescalerWaitsForAnUpdateAndTim5HasNoRepetitionCounter) {
    sim::Time before = 0, after = 0;
    unsigned refused = 0;
    run([&] {
        vela_hal_bus_enable(VelaHalBusTIM5);
        TIM5->PSC = 15;
        before = sim::tim5_model()->tick();
        TIM5->EGR = 1; // UG
        after = sim::tim5_model()->tick();
        TIM5->RCR = 5;
        refused = sim::tim5_model()->refused_writes();
    });
    // the timer clock is 160 MHz: 6.25 ns a count undivided, 100 ns divided by 16
    EXPECT_EQ(before, 6u);
    EXPECT_EQ(after, 100u);
    EXPECT_EQ(refused, 1u);
}

} // namespace
