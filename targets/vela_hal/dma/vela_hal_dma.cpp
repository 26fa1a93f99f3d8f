/*
 * Hands out GPDMA1 channels from a table that pairs each channel with its interrupt and an in-use
 * flag. A user allocates a channel, asks for its interrupt id, and frees the channel when
 * finished; both allocate and free reset the channel and clear its handler, so neither carries
 * over to the next user. vela_hal_dma_init_early must come first, as the channel registers need
 * the GPDMA1 clock.
 */
#include "vela_hal_dma.h"

#include <core/check.h>
#include <core/critical.h>
#include <stm32u5xx.h>
#include <vela_hal_bus.h>

namespace {

constexpr uint32_t kChannels = 16;
// Channels 12 to 15 have table rows but are never allocated here, so asking for their interrupt id
// crashes.
constexpr uint32_t kHandedOut = 12; /* channels 0..11 */

struct ChannelSlot {
    bool allocated;
    VelaHalInterruptId irq;
};

ChannelSlot channels[kChannels] = {
#define SLOT(n)                                                                                    \
    { false, VelaHalInterruptIdGPDMA1Channel##n }
    SLOT(0),
    SLOT(1),
    SLOT(2),
    SLOT(3),
    SLOT(4),
    SLOT(5),
    SLOT(6),
    SLOT(7),
    SLOT(8),
    SLOT(9),
    SLOT(10),
    SLOT(11),
    SLOT(12),
    SLOT(13),
    SLOT(14),
    SLOT(15),
#undef SLOT
};

void reset_channel(uint32_t channel) {
    SET_BIT(GPDMA1_Channel(channel)->CCR, DMA_CCR_RESET);
}

} // namespace

void vela_hal_dma_init_early(void) {
    vela_hal_bus_enable(VelaHalBusGPDMA1);
    vela_hal_bus_enable(VelaHalBusLPDMA1);
}

void vela_hal_dma_deinit_early(void) {
    vela_hal_bus_disable(VelaHalBusGPDMA1);
    vela_hal_bus_disable(VelaHalBusLPDMA1);
}

bool vela_hal_dma_allocate_gpdma_channel(uint32_t* channel) {
    vela_check(channel);
    bool found = false;
    VELA_CRITICAL_ENTER();
    // Counts down from 11: the first call gives 11, the next 10, and once all twelve are taken the
    // result is false with *channel unwritten.
    for (uint32_t i = kHandedOut; i-- > 0;) {
        if (!channels[i].allocated) {
            channels[i].allocated = true;
            vela_hal_interrupt_set_isr(channels[i].irq, NULL, NULL);
            reset_channel(i);
            *channel = i;
            found = true;
            break;
        }
    }
    VELA_CRITICAL_EXIT();
    return found;
}

void vela_hal_dma_free_gpdma_channel(uint32_t channel) {
    vela_check(channel < kChannels);
    VELA_CRITICAL_ENTER();
    channels[channel].allocated = false;
    // The channel is reset before its handler is removed.
    reset_channel(channel);
    vela_hal_interrupt_set_isr(channels[channel].irq, NULL, NULL);
    VELA_CRITICAL_EXIT();
}

VelaHalInterruptId vela_hal_dma_get_gpdma_interrupt_id(uint32_t channel) {
    if (channel >= kChannels)
        vela_crash("Invalid GPDMA channel");
    if (!channels[channel].allocated)
        vela_crash("GPDMA channel is not allocated");
    return channels[channel].irq;
}
