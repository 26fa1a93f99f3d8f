// The charger, battery and USB source of the simulated board, at the bus: what a driver sees
// over I2C1 at 0x6B and on PC6. Register values are the BQ25798 datasheet's; voltages come
// from the cell's open-circuit curve (a generic LiCoO2 cell, every 5 percent) and Ohm's law,
// worked out by hand in each case.
#include <vela_test.h>
#include <vela_test_early.h>

#include <core/kernel.h>
#include <vela_hal_clock.h>
#include <vela_hal_i2c.h>

#include "devices/charger/bq25798_model.h"
#include "models/gpio/gpio_model.h"
#include "models/i2c/i2c_model.h"

#include <sim/core.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

// The HAL is given the device address shifted left, 0x6B << 1 = 0xD6, with the low bit left for
// the transfer direction. The bus model's transaction list holds the unshifted 0x6B, as the
// absent-chip test compares it.
constexpr uint8_t kAddr8 = 0x6B << 1;
constexpr uint32_t kTimeoutMs = 50;

// Settings reach the simulated board through the boot options, and an empty map leaves the model
// at its defaults: a battery and no USB source. The bodies use I2C1 without initialising it, so
// the clock and bus are brought up here before the scheduler starts, in this order.
vela_test::Options options(std::map<std::string, std::string> settings = {}) {
    vela_test::Options o;
    o.boot.time_limit_s = 4000;
    o.boot.settings = std::move(settings);
    o.before_scheduler = [] {
        vela_test::early_bring_up();
        vela_hal_clock_init(); // the bus at its real speed
        vela_hal_i2c_init_early();
    };
    return o;
}

// Bus helpers for bodies (firmware thread); each takes and releases the bus.
std::vector<uint8_t> rd(uint8_t reg, size_t n, bool* ok = nullptr) {
    std::vector<uint8_t> v(n, 0xEE);
    vela_hal_i2c_acquire(&vela_hal_i2c_handle_1);
    const bool r =
        vela_hal_i2c_read_mem(&vela_hal_i2c_handle_1, kAddr8, reg, v.data(), n, kTimeoutMs);
    vela_hal_i2c_release(&vela_hal_i2c_handle_1);
    if (ok)
        *ok = r;
    return v;
}
// Drops the success flag: a refused read shows up as a wrong value in the caller's comparison, not
// as an error here.
uint8_t rd8(uint8_t reg) {
    return rd(reg, 1)[0];
}
// Takes both bytes in one transfer, high byte first, and reads them as two's complement. A
// discharge current of 0xFF 0x9C gives 0xFF9C, which is -100.
int rd16(uint8_t reg) {
    const auto v = rd(reg, 2);
    return int16_t(uint16_t(v[0] << 8 | v[1]));
}
// Puts the register number in front of the data and sends both as one transfer, so wr(0x06, {0x00,
// 0x32}) sends 06 00 32 and fills 0x06 and 0x07. The result is false when the transfer fails, for
// example because the chip refuses the register.
bool wr(uint8_t reg, std::vector<uint8_t> data) {
    data.insert(data.begin(), reg);
    vela_hal_i2c_acquire(&vela_hal_i2c_handle_1);
    const bool r =
        vela_hal_i2c_tx(&vela_hal_i2c_handle_1, kAddr8, data.data(), data.size(), kTimeoutMs);
    vela_hal_i2c_release(&vela_hal_i2c_handle_1);
    return r;
}

// A body that crashed, reset the board or ran out of time never filled the variables the test
// compares afterwards. This check reports that cause with the log, and the test then carries on to
// its own comparisons.
void expect_body(const vela_test::Result& r) {
    EXPECT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
}

// ---- the register file -------------------------------------------------------------------

