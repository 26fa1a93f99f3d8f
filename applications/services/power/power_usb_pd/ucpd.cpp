// UCPD1 as the sink drives it: set-up, the Type-C detectors, the PHY, transmission through
// GPDMA (request 90 into TXDR, request 91 out of RXDR) and the interrupt. The interrupt only
// posts events and sends GoodCRC (never waits); everything else runs on the power thread.
#include "power_usb_pd_i.h"

#include <core/check.h>
#include <stm32u5xx.h>
#include <vela_hal_bus.h>
#include <vela_hal_dma.h>
#include <vela_hal_gpio.h>
#include <vela_hal_interrupt.h>
#include <vela_hal_resources.h>

#include <string.h>

namespace {

constexpr uint32_t kTxDmaRequest = 90;
constexpr uint32_t kRxDmaRequest = 91;
// PSC_UCPDCLK /2, TRANSWIN 9, IFRGAP 14, HBITCLKDIV 13: about 286 kbit/s from HSI16.
constexpr uint32_t kCfg1 = 1u << UCPD_CFG1_PSC_UCPDCLK_Pos | 9u << UCPD_CFG1_TRANSWIN_Pos |
                           14u << UCPD_CFG1_IFRGAP_Pos | 13u << UCPD_CFG1_HBITCLKDIV_Pos;
// Received ordered sets: SOP (bit 0) and Hard Reset (bit 3).
constexpr uint32_t kRxOrderedSets = (1u << 0 | 1u << 3) << UCPD_CFG1_RXORDSETEN_Pos;
constexpr uint32_t kMessageIrqs = UCPD_IMR_RXORDDETIE | UCPD_IMR_RXMSGENDIE | UCPD_IMR_TXMSGSENTIE |
                                  UCPD_IMR_TXMSGDISCIE | UCPD_IMR_TXMSGABTIE;
constexpr uint32_t kPermanentIrqs = UCPD_IMR_TYPECEVT1IE | UCPD_IMR_TYPECEVT2IE |
                                    UCPD_IMR_RXHRSTDETIE | UCPD_IMR_HRSTSENTIE |
                                    UCPD_IMR_HRSTDISCIE;
// A source's first Type-C report comes within microseconds; a bound keeps a part that never
// reports from holding the power thread.
constexpr uint32_t kFirstEventPolls = 100000;

uint32_t level(uint32_t sr, uint32_t mask, unsigned pos) {
    return (sr & mask) >> pos;
}

void dma_stop(uint32_t channel) {
    WRITE_REG(GPDMA1_Channel(channel)->CCR, DMA_CCR_RESET);
}

void rx_dma_arm(PowerUsbPd* pd) {
    DMA_Channel_TypeDef* ch = GPDMA1_Channel(pd->rx_dma_ch);
    dma_stop(pd->rx_dma_ch);
    WRITE_REG(ch->CTR1, DMA_CTR1_DINC); // bytes, one per request
    WRITE_REG(ch->CTR2, kRxDmaRequest << DMA_CTR2_REQSEL_Pos);
    WRITE_REG(ch->CBR1, PD_RX_BYTES);
    WRITE_REG(ch->CSAR, UCPD1_BASE + offsetof(UCPD_TypeDef, RXDR));
    WRITE_REG(ch->CDAR, vela_mem_dma_address(pd->rx_msg.rx_done.data));
    WRITE_REG(ch->CCR, DMA_CCR_EN);
}

// Sends what tx_buf holds; the transmitter is already ours.
void transmit_now(const uint8_t* bytes, uint32_t dma_ch, uint8_t len) {
    DMA_Channel_TypeDef* ch = GPDMA1_Channel(dma_ch);
    dma_stop(dma_ch);
    WRITE_REG(ch->CTR1, DMA_CTR1_SINC);
    WRITE_REG(ch->CTR2, kTxDmaRequest << DMA_CTR2_REQSEL_Pos | DMA_CTR2_DREQ);
    WRITE_REG(ch->CBR1, len);
    WRITE_REG(ch->CSAR, vela_mem_dma_address(bytes));
    WRITE_REG(ch->CDAR, UCPD1_BASE + offsetof(UCPD_TypeDef, TXDR));
    WRITE_REG(ch->CCR, DMA_CCR_EN);
    WRITE_REG(UCPD1->TX_ORDSETR, UCPD_ORDSET_SOP);
    WRITE_REG(UCPD1->TX_PAYSZR, len);
    MODIFY_REG(UCPD1->CR, UCPD_CR_TXMODE, UCPD_CR_TXSEND);
}

} // namespace

