// The power service on the simulated device with the charger model (and the storage service,
// which the calibration load needs): the bring-up's register traffic against the list it must
// send, plug and unplug, a ten-minute discharge, a charger that is absent, stops answering or
// reports faults, a battery removed while charging, and the calibration file from the card.
// Expected values come from the register list and rules the service is built to, and from the
// charger and battery models themselves (their state as a test reads it), never from the service.
#include <power_i.h>
#include <storage_harness.h>

#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <devices/charger/bq25798_model.h>
#include <models/i2c/i2c_model.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using storage_test::boot_storage;
using storage_test::BootSpec;

namespace {

struct Recorder {
    std::vector<PowerEventType> events;
};
void record_event(const void* message, void* context) {
    static_cast<Recorder*>(context)->events.push_back(
        static_cast<const PowerEvent*>(message)->type);
}

Power* open_power() {
    return static_cast<Power*>(vela_record_open(RECORD_POWER));
}

PowerInfo get_info(Power* power) {
    PowerInfo info{};
    PowerMessage message{};
    message.type = PowerMessageTypeGetInfo;
    message.lock = vela_api_lock_alloc_locked();
    message.power_info = &info;
    EXPECT_EQ(
        vela_message_queue_put(power->message_queue, &message, VelaWaitForever), VelaStatusOk);
    vela_api_lock_wait_unlock_and_free(message.lock);
    return info;
}

size_t count(const std::vector<PowerEventType>& events, PowerEventType type) {
    size_t n = 0;
    for (PowerEventType e : events)
        n += e == type;
    return n;
}

uint16_t reg16(uint8_t address) {
    return uint16_t(sim::charger::peek(address) << 8 | sim::charger::peek(address + 1));
}

// ---- bring-up traffic ----

// One step of the list: a register read (pointer write, then a read of `size` bytes), a plain
// write of `data`, or a read-modify-write that must clear and set these bits of what it read.
struct Op {
    enum Kind { Read, Write, Modify } kind;
    uint8_t reg;
    std::vector<uint8_t> data;  // Write: the bytes after the pointer
    unsigned size = 0;          // Read
    uint8_t clear = 0, set = 0; // Modify
};
Op rd(uint8_t reg, unsigned size) {
    return {Op::Read, reg, {}, size};
}
Op wr(uint8_t reg, std::vector<uint8_t> data) {
    return {Op::Write, reg, data};
}
Op rmw(uint8_t reg, uint8_t clear, uint8_t set) {
    return {Op::Modify, reg, {}, 0, clear, set};
}

TEST(PowerBringUp, RegisterTrafficFollowsTheList) {
    const std::vector<Op> expected = {
        rd(0x48, 1),            // part information
        rd(0x09, 1),            // the reset step only reads
        rmw(0x10, 0x07, 0x08),  // watchdog off, WD_RST
        wr(0x28, {0xFE}),       // masks: only VBUS presence
        wr(0x29, {0xFF}),       //
        wr(0x2A, {0xFF}),       //
        wr(0x2B, {0xFF}),       //
        wr(0x2E, {0x80}),       // ADC on, continuous, 15 bit
        wr(0x11, {0x00}),       // no D+/D- detection, switch idle
        rmw(0x12, 0x00, 0x10),  // PFM_FWD_DIS
        rmw(0x14, 0x02, 0xA0),  // EN_EXTILIM off, EN_IBAT and SFET_PRESENT on
        wr(0x17, {0x72}),       // NTC control 0
        wr(0x18, {0x34}),       // NTC control 1
        wr(0x06, {0x00, 0x32}), // input 500 mA (50 x 10 mA)
        rd(0x1B, 5),            // status
        wr(0x03, {0x00, 0x96}), // charge 1500 mA (150 x 10 mA)
        wr(0x01, {0x01, 0xA4}), // charge 4200 mV (420 x 10 mV)
    };
    std::vector<sim::I2cModel::Transaction> seen;
    auto r = boot_storage({}, [&](Storage*) {
        open_power(); // exists from the end of the bring-up
        for (const auto& t : sim::i2c1_model()->transactions())
            if (t.address == sim::charger::kAddress)
                seen.push_back(t);
        vela_record_close(RECORD_POWER);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    size_t at = 0;
    for (size_t i = 0; i < expected.size(); i++) {
        const Op& op = expected[i];
        SCOPED_TRACE("step " + std::to_string(i) + ", register " + std::to_string(op.reg));
        ASSERT_LT(at, seen.size());
        const auto& first = seen[at++];
        EXPECT_FALSE(first.read);
        EXPECT_FALSE(first.nack);
        ASSERT_FALSE(first.bytes.empty());
        EXPECT_EQ(first.bytes[0], op.reg);
        if (op.kind == Op::Write) {
            EXPECT_EQ(std::vector<uint8_t>(first.bytes.begin() + 1, first.bytes.end()), op.data);
            continue;
        }
        EXPECT_EQ(first.bytes.size(), 1u);
        ASSERT_LT(at, seen.size());
        const auto& read = seen[at++];
        EXPECT_TRUE(read.read);
        if (op.kind == Op::Read) {
            EXPECT_EQ(read.bytes.size(), op.size);
            continue;
        }
        ASSERT_EQ(read.bytes.size(), 1u);
        ASSERT_LT(at, seen.size());
        const auto& write = seen[at++];
        EXPECT_FALSE(write.read);
        const uint8_t want = uint8_t((read.bytes[0] & ~op.clear) | op.set);
        EXPECT_EQ(write.bytes, (std::vector<uint8_t>{op.reg, want}));
    }
    EXPECT_EQ(at, seen.size()) << "transfers after the list before the record was opened";
    EXPECT_NE(r.log.find("ret: 1 pn: 3 rev: 1"), std::string::npos);
    EXPECT_NE(r.log.find("Charger is ready"), std::string::npos);
    EXPECT_NE(r.log.find("Battery is present"), std::string::npos);
}

// ---- plug and unplug ----

// The flag lines the interrupt prints for each bit (from the charger's flag registers 0x22..0x25).
const std::vector<std::pair<int, const char*>> kFlagTexts = {
    {0, "\tVbus present"},
    {1, "\tAC1 present"},
    {2, "\tAC2 present"},
    {3, "\tPower good"},
    {4, "\tPoor source"},
    {5, "\tWatchdog"},
    {6, "\tVindpm Votg"},
    {7, "\tIindpm Iotg"},
    {8, "\tBC1.2 done"},
    {9, "\tVbat present"},
    {10, "\tThermal regulation"},
    {12, "\tVbus status"},
    {14, "\tICO status"},
    {15, "\tCharge status"},
    {16, "\tTop off timer"},
    {17, "\tPre charge timer"},
    {18, "\tTrickle charge timer"},
    {19, "\tFast charge timer"},
    {20, "\tVsys min regulation"},
    {21, "\tADC done"},
    {22, "\tDP DM done"},
    {24, "\tThermal shutdown"},
    {25, "\tThermal warm"},
    {26, "\tThermal cool"},
    {27, "\tThermal cold"},
    {28, "\tVbat OTG low"},
};

// The interrupt blocks of a log: each "Charger Interrupt flags: X" line with the flag lines after
// it, which must be exactly those of X's bits in bit order.
std::vector<uint32_t> interrupt_blocks(const std::string& log) {
    std::vector<uint32_t> values;
    auto m = vela_test::messages(log);
    for (size_t i = 0; i < m.size(); i++) {
        unsigned value = 0;
        if (std::sscanf(m[i].c_str(), "Charger Interrupt flags: %8X", &value) != 1)
            continue;
        EXPECT_EQ(m[i], [&] {
            char text[64];
            std::snprintf(text, sizeof(text), "Charger Interrupt flags: %08X", value);
            return std::string(text);
        }());
        size_t at = i + 1;
        for (const auto& [bit, text] : kFlagTexts) {
            if (!(value & (1u << bit)))
                continue;
            EXPECT_LT(at, m.size());
            if (at < m.size()) {
                EXPECT_EQ(m[at], text) << "after flags " << value;
            }
            at++;
        }
        values.push_back(value);
    }
    return values;
}

TEST(PowerUsb, PlugAndUnplugPublishAndTheInputLimitFollows) {
    Recorder rec;
    PowerInfo plugged{}, unplugged{};
    unsigned input_writes_before = 0, input_writes_plugged = 0, input_writes_unplugged = 0;
    uint16_t limit_plugged = 0, limit_after_pd = 0, limit_replugged = 0;
    auto r = boot_storage({}, [&](Storage*) {
        vela_log_set_level(VelaLogLevelDebug);
        Power* power = open_power();
        vela_pubsub_subscribe(power_get_pubsub(power), record_event, &rec);
        vela_delay_ms(1500);
        input_writes_before = sim::charger::writes(0x06);
        sim::charger::plug(5000, 2000);
        vela_delay_ms(1100); // the interrupt, and a periodic update after it
        plugged = get_info(power);
        input_writes_plugged = sim::charger::writes(0x06);
        limit_plugged = reg16(0x06);

        // A contract of 5 V 1.5 A: the input limit becomes 1500 mA at once.
        power_on_usb_pd_update(power, 5000, 1500);
        vela_delay_ms(10);
        limit_after_pd = reg16(0x06);

        sim::charger::unplug();
        vela_delay_ms(1100);
        unplugged = get_info(power);
        input_writes_unplugged = sim::charger::writes(0x06);

        sim::charger::plug(5000, 2000);
        vela_delay_ms(100);
        limit_replugged = reg16(0x06);
        vela_record_close(RECORD_POWER);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(count(rec.events, PowerEventUsbConnectionStateUpdate), 3u);
    // Plugged: the charger charges the battery (60 % by default) and says so.
    EXPECT_TRUE(plugged.is_charging);
    EXPECT_GT(plugged.current_battery, 0);
    EXPECT_FALSE(unplugged.is_charging);
    EXPECT_LE(unplugged.current_battery, 0);
    EXPECT_GE(count(rec.events, PowerEventChargingStateUpdate), 2u);
    // The limit is written when VBUS comes, not when it goes: 500 mA, then the contract's.
    // The interrupt's write, and the USB PD sink's report of the passive 500 mA once charging
    // started it (no Rp on either CC line here): two writes of 0x06 (and 0x07), both 500 mA.
    EXPECT_EQ(input_writes_plugged - input_writes_before, 2u);
    EXPECT_EQ(limit_plugged, 50);
    EXPECT_EQ(limit_after_pd, 150);
    EXPECT_EQ(input_writes_unplugged - input_writes_plugged, 1u); // only the contract's write
    EXPECT_EQ(limit_replugged, 150);
    EXPECT_EQ(plugged.charge_ilim_usb, 500u);
    EXPECT_EQ(unplugged.charge_ilim_usb, 1500u);

    const std::vector<uint32_t> blocks = interrupt_blocks(r.log);
    ASSERT_EQ(blocks.size(), 3u) << r.log;
    for (uint32_t value : blocks)
        EXPECT_TRUE(value & 1u) << "VBUS presence changed: " << value;
    EXPECT_NE(r.log.find("USB PD Mode: 5.000V 1.500A"), std::string::npos);
}

// A contract above what the charger's input takes (5 A is a valid USB PD current) is held at
// the charger's 3.3 A, not refused by a crash.
TEST(PowerUsb, ContractAboveTheChargersInputIsHeldAtItsLimit) {
    uint16_t limit = 0;
    PowerInfo info{};
    auto r = boot_storage({}, [&](Storage*) {
        Power* power = open_power();
        sim::charger::plug(20000, 5000);
        vela_delay_ms(1100); // charging starts the USB PD sink, which reports 500 mA first
        power_on_usb_pd_update(power, 20000, 5000);
        vela_delay_ms(1100);
        limit = reg16(0x06);
        info = get_info(power);
        vela_record_close(RECORD_POWER);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(limit, 330); // 3300 mA in 10 mA steps
    EXPECT_EQ(info.charge_ilim_usb, 3300u);
    EXPECT_TRUE(storage_test::has_message(r.log, "Input current limited to 3300mA"));
}

// A plug and unplug too quick for the service: the interrupt comes, the flag says VBUS presence
// changed, but the connection is as it was, so nothing is announced.
TEST(PowerUsb, BlipThatEndsBeforeTheInterruptIsHandledAnnouncesNothing) {
    Recorder rec;
    auto r = boot_storage({}, [&](Storage*) {
        vela_log_set_level(VelaLogLevelDebug);
        Power* power = open_power();
        vela_pubsub_subscribe(power_get_pubsub(power), record_event, &rec);
        vela_delay_ms(1500);
        sim::charger::plug(5000, 2000);
        sim::charger::unplug();
        vela_delay_ms(100);
        vela_record_close(RECORD_POWER);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    const std::vector<uint32_t> blocks = interrupt_blocks(r.log);
    ASSERT_EQ(blocks.size(), 1u) << r.log;
    EXPECT_TRUE(blocks[0] & 1u);
    EXPECT_EQ(count(rec.events, PowerEventUsbConnectionStateUpdate), 0u);
}

// ---- ten minutes of discharge ----

TEST(PowerBattery, TenMinutesOfDischargeMoveTheChargeDownAndTheStates) {
    // 100 mAh at 16 % with a 100 mA load: empty after 9.6 minutes.
    BootSpec spec;
    spec.settings = {
        {"battery.capacity_mah", "100"}, {"battery.soc", "16"}, {"battery.load_ma", "100"}};
    spec.time_limit_s = 700;
    Recorder rec;
    std::vector<uint8_t> shown;
    std::vector<double> model_soc;
    std::vector<int32_t> current;
    auto r = boot_storage(spec, [&](Storage*) {
        vela_log_set_level(VelaLogLevelDebug);
        Power* power = open_power();
        vela_pubsub_subscribe(power_get_pubsub(power), record_event, &rec);
        for (int s = 0; s < 600; s++) {
            vela_delay_ms(1000);
            PowerInfo info = get_info(power);
            shown.push_back(info.charge);
            current.push_back(info.current_battery);
            model_soc.push_back(sim::charger::battery().soc_percent());
        }
        vela_record_close(RECORD_POWER);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    ASSERT_EQ(shown.size(), 600u);
    // The model's cell empties at 100 mA: 16 % of 100 mAh over 576 s.
    EXPECT_NEAR(model_soc[299], 16.0 - 100.0 * 300 / 3600, 0.5);
    EXPECT_LT(model_soc.back(), 0.5);
    for (size_t i = 0; i < shown.size(); i++) {
        // The load draws from the cell until it is empty; an empty cell gives nothing.
        if (model_soc[i] > 0.0) {
            EXPECT_LT(current[i], 0) << "second " << i;
        } else {
            EXPECT_EQ(current[i], 0) << "second " << i;
        }
        if (i > 0) {
            EXPECT_LE(shown[i], shown[i - 1]) << "second " << i;
        }
    }
    EXPECT_GT(shown.front(), shown.back());
    EXPECT_LE(shown.back(), 1) << "an empty cell is Critical";

    // Normal, then Low, then Critical, each a Stop then a Start, in that order.
    std::vector<PowerEventType> states;
    for (PowerEventType e : rec.events)
        if (e <= PowerEventBatteryCriticalStop)
            states.push_back(e);
    EXPECT_EQ(
        states,
        (std::vector<PowerEventType>{
            PowerEventBatteryNormalStop,
            PowerEventBatteryLowStart,
            PowerEventBatteryLowStop,
            PowerEventBatteryCriticalStart}));
    auto m = vela_test::messages(r.log);
    size_t low = vela_test::find_message(m, "Battery state transition: Normal -> Low");
    size_t critical = vela_test::find_message(m, "Battery state transition: Low -> Critical");
    EXPECT_NE(low, std::string::npos);
    EXPECT_NE(critical, std::string::npos);
    EXPECT_LT(low, critical);
    // Where the states changed, by the thresholds: Low at 11 % or less, Critical at 1 % or less.
    size_t first_low = 0, first_critical = 0;
    for (size_t i = 0; i < shown.size(); i++) {
        if (!first_low && shown[i] <= 11)
            first_low = i;
        if (!first_critical && shown[i] <= 1)
            first_critical = i;
    }
    EXPECT_GT(first_low, 0u);
    EXPECT_GT(first_critical, first_low);
    // One announcement for the first estimate (from 0), then one per percent: the filtered
    // charge moves by less than 1 % a second.
    EXPECT_EQ(
        count(rec.events, PowerEventChargeAmountUpdate), 1 + size_t(shown.front() - shown.back()));
}

// ---- faults ----

TEST(PowerFaults, AbsentChargerIsLoggedAndTheFirstUpdateEndsTheSystem) {
    BootSpec spec;
    spec.settings = {{"charger.absent", "1"}};
    auto r = boot_storage(spec, [&](Storage*) {
        open_power();
        vela_delay_ms(5000);
    });
    EXPECT_NE(r.log.find("ret: 0 pn: 0 rev: 0"), std::string::npos);
    EXPECT_NE(r.log.find("Charger is absent"), std::string::npos);
    EXPECT_NE(r.log.find("Battery is not present"), std::string::npos);
    EXPECT_TRUE(vela_test::crashed_with(
        r, "vela_check failed", "PowerSrv", "vela_check(bq25798_get_charger_status"));
}

TEST(PowerFaults, ChargerThatStopsAnsweringEndsTheSystemAtTheNextUpdate) {
    BootSpec spec;
    spec.settings = {{"charger.nak_after", "60"}};
    auto r = boot_storage(spec, [&](Storage*) {
        open_power();
        vela_delay_ms(10000);
    });
    EXPECT_NE(r.log.find("Charger is ready"), std::string::npos);
    EXPECT_TRUE(vela_test::crashed_with(r, "vela_check failed", "PowerSrv"));
    EXPECT_LT(r.boot.end_time, 10000 * sim::kMs) << "the service never waits for a silent charger";
}

TEST(PowerFaults, ReportedFaultsReachTheInfoAndTheServiceGoesOn) {
    PowerInfo info{};
    bool ready = false;
    auto r = boot_storage({}, [&](Storage*) {
        Power* power = open_power();
        vela_delay_ms(1500);
        sim::charger::set_fault(0x0040 | 0x0400); // VBUS_OVP in 0x20, TSHUT in 0x21
        vela_delay_ms(1100);
        info = get_info(power);
        ready = power_is_battery_ready(power);
        vela_record_close(RECORD_POWER);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_TRUE(info.debug.charger_fault.vbus_ovp);
    EXPECT_TRUE(info.debug.charger_fault.therm_shut);
    EXPECT_FALSE(info.debug.charger_fault.vbat_ovp);
    EXPECT_TRUE(ready);
}

TEST(PowerBattery, RemovedWhileChargingIsAnnounced) {
    Recorder rec;
    PowerInfo charging{}, removed{};
    bool ready_after = true;
    auto r = boot_storage({}, [&](Storage*) {
        Power* power = open_power();
        vela_pubsub_subscribe(power_get_pubsub(power), record_event, &rec);
        sim::charger::plug(5000, 2000);
        vela_delay_ms(2100);
        charging = get_info(power);
        sim::charger::set_battery_present(false);
        vela_delay_ms(1100);
        removed = get_info(power);
        ready_after = power_is_battery_ready(power);
        vela_record_close(RECORD_POWER);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_TRUE(charging.is_charging);
    EXPECT_FALSE(removed.is_charging);
    EXPECT_FALSE(ready_after);
    EXPECT_EQ(count(rec.events, PowerEventBatteryNotPresent), 1u);
    EXPECT_NE(r.log.find("Battery is not present"), std::string::npos);
}

// Setting a charge limit is answered and changes nothing: the limit stays 100 % and charging on.
TEST(PowerRequests, ChargeLimitIsAnsweredAndChangesNothing) {
    PowerInfo info{};
    unsigned enable_writes_before = 0, enable_writes_after = 0;
    auto r = boot_storage({}, [&](Storage*) {
        vela_log_set_level(VelaLogLevelDebug);
        Power* power = open_power();
        sim::charger::plug(5000, 2000);
        vela_delay_ms(1100);
        enable_writes_before = sim::charger::writes(0x0F);
        int32_t limit = 50;
        PowerMessage message{};
        message.type = PowerMessageTypeSetChargeLimit;
        message.lock = vela_api_lock_alloc_locked();
        message.param_int = &limit;
        EXPECT_EQ(
            vela_message_queue_put(power->message_queue, &message, VelaWaitForever), VelaStatusOk);
        vela_api_lock_wait_unlock_and_free(message.lock);
        vela_delay_ms(3000);
        info = get_info(power);
        enable_writes_after = sim::charger::writes(0x0F);
        vela_record_close(RECORD_POWER);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(info.charge_level_limit, 100u);
    EXPECT_TRUE(info.charge_enabled);
    EXPECT_TRUE(info.is_charging);
    EXPECT_EQ(enable_writes_after, enable_writes_before);
    EXPECT_FALSE(storage_test::has_message(r.log, "Charge limit exceeded"));
}

// ---- switching off ----

TEST(PowerOff, AnnouncesTheShutdownThenSwitchesTheChargerOff) {
    Recorder rec;
    std::vector<sim::I2cModel::Transaction> seen;
    size_t before = 0;
    auto r = boot_storage({storage_test::make_card()}, [&](Storage*) {
        Power* power = open_power();
        vela_pubsub_subscribe(power_get_pubsub(power), record_event, &rec);
        sim::charger::plug(5000, 2000); // the adapter keeps the system up after the switch
        vela_delay_ms(1500);
        before = sim::i2c1_model()->transactions().size();
        PowerMessage message{};
        message.type = PowerMessageTypeOff;
        message.lock = vela_api_lock_alloc_locked();
        EXPECT_EQ(
            vela_message_queue_put(power->message_queue, &message, VelaWaitForever), VelaStatusOk);
        vela_api_lock_wait_unlock_and_free(message.lock);
        const auto& all = sim::i2c1_model()->transactions();
        seen.assign(all.begin() + long(before), all.end());
        vela_record_close(RECORD_POWER);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(count(rec.events, PowerEventShutdown), 1u);
    EXPECT_TRUE(storage_test::has_message(r.log, "Storage shutdown done"));
    // Control 2 (0x11): read, then SDRV_CTRL = 2 (off) with SDRV_DLY (no delay), the rest kept.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].bytes, std::vector<uint8_t>{0x11});
    ASSERT_EQ(seen[1].bytes.size(), 1u);
    EXPECT_EQ(
        seen[2].bytes, (std::vector<uint8_t>{0x11, uint8_t((seen[1].bytes[0] & ~0x07) | 0x05)}));
}

// ---- the calibration file on the card ----

std::string u16le(int v) {
    return {char(v & 0xFF), char((v >> 8) & 0xFF)};
}

// Three curves (-3000, 0, +3000 mA) of 21 points, written by hand in the file format.
std::string calibration_file() {
    const std::vector<std::vector<int>> rows = {
        {2643, 2738, 2849, 2956, 3034, 3094, 3141, 3190, 3239, 3288, 3336,
         3384, 3419, 3472, 3512, 3560, 3609, 3649, 3678, 3705, 3893},
        {3026, 3251, 3338, 3412, 3475, 3530, 3573, 3619, 3663, 3709, 3755,
         3801, 3845, 3884, 3924, 3974, 4020, 4056, 4076, 4094, 4173},
        {3433, 3737, 3787, 3807, 3833, 3859, 3885, 3904, 3925, 3950, 3980,
         4008, 4032, 4053, 4077, 4104, 4133, 4151, 4160, 4182, 4213}};
    std::string f = std::string("mibacal") + '\0' + u16le(5) + u16le(3000) + u16le(21) + u16le(3);
    for (const auto& mv : rows) {
        f += u16le(mv[0]) + u16le(mv[1]);
        for (int p = 2; p < 19; p++)
            f += char(int8_t(mv[p] - mv[p - 1]));
        f += u16le(mv[19]) + u16le(mv[20]);
    }
    return f;
}

struct CardFile {
    const char* name;
    size_t cut; // bytes left out at the end
    const char* line;
};
void PrintTo(const CardFile& c, std::ostream* os) {
    *os << c.name;
}
class PowerCalibrationFile : public testing::TestWithParam<CardFile> {};

TEST_P(PowerCalibrationFile, LoadedOrRefusedAtStart) {
    const CardFile c = GetParam();
    std::string image = storage_test::make_card();
    std::string host = storage_test::temp_path("factory.bat_cal");
    std::string bytes = calibration_file();
    storage_test::write_host_file(host, bytes.substr(0, bytes.size() - c.cut));
    std::string out;
    ASSERT_EQ(
        storage_test::sdcard(
            {"put", image, host, "/bkp/recovery/resources/power/factory.bat_cal"}, &out),
        0)
        << out;
    BootSpec spec;
    spec.image = image;
    auto r = boot_storage(spec, [&](Storage*) {
        open_power();
        vela_delay_ms(500);
        vela_record_close(RECORD_POWER);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_TRUE(storage_test::has_message(r.log, c.line)) << r.log;
}

INSTANTIATE_TEST_SUITE_P(
    Card,
    PowerCalibrationFile,
    testing::Values(
        CardFile{"Whole", 0, "Loaded cal: -3000mA<=I<=3000mA, Istep=2000mA, %step=4%, tol=+/-5%"},
        CardFile{
            "OneByteShort",
            1,
            "Incomplete curves: /bkp/recovery/resources/power/factory.bat_cal"}));

TEST(PowerCalibrationFile, MissingFileKeepsTheBuiltInCurves) {
    auto r = boot_storage({storage_test::make_card()}, [&](Storage*) {
        open_power();
        vela_delay_ms(500);
        vela_record_close(RECORD_POWER);
    });
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_TRUE(storage_test::has_message(
        r.log, "Failed to open file: /bkp/recovery/resources/power/factory.bat_cal"));
}

} // namespace
