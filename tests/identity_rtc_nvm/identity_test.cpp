// Device identity from OTP blocks provisioned in the flash model, and the hardware-target check.
#include <vela_test.h>

#include <vela_hal_version.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// Seeds the flash model with a chip uid and up to four OTP blocks, boots the firmware and compares
// the identity it reports with the expectations of the case. Settings are text, so the helpers
// assemble a block byte by byte and hand it over as hex. The version module is initialised before
// the scheduler, the getters run in the boot body, and their results are copied to locals that the
// assertions check once the boot has ended.
std::string hex(const std::string& bytes) {
    std::string out;
    char b[3];
    // The unsigned loop variable matters: a plain char of 0xAA could be negative and would print
    // as FFFFFFAA, cut short by the three-byte buffer.
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof(b), "%02X", c);
        out += b;
    }
    return out;
}

// Block 1: header (magic 0x3713, index, version), timestamp, MAC, model,
// version/target/body/connect.
std::string otp1(uint8_t index, uint8_t target, uint16_t magic = 0x3713) {
    std::string b;
    // Low byte first, so 0x3713 becomes 13 37, the same two bytes that header() writes literally.
    b += char(magic & 0xFF);
    b += char(magic >> 8);
    b += char(index);
    b += char(1);
    b += std::string("\x10\x20\x30\x40", 4);
    b += std::string("\xAA\xBB\xCC\xDD\xEE\x01", 6);
    // Eight characters and no terminator; the four bytes that follow must come straight after
    // them.
    b += "VLA-0042";
    // With target 22 these last four bytes are expected back as the version code 3.F22.B1.C12.
    b += char(3);
    b += char(target);
    b += char(1);
    b += char(12);
    return hex(b);
}

std::string header(uint8_t index) {
    // Four bytes only, for example 13370200 for block 2. The zero is appended as a char, because a
    // string literal would end at it and add nothing.
    return hex(std::string("\x13\x37", 2) + char(index) + '\0');
}

struct IdentityCase {
    const char* name;
    std::map<std::string, std::string> settings;
    const char* log_line;
    uint8_t target;
    bool match;
    const char* model;
    const char* version_code;
    const char* mac;
};

void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << c.name;
}

const char* kUid = "0123456789ABCDEF00112233";

// A rejected block 1 must give the same identity as a blank one. Both rejected blocks carry target
// 21, so a value leaking out of them would show as 21 and no match instead of the fallback 22 and
// a match.
const IdentityCase kCases[] = {
    {"Blank",
     {{"uid", kUid}},
     "OTP1: empty, OTP2: empty, OTP3: empty, OTP4: empty",
     22,
     true,
     "Unknown",
     "Unknown",
     "02564C1133AB"},
    {"ProvisionedForThisTarget",
     {{"uid", kUid}, {"otp.block.1", otp1(1, 22)}},
     "OTP1: valid, OTP2: empty, OTP3: empty, OTP4: empty",
     22,
     true,
     "VLA-0042",
     "3.F22.B1.C12",
     "AABBCCDDEE01"},
    {"ProvisionedForAnotherTarget",
     {{"uid", kUid}, {"otp.block.1", otp1(1, 21)}},
     "OTP1: valid, OTP2: empty, OTP3: empty, OTP4: empty",
     21,
     false,
     "VLA-0042",
     "3.F21.B1.C12",
     "AABBCCDDEE01"},
    {"IndexOfAnotherBlock",
     {{"uid", kUid}, {"otp.block.1", otp1(2, 21)}},
     "OTP1: empty, OTP2: empty, OTP3: empty, OTP4: empty",
     22,
     true,
     "Unknown",
     "Unknown",
     "02564C1133AB"},
    {"ForeignMagic",
     {{"uid", kUid}, {"otp.block.1", otp1(1, 21, 0x3712)}},
     "OTP1: empty, OTP2: empty, OTP3: empty, OTP4: empty",
     22,
     true,
     "Unknown",
     "Unknown",
     "02564C1133AB"},
    {"OtherBlocksByHeaderAlone",
     {{"uid", kUid},
      {"otp.block.2", header(2)},
      {"otp.block.3", header(3)},
      {"otp.block.4", header(4)}},
     "OTP1: empty, OTP2: valid, OTP3: valid, OTP4: valid",
     22,
     true,
     "Unknown",
     "Unknown",
     "02564C1133AB"},
};

class Identity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(Identity, FromTheOtpBlocks) {
    const IdentityCase& c = GetParam();
    uint8_t target = 0;
    bool match = false;
    std::string model, version_code, mac, uid;
    vela_test::Options options;
    options.boot.settings = c.settings;
    options.before_scheduler = [] { vela_hal_version_init(); };
    auto r = vela_test::boot_with_body(
        [&] {
            target = vela_hal_version_get_hw_target();
            match = vela_hal_version_check_target_match();
            model = vela_hal_version_get_model_code();
            version_code = vela_hal_version_get_hw_version_code();
            mac =
                hex(std::string(reinterpret_cast<const char*>(vela_hal_version_get_usb_mac()), 6));
            // The length is passed explicitly because this uid contains a zero byte, where a C
            // string would stop.
            uid = hex(std::string(reinterpret_cast<const char*>(vela_hal_version_get_uid()), 12));
        },
        options);
    // If the body did not finish, the locals still hold their initial values, so the comparisons
    // below would mean nothing.
    ASSERT_TRUE(r.body_returned) << c.name << ": " << r.boot.message << "\n" << r.log;
    EXPECT_NE(vela_test::find_message(vela_test::messages(r.log), c.log_line), std::string::npos)
        << c.name << "\n"
        << r.log;
    EXPECT_EQ(target, c.target) << c.name;
    EXPECT_EQ(match, c.match) << c.name;
    EXPECT_EQ(model, c.model) << c.name;
    EXPECT_EQ(version_code, c.version_code) << c.name;
    EXPECT_EQ(mac, c.mac) << c.name;
    EXPECT_EQ(uid, kUid) << c.name << ": most significant byte first";
}

INSTANTIATE_TEST_SUITE_P(
    Blocks,
    Identity,
    ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<IdentityCase>& info) {
        return std::string(info.param.name);
    });

} // namespace
