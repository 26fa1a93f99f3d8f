// The firmware formatter against the host C library, which is the oracle for every standard
// conversion (and for %b, which the host library also knows). %p has its own rule and own cases.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The firmware's definitions, as renamed for the host build.
extern "C" {
int vela_fw_snprintf(char* buffer, size_t size, const char* fmt, ...);
int vela_fw_vsnprintf(char* buffer, size_t size, const char* fmt, va_list args);
// Takes no size, so the caller must provide room for the whole text and its terminator.
int vela_fw_sprintf(char* buffer, const char* fmt, ...);
int vela_fw_vsprintf(char* buffer, const char* fmt, va_list args);
int vela_fw_printf(const char* fmt, ...);
int vela_fw_vprintf(const char* fmt, va_list args);
int vela_fw_puts(const char* text);
int vela_fw_putchar(int c);
typedef void (*PrintfOutput)(const char* data, size_t size);
// The hook is global and stays set until replaced. With null, output is still counted but goes
// nowhere.
void printf_set_output(PrintfOutput output);
}

// Called through pointers (with external linkage, so the compiler cannot see through them) so
// that its format checks stay out of the oracle's way.
using Formatter = int (*)(char*, size_t, const char*, ...);
Formatter host_snprintf = &std::snprintf;
Formatter fw_snprintf = &vela_fw_snprintf;