struct ResetCase {
    uint8_t reg;
    uint8_t value;
    // Printed when the value differs, so it should spell out the fields behind the number.
    const char* what;
};
// The datasheet's power-on values for one cell (PROG), as fields.
constexpr ResetCase kResets[] = {
    {0x00, 0x04, "VSYSMIN 3500 mV = 2500 + 4 x 250"},
    {0x01, 0x01, "VREG 4200 mV = 420 x 10 (high byte)"},
    {0x02, 0xA4, "VREG low byte"},
    {0x03, 0x00, "ICHG 1000 mA = 100 x 10 (high byte)"},
    {0x04, 0x64, "ICHG low byte"},
    {0x05, 0x24, "VINDPM 3600 mV = 36 x 100"},
    {0x06, 0x01, "IINDPM 3000 mA = 300 x 10 (high byte)"},
    {0x07, 0x2C, "IINDPM low byte"},
    {0x08, 0xC3, "VBAT_LOWV 71.4 %, IPRECHG 120 mA"},
    {0x09, 0x05, "ITERM 200 mA, REG_RST 0"},
    {0x0A, 0x23, "1 cell, TRECHG 1024 ms, VRECHG 200 mV"},
    {0x0B, 0x00, "VOTG 5000 mV = 2800 + 220 x 10 (high byte)"},
    {0x0C, 0xDC, "VOTG low byte"},
    {0x0D, 0x4C, "IOTG 3040 mA = 76 x 40"},
    {0x0E, 0x3D, "safety timers on, 12 h, 2x in DPM"},
    {0x0F, 0xA2, "EN_AUTO_IBATDIS, EN_CHG, EN_TERM"},
    {0x10, 0x05, "VAC_OVP 26 V, watchdog 40 s"},
    {0x11, 0x40, "AUTO_INDET_EN, power switch idle"},
    {0x12, 0x00, "charger control 3"},
    {0x13, 0x01, "EN_IBUS_OCP"},
    {0x14, 0x16, "IBAT_REG 5 A, EN_IINDPM, EN_EXTILIM"},
    {0x16, 0xC0, "TREG 120 C, TSHUT 150 C"},
    {0x17, 0x7A, "JEITA_VSET VREG-400, ISETH unchanged, ISETC 20 %"},
    {0x18, 0x54, "TS_COOL 10 C, TS_WARM 45 C, BHOT 60 C, BCOLD -10 C"},
    {0x28, 0x00, "charger mask 0"},
    {0x29, 0x00, "charger mask 1"},
    {0x2A, 0x00, "charger mask 2"},
    {0x2B, 0x00, "charger mask 3"},
    {0x2C, 0x00, "fault mask 0"},
    {0x2D, 0x00, "fault mask 1"},
    {0x2E, 0x30, "ADC off, 12-bit"},
    {0x2F, 0x00, "ADC channels all on"},
    {0x30, 0x00, "ADC channels all on"},
    {0x48, 0x19, "part number 3 (BQ25798), revision 1"},
    // battery only, 25 C: only VBAT_PRESENT_STAT
    {0x1B, 0x00, "status 0: no VBUS"},
    {0x1C, 0x00, "status 1: not charging, no input"},
    {0x1D, 0x01, "status 2: VBAT present"},
    {0x1F, 0x00, "status 4: thermistor normal"},
    {0x20, 0x00, "no fault"},
    {0x21, 0x00, "no fault"},
};

// Boots with no settings, so the status rows describe a board on battery alone. Values are
// gathered on the firmware thread and compared after the boot has ended, with got[i] belonging to
// kResets[i] because both follow table order.
TEST(ChargerModel, PowerOnValuesAreTheDatasheets) {
    std::vector<uint8_t> got;
    auto r = vela_test::boot_with_body(
        [&] {
            for (const ResetCase& c : kResets)
                got.push_back(rd8(c.reg));
        },
        options());
    expect_body(r);
    // The loop below runs over got, so rows missing after a body cut short would pass unnoticed
    // without this size check.
    ASSERT_EQ(got.size(), std::size(kResets));
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], kResets[i].value)
            << std::hex << "reg 0x" << unsigned(kResets[i].reg) << ": " << kResets[i].what;
}

// Checks the address step in both directions: a four-byte read across two 16-bit fields, and a
// two-byte write whose neighbours on either side must stay as they were.
TEST(ChargerModel, MultiByteAccessAutoIncrementsMostSignificantByteFirst) {
    std::vector<uint8_t> four, back;
    std::vector<unsigned> counts;
    auto r = vela_test::boot_with_body(
        [&] {
            four = rd(0x01, 4);
            // input current limit 500 mA = 50 x 10, and the charge voltage of the next field
            EXPECT_TRUE(wr(0x06, {0x00, 0x32}));
            // Starts one register before the written pair and ends one after it. Only the middle
            // bytes may differ from power-on: 0x24 and 0xC3 stay, and 0x00 0x32 is 50 x 10 = 500
            // mA.
            back = rd(0x05, 4);
            // The read from 0x05 just above also sends a register number to the chip. The expected
            // count of 0 for 0x05 shows that setting the pointer is not counted as a write.
            counts = {
                sim::charger::writes(0x05), sim::charger::writes(0x06), sim::charger::writes(0x07)};
        },
        options());
    expect_body(r);
    EXPECT_EQ(four, (std::vector<uint8_t>{0x01, 0xA4, 0x00, 0x64}));
    EXPECT_EQ(counts, (std::vector<unsigned>{0, 1, 1}));
    EXPECT_EQ(back, (std::vector<uint8_t>{0x24, 0x00, 0x32, 0xC3}));
}

