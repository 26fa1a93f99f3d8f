#include "ssd1320.h"

#include <core/check.h>
#include <core/kernel.h>
#include <vela_hal_gpio.h>
#include <vela_hal_resources.h>

namespace {

constexpr uint32_t kTimeoutMs = 100;
constexpr size_t kClearChunk = 32;

VelaHalSpiBusHandle* const kBus = &vela_hal_spi_bus_handle_back_display;

// Columns 0..79 (two pixels each), rows 0..159: a frame of 80 rows fills the top half.
constexpr uint8_t kWindow[] = {Cmd1320_ColumnAddress, 0x00, 0x4F, Cmd1320_PageAddress, 0x00, 0x9F};

void set_command_mode(bool command) {
    vela_hal_gpio_write(&gpio_back_display_dc, !command);
}

void send_window(void) {
    set_command_mode(true);
    vela_hal_spi_bus_tx(kBus, kWindow, sizeof(kWindow), kTimeoutMs);
    set_command_mode(false);
}

void send_one(uint8_t command) {
    ssd1320_send_command(kBus, &command, 1);
}

} // namespace

// clang-format off
const uint8_t display_init_table_ssd1320[66] = {
    0, Cmd1320_DisplayOff,
    1, Cmd1320_DisplayClockDiv, 0x22,
    1, Cmd1320_MultiplexRatio, 0x4F,
    1, Cmd1320_DisplayOffset, 0x78,
    1, Cmd1320_DisplayStartLine, 0x00,
    0, Cmd1320_SegmentRemap1,
    0, Cmd1320_ComOutputScanDirNormal,
    1, Cmd1320_SegPinsHardwareConfig, 0x32,
    1, Cmd1320_ContrastControl, 0x27,
    1, Cmd1320_PrechargeVoltage, 0x0C,
    1, Cmd1320_PhaseLength, 0x62,
    1, Cmd1320_VCOMHDeselectLevel, 0x30,
    1, Cmd1320_IREFSelect, 0x10,
    3, Cmd1320_DisplayEnhancement, 0xD5, 0xF0, 0x21,
    15, Cmd1320_GrayScaleTable,
        0x02, 0x04, 0x07, 0x0A, 0x0E, 0x12, 0x16, 0x1B, 0x1F, 0x24, 0x29, 0x2F, 0x34, 0x3A, 0x3F,
    1, Cmd1320_MemoryMode, 0x00,
    0, Cmd1320_DisplayModeNormal,
    0, Cmd1320_DisplayModeAllOff,
    SSD1320_INIT_END,
};
// clang-format on

void ssd1320_send_command(VelaHalSpiBusHandle* handle, const uint8_t* bytes, size_t length) {
    vela_check(handle);
    vela_check(bytes);
    set_command_mode(true);
    vela_hal_spi_acquire(handle);
    vela_hal_spi_bus_tx(handle, bytes, length, kTimeoutMs);
    vela_hal_spi_release(handle);
}

void ssd1320_send_init_sequence(const uint8_t* table, size_t length) {
    vela_check(table);
    size_t i = 0;
    for (;;) {
        vela_assert(i < length);
        const uint8_t record = table[i];
        if (record == SSD1320_INIT_END)
            return;
        if (record == SSD1320_INIT_DELAY) {
            vela_assert(i + 1 < length);
            vela_delay_ms(table[i + 1]);
            i += 2;
            continue;
        }
        vela_assert(record <= 15);
        const size_t count = size_t(record) + 1;
        vela_assert(i + 1 + count <= length);
        ssd1320_send_command(kBus, &table[i + 1], count);
        i += 1 + count;
    }
}

void ssd1320_draw(const uint8_t* buf) {
    vela_check(buf);
    vela_hal_spi_acquire(kBus);
    send_window();
    vela_hal_spi_bus_tx(kBus, buf, SSD1320_FRAME_BYTES, kTimeoutMs);
    vela_hal_spi_release(kBus);
}

void ssd1320_clear(void) {
    static const uint8_t zeros[kClearChunk] = {};
    vela_hal_spi_acquire(kBus);
    send_window();
    for (size_t sent = 0; sent < SSD1320_FRAME_BYTES; sent += kClearChunk)
        vela_hal_spi_bus_tx(kBus, zeros, kClearChunk, kTimeoutMs);
    vela_hal_spi_release(kBus);
}

void ssd1320_set_contrast(uint8_t contrast) {
    const uint8_t command[] = {Cmd1320_ContrastControl, contrast};
    ssd1320_send_command(kBus, command, sizeof(command));
}

void ssd1320_set_grayscale_table(const SSD1320GrayscaleTable* table) {
    vela_check(table);
    uint8_t command[1 + sizeof(SSD1320GrayscaleTable)] = {Cmd1320_GrayScaleTable};
    for (size_t i = 0; i < sizeof(SSD1320GrayscaleTable); ++i)
        command[1 + i] = (*table)[i];
    ssd1320_send_command(kBus, command, sizeof(command));
}

// The controller's power-down order: stop driving the panel before its supply goes.
void ssd1320_sleep_mode(bool sleep) {
    if (sleep) {
        send_one(Cmd1320_DisplayOff);
        vela_hal_gpio_write(&gpio_back_display_vcc_en, false);
    } else {
        vela_hal_gpio_write(&gpio_back_display_vcc_en, true);
        send_one(Cmd1320_DisplayOn);
    }
}

void ssd1320_init(void) {
    vela_hal_gpio_write(&gpio_back_display_vcc_en, false);
    vela_hal_gpio_init_simple(&gpio_back_display_vcc_en, GpioModeOutputPushPull);
    vela_hal_gpio_write(&gpio_back_display_dc, true);
    vela_hal_gpio_init(&gpio_back_display_dc, GpioModeOutputPushPull, GpioPullUp, GpioSpeedLow);
    vela_delay_ms(1);
    ssd1320_send_init_sequence(display_init_table_ssd1320, sizeof(display_init_table_ssd1320));
    ssd1320_clear();
    vela_hal_gpio_write(&gpio_back_display_vcc_en, true);
    vela_delay_ms(5);
    ssd1320_sleep_mode(false);
    vela_delay_ms(10);
}
