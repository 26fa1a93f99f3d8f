/*
 * Simulates a battery charger on the I2C bus as a register file over a physical model of source,
 * cell and system load. Nearly everything follows one path: advance() integrates the cell up to
 * now with the last computed flow, the caller changes a register or condition, and
 * refresh_status() recomputes the flow, rewrites the status registers, latches flags and pulses
 * INT. Timed events cover the watchdog, one-shot conversions, the power switch and the charging
 * steps. Free functions forward tests and scheduled settings to the single chip that
 * install_charger() builds and attaches to the bus.
 */
#include "devices/charger/bq25798_model.h"

#include "board/models.h"
#include "board/schematic.h"
#include "models/gpio/gpio_model.h"
#include "models/i2c/i2c_model.h"

#include <sim/settings.h>
#include <sim/trace.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace sim::charger {
namespace {

// Longest slice over which the battery current is held constant; advance() recomputes the flow
// after each slice.
constexpr Time kStep = 1 * kSec;
constexpr Time kIntPulse = 256 * kUs;
constexpr Time kSdrvDelay = 10 * kSec;
// Share of the input power that reaches the system and the cell; compute() turns the rest into die
// heating.
constexpr double kEfficiency = 0.9;
constexpr double kVbusPresentMv = 3400;
constexpr double kPoorSourceMa = 30; // a source that cannot give this fails power good
// Compared with the open-circuit voltage, not the loaded one. Below it the charge current is
// kTrickleMa, whatever the current registers hold.
constexpr double kTrickleBelowMv = 2200;
constexpr double kTrickleMa = 100;
constexpr double kDieCPerW = 25; // die temperature rise over the battery's, per watt lost
// Thermistor network of the datasheet's example: a 103AT NTC (10 kohm, B 3435) with RT1 5.24 k
// from REGN and RT2 30.31 k to ground; TS is the pin's share of REGN.
constexpr double kNtcR25 = 10000, kNtcBeta = 3435, kRt1 = 5240, kRt2 = 30310;

const SettingsTable kSettings{
    setting_flag_decl("battery.present", "a battery is connected to the charger", true),
    setting_number_decl("battery.soc", 0, 100, "60", "the battery's charge at power-on, percent"),
    setting_number_decl(
        "battery.capacity_mah", 10, 100000, "2000", "the battery's capacity in mAh"),
    setting_number_decl(
        "battery.resistance_mohm",
        1,
        5000,
        "150",
        "the battery's internal resistance in milliohm (its voltage moves by I x R with the "
        "current)"),
    setting_number_decl(
        "battery.temp_c",
        0,
        100,
        "25",
        "the battery's temperature in degrees C, as its thermistor shows it to the charger"),
    setting_number_decl(
        "battery.load_ma",
        0,
        10000,
        "100",
        "the system's own current in mA, from the battery when no source is plugged, else from "
        "the source first"),
    setting_flag_decl("usb.plugged", "a USB source is plugged in at power-on"),
    setting_number_decl("usb.voltage_mv", 0, 30000, "5000", "the USB source's voltage in mV"),
    setting_number_decl(
        "usb.current_ma", 0, 5000, "500", "the most current the USB source gives, in mA"),
    setting_decimal_decl(
        "usb.plug_at_ms",
        0,
        UINT32_MAX,
        "",
        "the USB source is plugged in N ms after power-on (each boot)"),
    setting_decimal_decl(
        "usb.unplug_at_ms",
        0,
        UINT32_MAX,
        "",
        "the USB source is unplugged N ms after power-on (each boot)"),
    setting_decimal_decl(
        "battery.remove_at_ms",
        0,
        UINT32_MAX,
        "",
        "the battery is taken out N ms after power-on (each boot)"),
    setting_decimal_decl(
        "charger.fault_at_ms",
        0,
        UINT32_MAX,
        "",
        "with charger.fault: the fault comes N ms after power-on (each boot) instead of from "
        "power-on"),
    setting_flag_decl(
        "charger.absent", "no charger on the board: nothing answers at I2C address 0x6B (NAK)"),
    setting_number_decl(
        "charger.nak_after",
        0,
        UINT32_MAX,
        "",
        "the charger acknowledges its first N transfers, then refuses every one (NAK)"),
    setting_names_decl(
        "charger.fault",
        {"vac1_ovp",
         "vac2_ovp",
         "conv_ocp",
         "ibat_ocp",
         "ibus_ocp",
         "vbat_ovp",
         "vbus_ovp",
         "ibat_reg",
         "tshut",
         "otg_uvp",
         "otg_ovp",
         "vsys_ovp",
         "vsys_short"},
        "",
        "the charger reports that fault from power-on (its status bit in 0x20/0x21 and its flag); "
        "charging stops for every one but ibat_reg"),
};

// The position in the table is the bit number, so entries must not be moved or removed. For
// example tshut at index 10 gives 0x0400, which lands in bit 2 of register 0x21. An unknown name
// gives 0.
uint16_t fault_bit(const std::string& name) {
    static const char* const kNames[16] = {
        "vac1_ovp",
        "vac2_ovp",
        "conv_ocp",
        "ibat_ocp",
        "ibus_ocp",
        "vbat_ovp",
        "vbus_ovp",
        "ibat_reg",
        "",
        "",
        "tshut",
        "",
        "otg_uvp",
        "otg_ovp",
        "vsys_ovp",
        "vsys_short"};
    for (unsigned i = 0; i < 16; ++i)
        if (name == kNames[i])
            return uint16_t(1u << i);
    return 0;
}

// What flows, from one state of the source, the battery and the registers.
struct Flow {
    // Battery current is positive into the cell and negative out of it, the sign Battery::flow()
    // expects.
    double ibat_ma = 0, ibus_ma = 0, vbus_mv = 0, vbat_mv = 0, vsys_mv = 0, tdie_c = 25;
    double ts_pct = 0;
    // Goes into bits 7..5 of the second status register: 1 trickle, 2 precharge, 3 constant
    // current, 4 taper at the voltage limit, 7 done, 0 not charging.
    unsigned chg_stat = 0;
    bool vbus_present = false, power_good = false, poor_source = false;
    bool iindpm = false, vindpm = false, vsys_min = false;
    bool ts_cold = false, ts_cool = false, ts_warm = false, ts_hot = false;
    uint16_t faults = 0; // 0x20 low byte, 0x21 high
};

// Rule for the methods that change an input: call advance() first, then change it, then
// refresh_status(true). Without the first call the new condition would be applied to time that has
// already passed; without the last, the flow and the status registers would stay on the old one.
class Bq25798 : public I2cDevice {
  public:
    Bq25798(const BatteryParams& bp, double soc, UsbSource usb, uint32_t load_ma)
        : battery_(bp, soc), usb_(usb), load_ma_(load_ma) {
        // Starts the integration at the present moment, so that no time before the chip existed
        // moves the charge. The registers come next because the refresh at the end computes the
        // flow from them.
        advanced_to_ = now();
        reset_registers();
        int_line_ = board::line(board::device("charger"), "INT");
        if (setting_given("charger.nak_after"))
            nak_after_ = int64_t(setting_number("charger.nak_after"));
        // A fault with a start time is left to the event that install_charger() schedules; only
        // one without a time is in force from the start.
        if (!setting_name("charger.fault").empty() && !setting_given("charger.fault_at_ms"))
            forced_faults_ = fault_bit(setting_name("charger.fault"));
        // No previous status exists to compare with, so changes are not raised as flags here;
        // forced faults still get theirs.
        refresh_status(false);
    }