// A write to a read-only register is acknowledged on the bus, so the driver sees success, and only
// the model's counter tells that it had no effect.
TEST(ChargerModel, ReadOnlyWritesAreDroppedAndCountedAndReservedBitsStayZero) {
    uint8_t part = 0, status = 0, term = 0;
    unsigned dropped = 0;
    auto r = vela_test::boot_with_body(
        [&] {
            EXPECT_TRUE(wr(0x48, {0x00}));
            EXPECT_TRUE(wr(0x1D, {0xFF}));
            // 0x85 is the power-on value 0x05 plus the reserved bit, so 0x05 must come back. The
            // register itself is writable, so this write does not add to the dropped count, which
            // stays at the two writes before it.
            EXPECT_TRUE(wr(0x09, {0x85})); // bit 7 is reserved
            part = rd8(0x48);
            status = rd8(0x1D);
            term = rd8(0x09);
            dropped = sim::charger::dropped_writes();
        },
        options());
    expect_body(r);
    EXPECT_EQ(part, 0x19);
    EXPECT_EQ(status, 0x01);
    EXPECT_EQ(term, 0x05);
    EXPECT_EQ(dropped, 2u);
}

// The start address decides whether a transfer is refused. 0x48 is the last register, so starting
// at 0x49 or 0x80 fails, while a read that starts inside the map and runs past its end succeeds
// and is filled with 0.
TEST(ChargerModel, ARegisterAddressPastTheMapIsRefused) {
    // Both start as true, so the false expected below has to come from the transfers themselves.
    bool write_ok = true, read_ok = true;
    std::vector<uint8_t> tail;
    auto r = vela_test::boot_with_body(
        [&] {
            write_ok = wr(0x49, {0x00});
            rd(0x80, 1, &read_ok);
            tail = rd(0x47, 3); // 0x47, 0x48, then nothing: 0
        },
        options());
    expect_body(r);
    EXPECT_FALSE(write_ok);
    EXPECT_FALSE(read_ok);
    EXPECT_EQ(tail, (std::vector<uint8_t>{0x00, 0x19, 0x00}));
}

// Two registers are moved off their power-on values and read back first, since otherwise a reset
// that did nothing could pass.
TEST(ChargerModel, RegisterResetBitRestoresPowerOnValues) {
    std::vector<uint8_t> before, after;
    auto r = vela_test::boot_with_body(
        [&] {
            wr(0x03, {0x00, 0x96}); // 1500 mA
            wr(0x0F, {0x82});       // charging off
            before = {rd8(0x04), rd8(0x0F)};
            // 0x45 is the power-on value 0x05 with REG_RST, bit 6, added. The read of 0x09 below
            // must give 0x05 again.
            wr(0x09, {0x45});
            after = {rd8(0x04), rd8(0x0F), rd8(0x09)};
        },
        options());
    expect_body(r);
    EXPECT_EQ(before, (std::vector<uint8_t>{0x96, 0x82}));
    EXPECT_EQ(after, (std::vector<uint8_t>{0x64, 0xA2, 0x05})) << "REG_RST clears itself";
}

// ---- absent or refusing chip ---------------------------------------------------------------

TEST(ChargerModel, AnAbsentChargerIsNotAcknowledged) {
    // Starts as true, the opposite of what is expected, so a body that never ran cannot pass.
    bool ok = true;
    bool nack = false, int_high = false;
    auto r = vela_test::boot_with_body(
        [&] {
            // Sampled before any bus traffic, so the level is what the board gives with no chip to
            // drive the line.
            int_high = sim::gpio::level('C', 6);
            rd(0x48, 1, &ok);
            // The list grows with each bus transfer, so its last entry belongs to the read just
            // above only as long as nothing else uses I2C1 in between.
            const auto& t = sim::i2c1_model()->transactions();
            nack = !t.empty() && t.back().address == 0x6B && t.back().nack;
        },
        options({{"charger.absent", "1"}}));
    expect_body(r);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(nack);
    EXPECT_TRUE(int_high) << "the board's pull-up holds the interrupt line";
}

