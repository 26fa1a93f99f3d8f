// Row scan: TIM5 (line timing, trigger output), TIM8 (grayscale clock bursts), SPI2 fed by a
// circular GPDMA linked list over the row table, and the one-shot frame synchronisation.
#include "front_display_scan.h"

#include <core/check.h>
#include <core/critical.h>
#include <vela_hal_bus.h>
#include <vela_hal_dma.h>
#include <vela_hal_gpio.h>
#include <vela_hal_interrupt.h>
#include <vela_hal_resources.h>

#include <stm32u5xx.h>
#include <vela_reg_impl.h>

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr unsigned kScanLines = 24;
constexpr uint8_t kNoLine = 0x20;
constexpr uint8_t kRowTable[kScanLines] = {17, 9,  25, 5,  21, 13, 29, 2,  18, 10, 26, 6,
                                           22, 14, 30, 64, 80, 72, 88, 68, 84, 76, 92, 1};

// Board wiring of the scan (alternate functions, GPDMA request and trigger lines).
constexpr uint32_t kSpi2TxRequest = 9;
constexpr uint32_t kTim5TrgoTrigger = 37;
constexpr uint32_t kTim8FromTim5 = 8; // SMCR.TS: ITR4

// Timer settings: prescalers divide by 16 and 10, the line lasts 180 ticks, the grayscale
// clock is 2 ticks with 138 pulses per burst.
constexpr uint32_t kScanPrescaler = 16, kScanPeriod = 180, kScanToggle = 170, kScanLatch = 176;
constexpr uint32_t kGclkPrescaler = 10, kGclkPeriod = 2, kGclkCompare = 1, kGclkRepeat = 137;

// The linked-list item: the block size, the source and the link, as CLLR's update bits load
// them (in that memory order).
struct ScanLinkNode {
    uint32_t cbr1;
    uint32_t csar;
    uint32_t cllr;
};

struct FrontDisplayScan {
    ScanLinkNode dma_link_node;
    uint32_t dma_channel;
    uint8_t scan_order_table[kScanLines];
    FrontDisplayScanSync sync;
    void* sync_context;
};

FrontDisplayScan* g_scan = nullptr;

constexpr uint32_t kLinkUpdates = DMA_CLLR_UB1 | DMA_CLLR_USA | DMA_CLLR_ULL;

DMA_Channel_TypeDef* channel() {
    return GPDMA1_Channel(g_scan->dma_channel);
}

void scan_dma_isr(void* context) {
    (void)context;
    DMA_Channel_TypeDef* ch = channel();
    if (!(ch->CSR & DMA_CSR_TCF))
        return;
    ch->CFCR = DMA_CSR_TCF;
    ch->CCR &= ~DMA_CCR_TCIE;
    // a full cycle is done: the frame starts at this cycle's compare 1
    TIM5->SR = ~TIM_SR_CC1IF;
    TIM5->DIER |= TIM_DIER_CC1IE;
}

void scan_timer_isr(void* context) {
    (void)context;
    if (!(TIM5->SR & TIM_SR_CC1IF) || !(TIM5->DIER & TIM_DIER_CC1IE))
        return;
    TIM5->SR = ~TIM_SR_CC1IF;
    TIM5->DIER &= ~TIM_DIER_CC1IE;
    FrontDisplayScanSync sync = g_scan->sync;
    g_scan->sync = nullptr;
    if (sync)
        sync(g_scan->sync_context);
}

void pins_init() {
    vela_hal_gpio_init_ex(
        &gpio_front_display_scan_latch,
        GpioModeAltFunctionPushPull,
        GpioPullNo,
        GpioSpeedHigh,
        GpioAltFn2);
    vela_hal_gpio_init_ex(
        &gpio_front_display_gclk,
        GpioModeAltFunctionPushPull,
        GpioPullNo,
        GpioSpeedVeryHigh,
        GpioAltFn3);
    vela_hal_gpio_init_ex(
        &gpio_front_display_scan_clk,
        GpioModeAltFunctionPushPull,
        GpioPullNo,
        GpioSpeedVeryHigh,
        GpioAltFn5);
    vela_hal_gpio_init_ex(
        &gpio_front_display_scan_sdi,
        GpioModeAltFunctionPushPull,
        GpioPullNo,
        GpioSpeedVeryHigh,
        GpioAltFn5);
}

