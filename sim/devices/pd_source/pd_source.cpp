/*
 * Plays a USB PD source at the far end of the CC line: it advertises its capabilities, judges the
 * sink's Requests and sets the charger's VBUS to suit. Incoming packets enter at on_packet(),
 * which acknowledges them, drops repeats and passes the rest to handle() a little later. Messages
 * that expect a GoodCRC go out through transmit(), whose callbacks carry the exchange on. Delayed
 * steps capture gen_ and do nothing once a plug, unplug or reset has raised it. The Source exists
 * only when the settings ask for one.
 */
#include "devices/pd_source/pd_source.h"

#include "devices/charger/bq25798_model.h"
#include "models/ucpd/pd_wire.h"
#include "models/ucpd/ucpd_model.h"

#include "board/models.h"
#include "board/schematic.h"

#include <sim/boot.h>
#include <sim/settings.h>
#include <sim/trace.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace sim::pd_source {
namespace {

// Message types (header bits 4..0) and header fields of revision 3.0.
enum : unsigned {
    kGoodCrc = 1,
    kAccept = 3,
    kReject = 4,
    kPsRdy = 6,
    kGetSourceCap = 7,
    kWait = 12,
    kSoftReset = 13,
    kNotSupported = 16,
};
// Data messages reuse the numbers of control messages: type 1 is GoodCRC with no objects and
// Source_Capabilities with some, so a type means nothing without the object count.
enum : unsigned { kSourceCaps = 1, kRequest = 2 };
constexpr unsigned kRevision30 = 2;

// Timings of the standard's protocol and policy layers.
constexpr Time kReceive = 1100 * kUs;         // tReceive: GoodCRC expected within
constexpr Time kInterFrame = 25 * kUs;        // tInterFrameGap
constexpr Time kGoodCrcTurnaround = 60 * kUs; // well inside tTransmit (195 us)
constexpr Time kSenderResponse = 27 * kMs;    // tSenderResponse
constexpr Time kCapsInterval = 150 * kMs;     // tTypeCSendSourceCap
constexpr Time kFirstCaps = 100 * kMs;        // after VBUS is at 5 V
constexpr Time kPsHardReset = 30 * kMs;       // tPSHardReset
constexpr Time kSrcRecover = 800 * kMs;       // tSrcRecover
constexpr Time kPpsTimeout = 15 * kSec;       // tPPSTimeout
// Retries come on top of the first send, so an unanswered message goes out three times.
constexpr unsigned kRetries = 2;              // nRetryCount
constexpr unsigned kCapsCount = 50;           // nCapsCount

// Digits only, since strtoul alone would also take signs and leading spaces. Six digits at most
// keep the value at 999999 or less, so the conversion cannot overflow. On failure *out is left as
// it was.
bool parse_number(const std::string& s, uint32_t* out) {
    if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *out = uint32_t(std::strtoul(s.c_str(), nullptr, 10));
    return true;
}

// Uses the parser the Source constructor uses; the constructor does not look at the parser's
// result, so bad text has to be turned down here.
bool caps_ok(const std::string& text) {
    std::vector<Capability> caps;
    return parse_caps(text, &caps);
}

const SettingsTable kSettings{
    setting_flag_decl(
        "pd.source",
        "a USB PD source is plugged into the Type-C receptacle at power-on; it feeds the "
        "charger's VBUS (in place of usb.*)"),
    setting_text_decl(
        "pd.caps",
        "a list like 5000:3000,9000:3000,pps:3300-11000:3000 (fixed mV:mA, pps:MIN-MAX:mA; at "
        "most 7, the first fixed 5000 mV; fixed 50 mV / 10 mA steps, PPS 100 mV / 50 mA steps)",
        caps_ok,
        "5000:3000,9000:3000,15000:3000,20000:3000,pps:3300-11000:3000",
        "the PD source's capabilities, in the order of its Source_Capabilities message"),
    setting_number_decl(
        "pd.cc", 1, 2, "1", "the CC line the PD source's Rp is on (cable orientation)"),
    setting_names_decl(
        "pd.rp",
        {"usb", "1.5", "3.0"},
        "3.0",
        "the PD source's Type-C current advertisement (Rp): default USB, 1.5 A or 3.0 A"),
    setting_names_decl(
        "pd.answer",
        {"accept", "reject", "wait", "hard_reset"},
        "accept",
        "how the PD source answers a Request: accept (a valid one; an invalid one is "
        "rejected), reject, wait, or a hard reset"),
    setting_number_decl(
        "pd.transition_ms", 0, 1000, "30", "the PD source's PS_RDY comes N ms after its Accept"),
    setting_decimal_decl(
        "pd.plug_at_ms", 0, 4294967295, "", "the PD source is plugged in N ms after power-on"),
    setting_decimal_decl(
        "pd.unplug_at_ms", 0, 4294967295, "", "the PD source is unplugged N ms after power-on"),
    setting_decimal_decl(
        "pd.soft_reset_at_ms",
        0,
        4294967295,
        "",
        "the PD source sends a Soft_Reset N ms after power-on"),
    setting_names_decl(
        "pd.fault",
        {"short", "count", "long", "crc"},
        "",
        "the PD source's first Source_Capabilities after a hard reset (the sink sends one when "
        "it starts) is damaged: short (one byte), count (the header counts 7 objects, fewer "
        "follow), long (8 objects, more than a message holds), crc (a wrong CRC)"),
};

uint32_t rp_current_ma(const std::string& rp) {
    return rp == "3.0" ? 3000 : rp == "1.5" ? 1500 : 500;
}
// Levels 1 to 3; unplug() passes 0 to take the Rp away.
unsigned rp_level(const std::string& rp) {
    return rp == "3.0" ? 3 : rp == "1.5" ? 2 : 1;
}

// ID and count are cut to three bits, so eight objects would read as none. Source_Capabilities
// with five objects and ID 0 gives 0x51A1.
uint16_t header(unsigned type, unsigned count, unsigned id) {
    // source, DFP, revision 3.0
    return uint16_t(
        type | 1u << 5 | kRevision30 << 6 | 1u << 8 | (id & 7u) << 9 | (count & 7u) << 12);
}

// Header and objects go low byte first, 2 + 4 n bytes for n objects. The CRC is not part of them;
// ucpd::send() is told separately whether it is to be right.
std::vector<uint8_t> message(unsigned type, unsigned id, const std::vector<uint32_t>& objects) {
    const uint16_t h = header(type, unsigned(objects.size()), id);
    std::vector<uint8_t> b = {uint8_t(h), uint8_t(h >> 8)};
    for (uint32_t o : objects)
        for (unsigned k = 0; k < 4; ++k)
            b.push_back(uint8_t(o >> (8 * k)));
    return b;
}

// One outgoing message is under way at a time, held in tx_; a new transmit() replaces it and its
// callbacks. The logs and counters below outlive resets and unplugging.
class Source {
  public:
    Source() {
        parse_caps(setting_text("pd.caps"), &caps_);
        cc_ = unsigned(setting_number("pd.cc"));
        rp_ = setting_name("pd.rp");
        answer_ = setting_name("pd.answer");
        transition_ = Time(setting_number("pd.transition_ms")) * kMs;
        fault_ = setting_name("pd.fault");
        // The callback holds this, so the Source must not move or go away while packets can still
        // arrive.
        ucpd::set_far_end([this](const ucpd::Packet& p) { on_packet(p); });
    }

