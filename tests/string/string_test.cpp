// VelaString on the simulated device: the inline form, growth, the operations of the table, and
// misuse.
#include <vela_test.h>

#include <core/memmgr_heap.h>
#include <core/thread.h>
#include <core/vela_string.h>
#include <core/vela_string_i.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using vela_test::boot_with_body;

// Both checks are needed: a crash leaves body_returned false and ends the boot for another reason.
// The checks are non-fatal, so the caller still goes on to compare its values.
void expect_body_done(const vela_test::Result& r) {
    EXPECT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(r.boot.reason, sim::EndReason::Until);
}

// Runs fn in a boot and gives back what it returned.
template <typename T> T on_device(std::function<T()> fn) {
    // A boot that crashes before fn returns leaves this value-initialised T, so the caller's
    // expectations run against the defaults of T rather than against a partial result.
    T value{};
    auto r = boot_with_body([&] { value = fn(); });
    expect_body_done(r);
    return value;
}

// What a string costs and shows at one moment. The text is a copy, so it can be compared after the
// string has been freed and the boot has ended.
struct Footprint {
    size_t object_and_buffer = 0; // heap bytes taken by the string
    bool inline_form = false;
    size_t capacity = 0;
    std::string text;
    int result = 0;
};

// The inline form holds 7 bytes with the terminator: "abcdef" takes 6 + 1 and fits, while the
// pushed 'g' makes it 7 + 1 = 8 and moves the text to a heap buffer.
TEST(StringForm, SixCharactersStayInline) {
    struct Steps {
        Footprint six, seven;
    };
    Steps s = on_device<Steps>([] {
        Steps out;
        // Both footprints are taken against this one reading, so the second is a running total of
        // object plus buffer, not the cost of the push alone.
        size_t before = xPortGetFreeHeapSize();
        VelaString* str = vela_string_alloc_set_str("abcdef");
        out.six = {
            before - xPortGetFreeHeapSize(),
            vela_string_is_inline(str),
            vela_string_capacity(str),
            vela_string_get_cstr(str),
            0};
        vela_string_push_back(str, 'g');
        out.seven = {
            before - xPortGetFreeHeapSize(),
            vela_string_is_inline(str),
            vela_string_capacity(str),
            vela_string_get_cstr(str),
            0};
        vela_string_free(str);
        return out;
    });
    // The object alone is one 24-byte block on both targets.
    EXPECT_EQ(s.six.object_and_buffer, 24u);
    EXPECT_TRUE(s.six.inline_form);
    EXPECT_EQ(s.six.text, "abcdef");
    // Seven characters need 8 bytes: 12 with the growth rule, a 24-byte block.
    EXPECT_FALSE(s.seven.inline_form);
    // The expected capacities in these tests follow needed + needed / 2, rounded down: 8 + 4 = 12
    // here.
    EXPECT_EQ(s.seven.capacity, 12u);
    // The object stays and the buffer comes on top. Its 12 bytes round up to 16, and 8 bytes of
    // block header make 24.
    EXPECT_EQ(s.seven.object_and_buffer, 24u + 24u);
    EXPECT_EQ(s.seven.text, "abcdefg");
}

// The capacity tells how the buffer grew. Appending character by character would pass through 12,
// 19, 30 and 46 bytes and stop there, since 46 holds the 41 needed; 61 comes from sizing once for
// the whole text.
TEST(StringForm, FortyCharacterFormatGrowsOnce) {
    Footprint f = on_device<Footprint>([] {
        Footprint out;
        size_t before = xPortGetFreeHeapSize();
        VelaString* str = vela_string_alloc();
        out.result =
            vela_string_printf(str, "%s-%08X-%s", "0123456789abcdef", 0xC0FFEEu, "0123456789abcd");
        out.object_and_buffer = before - xPortGetFreeHeapSize();
        out.capacity = vela_string_capacity(str);
        out.text = vela_string_get_cstr(str);
        vela_string_free(str);
        return out;
    });
    // 16 + 1 + 8 + 1 + 14 characters; the returned count leaves out the terminator.
    EXPECT_EQ(f.result, 40);
    EXPECT_EQ(f.text, "0123456789abcdef-00C0FFEE-0123456789abcd");
    // 41 bytes needed, 61 reserved; one buffer block (64 + 8) beside the object.
    EXPECT_EQ(f.capacity, 61u);
    EXPECT_EQ(f.object_and_buffer, 24u + 72u);
}

