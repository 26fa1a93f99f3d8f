// USB PD messages as bytes from the cable: no crash, and what a checked message yields keeps
// its shape (positions rising within the message, currents capped, a chosen capability that
// satisfies the request).
#include <usb_pd_msg.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (pd_msg_check(data, size) != PdMsgOk)
        return 0;
    const PdHeader h = pd_msg_header_decode(uint16_t(data[0] | data[1] << 8));
    (void)pd_msg_needs_goodcrc(&h);
    if (h.extended || h.count == 0)
        return 0;
    uint32_t objects[7];
    for (unsigned i = 0; i < h.count; i++)
        objects[i] = pd_msg_object(data, i);
    PowerUsbPdCap caps[PD_MSG_MAX_CAPS];
    const uint8_t n = pd_msg_parse_capabilities(objects, h.count, caps);
    if (n > h.count)
        std::abort();
    uint8_t last = 0;
    for (uint8_t i = 0; i < n; i++) {
        if (caps[i].pdo_id <= last || caps[i].pdo_id > h.count ||
            caps[i].current_max > PD_MSG_CURRENT_CAP_MA)
            std::abort();
        last = caps[i].pdo_id;
    }
    const uint32_t voltages[] = {0, 3300, 5000, 9000, 12000, 20000};
    const uint32_t currents[] = {0, 500, 3000, 5000};
    for (uint32_t v : voltages)
        for (uint32_t c : currents) {
            const int i = pd_msg_choose(caps, n, v, c);
            if (i < -1 || i >= int(n))
                std::abort();
            if (i >= 0 &&
                (caps[i].current_max < c || v < caps[i].voltage_min || v > caps[i].voltage_max))
                std::abort();
        }
    return 0;
}
