/* USB Power Delivery messages as the sink reads and writes them (revision 3.0 formats): the
 * 16-bit message header, the source's power data objects, the choice of the object a request
 * names and the request data objects. Pure functions over caller-owned memory: any thread or
 * interrupt, no allocation. Bytes from the cable are outside input: pd_msg_check judges a
 * received message's size against its header before anything reads its objects. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PD_MSG_MAX_CAPS 7
#define PD_MSG_MAX_BYTES 30 /* header and seven data objects */
#define PD_MSG_CURRENT_CAP_MA 3000

/* Control messages (no data objects). */
typedef enum {
    PdMsgGoodCrc = 1,
    PdMsgAccept = 3,
    PdMsgReject = 4,
    PdMsgPsRdy = 6,
    PdMsgGetSourceCap = 7,
    PdMsgGetSinkCaps = 8,
    PdMsgSoftReset = 13,
    PdMsgNotSupported = 16,
} PdControlMsg;

/* Data messages. */
typedef enum {
    PdMsgSourceCaps = 1,
    PdMsgRequest = 2,
    PdMsgSinkCaps = 4,
} PdDataMsg;

typedef enum {
    PdRevision10 = 0,
    PdRevision20 = 1,
    PdRevision30 = 2,
} PdRevision;

typedef struct {
    uint8_t type;     /* bits 4..0 */
    bool dfp;         /* data role, bit 5 */
    uint8_t revision; /* bits 7..6 */
    bool source;      /* power role, bit 8 */
    uint8_t id;       /* MessageID, bits 11..9 */
    uint8_t count;    /* number of data objects, bits 14..12 */
    bool extended;    /* bit 15 */
} PdHeader;

/* One capability of the source, as the power service sees it. */
typedef struct {
    uint32_t voltage_min; /* mV */
    uint32_t voltage_max; /* mV */
    uint32_t current_max; /* mA */
    uint8_t pdo_id;       /* object position in Source_Capabilities, from 1 */
    bool is_fixed;
} PowerUsbPdCap;

PdHeader pd_msg_header_decode(uint16_t raw);
/* A header of ours: sink, UFP. */
uint16_t pd_msg_header_sink(uint8_t type, uint8_t count, uint8_t revision, uint8_t id);

typedef enum {
    PdMsgOk = 0,
    PdMsgTooShort,    /* not even a header */
    PdMsgSizeMismatch /* the byte count is not that of the header's objects */
} PdMsgCheck;
/* A non-extended message must be exactly 2 + 4 x count bytes; an extended one at least 2. */
PdMsgCheck pd_msg_check(const uint8_t* bytes, size_t size);

/* The object at index i (from 0) of a checked message, little-endian. */
uint32_t pd_msg_object(const uint8_t* bytes, unsigned index);

/* Keeps the fixed and programmable (PPS) objects of a Source_Capabilities' data objects, in
 * order, each with its position; other kinds are skipped. Currents above 3000 mA are recorded
 * as 3000. Returns the number kept (at most PD_MSG_MAX_CAPS). */
uint8_t pd_msg_parse_capabilities(
    const uint32_t* objects, uint8_t count, PowerUsbPdCap caps[PD_MSG_MAX_CAPS]);

/* The capability a request for voltage_mv and current_ma (0: the most it gives) takes: a fixed
 * one of exactly that voltage first, else a PPS one whose range holds it, each with at least
 * that current; the last match wins. Returns its index, or -1 (nothing satisfies). */
int pd_msg_choose(
    const PowerUsbPdCap* caps, uint8_t count, uint32_t voltage_mv, uint32_t current_ma);

/* Request data objects: object position, no USB suspend, USB communications capable. */
uint32_t pd_msg_rdo_fixed(uint8_t position, uint32_t current_ma);
uint32_t pd_msg_rdo_pps(uint8_t position, uint32_t voltage_mv, uint32_t current_ma);

/* The sink capabilities we send: 5 V 3 A and 9 V 3 A, USB communications capable. */
#define PD_MSG_SINK_PDO_5V 0x0401912Cu
#define PD_MSG_SINK_PDO_9V 0x0402D12Cu

/* A message from a source and DFP on SOP that the receiver acknowledges with GoodCRC: a control
 * message of type 2 to 24 or a data message of type 1 to 12 or 15. */
bool pd_msg_needs_goodcrc(const PdHeader* header);

#ifdef __cplusplus
}
#endif
