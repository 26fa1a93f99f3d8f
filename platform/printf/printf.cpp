// Format parsing, integer, character, string and pointer conversions, and the public entry points.
#include "printf.h"

#include "printf_private.h"

#include <limits.h>
#include <stdint.h>

#include <type_traits>

namespace vela_printf {
namespace {

// Shared by the stream path, puts and putchar. The buffer forms do not read it, so they work
// before a hook is set.
PrintfOutput g_output = nullptr;

// Length modifier of a conversion. L serves both families: integer conversions treat it as ll,
// floating ones as long double.
enum class Length { None, hh, h, l, ll, z, j, t, L };

// Magnitude and sign of the next integer argument, read with the type the length asks for.
uintmax_t next_signed(va_list* ap, Length length, bool* negative) {
    intmax_t v;
    switch (length) {
    // Variadic arguments narrower than int arrive promoted, so hh and h must be read as int and
    // then cut down. %hhd with 300 yields 44 (300 - 256).
    case Length::hh:
        v = static_cast<signed char>(va_arg(*ap, int));
        break;
    case Length::h:
        v = static_cast<short>(va_arg(*ap, int));
        break;
    case Length::l:
        v = va_arg(*ap, long);
        break;
    case Length::ll:
    case Length::L:
        v = va_arg(*ap, long long);
        break;
    case Length::z:
        v = va_arg(*ap, std::make_signed_t<size_t>);
        break;
    case Length::j:
        v = va_arg(*ap, intmax_t);
        break;
    case Length::t:
        v = va_arg(*ap, ptrdiff_t);
        break;
    default:
        v = va_arg(*ap, int);
        break;
    }
    *negative = v < 0;
    // Negate in unsigned arithmetic so that the most negative value survives.
    return *negative ? 0 - static_cast<uintmax_t>(v) : static_cast<uintmax_t>(v);
}

// Counterpart of next_signed for u, o, x, X and b: the type read must match what the caller
// passed, or later arguments are misread. Narrow types again arrive promoted, so %hhu with 511
// prints 255.
uintmax_t next_unsigned(va_list* ap, Length length) {
    switch (length) {
    case Length::hh:
        return static_cast<unsigned char>(va_arg(*ap, unsigned));
    case Length::h:
        return static_cast<unsigned short>(va_arg(*ap, unsigned));
    case Length::l:
        return va_arg(*ap, unsigned long);
    case Length::ll:
    case Length::L:
        return va_arg(*ap, unsigned long long);
    case Length::z:
        return va_arg(*ap, size_t);
    case Length::j:
        return va_arg(*ap, uintmax_t);
    case Length::t:
        return va_arg(*ap, std::make_unsigned_t<ptrdiff_t>);
    default:
        return va_arg(*ap, unsigned);
    }
}

// Serves %n. The count covers text produced so far, including characters that did not fit the
// buffer. The length modifier picks the width of the store, so it must match the caller's pointer
// type.
void store_count(va_list* ap, Length length, size_t count) {
    switch (length) {
    case Length::hh:
        *va_arg(*ap, signed char*) = static_cast<signed char>(count);
        break;
    case Length::h:
        *va_arg(*ap, short*) = static_cast<short>(count);
        break;
    case Length::l:
        *va_arg(*ap, long*) = static_cast<long>(count);
        break;
    case Length::ll:
    case Length::L:
        *va_arg(*ap, long long*) = static_cast<long long>(count);
        break;
    case Length::z:
        *va_arg(*ap, size_t*) = count;
        break;
    case Length::j:
        *va_arg(*ap, intmax_t*) = static_cast<intmax_t>(count);
        break;
    case Length::t:
        *va_arg(*ap, ptrdiff_t*) = static_cast<ptrdiff_t>(count);
        break;
    default:
        *va_arg(*ap, int*) = static_cast<int>(count);
        break;
    }
}

// One integer conversion: [sign][prefix][precision zeros][digits], padded to the width.
void format_integer(Sink& out, const Spec& spec, uintmax_t value, bool negative) {
    unsigned base = 10;
    const char* prefix = "";
    const char* digit_set = "0123456789abcdef";
    switch (spec.conv) {
    case 'o':
        base = 8;
        break;
    case 'x':
        base = 16;
        // Zero gets no prefix even with #, so %#x of 0 prints a plain 0. The same test guards 0X
        // and 0b.
        prefix = (spec.alt && value) ? "0x" : "";
        break;
    case 'X':
        base = 16;
        prefix = (spec.alt && value) ? "0X" : "";
        digit_set = "0123456789ABCDEF";
        break;
    case 'b':
        base = 2;
        prefix = (spec.alt && value) ? "0b" : "";
        break;
    default:
        break;
    }

    // Base 2 is the longest case, one character per bit, so this size holds every base. Digits are
    // stored least significant first, and a value of 0 stores none.
    char digits[sizeof(uintmax_t) * CHAR_BIT];
    int n = 0;
    for (uintmax_t v = value; v != 0; v /= base) {
        digits[n++] = digit_set[v % base];
    }
    // Precision is the minimum digit count; 0 with value 0 prints no digit at all.
    int precision = spec.precision < 0 ? 1 : spec.precision;
    // %.5d with 42 has n = 2, so three zeros give 00042. With no precision the minimum is 1, which
    // is what prints the single 0 for a zero value.
    int zeros = precision > n ? precision - n : 0;
    // %#o of 8 yields the digits 10, so one zero is added for 010. If the precision already
    // supplied zeros, none is added. The n == 0 test makes %#.0o of 0 print 0 rather than nothing.
    if (spec.conv == 'o' && spec.alt && zeros == 0 && (n == 0 || digits[n - 1] != '0')) {
        zeros = 1; // '#' makes the first octal digit a zero
    }

    char sign = 0;
    bool is_signed = spec.conv == 'd' || spec.conv == 'i';
    if (is_signed) {
        sign = negative ? '-' : spec.plus ? '+' : spec.space ? ' ' : 0;
    }
    int prefix_len = 0;
    while (prefix[prefix_len]) {
        prefix_len++;
    }
    int len = (sign ? 1 : 0) + prefix_len + zeros + n;
    int pad = spec.width > len ? spec.width - len : 0;
    // An explicit precision or left alignment cancels the 0 flag. Zero padding goes after the sign
    // and prefix: %08d with -42 has len 3 and pad 5, giving -0000042.
    bool zero_pad = spec.zero && !spec.left && spec.precision < 0;

    if (!spec.left && !zero_pad) {
        out.repeat(' ', pad);
    }
    if (sign) {
        out.put(sign);
    }
    out.write(prefix, prefix_len);
    if (zero_pad) {
        out.repeat('0', pad);
    }
    out.repeat('0', zeros);
    while (n > 0) {
        out.put(digits[--n]);
    }
    if (spec.left) {
        out.repeat(' ', pad);
    }
}

// Pads with spaces only; the 0 flag has no effect here. The text need not be terminated, and the
// caller has already applied any precision to len.
void format_text(Sink& out, const Spec& spec, const char* text, size_t len) {
    long pad = spec.width > static_cast<long>(len) ? spec.width - static_cast<long>(len) : 0;
    if (!spec.left) {
        out.repeat(' ', pad);
    }
    out.write(text, len);
    if (spec.left) {
        out.repeat(' ', pad);
    }
}

// Reads a decimal number; stops at the first non-digit. Saturates instead of overflowing.
int read_number(const char** p) {
    long v = 0;
    while (**p >= '0' && **p <= '9') {
        if (v < INT_MAX) {
            v = v * 10 + (**p - '0');
        }
        (*p)++;
    }
    return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// Takes the argument list by pointer so that the helpers advance the same list. Passed by value,
// its position would be indeterminate after a helper had read from it. At the end of each
// conversion p rests on the conversion character, and the loop's increment steps past it.
void format(Sink& out, const char* fmt, va_list* ap) {
    for (const char* p = fmt; *p; p++) {
        if (*p != '%') {
            out.put(*p);
            continue;
        }
        p++;
        Spec spec{};
        // -1 means no precision was given, which differs from an explicit 0 in the integer, string
        // and floating conversions.
        spec.precision = -1;
        // Flags may come in any order and repeat. A leading 0 is consumed here, so in %08d the 0
        // is a flag and the width is 8.
        for (;; p++) {
            if (*p == '-')
                spec.left = true;
            else if (*p == '+')
                spec.plus = true;
            else if (*p == ' ')
                spec.space = true;
            else if (*p == '#')
                spec.alt = true;
            else if (*p == '0')
                spec.zero = true;
            else
                break;
        }
        if (*p == '*') {
            int w = va_arg(*ap, int);
            if (w < 0) {
                spec.left = true;
                // A negative width argument means left alignment with its magnitude. INT_MIN has
                // no positive counterpart in int, so it is clamped instead of negated.
                w = w == INT_MIN ? INT_MAX : -w;
            }
            spec.width = w;
            p++;
        } else {
            spec.width = read_number(&p);
        }
        if (*p == '.') {
            p++;
            if (*p == '*') {
                int prec = va_arg(*ap, int);
                // A negative precision argument counts as if none had been given.
                spec.precision = prec < 0 ? -1 : prec;
                p++;
            } else {
                // A point without digits reads as precision 0, since read_number returns 0 when it
                // finds no digit.
                spec.precision = read_number(&p);
            }
        }
        Length length = Length::None;
        switch (*p) {
        case 'h':
            length = Length::h;
            if (p[1] == 'h') {
                length = Length::hh;
                p++;
            }
            p++;
            break;
        case 'l':
            length = Length::l;
            if (p[1] == 'l') {
                length = Length::ll;
                p++;
            }
            p++;
            break;
        case 'z':
            length = Length::z;
            p++;
            break;
        case 'j':
            length = Length::j;
            p++;
            break;
        case 't':
            length = Length::t;
            p++;
            break;
        case 'L':
            length = Length::L;
            p++;
            break;
        default:
            break;
        }
        spec.conv = *p;
        switch (spec.conv) {
        case 'd':
        case 'i': {
            bool negative = false;
            uintmax_t v = next_signed(ap, length, &negative);
            format_integer(out, spec, v, negative);
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'b':
            format_integer(out, spec, next_unsigned(ap, length), false);
            break;
        case 'c': {
            char c = static_cast<char>(va_arg(*ap, int));
            format_text(out, spec, &c, 1);
            break;
        }
        case 's': {
            const char* s = va_arg(*ap, const char*);
            if (!s) {
                // As the host C library: "(null)" when it fits the precision, else nothing.
                s = (spec.precision < 0 || spec.precision >= 6) ? "(null)" : "";
            }
            size_t len = 0;
            // The precision is checked first: text shorter than it need not be terminated.
            while ((spec.precision < 0 || len < static_cast<size_t>(spec.precision)) && s[len]) {
                len++;
            }
            format_text(out, spec, s, len);
            break;
        }
        case 'p': {
            // The precision of 8 set below forces eight digits and also disables zero padding, so
            // a width beyond 8 pads with spaces. Address 0x1234 prints as 00001234.
            uint32_t v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(va_arg(*ap, void*)));
            Spec hex = spec;
            hex.conv = 'X';
            hex.precision = 8;
            hex.alt = false;
            format_integer(out, hex, v, false);
            break;
        }
        case 'n':
            store_count(ap, length, out.count);
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G': {
            // A long double must be fetched with its own type before narrowing, because its size
            // and passing can differ from double. The l modifier changes nothing here, so %lf
            // reads a double.
            double v = length == Length::L ? static_cast<double>(va_arg(*ap, long double))
                                           : va_arg(*ap, double);
            format_double(out, spec, v);
            break;
        }
        case '\0':
            // Returning is required: a break would let the loop's increment step past the
            // terminator.
            return; // a lone '%' at the end prints nothing
        default:
            // No argument is consumed, and flags and width are ignored.
            out.put(spec.conv);
            break; // '%' and unknown conversions print themselves
        }
    }
}

// Converts the full text length to the int result; a length int cannot hold becomes -1.
int finish(size_t count) {
    return count > INT_MAX ? -1 : static_cast<int>(count);
}

int format_buffer(char* buffer, size_t size, const char* fmt, va_list args) {
    Sink out{};
    out.buffer = buffer;
    out.capacity = size;
    // Where va_list is an array type, a parameter of it decays to a pointer and its address has
    // the wrong type for format. A local copy avoids that.
    va_list ap;
    va_copy(ap, args);
    format(out, fmt, &ap);
    va_end(ap);
    if (size > 0) {
        // With size 8 and ten characters of text, seven are stored, the terminator lands at index
        // 7 and the result is 10. With size 0 nothing is written, so buffer may then be null.
        buffer[out.count < size ? out.count : size - 1] = '\0';
    }
    return finish(out.count);
}

int format_stream(const char* fmt, va_list args) {
    Sink out{};
    out.stream = true;
    va_list ap;
    va_copy(ap, args);
    format(out, fmt, &ap);
    va_end(ap);
    // Sends the last, partly filled chunk, which put has not yet handed over.
    out.flush();
    return finish(out.count);
}

} // namespace

// Counts each character whether or not it is stored, which gives the full length for the return
// value. In buffer mode the last byte is kept free for the terminator. In stream mode a full chunk
// is flushed at once, so the next write stays in range.
void Sink::put(char c) {
    if (stream) {
        chunk[chunk_len++] = c;
        if (chunk_len == sizeof(chunk)) {
            flush();
        }
    } else if (count + 1 < capacity) {
        buffer[count] = c;
    }
    count++;
}

void Sink::flush() {
    if (stream && chunk_len > 0) {
        PrintfOutput output = g_output;
        if (output) {
            output(chunk, chunk_len);
        }
        // Reset even when no hook is set; otherwise put would write past the end of chunk.
        chunk_len = 0;
    }
}

} // namespace vela_printf