    // Rp and 5 V come up before the session starts, and the first capabilities follow 100 ms
    // later. Plugging in twice changes nothing.
    void plug() {
        if (attached_)
            return;
        attached_ = true;
        log("plugged");
        ucpd::set_rp(cc_, rp_level(rp_));
        vbus(5000, rp_current_ma(rp_));
        start_session(kFirstCaps);
    }

    void unplug() {
        if (!attached_)
            return;
        attached_ = false;
        // Silences the timers and answers still pending from the session that ends here.
        ++gen_;
        log("unplugged");
        ucpd::set_rp(cc_, 0);
        if (charger::present())
            charger::unplug();
    }

    // Two steps can fail: no GoodCRC after three sends, or no Accept within 27 ms of the GoodCRC.
    // Both lead to a hard reset.
    void soft_reset() {
        if (!attached_)
            return;
        ++gen_;
        // Both message counters restart before the message is built, so that Soft_Reset itself
        // carries ID 0.
        tx_id_ = 0;
        rx_last_id_ = -1;
        log("sends Soft_Reset");
        soft_reset_pending_ = true;
        transmit(
            message(kSoftReset, tx_id_, {}),
            [this] {
                const uint64_t g = gen_;
                after(kSenderResponse, [this, g] {
                    if (g == gen_ && soft_reset_pending_)
                        hard_reset(true);
                });
            },
            [this] { hard_reset(true); });
    }