// A shorter text keeps the buffer it finds, and reset is what gives it back. Code that reuses a
// string therefore holds on to the largest buffer it ever needed until it resets or frees the
// string.
TEST(StringForm, NeverShrinksUntilReset) {
    struct Steps {
        // freed starts at a value the test does not expect, so a body that never got this far
        // cannot pass by its default.
        size_t long_cap = 0, short_cap = 0, reset_cap = 0, freed = 1;
        bool reset_inline = false;
        std::string short_text;
    };
    Steps s = on_device<Steps>([] {
        Steps out;
        size_t before = xPortGetFreeHeapSize();
        VelaString* str = vela_string_alloc_set_str("a text well beyond the inline form");
        out.long_cap = vela_string_capacity(str);
        vela_string_set_str(str, "ab");
        out.short_cap = vela_string_capacity(str);
        out.short_text = vela_string_get_cstr(str);
        vela_string_reset(str);
        out.reset_cap = vela_string_capacity(str);
        out.reset_inline = vela_string_is_inline(str);
        out.freed = before - xPortGetFreeHeapSize(); // only the object left
        vela_string_free(str);
        return out;
    });
    // 35 + 17 = 52, the half of 35 being rounded down.
    EXPECT_EQ(s.long_cap, 52u); // 35 bytes needed
    EXPECT_EQ(s.short_cap, 52u);
    EXPECT_EQ(s.short_text, "ab");
    // The inline capacity counts the terminator, which is why six characters are the most that
    // fit.
    EXPECT_EQ(s.reset_cap, 7u);
    EXPECT_TRUE(s.reset_inline);
    EXPECT_EQ(s.freed, 24u);
}

// ---- the operations, as a table of cases evaluated in one boot --------------------------------

struct OpCase {
    // Printed when the comparison fails, as the cases share one test and the values alone would
    // not tell which one it was.
    const char* name;
    const char* initial;
    std::function<std::string(VelaString*)> op; // returns what the case observes
    const char* expected;
};

// Copies the characters out, so the result outlives the string, which the table's loop frees right
// after the operation.
std::string text_of(VelaString* s) {
    return vela_string_get_cstr(s);
}
// The searches report "not found" as SIZE_MAX, whose digits depend on the width of size_t; a word
// keeps the expected texts the same for both widths.
std::string pos(size_t p) {
    return p == SIZE_MAX ? "none" : std::to_string(p);
}

