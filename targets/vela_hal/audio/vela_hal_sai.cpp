/*
 * Leaves SAI1 block A configured but not enabled, and routes a GPDMA channel's interrupt to a
 * callback. Set-up selects the kernel clock, turns on the bus clock and pins, disables the block,
 * derives the divider, writes the frame and slot layout, and then takes the DMA channel. The order
 * matters because the block's configuration may only be written while it is disabled. One static
 * record holds the channel, callback and amplifier handle, and its address is the interrupt's
 * context.
 */
#include "vela_hal_sai.h"

#include <core/check.h>
#include <core/log.h>
#include <ns4168.h>
#include <stm32u5xx.h>
#include <vela_hal_bus.h>
#include <vela_hal_clock.h>
#include <vela_hal_cpu.h>
#include <vela_hal_dma.h>
#include <vela_hal_gpio.h>
#include <vela_hal_interrupt.h>
#include <vela_hal_resources.h>

#define TAG "VelaHalSai"

namespace {

constexpr GpioAltFn kSai1AltFn = (GpioAltFn)13;

constexpr uint32_t kSampleRate = 44100;
constexpr uint32_t kMclkPerFrame = 256;
constexpr uint32_t kMckdivMax = 63;

/* Fields of CR1 that the configuration leaves as they are. */
constexpr uint32_t kCr1Kept =
    (1u << 4) | (1u << 14) | (1u << 15) | (1u << 16) | (1u << 18) | 0xF0000000u;

VelaHalSai sai = {};

bool sai_disable(void) {
    CLEAR_BIT(SAI1_Block_A->CR1, SAI_xCR1_SAIEN);
    // The limit counts loop passes, not time: at 160 cycles per microsecond it is 22857 * 4 =
    // 91428 polls. SAIEN can read back as set until the current frame ends, hence the polling.
    uint32_t polls = (vela_hal_cpu_get_cycles_per_us() * 1000000u / 7000u) * 4u;
    for (uint32_t i = 0; i < polls; ++i) {
        if (!(SAI1_Block_A->CR1 & SAI_xCR1_SAIEN))
            return true;
    }
    vela_log_print_format(VelaLogLevelError, TAG, "vela_hal_sai_disable failed");
    return false;
}

void sai_init_dma(void) {
    vela_check(vela_hal_dma_allocate_gpdma_channel(&sai.dma_channel));
    // Only interrupt sources are enabled here; the channel itself is not started, so no event can
    // arrive before the handler is installed below.
    SET_BIT(
        GPDMA1_Channel(sai.dma_channel)->CCR,
        DMA_CCR_TCIE | DMA_CCR_HTIE | DMA_CCR_TOIE | DMA_CCR_USEIE | DMA_CCR_ULEIE | DMA_CCR_DTEIE);
    vela_hal_interrupt_set_isr(
        vela_hal_dma_get_gpdma_interrupt_id(sai.dma_channel), vela_hal_sai_isr, &sai);
}

} // namespace

uint32_t vela_hal_sai_mckdiv(uint32_t kernel_clock_hz) {
    // The product is 64-bit because ten times a clock above about 429 MHz overflows 32 bits. At
    // 160 MHz t is 141, so the divider is 14. Only a last digit of 9 rounds up: 149 gives 15, 148
    // gives 14. Clocks below 10160640 Hz give 0.
    uint32_t t = (uint32_t)((10ull * kernel_clock_hz) / (kMclkPerFrame * kSampleRate));
    uint32_t mckdiv = t / 10u;
    if (t % 10u == 9u)
        ++mckdiv;
    return mckdiv;
}

void vela_hal_sai_init_pins(VelaHalSaiPinDriver driver) {
    const GpioPin* pins[] = {&gpio_i2s_sck, &gpio_i2s_fs, &gpio_i2s_sd};
    for (const GpioPin* pin : pins) {
        if (driver == VelaHalSaiPinDriverPeripheral) {
            vela_hal_gpio_init_ex(
                pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow, kSai1AltFn);
        } else {
            vela_hal_gpio_init(pin, GpioModeOutputPushPull, GpioPullNo, GpioSpeedLow);
        }
    }
}

