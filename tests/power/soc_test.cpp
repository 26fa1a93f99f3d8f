// The state-of-charge estimate with the built-in curves and with calibration files given as bytes
// (host runtime, no boot). Expected values are the measured curves' literals and the rules of the
// estimate worked by hand; every log line the code under test writes is captured.
#include <power_soc.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {
// Shared by all tests in this program and not emptied between them, so a test that counts lines or
// reads the first one clears it just before the call it examines.
std::vector<std::string> g_log;
}

// Every log line of the firmware code linked here, as "[tag] text".
extern "C" void __wrap_vela_log_print_format(int level, const char* tag, const char* format, ...) {
    (void)level;
    // vsnprintf cuts a longer message to 511 characters plus the terminator, so an expected line
    // beyond that could not match.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // The level is dropped, so these tests pin a line's tag and text but not its severity.
    g_log.push_back(std::string("[") + tag + "] " + text);
}

namespace {

// The measured curves, as printed in the datasheet of the cell maker (mV at 0, 5, ..., 100 %).
struct MeasuredCurve {
    int current_ma;
    // 21 entries, so index p stands for 5 x p percent; index 13, for example, is 65 %.
    std::vector<int> mv;
};
// The order matters: rising current in steps of 1500 mA. The neighbour test finds its curves by
// position, and measured_file() writes them as rows in this order.
const std::vector<MeasuredCurve> kMeasured = {
    {-3000, {2643, 2738, 2849, 2956, 3034, 3094, 3141, 3190, 3239, 3288, 3336,
             3384, 3419, 3472, 3512, 3560, 3609, 3649, 3678, 3705, 3893}},
    {-1500, {2832, 2998, 3099, 3191, 3265, 3326, 3372, 3422, 3471, 3521, 3570,
             3619, 3662, 3709, 3750, 3802, 3852, 3892, 3916, 3937, 4063}},
    {0, {3026, 3251, 3338, 3412, 3475, 3530, 3573, 3619, 3663, 3709, 3755,
         3801, 3845, 3884, 3924, 3974, 4020, 4056, 4076, 4094, 4173}},
    {1500, {3227, 3498, 3568, 3617, 3664, 3708, 3744, 3779, 3814, 3853, 3892,
            3931, 3969, 3999, 4033, 4074, 4113, 4143, 4157, 4176, 4223}},
    {3000, {3433, 3737, 3787, 3807, 3833, 3859, 3885, 3904, 3925, 3950, 3980,
            4008, 4032, 4053, 4077, 4104, 4133, 4151, 4160, 4182, 4213}},
};

// An independent reading of the row format: 2 + 2 bytes LE, int8 steps, 2 + 2 bytes LE.
std::vector<int> decode_row(const uint8_t* row, int points) {
    // A row takes points + 4 bytes: four points of two bytes and points - 4 steps of one byte. For
    // 21 points that is 8 + 17 = 25.
    std::vector<int> mv(points);
    auto u16 = [&](int at) { return row[at] | (row[at + 1] << 8); };
    mv[0] = u16(0);
    mv[1] = u16(2);
    // Only the inner points are steps from the point before. The outer ones are absolute, as their
    // gaps can exceed the 127 an int8 holds: 3026 to 3251 mV at rest is 225.
    for (int p = 2; p < points - 2; p++)
        mv[p] = mv[p - 1] + static_cast<int8_t>(row[4 + p - 2]);
    // The steps start at byte 4 and number points - 4, so the closing pair starts at byte offset
    // points, 21 for a built-in row.
    mv[points - 2] = u16(points);
    mv[points - 1] = u16(points + 2);
    return mv;
}

// The bucket is not range-checked; the built-in table has rows 0 to 20.
std::vector<int> crude_row(int bucket) {
    const PowerBatCalibration* cal = power_get_crude_calibration();
    return decode_row(cal->curves + bucket * (cal->percent_points + 4), cal->percent_points);
}

TEST(CrudeCalibration, ShapeAndMeasuredCurves) {
    const PowerBatCalibration* cal = power_get_crude_calibration();
    EXPECT_EQ(cal->percent_points, 21);
    EXPECT_EQ(cal->current_points, 21);
    EXPECT_EQ(cal->current_range, 3000);
    EXPECT_EQ(cal->tolerance, 10);
    EXPECT_TRUE(cal->is_in_flash);
    // 21 curves over -3000 to 3000 mA lie 300 mA apart, so -1500 mA is row 1500 / 300 = 5 and the
    // measured curves are rows 0, 5, 10, 15 and 20.
    for (const MeasuredCurve& m : kMeasured)
        EXPECT_EQ(crude_row((m.current_ma + 3000) / 300), m.mv) << m.current_ma << " mA";
}

// The filled curves lie between their measured neighbours and rise with the charge.
TEST(CrudeCalibration, FilledCurvesBetweenNeighboursAndRising) {
    for (int b = 0; b < 21; b++) {
        std::vector<int> row = crude_row(b);
        for (int p = 1; p < 21; p++)
            EXPECT_GT(row[p], row[p - 1]) << "bucket " << b << " point " << p;
        // Rows divisible by 5 are the measured ones, compared exactly in the test above. Skipping
        // them also keeps b / 5 + 1 inside kMeasured, since row 20 would ask for a sixth curve.
        if (b % 5 == 0)
            continue;
        std::vector<int> below = kMeasured[b / 5].mv, above = kMeasured[b / 5 + 1].mv;
        for (int p = 0; p < 21; p++) {
            // The curve for the higher current is not higher everywhere: at 100 % it is 4223 mV
            // for 1500 mA but 4213 for 3000. Hence min and max rather than below and above.
            EXPECT_GE(row[p], std::min(below[p], above[p])) << "bucket " << b << " point " << p;
            EXPECT_LE(row[p], std::max(below[p], above[p])) << "bucket " << b << " point " << p;
        }
    }
}

struct Reading {
    const char* name;
    int32_t mv, ma;
    uint8_t percent;
    const char* trace; // the estimate's trace line, or null
};
// GoogleTest finds this overload by the argument's type and shows the case name instead of a dump
// of the struct's bytes.
void PrintTo(const Reading& r, std::ostream* os) {
    *os << r.name;
}
class CrudeEstimate : public testing::TestWithParam<Reading> {};

TEST_P(CrudeEstimate, PercentAndTrace) {
    const Reading r = GetParam();
    g_log.clear();
    EXPECT_EQ(power_get_battery_charge(power_get_crude_calibration(), r.mv, r.ma), r.percent);
    // An assertion that ends the test, because g_log[0] below must not be read from an empty log.
    // It also holds for cases with a null trace: they still have to log exactly one line.
    ASSERT_EQ(g_log.size(), 1u);
    if (r.trace) {
        EXPECT_EQ(g_log[0], std::string("[PowerSoc] ") + r.trace);
    }
}

// The trace shows the voltage after the charging offset and its distance to the chosen point: 3900
// mV at 1500 mA becomes 3890, 2 mV from the 3892 of 50 %. The band is the level plus or minus a
// tenth, truncated and not capped at 100: 45 gives 40.5 and 49.5, shown as 40 and 49. The bucket
// is rounded before its range check: -3100 mA gives -0.33, hence bucket 0 without a remark, while
// -3200 gives -0.67, rounds to -1 and is clamped.
INSTANTIATE_TEST_SUITE_P(
    Readings,
    CrudeEstimate,
    testing::Values(
        Reading{"HalfAtRest", 3755, 0, 50, "3755mV, 0mA => 50% (45%..55%), Ibkt=10, ΔmV=0"},
        Reading{"EmptyAtRest", 3026, 0, 0, "3026mV, 0mA => 0% (0%..0%), Ibkt=10, ΔmV=0"},
        Reading{"BelowEmpty", 2500, 0, 0, nullptr},
        Reading{"FullAtRest", 4173, 0, 100, "4173mV, 0mA => 100% (90%..110%), Ibkt=10, ΔmV=0"},
        Reading{"AboveFull", 4400, 0, 100, nullptr},
        Reading{"Charging1500", 3900, 1500, 50, "3890mV, 1500mA => 50% (45%..55%), Ibkt=15, ΔmV=2"},
        Reading{
            "BeyondRangeClamped",
            2643,
            -3200,
            0,
            "2643mV, -3200mA => 0% (0%..0%), Ibkt=0 (out of range), ΔmV=0"},
        Reading{"JustInsideRange", 2643, -3100, 0, "2643mV, -3100mA => 0% (0%..0%), Ibkt=0, ΔmV=0"},
        Reading{
            "BeyondTopClamped",
            4223,
            3200,
            100,
            "4213mV, 3200mA => 100% (90%..110%), Ibkt=20 (out of range), ΔmV=0"},
        // 3732 mV is 23 mV from both 3709 (45 %) and 3755 (50 %): the lower level stays.
        Reading{"TieGivesLower", 3732, 0, 45, "3732mV, 0mA => 45% (40%..49%), Ibkt=10, ΔmV=23"},
        // From 2 mA on the reading counts as charging and loses 10 mV: 3732 again, a tie.
        Reading{"ChargingOffset", 3742, 2, 45, "3732mV, 2mA => 45% (40%..49%), Ibkt=10, ΔmV=23"},
        Reading{"NoOffsetBelow2mA", 3742, 1, 50, "3742mV, 1mA => 50% (45%..55%), Ibkt=10, ΔmV=13"},
        // 10 + 10 x 150 / 3000 = 10.5 rounds away from zero to bucket 11 (300 mA).
        Reading{"HalfBucketUp", 3792, 150, 50, "3782mV, 150mA => 50% (45%..55%), Ibkt=11, ΔmV=0"},
        // 10 - 0.5 = 9.5 rounds to 10, not 9.
        Reading{
            "HalfBucketDown", 3755, -150, 50, "3755mV, -150mA => 50% (45%..55%), Ibkt=10, ΔmV=0"}));

// The call runs in a child process, so its crash does not end the test run; the text is matched
// against what the child writes to stderr.
TEST(CrudeEstimateMisuse, NullCalibrationCrashes) {
    EXPECT_DEATH(power_get_battery_charge(nullptr, 3700, 0), "vela_check failed");
}

// ---- calibration files as bytes ----

struct Bytes {
    std::string data;
    // Read position, moved on by read_bytes(), so each load needs a fresh Bytes.
    size_t at = 0;
};
// Reader callback for the loader. At the end of the data it returns fewer bytes than asked, then
// 0, which is how the truncated files below show themselves.
size_t read_bytes(void* context, void* buffer, size_t size) {
    Bytes* b = static_cast<Bytes*>(context);
    size_t n = std::min(size, b->data.size() - b->at);
    std::memcpy(buffer, b->data.data() + b->at, n);
    b->at += n;
    return n;
}

std::string u16le(int v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

// A file of the five measured curves (-3000 .. 3000 mA in 1500 mA steps), written by hand.
std::string measured_file(
    const std::string& signature = "mibacal",
    int version = 0,
    int percent_points = 21,
    int current_points = 5) {
    // The header is 16 bytes: 7 of signature, 1 of version and four 16-bit values. The version is
    // appended as a string of length one so that a zero byte is kept. The arguments change only
    // the header; the five curves that follow stay the same.
    std::string f = signature + std::string(1, static_cast<char>(version)) + u16le(10) +
                    u16le(3000) + u16le(percent_points) + u16le(current_points);
    for (const MeasuredCurve& m : kMeasured) {
        f += u16le(m.mv[0]) + u16le(m.mv[1]);
        // The inverse of decode_row(): points 2 to 18 become 17 signed steps, between two absolute
        // points at either end.
        for (int p = 2; p < 19; p++)
            f += static_cast<char>(static_cast<int8_t>(m.mv[p] - m.mv[p - 1]));
        f += u16le(m.mv[19]) + u16le(m.mv[20]);
    }
    return f;
}

TEST(CalibrationFile, MeasuredCurvesLoadAndEstimate) {
    Bytes b{measured_file()};
    // Checks the builder itself, since the truncated cases below cut at offsets counted from this
    // layout.
    ASSERT_EQ(b.data.size(), 16u + 5 * 25);
    g_log.clear();
    PowerBatCalibration* cal = power_read_bat_calibration(read_bytes, &b, "/bkp/x.bat_cal");
    ASSERT_NE(cal, nullptr);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(
        g_log[0], "[PowerSoc] Loaded cal: -3000mA<=I<=3000mA, Istep=1200mA, %step=4%, tol=+/-10%");
    // Unlike the built-in calibration, a loaded one belongs to the caller, who hands it to
    // power_free_bat_calibration().
    EXPECT_FALSE(cal->is_in_flash);
    EXPECT_EQ(cal->current_points, 5);
    // Two buckets either side of the middle: 0 mA is bucket 2, +1500 mA bucket 3.
    EXPECT_EQ(power_get_battery_charge(cal, 3755, 0), 50);
    EXPECT_EQ(power_get_battery_charge(cal, 3900, 1500), 50);
    // Bucket 0, and no offset as the current is negative: 3480 mV is 8 from the 3472 of 65 % and
    // 32 from the 3512 of 70 %.
    EXPECT_EQ(power_get_battery_charge(cal, 3480, -3000), 65);
    power_free_bat_calibration(cal);
}

struct BadFile {
    const char* name;
    std::string data;
    const char* line;
};
void PrintTo(const BadFile& f, std::ostream* os) {
    *os << f.name;
}
// Each case is a file with one fault and the single line, without its tag, that the loader must
// log while returning null.
class CalibrationFileRefused : public testing::TestWithParam<BadFile> {};

TEST_P(CalibrationFileRefused, OneLineAndNothingKept) {
    const BadFile f = GetParam();
    Bytes b{f.data};
    g_log.clear();
    EXPECT_EQ(power_read_bat_calibration(read_bytes, &b, "/bkp/f.bat_cal"), nullptr);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0], std::string("[PowerSoc] ") + f.line);
}

