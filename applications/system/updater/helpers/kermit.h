/* Kermit sender of one file, transport-neutral: the owner supplies the file reader and the byte
 * sender (KermitIo), starts the session, and feeds every byte the peer sends; the engine answers
 * each acknowledged packet with the next one (S, F "FIRMWA.RPS", D..., Z, B) and resends the last
 * packet on a NAK. It keeps no timers: time-outs are the owner's, which calls kermit_resend.
 * The block check is the type the receiver answers to our proposal of 3 (CRC-16). A damaged frame
 * from the peer is dropped (its own time-out brings it again); a NAK for the packet after the
 * last counts as its ACK, and a repeated ACK of the packet before it as a NAK. Long packets only
 * when the peer offers them. A file that cannot be read aborts with an error packet.
 * One thread at a time (the owner's). Bytes from the peer are outside input: whatever they are,
 * feeding returns false once the transfer is broken (an error packet from the peer, a packet that
 * answers nothing we sent, a read error) and keeps doing so until a reset. Misuse by
 * the owner (null engine, io or buffer, an empty feed, a start outside Idle) is a failed check. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    /* Reads up to length bytes of the file; 0 at its end, negative when it cannot be read (the
     * transfer is then aborted with an error packet to the peer). */
    int32_t (*src_file_read)(void* context, uint8_t* buffer, int32_t length);
    /* Sends the bytes; returns how many were sent (all of them, or the packet fails). */
    int32_t (*comms_send)(void* context, const uint8_t* buffer, int32_t length);
} KermitIo;

typedef struct Kermit Kermit;

Kermit* kermit_alloc(const KermitIo* io, void* context);
void kermit_free(Kermit* kermit);
/* Back to Idle with default lengths (94, 9024), sequence 0, nothing held. */
void kermit_reset_state(Kermit* kermit);
/* Sends the Send-Init packet offering the peer a time-out of timeout_seconds. */
bool kermit_start(Kermit* kermit, uint8_t timeout_seconds);
/* Feeds bytes from the peer; false at the first byte that breaks the transfer. */
bool kermit_feed_serial_data(Kermit* kermit, const uint8_t* data, size_t length);
/* The owner's time-out ran out with no good answer (the answer was lost or damaged): sends the
 * last packet again, as a NAK would. False once the transfer is broken or has nothing to resend. */
bool kermit_resend(Kermit* kermit);
/* Until the break packet has been acknowledged. */
bool kermit_is_active(const Kermit* kermit);

#ifdef __cplusplus
}
#endif
