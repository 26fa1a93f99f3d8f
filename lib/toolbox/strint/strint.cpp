/*
 * Converts text to an unsigned 32-bit number in one pass: white space, sign, prefix, then digits
 * up to the first character that is no digit in the base. The results are stored only on success.
 */
#include "strint.h"

#include <core/check.h>

namespace {

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// 0-9 then letters of either case as 10 and up; 255 for anything else.
uint8_t digit_value(char c) {
    if (c >= '0' && c <= '9')
        return uint8_t(c - '0');
    if (c >= 'a' && c <= 'z')
        return uint8_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z')
        return uint8_t(c - 'A' + 10);
    return 255;
}

} // namespace

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    vela_check(str && out);
    const char* p = str;
    while (is_space(*p))
        p++;
    if (*p == '+' || *p == '-') {
        if (*p == '-')
            return StrintParseSignError;
        p++;
        if (*p == '+' || *p == '-')
            return StrintParseSignError;
    }

    uint8_t inferred = 10;
    bool lone_zero_prefix = false;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        inferred = 16;
    } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        inferred = 2;
    } else if (p[0] == '0') {
        inferred = 8;
    }
    if (base == 0)
        base = inferred;
    // With an explicit base 16, "0b1" does not match the inferred 2, so nothing is skipped and it
    // reads as 0xB1.
    if (inferred == base) {
        if (base == 16 || base == 2) {
            p += 2;
        } else if (base == 8) {
            p += 1;
            // The skipped "0" is a number by itself, so "0" gives 0, whereas "0x" without digits
            // is absent.
            lone_zero_prefix = true;
        }
    }

    uint32_t value = 0;
    bool any = false;
    for (;; p++) {
        uint8_t d = digit_value(*p);
        if (d >= base)
            break;
        // Tested before multiplying, because the product could wrap: in base 10 after 429496729, a
        // 5 still fits and a 6 overflows.
        if (value > (UINT32_MAX - d) / base)
            return StrintParseOverflowError;
        value = value * base + d;
        any = true;
    }
    if (!any && !lone_zero_prefix)
        return StrintParseAbsentError;
    *out = value;
    if (end)
        *end = const_cast<char*>(p);
    return StrintParseNoError;
}
