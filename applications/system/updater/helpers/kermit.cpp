#include "kermit_i.h"

#include <core/check.h>
#include <core/log.h>

#include <stdlib.h>
#include <string.h>

#define TAG "Kermit"

namespace {

// A sane peer never asks for less: the F packet's name must fit a normal packet (with its
// sequence, type and block check), and a data packet must carry at least one file byte (two
// encoded bytes plus the block check).
constexpr int32_t kNameSize = sizeof(KERMIT_FILE_NAME) - 1;
constexpr int32_t kInitDataSize = sizeof(KermitInitPacket);
// Short enough for the smallest packet a peer may ask for (the file name's length).
constexpr const char* kReadErrorText = "Read error";

// The caller owns the result and releases it with kermit_packet_free. sz starts as the full buffer
// size, which suits packets to be sent; the receiver sets it back to 0 and counts bytes in.
KermitPacket* packet_alloc(uint32_t size) {
    KermitPacket* packet = static_cast<KermitPacket*>(malloc(sizeof(KermitPacket)));
    packet->data = static_cast<uint8_t*>(malloc(size));
    packet->sz = static_cast<int32_t>(size);
    return packet;
}

uint32_t sum_of(const uint8_t* data, uint32_t n) {
    uint32_t s = 0;
    for (uint32_t i = 0; i < n; i++)
        s += data[i];
    return s;
}

// Writes the block check in use over n bytes at data to out; returns its length.
uint32_t put_check(const Kermit* kermit, const uint8_t* data, uint32_t n, uint8_t* out) {
    uint16_t crc = 0;
    for (uint32_t i = 0; i < n; i++)
        crc = kermit_crc16_update(crc, data[i]);
    return kermit_block_check(kermit->block_check, sum_of(data, n), crc, out);
}

// Numbers run from 0 to 63 and wrap. The counter is left at the number of the packet to be built
// next, so the outstanding packet is one behind it; process_packet relies on that.
uint8_t next_seq(Kermit* kermit) {
    uint8_t seq = kermit->seq_counter;
    kermit->seq_counter = static_cast<uint8_t>((seq + 1) % 64);
    return seq;
}

// A short write counts as a failure; the remaining bytes are not sent later.
bool send_packet(Kermit* kermit, const KermitPacket* packet) {
    int32_t sent = kermit->io->comms_send(kermit->io_context, packet->data, packet->sz);
    return sent == packet->sz;
}

// Sends a packet built for the peer; it becomes the last packet, or is freed if sending failed.
bool send_and_keep(Kermit* kermit, KermitPacket* packet) {
    if (!send_packet(kermit, packet)) {
        kermit_packet_free(packet);
        return false;
    }
    kermit->last_packet = packet;
    return true;
}

void rx_add(KermitRx* rx, uint8_t byte) {
    rx->sum += byte;
    rx->crc = kermit_crc16_update(rx->crc, byte);
}

// Forgets a damaged reply and waits for the next mark, so the transfer can go on.
void rx_drop(Kermit* kermit) {
    kermit_packet_free(kermit->rx.contents);
    kermit->rx.contents = NULL;
    kermit->rx.state = KermitPacketStateWaitMark;
}

// Unlike rx_drop, this ends reception: the error state refuses further bytes. It returns false so
// that a caller can pass the failure straight on.
bool rx_fail(Kermit* kermit) {
    kermit_packet_free(kermit->rx.contents);
    kermit->rx.contents = NULL;
    kermit->rx.state = KermitPacketStateError;
    return false;
}

// Tells the peer the transfer is over (an 'E' packet) and fails it.
bool abort_transfer(Kermit* kermit, const char* text) {
    KermitPacket* packet = kermit_create_packet(
        kermit,
        KermitPacketTypeError,
        reinterpret_cast<const uint8_t*>(text),
        static_cast<uint32_t>(strlen(text)));
    send_packet(kermit, packet);
    kermit_packet_free(packet);
    return false;
}

bool process_ack(Kermit* kermit, const KermitPacket* ack) {
    kermit_packet_free(kermit->last_packet);
    kermit->last_packet = NULL;

    switch (kermit->file_transfer_state) {
    case KermitFileTransferStateSyncParams: {
        kermit->file_transfer_state = KermitFileTransferStateSendFileData;
        bool params_ok = kermit_parse_session_params(kermit, ack);
        const char* name = KERMIT_FILE_NAME;
        KermitPacket* packet = kermit_create_packet(
            kermit,
            KermitPacketTypeFile,
            reinterpret_cast<const uint8_t*>(name),
            static_cast<uint32_t>(strlen(name)));
        bool sent = send_and_keep(kermit, packet);
        return sent && params_ok;
    }
    case KermitFileTransferStateSendFileData: {
        KermitPacket* packet = kermit_encode_file_data_packet(kermit);
        if (!packet)
            return abort_transfer(kermit, kReadErrorText);
        return send_and_keep(kermit, packet);
    }
    case KermitFileTransferStateSendFileEof:
        kermit->file_transfer_state = KermitFileTransferStateSendBreak;
        return send_and_keep(kermit, kermit_create_packet(kermit, KermitPacketTypeBreak, NULL, 0));
    case KermitFileTransferStateSendBreak:
        kermit->file_transfer_state = KermitFileTransferStateDone;
        vela_log_print_format(VelaLogLevelInfo, TAG, "File transfer done");
        return true;
    default:
        vela_log_print_format(
            VelaLogLevelError,
            TAG,
            "Invalid state for ACK packet: %d",
            (int)kermit->file_transfer_state);
        return false;
    }
}

// The receiver's error packet: its text, printable and unprefixed, for the log.
void log_peer_error(const KermitPacket* packet) {
    char text[KERMIT_DEFAULT_MAXL + 1];
    size_t n = 0;
    for (int32_t i = 0; i < packet->sz && n < KERMIT_DEFAULT_MAXL; i++) {
        uint8_t c = packet->data[i];
        if (c == KERMIT_QCTL && i + 1 < packet->sz) {
            uint8_t next = packet->data[++i];
            c = (next & 0x7F) >= 0x3F && (next & 0x7F) <= 0x5F ? next ^ 0x40 : next;
        }
        text[n++] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    text[n] = 0;
    vela_log_print_format(VelaLogLevelError, TAG, "Receiver error: %s", text);
}

bool retransmit(Kermit* kermit) {
    if (!kermit->last_packet) {
        vela_log_print_format(VelaLogLevelError, TAG, "NAK received with no packet to retransmit");
        return false;
    }
    vela_log_print_format(VelaLogLevelWarn, TAG, "NAK received, retransmitting last packet");
    return send_packet(kermit, kermit->last_packet);
}

bool process_packet(Kermit* kermit, uint8_t seq, uint8_t type, const KermitPacket* packet) {
    if (type == KermitPacketTypeError) {
        // Whatever its sequence number: the receiver has given up.
        log_peer_error(packet);
        return false;
    }
    uint8_t last = static_cast<uint8_t>((kermit->seq_counter + 63) % 64);
    bool after_init = kermit->file_transfer_state != KermitFileTransferStateSyncParams;
    if (seq != last) {
        // A NAK for the packet after the last says the last one arrived (its ACK was lost); a
        // repeated ACK of the packet before the last is how some receivers ask for it again
        // after a damaged packet or a time-out. Both only once the parameters are settled.
        if (after_init && type == KermitPacketTypeNak && seq == kermit->seq_counter)
            return process_ack(kermit, packet);
        if (after_init && type == KermitPacketTypeAck && seq == (last + 63) % 64)
            return retransmit(kermit);
        vela_log_print_format(VelaLogLevelError, TAG, "Broken sequencing");
        return false;
    }
    switch (type) {
    case KermitPacketTypeNak:
        return retransmit(kermit);
    case KermitPacketTypeAck:
        return process_ack(kermit, packet);
    default:
        vela_log_print_format(
            VelaLogLevelError, TAG, "Unsupported packet type: '%c' (%02xh)", type, type);
        return false;
    }
}

} // namespace

extern "C" {

uint8_t kermit_checksum(uint32_t sum) {
    // Folds bits 6 and 7 of the sum into its low six bits. For a sum of 197 (0xC5) those bits give
    // 3, and (197 + 3) & 0x3F is 8, which is then made printable.
    return kermit_tochar((sum + ((sum & 0xC0) >> 6)) & 0x3F);
}

uint16_t kermit_crc16_update(uint16_t crc, uint8_t byte) {
    // Four bits at a time: 0x1081 is the reflected polynomial's effect of one low nibble.
    uint16_t q = (crc ^ byte) & 0x0F;
    crc = static_cast<uint16_t>((crc >> 4) ^ (q * 0x1081));
    q = (crc ^ (byte >> 4)) & 0x0F;
    return static_cast<uint16_t>((crc >> 4) ^ (q * 0x1081));
}

uint32_t kermit_block_check(uint8_t type, uint32_t sum, uint16_t crc, uint8_t* out) {
    switch (type) {
    case 1:
        out[0] = kermit_checksum(sum);
        return 1;
    case 2:
        out[0] = kermit_tochar((sum >> 6) & 0x3F);
        out[1] = kermit_tochar(sum & 0x3F);
        return 2;
    case 3:
        out[0] = kermit_tochar((crc >> 12) & 0x0F);
        out[1] = kermit_tochar((crc >> 6) & 0x3F);
        out[2] = kermit_tochar(crc & 0x3F);
        return 3;
    default:
        vela_crash("kermit: block check type");
    }
}

void kermit_packet_free(KermitPacket* packet) {
    if (!packet)
        return;
    free(packet->data);
    free(packet);
}

KermitPacket* kermit_create_packet(Kermit* kermit, uint8_t type, const uint8_t* data, uint32_t n) {
    vela_check(kermit);
    uint32_t check_len = kermit->block_check;
    vela_check(n + 2 + check_len <= kermit->max_packet_length);
    vela_check(n == 0 || data);
    KermitPacket* packet = packet_alloc(n + 5 + check_len);
    uint8_t* p = packet->data;
    p[0] = KERMIT_MARK;
    p[1] = kermit_tochar(n + 2 + check_len);
    p[2] = kermit_tochar(next_seq(kermit));
    p[3] = type;
    if (n)
        memcpy(p + 4, data, n);
    put_check(kermit, p + 1, 3 + n, p + 4 + n);
    p[4 + n + check_len] = KERMIT_END;
    return packet;
}

KermitPacket*
kermit_create_ext_packet(Kermit* kermit, uint8_t type, const uint8_t* data, uint32_t n) {
    vela_check(kermit);
    vela_check(data);
    uint32_t check_len = kermit->block_check;
    vela_check(n + check_len <= kermit->max_ext_packet_length);
    KermitPacket* packet = packet_alloc(n + 8 + check_len);
    uint8_t* p = packet->data;
    p[0] = KERMIT_MARK;
    p[1] = kermit_tochar(0);
    p[2] = kermit_tochar(next_seq(kermit));
    p[3] = type;
    p[4] = kermit_tochar((n + check_len) / 95);
    p[5] = kermit_tochar((n + check_len) % 95);
    p[6] = kermit_checksum(sum_of(p + 1, 5)); // the header's check is always type 1
    memcpy(p + 7, data, n);
    put_check(kermit, p + 1, 6 + n, p + 7 + n);
    p[7 + n + check_len] = KERMIT_END;
    return packet;
}

KermitPacket* kermit_encode_file_data_packet(Kermit* kermit) {
    vela_check(kermit);
    vela_check(kermit->file_transfer_state == KermitFileTransferStateSendFileData);
    bool ext = kermit->max_ext_packet_length > 0;
    // The packet's length field counts the block check too (and, in a normal packet, the
    // sequence and type): the quoted data gets that much less than the peer's longest packet,
    // and quoting at most doubles it.
    uint32_t room = ext ? kermit->max_ext_packet_length - kermit->block_check
                        : kermit->max_packet_length - 2 - kermit->block_check;
    vela_check(room >= 2 && room <= KERMIT_DEFAULT_MAXLX);
    int32_t raw_max = static_cast<int32_t>(room / 2);
    uint8_t* raw = static_cast<uint8_t*>(malloc(static_cast<size_t>(raw_max)));
    int32_t got = kermit->io->src_file_read(kermit->io_context, raw, raw_max);
    if (got < 0) {
        // Never an end of file: the peer would take what it has as the whole image.
        vela_log_print_format(VelaLogLevelError, TAG, "File read error");
        free(raw);
        return NULL;
    }
    vela_check(got <= raw_max);

    KermitPacket* packet;
    if (got == 0) {
        vela_log_print_format(VelaLogLevelInfo, TAG, "EOF packet");
        packet = kermit_create_packet(kermit, KermitPacketTypeEof, NULL, 0);
        kermit->file_transfer_state = KermitFileTransferStateSendFileEof;
    } else {
        uint8_t* encoded = static_cast<uint8_t*>(malloc(static_cast<size_t>(got) * 2));
        uint32_t n = 0;
        for (int32_t i = 0; i < got; i++) {
            uint8_t b = raw[i];
            if ((b & 0x60) == 0 || b == 0x7F) {
                encoded[n++] = KERMIT_QCTL;
                encoded[n++] = b ^ 0x40;
            } else if (b == KERMIT_QCTL) {
                encoded[n++] = KERMIT_QCTL;
                encoded[n++] = KERMIT_QCTL;
            } else {
                encoded[n++] = b;
            }
        }
        packet = ext ? kermit_create_ext_packet(kermit, KermitPacketTypeData, encoded, n)
                     : kermit_create_packet(kermit, KermitPacketTypeData, encoded, n);
        free(encoded);
    }
    free(raw);
    return packet;
}

bool kermit_parse_session_params(Kermit* kermit, const KermitPacket* ack) {
    vela_check(kermit && ack);
    // A receiver may send more fields than we know: read ours, ignore the rest.
    if (ack->sz < kInitDataSize) {
        vela_log_print_format(
            VelaLogLevelError, TAG, "Invalid ACK packet size: %ld", (long)ack->sz);
        return false;
    }
    int32_t maxl = kermit_unchar(ack->data[0]);
    // The receiver's answer names the block check both sides use from its next packet on; one
    // that knows only type 1 answers '1'.
    uint8_t chkt = ack->data[7];
    int32_t check = (chkt == '2' || chkt == '3') ? chkt - '0' : 1;
    // Capability bytes go on while their lowest bit is set; the window size and the long-packet
    // length follow the last of them. Long packets only when the receiver offers them, of 500
    // bytes when it names no length.
    int32_t at = 9;
    bool long_packets = (kermit_unchar(ack->data[at]) & 2) != 0;
    while (at + 1 < ack->sz && (kermit_unchar(ack->data[at]) & 1))
        at++;
    int32_t hi = 0, lo = 0, maxlx = 0;
    if (long_packets) {
        if (at + 3 < ack->sz) {
            hi = kermit_unchar(ack->data[at + 2]);
            lo = kermit_unchar(ack->data[at + 3]);
            maxlx = hi * 95 + lo;
        } else {
            maxlx = 500;
        }
    }
    // Fields are printable characters; anything else, or lengths we cannot honour, is refused
    // here so that the packet builders' checks never see the peer's values.
    if (maxl < kNameSize + 2 + check || maxl > KERMIT_DEFAULT_MAXL || hi < 0 || hi > 94 || lo < 0 ||
        lo > 94 || (long_packets && maxlx < check + 2)) {
        vela_log_print_format(
            VelaLogLevelError,
            TAG,
            "Invalid session parameters: max len %ld, max ext len %ld",
            (long)maxl,
            (long)maxlx);
        return false;
    }
    kermit->max_packet_length = static_cast<uint32_t>(maxl);
    // 0: no long packets; never more than we offered ourselves.
    kermit->max_ext_packet_length =
        static_cast<uint32_t>(maxlx > KERMIT_DEFAULT_MAXLX ? KERMIT_DEFAULT_MAXLX : maxlx);
    kermit->block_check = static_cast<uint8_t>(check);
    vela_log_print_format(
        VelaLogLevelInfo,
        TAG,
        "Established max len: %ld, max ext len: %ld",
        (long)kermit->max_packet_length,
        (long)kermit->max_ext_packet_length);
    vela_log_print_format(VelaLogLevelInfo, TAG, "Block check type %d", (int)check);
    return true;
}

bool kermit_feed_byte(Kermit* kermit, uint8_t byte) {
    KermitRx* rx = &kermit->rx;
    if (byte == KERMIT_MARK && rx->state > KermitPacketStateWaitMark) {
        // A mark never occurs inside a packet: the one before was cut short, this one begins.
        rx_drop(kermit);
        rx->state = KermitPacketStateWaitLen;
        return true;
    }
    switch (rx->state) {
    case KermitPacketStateWaitMark:
        if (byte == KERMIT_MARK)
            rx->state = KermitPacketStateWaitLen;
        return true;
    case KermitPacketStateWaitLen: {
        // Damaged frames (line noise) are dropped, not fatal: the receiver repeats itself.
        int32_t len = kermit_unchar(byte);
        if (len > KERMIT_DEFAULT_MAXL) {
            vela_log_print_format(
                VelaLogLevelError,
                TAG,
                "Invalid packet length: %u > %lu",
                (unsigned)len,
                (unsigned long)KERMIT_DEFAULT_MAXL);
            rx_drop(kermit);
            return true;
        }
        if (rx->contents) {
            vela_log_print_format(
                VelaLogLevelError, TAG, "Packet already allocated but not processed");
            return rx_fail(kermit);
        }
        int32_t min_len = 2 + kermit->block_check;
        if (len < min_len) {
            // A byte below the printable range has a negative length; print it as the byte gave it.
            vela_log_print_format(
                VelaLogLevelError,
                TAG,
                "Invalid packet length: %u < %u",
                (unsigned)(uint8_t)len,
                (unsigned)min_len);
            rx_drop(kermit);
            return true;
        }
        rx->len = static_cast<uint32_t>(len - min_len);
        rx->contents = packet_alloc(rx->len ? rx->len : 1);
        rx->contents->sz = 0;
        rx->sum = byte;
        rx->crc = kermit_crc16_update(0, byte);
        rx->checksum_len = 0;
        rx->state = KermitPacketStateWaitSeq;
        return true;
    }
    case KermitPacketStateWaitSeq:
        rx->seq = static_cast<uint8_t>(kermit_unchar(byte));
        rx_add(rx, byte);
        rx->state = KermitPacketStateWaitType;
        return true;
    case KermitPacketStateWaitType:
        rx->type = byte;
        rx_add(rx, byte);
        rx->state = rx->len ? KermitPacketStateWaitContents : KermitPacketStateWaitChecksum;
        return true;
    case KermitPacketStateWaitContents:
        if (byte == KERMIT_END) {
            vela_log_print_format(VelaLogLevelError, TAG, "Packet cut short");
            rx_drop(kermit);
            return true;
        }
        rx->contents->data[rx->contents->sz++] = byte;
        rx_add(rx, byte);
        if (--rx->len == 0)
            rx->state = KermitPacketStateWaitChecksum;
        return true;
    case KermitPacketStateWaitChecksum:
        rx->checksum[rx->checksum_len++] = byte;
        if (rx->checksum_len == kermit->block_check)
            rx->state = KermitPacketStateWaitEnd;
        return true;
    case KermitPacketStateWaitEnd: {
        if (byte != KERMIT_END) {
            vela_log_print_format(VelaLogLevelError, TAG, "Invalid end of packet");
            rx_drop(kermit);
            return true;
        }
        uint8_t expected[KERMIT_MAX_CHECK_LEN];
        uint32_t check_len = kermit_block_check(kermit->block_check, rx->sum, rx->crc, expected);
        if (memcmp(rx->checksum, expected, check_len) != 0) {
            vela_log_print_format(VelaLogLevelError, TAG, "Checksum mismatch");
            rx_drop(kermit);
            return true;
        }
        KermitPacket* packet = rx->contents;
        rx->contents = NULL;
        rx->state = KermitPacketStateWaitMark;
        bool ok = process_packet(kermit, rx->seq, rx->type, packet);
        kermit_packet_free(packet);
        if (!ok)
            rx->state = KermitPacketStateError;
        return ok;
    }
    case KermitPacketStateError:
        vela_log_print_format(VelaLogLevelError, TAG, "Error state");
        vela_log_print_format(VelaLogLevelError, TAG, "Invalid state: %d", (int)rx->state);
        return false;
    default:
        vela_log_print_format(VelaLogLevelError, TAG, "Invalid state: %d", (int)rx->state);
        return false;
    }
}

// The table is kept by pointer, not copied, so io must outlive the object.
Kermit* kermit_alloc(const KermitIo* io, void* context) {
    vela_check(io);
    Kermit* kermit = static_cast<Kermit*>(malloc(sizeof(Kermit)));
    kermit->io = io;
    kermit->io_context = context;
    kermit_reset_state(kermit);
    return kermit;
}

void kermit_free(Kermit* kermit) {
    vela_check(kermit);
    // Releases a half-received reply and the last packet, which the object owns.
    kermit_reset_state(kermit);
    free(kermit);
}

void kermit_reset_state(Kermit* kermit) {
    vela_check(kermit);
    kermit->seq_counter = 0;
    kermit->max_packet_length = KERMIT_DEFAULT_MAXL;
    kermit->max_ext_packet_length = KERMIT_DEFAULT_MAXLX;
    kermit->block_check = 1;
    kermit_packet_free(kermit->rx.contents);
    kermit_packet_free(kermit->last_packet);
    kermit->last_packet = NULL;
    memset(&kermit->rx, 0, sizeof(kermit->rx));
    kermit->rx.state = KermitPacketStateWaitMark;
    kermit->file_transfer_state = KermitFileTransferStateIdle;
}

bool kermit_start(Kermit* kermit, uint8_t timeout_seconds) {
    vela_check(kermit);
    vela_check(kermit->file_transfer_state == KermitFileTransferStateIdle);
    kermit->file_transfer_state = KermitFileTransferStateSyncParams;
    KermitInitPacket init = {
        .maxl = kermit_tochar(KERMIT_DEFAULT_MAXL),
        .timo = kermit_tochar(timeout_seconds),
        .npad = kermit_tochar(0),
        .padc = 0x40,
        .eol = kermit_tochar(KERMIT_END),
        .qctl = KERMIT_QCTL,
        .ebq = 'N',
        .bct = '0' + KERMIT_PROPOSED_BLOCK_CHECK,
        .rpt = ' ',
        .capas = kermit_tochar(2),
        .wslots = kermit_tochar(0),
        .maxlx1 = kermit_tochar(KERMIT_DEFAULT_MAXLX / 95),
        .maxlx2 = kermit_tochar(KERMIT_DEFAULT_MAXLX % 95),
    };
    KermitPacket* packet = kermit_create_packet(
        kermit, KermitPacketTypeInit, reinterpret_cast<const uint8_t*>(&init), sizeof(init));
    return send_and_keep(kermit, packet);
}

// Chunks may split packets anywhere, because progress is kept in rx. The first failing byte ends
// the call and the rest of the chunk is not looked at.
bool kermit_feed_serial_data(Kermit* kermit, const uint8_t* data, size_t length) {
    vela_check(kermit && data && length > 0);
    for (size_t i = 0; i < length; i++) {
        if (!kermit_feed_byte(kermit, data[i]))
            return false;
    }
    return true;
}

bool kermit_resend(Kermit* kermit) {
    vela_check(kermit);
    if (kermit->rx.state == KermitPacketStateError || !kermit->last_packet)
        return false;
    vela_log_print_format(VelaLogLevelWarn, TAG, "No answer, retransmitting last packet");
    return send_packet(kermit, kermit->last_packet);
}

// Also true before the start and after a failure, so a caller must learn of errors from the false
// results of the start and feed calls.
bool kermit_is_active(const Kermit* kermit) {
    vela_check(kermit);
    return kermit->file_transfer_state != KermitFileTransferStateDone;
}

} // extern "C"
