// The sink's protocol work on the power thread: line changes, capabilities, requests, the PPS
// keep-alive, hard resets and the passive fallback.
#include "power_usb_pd_i.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <power.h>

#include <stdlib.h>
#include <string.h>

#define TAG "UsbPD"

namespace {

constexpr uint32_t kSinkPdos[] = {PD_MSG_SINK_PDO_5V, PD_MSG_SINK_PDO_9V};

void pd_post(PowerUsbPd* pd, const PdMessage* m) {
    vela_check(vela_message_queue_put(pd->message_queue, m, VelaWaitForever) == VelaStatusOk);
}

void pd_cc_poll_timer_cb(void* context) {
    PdMessage m = {};
    m.event = PdEventIdCCPoll;
    pd_post(static_cast<PowerUsbPd*>(context), &m);
}

void pd_pps_keep_alive_timer_cb(void* context) {
    PdMessage m = {};
    m.event = PdEventIdPpsKeepAlive;
    pd_post(static_cast<PowerUsbPd*>(context), &m);
}

void pd_notify(uint32_t voltage_mv, uint32_t current_ma) {
    Power* power = static_cast<Power*>(vela_record_open(RECORD_POWER));
    power_on_usb_pd_update(power, voltage_mv, current_ma);
    vela_record_close(RECORD_POWER);
}

uint32_t pd_passive_current(uint8_t level) {
    return level == PdCClineLevel3000ma ? 3000 : level == PdCClineLevel1500ma ? 1500 : 500;
}

void pd_line_from_states(uint8_t cc1, uint8_t cc2, uint8_t* line, uint8_t* level) {
    if (cc1 && !cc2) {
        *line = 1;
        *level = cc1;
    } else if (cc2 && !cc1) {
        *line = 2;
        *level = cc2;
    } else {
        *line = 0;
        *level = PdCClineLevelNC;
    }
}

void pd_caps_reset(PowerUsbPd* pd, uint32_t passive) {
    vela_check(vela_mutex_acquire(pd->cap_mutex, VelaWaitForever) == VelaStatusOk);
    pd->caps.cc_line = pd->cc_line;
    pd->caps.passive_mode_current = passive;
    pd->caps.cap_number = 0;
    pd->caps.cap_id_current = 0;
    vela_mutex_release(pd->cap_mutex);
}

void pd_cc_line_change(PowerUsbPd* pd) {
    uint32_t passive = 500;
    if (pd->cc_line) {
        pd->tx_msg_id = 0;
        pd->src_rev_id = PdRevision30;
        passive = pd_passive_current(pd->cc_line_level);
    }
    ucpd_line_select(pd, pd->cc_line);
    pd_caps_reset(pd, passive);
    pd_notify(5000, passive);
}

void pd_fallback(PowerUsbPd* pd) {
    ucpd_line_select(pd, 0);
    const uint32_t passive = pd_passive_current(pd->cc_line_level);
    pd_caps_reset(pd, passive);
    pd_notify(5000, passive);
}

void pd_request_reset(PowerUsbPd* pd) {
    pd->req_voltage = 5000;
    pd->req_current = 0;
}

// Sends a message of ours with `count` data objects.
void pd_send(PowerUsbPd* pd, uint8_t type, const uint32_t* objects, uint8_t count) {
    uint8_t bytes[2 + 4 * PD_MSG_MAX_CAPS];
    const uint16_t h = pd_msg_header_sink(type, count, pd->src_rev_id, pd->tx_msg_id);
    bytes[0] = uint8_t(h);
    bytes[1] = uint8_t(h >> 8);
    for (uint8_t i = 0; i < count; i++)
        for (unsigned k = 0; k < 4; k++)
            bytes[2 + 4 * i + k] = uint8_t(objects[i] >> (8 * k));
    ucpd_transmit(pd, PdOrdSetSOP0, bytes, uint8_t(2 + 4 * count));
}

void pd_send_not_supported(PowerUsbPd* pd) {
    pd_send(pd, pd->src_rev_id == PdRevision30 ? PdMsgNotSupported : PdMsgReject, nullptr, 0);
}

void pd_send_request_fixed(PowerUsbPd* pd, uint8_t position, uint32_t current_ma) {
    vela_timer_stop(pd->pps_keep_alive_timer);
    pd->pps_keep_alive = false;
    const uint32_t rdo = pd_msg_rdo_fixed(position, current_ma);
    pd_send(pd, PdMsgRequest, &rdo, 1);
}

void pd_send_request_pps(
    PowerUsbPd* pd, uint8_t position, uint32_t voltage_mv, uint32_t current_ma) {
    const uint32_t rdo = pd_msg_rdo_pps(position, voltage_mv, current_ma);
    pd_send(pd, PdMsgRequest, &rdo, 1);
    vela_check(vela_timer_start(pd->pps_keep_alive_timer, PD_PPS_KEEP_ALIVE_MS) == VelaStatusOk);
}

void pd_send_request(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    vela_check(vela_mutex_acquire(pd->cap_mutex, VelaWaitForever) == VelaStatusOk);
    const int i = pd_msg_choose(pd->caps.cap, pd->caps.cap_number, voltage_mv, current_ma);
    if (i < 0) {
        vela_mutex_release(pd->cap_mutex);
        return; // nothing satisfies it: the contract stays
    }
    const PowerUsbPdCap cap = pd->caps.cap[i];
    vela_mutex_release(pd->cap_mutex);
    pd->req_voltage = voltage_mv;
    pd->req_current = current_ma ? current_ma : cap.current_max;
    pd->req_cap_id = cap.pdo_id;
    if (cap.is_fixed) {
        vela_log_print_format(VelaLogLevelDebug, TAG, "Request fixed cap %u", cap.pdo_id);
        pd_send_request_fixed(pd, cap.pdo_id, pd->req_current);
    } else {
        vela_log_print_format(VelaLogLevelDebug, TAG, "Request PPS cap %u", cap.pdo_id);
        pd_send_request_pps(pd, cap.pdo_id, voltage_mv, pd->req_current);
    }
}

void pd_msg_parse_caps(PowerUsbPd* pd, const uint8_t* bytes, uint8_t count) {
    uint32_t objects[PD_MSG_MAX_CAPS];
    for (uint8_t i = 0; i < count; i++)
        objects[i] = pd_msg_object(bytes, i);
    vela_check(vela_mutex_acquire(pd->cap_mutex, VelaWaitForever) == VelaStatusOk);
    pd->caps.cap_number = pd_msg_parse_capabilities(objects, count, pd->caps.cap);
    const uint8_t kept = pd->caps.cap_number;
    vela_mutex_release(pd->cap_mutex);
    if (kept > 0)
        power_usb_pd_request_power(pd, 5000, 0);
}

void pd_msg_parse_sop0(PowerUsbPd* pd, const PdMessage* m) {
    const uint8_t size = m->rx_done.size;
    const uint8_t* bytes = m->rx_done.data;
    if (size > PD_RX_BYTES || pd_msg_check(bytes, size) != PdMsgOk) {
        vela_log_print_format(VelaLogLevelWarn, TAG, "Bad message of %u bytes", size);
        return;
    }
    const PdHeader h = pd_msg_header_decode(uint16_t(bytes[0] | bytes[1] << 8));
    if (!h.source || !h.dfp)
        return; // not from a source and DFP: not ours to answer
    if (h.extended) {
        pd_send_not_supported(pd);
        vela_log_print_format(VelaLogLevelWarn, TAG, "Unsupported ext msg %u", h.type);
        return;
    }
    if (h.count > 0) {
        if (h.type == PdMsgSourceCaps) {
            pd_msg_parse_caps(pd, bytes, h.count);
        } else {
            pd_send_not_supported(pd);
            vela_log_print_format(VelaLogLevelWarn, TAG, "Unsupported data msg %u", h.type);
        }
        return;
    }
    switch (h.type) {
    case PdMsgGoodCrc:
        pd->tx_msg_id = uint8_t((pd->tx_msg_id + 1) % 8);
        break;
    case PdMsgAccept:
        vela_check(vela_mutex_acquire(pd->cap_mutex, VelaWaitForever) == VelaStatusOk);
        pd->caps.cap_id_current = pd->req_cap_id;
        vela_mutex_release(pd->cap_mutex);
        break;
    case PdMsgPsRdy:
        if (pd->pps_keep_alive) {
            pd->pps_keep_alive = false;
            break;
        }
        pd_notify(pd->req_voltage, pd->req_current);
        break;
    case PdMsgGetSinkCaps:
        pd_send(pd, PdMsgSinkCaps, kSinkPdos, 2);
        break;
    case PdMsgSoftReset:
        // the standard's answer: counters back to 0, Accept, and the source sends its
        // capabilities again
        pd->tx_msg_id = 0;
        vela_log_print_format(VelaLogLevelWarn, TAG, "Soft reset");
        pd_send(pd, PdMsgAccept, nullptr, 0);
        break;
    default:
        pd_send_not_supported(pd);
        vela_log_print_format(VelaLogLevelWarn, TAG, "Unsupported control msg %u", h.type);
        break;
    }
}

void pd_handle_start(PowerUsbPd* pd) {
    vela_check(!pd->started);
    ucpd_init(pd);
    uint8_t cc1 = 0, cc2 = 0;
    ucpd_cc_levels(&cc1, &cc2);
    pd->cc_irq_last = uint8_t(cc1 * 4 + cc2);
    pd_line_from_states(cc1, cc2, &pd->cc_line, &pd->cc_line_level);
    pd->hrst_count = 0;
    pd_cc_line_change(pd);
    if (pd->cc_line) {
        ucpd_send_hard_reset(pd);
        ucpd_rx_enable(true);
    }
    ucpd_typec_detectors(false);
    vela_check(vela_timer_start(pd->cc_poll_timer, PD_CC_POLL_MS) == VelaStatusOk);
    pd_request_reset(pd);
    pd->started = true;
}

void pd_handle_cc_state(PowerUsbPd* pd, const PdMessage* m) {
    uint8_t line = 0, level = 0;
    pd_line_from_states(m->cc_state.cc1, m->cc_state.cc2, &line, &level);
    if (line == pd->cc_line)
        return;
    pd->cc_line = line;
    pd->cc_line_level = level;
    vela_log_print_format(VelaLogLevelDebug, TAG, "CC change line:%u level:%u", line, level);
    pd->pps_keep_alive = false;
    pd->hrst_count = 0;
    pd_request_reset(pd);
    pd_cc_line_change(pd);
    if (line)
        ucpd_rx_enable(true);
}

void pd_handle_hrst(PowerUsbPd* pd) {
    pd_request_reset(pd);
    pd->pps_keep_alive = false;
    vela_timer_stop(pd->pps_keep_alive_timer);
    vela_check(vela_mutex_acquire(pd->cap_mutex, VelaWaitForever) == VelaStatusOk);
    pd->caps.cap_id_current = 0;
    vela_mutex_release(pd->cap_mutex);
    // the source starts counting from 0 again
    pd->tx_msg_id = 0;
    vela_log_print_format(VelaLogLevelWarn, TAG, "HRST");
    if (++pd->hrst_count >= PD_HRST_FALLBACK_COUNT) {
        pd->hrst_count = 0;
        pd_fallback(pd);
        vela_log_print_format(VelaLogLevelWarn, TAG, "Fallback to passive mode");
    }
}

} // namespace