    // A hard reset: sent by us (send) or received from the sink.
    void hard_reset(bool send) {
        if (!attached_)
            return;
        // Raising gen_ first abandons whatever was pending, including the VBUS sequence of an
        // earlier hard reset, so with two resets in quick succession only the later one brings the
        // supply back.
        ++gen_;
        soft_reset_pending_ = false;
        // Arms the damaged capabilities of pd.fault, whichever side sent the reset.
        fault_armed_ = true;
        tx_.active = false;
        if (send) {
            ++hard_resets_sent_;
            log("sends Hard Reset");
            when_idle([this] { ucpd::send(pdwire::kOrderedSetHardReset, {}); });
        }
        // Counted from this call, not from the packet's end: VBUS goes off at 30 ms, returns at
        // 830 ms, and the first capabilities are due at 930 ms.
        const uint64_t g = gen_;
        at(now() + kPsHardReset, [this, g] {
            if (g != gen_)
                return;
            log("VBUS off");
            if (charger::present())
                charger::unplug();
            at(now() + kSrcRecover, [this, g] {
                if (g != gen_)
                    return;
                vbus(5000, rp_current_ma(rp_));
                start_session(kFirstCaps);
            });
        });
    }

    std::vector<Capability> caps_;
    std::vector<Seen> received_;
    std::vector<Contract> contracts_;
    std::vector<std::string> events_;
    unsigned hard_resets_received_ = 0, hard_resets_sent_ = 0, caps_sent_ = 0, missed_ = 0;

  private:
    struct Tx {
        bool active = false;
        std::vector<uint8_t> bytes;
        unsigned tries = 0;
        bool is_caps = false;
        // Tells one message from the next within the same gen_. It counts on across messages, so a
        // late check for an old message never matches the current one.
        uint64_t serial = 0;
        std::function<void()> on_ok, on_fail;
    };

    // The device time in seconds goes in front of the stored event only; the trace gets the bare
    // text.
    void log(const std::string& what) {
        char t[32];
        std::snprintf(t, sizeof t, "%.6f ", double(now()) / double(kSec));
        events_.push_back(t + what);
        trace("pd source", "%s", what.c_str());
    }

    void vbus(uint32_t mv, uint32_t ma) {
        if (charger::present())
            charger::plug(mv, ma);
    }

    // Besides zeroing the counters, this ends the previous session: raising gen_ also makes an old
    // PPS timeout harmless.
    void start_session(Time first) {
        ++gen_;
        tx_id_ = 0;
        // No ID equals -1, so the sink's first message is not mistaken for a repeat even with ID
        // 0.
        rx_last_id_ = -1;
        caps_tries_ = 0;
        tx_.active = false;
        const uint64_t g = gen_;
        after(first, [this, g] {
            if (g == gen_)
                send_caps();
        });
    }