    // ---- bus face ----
    bool i2c_start(bool read) override {
        advance();
        touched();
        // With a limit of 3, the starts seen at counts 0, 1 and 2 are acknowledged and the fourth
        // is refused. Refused starts do not move the count, so the refusal lasts.
        if (nak_after_ >= 0 && int64_t(transfers_) >= nak_after_) {
            ++naks_;
            return false;
        }
        ++transfers_;
        // The first byte of a write sets the register pointer. A read has no such byte and goes on
        // from where the pointer was left, which is why pointer_ outlives a transfer.
        expect_pointer_ = !read;
        // Taken after advance(), so the bytes of a multi-byte value come from one moment even if
        // time passes between them.
        if (read)
            snapshot_ = regs_;
        return true;
    }
    bool i2c_write(uint8_t byte) override {
        advance();
        if (expect_pointer_) {
            expect_pointer_ = false;
            // A pointer past the last register is refused and the earlier pointer is kept.
            if (byte > kLastRegister) {
                ++naks_;
                return false;
            }
            pointer_ = byte;
            return true;
        }
        // The pointer increments after each byte and stops one past the last register. Further
        // bytes are still acknowledged, but write_register() drops and counts them.
        write_register(pointer_, byte);
        if (pointer_ <= kLastRegister)
            ++pointer_;
        return true;
    }
    uint8_t i2c_read() override {
        advance();
        uint8_t v = 0;
        if (pointer_ <= kLastRegister) {
            // Flags are read live and cleared by the read, so an event that comes after the start
            // condition is reported, not wiped unseen. Other registers come from the snapshot.
            // Past the end the read gives 0 and the pointer stays.
            const RegInfo& info = reg_info(pointer_);
            // One transfer reads one conversion round and one status, as the chip latches them.
            v = info.kind == RegKind::Flag ? regs_[pointer_] : snapshot_[pointer_];
            if (info.kind == RegKind::Flag)
                regs_[pointer_] = 0;
            ++pointer_;
        }
        return v;
    }
    void i2c_stop() override {}
    uint32_t max_scl_hz() const override { return 1000000; } // Fast-mode Plus