// The truncated cases stop one byte before a boundary: 15 of 16 header bytes, 140 of 141 in all.
// Four percent points is the least a row can hold, two absolute ones at each end. The oversized
// case is 65535 x (65535 + 4) = 4295098365 bytes, more than 32 bits can hold, so the logged figure
// is right only if the size is computed in a wider type.
INSTANTIATE_TEST_SUITE_P(
    Faults,
    CalibrationFileRefused,
    testing::Values(
        BadFile{"Empty", "", "Incomplete header: /bkp/f.bat_cal"},
        BadFile{
            "HeaderOneShort", measured_file().substr(0, 15), "Incomplete header: /bkp/f.bat_cal"},
        BadFile{"HeaderOnly", measured_file().substr(0, 16), "Incomplete curves: /bkp/f.bat_cal"},
        BadFile{
            "CurvesOneShort",
            measured_file().substr(0, 16 + 125 - 1),
            "Incomplete curves: /bkp/f.bat_cal"},
        BadFile{"Signature", measured_file("mibacaL"), "Signature mismatch: /bkp/f.bat_cal"},
        BadFile{
            "SignatureFirstByte", measured_file("Mibacal"), "Signature mismatch: /bkp/f.bat_cal"},
        BadFile{
            "Version",
            measured_file("mibacal", 1),
            "Unsupported version: /bkp/f.bat_cal declares 1, we only support 0"},
        BadFile{
            "Version255",
            measured_file("mibacal", 255),
            "Unsupported version: /bkp/f.bat_cal declares 255, we only support 0"},
        BadFile{
            "ThreePercentPoints",
            measured_file("mibacal", 0, 3),
            "Too few percent points: /bkp/f.bat_cal declares 3, at least 4 needed"},
        BadFile{
            "NoCurves",
            measured_file("mibacal", 0, 21, 0),
            "No current range: /bkp/f.bat_cal declares 0 curves over +/-3000mA"},
        BadFile{
            "CurvesBeyondTheHeap",
            measured_file("mibacal", 0, 65535, 65535),
            "Curves too large: /bkp/f.bat_cal declares 4295098365 bytes, at most 8192"}));

TEST(CalibrationFile, ExtraBytesAfterTheCurvesAreIgnored) {
    // The 8 extra bytes follow a complete 141-byte file, so a load must not depend on the reader
    // being at its end.
    Bytes b{measured_file() + "trailing"};
    PowerBatCalibration* cal = power_read_bat_calibration(read_bytes, &b, "/bkp/x.bat_cal");
    ASSERT_NE(cal, nullptr);
    power_free_bat_calibration(cal);
}

} // namespace