    // Runs fn once the line is free (and the gap after the last packet has passed).
    void when_idle(std::function<void()> fn) {
        // With the line idle from 1000 us, fn may run from 1025 us on. If that moment has already
        // passed, fn runs inside this call, before when_idle() returns.
        const Time free_at = ucpd::line_idle_at() + kInterFrame;
        if (free_at <= now()) {
            fn();
            return;
        }
        // Asks again instead of running fn directly, because another packet may have taken the
        // line in the meantime.
        at(free_at, [this, fn] { when_idle(fn); });
    }

    void send_caps() {
        std::vector<uint32_t> objects = pdos(caps_);
        std::vector<uint8_t> bytes = message(kSourceCaps, tx_id_, objects);
        bool crc_ok = true;
        // Needs a hard reset first and happens once: fault_done_ is never cleared, so later
        // capabilities go out undamaged.
        if (!fault_.empty() && fault_armed_ && !fault_done_) {
            fault_done_ = true;
            log("damaged Source_Capabilities (" + fault_ + ")");
            if (fault_ == "short") {
                bytes.resize(1);
            } else if (fault_ == "count") {
                // With the five default objects the header promises 30 bytes while 22 are sent.
                const uint16_t h = header(kSourceCaps, 7, tx_id_);
                bytes[0] = uint8_t(h);
                bytes[1] = uint8_t(h >> 8);
            } else if (fault_ == "long") {
                // The last object is repeated up to eight, 34 bytes in all. message() would write
                // the count as 8 & 7 = 0, which makes type 1 a GoodCRC, so the header is rewritten
                // to say 7.
                objects.resize(8, objects.back());
                bytes = message(kSourceCaps, tx_id_, objects);
                const uint16_t h = header(kSourceCaps, 7, tx_id_);
                bytes[0] = uint8_t(h);
                bytes[1] = uint8_t(h >> 8);
            } else {
                crc_ok = false;
            }
        }
        ++caps_tries_;
        transmit(
            bytes,
            [this] { wait_request(); },
            [this] {
                const uint64_t g = gen_;
                // One try here is a whole transmit() with its retries, so a silent line sees up to
                // 50 x 3 = 150 packets before the source gives up.
                if (caps_tries_ < kCapsCount)
                    after(kCapsInterval, [this, g] {
                        if (g == gen_)
                            send_caps();
                    });
                else
                    log("no PD sink: gives up");
            },
            crc_ok,
            true);
    }

    // Runs when the capabilities' GoodCRC arrives. A newer capabilities message raises
    // request_serial_, which voids the timer of the older one.
    void wait_request() {
        const uint64_t g = gen_;
        const uint64_t serial = ++request_serial_;
        // request_seen_ is set in handle(), 660 us after the Request arrived, so the Request has
        // to be in about 26.3 ms after the GoodCRC to count.
        after(kSenderResponse, [this, g, serial] {
            if (g == gen_ && serial == request_serial_ && !request_seen_) {
                log("no Request in time");
                hard_reset(true);
            }
        });
        request_seen_ = false;
    }

    // One message with its GoodCRC wait and retries.
    void transmit(
        std::vector<uint8_t> bytes,
        std::function<void()> on_ok,
        std::function<void()> on_fail,
        bool crc_ok = true,
        bool is_caps = false) {
        // The bytes already hold their message ID, so the retries repeat it and the receiver can
        // tell them from a new message.
        tx_.active = true;
        tx_.bytes = std::move(bytes);
        tx_.tries = 0;
        tx_.on_ok = std::move(on_ok);
        tx_.on_fail = std::move(on_fail);
        tx_.is_caps = is_caps;
        // Checks still scheduled for the replaced message see a different serial and stop.
        const uint64_t serial = ++tx_.serial;
        try_send(serial, crc_ok);
    }