    // ---- control face ----
    void plug(uint32_t mv, uint32_t ma) {
        advance();
        usb_ = UsbSource{true, mv, ma};
        // Plugging in starts a new charge cycle even if the previous one had ended as done.
        term_done_ = false;
        refresh_status(true);
    }
    void unplug() {
        advance();
        usb_.plugged = false;
        refresh_status(true);
    }
    void set_load(uint32_t ma) {
        advance();
        load_ma_ = ma;
        refresh_status(true);
    }
    void set_battery_present(bool p) {
        advance();
        battery_.set_present(p);
        refresh_status(true);
    }
    void set_soc(double pct) {
        advance();
        battery_.set_soc_percent(pct);
        refresh_status(true);
    }
    void set_temperature(int32_t c) {
        advance();
        battery_.set_temperature(c);
        refresh_status(true);
    }
    void set_fault(uint16_t bits) {
        advance();
        forced_faults_ = bits;
        refresh_status(true);
    }
    // Looks at the live register without the side effects of a bus read: no flag is cleared, and
    // neither the pointer nor the transfer count moves.
    uint8_t peek(uint8_t a) {
        advance();
        return a <= kLastRegister ? regs_[a] : 0;
    }
    std::array<uint8_t, kRegisterCount> all() {
        advance();
        return regs_;
    }
    // Does not advance the model, so the charge is that of the last advance(); battery_current()
    // and input_current() do bring it up to now.
    const Battery& battery() const { return battery_; }
    const UsbSource& usb() const { return usb_; }
    double battery_current() {
        advance();
        return flow_.ibat_ma;
    }
    double input_current() {
        advance();
        return flow_.ibus_ma;
    }

    std::array<unsigned, kRegisterCount + 1> writes_{}; // the last: past 0x48
    unsigned dropped_ = 0, naks_ = 0;
    std::vector<Time> pulses_;

  private:
    // Two-byte values are stored high byte first, at the lower address.
    uint16_t reg16(uint8_t a) const { return uint16_t(regs_[a] << 8 | regs_[a + 1]); }
    void put16(uint8_t a, uint16_t v) {
        regs_[a] = uint8_t(v >> 8);
        regs_[a + 1] = uint8_t(v);
    }
    bool bit(uint8_t a, unsigned b) const { return regs_[a] >> b & 1u; }

    // Only control and status registers return to their reset values; flags and conversion results
    // survive. Status is provisional here, since the refresh that follows in both callers
    // overwrites it.
    void reset_registers() {
        for (unsigned a = 0; a < kRegisterCount; ++a)
            if (reg_info(uint8_t(a)).kind == RegKind::Control ||
                reg_info(uint8_t(a)).kind == RegKind::Status)
                regs_[a] = reg_info(uint8_t(a)).reset;
        term_done_ = false;
        wd_reset_at_ = now();
    }

    void write_register(uint8_t a, uint8_t v) {
        // Counted before the checks, so dropped writes are included. Addresses past the end share
        // the last slot.
        ++writes_[std::min<unsigned>(a, kRegisterCount)];
        if (a > kLastRegister || reg_info(a).kind != RegKind::Control) {
            ++dropped_;
            return;
        }
        const RegInfo& info = reg_info(a);
        const uint8_t old = regs_[a];
        uint8_t writable = info.writable;
        // Without a ship FET (SFET_PRESENT clear, as after power-on) its functions stay locked
        // at 0: the power switch (SDRV_CTRL, SDRV_DLY) and battery over-current (EN_BATOC).
        if (!bit(reg::kControl5, 7) && a == reg::kControl2)
            writable &= uint8_t(~0x07);
        // The new value decides here, not the stored one, so one write may set bit 7 and bit 0
        // together. For kControl2 above, bit 7 of kControl5 must already be set.
        if (!(v & 0x80) && a == reg::kControl5)
            writable &= uint8_t(~0x01);
        // Bits outside the mask keep their old value: old 0xA5, mask 0x0F and written 0x3C give
        // 0xAC.
        regs_[a] = uint8_t((old & ~writable) | (v & writable));
        // The masks above only stop new bits from being set. Clearing SFET_PRESENT must also
        // remove those set earlier, which the merge has just preserved.
        if (a == reg::kControl5 && !(v & 0x80)) {
            regs_[reg::kControl2] &= uint8_t(~0x07);
            regs_[a] &= uint8_t(~0x01);
        }
        switch (a) {
        case reg::kTermination:
            // The reset also covers the register just written, so the other bits of this write are
            // lost.
            if (v & 0x40) { // REG_RST
                reset_registers();
                trace("charger", "register reset");
            }
            break;
        case reg::kControl0:
            if ((old ^ regs_[a]) & 0x20)
                term_done_ = false;     // EN_CHG toggled: a new charge cycle
            regs_[a] &= uint8_t(~0x08); // FORCE_ICO
            break;
        case reg::kControl1:
            // Either the reset bit or a changed period in bits 2..0 restarts the count and clears
            // the expired state. Nothing else clears it.
            if (v & 0x08 || (old ^ regs_[a]) & 0x07) {
                wd_reset_at_ = now();
                wd_expired_ = false;
            }
            regs_[a] &= uint8_t(~0x08); // WD_RST
            arm_watchdog();
            break;
        case reg::kControl2:
            // Command bits such as this one clear themselves and read back as 0.
            regs_[a] &= uint8_t(~0x80); // FORCE_INDET
            power_switch_written();
            break;
        case reg::kAdcControl:
            // Only the change from off to on starts a conversion; writing the bit again while it
            // is set does not restart the round.
            if (!(old & 0x80) && (regs_[a] & 0x80))
                adc_started();
            break;
        default:
            break;
        }
        // Limits, enables and thresholds may have changed, so the flow is recomputed at once and
        // any status change raises its flag as part of the write.
        refresh_status(true);
    }

