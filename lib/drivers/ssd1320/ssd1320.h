/* The SSD1320 OLED controller of the back display on SPI1 (the handle
 * vela_hal_spi_bus_handle_back_display), with its data/command line and panel supply.
 * Every call takes the bus for its transfers and gives it back; bus results are not checked (a
 * failed transfer is simply not repeated). Threads only, never an interrupt. A null pointer, or
 * an initialisation table that breaks its record rules, crashes. */
#pragma once

#include <vela_hal_spi.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Panel memory written by ssd1320_draw: 160 x 80 pixels at 4 bits, two pixels a byte. */
#define SSD1320_FRAME_BYTES 6400u
/* Records of an initialisation table: a length byte L (0..15) and L + 1 command bytes; 0xFE and a
 * number of milliseconds to wait; 0xFF ends it. */
#define SSD1320_INIT_DELAY 0xFEu
#define SSD1320_INIT_END 0xFFu

typedef enum {
    Cmd1320_MemoryMode = 0x20,
    Cmd1320_ColumnAddress = 0x21,
    Cmd1320_PageAddress = 0x22,
    Cmd1320_PortraitMode = 0x25,
    Cmd1320_ContrastControl = 0x81,
    Cmd1320_SegmentRemap0 = 0xA0,
    Cmd1320_SegmentRemap1 = 0xA1,
    Cmd1320_DisplayStartLine = 0xA2,
    Cmd1320_DisplayModeNormal = 0xA4,
    Cmd1320_DisplayModeAllOn = 0xA5,
    Cmd1320_DisplayModeAllOff = 0xA6,
    Cmd1320_DisplayModeInvert = 0xA7,
    Cmd1320_MultiplexRatio = 0xA8,
    Cmd1320_IREFSelect = 0xAD,
    Cmd1320_DisplayOff = 0xAE,
    Cmd1320_DisplayOn = 0xAF,
    Cmd1320_PrechargeVoltage = 0xBC,
    Cmd1320_GrayScaleTable = 0xBE,
    Cmd1320_GrayScaleTableLinear = 0xBF,
    Cmd1320_ComOutputScanDirNormal = 0xC0,
    Cmd1320_ComOutputScanDirRemap = 0xC8,
    Cmd1320_DisplayOffset = 0xD3,
    Cmd1320_DisplayClockDiv = 0xD5,
    Cmd1320_DisplayEnhancement = 0xD8,
    Cmd1320_PhaseLength = 0xD9,
    Cmd1320_SegPinsHardwareConfig = 0xDA,
    Cmd1320_VCOMHDeselectLevel = 0xDB,
    Cmd1320_CommandLock = 0xFD,
} Cmd1320;

typedef uint8_t SSD1320GrayscaleTable[15];

/* The board's table (66 bytes). */
extern const uint8_t display_init_table_ssd1320[66];

/* Supply off, configuration table, memory cleared, supply on, display on (about 16 ms). */
void ssd1320_init(void);
/* The whole panel memory from buf (SSD1320_FRAME_BYTES packed bytes), bus held throughout. */
void ssd1320_draw(const uint8_t* buf);
void ssd1320_clear(void);
void ssd1320_set_contrast(uint8_t contrast);
void ssd1320_set_grayscale_table(const SSD1320GrayscaleTable* table);
/* Sleep: display off, then the panel supply off; wake: supply on, then display on. */
void ssd1320_sleep_mode(bool sleep);
/* Walks a table to its 0xFF; running past `length` without one crashes. */
void ssd1320_send_init_sequence(const uint8_t* table, size_t length);
/* One command (D/C low): bytes[0] and its parameters. */
void ssd1320_send_command(VelaHalSpiBusHandle* handle, const uint8_t* bytes, size_t length);

#ifdef __cplusplus
}
#endif