// The setting counts transfers, not register reads. Reads one and two use up the four allowed
// transfers, and the third read fails at its pointer write, so its data phase never starts and the
// count of refusals is 1.
TEST(ChargerModel, NakAfterAnswersTheFirstTransfersOnly) {
    std::vector<bool> ok;
    unsigned naks = 0;
    auto r = vela_test::boot_with_body(
        [&] {
            for (int i = 0; i < 3; ++i) {
                bool one = false;
                rd(0x48, 1, &one); // two transfers each: pointer write, then the read
                ok.push_back(one);
            }
            naks = sim::charger::naks();
        },
        options({{"charger.nak_after", "4"}}));
    expect_body(r);
    EXPECT_EQ(ok, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(naks, 1u) << "the read stops at its first refused START";
}

// ---- flags and the interrupt line ------------------------------------------------------------

TEST(ChargerModel, PlugAndUnplugPulseTheInterruptLineAndSetFlagsClearedOnRead) {
    std::vector<uint8_t> plug_flags, again, unplug_flags;
    std::vector<sim::Time> pulses;
    sim::Time t_plug = 0, t_unplug = 0;
    std::vector<sim::gpio::Edge> edges;
    auto r = vela_test::boot_with_body(
        [&] {
            vela_delay_ms(10);
            // Time is taken right before the call with no delay between, because the pulse is
            // expected at exactly this moment. A bus access placed between the two lines would
            // move the pulse away from t_plug.
            t_plug = sim::now();
            sim::charger::plug(5000, 500);
            // Longer than the 256 us low pulse, so the rising edge is already in the pin's history
            // when the source is pulled again.
            vela_delay_ms(5);
            // Reads the four charger flag registers 0x22 to 0x25 at once. The read itself clears
            // them, which the second, all-zero read proves, and it leaves only unplug events for
            // the third.
            plug_flags = rd(0x22, 4);
            again = rd(0x22, 4);
            t_unplug = sim::now();
            sim::charger::unplug();
            vela_delay_ms(5);
            unplug_flags = rd(0x22, 4);
            pulses = sim::charger::int_pulses();
            edges = sim::gpio::history('C', 6);
        },
        options());
    expect_body(r);
    // VBUS present, AC1 present, power good, and VINDPM: the 500 mA source sags under the
    // 3000 mA input limit; VBUS status and charge status changed
    EXPECT_EQ(plug_flags, (std::vector<uint8_t>{0x4B, 0x90, 0x00, 0x00}));
    EXPECT_EQ(again, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00}));
    // The same bits as at the plug-in except 0x40: input voltage regulation raises its flag when
    // it begins, not when it ends.
    EXPECT_EQ(unplug_flags, (std::vector<uint8_t>{0x0B, 0x90, 0x00, 0x00}));
    ASSERT_EQ(pulses.size(), 2u);
    EXPECT_EQ(pulses[0], t_plug);
    EXPECT_EQ(pulses[1], t_unplug);
    // low for 256 us each time, high otherwise
    std::vector<std::pair<sim::Time, bool>> got;
    // Drops what the pin did during start-up, so that just the two pulses are compared.
    for (const auto& e : edges)
        if (e.time >= t_plug)
            got.push_back({e.time, e.level});
    const std::vector<std::pair<sim::Time, bool>> want = {
        {t_plug, false},
        {t_plug + 256 * sim::kUs, true},
        {t_unplug, false},
        {t_unplug + 256 * sim::kUs, true}};
    EXPECT_EQ(got, want);
}

// A mask bit holds back the pulse but not the flag, so a driver that polls the flags still finds a
// masked event.
TEST(ChargerModel, MaskedFlagsAreSetWithoutAPulse) {
    std::vector<uint8_t> flags;
    // Starting at 9 keeps a body that never ran from matching the expected 0 and 1.
    size_t pulses_masked = 9, pulses_vbus = 9;
    auto r = vela_test::boot_with_body(
        [&] {
            // the bring-up's masks: only a change of VBUS presence reaches the line
            wr(0x28, {0xFE, 0xFF, 0xFF, 0xFF});
            // 50 C lies above the 45 C warm limit and below the 60 C hot one in register 0x18.
            sim::charger::set_battery_temperature(50); // warm: masked TS flag
            flags = rd(0x25, 1);
            pulses_masked = sim::charger::int_pulses().size();
            // Plugging in raises several flags, but mask 0xFE leaves just bit 0 open, VBUS
            // presence, so one pulse is expected. The count is taken without a wait because a
            // pulse is recorded when it starts.
            sim::charger::plug(5000, 500);
            pulses_vbus = sim::charger::int_pulses().size();
        },
        options());
    expect_body(r);
    EXPECT_EQ(flags, (std::vector<uint8_t>{0x02})) << "TS_WARM changed";
    EXPECT_EQ(pulses_masked, 0u);
    EXPECT_EQ(pulses_vbus, 1u);
}

struct FaultCase {
    const char* fault;
    uint8_t status0, status1; // 0x20, 0x21 (and their flags 0x26, 0x27)
    // 0 is not charging and 3 is fast charge. Battery current regulation, ibat_reg, is the one
    // case here that is expected to leave the charge running.
    uint8_t chg_stat;         // with the source in
};
class ChargerFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ChargerFault, ShowsInStatusAndFlagAndStopsCharging) {
    // A static's initialiser runs once, while this function runs for each parameter, so the case
    // is assigned on its own line. Joined into one statement, later cases would repeat the first.
    static FaultCase c;
    c = GetParam();
    std::vector<uint8_t> got;
    uint8_t stat = 0xEE;
    auto r = vela_test::boot_with_body(
        [&] {
            // Eight bytes from 0x20 cover the two fault status registers, the four charger flag
            // registers and the two fault flag registers. The zeros expected in the middle mean
            // that a source present from power-on raises no charger flags.
            got = rd(0x20, 8);
            // The charge state is the top three bits: 0x76 >> 5 = 3 and 0x16 >> 5 = 0.
            stat = rd8(0x1C) >> 5;
        },
        options({{"charger.fault", c.fault}, {"usb.plugged", "1"}}));
    expect_body(r);
    EXPECT_EQ(got, (std::vector<uint8_t>{c.status0, c.status1, 0, 0, 0, 0, c.status0, c.status1}));
    EXPECT_EQ(stat, c.chg_stat);
}