    void try_send(uint64_t serial, bool crc_ok) {
        const uint64_t g = gen_;
        when_idle([this, serial, crc_ok, g] {
            // The wait for a free line may be long; by now the message may be acknowledged,
            // replaced or cut off by a reset.
            if (g != gen_ || !tx_.active || serial != tx_.serial)
                return;
            ++tx_.tries;
            // Counts packets, not messages: a retry of the capabilities adds one as well.
            if (tx_.is_caps)
                ++caps_sent_;
            const Time end = ucpd::send(pdwire::kOrderedSetSop, tx_.bytes, crc_ok);
            at(end + kReceive, [this, serial, g] { check_ack(serial, g); });
        });
    }

    void check_ack(uint64_t serial, uint64_t g) {
        if (g != gen_ || !tx_.active || serial != tx_.serial)
            return;
        if (ucpd::line_idle_at() > now()) { // a packet is still arriving: judge at its end
            // The packet on the line may be the awaited GoodCRC. Looking one time unit after its
            // end lets on_packet() deal with it first.
            at(ucpd::line_idle_at() + 1, [this, serial, g] { check_ack(serial, g); });
            return;
        }
        ++missed_;
        if (tx_.tries <= kRetries) {
            // Retries have a right CRC, so the crc fault spoils just the first packet. The other
            // faults are in the bytes themselves and are repeated.
            try_send(serial, true);
            return;
        }
        tx_.active = false;
        // The ID moves on even though nobody acknowledged it, wrapping from 7 to 0.
        tx_id_ = (tx_id_ + 1) & 7u;
        // Called through a copy, because the callback may start a new transmit(), which overwrites
        // tx_.on_fail while it is still running. Without a callback a soft reset follows;
        // Soft_Reset brings its own, a hard reset, so the escalation ends there.
        auto fail = tx_.on_fail;
        if (fail)
            fail();
        else
            soft_reset();
    }

    // Bypasses transmit(): a GoodCRC is not acknowledged itself, and it must leave a message
    // waiting in tx_ alone. It echoes the sink's ID, not tx_id_.
    void send_goodcrc(unsigned id) {
        const uint64_t g = gen_;
        after(kGoodCrcTurnaround, [this, id, g] {
            if (g != gen_)
                return;
            when_idle(
                [this, id] { ucpd::send(pdwire::kOrderedSetSop, message(kGoodCrc, id, {})); });
        });
    }

    void on_packet(const ucpd::Packet& p) {
        if (!attached_)
            return;
        // Tested ahead of the length, as a hard reset is known by its ordered set and carries no
        // header.
        if (p.ordered_set == pdwire::kOrderedSetHardReset) {
            ++hard_resets_received_;
            log("Hard Reset received");
            hard_reset(false);
            return;
        }
        if (p.payload.size() < 2)
            return;
        const unsigned h = unsigned(p.payload[0] | p.payload[1] << 8);
        const unsigned type = h & 0x1F, id = h >> 9 & 7u, count = h >> 12 & 7u;
        const bool extended = h >> 15 & 1u;
        // Bit 8 is the power role and bit 5 the data role; header() sets both for the source, so
        // the sink's messages have both clear.
        const bool from_sink = !(h >> 8 & 1u) && !(h >> 5 & 1u);
        if (!from_sink)
            return; // not a sink/UFP message: not for us
        if (!extended && count == 0 && type == kGoodCrc) {
            // A GoodCRC with another ID is ignored, and the message then runs into its retry. The
            // ID advances before the callback, which may build the next message with it.
            if (tx_.active && id == tx_id_) {
                tx_.active = false;
                tx_id_ = (tx_id_ + 1) & 7u;
                // A copy again, since ok() may transmit and replace tx_.on_ok.
                auto ok = tx_.on_ok;
                if (ok)
                    ok();
            }
            return;
        }
        // Repeats are acknowledged too: a sink that sends again has missed the first GoodCRC and
        // would otherwise go on retrying.
        send_goodcrc(id);
        if (!extended && count == 0 && type == kSoftReset) {
            // a soft reset restarts the counters; its own ID is not a repeat
        } else if (int(id) == rx_last_id_) {
            return; // a retry of what we already have
        }
        rx_last_id_ = int(id);
        Seen s{now(), extended, type, count, id, {}};
        // The count in the header may promise more than arrived. With a count of 2 and 8 payload
        // bytes, only the first object is read, as the second would need bytes 6 to 9.
        for (unsigned i = 0; i < count && 2 + 4 * i + 3 < p.payload.size(); ++i)
            s.objects.push_back(
                uint32_t(p.payload[2 + 4 * i]) | uint32_t(p.payload[3 + 4 * i]) << 8 |
                uint32_t(p.payload[4 + 4 * i]) << 16 | uint32_t(p.payload[5 + 4 * i]) << 24);
        received_.push_back(s);
        const uint64_t g = gen_;
        // answer after our GoodCRC has gone out
        after(kGoodCrcTurnaround + 600 * kUs, [this, s, g] {
            if (g == gen_)
                handle(s);
        });
    }

