// Frame path of the front matrix: tables, the chips' configuration, and transfers over OCTOSPI1
// (two lines, data phase only) by GPDMA, started at the scan's synchronisation point.
#include "front_display_driver.h"

#include "front_display_scan.h"

#include <core/check.h>
#include <core/critical.h>
#include <core/kernel.h>
#include <core/log.h>
#include <led_driver.h>
#include <vela_hal_bus.h>
#include <vela_hal_dma.h>
#include <vela_hal_gpio.h>
#include <vela_hal_interrupt.h>
#include <vela_hal_resources.h>

#include <stm32u5xx.h>
#include <vela_reg_impl.h>

#include <math.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

// Encodes frames into the LED driver's wire format and sends them in step with the row scan.
// Initialisation builds both tables, sets up OCTOSPI1 and a DMA channel, then writes the chip
// registers and a blank frame by polling. Later frames are encoded into spi_buf and armed;
// frame_sync starts the transfer and octospi_isr ends it. All state sits in g_driver, and spi_buf
// must not be rewritten between arming and completion, because the DMA reads from it. The order is
// init, start, then frames, each after the previous completion.
#define TAG "FrontDisplayDrv"

namespace {

constexpr uint32_t kStartupTransfers = 10;
constexpr uint32_t kVsyncsAtStart = 10;
constexpr uint32_t kStartupWaitMs = 5;
// Start-up gives up after this many rounds without ten completions (a dead transfer path).
constexpr uint32_t kStartupRounds = 40;
// A register write (40 bytes) or a polled frame takes under 3 ms at the data clock.
constexpr uint32_t kPolledTimeoutMs = 20;

// Board wiring: the GPDMA request line of OCTOSPI1 and the data clock's divider.
constexpr uint32_t kOctospiRequest = 40;
constexpr uint32_t kOctospiPrescaler = 8;
constexpr uint32_t kFifoThreshold = 4; // bytes free before the DMA is asked: one word
constexpr uint32_t kOctospiDr = OCTOSPI1_R_BASE + offsetof(OCTOSPI_TypeDef, DR);

struct InitWrite {
    LedDriverCommand cmd;
    uint16_t data[3];
};
// Sent in this order by send_init, with LedDriverCmdEnOp after the four configuration writes.
constexpr InitWrite kInitWrites[] = {
    {LedDriverCmdWriteCfg1, {0x1730, 0x1730, 0x1730}},
    {LedDriverCmdWriteCfg2, {0x7FFF, 0x73FF, 0x5FFF}},
    {LedDriverCmdWriteCfg3, {0x41F7, 0x41F7, 0x41F7}},
    {LedDriverCmdWriteCfg4, {0x4001, 0x4001, 0x4001}},
    {LedDriverCmdEnOp, {0, 0, 0}},
};

struct FrontDisplayDriver {
    uint8_t spi_buf[LED_DRIVER_WIRE_BYTES];
    uint16_t gamma_lut[256];
    uint16_t index_lut[LED_DRIVER_PIXELS];
    uint8_t reg_buf[LED_DRIVER_REG_BYTES];
    uint32_t dma_channel;
    // Volatile because octospi_isr changes it while front_display_driver_start polls it.
    volatile uint32_t refresh_count;
    volatile uint32_t vsync_count;
    // True from arm_transfer until the completion interrupt, so it also covers the wait for the
    // synchronisation point.
    volatile bool transfer_armed;
    FrontDisplayCallback load_done_callback;
    void* callback_context;
};

FrontDisplayDriver* g_driver = nullptr;

DMA_Channel_TypeDef* channel() {
    return GPDMA1_Channel(g_driver->dma_channel);
}

// Memory to the OCTOSPI data register, words, at the peripheral's pace.
void dma_program(const uint8_t* data, uint32_t size) {
    DMA_Channel_TypeDef* ch = channel();
    ch->CCR = DMA_CCR_RESET;
    // The source advances word by word while the destination stays on the data register. The
    // buffer must therefore be word-aligned and its size a multiple of 4; a 40-byte register write
    // is ten words.
    ch->CTR1 = (2u << DMA_CTR1_SDW_LOG2_Pos) | DMA_CTR1_SINC | (2u << DMA_CTR1_DDW_LOG2_Pos);
    ch->CTR2 = (kOctospiRequest << DMA_CTR2_REQSEL_Pos) | DMA_CTR2_DREQ;
    ch->CBR1 = size;
    ch->CSAR = vela_mem_dma_address(data);
    ch->CDAR = kOctospiDr;
    ch->CLLR = 0;
}

void octospi_init() {
    vela_hal_bus_enable(VelaHalBusOCTOSPI1);
    MODIFY_REG(RCC->CCIPR2, RCC_CCIPR2_OCTOSPISEL, 0u); // SYSCLK
    const GpioPin* pins[] = {
        &gpio_front_display_sdi_ospi_d0,
        &gpio_front_display_le_ospi_d1,
        &gpio_front_display_dclk_ospi_clk};
    for (const GpioPin* pin : pins)
        vela_hal_gpio_init_ex(
            pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, GpioAltFn10);
    // The peripheral is off while its configuration registers are written; the last write enables
    // it.
    OCTOSPI1->CR = 0;
    OCTOSPI1->DCR1 = 31u << OCTOSPI_DCR1_DEVSIZE_Pos;
    // The field holds the divisor minus one: 7 divides SYSCLK by 8.
    OCTOSPI1->DCR2 = (kOctospiPrescaler - 1) << OCTOSPI_DCR2_PRESCALER_Pos;
    OCTOSPI1->CCR = OCTOSPI_MODE_2_LINES << OCTOSPI_CCR_DMODE_Pos;
    OCTOSPI1->TCR = 0;
    OCTOSPI1->FCR = OCTOSPI_FCR_CTCF | OCTOSPI_FCR_CTEF;
    OCTOSPI1->CR = ((kFifoThreshold - 1) << OCTOSPI_CR_FTHRES_Pos) |
                   (OCTOSPI_FMODE_INDIRECT_WRITE << OCTOSPI_CR_FMODE_Pos) | OCTOSPI_CR_EN;
}

// The frame's transfer is done on the wire: count, light the rows once, report the rest.
void octospi_isr(void* context) {
    (void)context;
    if (!(OCTOSPI1->SR & OCTOSPI_SR_TCF))
        return;
    OCTOSPI1->FCR = OCTOSPI_FCR_CTCF;
    // Both stay off until frame_sync sets them again for the next frame.
    OCTOSPI1->CR &= ~(OCTOSPI_CR_DMAEN | OCTOSPI_CR_TCIE);
    g_driver->transfer_armed = false;
    // Completions 1 to 10 are only counted, the 11th switches the row output on, and from the 12th
    // the callback runs. The count then rests at 11.
    if (g_driver->refresh_count < kStartupTransfers) {
        g_driver->refresh_count = g_driver->refresh_count + 1;
    } else if (g_driver->refresh_count == kStartupTransfers) {
        g_driver->refresh_count = g_driver->refresh_count + 1;
        front_display_scan_output_enable(true);
    } else if (g_driver->load_done_callback) {
        g_driver->load_done_callback(g_driver->callback_context);
    }
}

// At the scan's synchronisation point: a VSYNC ahead of the frame while start-up lasts, then
// the frame by DMA.
void frame_sync(void* context) {
    (void)context;
    uint32_t bytes = LED_DRIVER_WIRE_BYTES;
    const bool vsync = g_driver->vsync_count < kVsyncsAtStart;
    if (vsync)
        bytes += 1;
    // DLR takes the length minus one. It has to include the VSYNC byte, which is written by hand
    // and is not part of the DMA's size.
    OCTOSPI1->DLR = bytes - 1;
    OCTOSPI1->CR |= OCTOSPI_CR_TCIE;
    if (vsync) {
        // An 8-bit access puts one byte into the FIFO; a word access would put four.
        vela_reg_write8(&OCTOSPI1->DR, LED_DRIVER_VSYNC_BYTE); // starts the transfer
        g_driver->vsync_count = g_driver->vsync_count + 1;
    }
    channel()->CCR |= DMA_CCR_EN;
    OCTOSPI1->CR |= OCTOSPI_CR_DMAEN;
}

// A transfer outside the scan's rhythm, waited for by polling: register writes and the first
// blank frame.
bool send_polled(const uint8_t* data, uint32_t size) {
    // The completion interrupt is not enabled here, so these transfers do not add to
    // refresh_count.
    OCTOSPI1->FCR = OCTOSPI_FCR_CTCF;
    OCTOSPI1->DLR = size - 1;
    dma_program(data, size);
    channel()->CCR |= DMA_CCR_EN;
    OCTOSPI1->CR |= OCTOSPI_CR_DMAEN;
    const uint32_t start = vela_get_tick();
    while (!(OCTOSPI1->SR & OCTOSPI_SR_TCF)) {
        // The unsigned difference stays correct when the tick counter wraps. On a timeout both
        // OCTOSPI and DMA are stopped, so the channel no longer reads the buffer.
        if (vela_get_tick() - start > kPolledTimeoutMs) {
            OCTOSPI1->CR |= OCTOSPI_CR_ABORT;
            channel()->CCR = DMA_CCR_RESET;
            OCTOSPI1->FCR = OCTOSPI_FCR_CTCF;
            OCTOSPI1->CR &= ~OCTOSPI_CR_DMAEN;
            return false;
        }
        vela_delay_us(50);
    }
    OCTOSPI1->FCR = OCTOSPI_FCR_CTCF;
    OCTOSPI1->CR &= ~OCTOSPI_CR_DMAEN;
    return true;
}

bool write_reg(LedDriverCommand cmd, const uint16_t* data) {
    // Every register write reuses reg_buf, which works because send_polled returns only after the
    // transfer has ended or been aborted.
    led_driver_encode_reg(g_driver->reg_buf, cmd, data);
    return send_polled(g_driver->reg_buf, LED_DRIVER_REG_BYTES);
}

bool send_init() {
    for (const InitWrite& w : kInitWrites)
        if (!write_reg(w.cmd, w.data))
            return false;
    return true;
}

void encode_blank() {
    static const uint8_t kBlack[LED_DRIVER_FRAME_BYTES] = {};
    // Black looks up entry 0 of the gamma table, which is 0 at every brightness, so the frame is
    // dark whatever is set.
    led_driver_encode_buffer(g_driver->spi_buf, kBlack, g_driver->gamma_lut, g_driver->index_lut);
}

void arm_transfer() {
    vela_check(!g_driver->transfer_armed);
    g_driver->transfer_armed = true;
    OCTOSPI1->FCR = OCTOSPI_FCR_CTCF;
    // This only programs the channel; frame_sync enables it when the scan reaches its
    // synchronisation point.
    dma_program(g_driver->spi_buf, LED_DRIVER_WIRE_BYTES);
    front_display_scan_sync_arm(frame_sync, nullptr);
}

} // namespace