    // ---- power switch (SDRV_CTRL) ----
    void power_switch_written() {
        // Each write to this register withdraws the pending action and, if a mode is still set,
        // starts its delay over. Writing mode 0 therefore cancels a pending shutdown.
        cancel(sdrv_event_);
        const unsigned mode = regs_[reg::kControl2] >> 1 & 3u;
        if (mode == 0)
            return;
        const Time delay = bit(reg::kControl2, 0) ? 0 : kSdrvDelay;
        sdrv_event_ = after(delay, [this, mode] { power_switch(mode); });
    }
    void power_switch(unsigned mode) {
        advance();
        // A system reset goes ahead with or without a source. The two supply-off modes below are
        // refused while power is good, and their mode bits return to 0.
        if (mode == 3) {
            trace("charger", "system power reset");
            request_end(EndReason::Reset, "charger: system power reset (SDRV_CTRL)");
            return;
        }
        const char* what = mode == 1 ? "shutdown mode" : "ship mode";
        if (flow_.power_good) { // the adapter keeps the system up: nothing to enter
            regs_[reg::kControl2] &= uint8_t(~0x06);
            trace("charger", "%s refused: adapter present", what);
            return;
        }
        trace("charger", "%s: system supply off", what);
        request_end(
            EndReason::Idle, std::string("charger: ") + what + ", the system has no supply");
    }

    // ---- watchdog ----
    Time watchdog_period() const {
        // Indexed by bits 2..0 of kControl1: code 5 gives 40 s, and 0 means no watchdog.
        static constexpr Time kPeriods[8] = {
            0, 500 * kMs, 1 * kSec, 2 * kSec, 20 * kSec, 40 * kSec, 80 * kSec, 160 * kSec};
        return kPeriods[regs_[reg::kControl1] & 7u];
    }
    // The watchdog starts counting at the first start condition on the bus, even a refused one.
    // Later traffic does not restart it.
    void touched() {
        if (touched_)
            return;
        touched_ = true;
        wd_reset_at_ = now();
        arm_watchdog();
    }
    void arm_watchdog() {
        cancel(wd_event_);
        if (!touched_ || !watchdog_period())
            return;
        // The deadline counts from wd_reset_at_, not from now, so arming again without a restart
        // does not extend it.
        wd_event_ = at(wd_reset_at_ + watchdog_period(), [this] {
            advance();
            wd_expired_ = true;
            refresh_status(true);
        });
    }

    // ---- ADC ----
    Time adc_round() const {
        // Time for one pass over the enabled channels. The mask 0xFEF0 selects the 11
        // channel-disable bits: at 24 ms a channel a full round takes 264 ms, and with four
        // disabled 168 ms.
        static constexpr Time kChannel[4] = {24 * kMs, 12 * kMs, 6 * kMs, 3 * kMs};
        const uint16_t disabled =
            uint16_t(regs_[reg::kAdcDisable0] << 8 | regs_[reg::kAdcDisable1]);
        const unsigned off = unsigned(__builtin_popcount(disabled & 0xFEF0));
        return kChannel[regs_[reg::kAdcControl] >> 4 & 3u] * (11 - off);
    }
    void adc_started() {
        adc_started_at_ = now();
        adc_rounds_done_ = 0;
        regs_[reg::kStatus0 + 3] &= uint8_t(~0x20); // ADC_DONE_STAT
        if (bit(reg::kAdcControl, 6)) {             // one-shot
            cancel(adc_event_);
            // The model is advanced when the round ends, so the results show the flow at that
            // time, not at the start. The enable bit then clears itself.
            adc_event_ = after(adc_round(), [this] {
                advance();
                convert();
                regs_[reg::kAdcControl] &= uint8_t(~0x80);
                adc_done_ = true;
                refresh_status(true);
            });
        }
    }
    // Continuous conversion needs no events: the completed rounds are worked out from the elapsed
    // time whenever the model advances. With a 264 ms round, 1000 ms after the start gives 3
    // rounds. Several missed rounds need one convert(), because each would overwrite the one
    // before.
    void update_adc() {
        if (!bit(reg::kAdcControl, 7) || bit(reg::kAdcControl, 6))
            return;
        const Time round = adc_round();
        const uint64_t rounds = (now() - adc_started_at_) / round;
        if (rounds > adc_rounds_done_) {
            adc_rounds_done_ = rounds;
            convert();
        }
    }
    void convert() {
        const uint16_t off = uint16_t(regs_[reg::kAdcDisable0] << 8 | regs_[reg::kAdcDisable1]);
        auto put = [&](uint8_t a, unsigned dis_bit, double value) {
            // A disabled channel keeps its last result. Values are rounded to the nearest count
            // and stored as 16-bit two's complement, so -100 mA becomes 0xFF9C.
            if (!(off >> dis_bit & 1u))
                put16(a, uint16_t(int16_t(std::lround(value))));
        };
        put(reg::kIbusAdc, 15, flow_.ibus_ma);
        // Discharge current is sensed only with EN_IBAT (clear after power-on).
        put(reg::kIbatAdc,
            14,
            bit(reg::kControl5, 5) ? flow_.ibat_ma : std::max(flow_.ibat_ma, 0.0));
        put(reg::kVbusAdc, 13, flow_.vbus_mv);
        put(reg::kVbatAdc, 12, flow_.vbat_mv);
        put(reg::kVsysAdc, 11, flow_.vsys_mv);
        // The divisor is the size of one count, in percent of REGN: 58.93 percent at 25 degrees C
        // reads as 603. The die temperature below counts in half degrees, so 25 degrees reads as
        // 50.
        put(reg::kTsAdc, 10, flow_.ts_pct / 0.0976563);
        put(reg::kTdieAdc, 9, flow_.tdie_c / 0.5);
        put(reg::kDplusAdc, 7, 0);
        put(reg::kDminusAdc, 6, 0);
        put(reg::kVac2Adc, 5, 0);
        put(reg::kVac1Adc, 4, flow_.vbus_mv);
    }

