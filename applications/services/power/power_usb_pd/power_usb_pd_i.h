/* The sink's object, its events and the UCPD1 driver under it (ucpd.cpp). */
#pragma once

#include "power_usb_pd.h"

#include <core/mutex.h>
#include <core/semaphore.h>
#include <core/timer.h>

#include <assert.h>

#define PD_QUEUE_SLOTS 16
#define PD_CC_POLL_MS 500
#define PD_PPS_KEEP_ALIVE_MS 10000
#define PD_RX_BYTES 32
#define PD_HRST_FALLBACK_COUNT 3

typedef uint8_t PdEventId;
enum {
    PdEventIdCCState = 0,
    PdEventIdRxDone = 1,
    PdEventIdRxError = 2,
    PdEventIdHrst = 3,
    PdEventIdCCPoll = 4,
    PdEventIdStart = 5,
    PdEventIdRequest = 6,
    PdEventIdPpsKeepAlive = 7,
};

enum {
    PdCClineLevelNC = 0,
    PdCClineLevelUsb500ma = 1,
    PdCClineLevel1500ma = 2,
    PdCClineLevel3000ma = 3,
};

enum { PdOrdSetSOP0 = 0 };

typedef struct {
    PdEventId event;
    union {
        struct {
            uint8_t cc1;
            uint8_t cc2;
        } cc_state;
        struct {
            uint8_t ord_set_type;
            uint8_t size; /* bytes received (RX_PAYSZ), more than data holds when too long */
            uint8_t data[PD_RX_BYTES];
        } rx_done;
        struct {
            uint32_t voltage_mv;
            uint32_t current_ma;
        } request_power;
    };
} PdMessage;

#ifdef __cplusplus
static_assert(sizeof(PdMessage) == 40, "PdMessage is 40 bytes");
#endif

struct PowerUsbPd {
    VelaMessageQueue* message_queue;
    VelaTimer* cc_poll_timer;
    VelaTimer* pps_keep_alive_timer;
    VelaSemaphore* tx_idle_sem;
    VelaMutex* cap_mutex;
    PowerUsbPdCapability caps;
    uint8_t req_cap_id;
    uint32_t req_voltage;
    uint32_t req_current;
    uint32_t rx_dma_ch;
    uint32_t tx_dma_ch;
    uint8_t cc_line;
    uint8_t cc_line_level;
    volatile uint8_t cc_irq_last;
    PdMessage rx_msg;
    volatile uint8_t rx_irq_ord_set;
    uint8_t tx_buf[PD_RX_BYTES];
    uint8_t tx_len;
    uint8_t tx_ord_set;
    uint8_t tx_msg_id;
    volatile uint8_t src_rev_id;
    uint8_t hrst_count;
    bool started;
    bool pps_keep_alive;
    /* A GoodCRC that found the transmitter busy: sent by the interrupt that frees it. */
    volatile bool goodcrc_pending;
    uint8_t goodcrc_buf[2];
};

#ifdef __cplusplus
extern "C" {
#endif

/* ---- UCPD1 (ucpd.cpp) ---- */
void ucpd_init(PowerUsbPd* pd);
/* Both Type-C levels now (0..3). */
void ucpd_cc_levels(uint8_t* cc1, uint8_t* cc2);
void ucpd_typec_detectors(bool enable);
/* Selects the PHY's line, arms reception and its interrupts (line 1 or 2), or turns them off
 * (line 0). */
void ucpd_line_select(PowerUsbPd* pd, uint8_t line);
void ucpd_rx_enable(bool enable);
/* Takes tx_idle_sem (waiting without limit), copies the message into tx_buf and sends it. */
void ucpd_transmit(PowerUsbPd* pd, uint8_t ord_set, const uint8_t* bytes, uint8_t len);
void ucpd_send_hard_reset(PowerUsbPd* pd);
/* Interrupt only: sends goodcrc_buf now or once the transmitter is free. */
void ucpd_send_goodcrc_isr(PowerUsbPd* pd);
void ucpd_irq_handler(void* context);

/* ---- the sink (power_usb_pd.cpp), for the interrupt ---- */
/* After a message was queued: its GoodCRC, when one is owed. */
void pd_send_goodcrc(PowerUsbPd* pd, const PdMessage* message);
/* The interrupt freed the transmitter: a pending GoodCRC goes first. */
void pd_tx_done(PowerUsbPd* pd);

#ifdef __cplusplus
}
#endif