// The table is built on the first call and the same vector is returned from then on, so index i
// names the same case inside the boot and in the comparison after it.
const std::vector<OpCase>& op_cases() {
    static const std::vector<OpCase> cases = {
        {"right by the full length empties",
         "abcdef",
         [](VelaString* s) {
             // The number given to right is how many leading characters to drop, not how many to
             // keep. Dropping 6 of 6 leaves nothing, and the "1" is the true from
             // vela_string_empty.
             vela_string_right(s, 6);
             return text_of(s) + "|" + std::to_string(vela_string_empty(s));
         },
         "|1"},
        {"right by more than the length empties",
         "abc",
         [](VelaString* s) {
             // A count beyond the length is accepted and clamped, unlike an index or a start
             // position beyond the text, which crashes.
             vela_string_right(s, 10);
             return text_of(s);
         },
         ""},
        {"right removes the first characters",
         "/ext/update",
         [](VelaString* s) {
             // Five characters go, "/ext/" with both slashes, and "update" is left.
             vela_string_right(s, 5);
             return text_of(s);
         },
         "update"},
        {"left by more than the length changes nothing",
         "abcdef",
         [](VelaString* s) {
             // Here the number is how many characters to keep, so 9 of 6 has nothing to cut.
             vela_string_left(s, 9);
             return text_of(s);
         },
         "abcdef"},
        {"left by the length changes nothing",
         "abcdef",
         [](VelaString* s) {
             vela_string_left(s, 6);
             return text_of(s);
         },
         "abcdef"},
        {"left keeps the first characters",
         "abcdefgh",
         [](VelaString* s) {
             vela_string_left(s, 3);
             return text_of(s);
         },
         "abc"},
        {"trim blanks and line ends around a path",
         " \r\n/ext/my dir/a.txt\n\r ",
         [](VelaString* s) {
             // The set is applied at the two ends and stops at the first character outside it, so
             // the blank inside "my dir" stays.
             vela_string_trim(s, " \r\n");
             return text_of(s);
         },
         "/ext/my dir/a.txt"},
        {"trim of only set characters empties",
         " \n \r",
         [](VelaString* s) {
             vela_string_trim(s, " \r\n");
             return text_of(s);
         },
         ""},
        {"trim with nothing to remove",
         "a b",
         [](VelaString* s) {
             vela_string_trim(s, " ");
             return text_of(s);
         },
         "a b"},
        {"search_char finds the first at or after start",
         "a/b/c",
         [](VelaString* s) {
             // The slashes are at 1 and 3. Starting at 2 skips the first, and the result is still
             // counted from the beginning of the text, not from the start position.
             return pos(vela_string_search_char(s, '/', 0)) + "," +
                    pos(vela_string_search_char(s, '/', 2));
         },
         "1,3"},
        {"search_char of a missing character",
         "abcdef",
         [](VelaString* s) { return pos(vela_string_search_char(s, 'x', 0)); },
         "none"},
        {"search_char from the end of the text",
         "abc",
         [](VelaString* s) { return pos(vela_string_search_char(s, 'a', 3)); },
         "none"},
        {"search_rchar finds the last",
         "/ext/a/b.json",
         [](VelaString* s) {
             return pos(vela_string_search_rchar(s, '/', 0)) + "," +
                    pos(vela_string_search_rchar(s, 'z', 0));
         },
         "6,none"},
        {"search_rchar only looks at or after start",
         "a/bc",
         [](VelaString* s) { return pos(vela_string_search_rchar(s, '/', 2)); },
         "none"},
        {"search_str",
         "fonts/a.font",
         [](VelaString* s) {
             // ".font" begins at 7. The "a" is at 6, just before the start of the second search,
             // so it must not be found.
             return pos(vela_string_search_str(s, ".font", 0)) + "," +
                    pos(vela_string_search_str(s, "a", 7)) + "," +
                    pos(vela_string_search_str(s, "zz", 0));
         },
         "7,none,none"},
        {"replace_at with a longer text",
         "a-b",
         [](VelaString* s) {
             // One character out and five in makes 3 - 1 + 5 = 7, which with the terminator no
             // longer fits inline: the replacement has to grow the string and still keep the tail
             // "b".
             vela_string_replace_at(s, 1, 1, " and ");
             return text_of(s);
         },
         "a and b"},
        {"replace_at with a shorter text",
         "/ext/long/name",
         [](VelaString* s) {
             // Takes out the 5 characters "/long" from position 4; an empty replacement makes this
             // a plain removal.
             vela_string_replace_at(s, 4, 5, "");
             return text_of(s);
         },
         "/ext/name"},
        {"replace_at at the end appends",
         "abc",
         [](VelaString* s) {
             // A position equal to the length is valid as long as the count is 0.
             vela_string_replace_at(s, 3, 0, "defghij");
             return text_of(s);
         },
         "abcdefghij"},
        {"replace_at with a part of itself",
         "abcdefgh",
         [](VelaString* s) {
             // The replacement points into the string itself. Moving the tail "cdefgh" from 2 to 4
             // to make room would overwrite the "efgh" being copied, so an implementation must
             // secure the source before it shifts anything.
             vela_string_replace_at(s, 0, 2, vela_string_get_cstr(s) + 4);
             return text_of(s);
         },
         "efghcdefgh"},
        {"cat of itself",
         "abcdef",
         [](VelaString* s) {
             // Source and destination are one string that has to leave the inline form on the way,
             // so the source text must survive the move to the heap.
             vela_string_cat(s, s);
             return text_of(s);
         },
         "abcdefabcdef"},
        {"cat_str and push_back",
         "ab",
         [](VelaString* s) {
             vela_string_cat_str(s, "cdefgh");
             vela_string_push_back(s, '!');
             return text_of(s);
         },
         "abcdefgh!"},
        {"cat_printf appends and returns the count",
         "n=",
         [](VelaString* s) {
             // The count covers what was appended, "42/101", not the 8 characters of the whole
             // text.
             int n = vela_string_cat_printf(s, "%d/%b", 42, 5u);
             return text_of(s) + "|" + std::to_string(n);
         },
         "n=42/101|6"},
        {"printf replaces the text",
         "old text here",
         [](VelaString* s) {
             // Pointers print as eight upper-case hex digits, padded with zeros and without a 0x
             // prefix.
             int n = vela_string_printf(s, "%p", reinterpret_cast<void*>(uintptr_t(0xBEEF)));
             return text_of(s) + "|" + std::to_string(n);
         },
         "0000BEEF|8"},
        {"set_strn copies at most n",
         "x",
         [](VelaString* s) {
             // The copy ends at the count or at the terminator, whichever comes first: 3 of 8
             // characters, then 2 although 9 are allowed.
             vela_string_set_strn(s, "abcdefgh", 3);
             std::string a = text_of(s);
             vela_string_set_strn(s, "ab", 9);
             return a + "," + text_of(s);
         },
         "abc,ab"},
        {"set from another string",
         "x",
         [](VelaString* s) {
             // The source is freed before the text is read, so the case fails if set were to share
             // the buffer instead of copying it.
             VelaString* o = vela_string_alloc_set_str("other text");
             vela_string_set(s, o);
             vela_string_free(o);
             return text_of(s);
         },
         "other text"},
        {"cmp sign",
         "abc",
         [](VelaString* s) {
             // The comparison is reduced to its sign so that the table does not depend on the size
             // of the returned number. "abc" sorts after "ab" because it is longer.
             auto sign = [](int v) { return v < 0 ? "-" : v > 0 ? "+" : "0"; };
             return std::string(sign(vela_string_cmp_str(s, "abd"))) +
                    sign(vela_string_cmp_str(s, "abc")) + sign(vela_string_cmp_str(s, "ab"));
         },
         "-0+"},
        {"prefix and suffix",
         "/ext/a.json",
         [](VelaString* s) {
             // The fourth digit tests a suffix one character longer than the text, 12 against 11,
             // which must give false rather than read before the beginning. An empty suffix
             // matches.
             return std::to_string(vela_string_start_with_str(s, "/ext")) +
                    std::to_string(vela_string_start_with_str(s, "ext")) +
                    std::to_string(vela_string_end_with_str(s, ".json")) +
                    std::to_string(vela_string_end_with_str(s, "x/ext/a.json")) +
                    std::to_string(vela_string_end_with_str(s, ""));
         },
         "10101"},
        {"size and get_char",
         "hello world",
         [](VelaString* s) {
             // Index 10 is the last valid one for 11 characters.
             return std::to_string(vela_string_size(s)) + vela_string_get_char(s, 10);
         },
         "11d"},
    };
    return cases;
}