    // ---- time ----
    void start_steps() {
        if (step_event_pending_)
            return;
        step_event_pending_ = true;
        step_event_ = after(kStep, [this] {
            // Cleared before advance(), so that the refresh inside it can schedule the next step.
            // Left set, it would end the stepping after one event.
            step_event_pending_ = false;
            advance();
        });
    }
    // Each slice uses the flow computed at its beginning, then recomputes it, so charge phases
    // change along the way. A gap of 2.5 s is taken as 1, 1 and 0.5 s. With no time elapsed the
    // loop does nothing, which makes repeated calls harmless.
    void advance() {
        const Time t = now();
        while (advanced_to_ < t) {
            const Time dt = std::min(kStep, t - advanced_to_);
            battery_.flow(flow_.ibat_ma, double(dt) / double(kSec));
            advanced_to_ += dt;
            refresh_status(true);
        }
        // After the loop, so that a finished round samples the flow of the present moment.
        update_adc();
    }

    // ---- the chip's decisions ----
    Flow compute() {
        Flow f;
        f.faults = forced_faults_;
        const double temp = battery_.params().temperature_c;
        // Beta equation in kelvin. At 25 degrees C the exponent is 0 and the thermistor has its
        // nominal 10 kohm.
        const double rntc = kNtcR25 * std::exp(kNtcBeta * (1.0 / (temp + 273.15) - 1.0 / 298.15));
        const double rlow = kRt2 * rntc / (kRt2 + rntc);
        // Without a battery there is no thermistor across RT2, which leaves the plain divider at
        // about 85.3 percent.
        f.ts_pct = battery_.present() ? 100.0 * rlow / (kRt1 + rlow) : 100.0 * kRt2 / (kRt1 + kRt2);
        const bool ts_ignore = bit(reg::kNtc1, 0);
        static constexpr double kCool[4] = {5, 10, 15, 20}, kWarm[4] = {40, 45, 50, 55};
        if (battery_.present() && !ts_ignore) {
            // Exactly 0 and 60 degrees still allow charging. Cold excludes cool and hot excludes
            // warm, so at most one of the four bits is set.
            f.ts_cold = temp < 0;
            f.ts_hot = temp > 60;
            f.ts_cool = !f.ts_cold && temp < kCool[regs_[reg::kNtc1] >> 6];
            f.ts_warm = !f.ts_hot && temp > kWarm[regs_[reg::kNtc1] >> 4 & 3u];
        }

        static constexpr double kVacOvp[4] = {26000, 22000, 12000, 7000};
        const double vsrc = usb_.plugged ? usb_.voltage_mv : 0;
        f.vbus_mv = vsrc;
        f.vbus_present = vsrc >= kVbusPresentMv;
        if (f.vbus_present && vsrc > kVacOvp[regs_[reg::kControl1] >> 4 & 3u])
            f.faults |= 0x41; // VBUS_OVP, VAC1_OVP
        f.poor_source = f.vbus_present && usb_.current_ma < kPoorSourceMa;
        f.power_good = f.vbus_present && !(f.faults & 0x41) && !f.poor_source;
        // Two levels of stopping: conv_ocp and tshut (0x0404) switch the converter off, so the
        // cell carries the load, while other faults may end only the charging. The overvoltage
        // bits 0x41 act through power_good.
        const uint16_t stopping = uint16_t(f.faults & ~0x0080); // all but IBAT_REG
        const bool converter = f.power_good && !bit(reg::kControl0, 2) && !(stopping & 0x0404);

        // Voltage and current codes count in steps of 10: 0x1A4 is 420, hence 4200 mV.
        const double vreg = (reg16(reg::kChargeVoltage) & 0x7FF) * 10.0;
        double ichg = (reg16(reg::kChargeCurrent) & 0x1FF) * 10.0;
        const double iindpm_reg = (reg16(reg::kInputCurrent) & 0x1FF) * 10.0;
        // A source weaker than IINDPM sags until the charger holds VBUS at VINDPM.
        const bool source_limits = usb_.current_ma < iindpm_reg;
        const double iindpm = std::min<double>(iindpm_reg, usb_.current_ma);
        const double vindpm = regs_[reg::kInputVoltage] * 100.0;
        const double iprechg = (regs_[reg::kPrecharge] & 0x3F) * 40.0;
        const double iterm = (regs_[reg::kTermination] & 0x1F) * 40.0;
        const double vrechg = 50.0 + (regs_[reg::kRecharge] & 0x0F) * 50.0;
        const double vsysmin = 2500.0 + (regs_[reg::kMinSysVoltage] & 0x3F) * 250.0;
        static constexpr double kLowv[4] = {0.15, 0.622, 0.667, 0.714};
        // The precharge limit is a share of the charge voltage: code 3 at 4200 mV gives 2998.8 mV.
        const double vbat_lowv = kLowv[regs_[reg::kPrecharge] >> 6] * vreg;

        double vreg_eff = vreg;
        static constexpr double kIset[4] = {0, 0.2, 0.4, 1.0};
        static constexpr double kVset[8] = {-1, 800, 600, 400, 300, 200, 100, 0};
        bool jeita_stop = f.ts_cold || f.ts_hot;
        // A cool or warm cell gets a reduced current, and a factor of 0 stops charging. Warm also
        // lowers the voltage limit: code 3 takes 400 mV off, so 4200 becomes 3800 mV.
        if (f.ts_cool) {
            ichg *= kIset[regs_[reg::kNtc0] >> 1 & 3u];
            jeita_stop |= ichg == 0;
        }
        if (f.ts_warm) {
            ichg *= kIset[regs_[reg::kNtc0] >> 3 & 3u];
            const double drop = kVset[regs_[reg::kNtc0] >> 5];
            jeita_stop |= ichg == 0 || drop < 0;
            // The table's -1 marks "stop charging", not a voltage; the max() keeps it from raising
            // the limit by 1 mV.
            vreg_eff -= std::max(drop, 0.0);
        }

        const double ocv = battery_.ocv_mv();
        // Used as a divisor in the taper below; the setting's lower bound of 1 milliohm keeps it
        // above 0.
        const double r = battery_.resistance_ohm();
        // Recharge: with a 4200 mV limit and a 200 mV threshold, a finished charge resumes once
        // the open-circuit voltage is below 4000 mV. Tested before the target is chosen, so
        // charging restarts in this same pass.
        if (term_done_ && ocv < vreg_eff - vrechg)
            term_done_ = false;
        // conv_ocp is left out of the last test because the converter is already off with it.
        const bool may_charge = converter && battery_.present() && bit(reg::kControl0, 5) &&
                                !jeita_stop && !(stopping & ~0x0004);
        double target = 0;
        if (may_charge && !term_done_) {
            if (ocv < kTrickleBelowMv) {
                f.chg_stat = 1;
                target = kTrickleMa;
            } else if (ocv < vbat_lowv) {
                f.chg_stat = 2;
                target = iprechg;
            } else if (ocv + ichg * r < vreg_eff) {
                f.chg_stat = 3;
                target = ichg;
            } else {
                f.chg_stat = 4;
                target = std::max(0.0, (vreg_eff - ocv) / r);
                // Compares the current the cell would take, before any input limit is applied, so
                // a weak source does not end the charge early.
                if (bit(reg::kControl0, 1) && target <= iterm) {
                    term_done_ = true;
                    target = 0;
                }
            }
        }
        if (may_charge && term_done_)
            f.chg_stat = 7;

        const double load = load_ma_;
        if (converter && vsrc >= vindpm) {
            // The cell's voltage moves with its own current: a few rounds settle the split of
            // the input power between the system and the cell.
            const double p_in_max = vsrc * iindpm * kEfficiency;
            // Power in microwatts (mV x mA): the load at the system voltage plus what goes into
            // the cell. A discharging cell adds nothing, hence the max().
            auto needs = [&](double ibat) {
                const double vbat = battery_.terminal_mv(ibat);
                return std::max(vsysmin, vbat) * load + vbat * std::max(ibat, 0.0);
            };
            double ibat = target;
            bool limited = false;
            if (!battery_.present()) {
                ibat = 0;
                limited = vsysmin * load > p_in_max;
            } else if (needs(target) > p_in_max) {
                limited = true;
                // The system is served first and the cell gets the remainder, which may be
                // negative: then the cell helps the source. With 2.25 W available, 1000 mA of load
                // and the cell near 3700 mV, the result is about -392 mA.
                for (int round = 0; round < 8; ++round) {
                    const double vbat = battery_.terminal_mv(ibat);
                    ibat = std::min(target, (p_in_max - std::max(vsysmin, vbat) * load) / vbat);
                }
            }
            (source_limits ? f.vindpm : f.iindpm) = limited;
            f.ibat_ma = battery_.present() ? ibat : 0;
            f.vbat_mv = battery_.terminal_mv(f.ibat_ma);
            f.vsys_mv = std::max(vsysmin, f.vbat_mv);
            f.vsys_min = battery_.present() && f.vbat_mv < vsysmin;
            // The cap matters when the cell helps out, since needs() then still counts the whole
            // load. Full use of a 5000 mV, 500 mA source gives 2250000 / (0.9 x 5000) = 500 mA.
            f.ibus_ma = std::min(needs(f.ibat_ma), p_in_max) / (kEfficiency * vsrc);
            // At 5 V and 500 mA a tenth of 2.5 W is lost, which puts the die 6.25 degrees above
            // the battery.
            f.tdie_c = temp + (f.ibus_ma * vsrc / 1e6) * (1 - kEfficiency) * kDieCPerW;
        } else {
            f.vindpm = converter; // the source sags below VINDPM: nothing is drawn
            f.ibat_ma = battery_.present() ? -load : 0;
            f.vbat_mv = battery_.terminal_mv(f.ibat_ma);
            f.vsys_mv = f.vbat_mv;
            f.tdie_c = temp;
        }
        if (battery_.soc_percent() <= 0 && f.ibat_ma < 0)
            f.ibat_ma = 0; // an empty cell gives nothing (the protection opens)
        return f;
    }

