// A USB Power Delivery source (revision 3.0) at the far end of the Type-C cable, on the UCPD1
// model's CC line, feeding the charger model's VBUS input.
//
// On attach it puts its Rp on its CC line (pd.cc, pd.rp) and 5 V on VBUS at the Rp current,
// then sends its Source_Capabilities every 150 ms until one is acknowledged (at most 50 times).
// Every message it sends waits for a GoodCRC with its MessageID for 1.1 ms and is sent again up
// to two more times; a message that still fails ends in a soft reset (a failed soft reset in a
// hard reset). It acknowledges each sink message with a GoodCRC of that MessageID and ignores a
// repeated MessageID. A Request is answered after the pd.answer rule: Accept (a valid request:
// an existing object, the current within its limit, a PPS voltage inside its range, else
// Reject), Reject, Wait, or a Hard Reset. After an Accept, PS_RDY follows after pd.transition_ms,
// and VBUS takes the contract's voltage and operating current. A PPS contract not renewed by a
// new Request within 15 s ends in a hard reset. A hard reset, sent or received: VBUS off after
// 30 ms, back at 5 V 800 ms later, MessageIDs back to 0, the capabilities sent anew. Sink
// messages it does not handle are answered with Not_Supported; Get_Source_Cap is answered with
// the capabilities. Unplugging removes Rp and VBUS and stops everything; plugging starts anew.
//
// With pd.fault, the first Source_Capabilities after a hard reset is sent damaged, once.
// Control face: the functions below, and the settings pd.* (see --list-settings).
#pragma once

#include <sim/core.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sim::pd_source {

struct Capability {
    bool pps = false;
    uint32_t min_mv = 0, max_mv = 0, max_ma = 0; // fixed: min_mv == max_mv
};
// "5000:3000,9000:3000,pps:3300-11000:3000": fixed mV:mA and pps:MIN-MAX:mA, at most 7, the
// first a fixed 5000 mV one. False when the text is not such a list.
bool parse_caps(const std::string& text, std::vector<Capability>* out);
// The 32-bit power data objects of a list, as the source sends them.
std::vector<uint32_t> pdos(const std::vector<Capability>& caps);

// A message as the source saw it (after its GoodCRC).
struct Seen {
    Time time;
    bool extended;
    unsigned type, count, message_id;
    std::vector<uint32_t> objects;
};
struct Contract {
    Time time; // the PS_RDY
    uint32_t mv, ma;
    unsigned position;
    bool pps;
};

bool present();
void plug();
void unplug();
// The source sends a Soft_Reset / Hard Reset now.
void soft_reset();
void hard_reset();
const std::vector<Capability>& capabilities();
const std::vector<Seen>& received();      // sink messages, acknowledged, repeats left out
const std::vector<Contract>& contracts(); // PS_RDY sent
unsigned hard_resets_received();          // from the sink
unsigned hard_resets_sent();
unsigned caps_sent();              // Source_Capabilities transmissions, retries included
unsigned goodcrc_missed();         // transmissions without a GoodCRC in time
std::vector<std::string> events(); // "T.TTTTTT what" lines, for failure messages

} // namespace sim::pd_source
