/*
 * Brings up an SD or MMC card on SDMMC1 and moves 512-byte blocks to and from it with the
 * peripheral's internal DMA. Bring-up tries the MMC sequence first, then the SD one, and leaves
 * the card's address, type, capacity and speed in sdmmc1. Reads and writes then meet in transfer,
 * which arms the DMA, sleeps or polls until sdmmc_irq_handler reports the end, and retries bus
 * errors. The thread and the handler share sdmmc_dma_context. vela_hal_sdmmc_init comes first,
 * then vela_hal_sdmmc_init_card, then transfers; nothing here takes a lock, so callers must not
 * overlap.
 */
#include "vela_hal_sd.h"

#include "vela_hal_sd_i.h"

#include <core/check.h>
#include <core/event_flag.h>
#include <core/kernel.h>
#include <core/log.h>
#include <vela_hal_bus.h>
#include <vela_hal_clock.h>
#include <vela_hal_gpio.h>
#include <vela_hal_interrupt.h>
#include <vela_hal_resources.h>

#include <string.h>

#define TAG "VelaHalSDMMC"

namespace {

// These match the state field in bits 12..9 of the card's CMD13 status. A status of 0x900 gives
// 0x900 >> 9 = 4, the transfer state, in which the card accepts read and write commands.
enum : uint8_t {
    SdCardStateReady = 1,
    SdCardStateIdentification = 2,
    SdCardStateStandby = 3,
    SdCardStateTransfer = 4,
    SdCardStateSending = 5,
    SdCardStateReceiving = 6,
    SdCardStateProgramming = 7,
    SdCardStateDisconnected = 8,
    SdCardStateError = 255,
};

// Bits of SdMmcDmaContext::state. A running transfer has Enabled plus one direction-and-length
// bit, and 0 means idle. The Multi bits tell the interrupt handler that the card needs a stop
// command at the end.
enum : uint32_t {
    SdMmcDmaStateEnabled = 1,
    SdMmcDmaStateRxMulti = 2,
    SdMmcDmaStateRxSingle = 4,
    SdMmcDmaStateTxMulti = 8,
    SdMmcDmaStateTxSingle = 16,
};

// The same bits serve the event flag and the polled event_flags word, so waiting code reads both
// alike.
enum : uint32_t {
    SdMmcDmaEventComplete = 1,
    SdMmcDmaEventError = 2,
};

struct CardCSDInfo {
    uint8_t csd_structure;
    uint8_t read_bl_len;
    uint32_t c_size;
    uint8_t c_size_mult;
};

// The 64-byte SD status after decoding. The two UHS fields are the ones that steer bring-up:
// init_sd uses them to choose info.speed.
struct CardStatus {
    uint8_t bus_width;
    uint8_t secured_mode;
    uint16_t card_type;
    uint32_t protected_area_size;
    uint8_t speed_class;
    uint8_t performance_move;
    uint8_t allocation_unit_size;
    uint16_t erase_size;
    uint8_t erase_timeout;
    uint8_t erase_offset;
    uint8_t uhs_speed_grade;
    uint8_t uhs_allocation_unit_size;
    uint8_t video_speed_class;
};

// Everything known about the one card. It is rewritten by each bring-up, and its contents describe
// a usable card while card_alive is true.
struct SdMmc {
    CardCSDInfo csd;
    CardStatus status;
    VelaHalSdInfo info;
    // Goes in the upper 16 bits of addressed commands. An MMC is given its address by the host,
    // while an SD card proposes its own.
    uint16_t card_rca;
    // Set at the end of a successful bring-up; cleared when a new bring-up starts and when a
    // transfer fails for good.
    bool card_alive;
    // A snapshot taken once in mmc_init_card. mmc_switch changes the card but not this copy.
    uint8_t ext_csd_reg[512];
};

// Written by the thread that starts a transfer and by the interrupt handler that ends it, which is
// why state, hal_error and event_flags are volatile.
struct SdMmcDmaContext {
    uint8_t* rx_buffer;
    uint32_t rx_size;
    const uint8_t* tx_buffer;
    uint32_t tx_size;
    volatile uint32_t state;
    volatile uint32_t hal_error;
    // Null when the driver was set up without the RTOS; signal and wait_events then use
    // event_flags instead.
    VelaEventFlag* event;
    volatile uint32_t event_flags;
};

SdMmc sdmmc1;
SdMmcDmaContext sdmmc_dma_context;

constexpr uint32_t kBlockSize = 512;
// Counted in card clock periods, so the real time depends on the bus speed: 200 ms at 25 MHz, 100
// ms at 50 MHz.
constexpr uint32_t kDataTimeoutClocks = 5000000;
constexpr uint32_t kFifoTimeoutMs = 5000;
// Caps both the power-up polls and the busy polls in mmc_switch. It counts attempts, not time.
constexpr uint32_t kMaxVoltTrials = 65535;
// The union of what reads and writes enable, so mask_data_irqs can switch off either kind without
// knowing which one ran.
constexpr uint32_t kDataIrqs = SDMMC_MASK_DATAENDIE | SDMMC_MASK_DCRCFAILIE |
                               SDMMC_MASK_DTIMEOUTIE | SDMMC_MASK_RXOVERRIE | SDMMC_MASK_TXUNDERRIE;
constexpr uint32_t kDataFlags = SDMMC_STA_DATAEND | SDMMC_STA_DCRCFAIL | SDMMC_STA_DTIMEOUT |
                                SDMMC_STA_RXOVERR | SDMMC_STA_TXUNDERR | SDMMC_STA_DBCKEND |
                                SDMMC_STA_DABORT | SDMMC_STA_IDMATE;
// DABORT is left out here and cleared by itself in the interrupt handler, after the stop command
// that follows a data error.
constexpr uint32_t kStaticFlags = 0x1FE00FFFu & ~SDMMC_STA_DABORT; /* clearable but DABORT */

/* MMC EXT_CSD fields */
constexpr unsigned kExtBusWidth = 183, kExtHsTiming = 185, kExtPowerClass = 187,
                   kExtDeviceType = 196, kExtPwrCl52_360 = 202, kExtSecCount = 212;

// Must be set before common_start, which divides by values derived from it and so needs at least
// 800 kHz here.
uint32_t kernel_hz = 0; /* read at bring-up */

// Chooses the addressing unit in card_address: block numbers for these types, byte offsets for the
// rest.
bool is_high_capacity(void) {
    return sdmmc1.info.type == VelaHalSdTypeHCXC ||
           sdmmc1.info.type == VelaHalSdTypeMMCHighCapacity;
}

/* Bits hi..lo of a 128-bit register held as the four response words (word 0 = bits 127..96). */
uint32_t bits128(const uint32_t r[4], unsigned hi, unsigned lo) {
    // Works bit by bit so that a field may straddle two words: CSD bits 73..62 start in r[1] and
    // end in r[2]. The result holds at most 32 bits.
    uint32_t v = 0;
    // The test sees b before the decrement, so lo itself is included and lo = 0 ends without
    // wrapping. For 127..126, b takes 127 and 126, then stops.
    for (unsigned b = hi + 1; b-- > lo;) {
        uint32_t word = r[3 - b / 32];
        v = (v << 1) | ((word >> (b % 32)) & 1u);
    }
    return v;
}

/* ---- clock and bus configuration ---- */

void configure_bus(uint32_t clkdiv, uint32_t widbus, bool power_save) {
    // Rewrites the whole register apart from the DDR bit, so each caller must pass the bus width
    // again or the host falls back to one data line. Hardware flow control stays on, which pauses
    // the card clock when the FIFO cannot keep up.
    uint32_t v = (clkdiv & SDMMC_CLKCR_CLKDIV) | SDMMC_CLKCR_HWFC_EN | widbus;
    if (power_save)
        v |= SDMMC_CLKCR_PWRSAV;
    SDMMC1->CLKCR = (SDMMC1->CLKCR & SDMMC_CLKCR_DDR) | v;
}

uint32_t clock_divider(void) {
    return SDMMC1->CLKCR & SDMMC_CLKCR_CLKDIV;
}

// Restarts the host at the slow one-bit identification clock. With a 48 MHz kernel clock, div is
// 60 and the card clock is 48 MHz / 120 = 400 kHz.
void common_start(void) {
    uint32_t div = kernel_hz / 800000;
    // configure_bus keeps the DDR bit, so this write is what clears one left by an earlier
    // bring-up.
    SDMMC1->CLKCR = 0;
    configure_bus(div, 0, false);
    SDMMC1->POWER = SDMMC_POWER_PWRCTRL_ON;
    // Gives the card its 74 start-up clocks before the first command: at 400 kHz this is 74000000
    // / 400000 = 185 microseconds.
    vela_delay_us(74000000u / (kernel_hz / (2 * div)));
}

/* ---- waiting ---- */

VelaHalSdError wait_for_transfer_state(uint32_t timeout_ms) {
    // Polls CMD13 until the card is back in the transfer state. The time limit is checked after
    // the status, so the card is asked at least once even with a limit of 0. A command error ends
    // the wait at once and is returned translated.
    uint32_t start = sdmmc_now_us();
    for (;;) {
        uint32_t status = 0;
        uint32_t err = sdmmc_cmd_send_status(uint32_t(sdmmc1.card_rca) << 16, &status);
        if (err) {
            vela_log_print_format(
                VelaLogLevelError,
                TAG,
                "SDMMC_CmdSendStatus failed with error 0x%08lx",
                (unsigned long)err);
            vela_log_print_format(
                VelaLogLevelError,
                TAG,
                "sdmmc_send_status failed with error 0x%08x",
                (unsigned)err);
            return vela_hal_sdmmc_translate_error(err);
        }
        if (((status >> 9) & 0xFu) == SdCardStateTransfer)
            return VelaHalSdErrorNone;
        if (sdmmc_now_us() - start > timeout_ms * 1000u) {
            vela_log_print_format(VelaLogLevelError, TAG, "sdmmc_get_card_state failed");
            return VelaHalSdErrorTimeout;
        }
    }
}

/* Reads len bytes of a register through the FIFO (the data path is already armed). */
uint32_t read_fifo(uint8_t* out, uint32_t len, bool log_errors) {
    // Polls STA until the transfer ends, fails or exceeds kFifoTimeoutMs. The caller must have
    // called arm_fifo_read and sent the command that makes the card send. If several error flags
    // are up, time-out is reported before CRC and CRC before overrun.
    uint32_t got = 0;
    uint32_t start = sdmmc_now_us();
    for (;;) {
        uint32_t sta = SDMMC1->STA;
        if (sta & (SDMMC_STA_DTIMEOUT | SDMMC_STA_DCRCFAIL | SDMMC_STA_RXOVERR)) {
            SDMMC1->ICR = kStaticFlags;
            if (sta & SDMMC_STA_DTIMEOUT) {
                if (log_errors)
                    vela_log_print_format(VelaLogLevelError, TAG, "SDTIMEOUT");
                return kSdErrDataTimeout;
            }
            if (sta & SDMMC_STA_DCRCFAIL) {
                if (log_errors)
                    vela_log_print_format(VelaLogLevelError, TAG, "SDCRCFAIL");
                return kSdErrDataCrcFail;
            }
            if (log_errors)
                vela_log_print_format(VelaLogLevelError, TAG, "SDRXOVERR");
            return kSdErrRxOverrun;
        }
        // Empties the FIFO on live status, not on the earlier sample, so words that arrive during
        // the loop are taken too.
        while (!(SDMMC1->STA & SDMMC_STA_RXFIFOE)) {
            uint32_t w = SDMMC1->FIFO;
            // The first byte on the bus is the lowest byte of the word, so out holds bytes in the
            // order the card sent them. Words beyond len are still read out of the FIFO, but their
            // bytes are dropped.
            for (int i = 0; i < 4 && got < len; ++i)
                out[got++] = uint8_t(w >> (8 * i));
        }
        // DATAEND is judged from the sample taken before the drain. If it was set then, all words
        // were already in the FIFO and have now been read; if it came up later, one more round
        // picks up the rest.
        if ((sta & SDMMC_STA_DATAEND) && (SDMMC1->STA & SDMMC_STA_RXFIFOE))
            break;
        if (sdmmc_now_us() - start > kFifoTimeoutMs * 1000u) {
            if (log_errors)
                vela_log_print_format(VelaLogLevelError, TAG, "SDMMC_ReadFIFO failed with timeout");
            return kSdErrTimeout;
        }
    }
    SDMMC1->ICR = kStaticFlags;
    // A transfer that ended without an error flag but delivered too few bytes is still a failure.
    return got == len ? 0 : kSdErrDataTimeout;
}

// Sets up a register read by FIFO. block_code is the base-2 logarithm of the block size: 3 for 8
// bytes, 6 for 64, 9 for 512. Call it before the data command, so that the path is ready when the
// card starts to send.
void arm_fifo_read(uint32_t len, unsigned block_code) {
    // Drops words a previous transfer may have left, which read_fifo would otherwise return as the
    // start of this register.
    SDMMC1->DCTRL = SDMMC_DCTRL_FIFORST;
    SDMMC1->IDMACTRL = 0;
    SDMMC1->DTIMER = kDataTimeoutClocks;
    SDMMC1->DLEN = len;
    SDMMC1->DCTRL = (block_code << SDMMC_DCTRL_DBLOCKSIZE_Pos) | SDMMC_DCTRL_DTDIR;
}

/* ---- card register decoding ---- */

void decode_cid(const uint32_t cid[4]) {
    // Splits the 128-bit CID into sdmmc1.info. The strings are terminated here because the
    // register holds bare characters. The year is stored as an offset: a raw 24 becomes 2024.
    VelaHalSdInfo* i = &sdmmc1.info;
    i->manufacturer_id = uint8_t(bits128(cid, 127, 120));
    i->oem_id[0] = char(bits128(cid, 119, 112));
    i->oem_id[1] = char(bits128(cid, 111, 104));
    i->oem_id[2] = 0;
    // One character per byte, from bits 103..96 for k = 0 down to bits 71..64 for k = 4.
    for (unsigned k = 0; k < 5; ++k)
        i->product_name[k] = char(bits128(cid, 103 - 8 * k, 96 - 8 * k));
    i->product_name[5] = 0;
    i->product_revision_major = uint8_t(bits128(cid, 63, 60));
    i->product_revision_minor = uint8_t(bits128(cid, 59, 56));
    i->product_serial_number = bits128(cid, 55, 24);
    i->manufacturing_year = uint16_t(2000 + bits128(cid, 19, 12));
    i->manufacturing_month = uint8_t(bits128(cid, 11, 8));
}

void decode_csd(const uint32_t csd[4]) {
    CardCSDInfo* c = &sdmmc1.csd;
    c->csd_structure = uint8_t(bits128(csd, 127, 126));
    c->read_bl_len = uint8_t(bits128(csd, 83, 80));
    VelaHalSdInfo* i = &sdmmc1.info;
    i->logical_block_size = kBlockSize;
    switch (i->type) {
    case VelaHalSdTypeSC:
    case VelaHalSdTypeMMCLowCapacity:
        c->c_size = bits128(csd, 73, 62);
        c->c_size_mult = uint8_t(bits128(csd, 49, 47));
        // The card's own block may be larger than 512 bytes, so the count is scaled. With c_size
        // 4095, c_size_mult 7 and read_bl_len 10 this is (4096 << 9) * 2 = 4194304 blocks, or 2
        // GiB.
        i->logical_block_count =
            ((c->c_size + 1) << (c->c_size_mult + 2)) * ((1u << c->read_bl_len) / kBlockSize);
        break;
    case VelaHalSdTypeHCXC:
        c->c_size = bits128(csd, 69, 48);
        // c_size counts units of 512 KiB, which is 1024 blocks: 15159 gives 15160 * 1024 =
        // 15523840 blocks.
        i->logical_block_count = (c->c_size + 1) * 1024u;
        break;
    case VelaHalSdTypeMMCHighCapacity:
        // This type takes its size from the EXT_CSD sector count, stored lowest byte first.
        i->logical_block_count = uint32_t(sdmmc1.ext_csd_reg[kExtSecCount]) |
                                 uint32_t(sdmmc1.ext_csd_reg[kExtSecCount + 1]) << 8 |
                                 uint32_t(sdmmc1.ext_csd_reg[kExtSecCount + 2]) << 16 |
                                 uint32_t(sdmmc1.ext_csd_reg[kExtSecCount + 3]) << 24;
        break;
    default:
        vela_crash("Unknown SD/MMC type");
    }
}

// The card sends this status highest byte first, so multi-byte fields are assembled big-endian.
// Byte 13 is shared: its upper six bits are the erase time-out and its lower two the erase offset.
void decode_sd_status(const uint8_t s[64]) {
    CardStatus* c = &sdmmc1.status;
    c->bus_width = uint8_t(s[0] >> 6);
    c->secured_mode = uint8_t((s[0] >> 5) & 1u);
    c->card_type = uint16_t(s[2] << 8 | s[3]);
    c->protected_area_size =
        uint32_t(s[4]) << 24 | uint32_t(s[5]) << 16 | uint32_t(s[6]) << 8 | s[7];
    c->speed_class = s[8];
    c->performance_move = s[9];
    c->allocation_unit_size = uint8_t(s[10] >> 4);
    c->erase_size = uint16_t(s[11] << 8 | s[12]);
    c->erase_timeout = uint8_t(s[13] >> 2);
    c->erase_offset = uint8_t(s[13] & 3u);
    c->uhs_speed_grade = uint8_t(s[14] >> 4);
    c->uhs_allocation_unit_size = uint8_t(s[14] & 0xFu);
    c->video_speed_class = s[15];
}

/* ---- MMC ---- */

uint32_t mmc_power_on(void) {
    // Resets the card with CMD0, then repeats CMD1 until bit 31 of the reply says power-up is
    // finished. An SD card does not accept CMD1, so the error returned here is the normal way to
    // find out that the card is not an MMC.
    uint32_t err = sdmmc_cmd_go_idle();
    if (err)
        return err;
    uint32_t ocr = 0;
    uint32_t n = 0;
    do {
        if (n++ >= kMaxVoltTrials)
            return kSdErrInvalidVoltRange;
        err = sdmmc_cmd_op_cond(0xC0FF8000u, &ocr);
        if (err)
            return err;
    } while (!(ocr & (1u << 31)));
    // The top byte holds the ready bit and the access mode. A reply of 0xC0FF8080 means sector
    // addressing and thus high capacity; 0x80FF8080 means byte addressing.
    if ((ocr >> 24) == 0xC0) {
        vela_log_print_format(VelaLogLevelDebug, TAG, "Found high capacity MMC");
        sdmmc1.info.type = VelaHalSdTypeMMCHighCapacity;
    } else {
        vela_log_print_format(VelaLogLevelDebug, TAG, "Found low capacity MMC");
        sdmmc1.info.type = VelaHalSdTypeMMCLowCapacity;
    }
    return 0;
}

// Takes the card from identification to the transfer state. The order is fixed by the card's
// states: CID, then address, then CSD while in standby, then select, and the EXT_CSD last because
// it arrives as a data block.
uint32_t mmc_init_card(void) {
    if ((SDMMC1->POWER & SDMMC_POWER_PWRCTRL) != SDMMC_POWER_PWRCTRL_ON)
        return kSdErrRequestNotApplicable;
    uint32_t cid[4], csd[4], status = 0;
    uint32_t err = sdmmc_cmd_send_cid(cid);
    if (!err)
        err = sdmmc_cmd_set_rel_addr_mmc(2);
    if (err)
        return err;
    // On MMC the host hands out the address, and the command above has just assigned 2.
    sdmmc1.card_rca = 2;
    const uint32_t rca = uint32_t(sdmmc1.card_rca) << 16;
    if (!err)
        err = sdmmc_cmd_send_csd(rca, csd);
    if (!err)
        err = sdmmc_cmd_select(rca);
    if (!err)
        err = sdmmc_cmd_send_status(rca, &status);
    if (err)
        return err;
    arm_fifo_read(kBlockSize, 9);
    err = sdmmc_cmd_send_ext_csd();
    if (err)
        return err;
    err = read_fifo(sdmmc1.ext_csd_reg, sizeof sdmmc1.ext_csd_reg, false);
    if (err)
        return err;
    // Waits until the EXT_CSD is in memory, since the size of a high-capacity card comes from
    // there.
    decode_csd(csd);
    decode_cid(cid);
    sdmmc1.info.version = VelaHalSdVersion2;
    sdmmc1.info.speed = VelaHalSdSpeedHigh;
    return sdmmc_cmd_send_status(rca, &status);
}

// Writes one EXT_CSD byte with CMD6 and waits until the card has applied it. Setting index 183 to
// 1 sends 0x03B70100: write-byte mode 3, index 0xB7, value 1.
uint32_t mmc_switch(unsigned index, unsigned value) {
    uint32_t err = sdmmc_cmd_switch(3u << 24 | index << 16 | value << 8);
    if (err)
        return err;
    for (uint32_t n = 0;; ++n) {
        if (n >= kMaxVoltTrials)
            return kSdErrTimeout;
        uint32_t status = 0;
        err = sdmmc_cmd_send_status(uint32_t(sdmmc1.card_rca) << 16, &status);
        if (err)
            return err;
        if (status & kSdStatusSwitchError)
            return kSdErrGeneralUnknownErr;
        // Both tests are needed: the card must accept data again and have left the programming
        // state before the next command.
        if ((status & kSdStatusReadyForData) && ((status >> 9) & 0xFu) != SdCardStateProgramming)
            return 0;
    }
}

// Moves card and host to four data lines, card first. The polls inside mmc_switch use the command
// line alone, so they still work while the two sides disagree on the width.
uint32_t mmc_wide_bus(void) {
    /* power class for a 4-bit bus at 52 MHz and 3.6 V: the field's low nibble */
    unsigned want = sdmmc1.ext_csd_reg[kExtPwrCl52_360] & 0xFu;
    // The power class is raised before the wider bus is used, and the switch is skipped when the
    // card already runs in the wanted class.
    if (want != (sdmmc1.ext_csd_reg[kExtPowerClass] & 0xFu)) {
        uint32_t err = mmc_switch(kExtPowerClass, want);
        if (err)
            return err;
    }
    uint32_t err = mmc_switch(kExtBusWidth, 1);
    if (err)
        return err;
    // Reuses the present divider: the width changes here, and the speed is left to
    // mmc_config_speed.
    configure_bus(clock_divider(), SDMMC_CLKCR_WIDBUS_0, false);
    return 0;
}

// The card is told to use high-speed timing before the clock goes up, because it need not follow
// the faster clock earlier.
uint32_t mmc_high_speed(void) {
    uint32_t err = mmc_switch(kExtHsTiming, 1);
    if (err)
        return err;
    // Keeps the card clock at or below 52 MHz. A 160 MHz kernel clock gives 160 / 104 + 1 = 2, so
    // 160 / 4 = 40 MHz. A kernel clock of 52 MHz or less is used undivided.
    uint32_t div = kernel_hz > 52000000u ? kernel_hz / 104000000u + 1 : 0;
    configure_bus(div, SDMMC1->CLKCR & SDMMC_CLKCR_WIDBUS, false);
    return 0;
}

// Picks the fastest mode from the device-type bits: 0x04 allows dual data rate and is used with a
// wide bus, 0x02 allows 52 MHz single rate.
uint32_t mmc_config_speed(void) {
    const uint8_t type = sdmmc1.ext_csd_reg[kExtDeviceType];
    const bool wide = (SDMMC1->CLKCR & SDMMC_CLKCR_WIDBUS) != 0;
    uint32_t err = 0;
    if (wide && (type & 0x04u)) {
        err = mmc_high_speed();
        // The peripheral needs a divided clock for dual data rate. With divider 0 the card stays
        // at high speed, single rate.
        if (!err && clock_divider() != 0) {
            err = mmc_switch(kExtBusWidth, 5); /* 4 bits, dual data rate */
            // The host changes after the card, and configure_bus keeps this bit in later calls.
            if (!err)
                SDMMC1->CLKCR = SDMMC1->CLKCR | SDMMC_CLKCR_DDR;
        }
    } else if (type & 0x02u) {
        err = mmc_high_speed();
    }
    if (err)
        return err;
    return wait_for_transfer_state(5000) == VelaHalSdErrorNone ? 0 : kSdErrTimeout;
}

// Runs the whole MMC sequence. Any step's failure sends vela_hal_sdmmc_init_card on to the SD
// sequence, so the error lines below also appear when a healthy SD card is inserted.
uint32_t init_mmc(void) {
    common_start();
    uint32_t err = mmc_power_on();
    if (err) {
        vela_log_print_format(
            VelaLogLevelError, TAG, "sdmmc_mmc_power_on failed with error 0x%08x", (unsigned)err);
        goto fail;
    }
    err = mmc_init_card();
    if (err) {
        vela_log_print_format(
            VelaLogLevelError, TAG, "sdmmc_mmc_init_card failed with error 0x%08x", (unsigned)err);
        goto fail;
    }
    err = sdmmc_cmd_block_length(kBlockSize);
    if (err) {
        vela_log_print_format(
            VelaLogLevelError, TAG, "SDMMC_CmdBlockLength failed with error 0x%08x", (unsigned)err);
        goto fail;
    }
    err = mmc_wide_bus();
    if (err) {
        vela_log_print_format(VelaLogLevelError, TAG, "sdmmc_mmc_wide_bus_mode failed");
        goto fail;
    }
    err = mmc_config_speed();
    if (err) {
        vela_log_print_format(VelaLogLevelError, TAG, "sdmmc_mmc_config_speed_bus_mode failed");
        goto fail;
    }
    return 0;
fail:
    vela_log_print_format(VelaLogLevelError, TAG, "sdmmc_init_mmc failed");
    return err;
}

/* ---- SD ---- */

uint32_t sd_power_on(void) {
    // Resets the card, tells version 1 from version 2 with CMD8, then repeats ACMD41 until the
    // card has powered up. CMD0 also undoes whatever state the MMC attempt left.
    uint32_t err = sdmmc_cmd_go_idle();
    if (err)
        return err;
    err = sdmmc_cmd_oper_cond();
    // Version 1 cards do not know CMD8 and stay silent, so a missing response is an answer here.
    // They get a second CMD0 to return to a known state.
    if (err == kSdErrCmdRspTimeout) {
        vela_log_print_format(VelaLogLevelDebug, TAG, "No response to CMD8, assume SD card v1.x");
        sdmmc1.info.version = VelaHalSdVersion1;
        err = sdmmc_cmd_go_idle();
        if (err)
            return err;
    } else if (err) {
        vela_log_print_format(VelaLogLevelError, TAG, "Error sending CMD8");
        return err;
    } else {
        vela_log_print_format(VelaLogLevelDebug, TAG, "Response to CMD8, assume SD card v2.x");
        sdmmc1.info.version = VelaHalSdVersion2;
        if (sdmmc_cmd_app_command(0))
            return kSdErrUnsupportedFeature;
    }
    uint32_t ocr = 0;
    uint32_t n = 0;
    do {
        if (n++ >= kMaxVoltTrials)
            return kSdErrInvalidVoltRange;
        // Each ACMD41 needs its own CMD55 in front. The argument is 0 because the card has no
        // address yet.
        err = sdmmc_cmd_app_command(0);
        if (!err)
            err = sdmmc_cmd_app_op_cond(0xC1100000u, &ocr);
        if (err)
            return err;
    } while (!(ocr & (1u << 31)));
    // Bit 30 is valid once bit 31 is set, so it is read after the loop: 0xC0FF8000 means SDHC or
    // SDXC, 0x80FF8000 standard capacity.
    sdmmc1.info.type = (ocr & (1u << 30)) ? VelaHalSdTypeHCXC : VelaHalSdTypeSC;
    return 0;
}

// Reads the CID, gets an address, reads the CSD and selects the card. The CSD must be read before
// the select, as the card answers that command in standby.
uint32_t sd_init_card(void) {
    uint32_t cid[4], csd[4];
    uint32_t err = sdmmc_cmd_send_cid(cid);
    if (err)
        return err;
    uint16_t rca = 0;
    uint32_t start = sdmmc_now_us();
    // The card picks its own address, and 0 is reserved for addressing no card, so the command is
    // repeated for up to five seconds until another value comes.
    while (rca == 0) {
        err = sdmmc_cmd_set_rel_addr(&rca);
        if (err)
            return err;
        if (rca == 0 && sdmmc_now_us() - start > 5000000u)
            return kSdErrTimeout;
    }
    sdmmc1.card_rca = rca;
    err = sdmmc_cmd_send_csd(uint32_t(rca) << 16, csd);
    if (err)
        return err;
    decode_csd(csd);
    decode_cid(cid);
    return sdmmc_cmd_select(uint32_t(rca) << 16);
}

// Reads the 64-byte SD status with ACMD13. The card must be selected. The block length is set to
// 64 for this read and put back to 512 at the end.
uint32_t sd_get_card_status(void) {
    uint32_t status = 0;
    uint32_t err = sdmmc_cmd_send_status(uint32_t(sdmmc1.card_rca) << 16, &status);
    if (err) {
        vela_log_print_format(
            VelaLogLevelError,
            TAG,
            "sdmmc_send_status_command failed with error 0x%08x",
            (unsigned)err);
        return err;
    }
    if (status & kSdStatusLocked)
        return kSdErrLockUnlockFailed;
    err = sdmmc_cmd_block_length(64);
    if (err)
        return err;
    err = sdmmc_cmd_app_command(uint32_t(sdmmc1.card_rca) << 16);
    if (err) {
        vela_log_print_format(
            VelaLogLevelError,
            TAG,
            "SDMMC_CmdAppCommand failed with error 0x%08lx",
            (unsigned long)err);
        return err;
    }
    // The host is armed between CMD55 and ACMD13. This touches registers only, so no other command
    // comes between the pair.
    arm_fifo_read(64, 6);
    err = sdmmc_cmd_status_register();
    if (err) {
        vela_log_print_format(
            VelaLogLevelError,
            TAG,
            "SDMMC_CmdStatusRegister failed with error 0x%08lx",
            (unsigned long)err);
        return err;
    }
    uint8_t raw[64];
    err = read_fifo(raw, sizeof raw, false);
    if (err)
        return err;
    decode_sd_status(raw);
    return sdmmc_cmd_block_length(kBlockSize);
}

// Asks the card for four data lines if its SCR register says it has them. It changes the card side
// only and leaves the block length at 8; sd_config_wide_bus switches the host and restores the
// length.
uint32_t sd_wide_bus_enable(void) {
    uint32_t status = 0;
    uint32_t err = sdmmc_cmd_send_status(uint32_t(sdmmc1.card_rca) << 16, &status);
    if (err)
        return err;
    if (status & kSdStatusLocked) {
        vela_log_print_format(VelaLogLevelError, TAG, "SD Card unlock failed");
        return kSdErrLockUnlockFailed;
    }
    err = sdmmc_cmd_block_length(8);
    if (!err)
        err = sdmmc_cmd_app_command(uint32_t(sdmmc1.card_rca) << 16);
    if (err)
        return err;
    arm_fifo_read(8, 3);
    err = sdmmc_cmd_send_scr();
    if (err)
        return err;
    uint8_t scr[8];
    err = read_fifo(scr, sizeof scr, true);
    if (err)
        return err;
    // Bit 2 of this byte marks four-line support. A value of 0x35 passes, since 0x35 & 0x04 is 4.
    if (!(scr[1] & 0x04u))
        return kSdErrRequestNotApplicable;
    err = sdmmc_cmd_app_command(uint32_t(sdmmc1.card_rca) << 16);
    if (!err)
        err = sdmmc_cmd_bus_width(2);
    if (err)
        vela_log_print_format(
            VelaLogLevelError,
            TAG,
            "SDMMC_CmdBusWidth failed with error 0x%08lx",
            (unsigned long)err);
    return err;
}

/* CMD6 switch to high speed: access mode (group 1) function 1, the other groups kept (0xF).
 * Done at the identification clock, so the 64-byte status arrives whatever the card's speed. */
uint32_t sd_switch_high_speed(void) {
    arm_fifo_read(64, 6);
    // Bit 31 of the argument makes the card perform the switch; without it the card would just
    // report what is possible.
    uint32_t err = sdmmc_cmd_switch_func(0x80FFFFF1u);
    uint8_t st[64];
    if (!err)
        err = read_fifo(st, sizeof st, false);
    /* bits 379..376 of the status: the function group 1 now runs */
    if (!err && (st[16] & 0x0Fu) != 1u)
        err = kSdErrUnsupportedFeature;
    if (err) {
        /* a card that refused CMD6 flags it in its next response: take that here */
        uint32_t status = 0;
        (void)sdmmc_cmd_send_status(uint32_t(sdmmc1.card_rca) << 16, &status);
    }
    return err;
}

/* The smallest divider that keeps SDMMC_CK = f / (2 x CLKDIV) at or below limit_hz. */
uint32_t divider_for(uint32_t limit_hz) {
    // Rounds up so the limit is not exceeded. A 160 MHz kernel clock with a 25 MHz limit gives
    // 209999999 / 50000000 = 4, so 160 / 8 = 20 MHz. Divider 0 passes the kernel clock through.
    if (kernel_hz <= limit_hz)
        return 0;
    return (kernel_hz + 2 * limit_hz - 1) / (2 * limit_hz);
}

uint32_t sd_config_wide_bus(void) {
    uint32_t err = sd_wide_bus_enable();
    if (err)
        vela_log_print_format(
            VelaLogLevelError,
            TAG,
            "sdmmc_wide_bus_enable failed with error 0x%08x",
            (unsigned)err);
    // The host goes to four lines at the old clock first, because the CMD6 status block already
    // arrives on the wide bus.
    configure_bus(clock_divider(), SDMMC_CLKCR_WIDBUS_0, true);
    /* The card stays in default speed (25 MHz) unless CMD6 moves it to high speed (50 MHz).
     * UHS rates need 1.8 V signalling, which this slot never switches to. */
    uint32_t limit_hz = 25000000u;
    if (!err &&
        (sdmmc1.info.speed == VelaHalSdSpeedHigh || sdmmc1.info.speed == VelaHalSdSpeedUltraHigh)) {
        // A refused switch is no failure of the bring-up: the card keeps working at 25 MHz.
        if (sd_switch_high_speed() == 0)
            limit_hz = 50000000u;
        else
            vela_log_print_format(
                VelaLogLevelError, TAG, "SD high speed switch failed, staying at default speed");
    }
    // The clock is raised after the card's timing is settled, so it does not run faster than the
    // mode the card is in.
    configure_bus(divider_for(limit_hz), SDMMC_CLKCR_WIDBUS_0, true);
    uint32_t err2 = sdmmc_cmd_block_length(kBlockSize);
    // The block length is restored even when the wide bus failed; the earlier error takes
    // precedence.
    return err ? err : err2;
}

// Runs the SD sequence from a fresh host set-up. Each step relies on the one before: type from
// power-on, address from card init, speed class from the SD status, then width and clock.
uint32_t init_sd(void) {
    common_start();
    uint32_t err = sd_power_on();
    if (err) {
        vela_log_print_format(
            VelaLogLevelError, TAG, "sdmmc_power_on failed with error 0x%08x", (unsigned)err);
        return err;
    }
    err = sd_init_card();
    if (err) {
        vela_log_print_format(
            VelaLogLevelError, TAG, "sdmmc_init_card failed with error 0x%08x", (unsigned)err);
        vela_log_print_format(VelaLogLevelError, TAG, "sdmmc_init_card failed");
        return err;
    }
    err = sdmmc_cmd_block_length(kBlockSize);
    if (err) {
        vela_log_print_format(
            VelaLogLevelError,
            TAG,
            "SDMMC_CmdBlockLength failed with error 0x%08lx",
            (unsigned long)err);
        return err;
    }
    err = sd_get_card_status();
    if (err) {
        vela_log_print_format(VelaLogLevelError, TAG, "sd_mmc_get_card_status failed");
        return err;
    }
    // Must sit between reading the SD status and sd_config_wide_bus, which looks at info.speed to
    // decide on CMD6. Standard-capacity cards are marked normal and so skip the switch.
    if (sdmmc1.info.type == VelaHalSdTypeHCXC)
        sdmmc1.info.speed =
            (sdmmc1.status.uhs_speed_grade || sdmmc1.status.uhs_allocation_unit_size)
                ? VelaHalSdSpeedUltraHigh
                : VelaHalSdSpeedHigh;
    else
        sdmmc1.info.speed = VelaHalSdSpeedNormal;
    err = sd_config_wide_bus();
    if (err) {
        vela_log_print_format(VelaLogLevelError, TAG, "sdmmc_config_wide_bus_operation failed");
        return err;
    }
    if (wait_for_transfer_state(5000) != VelaHalSdErrorNone) {
        vela_log_print_format(VelaLogLevelError, TAG, "sdmmc_wait_for_transfer_state failed");
        return kSdErrTimeout;
    }
    return 0;
}

/* ---- DMA transfers ---- */

void signal(uint32_t events) {
    // Called from the interrupt handler. It wakes the waiting thread through the event flag, or
    // leaves the bits for the polling loop.
    if (sdmmc_dma_context.event)
        vela_event_flag_set(sdmmc_dma_context.event, events);
    else
        sdmmc_dma_context.event_flags = sdmmc_dma_context.event_flags | events;
}

/* 0 when the time limit passed */
uint32_t wait_events(uint32_t timeout_ms) {
    // Waits for either end of a transfer. An error from the event flag wait, including its
    // time-out, is folded into 0, so callers have one value to test.
    const uint32_t want = SdMmcDmaEventComplete | SdMmcDmaEventError;
    if (sdmmc_dma_context.event) {
        uint32_t got =
            vela_event_flag_wait(sdmmc_dma_context.event, want, VelaFlagWaitAny, timeout_ms);
        return (got & VelaFlagError) ? 0 : got & want;
    }
    uint32_t start = sdmmc_now_us();
    for (;;) {
        uint32_t got = sdmmc_dma_context.event_flags & want;
        if (got) {
            // Consumes the events, as a polled word does not clear itself.
            sdmmc_dma_context.event_flags = 0;
            return got;
        }
        if (sdmmc_now_us() - start > timeout_ms * 1000u)
            return 0;
    }
}

// Masks before clearing, so a flag that rises between the two writes raises no interrupt. Other
// mask bits are kept.
void mask_data_irqs(void) {
    SDMMC1->MASK = SDMMC1->MASK & ~kDataIrqs;
    SDMMC1->ICR = kDataFlags;
}

void stop_dma(void) {
    SDMMC1->DCTRL = 0;
    SDMMC1->IDMACTRL = 0;
}

// Ends a transfer in interrupt context and hands the result to wait_events. The status is sampled
// once, and a sample with DATAEND set is treated as a finished transfer before error flags are
// looked at.
void sdmmc_irq_handler(void* context) {
    (void)context;
    SdMmcDmaContext* c = &sdmmc_dma_context;
    const uint32_t sta = SDMMC1->STA;
    if (sta & SDMMC_STA_DATAEND) {
        SDMMC1->ICR = SDMMC_ICR_DATAENDC | SDMMC_ICR_DBCKENDC;
        mask_data_irqs();
        if (c->state & SdMmcDmaStateEnabled) {
            stop_dma();
            bool failed = false;
            // A multi-block command has no length, so the card goes on until it gets a stop
            // command. A failed stop turns the transfer into an error.
            if (c->state & (SdMmcDmaStateRxMulti | SdMmcDmaStateTxMulti)) {
                uint32_t err = sdmmc_cmd_stop_transfer();
                if (err) {
                    c->hal_error = c->hal_error | err;
                    failed = true;
                }
            }
            SDMMC1->ICR = kStaticFlags;
            // Cleared before the signal, because the woken thread may start the next transfer at
            // once and write its own state here.
            c->state = 0;
            signal(failed ? SdMmcDmaEventError : SdMmcDmaEventComplete);
        }
        return;
    }
    const uint32_t errors =
        sta & (SDMMC_STA_DCRCFAIL | SDMMC_STA_DTIMEOUT | SDMMC_STA_RXOVERR | SDMMC_STA_TXUNDERR);
    if (errors) {
        c->hal_error =
            c->hal_error | errors; /* these STA bits are the error bits of the same names */
        SDMMC1->ICR = kStaticFlags;
        mask_data_irqs();
        // Discards the words of the broken block so they cannot leak into the next transfer.
        SDMMC1->DCTRL = SDMMC1->DCTRL | SDMMC_DCTRL_FIFORST;
        // Sent for single blocks too, to end the data phase on both sides. Any error it gives
        // joins the one being reported.
        c->hal_error = c->hal_error | sdmmc_cmd_stop_transfer();
        SDMMC1->ICR = SDMMC_ICR_DABORTC;
        if ((c->state & SdMmcDmaStateEnabled) && c->hal_error) {
            SDMMC1->IDMACTRL = 0;
            c->state = 0;
            signal(SdMmcDmaEventError);
        }
    }
}

// For a byte-addressed card, block 100 becomes 51200. Such cards reach 2 GiB at most by the CSD
// formula, so the product fits in 32 bits.
uint32_t card_address(uint32_t block) {
    return is_high_capacity() ? block : block * kBlockSize;
}

// Prepares the data path and the DMA for 512-byte blocks (2 to the power 9). It must run before
// the read or write command, and DCTRL is cleared first so the length and timer are not changed
// under an active setting.
void arm_dma(const void* buffer, uint32_t blocks, bool to_host) {
    SDMMC1->DCTRL = 0;
    SDMMC1->DTIMER = kDataTimeoutClocks;
    SDMMC1->DLEN = blocks * kBlockSize;
    SDMMC1->DCTRL = (9u << SDMMC_DCTRL_DBLOCKSIZE_Pos) | (to_host ? SDMMC_DCTRL_DTDIR : 0u);
    SDMMC1->IDMABASER = vela_mem_dma_address(buffer);
    SDMMC1->IDMACTRL = SDMMC_IDMA_IDMAEN;
}

/* The command that was to start an armed transfer failed. */
void abandon_dma(void) {
    SDMMC1->ICR = kStaticFlags;
    stop_dma();
    sdmmc_dma_context.state = 0;
}

// Starts a read and returns; the interrupt handler finishes it. The DMA needs a word-aligned
// buffer, and a misaligned one crashes here, so transfer passes its bounce buffer in that case.
uint32_t read_blocks_dma(uint8_t* data, uint32_t block, uint32_t count) {
    if ((uintptr_t)data & 3u)
        vela_crash("sdmmc_read_blocks_dma: data pointer is not aligned");
    SdMmcDmaContext* c = &sdmmc_dma_context;
    c->rx_buffer = data;
    c->rx_size = count * kBlockSize;
    // Set before the hardware is armed, so the handler finds the right kind of transfer whenever
    // it runs.
    c->state = SdMmcDmaStateEnabled | (count > 1 ? SdMmcDmaStateRxMulti : SdMmcDmaStateRxSingle);
    arm_dma(data, count, true);
    uint32_t err = count > 1 ? sdmmc_cmd_read_multi_block(card_address(block))
                             : sdmmc_cmd_read_single_block(card_address(block));
    if (err) {
        abandon_dma();
        vela_log_print_format(
            VelaLogLevelError,
            TAG,
            count > 1 ? "SDMMC_CmdReadMultiBlock failed with error 0x%08lx"
                      : "SDMMC_CmdReadSingleBlock failed with error 0x%08lx",
            (unsigned long)err);
        return err;
    }
    // Enabled after the command succeeded, so a failed command can be cleaned up without the
    // handler stepping in. An end that came earlier is not lost: its flag stays in STA and raises
    // the interrupt now.
    SDMMC1->MASK = SDMMC1->MASK | SDMMC_MASK_DATAENDIE | SDMMC_MASK_DCRCFAILIE |
                   SDMMC_MASK_DTIMEOUTIE | SDMMC_MASK_RXOVERRIE;
    return 0;
}

// The write counterpart of read_blocks_dma, with the same alignment rule. It watches for FIFO
// underrun where a read watches for overrun.
uint32_t write_blocks_dma(const uint8_t* data, uint32_t block, uint32_t count) {
    if ((uintptr_t)data & 3u)
        vela_crash("sdmmc_write_blocks_dma: data pointer is not aligned");
    SdMmcDmaContext* c = &sdmmc_dma_context;
    c->tx_buffer = data;
    c->tx_size = count * kBlockSize;
    c->state = SdMmcDmaStateEnabled | (count > 1 ? SdMmcDmaStateTxMulti : SdMmcDmaStateTxSingle);
    arm_dma(data, count, false);
    uint32_t err = count > 1 ? sdmmc_cmd_write_multi_block(card_address(block))
                             : sdmmc_cmd_write_single_block(card_address(block));
    if (err) {
        abandon_dma();
        vela_log_print_format(
            VelaLogLevelError,
            TAG,
            "sdmmc_write_blocks_dma failed with error 0x%08lx",
            (unsigned long)err);
        return err;
    }
    SDMMC1->MASK = SDMMC1->MASK | SDMMC_MASK_DATAENDIE | SDMMC_MASK_DCRCFAILIE |
                   SDMMC_MASK_DTIMEOUTIE | SDMMC_MASK_TXUNDERRIE;
    return 0;
}

/* Errors a host retries: the block went wrong on the bus, not the card refusing it. */
constexpr uint32_t kRetryableErrors =
    kSdErrDataCrcFail | kSdErrDataTimeout | kSdErrCmdCrcFail | kSdErrCmdRspTimeout | kSdErrTimeout;
// Retries after the first attempt, so a run of blocks is tried up to four times.
constexpr unsigned kTransferRetries = 3;
constexpr unsigned kSilentStatusTries = 3;

/* Ends what a failed transfer left running: the data path (a command with CMDSTOP aborts it while
 * it still waits for data) and the internal DMA. */
void reset_data_path(void) {
    // Interrupts go off first, so the handler cannot run halfway through the clean-up. The stop
    // command is sent just when the data path is still active.
    mask_data_irqs();
    if (SDMMC1->STA & SDMMC_STA_DPSMACT)
        (void)sdmmc_cmd_stop_transfer();
    SDMMC1->ICR = kStaticFlags;
    stop_dma();
    sdmmc_dma_context.state = 0;
}

/* Brings the card back to the transfer state after a failed transfer: CMD13 reports (and so
 * clears) the errors the failure left, CMD12 ends a transfer the card still runs, programming is
 * waited out. False when the card does not answer or does not get there within timeout_ms. */
bool recover_card(uint32_t timeout_ms) {
    const uint32_t start = sdmmc_now_us();
    unsigned silent = 0;
    for (;;) {
        uint32_t status = 0;
        const uint32_t err = sdmmc_cmd_send_status(uint32_t(sdmmc1.card_rca) << 16, &status);
        // These errors mean no usable answer. The count covers the whole call and is not reset by
        // a good answer in between.
        if (err & (kSdErrCmdRspTimeout | kSdErrCmdCrcFail | kSdErrTimeout)) {
            if (++silent >= kSilentStatusTries)
                return false;
        } else {
            // Sending or receiving gets a stop command and another look, programming is simply
            // polled again, and any state other than these and transfer gives up.
            const uint32_t state = (status >> 9) & 0xFu;
            if (state == SdCardStateTransfer)
                return true;
            if (state == SdCardStateSending || state == SdCardStateReceiving)
                (void)sdmmc_cmd_stop_transfer();
            else if (state != SdCardStateProgramming)
                return false;
        }
        if (sdmmc_now_us() - start > timeout_ms * 1000u)
            return false;
    }
}

/* One DMA operation of n blocks and its log lines; the error bits, 0 on success. result gets
 * the error code of a failure. */
uint32_t transfer_once(
    bool reading,
    uint8_t* rx,
    const uint8_t* tx,
    uint32_t address,
    uint32_t n,
    uint32_t timeout_ms,
    VelaHalSdError* result) {
    // Events and error bits of an earlier attempt are wiped before arming, or a late one would be
    // taken for the end of this transfer.
    sdmmc_dma_context.event_flags = 0;
    if (sdmmc_dma_context.event)
        vela_event_flag_clear(sdmmc_dma_context.event, SdMmcDmaEventComplete | SdMmcDmaEventError);
    sdmmc_dma_context.hal_error = 0;
    uint32_t err = reading ? read_blocks_dma(rx, address, n) : write_blocks_dma(tx, address, n);
    if (err) {
        vela_log_print_format(
            VelaLogLevelError,
            TAG,
            reading ? "sdmmc_read_blocks_dma call failed for %lu blocks at 0x%08lx"
                    : "sdmmc_write_blocks_dma call failed for %lu blocks at 0x%08lx",
            (unsigned long)n,
            (unsigned long)address);
        *result = vela_hal_sdmmc_translate_error(err);
        return err;
    }
    uint32_t events = wait_events(timeout_ms);
    // The hardware may still be running at this point; transfer stops it with reset_data_path.
    if (events == 0) {
        vela_log_print_format(
            VelaLogLevelError,
            TAG,
            "DMA operation timeout for %lu blocks at 0x%08lx",
            (unsigned long)n,
            (unsigned long)address);
        *result = VelaHalSdErrorTimeout;
        return kSdErrTimeout;
    }
    if (events & SdMmcDmaEventError) {
        const uint32_t bits = sdmmc_dma_context.hal_error;
        vela_log_print_format(
            VelaLogLevelError,
            TAG,
            "DMA operation error 0x%08lx for %lu blocks at 0x%08lx",
            (unsigned long)bits,
            (unsigned long)n,
            (unsigned long)address);
        *result = vela_hal_sdmmc_translate_error(bits);
        // The return value must not be 0 on failure, so an error event without recorded bits
        // becomes kSdErrDma, which is not among the retryable errors.
        return bits ? bits : kSdErrDma;
    }
    return 0;
}

// The common path of reads and writes; it blocks until done. An aligned buffer goes in one DMA
// run, a misaligned one block by block through a bounce buffer: 8 blocks take one transfer of 4096
// bytes, or eight of 512 with a copy each. timeout_ms applies to each wait, not to the whole call.
VelaHalSdError transfer(
    bool reading,
    uint8_t* rx,
    const uint8_t* tx,
    uint32_t address,
    uint32_t count,
    uint32_t timeout_ms) {
    if (count == 0)
        return VelaHalSdErrorNone;
    // The 64-bit sum keeps address 0xFFFFFFFF plus 1 from wrapping to 0 and passing the check.
    // Before the first bring-up the block count is 0, so any non-empty request ends here.
    if (uint64_t(address) + count > sdmmc1.info.logical_block_count) {
        vela_log_print_format(VelaLogLevelError, TAG, "Address out of range");
        return VelaHalSdErrorParam;
    }
    mask_data_irqs();
    // The handler is installed for the length of this call and removed at the end. Data interrupts
    // are masked beforehand so that no old flag reaches it.
    vela_hal_interrupt_set_isr(VelaHalInterruptIdSdMmc1, sdmmc_irq_handler, nullptr);

    VelaHalSdError result = VelaHalSdErrorNone;
    bool failed = false;
    // Declared as words to give the alignment the DMA needs: 128 words are one block of 512 bytes,
    // taken from the caller's stack.
    uint32_t bounce[kBlockSize / 4];
    while (count > 0) {
        const bool aligned = ((uintptr_t)(reading ? (const void*)rx : (const void*)tx) & 3u) == 0;
        const uint32_t n = aligned ? count : 1;
        if (!aligned && !reading)
            memcpy(bounce, tx, kBlockSize);
        uint8_t* rx_now = aligned ? rx : (uint8_t*)bounce;
        const uint8_t* tx_now = aligned ? tx : (const uint8_t*)bounce;
        VelaHalSdError attempt = VelaHalSdErrorNone;
        // Each retry repeats the whole run of n blocks from its first address, as the host does
        // not track which block failed.
        for (unsigned retry = 0;; ++retry) {
            const uint32_t err =
                transfer_once(reading, rx_now, tx_now, address, n, timeout_ms, &attempt);
            if (!err)
                break;
            reset_data_path();
            // One retryable bit is enough. The order matters: recover_card talks to the card and
            // is reached only if another attempt is allowed, and its failure ends the retries.
            if (!(err & kRetryableErrors) || retry == kTransferRetries ||
                !recover_card(timeout_ms)) {
                vela_log_print_format(
                    VelaLogLevelError,
                    TAG,
                    "%lu blocks at 0x%08lx failed after %u tries: card not alive",
                    (unsigned long)n,
                    (unsigned long)address,
                    retry + 1);
                failed = true;
                break;
            }
            vela_log_print_format(
                VelaLogLevelWarn,
                TAG,
                "Retrying %lu blocks at 0x%08lx (%u of %u)",
                (unsigned long)n,
                (unsigned long)address,
                retry + 1,
                kTransferRetries);
        }
        if (failed) {
            result = attempt;
            break;
        }
        // A written block may still be programming after the DMA has finished, so the next command
        // has to wait for the transfer state.
        VelaHalSdError st = wait_for_transfer_state(timeout_ms);
        if (st != VelaHalSdErrorNone) {
            if (reading)
                vela_log_print_format(
                    VelaLogLevelError,
                    TAG,
                    "sdmmc_wait_for_transfer_state failed after DMA for %lu blocks at 0x%08lx: %u",
                    (unsigned long)n,
                    (unsigned long)address,
                    (unsigned)st);
            else
                vela_log_print_format(
                    VelaLogLevelError,
                    TAG,
                    "sdmmc_wait_for_transfer_state failed after DMA for %lu blocks at 0x%08lx",
                    (unsigned long)n,
                    (unsigned long)address);
            result = st;
        }
        if (!aligned && reading)
            memcpy(rx, bounce, kBlockSize);
        if (reading)
            rx += n * kBlockSize;
        else
            tx += n * kBlockSize;
        address += n;
        count -= n;
    }
    // After a final failure the card counts as absent: vela_hal_sdmmc_get_card_info and
    // vela_hal_sd_alive say so until vela_hal_sdmmc_init_card succeeds again.
    if (failed) {
        mask_data_irqs();
        stop_dma();
        sdmmc_dma_context.state = 0;
        sdmmc1.card_alive = false;
    }
    vela_hal_interrupt_set_isr(VelaHalInterruptIdSdMmc1, nullptr, nullptr);
    return result;
}

} // namespace