    // Status registers from the present flow, and the flags their changes raise.
    void refresh_status(bool raise) {
        flow_ = compute();
        const Flow& f = flow_;
        std::array<uint8_t, 7> s{};
        s[0] = uint8_t(
            f.iindpm << 7 | f.vindpm << 6 | wd_expired_ << 5 | f.power_good << 3 |
            f.vbus_present << 1 | f.vbus_present);
        s[1] = uint8_t(f.chg_stat << 5 | (f.power_good ? 0xB : 0) << 1);
        s[2] = uint8_t(battery_.present());
        s[3] = uint8_t(adc_done_ << 5 | f.vsys_min << 4);
        s[4] = uint8_t(f.ts_cold << 3 | f.ts_cool << 2 | f.ts_warm << 1 | f.ts_hot);
        s[5] = uint8_t(f.faults);
        s[6] = uint8_t(f.faults >> 8);
        std::array<uint8_t, 6> flags{};
        if (raise) {
            // The status registers still hold the previous state here and serve as the reference
            // for change detection, so they must be read before the new values are copied in.
            std::array<uint8_t, 7> o;
            std::copy_n(&regs_[reg::kStatus0], 7, o.begin());
            const uint8_t rise0 = uint8_t(~o[0] & s[0]), chg0 = uint8_t(o[0] ^ s[0]);
            // Bits 7..5 flag only on rising, bits 3..0 on either edge. A poor source has no status
            // bit of its own, so poor_ remembers the last state for it.
            flags[0] =
                uint8_t((rise0 & 0xE0) | (chg0 & 0x0F) | (f.poor_source && !poor_ ? 0x10 : 0));
            const uint8_t chg1 = uint8_t(o[1] ^ s[1]), chg2 = uint8_t(o[2] ^ s[2]);
            // Multi-bit fields collapse into one flag each: any change in the charge state, bits
            // 7..5, sets 0x80.
            flags[1] = uint8_t(
                (chg1 & 0xE0 ? 0x80 : 0) | (chg2 & 0xC0 ? 0x40 : 0) | (chg1 & 0x1E ? 0x10 : 0) |
                (~o[2] & s[2] & 0x04) | (chg2 & 0x01) << 1 | (~o[1] & s[1] & 0x01));
            flags[2] = uint8_t((~o[3] & s[3] & 0x20) | ((o[3] ^ s[3]) & 0x10));
            flags[3] = uint8_t((o[4] ^ s[4]) & 0x1F);
            // Temperature bits flag on entering and on leaving a range; the fault bits below flag
            // only when a fault appears.
            flags[4] = uint8_t(~o[5] & s[5]);
            flags[5] = uint8_t(~o[6] & s[6]);
        } else {
            flags[4] = s[5]; // a fault present from power-on has its flag
            flags[5] = s[6];
        }
        poor_ = f.poor_source;
        std::copy(s.begin(), s.end(), &regs_[reg::kStatus0]);
        // Every unmasked event pulses, also one whose flag the host has not read yet.
        bool pulse = false;
        for (unsigned i = 0; i < 6; ++i) {
            // Flags accumulate until the host reads them, but only those new in this pass can
            // cause a pulse.
            regs_[reg::kFlag0 + i] |= flags[i];
            pulse |= (flags[i] & ~regs_[reg::kMask0 + i]) != 0;
        }
        if (pulse)
            int_pulse();
        // With the source in, the cell's current moves its state: step on time. Without it,
        // or with no current, nothing changes until the next access or event.
        if (usb_.plugged && flow_.ibat_ma != 0)
            start_steps();
    }