namespace {

// Both parts are needed: text ends at the first NUL, while ret also counts what comes after it.
struct Result {
    std::string text;
    int ret;
};

// Arguments are passed on unchecked, so their types must fit the format after the usual
// promotions. Taking them by value lets the caller hand the same set to both formatters.
template <typename... Args> Result run(Formatter f, const std::string& fmt, Args... args) {
    // Must be larger than the longest output in these tests, which is over a thousand characters
    // for "%.1074f". The filler is not zero, so a missing terminator does not pass unnoticed as an
    // empty string.
    std::vector<char> buf(4096, '\x7f');
    int r = f(buf.data(), buf.size(), fmt.c_str(), args...);
    return {std::string(buf.data()), r};
}

// The host's result is the expected one, so no literal is needed, but a case fits here only if C
// or the host library defines its result.
template <typename... Args> void expect_same(const std::string& fmt, Args... args) {
    Result want = run(host_snprintf, fmt, args...);
    Result got = run(fw_snprintf, fmt, args...);
    EXPECT_EQ(got.text, want.text) << "format \"" << fmt << "\"";
    EXPECT_EQ(got.ret, want.ret) << "format \"" << fmt << "\"";
}

// Every combination of flags, widths and precisions for one conversion.
std::vector<std::string>
directives(const std::string& flags_allowed, char conv, const std::string& length = "") {
    // The widths cover no padding, a width too small to matter, and two that pad. Four allowed
    // flags give 16 subsets, times 4 widths and 6 precisions: 384 formats.
    const std::vector<std::string> widths = {"", "1", "7", "25"};
    // A lone "." means precision 0, the same as ".0", and differs from having no precision.
    const std::vector<std::string> precisions = {"", ".", ".0", ".1", ".3", ".12"};
    std::vector<std::string> out;
    size_t n = flags_allowed.size();
    // Bit i of mask selects flags_allowed[i]. With "-+ 0", mask 5 has bits 0 and 2 set and gives
    // "-" and the space; mask 0 gives no flags.
    for (size_t mask = 0; mask < (size_t{1} << n); mask++) {
        std::string flags;
        for (size_t i = 0; i < n; i++) {
            if (mask & (size_t{1} << i)) {
                flags += flags_allowed[i];
            }
        }
        for (const auto& w : widths) {
            for (const auto& p : precisions) {
                // The brackets make padding visible at both ends of the field, as in "[%- 7.3d]".
                out.push_back("[%" + flags + w + p + length + conv + "]");
            }
        }
    }
    return out;
}

TEST(Printf, SignedIntegersMatchHost) {
    // Zero is here for precision 0, where it prints no digits, and INT32_MIN because its magnitude
    // does not fit in an int.
    const int values[] = {0, 1, -1, 42, -42, 123456789, INT32_MAX, INT32_MIN};
    for (char conv : {'d', 'i'}) {
        // The subsets include flags that cancel each other: "-" overrides "0", "+" overrides the
        // space, and a precision turns "0" off for integers.
        for (const auto& fmt : directives("-+ 0", conv)) {
            for (int v : values) {
                expect_same(fmt, v);
            }
        }
    }
}

TEST(Printf, UnsignedIntegersAndBinaryMatchHost) {
    const unsigned values[] = {0u, 1u, 7u, 8u, 255u, 0xDEADBEEFu, UINT32_MAX};
    for (char conv : {'u', 'o', 'x', 'X', 'b'}) {
        // The "#" flag has no defined meaning for %u, so it is left out there. The sign flags
        // apply to signed conversions and are left out for all of these.
        std::string flags = conv == 'u' ? "-0" : "-#0";
        for (const auto& fmt : directives(flags, conv)) {
            for (unsigned v : values) {
                expect_same(fmt, v);
            }
        }
    }
}

TEST(Printf, LengthModifiersReadAndTruncateLikeHost) {
    // The argument arrives as an int and is cut to the named type: 300 becomes 44, -1 becomes ff,
    // and 257 becomes 1 in binary.
    expect_same("%hhd %hhu %hhx %hhb", 300, 300, -1, 257);
    // The same at 16 bits: 70000 - 65536 leaves 4464, -1 becomes 65535, and 65537 becomes 1.
    expect_same("%hd %hu %hx %hb", 70000, -1, 70000, 65537);
    expect_same("%ld %lu %lx", LONG_MIN, ULONG_MAX, 0x123456789abcdefUL);
    expect_same(
        "%lld %llu %llo %llb", LLONG_MIN, ULLONG_MAX, 01234567012345670LL, 0x8000000000000001ULL);
    expect_same("%zu %zd %zx", SIZE_MAX, static_cast<ssize_t>(-5), size_t{48879});
    expect_same("%jd %ju", INTMAX_MIN, UINTMAX_MAX);
    expect_same("%td %tx", static_cast<ptrdiff_t>(-77), static_cast<ptrdiff_t>(255));
    // The last value has 41 binary digits, one more than the width of 40, so it must print in full
    // with no padding and no loss above bit 31.
    expect_same("%#lb|%-#40llb|%040lb", 5UL, 6ULL, 1UL << 40);
}

TEST(Printf, StarWidthAndPrecisionMatchHost) {
    expect_same("[%*d]", 8, 5);
    expect_same("[%*d]", -8, 5); // negative width: left-justified
    expect_same("[%.*d]", 4, 5);
    expect_same("[%.*d]", -4, 5); // negative precision: as if none
    // Stars consume arguments in order, width then precision, before the value. The precision of 6
    // turns the "0" flag off, so this gives four spaces and "000abc".
    expect_same("[%0*.*x]", 10, 6, 0xabc);
    expect_same("[%-*.*s]", 9, 3, "abcdef");
    expect_same("[%*.*f]", 12, 3, 3.14159);
    // A negative precision falls back to the default of six decimals, not to zero.
    expect_same("[%.*e]", -1, 2.5);
}

TEST(Printf, CharactersStringsAndPercentMatchHost) {
    for (const auto& fmt : directives("-", 's')) {
        expect_same(fmt, "hello, world");
        expect_same(fmt, "");
    }
    for (const char* fmt : {"%c", "[%5c]", "[%-5c]", "%c%c%c"}) {
        // Formats with a single conversion use just the first character; C evaluates and ignores
        // surplus arguments.
        expect_same(fmt, 'a', 'b', 'c');
    }
    // The text compares as empty because of the NUL, so the return value of 2 is what proves that
    // both characters were produced.
    expect_same("%c|", 0); // a NUL character still counts
    expect_same("100%% %5s %-3s|", "x", "y");
    // Whatever the host prints for a null string is expected here. The precisions lie below and at
    // the six characters of "(null)", where cutting it short or leaving it out would show.
    const char* null_text = nullptr;
    for (const char* fmt : {"[%s]", "[%.3s]", "[%.6s]", "[%10s]", "[%-8.2s]"}) {
        expect_same(fmt, null_text);
    }
}

// A precision bounds the read: text that is not terminated is read up to the precision and not a
// byte further (the text ends right before a page that cannot be read).
TEST(Printf, PrecisionStopsTheReadOfUnterminatedText) {
    // Protection works on whole pages, so the page size is asked for at run time.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    auto* area = static_cast<char*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    ASSERT_EQ(mprotect(area + page, page, PROT_NONE), 0);
    // The four characters end exactly at the unreadable page and have no terminator, so reading a
    // fifth byte faults and ends the test program.
    char* text = area + page - 4;
    std::memcpy(text, "abcd", 4);
    char out[16];
    EXPECT_EQ(vela_fw_snprintf(out, sizeof out, "[%.*s]", 4, text), 6);
    EXPECT_STREQ(out, "[abcd]");
    // Starting two characters in leaves just "cd" before the boundary, so the precision of 2 again
    // matches what can be read.
    EXPECT_EQ(vela_fw_snprintf(out, sizeof out, "[%.2s]", text + 2), 4);
    EXPECT_STREQ(out, "[cd]");
    munmap(area, 2 * page);
}

TEST(Printf, FloatingConversionsMatchHost) {
    // The set mixes signed zeros, exact ties such as 0.5 and 0.125, values that carry into a new
    // digit such as 9.9999996, and both ends of the double range down to the smallest subnormal.
    const double values[] = {0.0,         -0.0,     1.0,          -1.0, 0.5,       1.5,    2.5,
                             0.125,       0.375,    9.995,        0.1,  2.0 / 3.0, 1e-5,   0.0001,
                             123456789.0, 999999.5, 9.9999996,    1e21, 1e300,     1e-300, DBL_MAX,
                             DBL_MIN,     5e-324,   1234.5678e10, 100.0};
    for (char conv : {'f', 'F', 'e', 'E', 'g', 'G'}) {
        for (const auto& fmt : directives("-+ #0", conv)) {
            for (double v : values) {
                // The host library drops the kept zeros of %#g when rounding carries into a new
                // exponent (999999.5 -> "1.e+06"); C keeps them. Checked on its own below.
                bool host_differs = (conv == 'g' || conv == 'G') && v == 999999.5 &&
                                    fmt.find('#') != std::string::npos;
                // Leaves out 999999.5 for the "#" forms of g and G at all precisions, including
                // those where no carry happens.
                if (!host_differs) {
                    expect_same(fmt, v);
                }
            }
        }
    }
}

TEST(Printf, AlternateGeneralFormKeepsZerosAfterCarry) {
    struct Case {
        const char* fmt;
        double value;
        const char* want;
    };
    // 999999.5 at six significant digits rounds to 1000000. Its exponent 6 is not below the
    // precision, so the exponent form is used with five decimals kept. 99.96 at three digits
    // becomes 100, exponent 2, and stays in plain form with its point: "100."
    const Case cases[] = {
        {"%#g", 999999.5, "1.00000e+06"},
        {"%#G", -999999.5, "-1.00000E+06"},
        {"[%#14g]", 999999.5, "[   1.00000e+06]"},
        {"[%#014g]", 999999.5, "[0001.00000e+06]"},
        {"%#.3g", 99.96, "100."},
        {"%#.2g", 9.96, "10."},
    };
    for (const auto& c : cases) {
        char buf[64];
        int r = vela_fw_snprintf(buf, sizeof(buf), c.fmt, c.value);
        EXPECT_STREQ(buf, c.want) << c.fmt << " of " << c.value;
        EXPECT_EQ(r, static_cast<int>(strlen(c.want))) << c.fmt;
    }
}

TEST(Printf, FloatingSpecialsAndLongPrecisionMatchHost) {
    const double specials[] = {INFINITY, -INFINITY, NAN, -NAN};
    // Infinity and NaN have no digits to pad with zeros, so "%010f" must fill with spaces. The
    // sign flags still apply to them.
    for (const char* fmt :
         {"[%f]",
          "[%F]",
          "[%e]",
          "[%E]",
          "[%g]",
          "[%G]",
          "[%010f]",
          "[%-+8e]",
          "[% G]",
          "[%+.3f]"}) {
        for (double v : specials) {
            expect_same(fmt, v);
        }
    }
    // Exact expansions far past double precision, and the widest integer part.
    expect_same("%.60f", 0.1);
    // 5e-324 is stored as 2 to the power -1074, which has exactly 1074 decimals, so this prints
    // the full value with no rounding.
    expect_same("%.1074f", 5e-324);
    // That value has 751 significant digits, so the last places asked for here must be filled with
    // zeros.
    expect_same("%.770e", 5e-324);
    expect_same("%f", DBL_MAX);
    expect_same("%.40g", DBL_MAX);
    expect_same("%.17g %.17g", 0.1, 1.0 / 3.0);
    expect_same("%.0f %.0f %.0f %.0f", 0.5, 1.5, 2.5, 3.5); // ties to even
    expect_same("%.2f %.2f", 0.125, 0.375);
    // A precision of 0 in %g counts as 1, so the last value is rounded to one significant digit.
    expect_same("%.1f %.3e %.0g", 0.05, 9.9995, 0.00000095);
    // L reads a long double; values a double holds print the same.
    expect_same("%Lf %Le %Lg", 2.5L, -1e10L, 0.0001L);
}

// Padded to eight digits without "0x", even with "#". A width pads around the digits with spaces,
// and on a 64-bit host the upper half of the address is dropped.
TEST(Printf, PointerIsEightUpperCaseHexDigits) {
    struct Case {
        const char* fmt;
        uintptr_t ptr;
        const char* want;
    };
    const Case cases[] = {
        {"%p", 0x1234abcd, "1234ABCD"},
        {"%p", 0, "00000000"},
        {"%p", 0x2a, "0000002A"},
        {"[%12p]", 0xdeadbeef, "[    DEADBEEF]"},
        {"[%-10p]", 0x1, "[00000001  ]"},
        {"[%#p]", 0xfeed, "[0000FEED]"},
        {"%p",
         static_cast<uintptr_t>(0x123456789abcdef0ULL),
         "9ABCDEF0"}, // low 32 bits on the host
    };
    for (const auto& c : cases) {
        char buf[64];
        int r = vela_fw_snprintf(buf, sizeof(buf), c.fmt, reinterpret_cast<void*>(c.ptr));
        EXPECT_STREQ(buf, c.want) << c.fmt << " of " << std::hex << c.ptr;
        EXPECT_EQ(r, static_cast<int>(strlen(c.want))) << c.fmt;
    }
}

TEST(Printf, TruncationAndReturnValuesMatchHost) {
    // "hello-1234" has 10 characters, so size 11 just fits it with the terminator, size 5 keeps
    // "hell", size 1 leaves an empty string and size 0 writes nothing. The return value is 10
    // throughout.
    for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{5}, size_t{11}, size_t{12}}) {
        char want[16];
        char got[16];
        // All 16 bytes are compared afterwards, so the filler reveals a write past the given size
        // or a terminator in the wrong place.
        memset(want, '#', sizeof(want));
        memset(got, '#', sizeof(got));
        int rw = host_snprintf(want, size, "%s-%d", "hello", 1234);
        int rg = fw_snprintf(got, size, "%s-%d", "hello", 1234);
        EXPECT_EQ(rg, rw) << "size " << size;
        EXPECT_EQ(std::string(got, sizeof(got)), std::string(want, sizeof(want)))
            << "size " << size;
    }
    // A null buffer with size 0 only measures.
    EXPECT_EQ(vela_fw_snprintf(nullptr, 0, "%08.3f|%s", -3.5, "tail"), 13);
}