void ucpd_init(PowerUsbPd* pd) {
    vela_hal_gpio_init(&gpio_ucpd_cc1, GpioModeAnalog, GpioPullNo, GpioSpeedLow);
    vela_hal_gpio_init(&gpio_ucpd_cc2, GpioModeAnalog, GpioPullNo, GpioSpeedLow);
    vela_hal_bus_enable(VelaHalBusUCPD1);
    vela_hal_bus_enable(VelaHalBusCRC);

    CLEAR_BIT(UCPD1->CFG1, UCPD_CFG1_UCPDEN);
    WRITE_REG(UCPD1->CFG1, kCfg1 | kRxOrderedSets);
    CLEAR_BIT(UCPD1->CR, UCPD_CR_FRSRXEN);

    vela_check(vela_hal_dma_allocate_gpdma_channel(&pd->rx_dma_ch));
    vela_check(vela_hal_dma_allocate_gpdma_channel(&pd->tx_dma_ch));

    WRITE_REG(UCPD1->IMR, kPermanentIrqs);
    SET_BIT(PWR->UCPDR, PWR_UCPDR_UCPD_DBDIS);
    SET_BIT(UCPD1->CFG1, UCPD_CFG1_UCPDEN);
    MODIFY_REG(
        UCPD1->CR,
        UCPD_CR_ANAMODE | UCPD_CR_ANASUBMODE | UCPD_CR_CCENABLE,
        UCPD_CR_ANAMODE | 1u << UCPD_CR_ANASUBMODE_Pos | 3u << UCPD_CR_CCENABLE_Pos);
    SET_BIT(UCPD1->CFG1, UCPD_CFG1_RXDMAEN | UCPD_CFG1_TXDMAEN);

    for (uint32_t i = 0; i < kFirstEventPolls; i++)
        if (UCPD1->SR & (UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2))
            break;
    WRITE_REG(UCPD1->ICR, UCPD_ICR_TYPECEVT1CF | UCPD_ICR_TYPECEVT2CF);
    vela_hal_interrupt_set_isr_ex(
        VelaHalInterruptIdUCPD1, VelaHalInterruptPriorityHighest, ucpd_irq_handler, pd);
}

void ucpd_cc_levels(uint8_t* cc1, uint8_t* cc2) {
    const uint32_t sr = UCPD1->SR;
    *cc1 = uint8_t(level(sr, UCPD_SR_TYPEC_VSTATE_CC1, UCPD_SR_TYPEC_VSTATE_CC1_Pos));
    *cc2 = uint8_t(level(sr, UCPD_SR_TYPEC_VSTATE_CC2, UCPD_SR_TYPEC_VSTATE_CC2_Pos));
}

void ucpd_typec_detectors(bool enable) {
    if (enable)
        CLEAR_BIT(UCPD1->CR, UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS);
    else
        SET_BIT(UCPD1->CR, UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS);
}

void ucpd_line_select(PowerUsbPd* pd, uint8_t line) {
    if (line) {
        MODIFY_REG(UCPD1->CR, UCPD_CR_PHYCCSEL, line == 2 ? UCPD_CR_PHYCCSEL : 0u);
        rx_dma_arm(pd);
        SET_BIT(UCPD1->IMR, kMessageIrqs);
    } else {
        CLEAR_BIT(UCPD1->CR, UCPD_CR_PHYRXEN);
        dma_stop(pd->rx_dma_ch);
        CLEAR_BIT(UCPD1->IMR, kMessageIrqs);
    }
}

void ucpd_rx_enable(bool enable) {
    if (enable)
        MODIFY_REG(UCPD1->CR, UCPD_CR_RXMODE, UCPD_CR_PHYRXEN);
    else
        CLEAR_BIT(UCPD1->CR, UCPD_CR_PHYRXEN);
}

void ucpd_transmit(PowerUsbPd* pd, uint8_t ord_set, const uint8_t* bytes, uint8_t len) {
    vela_check(ord_set == PdOrdSetSOP0);
    vela_check(len <= sizeof(pd->tx_buf));
    vela_check(vela_semaphore_acquire(pd->tx_idle_sem, VelaWaitForever) == VelaStatusOk);
    memcpy(pd->tx_buf, bytes, len);
    pd->tx_len = len;
    pd->tx_ord_set = ord_set;
    transmit_now(pd->tx_buf, pd->tx_dma_ch, len);
}

void ucpd_send_hard_reset(PowerUsbPd* pd) {
    vela_check(vela_semaphore_acquire(pd->tx_idle_sem, VelaWaitForever) == VelaStatusOk);
    SET_BIT(UCPD1->CR, UCPD_CR_TXHRST);
}