// Bit positions from the fault status registers 0x20 and 0x21.
INSTANTIATE_TEST_SUITE_P(
    Faults,
    ChargerFault,
    ::testing::Values(
        FaultCase{"vbat_ovp", 0x20, 0x00, 0},
        FaultCase{"ibus_ocp", 0x10, 0x00, 0},
        FaultCase{"tshut", 0x00, 0x04, 0},
        FaultCase{"vsys_short", 0x00, 0x80, 0},
        FaultCase{"ibat_reg", 0x80, 0x00, 3}),
    [](const auto& info) { return std::string(info.param.fault); });

// The source stays in while the battery goes. In 0x1C only the charge state may change: 0x76 is 3
// << 5 plus 0xB << 1, and 0x16 is the same input state with the charge state at 0.
TEST(ChargerModel, BatteryRemovedWhileChargingStopsTheChargeAndFlagsIt) {
    std::vector<uint8_t> before, after;
    size_t pulses = 0;
    auto r = vela_test::boot_with_body(
        [&] {
            before = rd(0x1C, 2);
            rd(0x22, 6); // clear what the power-on left
            sim::charger::set_battery_present(false);
            after = rd(0x1C, 2);
            // Register 0x23 holds just what the removal raised, 0x80 for charge status and 0x02
            // for battery presence, because the flags were read and so cleared beforehand.
            after.push_back(rd8(0x23));
            pulses = sim::charger::int_pulses().size();
        },
        options({{"usb.plugged", "1"}}));
    expect_body(r);
    EXPECT_EQ(before, (std::vector<uint8_t>{0x76, 0x01}));
    // not charging, still powered from VBUS; VBAT_PRESENT_STAT gone; charge status and battery
    // presence changed
    EXPECT_EQ(after, (std::vector<uint8_t>{0x16, 0x00, 0x82}));
    EXPECT_EQ(pulses, 1u);
}

// The settings count from the start of the simulation, not of the body, so the pulses are expected
// at exactly 500 and 1500 ms. The samples come at 1000, 2000 and 3000 ms plus the start-up time,
// which must stay under 500 ms for the first to fall while the source is in.
TEST(ChargerModel, SourcePluggedAndUnpluggedAtSetTimes) {
    std::vector<uint8_t> seen;
    std::vector<sim::Time> pulses;
    auto r = vela_test::boot_with_body(
        [&] {
            vela_delay_ms(1000);
            seen.push_back(rd8(0x1B));
            vela_delay_ms(1000);
            seen.push_back(rd8(0x1B));
            vela_delay_ms(1000);
            seen.push_back(rd8(0x1B));
            pulses = sim::charger::int_pulses();
        },
        options(
            {{"usb.plug_at_ms", "500"},
             {"usb.unplug_at_ms", "1500"},
             {"usb.voltage_mv", "5000"},
             {"usb.current_ma", "3000"}}));
    expect_body(r);
    // 0x0B has no 0x40 bit, unlike with a 500 mA source: 3000 mA is not below the input limit, so
    // the voltage does not sag.
    EXPECT_EQ(seen, (std::vector<uint8_t>{0x0B, 0x00, 0x00}));
    EXPECT_EQ(pulses, (std::vector<sim::Time>{500 * sim::kMs, 1500 * sim::kMs}));
}

TEST(ChargerModel, TimedFaultAndBatteryRemovalComeAtTheirTimes) {
    std::vector<uint8_t> before, after;
    std::vector<sim::Time> pulses;
    auto r = vela_test::boot_with_body(
        [&] {
            // The first sample has to come before the fault at 1000 ms, which leaves under 300 ms
            // for start-up. If that fails, the body returns here and the empty vectors fail the
            // comparisons below.
            ASSERT_LT(sim::now() + 700 * sim::kMs, 1000 * sim::kMs);
            vela_delay_ms(700);
            before = {rd8(0x21), rd8(0x1D)};
            // Ends at 2200 ms or later, past both the fault and the removal of the battery.
            vela_delay_ms(1500);
            after = {rd8(0x21), rd8(0x1D), rd8(0x27)};
            pulses = sim::charger::int_pulses();
        },
        options(
            {{"charger.fault", "tshut"},
             {"charger.fault_at_ms", "1000"},
             {"battery.remove_at_ms", "2000"}}));
    expect_body(r);
    EXPECT_EQ(before, (std::vector<uint8_t>{0x00, 0x01}));
    EXPECT_EQ(after, (std::vector<uint8_t>{0x04, 0x00, 0x04})) << "TSHUT, no battery, TSHUT flag";
    EXPECT_EQ(pulses, (std::vector<sim::Time>{1000 * sim::kMs, 2000 * sim::kMs}));
}

