// Every register offset, field position and width, base address, key and interrupt number our
// headers give, against the reference manual's literals (register_table.cpp). The models include
// the same headers as the firmware, so a wrong constant is invisible to every other test: both
// sides would agree on it.
#include "register_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

using namespace encoding;

// Mismatch text uses upper-case digits so it reads like the literals in the tables, such as 0x7D0.
// The prefix is a plain string, so std::uppercase leaves its x in lower case.
std::string hex(uint32_t v) {
    std::ostringstream s;
    s << "0x" << std::hex << std::uppercase << v;
    return s.str();
}

TEST(RegisterEncoding, FieldPositionsAndWidths) {
    // With no rows the loop would compare nothing and pass, so an empty table has to fail first.
    ASSERT_GT(kFieldCount, 0u);
    // Mismatches are collected instead of asserted one by one, so a single run names every wrong
    // field.
    std::string wrong;
    for (size_t i = 0; i < kFieldCount; ++i) {
        const FieldRow& f = kFields[i];
        if (f.pos != f.expected_pos)
            wrong += std::string(f.name) + "_Pos is " + std::to_string(f.pos) +
                     ", the manual says " + std::to_string(f.expected_pos) + "\n";
        // A field without a _Msk macro has nothing to compare here, so has_mask false leaves just
        // its position checked.
        if (f.has_mask && f.mask != f.expected_mask)
            wrong += std::string(f.name) + "_Msk is " + hex(f.mask) + ", the manual says " +
                     hex(f.expected_mask) + "\n";
    }
    EXPECT_TRUE(wrong.empty()) << wrong;
}

// The tables are extern arrays of unknown bound, so sizeof cannot give their length here and each
// pointer travels with its count.
struct ValueTable {
    const char* what;
    const ValueRow* rows;
    size_t count;
};

class RegisterValues : public ::testing::TestWithParam<ValueTable> {};

TEST_P(RegisterValues, MatchTheManual) {
    const ValueTable& t = GetParam();
    ASSERT_GT(t.count, 0u);
    std::string wrong;
    for (size_t i = 0; i < t.count; ++i) {
        const ValueRow& r = t.rows[i];
        if (r.value != r.expected)
            wrong += std::string(r.name) + " is " + hex(r.value) + ", the manual says " +
                     hex(r.expected) + "\n";
    }
    EXPECT_TRUE(wrong.empty()) << wrong;
}

// The what string becomes the test's name suffix, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tables,
    RegisterValues,
    ::testing::Values(
        ValueTable{"Offsets", kOffsets, kOffsetCount},
        ValueTable{"BaseAddresses", kBases, kBaseCount},
        ValueTable{"UnlockKeys", kKeys, kKeyCount},
        ValueTable{"InterruptLines", kInterrupts, kInterruptCount},
        ValueTable{"CodesAndSizes", kCodes, kCodeCount}),
    [](const auto& info) { return std::string(info.param.what); });

// Each field and register the headers declare is either in the table or listed as absent from
// the reference: a name added to a header without a checked value shows here.
TEST(RegisterEncoding, EveryHeaderNameIsCheckedOrListedAsUnknown) {
    std::set<std::string> known;
    for (size_t i = 0; i < kFieldCount; ++i)
        known.insert(kFields[i].name);
    for (size_t i = 0; i < kFieldsNotInReferenceCount; ++i)
        known.insert(kFieldsNotInReference[i]);
    // Registers are keyed as type.member, the form built from the parsed structs below, so table
    // names must be spelled that way.
    std::set<std::string> registers;
    for (size_t i = 0; i < kOffsetCount; ++i)
        registers.insert(kOffsets[i].name);
    for (size_t i = 0; i < kRegistersNotInReferenceCount; ++i)
        registers.insert(kRegistersNotInReference[i]);

    // The capture drops the _Pos suffix, because the tables list fields by their bare name.
    const std::regex pos_re(R"(#define\s+([A-Za-z0-9_]+)_Pos\b)");
    // The body stops at the first closing brace, so a struct with nested braces or a tag after the
    // word struct is not matched and its members go unchecked.
    const std::regex struct_re(R"(typedef struct \{([^}]*)\}\s*([A-Za-z0-9_]+);)");
    // A member declared with a type outside this list is skipped silently; a new register type has
    // to be added here.
    const std::regex member_re(
        R"((?:VelaReg32|VelaReg16|VelaReg8|uint32_t)\s+([A-Za-z0-9_]+)(?:\[\d+\])?;)");
    std::string unchecked;
    size_t headers = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VELA_REGISTER_HEADERS)) {
        if (entry.path().extension() != ".h")
            continue;
        std::ifstream in(entry.path());
        if (!in) {
            // Non-fatal, so the remaining headers are still scanned; the unreadable one is not
            // counted.
            ADD_FAILURE() << "cannot read " << entry.path();
            continue;
        }
        ++headers;
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string text = buffer.str();
        for (std::sregex_iterator it(text.begin(), text.end(), pos_re), end; it != end; ++it) {
            if (!known.count((*it)[1].str()))
                unchecked += (*it)[1].str() + "_Pos\n";
        }
        for (std::sregex_iterator it(text.begin(), text.end(), struct_re), end; it != end; ++it) {
            const std::string body = (*it)[1].str(), type = (*it)[2].str();
            for (std::sregex_iterator m(body.begin(), body.end(), member_re); m != end; ++m) {
                const std::string member = (*m)[1].str();
                // Padding members have no register behind them, so names that begin with RESERVED
                // are exempt.
                if (member.rfind("RESERVED", 0) != 0 && !registers.count(type + "." + member))
                    unchecked += type + "." + member + "\n";
            }
        }
    }
    // A wrong directory would leave unchecked empty and pass, so a minimum number of headers
    // guards the scan.
    EXPECT_GE(headers, 19u) << "the register headers were not found";
    EXPECT_TRUE(unchecked.empty()) << "not checked against the manual:\n" << unchecked;
}

} // namespace