void pd_tx_done(PowerUsbPd* pd) {
    if (pd->goodcrc_pending) {
        pd->goodcrc_pending = false;
        transmit_now(pd->goodcrc_buf, pd->tx_dma_ch, sizeof(pd->goodcrc_buf));
        return; // the transmitter stays taken until this one is out
    }
    vela_semaphore_release(pd->tx_idle_sem);
}

// Sends a GoodCRC from the interrupt: at once when the transmitter is free, else when the
// interrupt that frees it comes (pd_tx_done), so that two messages never share the line.
void ucpd_send_goodcrc_isr(PowerUsbPd* pd) {
    if (vela_semaphore_acquire(pd->tx_idle_sem, 0) == VelaStatusOk)
        transmit_now(pd->goodcrc_buf, pd->tx_dma_ch, sizeof(pd->goodcrc_buf));
    else
        pd->goodcrc_pending = true;
}

void ucpd_irq_handler(void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    const uint32_t sr = UCPD1->SR;

    if (sr & (UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2)) {
        WRITE_REG(UCPD1->ICR, UCPD_ICR_TYPECEVT1CF | UCPD_ICR_TYPECEVT2CF);
        PdMessage m = {};
        ucpd_cc_levels(&m.cc_state.cc1, &m.cc_state.cc2);
        ucpd_typec_detectors(false);
        const uint8_t pair = uint8_t(m.cc_state.cc1 * 4 + m.cc_state.cc2);
        if (pair != pd->cc_irq_last) {
            pd->cc_irq_last = pair;
            m.event = PdEventIdCCState;
            vela_message_queue_put(pd->message_queue, &m, 0);
        }
    }
    if (sr & UCPD_SR_TXMSGSENT) {
        WRITE_REG(UCPD1->ICR, UCPD_ICR_TXMSGSENTCF);
        pd_tx_done(pd);
    }
    if (sr & UCPD_SR_RXORDDET) {
        WRITE_REG(UCPD1->ICR, UCPD_ICR_RXORDDETCF);
        pd->rx_irq_ord_set = uint8_t(UCPD1->RX_ORDSETR & UCPD_RX_ORDSETR_RXORDSET);
    }
    if (sr & UCPD_SR_RXMSGEND) {
        WRITE_REG(UCPD1->ICR, UCPD_ICR_RXMSGENDCF);
        dma_stop(pd->rx_dma_ch);
        if (sr & UCPD_SR_RXOVR)
            WRITE_REG(UCPD1->ICR, UCPD_ICR_RXOVRCF);
        if (UCPD1->SR & UCPD_SR_RXNE)
            (void)UCPD1->RXDR; // a byte past the buffer must not open the next message
        PdMessage m = {};
        if (sr & UCPD_SR_RXERR) {
            m.event = PdEventIdRxError;
            vela_message_queue_put(pd->message_queue, &m, 0);
        } else {
            const uint32_t size = UCPD1->RX_PAYSZR & UCPD_RX_PAYSZR_RXPAYSZ;
            m.event = PdEventIdRxDone;
            m.rx_done.ord_set_type = pd->rx_irq_ord_set;
            m.rx_done.size = uint8_t(size > 0xFF ? 0xFF : size);
            memcpy(m.rx_done.data, pd->rx_msg.rx_done.data, sizeof(m.rx_done.data));
            if (vela_message_queue_put(pd->message_queue, &m, 0) == VelaStatusOk)
                pd_send_goodcrc(pd, &m);
        }
        rx_dma_arm(pd);
    }
    if (sr & UCPD_SR_RXHRSTDET) {
        WRITE_REG(UCPD1->ICR, UCPD_ICR_RXHRSTDETCF);
        PdMessage m = {};
        m.event = PdEventIdHrst;
        vela_message_queue_put(pd->message_queue, &m, 0);
    }
    if (sr & (UCPD_SR_TXMSGDISC | UCPD_SR_TXMSGABT)) {
        // a message that never went out frees the transmitter too
        WRITE_REG(UCPD1->ICR, UCPD_ICR_TXMSGDISCCF | UCPD_ICR_TXMSGABTCF | UCPD_ICR_TXUNDCF);
        pd_tx_done(pd);
    }
    if (sr & (UCPD_SR_HRSTSENT | UCPD_SR_HRSTDISC)) {
        WRITE_REG(UCPD1->ICR, UCPD_ICR_HRSTSENTCF | UCPD_ICR_HRSTDISCCF);
        pd->goodcrc_pending = false; // a hard reset wipes what was owed
        vela_semaphore_release(pd->tx_idle_sem);
    }
}
