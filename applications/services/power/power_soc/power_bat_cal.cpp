// The calibration file: a 16-byte header, then the curves. Everything in it is outside input:
// each fault is one log line and a null result, nothing is kept of a refused file.
#include "power_soc.h"

#include <core/check.h>
#include <core/log.h>

#include <stdlib.h>
#include <string.h>

#define TAG "PowerSoc"

namespace {

// Seven characters without a terminating zero, so it has to be compared with memcmp and its size,
// not as a string.
constexpr char kSignature[7] = {'m', 'i', 'b', 'a', 'c', 'a', 'l'};
constexpr uint8_t kVersion = 0;

// Low byte first, put together from single bytes, so neither alignment nor the processor's byte
// order matters: B8 0B gives 0x0BB8, which is 3000.
uint16_t get_u16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

} // namespace

// The source is reached only through the read callback, which must return the number of bytes it
// delivered. The caller owns the result and releases it with power_free_bat_calibration.
PowerBatCalibration*
power_read_bat_calibration(PowerBatCalRead read, void* context, const char* path) {
    vela_check(read);
    vela_check(path);
    uint8_t raw[POWER_BAT_CAL_HEADER_SIZE];
    if (read(context, raw, sizeof(raw)) != sizeof(raw)) {
        vela_log_print_format(VelaLogLevelError, TAG, "Incomplete header: %s", path);
        return NULL;
    }
    PowerBatCalHeader header;
    // Fields are picked from the raw bytes by offset instead of copying the struct whole, so
    // padding in PowerBatCalHeader cannot shift them.
    memcpy(header.signature, raw, sizeof(header.signature));
    header.version = raw[7];
    header.tolerance = get_u16(raw + 8);
    header.current_range = get_u16(raw + 10);
    header.percent_points = get_u16(raw + 12);
    header.current_points = get_u16(raw + 14);

    if (memcmp(header.signature, kSignature, sizeof(kSignature)) != 0) {
        vela_log_print_format(VelaLogLevelError, TAG, "Signature mismatch: %s", path);
        return NULL;
    }
    if (header.version != kVersion) {
        vela_log_print_format(
            VelaLogLevelError,
            TAG,
            "Unsupported version: %s declares %hhu, we only support %d",
            path,
            header.version,
            kVersion);
        return NULL;
    }
    // The estimate needs two end points and two inner ones per curve, one curve at least, and a
    // range to divide by.
    if (header.percent_points < 4) {
        vela_log_print_format(
            VelaLogLevelError,
            TAG,
            "Too few percent points: %s declares %hu, at least 4 needed",
            path,
            header.percent_points);
        return NULL;
    }
    if (header.current_points < 1 || header.current_range < 1) {
        vela_log_print_format(
            VelaLogLevelError,
            TAG,
            "No current range: %s declares %hu curves over +/-%humA",
            path,
            header.current_points,
            header.current_range);
        return NULL;
    }
    // A curve stores its first two and last two points in two bytes each and the other points as
    // one-byte steps: 8 + (points - 4) = points + 4. With 21 points that is 25 bytes, and 21 such
    // curves take 525.
    const size_t curves_size = (header.percent_points + 4u) * size_t{header.current_points};
    if (curves_size > POWER_BAT_CAL_MAX_CURVES_SIZE) {
        vela_log_print_format(
            VelaLogLevelError,
            TAG,
            "Curves too large: %s declares %lu bytes, at most %d",
            path,
            static_cast<unsigned long>(curves_size),
            POWER_BAT_CAL_MAX_CURVES_SIZE);
        return NULL;
    }

    uint8_t* curves = static_cast<uint8_t*>(malloc(curves_size));
    // A short read refuses the file, and the buffer is freed as nothing else owns it yet. Bytes
    // after the curves are not looked at.
    if (read(context, curves, curves_size) != curves_size) {
        vela_log_print_format(VelaLogLevelError, TAG, "Incomplete curves: %s", path);
        free(curves);
        return NULL;
    }

    vela_log_print_format(
        VelaLogLevelInfo,
        TAG,
        "Loaded cal: -%hdmA<=I<=%hdmA, Istep=%hdmA, %%step=%hd%%, tol=+/-%hd%%",
        static_cast<short>(header.current_range),
        static_cast<short>(header.current_range),
        static_cast<short>(2 * header.current_range / header.current_points),
        static_cast<short>(100 / header.percent_points),
        static_cast<short>(header.tolerance));
    PowerBatCalibration* cal =
        static_cast<PowerBatCalibration*>(malloc(sizeof(PowerBatCalibration)));
    // From here the calibration owns the buffer.
    cal->curves = curves;
    cal->percent_points = header.percent_points;
    cal->current_points = header.current_points;
    cal->current_range = header.current_range;
    cal->tolerance = header.tolerance;
    // Marks curves and struct as heap memory, which power_free_bat_calibration insists on.
    cal->is_in_flash = false;
    return cal;
}

void power_free_bat_calibration(PowerBatCalibration* cal) {
    vela_check(cal);
    // The built-in table is constant data that never came from malloc, so trying to free it stops
    // here.
    vela_check(!cal->is_in_flash);
    // The curves go first, because their pointer is stored in the struct freed next.
    free(const_cast<uint8_t*>(cal->curves));
    free(cal);
}
