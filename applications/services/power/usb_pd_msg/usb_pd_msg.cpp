// USB PD message formats (usb_pd_msg.h).
#include "usb_pd_msg.h"

namespace {

constexpr uint32_t bits(uint32_t v, unsigned hi, unsigned lo) {
    return (v >> lo) & ((1u << (hi - lo + 1)) - 1u);
}

uint32_t capped(uint32_t ma) {
    return ma > PD_MSG_CURRENT_CAP_MA ? PD_MSG_CURRENT_CAP_MA : ma;
}

} // namespace

PdHeader pd_msg_header_decode(uint16_t raw) {
    PdHeader h;
    h.type = uint8_t(bits(raw, 4, 0));
    h.dfp = bits(raw, 5, 5) != 0;
    h.revision = uint8_t(bits(raw, 7, 6));
    h.source = bits(raw, 8, 8) != 0;
    h.id = uint8_t(bits(raw, 11, 9));
    h.count = uint8_t(bits(raw, 14, 12));
    h.extended = bits(raw, 15, 15) != 0;
    return h;
}

uint16_t pd_msg_header_sink(uint8_t type, uint8_t count, uint8_t revision, uint8_t id) {
    return uint16_t((type & 0x1Fu) | (revision & 3u) << 6 | (id & 7u) << 9 | (count & 7u) << 12);
}

PdMsgCheck pd_msg_check(const uint8_t* bytes, size_t size) {
    if (size < 2)
        return PdMsgTooShort;
    const PdHeader h = pd_msg_header_decode(uint16_t(bytes[0] | bytes[1] << 8));
    if (!h.extended && size != 2u + 4u * h.count)
        return PdMsgSizeMismatch;
    return PdMsgOk;
}

uint32_t pd_msg_object(const uint8_t* bytes, unsigned index) {
    const uint8_t* p = bytes + 2 + 4 * index;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint8_t pd_msg_parse_capabilities(
    const uint32_t* objects, uint8_t count, PowerUsbPdCap caps[PD_MSG_MAX_CAPS]) {
    uint8_t kept = 0;
    for (uint8_t i = 0; i < count && kept < PD_MSG_MAX_CAPS; i++) {
        const uint32_t o = objects[i];
        PowerUsbPdCap c = {};
        if (bits(o, 31, 30) == 0) {
            c.voltage_min = c.voltage_max = bits(o, 19, 10) * 50;
            c.current_max = capped(bits(o, 9, 0) * 10);
            c.is_fixed = true;
        } else if (bits(o, 31, 30) == 3 && bits(o, 29, 28) == 0) {
            c.voltage_max = bits(o, 24, 17) * 100;
            c.voltage_min = bits(o, 15, 8) * 100;
            c.current_max = capped(bits(o, 6, 0) * 50);
            c.is_fixed = false;
        } else {
            continue; // battery, variable, other augmented kinds
        }
        c.pdo_id = uint8_t(i + 1);
        caps[kept++] = c;
    }
    return kept;
}

int pd_msg_choose(
    const PowerUsbPdCap* caps, uint8_t count, uint32_t voltage_mv, uint32_t current_ma) {
    int chosen = -1;
    for (uint8_t i = 0; i < count; i++)
        if (caps[i].is_fixed && caps[i].voltage_max == voltage_mv &&
            caps[i].current_max >= current_ma)
            chosen = i;
    if (chosen >= 0)
        return chosen;
    for (uint8_t i = 0; i < count; i++)
        if (!caps[i].is_fixed && caps[i].voltage_min <= voltage_mv &&
            voltage_mv <= caps[i].voltage_max && caps[i].current_max >= current_ma)
            chosen = i;
    return chosen;
}

uint32_t pd_msg_rdo_fixed(uint8_t position, uint32_t current_ma) {
    const uint32_t units = (current_ma / 10) & 0x3FFu;
    return uint32_t(position & 7u) << 28 | 1u << 25 | 1u << 24 | units << 10 | units;
}

uint32_t pd_msg_rdo_pps(uint8_t position, uint32_t voltage_mv, uint32_t current_ma) {
    return uint32_t(position & 7u) << 28 | 1u << 25 | 1u << 24 | ((voltage_mv / 20) & 0xFFFu) << 9 |
           ((current_ma / 50) & 0x7Fu);
}

bool pd_msg_needs_goodcrc(const PdHeader* h) {
    if (!h->source || !h->dfp)
        return false;
    if (h->extended)
        return true;
    if (h->count == 0)
        return h->type >= 2 && h->type <= 24;
    return (h->type >= 1 && h->type <= 12) || h->type == 15;
}