TEST(ChargerModel, ASourceAboveTheOvervoltageLimitIsAFaultNotPower) {
    std::vector<uint8_t> status, faults;
    auto r = vela_test::boot_with_body(
        [&] {
            // Must come before the plug-in. With the power-on limit of 26 V the 9 V source would
            // count as good power.
            wr(0x10, {0x35}); // VAC_OVP 7 V
            sim::charger::plug(9000, 2000);
            status = rd(0x1B, 2);
            faults = rd(0x20, 1);
        },
        options());
    expect_body(r);
    EXPECT_EQ(status, (std::vector<uint8_t>{0x03, 0x00})) << "present, no power good, no charge";
    EXPECT_EQ(faults, (std::vector<uint8_t>{0x41})) << "VBUS_OVP and VAC1_OVP";
}

// ---- the ADC, the battery curve and the load over device time ----------------------------------

TEST(ChargerModel, AdcFollowsTheCellCurveAndTheLoadOverDeviceTime) {
    int vbat0 = 0, ibat0 = 0, ts0 = 0, tdie0 = 0, vbus0 = 0, ibus0 = 0, stale = 0, vbat60 = 0;
    // unsensed starts at 1 because 0 is the reading expected without EN_IBAT.
    int vbat_off = 0, unsensed = 1;
    auto r = vela_test::boot_with_body(
        [&] {
            wr(0x2E, {0x80}); // continuous, 15-bit: 11 channels x 24 ms = 264 ms a round
            // Read right after the ADC is switched on, before the first 264 ms round can end.
            stale = rd16(0x3B);
            vela_delay_ms(300);
            unsensed = rd16(0x33);
            wr(0x14, {0x36}); // EN_IBAT: discharge current sensed
            // The new setting only shows once another round has finished, hence a second wait
            // longer than 264 ms.
            vela_delay_ms(300);
            vbat0 = rd16(0x3B);
            ibat0 = rd16(0x33);
            ts0 = rd16(0x3F);
            tdie0 = rd16(0x41);
            vbus0 = rd16(0x35);
            ibus0 = rd16(0x31);
            // With a cell of just 100 mAh, one minute at this load moves the charge far enough
            // along the curve to be measured.
            sim::charger::set_load_ma(2000);
            vela_delay_ms(60000);
            vbat60 = rd16(0x3B);
            wr(0x2E, {0x00});
            // The load keeps draining the cell for another minute with the ADC off, so an equal
            // reading can only be the stored result.
            vela_delay_ms(60000);
            vbat_off = rd16(0x3B);
        },
        options(
            {{"battery.soc", "60"},
             {"battery.capacity_mah", "100"},
             {"battery.load_ma", "100"},
             {"battery.resistance_mohm", "150"}}));
    expect_body(r);
    EXPECT_EQ(stale, 0) << "no round finished yet";
    EXPECT_EQ(unsensed, 0) << "discharge current needs EN_IBAT";
    // 60 %: 3870 mV open circuit; 100 mA out through 0.15 ohm: 15 mV less
    EXPECT_NEAR(vbat0, 3855, 1);
    // Current out of the battery is negative. While charging the same register is positive.
    EXPECT_EQ(ibat0, -100);
    // 25 C: 10 k NTC parallel 30.31 k = 7.519 k, under 5.24 k: 58.93 % / 0.0976563
    EXPECT_NEAR(ts0, 603, 1);
    EXPECT_EQ(tdie0, 50) << "25 C at 0.5 C a step";
    EXPECT_EQ(vbus0, 0);
    EXPECT_EQ(ibus0, 0);
    // 2000 mA for 60 s is 33.3 mAh of 100: 26.7 %, 3736.7 mV open circuit, 300 mV less
    // under load; the last round ended up to 264 ms (0.15 %, under 1 mV) earlier
    EXPECT_NEAR(vbat60, 3437, 2);
    EXPECT_EQ(vbat_off, vbat60) << "ADC off: the last results stay";
}

TEST(ChargerModel, OneShotConversionEndsWithAdcDone) {
    uint8_t ctl_during = 0, ctl_after = 0, done_flag = 0, status3 = 0;
    int vbat = 0;
    auto r = vela_test::boot_with_body(
        [&] {
            wr(0x2E, {0xF0}); // one-shot, 12-bit: 11 x 3 ms
            // 30 ms is just short of the 33 ms conversion and the 5 ms that follow take it past
            // the end, so the two reads of the control register fall on either side.
            vela_delay_ms(30);
            ctl_during = rd8(0x2E);
            vela_delay_ms(5);
            ctl_after = rd8(0x2E);
            status3 = rd8(0x1E);
            // Status 0x1E and flag 0x24 show the end of the conversion in the same bit, 0x20.
            done_flag = rd8(0x24);
            vbat = rd16(0x3B);
        },
        options({{"battery.soc", "50"}, {"battery.load_ma", "0"}}));
    expect_body(r);
    EXPECT_EQ(ctl_during, 0xF0);
    EXPECT_EQ(ctl_after, 0x70) << "ADC_EN clears itself";
    EXPECT_EQ(status3, 0x20);
    EXPECT_EQ(done_flag, 0x20);
    EXPECT_EQ(vbat, 3820) << "50 %, no current";
}