// The operations run on the device and their results are compared afterwards on the host, so one
// wrong result does not keep the remaining cases from running.
TEST(StringOps, Table) {
    std::vector<std::string> observed;
    auto r = boot_with_body([&] {
        for (const OpCase& c : op_cases()) {
            VelaString* s = vela_string_alloc_set_str(c.initial);
            observed.push_back(c.op(s));
            vela_string_free(s);
        }
    });
    expect_body_done(r);
    // If an operation crashes, its result is never pushed, so the observed count in this failure
    // is the index of that case.
    ASSERT_EQ(observed.size(), op_cases().size());
    for (size_t i = 0; i < observed.size(); i++) {
        EXPECT_EQ(observed[i], op_cases()[i].expected) << op_cases()[i].name;
    }
}

TEST(StringOps, AllocatingVariantsAndTheirHeapUse) {
    struct Out {
        std::string printed, empty_text;
        bool empty = false;
        // Starts at 1 because the expected value is 0; a body that crashed would otherwise look
        // free of leaks.
        size_t leaked = 1;
    } o = on_device<Out>([] {
        Out out;
        size_t before = xPortGetFreeHeapSize();
        // The 11 characters of "port:230400" need a heap buffer, so the final reading shows that
        // free returns the buffer as well as the object.
        VelaString* a = vela_string_alloc_printf("%s:%u", "port", 230400u);
        VelaString* b = vela_string_alloc();
        out.printed = vela_string_get_cstr(a);
        out.empty = vela_string_empty(b);
        out.empty_text = vela_string_get_cstr(b);
        vela_string_free(a);
        vela_string_free(b);
        out.leaked = before - xPortGetFreeHeapSize();
        return out;
    });
    EXPECT_EQ(o.printed, "port:230400");
    EXPECT_TRUE(o.empty);
    EXPECT_EQ(o.empty_text, "");
    EXPECT_EQ(o.leaked, 0u);
}