void front_display_gamma_lut_generate(uint16_t* lut, float gamma, uint8_t brightness) {
    vela_check(lut);
    if (brightness == 0) {
        memset(lut, 0, 256 * sizeof(uint16_t));
        return;
    }
    const float b = brightness > 100 ? 100.0f : float(brightness);
    // The exponent moves from 2.5 towards gamma as brightness rises. With gamma 2.8 and brightness
    // 50 it is 2.65, and the full-scale value s is 32767.5.
    const float g = 2.5f + b * (gamma - 2.5f) / 100.0f;
    const float s = b * 65535.0f / 100.0f;
    for (unsigned i = 0; i < 256; ++i) {
        // Rounding up keeps the darkest inputs lit: at brightness 50, input 1 gives about 0.014
        // and becomes 1, while input 255 becomes 32768.
        const float v = ceilf(s * powf(float(i) / 255.0f, g));
        // The limit comes before the cast, since a larger float does not fit in uint16_t.
        lut[i] = v >= 65535.0f ? 65535u : uint16_t(v);
    }
}

void front_display_index_lut_generate(uint16_t* lut) {
    vela_check(lut);
    for (unsigned i = 0; i < LED_DRIVER_PIXELS; ++i) {
        // Three neighbouring wire pixels come from the three 24-column thirds of one row, right
        // third first, and 48 of them cover one column in each third. Pixels 0, 1 and 2 map to row
        // 15, columns 48, 24 and 0, that is 1128, 1104 and 1080.
        const unsigned q = i / 3, m = i % 3, k = q % 16;
        const unsigned column = i / 48 + 24 * (2 - m);
        // Rows run from 15 down to 8, then from 0 up to 7: pixel 3 is in row 14 and pixel 24 in
        // row 0.
        const unsigned row = k < 8 ? 15 - k : k - 8;
        lut[i] = uint16_t(row * LED_DRIVER_WIDTH + column);
    }
}