extern "C" {

void printf_set_output(PrintfOutput output) {
    vela_printf::g_output = output;
}

int vsnprintf(char* buffer, size_t size, const char* fmt, va_list args) {
    return vela_printf::format_buffer(buffer, size, fmt, args);
}

int snprintf(char* buffer, size_t size, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int r = vela_printf::format_buffer(buffer, size, fmt, args);
    va_end(args);
    return r;
}

// The unbounded forms trust the caller's buffer, as C does.
int vsprintf(char* buffer, const char* fmt, va_list args) {
    // With this capacity the bound in put does not truncate, and the terminator goes right after
    // the text.
    return vela_printf::format_buffer(buffer, SIZE_MAX, fmt, args);
}

int sprintf(char* buffer, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int r = vela_printf::format_buffer(buffer, SIZE_MAX, fmt, args);
    va_end(args);
    return r;
}

int vprintf(const char* fmt, va_list args) {
    return vela_printf::format_stream(fmt, args);
}

int printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int r = vela_printf::format_stream(fmt, args);
    va_end(args);
    return r;
}

// Bypasses Sink and hands over the caller's text directly, with the newline as a second call. An
// empty string still causes a call with size 0. Unlike %s, text must not be null.
int puts(const char* text) {
    PrintfOutput output = vela_printf::g_output;
    size_t len = 0;
    while (text[len]) {
        len++;
    }
    if (output) {
        output(text, len);
        output("\n", 1);
    }
    return 1;
}

int putchar(int c) {
    char ch = static_cast<char>(c);
    PrintfOutput output = vela_printf::g_output;
    if (output) {
        output(&ch, 1);
    }
    // Returned as unsigned char, as C specifies, so a byte such as 0xFF gives 255 and not a
    // negative value. The result is the same with no hook set.
    return static_cast<unsigned char>(ch);
}

} // extern "C"