// SPI2: 8-bit transmit-only master, kernel clock (PCLK1) divided by 8, fed by DMA.
void spi_init() {
    vela_hal_bus_enable(VelaHalBusSPI2);
    MODIFY_REG(RCC->CCIPR1, RCC_CCIPR1_SPI2SEL, 0u);
    SPI2->CR1 = 0;
    SPI2->CFG1 = (7u << SPI_CFG1_DSIZE_Pos) | (2u << SPI_CFG1_MBR_Pos) | SPI_CFG1_TXDMAEN;
    SPI2->CFG2 = SPI_CFG2_MASTER | SPI_CFG2_SSM | SPI_CFG2_SSOE | (1u << SPI_CFG2_COMM_Pos);
    SPI2->CR2 = 0; // endless
}

// TIM5: the line; channel 1 toggles at 170 (the frame's start point), channel 2 in PWM mode 1
// at 176 latches the row shift registers; the update is the trigger output.
void scan_timer_init() {
    vela_hal_bus_enable(VelaHalBusTIM5);
    TIM5->CR1 = 0;
    TIM5->PSC = kScanPrescaler - 1;
    TIM5->ARR = kScanPeriod - 1;
    TIM5->CCR1 = kScanToggle;
    TIM5->CCR2 = kScanLatch;
    TIM5->CCMR1 =
        (TIM_OCMODE_TOGGLE << TIM_CCMR1_OC1M_Pos) | (TIM_OCMODE_PWM1 << TIM_CCMR1_OC2M_Pos);
    TIM5->CCER = TIM_CCER_CC1E | TIM_CCER_CC2E;
    TIM5->CR2 = TIM_TRGO_UPDATE << TIM_CR2_MMS_Pos;
    TIM5->DIER = 0;
    TIM5->CR1 = TIM_CR1_URS;
    TIM5->EGR = TIM_EGR_UG; // loads the prescaler
    TIM5->SR = 0;
    vela_hal_interrupt_set_isr_ex(
        VelaHalInterruptIdTim5, VelaHalInterruptPriorityHighest, scan_timer_isr, nullptr);
}

// TIM8: one burst of 138 grayscale clock pulses per line, started by TIM5's trigger output.
void gclk_timer_init() {
    vela_hal_bus_enable(VelaHalBusTIM8);
    TIM8->CR1 = 0;
    TIM8->PSC = kGclkPrescaler - 1;
    TIM8->ARR = kGclkPeriod - 1;
    TIM8->RCR = kGclkRepeat;
    TIM8->CCR4 = kGclkCompare;
    TIM8->CCMR2 = TIM_OCMODE_PWM1 << TIM_CCMR2_OC4M_Pos;
    TIM8->CCER = TIM_CCER_CC4E;
    TIM8->BDTR = TIM_BDTR_MOE;
    TIM8->SMCR = (TIM_SLAVEMODE_TRIGGER << TIM_SMCR_SMS_Pos) |
                 ((kTim8FromTim5 & 7u) << TIM_SMCR_TS_Pos) | ((kTim8FromTim5 >> 3) << 20);
    TIM8->CR1 = TIM_CR1_OPM | TIM_CR1_URS;
    TIM8->EGR = TIM_EGR_UG; // loads prescaler and repetition count
    TIM8->SR = 0;
}

