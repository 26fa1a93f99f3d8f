// The built-in calibration: 21 curves from -3000 to +3000 mA, 21 points each from 0 to 100 %.
// The rows at -3000, -1500, 0, 1500 and 3000 mA are the measured ones; the others are linear
// blends of their two measured neighbours (rounded to the mV), so each lies between them and
// rises with the charge as they do. The table is kept readable in mV and packed at compile time.
#include "power_soc.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

// 21 points make 20 steps, so neighbouring points lie 5 % apart.
constexpr size_t kPercentPoints = 21;
// The 20 steps between curves span 6000 mA, which puts the curves 300 mA apart.
constexpr size_t kCurrentPoints = 21;
// Bytes per packed curve, not points: four points of two bytes and 17 steps of one byte give 25.
constexpr size_t kRowSize = kPercentPoints + 4;

using Row = std::array<uint16_t, kPercentPoints>;

// Row r belongs to -3000 + 300 * r mA and column p to 5 * p %. Row 10, column 10 is therefore the
// voltage at 0 mA and 50 %, 3755 mV. A row added or moved would shift this relation for all that
// follow.
constexpr std::array<Row, kCurrentPoints> kCurvesMv = {{
    {2643, 2738, 2849, 2956, 3034, 3094, 3141, 3190, 3239, 3288, 3336,
     3384, 3419, 3472, 3512, 3560, 3609, 3649, 3678, 3705, 3893}, // -3000 mA
    {2681, 2790, 2899, 3003, 3080, 3140, 3187, 3236, 3285, 3335, 3383,
     3431, 3468, 3519, 3560, 3608, 3658, 3698, 3726, 3751, 3927}, // -2700 mA
    {2719, 2842, 2949, 3050, 3126, 3187, 3233, 3283, 3332, 3381, 3430,
     3478, 3516, 3567, 3607, 3657, 3706, 3746, 3773, 3798, 3961}, // -2400 mA
    {2756, 2894, 2999, 3097, 3173, 3233, 3280, 3329, 3378, 3428, 3476,
     3525, 3565, 3614, 3655, 3705, 3755, 3795, 3821, 3844, 3995}, // -2100 mA
    {2794, 2946, 3049, 3144, 3219, 3280, 3326, 3376, 3425, 3474, 3523,
     3572, 3613, 3662, 3702, 3754, 3803, 3843, 3868, 3891, 4029}, // -1800 mA
    {2832, 2998, 3099, 3191, 3265, 3326, 3372, 3422, 3471, 3521, 3570,
     3619, 3662, 3709, 3750, 3802, 3852, 3892, 3916, 3937, 4063}, // -1500 mA
    {2871, 3049, 3147, 3235, 3307, 3367, 3412, 3461, 3509, 3559, 3607,
     3655, 3699, 3744, 3785, 3836, 3886, 3925, 3948, 3968, 4085}, // -1200 mA
    {2910, 3099, 3195, 3279, 3349, 3408, 3452, 3501, 3548, 3596, 3644,
     3692, 3735, 3779, 3820, 3871, 3919, 3958, 3980, 4000, 4107}, // -900 mA
    {2948, 3150, 3242, 3324, 3391, 3448, 3493, 3540, 3586, 3634, 3681,
     3728, 3772, 3814, 3854, 3905, 3953, 3990, 4012, 4031, 4129}, // -600 mA
    {2987, 3200, 3290, 3368, 3433, 3489, 3533, 3580, 3625, 3671, 3718,
     3765, 3808, 3849, 3889, 3940, 3986, 4023, 4044, 4063, 4151}, // -300 mA
    {3026, 3251, 3338, 3412, 3475, 3530, 3573, 3619, 3663, 3709, 3755,
     3801, 3845, 3884, 3924, 3974, 4020, 4056, 4076, 4094, 4173}, // 0 mA
    {3066, 3300, 3384, 3453, 3513, 3566, 3607, 3651, 3693, 3738, 3782,
     3827, 3870, 3907, 3946, 3994, 4039, 4073, 4092, 4110, 4183}, // 300 mA
    {3106, 3350, 3430, 3494, 3551, 3601, 3641, 3683, 3723, 3767, 3810,
     3853, 3895, 3930, 3968, 4014, 4057, 4091, 4108, 4127, 4193}, // 600 mA
    {3147, 3399, 3476, 3535, 3588, 3637, 3676, 3715, 3754, 3795, 3837,
     3879, 3919, 3953, 3989, 4034, 4076, 4108, 4125, 4143, 4203}, // 900 mA
    {3187, 3449, 3522, 3576, 3626, 3672, 3710, 3747, 3784, 3824, 3865,
     3905, 3944, 3976, 4011, 4054, 4094, 4126, 4141, 4160, 4213}, // 1200 mA
    {3227, 3498, 3568, 3617, 3664, 3708, 3744, 3779, 3814, 3853, 3892,
     3931, 3969, 3999, 4033, 4074, 4113, 4143, 4157, 4176, 4223}, // 1500 mA
    {3268, 3546, 3612, 3655, 3698, 3738, 3772, 3804, 3836, 3872, 3910,
     3946, 3982, 4010, 4042, 4080, 4117, 4145, 4158, 4177, 4221}, // 1800 mA
    {3309, 3594, 3656, 3693, 3732, 3768, 3800, 3829, 3858, 3892, 3927,
     3962, 3994, 4021, 4051, 4086, 4121, 4146, 4158, 4178, 4219}, // 2100 mA
    {3351, 3641, 3699, 3731, 3765, 3799, 3829, 3854, 3881, 3911, 3945,
     3977, 4007, 4031, 4059, 4092, 4125, 4148, 4159, 4180, 4217}, // 2400 mA
    {3392, 3689, 3743, 3769, 3799, 3829, 3857, 3879, 3903, 3931, 3962,
     3993, 4019, 4042, 4068, 4098, 4129, 4149, 4159, 4181, 4215}, // 2700 mA
    {3433, 3737, 3787, 3807, 3833, 3859, 3885, 3904, 3925, 3950, 3980,
     4008, 4032, 4053, 4077, 4104, 4133, 4151, 4160, 4182, 4213}, // 3000 mA
}};