    // Events that come while the line is low join the pulse in progress, so pulses_ may hold fewer
    // entries than there were events.
    void int_pulse() {
        if (int_low_)
            return;
        int_low_ = true;
        pulses_.push_back(now());
        trace("charger", "INT pulse");
        gpio::drive(int_line_.port, int_line_.pin, false);
        after(kIntPulse, [this] {
            int_low_ = false;
            gpio::drive(int_line_.port, int_line_.pin, true);
        });
    }

    Battery battery_;
    UsbSource usb_;
    uint32_t load_ma_;
    std::array<uint8_t, kRegisterCount> regs_{}, snapshot_{};
    // The flow in force since advanced_to_; the next advance() integrates it over the time passed.
    Flow flow_;
    BoardPin int_line_;
    uint16_t forced_faults_ = 0;
    // Negative means no limit on acknowledged transfers.
    int64_t nak_after_ = -1;
    uint64_t transfers_ = 0;
    uint8_t pointer_ = 0;
    bool expect_pointer_ = false;
    bool term_done_ = false, wd_expired_ = false, adc_done_ = false, poor_ = false;
    bool int_low_ = false, touched_ = false, step_event_pending_ = false;
    // advanced_to_ is the moment up to which the cell's charge has been integrated.
    Time advanced_to_ = 0, wd_reset_at_ = 0, adc_started_at_ = 0;
    uint64_t adc_rounds_done_ = 0;
    EventId sdrv_event_ = 0, wd_event_ = 0, adc_event_ = 0, step_event_ = 0;
};

// Owns the chip; empty when the board has none. The I2C bus and the chip's own events hold plain
// pointers to it.
std::unique_ptr<Bq25798> g_chip;

// Access for the functions below that need a chip. The dereference relies on end_boot() not
// returning.
Bq25798& chip() {
    if (!g_chip)
        end_boot(EndReason::Error, "charger: the board has no charger (charger.absent=1)");
    return *g_chip;
}

} // namespace