bool front_display_driver_init(uint8_t initial_brightness) {
    vela_check(g_driver == nullptr);
    g_driver = static_cast<FrontDisplayDriver*>(calloc(1, sizeof(FrontDisplayDriver)));
    vela_check(g_driver);
    front_display_index_lut_generate(g_driver->index_lut);
    front_display_gamma_lut_generate(g_driver->gamma_lut, FRONT_DISPLAY_GAMMA, initial_brightness);
    octospi_init();
    vela_check(vela_hal_dma_allocate_gpdma_channel(&g_driver->dma_channel));
    vela_hal_interrupt_set_isr(VelaHalInterruptIdOctospi1, octospi_isr, nullptr);
    encode_blank();
    if (!send_init() || !send_polled(g_driver->spi_buf, LED_DRIVER_WIRE_BYTES)) {
        vela_log_print_format(VelaLogLevelError, TAG, "LED driver set-up transfer timed out");
        return false;
    }
    return true;
}

// The ten start-up transfers and the one whose completion lights the rows, all blank, waited
// for here so that the service's first frame never meets a start-up transfer.
bool front_display_driver_start(void) {
    vela_check(g_driver);
    encode_blank();
    // Forty rounds of 5 ms allow about 200 ms for the eleven completions; a new transfer is armed
    // only once the last has finished.
    for (uint32_t round = 0; round < kStartupRounds; ++round) {
        if (g_driver->refresh_count > kStartupTransfers)
            return true;
        if (!g_driver->transfer_armed)
            arm_transfer();
        vela_delay_ms(kStartupWaitMs);
    }
    // Catches a completion that arrived during the last wait.
    if (g_driver->refresh_count > kStartupTransfers)
        return true;
    vela_log_print_format(VelaLogLevelError, TAG, "Start-up frames never completed");
    return false;
}