    void handle(const Seen& s) {
        if (s.extended) {
            reply(kNotSupported);
            return;
        }
        if (s.count == 0) {
            switch (s.type) {
            case kAccept:
                // An Accept means something only while our own Soft_Reset is waiting for it. VBUS
                // stayed on, so the new session needs just the 25 us gap instead of 100 ms.
                if (soft_reset_pending_) {
                    soft_reset_pending_ = false;
                    log("soft reset accepted");
                    start_session(kInterFrame);
                }
                return;
            case kGetSourceCap:
                send_caps();
                return;
            case kSoftReset:
                // The sink has restarted its counters, so the Accept goes out with ID 0 and the
                // capabilities after it with ID 1.
                tx_id_ = 0;
                transmit(
                    message(kAccept, tx_id_, {}), [this] { send_caps(); }, nullptr);
                return;
            // Logged without a reply; answering a refusal with another refusal could go back and
            // forth.
            case kNotSupported:
            case kReject:
                log("sink answered " + std::to_string(s.type));
                return;
            default:
                reply(kNotSupported);
                return;
            }
        }
        if (s.type == kRequest && s.count == 1) {
            request_seen_ = true;
            // An object missing from the payload becomes 0, which names position 0 and is rejected
            // below as no object.
            request(s.objects.empty() ? 0 : s.objects[0]);
            return;
        }
        // A Request gets here when its count is not 1.
        if (s.type == kSourceCaps || s.type == kRequest) {
            reply(kReject);
            return;
        }
        log("sink data message " + std::to_string(s.type));
        if (s.type != 4) // Sink_Capabilities is what we asked for, when we ask
            reply(kNotSupported);
    }

    // With no callbacks, a GoodCRC ends the matter and its absence leads to a soft reset.
    void reply(unsigned type) { transmit(message(type, tx_id_, {}), nullptr, nullptr); }