// Reduces a set of error bits to one code. When several are set, the lowest wins, whatever the
// order of the table.
VelaHalSdError vela_hal_sdmmc_translate_error(uint32_t bits) {
    static const struct {
        uint32_t bit;
        VelaHalSdError error;
    } kMap[] = {
        {kSdErrDataCrcFail, VelaHalSdErrorDataCrcFail},
        {kSdErrDataTimeout, VelaHalSdErrorDataTimeout},
        {kSdErrTxUnderrun, VelaHalSdErrorTxUnderrun},
        {kSdErrRxOverrun, VelaHalSdErrorRxOverrun},
        {kSdErrAddrMisaligned, VelaHalSdErrorAddrMisaligned},
        {kSdErrBlockLenErr, VelaHalSdErrorBlockLenErr},
        {kSdErrEraseSeqErr, VelaHalSdErrorEraseSeqErr},
        {kSdErrBadEraseParam, VelaHalSdErrorBadEraseParam},
        {kSdErrWriteProtViolation, VelaHalSdErrorWriteProtViolation},
        {kSdErrLockUnlockFailed, VelaHalSdErrorLockUnlockFailed},
        {kSdErrComCrcFailed, VelaHalSdErrorComCrcFailed},
        {kSdErrIllegalCmd, VelaHalSdErrorIllegalCmd},
        {kSdErrCardEccFailed, VelaHalSdErrorCardEccFailed},
        {kSdErrCcErr, VelaHalSdErrorCcErr},
        {kSdErrGeneralUnknownErr, VelaHalSdErrorGeneralUnknownErr},
        {kSdErrStreamReadUnderrun, VelaHalSdErrorStreamReadUnderrun},
        {kSdErrStreamWriteOverrun, VelaHalSdErrorStreamWriteOverrun},
        {kSdErrCidCsdOverwrite, VelaHalSdErrorCidCsdOverwrite},
        {kSdErrWpEraseSkip, VelaHalSdErrorWpEraseSkip},
        {kSdErrCardEccDisabled, VelaHalSdErrorCardEccDisabled},
        {kSdErrEraseReset, VelaHalSdErrorEraseReset},
        {kSdErrAkeSeqErr, VelaHalSdErrorAkeSeqErr},
        {kSdErrInvalidVoltRange, VelaHalSdErrorInvalidVoltRange},
        {kSdErrAddrOutOfRange, VelaHalSdErrorAddrOutOfRange},
        {kSdErrRequestNotApplicable, VelaHalSdErrorRequestNotApplicable},
        {kSdErrParam, VelaHalSdErrorParam},
        {kSdErrUnsupportedFeature, VelaHalSdErrorUnsupportedFeature},
        {kSdErrBusy, VelaHalSdErrorBusy},
        {kSdErrDma, VelaHalSdErrorDma},
        {kSdErrTimeout, VelaHalSdErrorTimeout},
    };
    if (bits == 0)
        return VelaHalSdErrorNone;
    // Isolates the lowest set bit: 0x18 & (~0x18 + 1) is 0x08.
    const uint32_t lowest = bits & (~bits + 1u);
    for (const auto& m : kMap)
        if (m.bit == lowest)
            return m.error;
    return VelaHalSdErrorOther; /* command CRC failure, response time-out */
}

