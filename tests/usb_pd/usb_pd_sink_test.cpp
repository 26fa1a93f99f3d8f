// The USB PD sink on the simulated device: the power service with the charger model, UCPD1 and
// the PD source model at the other end of the cable. Expected request objects are worked out
// from the revision 3.0 tables (see usb_pd_msg_test.cpp for the fields); contracts, hard resets
// and what reached the cable are read from the source and UCPD models, never from the sink.
#include <power_i.h>
#include <storage_harness.h>

#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <devices/charger/bq25798_model.h>
#include <devices/pd_source/pd_source.h>
#include <models/ucpd/pd_wire.h>
#include <models/ucpd/ucpd_model.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using storage_test::boot_storage;
using storage_test::BootSpec;

namespace {

struct Seen {
    std::vector<sim::pd_source::Seen> received;
    std::vector<sim::pd_source::Contract> contracts;
    std::vector<sim::ucpd::Packet> sent;
    unsigned hard_resets_sent = 0, hard_resets_received = 0, discarded = 0, refused_sends = 0;
    uint16_t input_limit = 0; // charger register 0x06, 10 mA units
    std::string events;
};

Seen snapshot() {
    Seen s;
    s.received = sim::pd_source::received();
    s.contracts = sim::pd_source::contracts();
    s.sent = sim::ucpd::sent();
    s.hard_resets_sent = sim::pd_source::hard_resets_sent();
    s.hard_resets_received = sim::pd_source::hard_resets_received();
    s.discarded = sim::ucpd::discarded();
    s.refused_sends = sim::ucpd::refused_sends();
    s.input_limit = uint16_t(sim::charger::peek(0x06) << 8 | sim::charger::peek(0x07));
    for (const std::string& e : sim::pd_source::events())
        s.events += e + "\n";
    return s;
}

// Boots with a PD source and these settings, runs `during` (may be empty) and waits until
// `ms` of device time from the body's start.
vela_test::Result
run(std::map<std::string, std::string> settings,
    uint32_t ms,
    Seen* seen,
    std::function<void(Power*)> during = nullptr) {
    BootSpec spec;
    spec.settings = std::move(settings);
    spec.settings["pd.source"] = "1";
    return boot_storage(spec, [&](Storage*) {
        vela_log_set_level(VelaLogLevelDebug);
        Power* power = static_cast<Power*>(vela_record_open(RECORD_POWER));
        const uint32_t start = vela_get_tick();
        if (during)
            during(power);
        const uint32_t spent = vela_get_tick() - start;
        if (spent < ms)
            vela_delay_ms(ms - spent);
        *seen = snapshot();
        vela_record_close(RECORD_POWER);
    });
}

void pd_request(Power* power, int32_t mv) {
    PowerMessage m{};
    m.type = PowerMessageTypePdRequest;
    m.lock = vela_api_lock_alloc_locked();
    m.param_int = &mv;
    ASSERT_EQ(vela_message_queue_put(power->message_queue, &m, VelaWaitForever), VelaStatusOk);
    vela_api_lock_wait_unlock_and_free(m.lock);
}

std::vector<uint32_t> requests(const Seen& s) {
    std::vector<uint32_t> out;
    for (const auto& m : s.received)
        if (!m.extended && m.type == 2 && m.count == 1 && m.objects.size() == 1)
            out.push_back(m.objects[0]);
    return out;
}

size_t count_messages(const std::string& log, const std::string& text) {
    size_t n = 0;
    for (const std::string& m : vela_test::messages(log))
        n += m == text;
    return n;
}

std::string contracts_text(const Seen& s) {
    std::string t;
    for (const auto& c : s.contracts)
        t += std::to_string(c.mv) + " mV " + std::to_string(c.ma) + " mA #" +
             std::to_string(c.position) + (c.pps ? " pps" : "") + "\n";
    return t + s.events;
}

TEST(PdSink, NegotiatesFiveThenNineVoltsAndTheChargerInputFollows) {
    Seen s;
    auto r = run({}, 4000, &s);
    ASSERT_TRUE(r.body_returned) << r.log;
    // object 1 at 3 A (0x1304B12C), then object 2, 9 V, at 3 A (0x2304B12C)
    EXPECT_EQ(requests(s), (std::vector<uint32_t>{0x1304B12Cu, 0x2304B12Cu})) << s.events;
    ASSERT_EQ(s.contracts.size(), 2u) << contracts_text(s);
    EXPECT_EQ(s.contracts[0].mv, 5000u);
    EXPECT_EQ(s.contracts[1].mv, 9000u);
    EXPECT_EQ(s.contracts[1].ma, 3000u);
    EXPECT_EQ(sim::charger::usb().voltage_mv, 9000u);
    EXPECT_EQ(s.input_limit, 300); // 3000 mA
    EXPECT_TRUE(storage_test::has_message(r.log, "USB PD Mode: 9.000V 3.000A"));
    EXPECT_TRUE(storage_test::has_message(r.log, "[5] PPS 3.300-11.000V 3.000A"));
    // the start's hard reset, and nothing on the line ever collided or was refused
    EXPECT_EQ(s.hard_resets_received, 1u);
    EXPECT_EQ(s.discarded, 0u);
    EXPECT_EQ(s.refused_sends, 0u);
    EXPECT_EQ(sim::ucpd::refused_writes(), 0u);
}

TEST(PdSink, WorksOnTheSecondCcLine) {
    Seen s;
    auto r = run({{"pd.cc", "2"}, {"pd.rp", "1.5"}}, 4000, &s);
    ASSERT_TRUE(r.body_returned) << r.log;
    ASSERT_EQ(s.contracts.size(), 2u) << contracts_text(s);
    EXPECT_EQ(s.contracts[1].mv, 9000u);
    // the passive current of Rp 1.5 A was reported before any contract
    EXPECT_TRUE(storage_test::has_message(r.log, "PD Capabilities: 0 (default 1.500A)"));
}

struct CapsCase {
    const char* name;
    const char* caps;
    std::vector<uint32_t> requests;
    std::vector<uint32_t> contract_mv;
    uint16_t input_limit;
};

class PdSinkCaps : public ::testing::TestWithParam<CapsCase> {};

TEST_P(PdSinkCaps, RequestsFollowTheSourcesCapabilities) {
    const CapsCase& c = GetParam();
    Seen s;
    auto r = run({{"pd.caps", c.caps}}, 4000, &s);
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(requests(s), c.requests) << s.events;
    std::vector<uint32_t> mv;
    for (const auto& k : s.contracts)
        mv.push_back(k.mv);
    EXPECT_EQ(mv, c.contract_mv) << contracts_text(s);
    EXPECT_EQ(s.input_limit, c.input_limit);
}

const CapsCase kCapsCases[] = {
    // one object: 5 V and no 9 V request
    {"FiveVoltsOnly", "5000:3000", {0x1304B12C}, {5000}, 300},
    // 9 V at 2 A: 200 = 0xC8, 0xC8 << 10 | 0xC8 = 0x320C8
    {"NineVoltsAtTwoAmps", "5000:3000,9000:2000", {0x1304B12C, 0x230320C8}, {5000, 9000}, 200},
    // 5 V 1.5 A (0x96 << 10 | 0x96 = 0x25896); 9 V only as PPS: 9000/20 = 450 = 0x1C2 << 9 =
    // 0x38400, 3000/50 = 0x3C
    {"NineVoltsFromThePps",
     "5000:1500,pps:3300-11000:3000",
     {0x13025896, 0x2303843C},
     {5000, 9000},
     300},
    // 5 A objects are taken as 3 A
    {"FiveAmpsAreAskedAsThree", "5000:5000,9000:5000", {0x1304B12C, 0x2304B12C}, {5000, 9000}, 300},
};
INSTANTIATE_TEST_SUITE_P(Pd, PdSinkCaps, ::testing::ValuesIn(kCapsCases), [](const auto& info) {
    return std::string(info.param.name);
});

TEST(PdSink, PpsIsRenewedEveryTenSecondsAndItsPsRdyIsNotReported) {
    Seen s;
    sim::Time asked_at = 0;
    auto r =
        run({{"pd.caps", "5000:3000,9000:3000,15000:3000,pps:3300-11000:3000"}},
            30000,
            &s,
            [&](Power* power) {
                vela_delay_ms(4000);
                asked_at = sim::now();
                pd_request(power, 7000);
            });
    ASSERT_TRUE(r.body_returned) << r.log;
    // 7 V is only inside the PPS object (position 4): 7000/20 = 350 = 0x15E << 9, 60 x 50 mA
    std::vector<sim::Time> pps_times;
    for (const auto& m : s.received)
        if (m.type == 2 && !m.objects.empty() && m.objects[0] == 0x4302BC3Cu)
            pps_times.push_back(m.time);
    ASSERT_EQ(pps_times.size(), 3u) << s.events;
    EXPECT_NEAR(double(pps_times[0] - asked_at) / 1e6, 0.0, 5.0) << s.events;
    EXPECT_NEAR(double(pps_times[1] - pps_times[0]) / 1e6, 10000.0, 50.0);
    EXPECT_NEAR(double(pps_times[2] - pps_times[1]) / 1e6, 10000.0, 50.0);
    // every renewal was accepted, none ran into the source's 15 s limit
    EXPECT_EQ(s.hard_resets_sent, 0u) << s.events;
    EXPECT_EQ(s.contracts.size(), 5u) << contracts_text(s);
    // the power service heard of the PPS contract once
    EXPECT_EQ(count_messages(r.log, "USB PD Mode: 7.000V 3.000A"), 1u);
    EXPECT_EQ(count_messages(r.log, "Request PPS cap 4"), 3u);
}

TEST(PdSink, ThirdHardResetFallsBackToPassiveModeAndARePlugStartsAgain) {
    Seen s;
    unsigned caps_early = 0, caps_late = 0;
    auto r =
        run({{"pd.answer", "hard_reset"}, {"pd.unplug_at_ms", "9000"}, {"pd.plug_at_ms", "10000"}},
            16000,
            &s,
            [&](Power*) {
                vela_delay_ms(6000);
                caps_early = sim::pd_source::caps_sent();
                vela_delay_ms(2500);
                caps_late = sim::pd_source::caps_sent();
                EXPECT_EQ(sim::pd_source::hard_resets_sent(), 3u);
                EXPECT_EQ(requests(snapshot()).size(), 3u);
                EXPECT_EQ(sim::charger::peek(0x07), 300 & 0xFF); // passive 3 A
            });
    ASSERT_TRUE(r.body_returned) << r.log;
    // three requests answered by hard resets, a fallback; after the re-plug the same again
    EXPECT_EQ(count_messages(r.log, "HRST"), 6u);
    EXPECT_EQ(count_messages(r.log, "Fallback to passive mode"), 2u);
    EXPECT_EQ(requests(s).size(), 6u) << s.events;
    EXPECT_EQ(count_messages(r.log, "CC change line:0 level:0"), 1u);
    EXPECT_EQ(count_messages(r.log, "CC change line:1 level:3"), 1u);
    // in passive mode the sink hears nothing: the source's capabilities go unanswered
    EXPECT_GT(caps_late, caps_early);
}

TEST(PdSink, UnplugAndReplugNegotiateAgain) {
    Seen s;
    auto r = run({{"pd.unplug_at_ms", "5000"}, {"pd.plug_at_ms", "6000"}}, 9000, &s);
    ASSERT_TRUE(r.body_returned) << r.log;
    ASSERT_EQ(s.contracts.size(), 4u) << contracts_text(s);
    EXPECT_LT(s.contracts[1].time, 5 * sim::kSec);
    EXPECT_GT(s.contracts[2].time, 6 * sim::kSec);
    EXPECT_EQ(s.contracts[3].mv, 9000u);
    const auto m = vela_test::messages(r.log);
    const size_t gone = vela_test::find_message(m, "CC change line:0 level:0");
    ASSERT_NE(gone, std::string::npos);
    EXPECT_NE(vela_test::find_message(m, "USB PD Mode: 5.000V 0.500A", gone), std::string::npos);
    EXPECT_NE(vela_test::find_message(m, "CC change line:1 level:3", gone), std::string::npos);
}

TEST(PdSink, SoftResetFromTheSourceIsAcceptedAndTheContractMadeAgain) {
    Seen s;
    auto r = run({{"pd.soft_reset_at_ms", "5000"}}, 7000, &s);
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(s.hard_resets_sent, 0u) << s.events;
    EXPECT_NE(s.events.find("soft reset accepted"), std::string::npos) << s.events;
    ASSERT_EQ(s.contracts.size(), 4u) << contracts_text(s);
    EXPECT_GT(s.contracts[2].time, 5 * sim::kSec);
}

struct BadCase {
    const char* fault;
    const char* line;
};

class PdSinkBadBytes : public ::testing::TestWithParam<BadCase> {};

TEST_P(PdSinkBadBytes, AreLoggedAndDroppedAndTheContractStillComes) {
    const BadCase& c = GetParam();
    Seen s;
    auto r = run({{"pd.fault", c.fault}}, 6000, &s);
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_TRUE(storage_test::has_message(r.log, c.line)) << r.log;
    EXPECT_NE(s.events.find("damaged Source_Capabilities"), std::string::npos);
    ASSERT_FALSE(s.contracts.empty()) << contracts_text(s);
    EXPECT_EQ(s.contracts.back().mv, 9000u);
}

const BadCase kBadCases[] = {
    {"short", "Bad message of 1 bytes"},
    {"count", "Bad message of 22 bytes"}, // 5 objects, the header says 7
    {"long", "Bad message of 34 bytes"},  // 8 objects: more than the receive buffer
    {"crc", "Rx error"},
};
INSTANTIATE_TEST_SUITE_P(Pd, PdSinkBadBytes, ::testing::ValuesIn(kBadCases), [](const auto& info) {
    return std::string(info.param.fault);
});

// A message the peripheral discards (the line was busy when it was to start) frees the
// transmitter: the next request still goes out.
TEST(PdSink, ADiscardedMessageFreesTheTransmitter) {
    Seen s;
    sim::Time second_asked = 0;
    auto r = run({}, 4500, &s, [&](Power* power) {
        vela_delay_ms(4000);
        // 200 bytes with a wrong CRC from the far end: 7 ms of busy line, dropped by the sink
        sim::ucpd::send(sim::pdwire::kOrderedSetSop, std::vector<uint8_t>(200, 0x55), false);
        pd_request(power, 5000); // sent while the line is busy: discarded
        vela_delay_ms(100);
        second_asked = sim::now();
        pd_request(power, 9000);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(s.discarded, 1u);
    bool after = false;
    for (const auto& m : s.received)
        after |= m.time > second_asked && m.type == 2 && m.objects.size() == 1 &&
                 m.objects[0] == 0x2304B12Cu;
    EXPECT_TRUE(after) << s.events;
}

// Messages a test puts on the line as the far end, with the source's roles.
std::vector<uint8_t> control(unsigned type, unsigned id, bool source = true, bool dfp = true) {
    const unsigned h = type | (dfp ? 1u << 5 : 0) | 2u << 6 | (source ? 1u << 8 : 0) | id << 9;
    return {uint8_t(h), uint8_t(h >> 8)};
}

TEST(PdSink, AnswersGetSinkCapAndRefusesGetSourceCap) {
    Seen s;
    size_t sent_before = 0;
    auto r = run({}, 4300, &s, [&](Power*) {
        vela_delay_ms(4000);
        sent_before = sim::ucpd::sent().size();
        sim::ucpd::send(sim::pdwire::kOrderedSetSop, control(8, 5)); // Get_Sink_Cap
        vela_delay_ms(100);
        sim::ucpd::send(sim::pdwire::kOrderedSetSop, control(7, 6)); // Get_Source_Cap
        vela_delay_ms(100);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    std::vector<std::vector<uint8_t>> answers;
    for (size_t i = sent_before; i < s.sent.size(); i++)
        answers.push_back(s.sent[i].payload);
    // GoodCRC (ID 5), Sink_Capabilities with the two objects, GoodCRC (ID 6), Not_Supported;
    // the sink's headers: type | revision 3.0 (0x80) | MessageID << 9 | count << 12
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], (std::vector<uint8_t>{0x81, 0x0A})); // GoodCRC, ID 5
    ASSERT_EQ(answers[1].size(), 10u);
    EXPECT_EQ(answers[1][0] & 0x1F, 4); // Sink_Capabilities
    EXPECT_EQ(answers[1][1] >> 4 & 7, 2);
    EXPECT_EQ(
        std::vector<uint8_t>(answers[1].begin() + 2, answers[1].end()),
        (std::vector<uint8_t>{0x2C, 0x91, 0x01, 0x04, 0x2C, 0xD1, 0x02, 0x04}));
    EXPECT_EQ(answers[2], (std::vector<uint8_t>{0x81, 0x0C})); // GoodCRC, ID 6
    EXPECT_EQ(answers[3][0] & 0x1F, 16);                       // Not_Supported
    EXPECT_TRUE(storage_test::has_message(r.log, "Unsupported control msg 7"));
}

TEST(PdSink, AMessageFromASinkOrUfpIsNeitherAcknowledgedNorAnswered) {
    Seen s;
    size_t sent_before = 0;
    auto r = run({}, 4300, &s, [&](Power*) {
        vela_delay_ms(4000);
        sent_before = sim::ucpd::sent().size();
        sim::ucpd::send(sim::pdwire::kOrderedSetSop, control(8, 5, false, true));
        vela_delay_ms(50);
        sim::ucpd::send(sim::pdwire::kOrderedSetSop, control(8, 6, true, false));
        vela_delay_ms(50);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(s.sent.size(), sent_before);
}

} // namespace

namespace {

TEST(PdSinkMisuse, ASecondStartCrashes) {
    Seen s;
    auto r = run({}, 3000, &s, [&](Power* power) {
        vela_delay_ms(2500); // the power service started the sink at the first charging update
        power_usb_pd_start(power->usb_pd);
    });
    EXPECT_TRUE(
        vela_test::crashed_with(r, "vela_check failed", "PowerSrv", "vela_check(!pd->started)"));
}

} // namespace