bool present() {
    return g_chip != nullptr;
}
void plug(uint32_t voltage_mv, uint32_t current_ma) {
    chip().plug(voltage_mv, current_ma);
}
void unplug() {
    chip().unplug();
}
void set_load_ma(uint32_t ma) {
    chip().set_load(ma);
}
void set_battery_present(bool p) {
    chip().set_battery_present(p);
}
void set_battery_soc(double percent) {
    chip().set_soc(percent);
}
void set_battery_temperature(int32_t c) {
    chip().set_temperature(c);
}
const Battery& battery() {
    return chip().battery();
}
const UsbSource& usb() {
    return chip().usb();
}
void set_fault(uint16_t bits) {
    chip().set_fault(bits);
}
uint8_t peek(uint8_t address) {
    return chip().peek(address);
}
std::array<uint8_t, kRegisterCount> registers() {
    return chip().all();
}
unsigned writes(uint8_t address) {
    return chip().writes_[std::min<unsigned>(address, kRegisterCount)];
}
unsigned dropped_writes() {
    return chip().dropped_;
}
unsigned naks() {
    return chip().naks_;
}
const std::vector<Time>& int_pulses() {
    return chip().pulses_;
}
double battery_current_ma() {
    return chip().battery_current();
}
double input_current_ma() {
    return chip().input_current();
}

} // namespace sim::charger

namespace sim {

void install_charger() {
    // Dropped first, so that a boot with charger.absent does not keep the previous chip.
    charger::g_chip.reset();
    // The board's pull-up holds the open-drain line high, with or without the chip.
    const BoardPin int_line = board::line(board::device("charger"), "INT");
    gpio::drive(int_line.port, int_line.pin, true);
    if (setting_flag("charger.absent"))
        return;
    charger::BatteryParams bp;
    bp.present = setting_flag("battery.present");
    bp.capacity_mah = uint32_t(setting_number("battery.capacity_mah"));
    bp.resistance_mohm = uint32_t(setting_number("battery.resistance_mohm"));
    bp.temperature_c = int32_t(setting_number("battery.temp_c"));
    charger::UsbSource usb;
    usb.plugged = setting_flag("usb.plugged");
    usb.voltage_mv = uint32_t(setting_number("usb.voltage_mv"));
    usb.current_ma = uint32_t(setting_number("usb.current_ma"));
    // Built after the line has been driven high: a fault present from the start pulses INT inside
    // the constructor, and driving the line afterwards would cut that pulse short.
    charger::g_chip = std::make_unique<charger::Bq25798>(
        bp,
        double(setting_number("battery.soc")),
        usb,
        uint32_t(setting_number("battery.load_ma")));
    const board::BoardDevice& wiring = board::device("charger");
    const auto address = uint8_t(std::stoul(wiring.address, nullptr, 16));
    if (address != charger::kAddress)
        end_boot(EndReason::Error, "charger: the board table puts it at another address");
    i2c1_model()->attach(address, charger::g_chip.get());
    if (setting_given("usb.plug_at_ms")) {
        // Copied into the event, because usb is a local that is gone when the event runs.
        const uint32_t mv = usb.voltage_mv, ma = usb.current_ma;
        at(Time(setting_number("usb.plug_at_ms")) * kMs, [mv, ma] { charger::plug(mv, ma); });
    }
    if (setting_given("battery.remove_at_ms"))
        at(Time(setting_number("battery.remove_at_ms")) * kMs,
           [] { charger::set_battery_present(false); });
    // Counterpart of the test in the constructor, which leaves the fault out when a time is given.
    if (setting_given("charger.fault_at_ms") && !setting_name("charger.fault").empty()) {
        const uint16_t bits = charger::fault_bit(setting_name("charger.fault"));
        at(Time(setting_number("charger.fault_at_ms")) * kMs, [bits] { charger::set_fault(bits); });
    }
    if (setting_given("usb.unplug_at_ms"))
        at(Time(setting_number("usb.unplug_at_ms")) * kMs, [] { charger::unplug(); });
}

} // namespace sim
