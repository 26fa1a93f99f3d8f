// The settings registry: what each kind of declaration accepts and refuses, the one-line
// refusal and typed reads inside a boot.
#include "sim_test_util.h"

#include <sim/settings.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace simtest;

namespace {

// The number builder takes no step, so it is set on the finished declaration. With 32 to 4096 in
// steps of 32, 2048 passes, 33 is off the step, and 4128 is on it but past the maximum.
sim::SettingDecl stepped() {
    sim::SettingDecl d = sim::setting_number_decl("t.stepped", 32, 4096, "", "a stepped number");
    d.step = 32;
    return d;
}

// No test names this object. The settings functions find its keys by themselves, so building it at
// start-up is what makes them known, and a new kind of setting is tested by adding a row here. The
// "7" for t.num is the default that a boot reads when the key is not given.
const sim::SettingsTable kTestSettings{
    sim::setting_flag_decl("t.flag", "a flag"),
    sim::setting_number_decl("t.num", 1, 10, "7", "a number"),
    stepped(),
    sim::setting_number_decl("t.wide", 0, UINT64_MAX, "", "any 64-bit number"),
    sim::setting_decimal_decl("t.dec", 0, UINT64_MAX, "", "a decimal number"),
    sim::setting_names_decl("t.kind", {"sdsc", "mmc-hc"}, "sdsc", "a name"),
    sim::setting_bytes_decl("t.bytes", 1, 4, "some bytes"),
    sim::setting_bytes_decl("t.id", 12, 12, "twelve bytes"),
    sim::setting_pair_decl("t.pair", UINT32_MAX, "a pair"),
    sim::setting_path_decl("t.path", "a file"),
};

// The key picks the declaration in the table above, and the value is the text as a user would
// write it, so the parsing is tested together with the limits.
struct ValueCase {
    const char* key;
    const char* value;
    bool accepted;
};
void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.key << "=\"" << c.value << "\"";
}
class SettingValues : public ::testing::TestWithParam<ValueCase> {};

// settings_check gives back the refusal text, or an empty string when the value is accepted, and
// needs no boot. The text is printed on a mismatch, so a wrongly refused value shows its reason.
TEST_P(SettingValues, AcceptedOrRefused) {
    const ValueCase& c = GetParam();
    const std::string refusal = sim::settings_check({{c.key, c.value}});
    EXPECT_EQ(refusal.empty(), c.accepted) << refusal;
}

