// The battery's rules of the power service (host runtime, no boot): state thresholds, the events
// of a transition, the charge smoothing and its direction limits, the voltage filter, the charge
// limit band. Expected values are the thresholds and weights the service is built to, by hand.
#include <power_i.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// One transition: the state before, the charge in percent, whether the charger is charging, and
// the state that must follow.
struct Step {
    PowerBatteryState from;
    uint8_t charge;
    bool charging;
    PowerBatteryState to;
};
// gtest calls this to describe a failing parameter. The cast to int matters: a uint8_t would be
// streamed as a character.
void PrintTo(const Step& s, std::ostream* os) {
    *os << power_battery_state_text(s.from) << " at " << int(s.charge) << "%"
        << (s.charging ? " charging" : "");
}
class BatteryState : public testing::TestWithParam<Step> {};

TEST_P(BatteryState, Next) {
    const Step s = GetParam();
    EXPECT_EQ(power_battery_next_state(s.from, s.charge, s.charging), s.to);
}

constexpr PowerBatteryState N = PowerBatteryStateNormal, L = PowerBatteryStateLow,
                            C = PowerBatteryStateCritical;
// The rows pin both sides of each threshold. Normal drops to Low at 11 but Low returns to Normal
// only at 19, so a charge wavering between 12 and 18 leaves either state alone. Critical begins at
// 1 and is left at 9 for Low, or at 19 straight for Normal. While charging the result is Normal,
// even at 0 %.
INSTANTIATE_TEST_SUITE_P(
    Thresholds,
    BatteryState,
    testing::Values(
        Step{N, 13, false, N},
        Step{N, 12, false, N},
        Step{N, 11, false, L},
        Step{N, 2, false, L},
        Step{N, 1, false, C},
        Step{N, 0, false, C},
        Step{L, 12, false, L},
        Step{L, 18, false, L},
        Step{L, 19, false, N},
        Step{L, 2, false, L},
        Step{L, 1, false, C},
        Step{C, 8, false, C},
        Step{C, 9, false, L},
        Step{C, 18, false, L},
        Step{C, 19, false, N},
        Step{C, 0, false, C},
        Step{C, 0, true, N},
        Step{L, 5, true, N},
        Step{N, 0, true, N}));

TEST(BatteryState, TextsAndEvents) {
    EXPECT_STREQ(power_battery_state_text(N), "Normal");
    EXPECT_STREQ(power_battery_state_text(L), "Low");
    EXPECT_STREQ(power_battery_state_text(C), "Critical");
    // A value outside the three states still yields a printable text.
    EXPECT_STREQ(power_battery_state_text(static_cast<PowerBatteryState>(3)), "Unknown");
    // Literal numbers pin the event values: each state has an even start event followed by its odd
    // stop event, Normal 0 and 1, Low 2 and 3, Critical 4 and 5.
    EXPECT_EQ(power_battery_stop_event(N), 1);
    EXPECT_EQ(power_battery_start_event(N), 0);
    EXPECT_EQ(power_battery_stop_event(L), 3);
    EXPECT_EQ(power_battery_start_event(L), 2);
    EXPECT_EQ(power_battery_stop_event(C), 5);
    EXPECT_EQ(power_battery_start_event(C), 4);
}

// One filter step. A last value of -1 means there is no estimate yet; a positive current means
// charging, zero or negative means not charging.
struct Filter {
    const char* name;
    float last;
    uint8_t estimate;
    int32_t current_ma;
    float next;
};
void PrintTo(const Filter& f, std::ostream* os) {
    *os << f.name;
}
class ChargeFilter : public testing::TestWithParam<Filter> {};

TEST_P(ChargeFilter, Next) {
    const Filter f = GetParam();
    EXPECT_FLOAT_EQ(power_charge_filter(f.last, f.estimate, f.current_ma), f.next);
}

// A step moves a twentieth of the way to the estimate: from 50 towards 40 gives 50 - 10 * 0.05 =
// 49.5, and towards 70 gives 51. Moves against the current's direction are dropped, and zero
// current counts as discharging, so 60 at rest leaves 50. In the last row the estimate lies below
// 42.5 while charging, so the value stays.
INSTANTIATE_TEST_SUITE_P(
    DirectionLimits,
    ChargeFilter,
    testing::Values(
        Filter{"FirstEstimateTaken", -1.0f, 37, -500, 37.0f},
        Filter{"FirstEstimateTakenWhileCharging", -1.0f, 90, 800, 90.0f},
        Filter{"FallsAtRest", 50.0f, 40, 0, 49.5f},
        Filter{"FallsDischarging", 50.0f, 30, -700, 49.0f},
        Filter{"NoRiseAtRest", 50.0f, 60, 0, 50.0f},
        Filter{"NoRiseDischarging", 50.0f, 100, -1, 50.0f},
        Filter{"RisesCharging", 50.0f, 70, 1, 51.0f},
        Filter{"NoFallCharging", 50.0f, 10, 1200, 50.0f},
        Filter{"SameEstimateKeeps", 42.5f, 42, 1, 42.5f}));