// The channel sends one table byte per TIM5 trigger; the node reloads the table's address and
// size at every block end and links to itself.
void scan_dma_init() {
    vela_check(vela_hal_dma_allocate_gpdma_channel(&g_scan->dma_channel));
    const uint32_t node = vela_mem_dma_address(&g_scan->dma_link_node);
    const uint32_t table = vela_mem_dma_address(g_scan->scan_order_table);
    vela_check((node & 3u) == 0);
    g_scan->dma_link_node.cbr1 = kScanLines;
    g_scan->dma_link_node.csar = table;
    g_scan->dma_link_node.cllr = (node & DMA_CLLR_LA) | kLinkUpdates;
    DMA_Channel_TypeDef* ch = channel();
    ch->CLBAR = node & DMA_CLBAR_LBA;
    ch->CTR1 = DMA_CTR1_SINC; // bytes in, bytes out
    ch->CTR2 = (kSpi2TxRequest << DMA_CTR2_REQSEL_Pos) | DMA_CTR2_DREQ |
               (3u << DMA_CTR2_TRIGM_Pos) | (kTim5TrgoTrigger << DMA_CTR2_TRIGSEL_Pos) |
               (1u << DMA_CTR2_TRIGPOL_Pos);
    ch->CBR1 = kScanLines;
    ch->CSAR = table;
    ch->CDAR = SPI2_BASE + offsetof(SPI_TypeDef, TXDR);
    ch->CLLR = g_scan->dma_link_node.cllr;
    vela_hal_interrupt_set_isr(
        vela_hal_dma_get_gpdma_interrupt_id(g_scan->dma_channel), scan_dma_isr, nullptr);
}

} // namespace

void front_display_scan_init(void) {
    vela_check(g_scan == nullptr);
    g_scan = static_cast<FrontDisplayScan*>(calloc(1, sizeof(FrontDisplayScan)));
    vela_check(g_scan);
    memset(g_scan->scan_order_table, kNoLine, kScanLines);
    pins_init();
    spi_init();
    scan_timer_init();
    gclk_timer_init();
    scan_dma_init();
}

void front_display_scan_start(void) {
    vela_check(g_scan);
    channel()->CCR |= DMA_CCR_EN;
    SPI2->CR1 = SPI_CR1_SPE;
    SPI2->CR1 = SPI_CR1_SPE | SPI_CR1_CSTART;
    TIM5->CR1 |= TIM_CR1_CEN;
}

void front_display_scan_output_enable(bool enable) {
    vela_check(g_scan);
    if (enable)
        memcpy(g_scan->scan_order_table, kRowTable, kScanLines);
    else
        memset(g_scan->scan_order_table, kNoLine, kScanLines);
}

void front_display_scan_sync_arm(FrontDisplayScanSync sync, void* context) {
    vela_check(g_scan && sync);
    VELA_CRITICAL_ENTER();
    g_scan->sync = sync;
    g_scan->sync_context = context;
    DMA_Channel_TypeDef* ch = channel();
    ch->CFCR = DMA_CSR_TCF;
    ch->CCR |= DMA_CCR_TCIE;
    VELA_CRITICAL_EXIT();
}

void front_display_scan_sync_cancel(void) {
    vela_check(g_scan);
    VELA_CRITICAL_ENTER();
    g_scan->sync = nullptr;
    channel()->CCR &= ~DMA_CCR_TCIE;
    TIM5->DIER &= ~TIM_DIER_CC1IE;
    VELA_CRITICAL_EXIT();
}

void front_display_scan_deinit(void) {
    vela_check(g_scan);
    TIM5->CR1 = 0;
    TIM5->DIER = 0;
    TIM8->CR1 = 0;
    SPI2->CR1 = 0;
    vela_hal_interrupt_set_isr(VelaHalInterruptIdTim5, nullptr, nullptr);
    vela_hal_dma_free_gpdma_channel(g_scan->dma_channel);
    vela_hal_bus_disable(VelaHalBusTIM5);
    vela_hal_bus_disable(VelaHalBusTIM8);
    vela_hal_bus_disable(VelaHalBusSPI2);
    free(g_scan);
    g_scan = nullptr;
}