TEST(Printf, CountConversionStoresWhatWasProduced) {
    int fw_a = -1, fw_b = -1, host_a = -1, host_b = -1;
    signed char fw_c = -1, host_c = -1;
    char buf[4];
    // The buffer holds three characters and a terminator, but counting goes on: 3 after "abc",
    // then 8 after the five-wide number. The hh form must store into a single byte.
    fw_snprintf(buf, sizeof(buf), "abc%n%5d%n%hhn", &fw_a, 7, &fw_b, &fw_c);
    host_snprintf(buf, sizeof(buf), "abc%n%5d%n%hhn", &host_a, 7, &host_b, &host_c);
    EXPECT_EQ(fw_a, host_a);
    EXPECT_EQ(fw_b, host_b); // counts what would be written, beyond the buffer
    EXPECT_EQ(fw_c, host_c);
    EXPECT_EQ(fw_b, 8);
}

// A va_list can be made only inside a variadic function, so this wrapper lets the tests call the
// va_list form with plain arguments.
int call_vsnprintf(char* buf, size_t n, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int r = vela_fw_vsnprintf(buf, n, fmt, args);
    va_end(args);
    return r;
}

int call_vsprintf(char* buf, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int r = vela_fw_vsprintf(buf, fmt, args);
    va_end(args);
    return r;
}