// Prepares the driver without touching the card. have_rtos decides how transfers wait: on an event
// flag, or by polling when the scheduler is not available.
void vela_hal_sdmmc_init(bool have_rtos) {
    sdmmc_dma_context = SdMmcDmaContext{};
    if (have_rtos)
        sdmmc_dma_context.event = vela_event_flag_alloc();
    sdmmc1.card_alive = false;
    vela_log_print_format(VelaLogLevelInfo, TAG, "Init OK");
}

// Powers up the interface and identifies the card. It can be called again after a failure, since
// both sequences start from a host reset and CMD0. card_alive is dropped first, so an early return
// leaves the card marked absent.
VelaHalSdError vela_hal_sdmmc_init_card(void) {
    sdmmc1.card_alive = false;
    const GpioPin* pins[] = {
        &gpio_sd_card_d0,
        &gpio_sd_card_d1,
        &gpio_sd_card_d2,
        &gpio_sd_card_d3,
        &gpio_sd_card_ck,
        &gpio_sd_card_cmd};
    for (const GpioPin* p : pins)
        vela_hal_gpio_init_ex(
            p, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn12);
    RCC->CCIPR2 = RCC->CCIPR2 | RCC_CCIPR2_SDMMCSEL; /* PLL1 P */
    vela_hal_bus_enable(VelaHalBusSDMMC1);
    vela_delay_ms(135); /* card supply */
    // Read after the clock source is selected, because the dividers are computed from this value.
    kernel_hz = vela_hal_clock_get_freq(VelaHalClockHwSdMmc12);

    uint32_t err = init_mmc();
    if (err) {
        vela_log_print_format(VelaLogLevelInfo, TAG, "MMC init failed, trying SD card");
        // The SD attempt decides the outcome: the MMC error is replaced, and a failure returned to
        // the caller is the SD one.
        err = init_sd();
        if (err) {
            vela_log_print_format(VelaLogLevelError, TAG, "SD card init failed");
            return vela_hal_sdmmc_translate_error(err);
        }
    }
    sdmmc1.card_alive = true;
    return VelaHalSdErrorNone;
}

// The buffer must hold count * 512 bytes and may have any alignment; a misaligned one is slower. A
// count of 0 succeeds without touching the card.
VelaHalSdError
vela_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms) {
    return transfer(true, buffer, nullptr, address, count, timeout_ms);
}

VelaHalSdError vela_hal_sdmmc_write_blocks(
    const uint8_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms) {
    return transfer(false, nullptr, buffer, address, count, timeout_ms);
}

// Copies the details gathered at bring-up. With no live card, out is left untouched.
VelaHalSdError vela_hal_sdmmc_get_card_info(VelaHalSdInfo* out) {
    vela_check(out != nullptr);
    if (!sdmmc1.card_alive)
        return VelaHalSdErrorCardAbsent;
    *out = sdmmc1.info;
    return VelaHalSdErrorNone;
}

// Reports the remembered state and does not ask the card, so a removed card shows up after the
// next failed transfer.
bool vela_hal_sd_alive(void) {
    return sdmmc1.card_alive;
}
