// Floating conversions f F e E g G. A double is m * 2^e exactly; its full decimal expansion is the
// integer N = m * 2^e (e >= 0) or N = m * 5^-e with -e decimals (e < 0), held in base 1e9. Every
// digit is then exact, so rounding is decided on the true binary value (ties to even), the way the
// host C library rounds.
#include "printf_private.h"

#include <stdint.h>

namespace vela_printf {
namespace {

constexpr uint32_t kLimbBase = 1000000000u;
constexpr uint32_t kPow10[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
// 5^1074 * 2^53 has 767 decimal digits; 2^1024 has 309.
constexpr int kMaxLimbs = 90;

struct BigDecimal {
    uint32_t limb[kMaxLimbs]; // little endian, base 1e9
    int used;

    void set(uint64_t v) {
        used = 0;
        do {
            limb[used++] = static_cast<uint32_t>(v % kLimbBase);
            v /= kLimbBase;
        } while (v);
    }
    void multiply(uint32_t factor) {
        uint64_t carry = 0;
        for (int i = 0; i < used; i++) {
            uint64_t x = static_cast<uint64_t>(limb[i]) * factor + carry;
            limb[i] = static_cast<uint32_t>(x % kLimbBase);
            carry = x / kLimbBase;
        }
        while (carry) {
            limb[used++] = static_cast<uint32_t>(carry % kLimbBase);
            carry /= kLimbBase;
        }
    }
    int digit_count() const {
        int top = 1;
        while (top < 9 && limb[used - 1] >= kPow10[top]) {
            top++;
        }
        return (used - 1) * 9 + top;
    }
};

// The exact decimal digits of |value| with the decimal exponent: value = 0.d0 d1 d2 ... * 10^exp10.
struct Digits {
    BigDecimal n;
    int count; // digits of N (1 for zero)
    int exp10;

    int at(int i) const { // digit i from the most significant; 0 outside the expansion
        if (i < 0 || i >= count) {
            return 0;
        }
        int q = count - 1 - i;
        return static_cast<int>(n.limb[q / 9] / kPow10[q % 9] % 10);
    }
    bool any_nonzero_from(int i) const {
        for (int k = i < 0 ? 0 : i; k < count; k++) {
            if (at(k)) {
                return true;
            }
        }
        return false;
    }
};

void expand(Digits& d, uint64_t mantissa, int exp2) {
    if (mantissa == 0) {
        d.n.set(0);
        d.count = 1;
        d.exp10 = 1;
        return;
    }
    while ((mantissa & 1) == 0 && exp2 < 0) {
        mantissa >>= 1;
        exp2++;
    }
    d.n.set(mantissa);
    int decimals = 0;
    if (exp2 >= 0) {
        for (; exp2 >= 29; exp2 -= 29) {
            d.n.multiply(1u << 29);
        }
        d.n.multiply(1u << exp2);
    } else {
        decimals = -exp2;
        int k = decimals;
        for (; k >= 13; k -= 13) {
            d.n.multiply(1220703125u); // 5^13
        }
        uint32_t f = 1;
        while (k-- > 0) {
            f *= 5;
        }
        d.n.multiply(f);
    }
    d.count = d.n.digit_count();
    d.exp10 = d.count - decimals;
}

// The first `keep` digits of d rounded to nearest, ties to even. Rounding up may carry into a new
// leading digit, which moves the decimal exponent up by one.
struct Rounded {
    const Digits* d;
    int keep;
    bool up;
    int last_not_nine; // position incremented by the round-up
    bool carry_out;    // all kept digits were nines: the result is 1 followed by zeros
    int exp10;

    int at(int i) const {
        if (i < 0 || (keep >= 0 && i > keep)) {
            return 0; // beyond what was kept (position keep is the carry's new last digit)
        }
        if (carry_out) {
            return i == 0 ? 1 : 0;
        }
        if (!up) {
            return i < keep || keep < 0 ? d->at(i) : 0;
        }
        if (i < last_not_nine) {
            return d->at(i);
        }
        return i == last_not_nine ? d->at(i) + 1 : 0;
    }
};

Rounded round_digits(const Digits& d, int keep) {
    Rounded r{&d, keep, false, -1, false, d.exp10};
    if (keep >= d.count || keep < 0) {
        return r; // exact, or the first dropped digit is an implied zero
    }
    int first = d.at(keep);
    bool sticky = d.any_nonzero_from(keep + 1);
    bool odd = (keep > 0 ? d.at(keep - 1) : 0) & 1;
    r.up = first > 5 || (first == 5 && (sticky || odd));
    if (!r.up) {
        return r;
    }
    for (int i = keep - 1; i >= 0; i--) {
        if (d.at(i) != 9) {
            r.last_not_nine = i;
            return r;
        }
    }
    r.carry_out = true;
    r.exp10 = d.exp10 + 1;
    return r;
}

int decimal_length(int v) {
    int n = 1;
    while (v >= 10) {
        v /= 10;
        n++;
    }
    return n;
}

// Layout of one result: [sign][int digits][.][frac digits][exponent]; digits come from `r`.
struct Layout {
    char sign;
    int int_digits;  // %f: digits before the point (0 means a single "0"); %e: always 1
    int frac_digits; // after trimming
    bool point;
    bool exponent;
    int exp_value;
    char exp_char;
    int first_pos; // position in `r` of the first printed digit
};

void emit(Sink& out, const Spec& spec, const Rounded& r, const Layout& l) {
    int exp_len = 0;
    if (l.exponent) {
        int a = l.exp_value < 0 ? -l.exp_value : l.exp_value;
        exp_len = 2 + (decimal_length(a) < 2 ? 2 : decimal_length(a));
    }
    long len = (l.sign ? 1 : 0) + (l.int_digits > 0 ? l.int_digits : 1) + (l.point ? 1 : 0) +
               l.frac_digits + exp_len;
    long pad = spec.width > len ? spec.width - len : 0;
    bool zero_pad = spec.zero && !spec.left;
    if (!spec.left && !zero_pad) {
        out.repeat(' ', pad);
    }
    if (l.sign) {
        out.put(l.sign);
    }
    if (zero_pad) {
        out.repeat('0', pad);
    }
    int pos = l.first_pos;
    if (l.int_digits > 0) {
        for (int i = 0; i < l.int_digits; i++) {
            out.put(static_cast<char>('0' + r.at(pos++)));
        }
    } else {
        out.put('0');
    }
    if (l.point) {
        out.put('.');
    }
    for (int i = 0; i < l.frac_digits; i++) {
        out.put(static_cast<char>('0' + r.at(pos++)));
    }
    if (l.exponent) {
        out.put(l.exp_char);
        out.put(l.exp_value < 0 ? '-' : '+');
        int a = l.exp_value < 0 ? -l.exp_value : l.exp_value;
        if (a < 10) {
            out.put('0');
        }
        char buf[8];
        int n = 0;
        do {
            buf[n++] = static_cast<char>('0' + a % 10);
            a /= 10;
        } while (a);
        while (n) {
            out.put(buf[--n]);
        }
    }
    if (spec.left) {
        out.repeat(' ', pad);
    }
}

// Fraction digits left after dropping trailing zeros (%g without '#').
int trim(const Rounded& r, int first_frac_pos, int frac_digits) {
    while (frac_digits > 0 && r.at(first_frac_pos + frac_digits - 1) == 0) {
        frac_digits--;
    }
    return frac_digits;
}

void layout_fixed(
    Sink& out, const Spec& spec, const Digits& d, char sign, int precision, bool trim_zeros) {
    Rounded r = round_digits(d, d.exp10 + precision);
    Layout l{};
    l.sign = sign;
    // With exp10 <= 0 the integer part is 0 and the fraction starts |exp10| places before the
    // first digit, so printing starts at that (negative) position of the digit sequence.
    l.int_digits = r.exp10 > 0 ? r.exp10 : 0;
    l.first_pos = r.exp10 > 0 ? 0 : r.exp10;
    l.frac_digits = precision;
    if (trim_zeros) {
        l.frac_digits = trim(r, l.first_pos + l.int_digits, precision);
    }
    l.point = l.frac_digits > 0 || spec.alt;
    emit(out, spec, r, l);
}

void layout_exponent(
    Sink& out,
    const Spec& spec,
    const Digits& d,
    char sign,
    int precision,
    bool trim_zeros,
    bool upper) {
    Rounded r = round_digits(d, precision + 1);
    Layout l{};
    l.sign = sign;
    l.int_digits = 1;
    l.first_pos = 0;
    l.frac_digits = trim_zeros ? trim(r, 1, precision) : precision;
    l.point = l.frac_digits > 0 || spec.alt;
    l.exponent = true;
    l.exp_value = d.count == 1 && d.at(0) == 0 ? 0 : r.exp10 - 1;
    l.exp_char = upper ? 'E' : 'e';
    emit(out, spec, r, l);
}

} // namespace

void format_double(Sink& out, const Spec& spec, double value) {
    uint64_t bits;
    __builtin_memcpy(&bits, &value, sizeof(bits));
    bool negative = bits >> 63;
    int biased = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    bool upper = spec.conv == 'F' || spec.conv == 'E' || spec.conv == 'G';
    char sign = negative ? '-' : spec.plus ? '+' : spec.space ? ' ' : 0;

    if (biased == 0x7FF) {
        const char* text = fraction ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        long len = 3 + (sign ? 1 : 0);
        long pad = spec.width > len ? spec.width - len : 0;
        if (!spec.left) {
            out.repeat(' ', pad); // never zero padded
        }
        if (sign) {
            out.put(sign);
        }
        out.write(text, 3);
        if (spec.left) {
            out.repeat(' ', pad);
        }
        return;
    }

    Digits d;
    if (biased == 0) {
        expand(d, fraction, -1074);
    } else {
        expand(d, fraction | (uint64_t{1} << 52), biased - 1075);
    }

    int precision = spec.precision < 0 ? 6 : spec.precision;
    switch (spec.conv) {
    case 'f':
    case 'F':
        layout_fixed(out, spec, d, sign, precision, false);
        break;
    case 'e':
    case 'E':
        layout_exponent(out, spec, d, sign, precision, false, upper);
        break;
    default: { // g G: the exponent the %e form would show decides the style
        int p = precision == 0 ? 1 : precision;
        int x = 0;
        if (!(d.count == 1 && d.at(0) == 0)) {
            x = round_digits(d, p).exp10 - 1;
        }
        if (p > x && x >= -4) {
            layout_fixed(out, spec, d, sign, p - 1 - x, !spec.alt);
        } else {
            layout_exponent(out, spec, d, sign, p - 1, !spec.alt, upper);
        }
        break;
    }
    }
}

} // namespace vela_printf