// Low byte first, the same order in which the file header is read: 3026 is 0x0BD2 and is stored as
// D2 0B.
constexpr void put_u16(std::array<uint8_t, kRowSize * kCurrentPoints>& out, size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v & 0xFF);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Every curve rises, and every inner step fits one signed byte.
constexpr bool encodable() {
    for (const Row& row : kCurvesMv) {
        for (size_t p = 1; p < kPercentPoints; p++) {
            // The operands are promoted to int, so a falling curve gives a negative number here
            // and not a large unsigned one.
            int diff = row[p] - row[p - 1];
            // Only points 2 to 18 are stored as steps and have to stay within 127. The first step
            // and the last two may be larger, as those points are stored in full: at 0 mA the
            // first step is 3251 - 3026 = 225. Equal neighbours are refused as well.
            if (diff <= 0 || (p >= 2 && p < kPercentPoints - 2 && diff > 127))
                return false;
        }
    }
    return true;
}
// A changed table that cannot be packed without loss stops the build, so pack needs no check of
// its own.
static_assert(encodable());

// Within a row, bytes 0 to 3 hold points 0 and 1, bytes 4 to 20 the steps to points 2 to 18, and
// bytes 21 to 24 points 19 and 20. The size computed for a calibration file follows the same sum.
constexpr std::array<uint8_t, kRowSize * kCurrentPoints> pack() {
    std::array<uint8_t, kRowSize * kCurrentPoints> out{};
    for (size_t r = 0; r < kCurrentPoints; r++) {
        const Row& row = kCurvesMv[r];
        size_t at = r * kRowSize;
        put_u16(out, at, row[0]);
        put_u16(out, at + 2, row[1]);
        for (size_t p = 2; p < kPercentPoints - 2; p++) {
            // Each step is relative to the point before it, so point p is point 1 plus all the
            // steps up to p. For row 10, which starts at byte 250, the first step is 3338 - 3251 =
            // 87 and lands in byte 254.
            int diff = row[p] - row[p - 1];
            out[at + 2 + p] = static_cast<uint8_t>(static_cast<int8_t>(diff));
        }
        // Point 19 is not stored as a step, so reading the upper end of a curve does not need the
        // sum of the steps.
        put_u16(out, at + kRowSize - 4, row[kPercentPoints - 2]);
        put_u16(out, at + kRowSize - 2, row[kPercentPoints - 1]);
    }
    return out;
}

constexpr std::array<uint8_t, kRowSize* kCurrentPoints> power_crude_cal_curves = pack();
// 21 curves of 25 bytes. A change of either count stops the build here until this number is
// changed too.
static_assert(power_crude_cal_curves.size() == 525);

// The 3000 must match the outermost rows of the table. The final true marks constant data, which
// makes power_free_bat_calibration refuse it.
const PowerBatCalibration power_crude_cal = {
    power_crude_cal_curves.data(), kPercentPoints, kCurrentPoints, 3000, 10, true};

} // namespace

// Everyone gets the same constant object, which lasts as long as the program; it is not to be
// freed or changed.
const PowerBatCalibration* power_get_crude_calibration(void) {
    return &power_crude_cal;
}