void pd_send_goodcrc(PowerUsbPd* pd, const PdMessage* m) {
    if (m->rx_done.ord_set_type != PdOrdSetSOP0 || m->rx_done.size < 2)
        return;
    const PdHeader h = pd_msg_header_decode(uint16_t(m->rx_done.data[0] | m->rx_done.data[1] << 8));
    if (!pd_msg_needs_goodcrc(&h))
        return;
    pd->src_rev_id = h.revision;
    const uint16_t g = pd_msg_header_sink(PdMsgGoodCrc, 0, pd->src_rev_id, h.id);
    pd->goodcrc_buf[0] = uint8_t(g);
    pd->goodcrc_buf[1] = uint8_t(g >> 8);
    ucpd_send_goodcrc_isr(pd);
}

PowerUsbPd* power_usb_pd_alloc(VelaMessageQueue** pd_queue) {
    vela_check(pd_queue);
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(malloc(sizeof(PowerUsbPd)));
    pd->message_queue = vela_message_queue_alloc(PD_QUEUE_SLOTS, sizeof(PdMessage));
    pd->cc_poll_timer = vela_timer_alloc(pd_cc_poll_timer_cb, VelaTimerTypePeriodic, pd);
    pd->pps_keep_alive_timer = vela_timer_alloc(pd_pps_keep_alive_timer_cb, VelaTimerTypeOnce, pd);
    pd->tx_idle_sem = vela_semaphore_alloc(1, 1);
    pd->cap_mutex = vela_mutex_alloc(VelaMutexTypeNormal);
    pd->caps.passive_mode_current = 500;
    pd_request_reset(pd);
    pd->src_rev_id = PdRevision30;
    *pd_queue = pd->message_queue;
    return pd;
}