bool vela_hal_sai_init(void) {
    // Must precede the frequency query below, which fails its check unless this selector reads 2.
    MODIFY_REG(RCC->CCIPR2, RCC_CCIPR2_SAI1SEL, 2u << RCC_CCIPR2_SAI1SEL_Pos); /* PLL1 P */
    vela_hal_bus_enable(VelaHalBusSAI1);
    vela_hal_sai_init_pins(VelaHalSaiPinDriverPeripheral);

    sai.ns4168 = ns4168_alloc(&gpio_audio_en);
    ns4168_init(sai.ns4168);

    // On failure the bus clock, pins and amplifier handle stay set up, but no DMA channel has been
    // taken yet.
    if (!sai_disable())
        return false;

    WRITE_REG(SAI1->GCR, 0u);

    uint32_t f = vela_hal_clock_get_freq(VelaHalClockHwSAI1);
    uint32_t mckdiv = vela_hal_sai_mckdiv(f);
    vela_check(mckdiv <= kMckdivMax);
    // With 160 MHz and divider 14 this is 44642 Hz, an error of 1.23%; divider 0 skips the
    // division.
    uint32_t real_freq = mckdiv ? f / (mckdiv * kMclkPerFrame) : 0;
    vela_log_print_format(
        VelaLogLevelInfo,
        TAG,
        "mckdiv: %lu, real_freq: %lu",
        (unsigned long)mckdiv,
        (unsigned long)real_freq);
    float error = ((float)real_freq - (float)kSampleRate) * 100.0f / (float)kSampleRate;
    vela_log_print_format(VelaLogLevelInfo, TAG, "error: %.2f%%", (double)error);

    SAI_Block_TypeDef* block = SAI1_Block_A;
    uint32_t cr1 = block->CR1 & kCr1Kept;
    cr1 |= (0u << SAI_xCR1_MODE_Pos) | (0u << SAI_xCR1_PRTCFG_Pos) | (4u << SAI_xCR1_DS_Pos) |
           SAI_xCR1_CKSTR | (0u << SAI_xCR1_SYNCEN_Pos) | SAI_xCR1_MONO |
           (mckdiv << SAI_xCR1_MCKDIV_Pos);
    WRITE_REG(block->CR1, cr1);

    CLEAR_BIT(block->CR2, 0xE000u | 0xFu); /* FIFO threshold empty, no companding */

    // The length fields hold the count minus one: 32 bit clocks per frame with the sync active for
    // 16, matching the two 16-bit slots set below.
    MODIFY_REG(
        block->FRCR,
        SAI_xFRCR_FRL | SAI_xFRCR_FSALL | SAI_xFRCR_FSDEF | SAI_xFRCR_FSPOL | SAI_xFRCR_FSOFF,
        (31u << SAI_xFRCR_FRL_Pos) | (15u << SAI_xFRCR_FSALL_Pos) | SAI_xFRCR_FSDEF |
            SAI_xFRCR_FSOFF);

    MODIFY_REG(
        block->SLOTR,
        SAI_xSLOTR_FBOFF | SAI_xSLOTR_SLOTSZ | SAI_xSLOTR_NBSLOT | SAI_xSLOTR_SLOTEN,
        (0u << SAI_xSLOTR_FBOFF_Pos) | (1u << SAI_xSLOTR_SLOTSZ_Pos) |
            ((2u - 1u) << SAI_xSLOTR_NBSLOT_Pos) | SAI_xSLOTR_SLOTEN);

    CLEAR_BIT(SAI1->PDMCR, SAI_PDMCR_PDMEN);

    sai_init_dma();

    SET_BIT(block->CR1, SAI_xCR1_DMAEN);
    vela_log_print_format(VelaLogLevelInfo, TAG, "vela_hal_sai_init done");
    return true;
}

void vela_hal_sai_isr(void* context) {
    VelaHalSai* s = (VelaHalSai*)context;
    DMA_Channel_TypeDef* channel = GPDMA1_Channel(s->dma_channel);
    uint32_t csr = channel->CSR;
    if (csr & DMA_CSR_TCF) {
        // Cleared before the callback runs, so that an event raised meanwhile is not lost; without
        // a callback the flag is still cleared.
        WRITE_REG(channel->CFCR, DMA_CFCR_TCF);
        if (s->callback)
            s->callback(VelaHalSaiEventTransferComplete, s->callback_context);
    }
    if (csr & DMA_CSR_HTF) {
        WRITE_REG(channel->CFCR, DMA_CFCR_HTF);
        if (s->callback)
            s->callback(VelaHalSaiEventHalfTransfer, s->callback_context);
    }
    if (csr & DMA_CSR_TOF) {
        WRITE_REG(channel->CFCR, DMA_CFCR_TOF);
        vela_crash("SAI DMA trigger overrun");
    } else if (csr & DMA_CSR_USEF) {
        WRITE_REG(channel->CFCR, DMA_CFCR_USEF);
        vela_crash("SAI DMA user setting error Hi");
    } else if (csr & DMA_CSR_ULEF) {
        WRITE_REG(channel->CFCR, DMA_CFCR_ULEF);
        vela_crash("SAI DMA user setting error Lo");
    } else if (csr & DMA_CSR_DTEF) {
        WRITE_REG(channel->CFCR, DMA_CFCR_DTEF);
        vela_crash("SAI DMA data transfer error");
    }
}