TEST(ChargeFilter, DisplayedChargeFollowsTheCurrentsDirection) {
    // Noisy estimates: the shown charge never rises while discharging, never falls while charging.
    const uint8_t estimates[] = {60, 70, 55, 65, 50, 80, 45, 40, 90, 35};
    // Negative, so the first estimate, 60, is taken whole instead of being smoothed.
    float last = -1.0f;
    uint8_t shown = 0;
    // The second round carries on from the filtered value the first one left, with only the
    // current's sign changed.
    for (int round = 0; round < 2; round++) {
        const int32_t current = round == 0 ? -300 : 300;
        for (int i = 0; i < 50; i++) {
            last = power_charge_filter(last, estimates[i % 10], current);
            const uint8_t now = power_charge_round(last);
            // Only the very first step has no earlier shown value. The first charging step is
            // compared with the last discharging one, since the change of direction must not make
            // the charge drop either.
            if (i > 0 || round > 0) {
                if (current <= 0)
                    EXPECT_LE(now, shown) << "discharging, step " << i;
                else
                    EXPECT_GE(now, shown) << "charging, step " << i;
            }
            shown = now;
        }
    }
}

TEST(ChargeFilter, RoundsHalvesUp) {
    // 49.5 is exact in binary floating point, so this really tests the tie.
    EXPECT_EQ(power_charge_round(49.5f), 50);
    EXPECT_EQ(power_charge_round(49.49f), 49);
    EXPECT_EQ(power_charge_round(0.0f), 0);
    EXPECT_EQ(power_charge_round(100.0f), 100);
}

TEST(VoltageFilter, UnfilteredBelow2500ThenTenthOfEachReading) {
    // The previous value picks the branch: below 2500 the reading replaces it, from 2500 on it is
    // blended. So 2500 with a reading of 3500 gives 0.9 * 2500 + 0.1 * 3500 = 2600.
    EXPECT_FLOAT_EQ(power_voltage_filter(0.0f, 3700), 3700.0f);
    EXPECT_FLOAT_EQ(power_voltage_filter(2499.0f, 3700), 3700.0f);
    EXPECT_FLOAT_EQ(power_voltage_filter(2500.0f, 3500), 2600.0f);
    EXPECT_FLOAT_EQ(power_voltage_filter(3700.0f, 3800), 3710.0f);
}

struct Limit {
    int limit;
    uint8_t charge;
    PowerChargeLimitAction action;
};
void PrintTo(const Limit& l, std::ostream* os) {
    *os << "limit " << l.limit << " at " << int(l.charge) << "%";
}
class ChargeLimit : public testing::TestWithParam<Limit> {};

TEST_P(ChargeLimit, Action) {
    const Limit l = GetParam();
    EXPECT_EQ(power_charge_limit_action(l.limit, l.charge), l.action);
}

constexpr PowerChargeLimitAction Keep = PowerChargeLimitKeep, Stop = PowerChargeLimitStop,
                                 Start = PowerChargeLimitStart;
// Charging stops at the limit or above and starts again at ten points below it or less; in between
// nothing changes, which prevents rapid switching. For 80 that means stop at 80, keep from 71 to
// 79, start at 70. Limits of 100 and 10 ask for no action at either end tried, while 11 already
// has a full band: start at 1, keep at 2, stop at 11.
INSTANTIATE_TEST_SUITE_P(
    Band,
    ChargeLimit,
    testing::Values(
        Limit{100, 100, Keep},
        Limit{100, 0, Keep},
        Limit{10, 10, Keep},
        Limit{10, 0, Keep},
        Limit{80, 80, Stop},
        Limit{80, 95, Stop},
        Limit{80, 79, Keep},
        Limit{80, 71, Keep},
        Limit{80, 70, Start},
        Limit{80, 0, Start},
        Limit{11, 11, Stop},
        Limit{11, 1, Start},
        Limit{11, 2, Keep}));

TEST(ChargeStat, ChargingAndPdStart) {
    // CHG_STAT: 0 not, 1 trickle, 2 pre, 3 fast, 4 taper, 5 reserved, 6 top-off, 7 done.
    const bool charging[8] = {false, true, true, true, true, false, true, false};
    // This is not the same set as charging: trickle and pre-charge charge without starting PD, and
    // done starts it although charging has ended.
    const bool pd[8] = {false, false, false, true, true, false, true, true};
    for (uint8_t s = 0; s < 8; s++) {
        EXPECT_EQ(power_charge_stat_is_charging(s), charging[s]) << int(s);
        EXPECT_EQ(power_charge_stat_starts_pd(s), pd[s]) << int(s);
    }
}

} // namespace
