/* Inside the formatter: the output sink shared by the integer and floating conversions. */
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vela_printf {

struct Sink {
    char* buffer; // buffer forms: the caller's buffer (may be null when capacity is 0)
    size_t capacity;
    size_t count; // characters the full text has so far (written or not)
    bool stream;  // stream forms: characters go through `chunk` to the output hook
    size_t chunk_len;
    char chunk[64];

    void put(char c);
    void repeat(char c, long n) {
        for (; n > 0; n--) {
            put(c);
        }
    }
    void write(const char* s, size_t n) {
        for (size_t i = 0; i < n; i++) {
            put(s[i]);
        }
    }
    void flush();
};

struct Spec {
    bool left;     // '-'
    bool plus;     // '+'
    bool space;    // ' '
    bool alt;      // '#'
    bool zero;     // '0'
    int width;     // 0: none
    int precision; // -1: none
    char conv;
};

// The floating conversions f F e E g G of `value`.
void format_double(Sink& out, const Spec& spec, double value);

} // namespace vela_printf