// ---- misuse -----------------------------------------------------------------------------------

struct CrashCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*body)();
    // Compared with the whole crash message, not searched for in it; rewording a check's condition
    // in the firmware means changing it here.
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the bytes of
// the struct.
void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << c.name;
}

// The limits are tested at the first bad value: index 3 and start 4 for a length of 3, and for
// replace a count of 2 where 3 - 2 = 1 character is left. The strings are not freed, as the crash
// ends the boot first.
const CrashCase kCrashCases[] = {
    {"NullString", [] { vela_string_size(nullptr); }, "s != nullptr"},
    {"NullText", [] { vela_string_set_str(vela_string_alloc(), nullptr); }, "cstr != nullptr"},
    {"CharAtTheLength",
     [] { vela_string_get_char(vela_string_alloc_set_str("abc"), 3); },
     "index < length(string)"},
    {"SearchStartBeyondTheText",
     [] { vela_string_search_char(vela_string_alloc_set_str("abc"), 'a', 4); },
     "start <= length(string)"},
    {"ReplaceBeyondTheText",
     [] { vela_string_replace_at(vela_string_alloc_set_str("abc"), 2, 2, "x"); },
     "pos <= size && len <= size - pos"},
    {"SizeOverflow",
     [] { vela_string_reserve(vela_string_alloc(), SIZE_MAX - 1); },
     "AbortHandler"},
};

class StringCrash : public ::testing::TestWithParam<CrashCase> {};

// The crash must come from the "Test" thread, the default origin of crashed_with. A body that
// returns fails the test too.
TEST_P(StringCrash, CrashesWithTheFailedExpression) {
    const CrashCase& c = GetParam();
    auto r = boot_with_body([&] { c.body(); });
    EXPECT_TRUE(vela_test::crashed_with(r, c.message)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Misuse,
    StringCrash,
    ::testing::ValuesIn(kCrashCases),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

} // namespace