TEST(Printf, BufferFormsAgree) {
    char a[64], b[64], c[64];
    // The length is 2 for "k=", 4 for "0xff", 1 for the space and 8 for "1.23e+03", which makes
    // 15.
    EXPECT_EQ(call_vsnprintf(a, sizeof(a), "%s=%#x %.2e", "k", 255u, 1234.5), 15);
    EXPECT_EQ(vela_fw_sprintf(b, "%s=%#x %.2e", "k", 255u, 1234.5), 15);
    EXPECT_EQ(call_vsprintf(c, "%s=%#x %.2e", "k", 255u, 1234.5), 15);
    EXPECT_STREQ(a, "k=0xff 1.23e+03");
    EXPECT_STREQ(b, a);
    EXPECT_STREQ(c, a);
}

// The hook has no context argument, so the captured bytes have to go to a global, which the test
// clears before use.
std::string g_output;
void capture(const char* data, size_t size) {
    g_output.append(data, size);
}

int call_vprintf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int r = vela_fw_vprintf(fmt, args);
    va_end(args);
    return r;
}

TEST(Printf, StreamFormsWriteToTheOutputHook) {
    g_output.clear();
    printf_set_output(nullptr);
    EXPECT_EQ(vela_fw_printf("dropped %d\n", 1), 10); // counted, but no hook to take it
    printf_set_output(&capture);
    EXPECT_EQ(vela_fw_printf("x=%d\n", 5), 4);
    EXPECT_EQ(call_vprintf("[%-6s]", "ab"), 8);
    // Longer than one internal chunk: arrives whole and in order.
    std::string long_text(300, 'z');
    // 300 letters, a bar, a number padded to 150 and another bar make 452 characters.
    EXPECT_EQ(vela_fw_printf("%s|%150d|", long_text.c_str(), 9), 452);
    // The newline comes from puts itself, and C promises just a non-negative result, so no exact
    // value is checked.
    EXPECT_GE(vela_fw_puts("line"), 0);
    EXPECT_EQ(vela_fw_putchar('!'), '!');
    // Unhooks capture, so that later formatter output in this process does not go on growing
    // g_output.
    printf_set_output(nullptr);
    std::string want = "x=5\n[ab    ]" + long_text + "|" + std::string(149, ' ') + "9|line\n!";
    EXPECT_EQ(g_output, want);
}

} // namespace