// ---- charging ------------------------------------------------------------------------------

TEST(ChargerModel, ASmallSourceLimitsTheChargeCurrent) {
    std::vector<uint8_t> status;
    int ibat = 0, ibus = 0;
    auto r = vela_test::boot_with_body(
        [&] {
            wr(0x2E, {0x80});
            // The current registers hold nothing until a first round of 264 ms has finished.
            vela_delay_ms(300);
            status = rd(0x1B, 2);
            ibat = rd16(0x33);
            ibus = rd16(0x31);
        },
        options(
            {{"usb.plugged", "1"},
             {"usb.voltage_mv", "5000"},
             {"usb.current_ma", "500"},
             {"battery.soc", "60"},
             {"battery.load_ma", "100"}}));
    expect_body(r);
    // VINDPM (the source sags: its limit is below IINDPM's 3 A), power good, AC1, VBUS; fast
    // charge (3), powered from VBUS (0xB)
    EXPECT_EQ(status, (std::vector<uint8_t>{0x4B, 0x76}));
    // 5 V x 0.5 A x 90 % = 2.25 W for the system (100 mA) and the cell at 3870 mV + I x 0.15:
    // (3870 + 0.15 I)(100 + I) = 2250000 gives I = 471 mA; the source gives its 500 mA
    EXPECT_NEAR(ibat, 471, 1);
    EXPECT_EQ(ibus, 500);
}

// Samples the charge state once a minute of device time and keeps only its changes, so the result
// is the order of the phases whatever their lengths.
TEST(ChargerModel, ChargingTapersAtTheVoltageLimitAndTerminates) {
    std::vector<uint8_t> stat;
    int vbat_cv = 0;
    auto r = vela_test::boot_with_body(
        [&] {
            // The charge state needs no ADC, but the terminal voltage read at the change to taper
            // does.
            wr(0x2E, {0x80});
            for (int i = 0; i < 240; ++i) {
                const uint8_t s = rd8(0x1C) >> 5;
                if (stat.empty() || stat.back() != s)
                    stat.push_back(s);
                // Zero doubles as the mark for not yet taken, so only the first nonzero reading in
                // taper is kept. Later ones would say nothing about the moment of the change.
                if (s == 4 && !vbat_cv)
                    vbat_cv = rd16(0x3B);
                if (s == 7)
                    break;
                vela_delay_ms(60000);
            }
        },
        options(
            {{"usb.plugged", "1"},
             {"usb.current_ma", "3000"},
             {"battery.soc", "80"},
             {"battery.capacity_mah", "500"},
             {"battery.load_ma", "0"}}));
    expect_body(r);
    EXPECT_EQ(stat, (std::vector<uint8_t>{3, 4, 7})) << "fast, taper, done";
    // at the change to taper the terminal voltage is at VREG (read up to one step later)
    EXPECT_NEAR(vbat_cv, 4200, 5);
}

// No delay between write and read: the status has to follow EN_CHG at once. 0x82 is the power-on
// 0xA2 without bit 5.
TEST(ChargerModel, ChargeEnableBitStopsCharging) {
    uint8_t off = 0, on = 0;
    auto r = vela_test::boot_with_body(
        [&] {
            wr(0x0F, {0x82});
            off = rd8(0x1C);
            wr(0x0F, {0xA2});
            on = rd8(0x1C);
        },
        options({{"usb.plugged", "1"}}));
    expect_body(r);
    EXPECT_EQ(off, 0x16) << "not charging, powered from VBUS";
    EXPECT_EQ(on, 0x76);
}

// Four bytes from 0x1C show the charge state, battery presence, ADC status and thermistor state
// together. Cold is 0x08 and hot is 0x01, and the battery still counts as present in both.
TEST(ChargerModel, ColdOrHotBatteryIsNotCharged) {
    std::vector<uint8_t> cold, hot;
    auto r = vela_test::boot_with_body(
        [&] {
            // -5 C is still above the -10 C of the BCOLD field, yet charging is expected to stop,
            // so that field is not the limit that applies here.
            sim::charger::set_battery_temperature(-5);
            cold = rd(0x1C, 4);
            sim::charger::set_battery_temperature(65);
            hot = rd(0x1C, 4);
        },
        options({{"usb.plugged", "1"}}));
    expect_body(r);
    EXPECT_EQ(cold, (std::vector<uint8_t>{0x16, 0x01, 0x00, 0x08}));
    EXPECT_EQ(hot, (std::vector<uint8_t>{0x16, 0x01, 0x00, 0x01}));
}

// ---- power switch ----------------------------------------------------------------------------