// Limits are tried from both sides: t.num takes 1 and 10 and refuses 0 and 11. Numbers past 64
// bits must be refused and not wrapped, since 2^64 would wrap to 0, which t.wide allows. Names
// match whole and by case, so "mmc" does not stand for "mmc-hc". t.id needs exactly 12 bytes, and
// the 22 digits of its refused row make 11. In a pair both halves must be present, and the limit
// of 2^32 - 1 is tried on the second.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    SettingValues,
    ::testing::Values(
        ValueCase{"t.flag", "0", true},
        ValueCase{"t.flag", "1", true},
        ValueCase{"t.flag", "2", false},
        ValueCase{"t.flag", "yes", false},
        ValueCase{"t.flag", "", false},
        ValueCase{"t.num", "1", true},
        ValueCase{"t.num", "10", true},
        ValueCase{"t.num", "0xA", true},
        ValueCase{"t.num", "0XA", true},
        ValueCase{"t.num", "0", false},
        ValueCase{"t.num", "11", false},
        ValueCase{"t.num", "-1", false},
        ValueCase{"t.num", "+5", false},
        ValueCase{"t.num", " 5", false},
        ValueCase{"t.num", "5 ", false},
        ValueCase{"t.num", "05", false}, // octal in C: refused rather than guessed
        ValueCase{"t.num", "0x", false},
        ValueCase{"t.num", "5.0", false},
        ValueCase{"t.num", "abc", false},
        ValueCase{"t.stepped", "32", true},
        ValueCase{"t.stepped", "2048", true},
        ValueCase{"t.stepped", "4096", true},
        ValueCase{"t.stepped", "33", false},
        ValueCase{"t.stepped", "4128", false},
        ValueCase{"t.wide", "18446744073709551615", true}, // 2^64 - 1
        ValueCase{"t.wide", "0xFFFFFFFFFFFFFFFF", true},
        ValueCase{"t.wide", "18446744073709551616", false}, // 2^64
        ValueCase{"t.wide", "0x10000000000000000", false},
        ValueCase{"t.dec", "12345", true},
        ValueCase{"t.dec", "0x10", false},
        ValueCase{"t.kind", "sdsc", true},
        ValueCase{"t.kind", "mmc-hc", true},
        ValueCase{"t.kind", "SDSC", false},
        ValueCase{"t.kind", "mmc", false},
        ValueCase{"t.bytes", "00", true},
        ValueCase{"t.bytes", "0xDEADBEEF", true},
        ValueCase{"t.bytes", "deadbeef", true},
        ValueCase{"t.bytes", "DEADBEEF00", false}, // five bytes
        ValueCase{"t.bytes", "abc", false},        // odd number of digits
        ValueCase{"t.bytes", "zz", false},
        ValueCase{"t.bytes", "0x", false},
        ValueCase{"t.id", "0123456789ABCDEF01234567", true},
        ValueCase{"t.id", "0123456789ABCDEF012345", false},
        ValueCase{"t.pair", "3:0x80", true},
        ValueCase{"t.pair", "0:4294967295", true},
        ValueCase{"t.pair", "3:4294967296", false},
        ValueCase{"t.pair", "3", false},
        ValueCase{"t.pair", "3:", false},
        ValueCase{"t.pair", ":1", false},
        ValueCase{"t.path", "card.img", true},
        ValueCase{"t.path", "", false},
        ValueCase{"no.such", "1", false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The refusal names the key, the value and what is allowed, on one line.
TEST(Settings, RefusalLines) {
    EXPECT_EQ(sim::settings_check({{"t.flag", "yes"}}), "t.flag must be 0 or 1, not \"yes\"");
    EXPECT_EQ(
        sim::settings_check({{"t.num", "11"}}), "t.num must be a number from 1 to 10, not \"11\"");
    EXPECT_EQ(
        sim::settings_check({{"t.stepped", "33"}}),
        "t.stepped must be a number from 32 to 4096 in steps of 32, not \"33\"");
    // A range as wide as the type is not spelled out; the line says that the number must be
    // decimal.
    EXPECT_EQ(
        sim::settings_check({{"t.dec", "x"}}),
        "t.dec must be an unsigned decimal number, not \"x\"");
    EXPECT_EQ(
        sim::settings_check({{"t.kind", "sdxc"}}),
        "t.kind must be one of sdsc, mmc-hc, not \"sdxc\"");
    EXPECT_EQ(
        sim::settings_check({{"t.bytes", "abc"}}),
        "t.bytes must be hex digits for 1 to 4 bytes, not \"abc\"");
    // A fixed length is worded as a count of digits, 24 for 12 bytes, while t.bytes above has a
    // range and is worded in bytes.
    EXPECT_EQ(sim::settings_check({{"t.id", "00"}}), "t.id must be 24 hex digits, not \"00\"");
    // An unknown key has no declaration to describe, so the line repeats the whole setting and
    // points to the list of known ones.
    EXPECT_EQ(
        sim::settings_check({{"no.such", "1"}}),
        "unknown setting \"no.such\" (in no.such=1): vela-sim --list-settings lists the known "
        "ones");
    // Several settings go through one call, and the empty result means that none was refused.
    EXPECT_EQ(sim::settings_check({{"t.flag", "1"}, {"t.num", "3"}}), "");
}

TEST(Settings, EveryDeclarationIsListedOnceInKeyOrder) {
    std::vector<std::string> keys;
    for (const sim::SettingDecl* d : sim::settings_declared())
        keys.push_back(d->key);
    // The length of the list is left open, so declarations from elsewhere in the program do not
    // break the test.
    for (const char* k : {"t.flag", "t.num", "t.kind", "t.path"})
        EXPECT_EQ(std::count(keys.begin(), keys.end(), k), 1) << k;
    // is_sorted accepts equal neighbours, so it would not notice a key listed twice; the count
    // above does that.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST(Settings, TypeWords) {
    // Finds the declaration by key. A missing key gives "?", which matches no expected word, so
    // the check fails with a readable difference.
    auto word = [](const char* key) {
        for (const sim::SettingDecl* d : sim::settings_declared()) {
            if (d->key == key)
                return sim::setting_type_word(*d);
        }
        return std::string("?");
    };
    EXPECT_EQ(word("t.flag"), "flag");
    EXPECT_EQ(word("t.num"), "int:1..10");
    // The step follows the range after a slash; t.num has no step set, and its word ends with the
    // range.
    EXPECT_EQ(word("t.stepped"), "int:32..4096/32");
    EXPECT_EQ(word("t.kind"), "enum:sdsc|mmc-hc");
    // The word keeps the range form even when both ends are equal, unlike the refusal line for the
    // same key.
    EXPECT_EQ(word("t.id"), "hexbytes:12..12");
    EXPECT_EQ(word("t.pair"), "pair:0..4294967295");
    EXPECT_EQ(word("t.path"), "path");
}

TEST(Settings, ReadsInsideABootGiveTheValueOrTheDefault) {
    sim::BootOptions o;
    // t.num, t.kind and t.id are left out on purpose, so the reads below also cover a default
    // number, a default name and a key with no value.
    o.settings = {
        {"t.flag", "1"},
        {"t.wide", "0x123456789ABCDEF0"},
        {"t.bytes", "0xA1B2"},
        {"t.pair", "3:0x80"},
        {"t.path", "x.img"}};
    // The checks inside the body count for nothing if it does not run, so this flag is tested
    // after the boot.
    bool ran = false;
    auto r = boot(
        [&] {
            ran = true;
            EXPECT_TRUE(sim::setting_flag("t.flag"));
            EXPECT_EQ(sim::setting_number("t.num"), 7u); // the default
            EXPECT_EQ(sim::setting_number("t.wide"), 0x123456789ABCDEF0ull);
            EXPECT_EQ(sim::setting_name("t.kind"), "sdsc");
            // Bytes come in the order written, so the first pair of digits is the first byte; the
            // 0x prefix is dropped.
            EXPECT_EQ(sim::setting_bytes("t.bytes"), (std::vector<uint8_t>{0xA1, 0xB2}));
            // This key was not given and its declaration names no default, so the read yields an
            // empty list and the boot goes on.
            EXPECT_TRUE(sim::setting_bytes("t.id").empty());
            EXPECT_EQ(sim::setting_pair("t.pair"), (std::pair<uint64_t, uint64_t>{3, 0x80}));
            EXPECT_EQ(sim::setting_text("t.path"), "x.img");
            // setting_text skips the conversion, so the 0x and the capitals survive even though
            // t.wide is a number.
            EXPECT_EQ(sim::setting_text("t.wide"), "0x123456789ABCDEF0"); // as written
            EXPECT_TRUE(sim::setting_given("t.wide"));
            // A default does not count as given, which lets a caller tell a chosen value from a
            // fallback.
            EXPECT_FALSE(sim::setting_given("t.num"));
        },
        o);
    EXPECT_TRUE(ran) << r.message;
    EXPECT_EQ(r.reason, sim::EndReason::Idle) << r.message;
}

TEST(Settings, ABadValueEndsTheBootBeforeItStarts) {
    sim::BootOptions o;
    o.settings = {{"t.num", "11"}};
    bool ran = false;
    // The settings are checked before the body is entered, so the flag stays false. The boot's
    // message is the same line that settings_check returns for this value.
    auto r = boot([&] { ran = true; }, o);
    EXPECT_FALSE(ran);
    EXPECT_EQ(r.reason, sim::EndReason::Error);
    EXPECT_EQ(r.message, "t.num must be a number from 1 to 10, not \"11\"");
}

// Our own misuse: a key read without a declaration, or as another kind.
TEST(Settings, UndeclaredOrMistypedReadIsASimulationError) {
    // The result is dropped because the read itself must end the boot. The message differs from
    // the unknown-setting refusal, since here the code asks for the key and not the user.
    auto undeclared = boot([] { (void)sim::setting_flag("t.never_declared"); });
    EXPECT_EQ(undeclared.reason, sim::EndReason::Error);
    EXPECT_EQ(undeclared.message, "setting t.never_declared is read but never declared");
}

TEST(Settings, MistypedReadIsASimulationError) {
    // The key exists and was given no value, so the error comes from the declared kind alone and
    // not from text that fails to parse.
    auto mistyped = boot([] { (void)sim::setting_number("t.flag"); });
    EXPECT_EQ(mistyped.reason, sim::EndReason::Error);
    EXPECT_EQ(mistyped.message, "setting t.flag is declared as a flag but read as a number");
}

} // namespace