    void request(uint32_t rdo) {
        const unsigned position = rdo >> 28 & 7u;
        // The configured answers come before any check of the Request, so they apply to valid and
        // invalid ones alike.
        if (answer_ == "hard_reset") {
            hard_reset(true);
            return;
        }
        if (answer_ == "wait" || answer_ == "reject") {
            reply(answer_ == "wait" ? kWait : kReject);
            return;
        }
        // Positions count from 1 in the order of pd.caps; with the five default objects, 6 and 7
        // are rejected.
        if (position == 0 || position > caps_.size()) {
            log("Request for object " + std::to_string(position) + ": none");
            reply(kReject);
            return;
        }
        const Capability& c = caps_[position - 1];
        uint32_t mv = 0, ma = 0;
        if (c.pps) {
            // PPS Requests carry 20 mV and 50 mA steps: fields 450 and 60 ask for 9000 mV and 3000
            // mA.
            mv = (rdo >> 9 & 0xFFFu) * 20;
            ma = (rdo & 0x7Fu) * 50;
            if (mv < c.min_mv || mv > c.max_mv || ma > c.max_ma) {
                log("PPS Request outside its object");
                reply(kReject);
                return;
            }
        } else {
            // A fixed Request names no voltage, so the object's own is used. Both its currents,
            // the operating one in bits 19..10 and the maximum in bits 9..0, are in 10 mA steps
            // and must fit: 300 is 3000 mA.
            mv = c.max_mv;
            ma = (rdo >> 10 & 0x3FFu) * 10;
            const uint32_t max_operating = (rdo & 0x3FFu) * 10;
            if (ma > c.max_ma || max_operating > c.max_ma) {
                log("fixed Request over its current");
                reply(kReject);
                return;
            }
        }
        // Reached by acceptable Requests only, so a rejected one does not stop the timeout of the
        // PPS contract in force.
        cancel(pps_timer_);
        log("Accept object " + std::to_string(position) + " " + std::to_string(mv) + " mV " +
            std::to_string(ma) + " mA");
        const uint64_t g = gen_;
        const bool pps = c.pps;
        // Accept, its GoodCRC, the transition time, PS_RDY and its GoodCRC follow one another
        // through the callbacks. They take the values as copies, because this call has long
        // returned when they run.
        transmit(
            message(kAccept, tx_id_, {}),
            [this, g, mv, ma, position, pps] {
                after(transition_, [this, g, mv, ma, position, pps] {
                    if (g != gen_)
                        return;
                    transmit(
                        message(kPsRdy, tx_id_, {}),
                        [this, mv, ma, position, pps, g] {
                            contracts_.push_back({now(), mv, ma, position, pps});
                            vbus(mv, ma);
                            // Each PPS contract starts 15 s within which the sink has to send
                            // another acceptable Request; otherwise a hard reset takes the supply
                            // down.
                            if (pps)
                                pps_timer_ = after(kPpsTimeout, [this, g] {
                                    if (g != gen_)
                                        return;
                                    log("PPS contract not renewed");
                                    hard_reset(true);
                                });
                        },
                        nullptr);
                });
            },
            nullptr);
    }

    bool attached_ = false, fault_armed_ = false, fault_done_ = false, soft_reset_pending_ = false,
         request_seen_ = false;
    unsigned cc_ = 1;
    std::string rp_, answer_, fault_;
    Time transition_ = 0;
    // gen_ only ever grows, so a number captured by an old timer cannot become current again.
    uint64_t gen_ = 0, request_serial_ = 0;
    unsigned tx_id_ = 0, caps_tries_ = 0;
    int rx_last_id_ = -1;
    Tx tx_;
    EventId pps_timer_ = 0;
};

std::unique_ptr<Source> g_source;

// Reading or driving a source that was not set up ends the boot instead of returning empty
// results; present() can be asked first.
Source& source() {
    if (!g_source)
        end_boot(EndReason::Error, "pd source: none on this boot (pd.source, pd.plug_at_ms)");
    return *g_source;
}

} // namespace

