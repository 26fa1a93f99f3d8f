/* Kermit engine internals: the packet builders and the state, for the engine and its tests. */
#pragma once

#include "kermit.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KERMIT_MARK 0x01
#define KERMIT_END 0x0D
#define KERMIT_QCTL '#'
#define KERMIT_DEFAULT_MAXL 94
#define KERMIT_DEFAULT_MAXLX 9024
#define KERMIT_FILE_NAME "FIRMWA.RPS"
/* Block check type proposed in the Send-Init: CRC-16/KERMIT in three characters. */
#define KERMIT_PROPOSED_BLOCK_CHECK 3
#define KERMIT_MAX_CHECK_LEN 3

typedef enum {
    KermitPacketTypeInit = 'S',
    KermitPacketTypeFile = 'F',
    KermitPacketTypeData = 'D',
    KermitPacketTypeEof = 'Z',
    KermitPacketTypeBreak = 'B',
    KermitPacketTypeAck = 'Y',
    KermitPacketTypeNak = 'N',
    KermitPacketTypeError = 'E',
} KermitPacketType;

typedef enum {
    KermitPacketStateError = 0,
    KermitPacketStateWaitMark = 1,
    KermitPacketStateWaitLen = 2,
    KermitPacketStateWaitSeq = 3,
    KermitPacketStateWaitType = 4,
    KermitPacketStateWaitContents = 5,
    KermitPacketStateWaitChecksum = 6,
    KermitPacketStateWaitEnd = 7,
} KermitPacketStateValue;
typedef uint8_t KermitPacketState;

typedef enum {
    KermitFileTransferStateIdle = 0,
    KermitFileTransferStateSyncParams = 1,
    KermitFileTransferStateSendFileName = 2,
    KermitFileTransferStateSendFileData = 3,
    KermitFileTransferStateSendFileEof = 4,
    KermitFileTransferStateSendBreak = 5,
    KermitFileTransferStateDone = 6,
} KermitFileTransferStateValue;
typedef uint8_t KermitFileTransferState;

typedef struct {
    uint8_t* data; /* owned */
    int32_t sz;
} KermitPacket;

/* Send-Init data as sent (13 bytes). */
typedef struct {
    uint8_t maxl, timo, npad, padc, eol, qctl, ebq, bct, rpt, capas, wslots, maxlx1, maxlx2;
} KermitInitPacket;

typedef struct {
    KermitPacket* contents; /* data field of the packet being received */
    uint8_t type;
    KermitPacketState state;
    uint8_t seq;
    uint32_t len;                           /* data bytes still expected */
    uint32_t sum;                           /* running sum for the block check (types 1 and 2) */
    uint16_t crc;                           /* running CRC for the block check (type 3) */
    uint8_t checksum[KERMIT_MAX_CHECK_LEN]; /* the received check characters */
    uint8_t checksum_len;                   /* of them received so far */
} KermitRx;

struct Kermit {
    uint32_t max_packet_length;
    uint32_t max_ext_packet_length;
    uint8_t block_check; /* type in use: 1 until the Send-Init's answer names another */
    uint8_t seq_counter; /* sequence number of the next packet built */
    const KermitIo* io;
    void* io_context;
    KermitRx rx;
    KermitPacket* last_packet; /* kept for a retransmission */
    KermitFileTransferState file_transfer_state;
};

static inline uint8_t kermit_tochar(uint32_t x) {
    return (uint8_t)(x + 32);
}
static inline int32_t kermit_unchar(uint8_t c) {
    return (int32_t)c - 32;
}

/* Block check type 1 over a running byte sum. */
uint8_t kermit_checksum(uint32_t sum);
/* CRC-16/KERMIT (reflected 0x8408, initial 0) of crc extended by one byte. */
uint16_t kermit_crc16_update(uint16_t crc, uint8_t byte);
/* The block check of the given type (1 to 3) over a byte sum and CRC of the same bytes, as its
 * printable characters; returns how many (the type's number). */
uint32_t kermit_block_check(uint8_t type, uint32_t sum, uint16_t crc, uint8_t* out);
KermitPacket* kermit_create_packet(Kermit* kermit, uint8_t type, const uint8_t* data, uint32_t n);
KermitPacket*
kermit_create_ext_packet(Kermit* kermit, uint8_t type, const uint8_t* data, uint32_t n);
void kermit_packet_free(KermitPacket* packet);
/* The next D packet (or Z at the end of the file); SendFileData only. Null when the file could
 * not be read: the transfer must be aborted. */
KermitPacket* kermit_encode_file_data_packet(Kermit* kermit);
bool kermit_parse_session_params(Kermit* kermit, const KermitPacket* ack);
bool kermit_feed_byte(Kermit* kermit, uint8_t byte);

#ifdef __cplusplus
}
#endif
