// UCPD1 model: the USB Type-C and Power Delivery interface, in sink use, and the CC line to the
// far end of the cable.
//
// Firmware face: CFG1 (written only while UCPDEN is clear, but for UCPDEN, TXDMAEN and RXDMAEN;
// refused writes are counted), CFG2, CFG3, CR, IMR, SR, ICR, TX_ORDSETR, TX_PAYSZR, TXDR,
// RX_ORDSETR, RX_PAYSZR and RXDR, behind the RCC APB1ENR2 gate and reset bit. The interrupt line
// is SR & IMR. The kernel clock is HSI16: the half-bit clock is 16 MHz / 2^PSC_UCPDCLK /
// (HBITCLKDIV + 1); a transmission whose bit rate is outside 270..330 kbit/s ends the boot with
// a simulation error.
// - Type-C: with UCPDEN, ANAMODE sink, the line's CCENABLE bit and the dead-battery pull-downs
//   released (PWR UCPDR.UCPD_DBDIS; before that the pins hold the part's own pull-downs and
//   the detectors see nothing), TYPEC_VSTATE_CCx is the far end's Rp advertisement (0 none,
//   1 default USB, 2 1.5 A, 3 3.0 A). A detector that is on (CCxTCDIS clear) raises TYPECEVTx
//   40 us after its line's state differs from the state it last reported; its first report
//   after UCPDEN is set always comes. The detectors look again at every UCPD register write
//   and every change of the far end's Rp (not at a PWR write).
// - Receive (PHYRXEN, on the line PHYCCSEL selects, ordered sets enabled in RXORDSETEN): at the
//   end of the ordered set RXORDDET and RX_ORDSETR; each payload byte sets RXNE with RXDR and,
//   with RXDMAEN, one request on GPDMA line 91 (a byte arriving while RXNE is still set is lost:
//   RXOVR); at the end RX_PAYSZR and RXMSGEND, with RXERR when the CRC was wrong. A hard reset
//   sets RXHRSTDET.
// - Transmit: TXSEND with TXMODE 0 sends TX_ORDSETR and TX_PAYSZR bytes taken from TXDR (TXIS
//   and, with TXDMAEN, a request on GPDMA line 90 for each); a byte missing when the line needs
//   it aborts the message (TXUND, TXMSGABT). TXSEND while the line carries the other end's
//   packet discards the message (TXMSGDISC); TXSEND while a transmission is under way is
//   refused (counted). After the EOP: TXMSGSENT, and the packet reaches the far end. TXHRST
//   sends a hard reset (HRSTSENT).
// Control face: the far end (pd source model) sets its Rp and sends packets; what the sink
// sent, refused writes and sends; `ucpd.trace=FILE` writes the CC line as a VCD file (signal
// cc1 for whichever CC line carries the link), started afresh at each boot.
#pragma once

#include <sim/core.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace sim::ucpd {

struct Packet {
    uint32_t ordered_set = 0; // pdwire::kOrderedSetSop or kOrderedSetHardReset
    std::vector<uint8_t> payload;
    bool crc_ok = true;
    Time start = 0, end = 0; // on the line
};

// The far end of the cable: told of each packet of the sink as its last bit leaves the line.
using FarEndListener = std::function<void(const Packet&)>;
void set_far_end(FarEndListener listener);

// The far end's Rp on each line (cc 1 or 2; level 0 open, 1 default USB, 2 1.5 A, 3 3.0 A).
void set_rp(unsigned cc, unsigned level);
unsigned rp(unsigned cc);
// The far end sends a packet now at 300 kbit/s (a bad CRC when crc_ok is false); returns when
// its last bit has left the line. The line must be idle (line_idle_at() <= now()).
Time send(uint32_t ordered_set, const std::vector<uint8_t>& payload, bool crc_ok = true);
// When the line is next free (the end of what is on it).
Time line_idle_at();

// What the sink did.
const std::vector<Packet>& sent();
unsigned refused_writes();
unsigned refused_sends();
unsigned discarded();
uint32_t reg(uint32_t offset); // register view, offsets as in UCPD_TypeDef

} // namespace sim::ucpd