void front_display_driver_send_frame(const uint8_t* frame) {
    vela_check(g_driver && frame);
    // Brightness is applied here, through gamma_lut, and the caller's frame is not needed
    // afterwards.
    led_driver_encode_buffer(g_driver->spi_buf, frame, g_driver->gamma_lut, g_driver->index_lut);
    arm_transfer();
}

void front_display_driver_set_brightness(uint8_t brightness) {
    vela_check(g_driver);
    // Only frames encoded from now on change; one already in spi_buf keeps its old brightness.
    front_display_gamma_lut_generate(g_driver->gamma_lut, FRONT_DISPLAY_GAMMA, brightness);
}

void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context) {
    vela_check(g_driver);
    // Callback and context change together, so octospi_isr cannot pair a new function with an old
    // context.
    VELA_CRITICAL_ENTER();
    g_driver->load_done_callback = callback;
    g_driver->callback_context = context;
    VELA_CRITICAL_EXIT();
}

uint32_t front_display_driver_refresh_count(void) {
    return g_driver ? g_driver->refresh_count : 0;
}

void front_display_driver_deinit(void) {
    vela_check(g_driver);
    VELA_CRITICAL_ENTER();
    // frame_sync and octospi_isr both use g_driver, so both are disconnected before it is freed.
    front_display_scan_sync_cancel();
    vela_hal_interrupt_set_isr(VelaHalInterruptIdOctospi1, nullptr, nullptr);
    VELA_CRITICAL_EXIT();
    OCTOSPI1->CR |= OCTOSPI_CR_ABORT;
    OCTOSPI1->CR = 0;
    vela_hal_dma_free_gpdma_channel(g_driver->dma_channel);
    vela_hal_bus_disable(VelaHalBusOCTOSPI1);
    free(g_driver);
    g_driver = nullptr;
}