// Clears *out and fills it item by item, so after a failure it may hold the items before the bad
// one. An empty text or a trailing comma yields an empty item, which is refused.
bool parse_caps(const std::string& text, std::vector<Capability>* out) {
    out->clear();
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        Capability c;
        uint32_t a = 0, b = 0, m = 0;
        // The limits are what the object's fields hold: 255 x 100 mV = 25500 mV and 127 x 50 mA =
        // 6350 mA.
        if (item.rfind("pps:", 0) == 0) {
            const size_t dash = item.find('-', 4), colon = item.find(':', 4);
            if (dash == std::string::npos || colon == std::string::npos || colon < dash ||
                !parse_number(item.substr(4, dash - 4), &a) ||
                !parse_number(item.substr(dash + 1, colon - dash - 1), &b) ||
                !parse_number(item.substr(colon + 1), &m) || a > b || a % 100 || b % 100 ||
                m % 50 || b > 25500 || m == 0 || m > 6350)
                return false;
            c = {true, a, b, m};
        } else {
            const size_t colon = item.find(':');
            // Ten-bit fields here: 1023 x 50 mV = 51150 mV and 1023 x 10 mA = 10230 mA.
            if (colon == std::string::npos || !parse_number(item.substr(0, colon), &a) ||
                !parse_number(item.substr(colon + 1), &m) || a % 50 || m % 10 || a == 0 ||
                a > 51150 || m > 10230)
                return false;
            c = {false, a, a, m};
        }
        out->push_back(c);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // Seven is the most a three-bit object count can state. The first object matches the 5 V that
    // plug() and hard_reset() put on VBUS.
    return !out->empty() && out->size() <= 7 && !(*out)[0].pps && (*out)[0].max_mv == 5000;
}

// Divides without checking, relying on the steps and limits parse_caps() enforces. As first object
// 5000:3000 gives 0x0C01912C (100 << 10, plus 300, plus the flags); pps:3300-11000:3000 gives
// 0xC0DC213C (110 << 17, 33 << 8, 60).
std::vector<uint32_t> pdos(const std::vector<Capability>& caps) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < caps.size(); ++i) {
        const Capability& c = caps[i];
        if (c.pps) {
            out.push_back(
                3u << 30 | (c.max_mv / 100) << 17 | (c.min_mv / 100) << 8 | c.max_ma / 50);
        } else {
            // the first object also says: unconstrained power, USB communications capable
            const uint32_t flags = i == 0 ? (1u << 27 | 1u << 26) : 0;
            out.push_back(flags | (c.max_mv / 50) << 10 | c.max_ma / 10);
        }
    }
    return out;
}

bool present() {
    return g_source != nullptr;
}
void plug() {
    source().plug();
}
void unplug() {
    source().unplug();
}
void soft_reset() {
    source().soft_reset();
}
void hard_reset() {
    source().hard_reset(true);
}
const std::vector<Capability>& capabilities() {
    return source().caps_;
}
const std::vector<Seen>& received() {
    return source().received_;
}
const std::vector<Contract>& contracts() {
    return source().contracts_;
}
unsigned hard_resets_received() {
    return source().hard_resets_received_;
}
unsigned hard_resets_sent() {
    return source().hard_resets_sent_;
}
unsigned caps_sent() {
    return source().caps_sent_;
}
// Counts sends without an answer, so one message given up after its retries adds three.
unsigned goodcrc_missed() {
    return source().missed_;
}
std::vector<std::string> events() {
    return source().events_;
}

} // namespace sim::pd_source

namespace sim {
void install_pd_source() {
    // Drops the Source of an earlier boot first, so that present() is false when this one asks for
    // none.
    pd_source::g_source.reset();
    const bool at_power_on = setting_flag("pd.source");
    if (!at_power_on && !setting_given("pd.plug_at_ms"))
        return;
    (void)board::device("pd source");
    pd_source::g_source = std::make_unique<pd_source::Source>();
    if (at_power_on)
        at(0, [] { pd_source::plug(); });
    // Combines with pd.source: plugged at power-on, unplugged at 500 ms and plugged at 1000 ms
    // gives a replug. While the source is still attached, the later plug does nothing.
    if (setting_given("pd.plug_at_ms"))
        at(Time(setting_number("pd.plug_at_ms")) * kMs, [] { pd_source::plug(); });
    if (setting_given("pd.unplug_at_ms"))
        at(Time(setting_number("pd.unplug_at_ms")) * kMs, [] { pd_source::unplug(); });
    if (setting_given("pd.soft_reset_at_ms"))
        at(Time(setting_number("pd.soft_reset_at_ms")) * kMs, [] { pd_source::soft_reset(); });
}
} // namespace sim
