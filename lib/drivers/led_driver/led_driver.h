/* The front matrix's LED driver chips (three in a chain) as bytes for OCTOSPI's two-line write:
 * each 16-bit word goes most significant bit first over 16 clocks as four bytes; in each byte
 * the even bits carry four data bits (line 0) and the odd bits the latch (line 1) of the same
 * clocks. A command is the number of clocks the latch stays high at the end of a transfer unit.
 * Pure functions on caller buffers, any thread; null buffers crash. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
} LedDriverCommand;

/* Configuration registers, fields from bit 0 upward. */
typedef union {
    struct {
        uint16_t test_0_2 : 3;
        uint16_t pwm_c : 1;
        uint16_t data_mapping_en : 2;
        uint16_t opt_lvl : 2;
        uint16_t scan_line : 5; /* number of scan lines - 1 */
        uint16_t test_13 : 1;
        uint16_t open_det_en : 1;
        uint16_t reserved : 1;
    };
    uint16_t raw;
} LedDriverCfg1;

typedef union {
    struct {
        uint16_t text_ghost_opt_dis : 1;
        uint16_t igain : 8;
        uint16_t i_div4n : 1;
        uint16_t blanking : 5;
        uint16_t reserved : 1;
    };
    uint16_t raw;
} LedDriverCfg2;

typedef union {
    struct {
        uint16_t test_cfg : 2;
        uint16_t up_sel : 1;
        uint16_t test_3 : 1;
        uint16_t pwm_add : 4;
        uint16_t reg_en : 1;
        uint16_t reg_map_sel : 1;
        uint16_t test_10_11 : 2;
        uint16_t test_12_14 : 3;
        uint16_t reserved_15 : 1;
    };
    uint16_t raw;
} LedDriverCfg3;

typedef union {
    struct {
        uint16_t mapping_en : 1;
        uint16_t trim_adj : 2;
        uint16_t trim_add_en : 1;
        uint16_t dn_sel : 2;
        uint16_t dn_en : 1;
        uint16_t open_scan : 1;
        uint16_t test_8_9 : 2;
        uint16_t test_10_11 : 2;
        uint16_t test_12 : 1;
        uint16_t test_13 : 1;
        uint16_t pwm_add_en : 1;
        uint16_t reserved : 1;
    };
    uint16_t raw;
} LedDriverCfg4;

#define LED_DRIVER_WIDTH 72
#define LED_DRIVER_HEIGHT 16
#define LED_DRIVER_PIXELS (LED_DRIVER_WIDTH * LED_DRIVER_HEIGHT)
#define LED_DRIVER_FRAME_BYTES (LED_DRIVER_PIXELS * 3)     /* 3456: blue, green, red */
#define LED_DRIVER_WORD_BYTES 4                            /* one 16-bit word on the wire */
#define LED_DRIVER_GROUP_BYTES (9 * LED_DRIVER_WORD_BYTES) /* three pixels, one latch */
#define LED_DRIVER_WIRE_BYTES (LED_DRIVER_PIXELS / 3 * LED_DRIVER_GROUP_BYTES) /* 13824 */
#define LED_DRIVER_REG_BYTES (LED_DRIVER_WORD_BYTES + LED_DRIVER_GROUP_BYTES)  /* 40 */
/* A VSYNC alone: one byte, the latch high on its last three clocks. */
#define LED_DRIVER_VSYNC_BYTE 0x2Au

/* One word into out[4]: the latch high during its last latch_clocks clocks (at most 16). */
void led_driver_encode_word(uint8_t* out, uint16_t data, unsigned latch_clocks);
/* The frame (LED_DRIVER_FRAME_BYTES) into out (LED_DRIVER_WIRE_BYTES): for each wire pixel i the
 * frame pixel index_lut[i], as the gamma values of its bytes 0, 1, 2 (a black pixel as zero
 * words); every three pixels the last word carries the data latch. */
void led_driver_encode_buffer(
    uint8_t* out, const uint8_t* frame, const uint16_t* gamma_lut, const uint16_t* index_lut);
/* A register write into out (LED_DRIVER_REG_BYTES): a pre-activation word, then three copies of
 * data[2], data[1], data[0]; the latch covers the last cmd clocks of the last copy. */
void led_driver_encode_reg(uint8_t* out, LedDriverCommand cmd, const uint16_t* data);

#ifdef __cplusplus
}
#endif