void power_usb_pd_start(PowerUsbPd* pd) {
    vela_check(pd);
    PdMessage m = {};
    m.event = PdEventIdStart;
    pd_post(pd, &m);
}

void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    vela_check(pd);
    PdMessage m = {};
    m.event = PdEventIdRequest;
    m.request_power.voltage_mv = voltage_mv;
    m.request_power.current_ma = current_ma;
    pd_post(pd, &m);
}

void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* out) {
    vela_check(pd && out);
    vela_check(vela_mutex_acquire(pd->cap_mutex, VelaWaitForever) == VelaStatusOk);
    *out = pd->caps;
    vela_mutex_release(pd->cap_mutex);
}

void power_usb_pd_msg_handler(VelaEventLoopObject* object, void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    vela_check(object == pd->message_queue);
    PdMessage m;
    vela_check(vela_message_queue_get(pd->message_queue, &m, 0) == VelaStatusOk);
    switch (m.event) {
    case PdEventIdStart:
        pd_handle_start(pd);
        break;
    case PdEventIdCCState:
        pd_handle_cc_state(pd, &m);
        break;
    case PdEventIdCCPoll:
        ucpd_typec_detectors(true);
        break;
    case PdEventIdRxDone:
        if (!pd->cc_line)
            break;
        if (m.rx_done.ord_set_type != PdOrdSetSOP0) {
            vela_log_print_format(
                VelaLogLevelWarn, TAG, "Unknown Ordered Set type %u", m.rx_done.ord_set_type);
            break;
        }
        pd_msg_parse_sop0(pd, &m);
        break;
    case PdEventIdRxError:
        vela_log_print_format(VelaLogLevelWarn, TAG, "Rx error");
        break;
    case PdEventIdHrst:
        pd_handle_hrst(pd);
        break;
    case PdEventIdRequest:
        pd_send_request(pd, m.request_power.voltage_mv, m.request_power.current_ma);
        break;
    case PdEventIdPpsKeepAlive:
        pd->pps_keep_alive = true;
        pd_send_request(pd, pd->req_voltage, pd->req_current);
        break;
    default:
        vela_crash("Unknown USB PD event");
    }
}