TEST(ChargerModel, SystemPowerResetResetsTheMicrocontrollerAtOnce) {
    sim::Time t = 0;
    auto r = vela_test::boot_with_body(
        [&] {
            // Stored before the writes because the body does not get past them, and read after the
            // boot has ended.
            t = sim::now();
            wr(0x14, {0x96}); // SFET_PRESENT: a ship FET is fitted
            // SDRV_CTRL sits in bits 2 and 1 and bit 0 skips the delay, so 3 << 1 | 1 = 0x07.
            wr(0x11, {0x07}); // SDRV_CTRL 3 (system power reset), no delay
            vela_delay_ms(100);
        },
        options());
    EXPECT_FALSE(r.body_returned);
    EXPECT_EQ(r.boot.reason, sim::EndReason::Reset) << r.boot.message;
    EXPECT_NE(r.boot.message.find("system power reset"), std::string::npos) << r.boot.message;
    // The 1 ms of slack covers the bus time of the two writes.
    EXPECT_LT(r.boot.end_time, t + 1 * sim::kMs) << "at the write, not after a delay";
}

// Value 0x04 is 2 << 1 with bit 0 clear, which keeps the 10 s delay. The wait in the body is twice
// that, so a supply that is not cut lets the body return and fails the test.
TEST(ChargerModel, ShipModeWithoutAdapterCutsTheSupplyAfterTenSeconds) {
    sim::Time t = 0;
    auto r = vela_test::boot_with_body(
        [&] {
            t = sim::now();
            wr(0x14, {0x96}); // SFET_PRESENT: a ship FET is fitted
            wr(0x11, {0x04}); // SDRV_CTRL 2 (ship mode), 10 s delay
            vela_delay_ms(20000);
        },
        options());
    EXPECT_FALSE(r.body_returned);
    EXPECT_EQ(r.boot.reason, sim::EndReason::Idle) << r.boot.message;
    EXPECT_NE(r.boot.message.find("ship mode"), std::string::npos) << r.boot.message;
    EXPECT_GE(r.boot.end_time, t + 10 * sim::kSec);
    // The delay runs from the second write while t was taken before the first, so the end lies up
    // to the time of two bus writes past 10 s.
    EXPECT_LT(r.boot.end_time, t + 10 * sim::kSec + 1 * sim::kMs);
}

// 0x47 is the power-on value 0x40 with SDRV_CTRL 3 and the no-delay bit. All three added bits must
// be gone on reading back, and the body returning after 100 ms shows that no reset came.
TEST(ChargerModel, PowerSwitchIsLockedWithoutAShipFet) {
    uint8_t ctl = 0xEE;
    auto r = vela_test::boot_with_body(
        [&] {
            wr(0x11, {0x47}); // SDRV_CTRL 3, no delay: refused while SFET_PRESENT is clear
            vela_delay_ms(100);
            ctl = rd8(0x11);
        },
        options());
    expect_body(r);
    EXPECT_EQ(ctl, 0x40);
}

// Here the write is accepted but not acted on: 0x03 reads back as 0x01, so SDRV_CTRL is cleared
// and the no-delay bit stays. Without a ship FET the no-delay bit is refused too.
TEST(ChargerModel, ShutdownWithTheAdapterInIsNotEntered) {
    uint8_t ctl = 0xEE;
    auto r = vela_test::boot_with_body(
        [&] {
            wr(0x14, {0x96}); // SFET_PRESENT: a ship FET is fitted
            wr(0x11, {0x03}); // SDRV_CTRL 1 (shutdown), no delay
            vela_delay_ms(100);
            ctl = rd8(0x11);
        },
        options({{"usb.plugged", "1"}}));
    expect_body(r);
    EXPECT_EQ(ctl, 0x01) << "the power-switch bits return to idle";
}

TEST(ChargerModel, UnresetWatchdogExpires) {
    uint8_t before = 0, after = 0, flag = 0, cleared = 0xEE;
    auto r = vela_test::boot_with_body(
        [&] {
            // This first access starts the 40 s watchdog, so the waits below are counted from
            // here.
            before = rd8(0x1B);
            vela_delay_ms(39000);
            wr(0x10, {0x0D}); // WD_RST at 39 s: another 40 s
            vela_delay_ms(39000);
            // Merged with the first sample by OR, so a status bit seen in either one fails the
            // check. At 78 s a watchdog that ignored WD_RST would have expired long before.
            before |= rd8(0x1B); // 78 s after the first access, 39 s after WD_RST
            // Brings the time since WD_RST to 41 s, just past the limit.
            vela_delay_ms(2000);
            after = rd8(0x1B);
            flag = rd8(0x22);
            wr(0x10, {0x0D});
            cleared = rd8(0x1B);
        },
        options());
    expect_body(r);
    EXPECT_EQ(cleared, 0x00) << "WD_RST clears WD_STAT";
    EXPECT_EQ(before, 0x00);
    EXPECT_EQ(after, 0x20) << "WD_STAT";
    EXPECT_EQ(flag, 0x20) << "WD_FLAG";
}

} // namespace
