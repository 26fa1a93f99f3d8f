// USB PD message formats against objects worked out by hand from the revision 3.0 tables
// (Fixed Supply PDO: type 31..30 = 00, voltage 19..10 in 50 mV, current 9..0 in 10 mA;
// PPS APDO: type 11 with 29..28 = 00, max voltage 24..17 and min voltage 15..8 in 100 mV,
// current 6..0 in 50 mA; Fixed RDO: position 31..28, USB communications capable 25, no USB
// suspend 24, operating 19..10 and maximum 9..0 in 10 mA; PPS RDO: position 31..28, bits 25
// and 24 as above, output voltage 20..9 in 20 mV, operating current 6..0 in 50 mA).
#include <usb_pd_msg.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Source objects, each worked out from its fields:
// 5 V 3 A: 5000/50 = 100 = 0x64 << 10 = 0x19000, 3000/10 = 300 = 0x12C -> 0x0001912C;
// with unconstrained power (27) and USB communications (26) as sources send it: 0x0C01912C.
constexpr uint32_t kFixed5V3A = 0x0C01912C;
constexpr uint32_t kFixed9V3A = 0x0002D12C;  // 180 = 0xB4 << 10 = 0x2D000
constexpr uint32_t kFixed15V3A = 0x0004B12C; // 300 = 0x12C << 10 = 0x4B000
constexpr uint32_t kFixed9V5A = 0x0002D1F4;  // 500 = 0x1F4
constexpr uint32_t kFixed9V2A = 0x0002D0C8;  // 200 = 0xC8
// PPS 3.3-11 V 3 A: type 0xC0000000, 110 = 0x6E << 17 = 0xDC0000, 33 = 0x21 << 8 = 0x2100,
// 3000/50 = 60 = 0x3C -> 0xC0DC213C.
constexpr uint32_t kPps3V3To11V3A = 0xC0DC213C;
// PPS 3.3-21 V 5 A: 210 = 0xD2 << 17 = 0x1A40000, 0x2100, 100 = 0x64 -> 0xC1A42164.
constexpr uint32_t kPps3V3To21V5A = 0xC1A42164;
// Battery (01), variable (10) and an augmented type other than PPS (11 with 29..28 = 01).
constexpr uint32_t kBattery = 0x40000000 | 0x1234;
constexpr uint32_t kVariable = 0x80000000 | 0x5678;
constexpr uint32_t kOtherApdo = 0xD0000000;

struct ParseCase {
    const char* name;
    std::vector<uint32_t> objects;
    std::vector<PowerUsbPdCap> expected;
};

PowerUsbPdCap fixed(uint32_t mv, uint32_t ma, uint8_t position) {
    return {mv, mv, ma, position, true};
}
PowerUsbPdCap pps(uint32_t min_mv, uint32_t max_mv, uint32_t ma, uint8_t position) {
    return {min_mv, max_mv, ma, position, false};
}

class PdParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PdParse, KeepsFixedAndPpsObjectsWithTheirPositions) {
    const ParseCase& c = GetParam();
    PowerUsbPdCap caps[PD_MSG_MAX_CAPS] = {};
    const uint8_t n = pd_msg_parse_capabilities(c.objects.data(), uint8_t(c.objects.size()), caps);
    ASSERT_EQ(n, c.expected.size());
    for (uint8_t i = 0; i < n; i++) {
        SCOPED_TRACE("capability " + std::to_string(i));
        EXPECT_EQ(caps[i].voltage_min, c.expected[i].voltage_min);
        EXPECT_EQ(caps[i].voltage_max, c.expected[i].voltage_max);
        EXPECT_EQ(caps[i].current_max, c.expected[i].current_max);
        EXPECT_EQ(caps[i].pdo_id, c.expected[i].pdo_id);
        EXPECT_EQ(caps[i].is_fixed, c.expected[i].is_fixed);
    }
}

const ParseCase kParseCases[] = {
    {"FixedAndPps",
     {kFixed5V3A, kFixed9V3A, kPps3V3To11V3A},
     {fixed(5000, 3000, 1), fixed(9000, 3000, 2), pps(3300, 11000, 3000, 3)}},
    {"FiveAmpsAreRecordedAsThree",
     {kFixed5V3A, kFixed9V5A, kPps3V3To21V5A},
     {fixed(5000, 3000, 1), fixed(9000, 3000, 2), pps(3300, 21000, 3000, 3)}},
    {"OtherKindsAreSkippedButCountInThePosition",
     {kFixed5V3A, kBattery, kVariable, kOtherApdo, kFixed15V3A},
     {fixed(5000, 3000, 1), fixed(15000, 3000, 5)}},
    {"NoObjects", {}, {}},
};
INSTANTIATE_TEST_SUITE_P(Pd, PdParse, ::testing::ValuesIn(kParseCases), [](const auto& info) {
    return std::string(info.param.name);
});

struct ChooseCase {
    const char* name;
    std::vector<PowerUsbPdCap> caps;
    uint32_t voltage_mv, current_ma;
    int expected; // index, -1 for none
};

class PdChoose : public ::testing::TestWithParam<ChooseCase> {};

TEST_P(PdChoose, PicksTheRequestsCapability) {
    const ChooseCase& c = GetParam();
    EXPECT_EQ(
        pd_msg_choose(c.caps.data(), uint8_t(c.caps.size()), c.voltage_mv, c.current_ma),
        c.expected);
}

const std::vector<PowerUsbPdCap> kFixed5_9_Pps = {
    fixed(5000, 3000, 1), fixed(9000, 3000, 2), pps(3300, 11000, 3000, 3)};
const std::vector<PowerUsbPdCap> kFixed5_9_15_Pps = {
    fixed(5000, 3000, 1), fixed(9000, 3000, 2), fixed(15000, 3000, 3), pps(3300, 11000, 3000, 4)};

const ChooseCase kChooseCases[] = {
    {"FiveVoltsIsTheFirstObject", kFixed5_9_Pps, 5000, 0, 0},
    {"NineVoltsIsTheFixedOneNotThePps", kFixed5_9_Pps, 9000, 0, 1},
    {"SevenVoltsOnlyThePpsHolds", kFixed5_9_15_Pps, 7000, 0, 3},
    {"PpsRangeEdgesAreInside", kFixed5_9_Pps, 11000, 0, 2},
    {"AboveEveryRange", kFixed5_9_Pps, 12000, 0, -1},
    {"MoreCurrentThanAnyGives", kFixed5_9_Pps, 5000, 3500, -1},
    {"TooLittleCurrentOnTheFixedFallsToThePps",
     {fixed(5000, 3000, 1), fixed(9000, 2000, 2), pps(3300, 11000, 3000, 3)},
     9000,
     2500,
     2},
    {"TheLastOfTwoMatchesWins",
     {fixed(5000, 3000, 1), fixed(9000, 2000, 2), fixed(9000, 3000, 3)},
     9000,
     1000,
     2},
    {"NothingToChooseFrom", {}, 5000, 0, -1},
};
INSTANTIATE_TEST_SUITE_P(Pd, PdChoose, ::testing::ValuesIn(kChooseCases), [](const auto& info) {
    return std::string(info.param.name);
});

TEST(PdRequestObject, FixedAndPpsFields) {
    // position 1 << 28 = 0x10000000, bits 25 and 24 = 0x03000000, 300 << 10 | 300 = 0x4B12C
    EXPECT_EQ(pd_msg_rdo_fixed(1, 3000), 0x1304B12Cu);
    // position 2, 1500 mA = 150 = 0x96: 0x96 << 10 = 0x25800 | 0x96
    EXPECT_EQ(pd_msg_rdo_fixed(2, 1500), 0x23025896u);
    // position 4, 7000 mV / 20 = 350 = 0x15E << 9 = 0x2BC00, 3000 / 50 = 60 = 0x3C
    EXPECT_EQ(pd_msg_rdo_pps(4, 7000, 3000), 0x4302BC3Cu);
    // position 3, 3300 mV / 20 = 165 = 0xA5 << 9 = 0x14A00, 1000 / 50 = 20 = 0x14
    EXPECT_EQ(pd_msg_rdo_pps(3, 3300, 1000), 0x33014A14u);
}

TEST(PdSinkObjects, FiveAndNineVoltsAtThreeAmps) {
    // 5000/50 = 100 << 10 = 0x19000 | 300 = 0x12C, USB communications capable (26)
    EXPECT_EQ(PD_MSG_SINK_PDO_5V, 0x04000000u | 0x19000u | 0x12Cu);
    EXPECT_EQ(PD_MSG_SINK_PDO_9V, 0x04000000u | (180u << 10) | 0x12Cu);
}

TEST(PdHeader, DecodesASourceCapabilitiesHeader) {
    // 0x51A1: type 1, DFP (5), revision 10b = 3.0 (7..6), source (8), MessageID 0, 5 objects
    const PdHeader h = pd_msg_header_decode(0x51A1);
    EXPECT_EQ(h.type, 1);
    EXPECT_TRUE(h.dfp);
    EXPECT_EQ(h.revision, 2);
    EXPECT_TRUE(h.source);
    EXPECT_EQ(h.id, 0);
    EXPECT_EQ(h.count, 5);
    EXPECT_FALSE(h.extended);
    // MessageID 7 (0xE00) and extended (0x8000) on a control type 0x1F
    const PdHeader x = pd_msg_header_decode(0x8E1F);
    EXPECT_EQ(x.id, 7);
    EXPECT_TRUE(x.extended);
    EXPECT_EQ(x.type, 0x1F);
}

TEST(PdHeader, SinkHeadersCarryUfpAndSinkRoles) {
    // Request, one object, revision 3.0, MessageID 3: 2 | 2 << 6 | 3 << 9 | 1 << 12 = 0x1682
    EXPECT_EQ(pd_msg_header_sink(PdMsgRequest, 1, PdRevision30, 3), 0x1682);
    // GoodCRC, revision 2.0, MessageID 5: 1 | 1 << 6 | 5 << 9 = 0x0A41
    EXPECT_EQ(pd_msg_header_sink(PdMsgGoodCrc, 0, PdRevision20, 5), 0x0A41);
}

TEST(PdCheck, SizeMustBeTheHeadersObjects) {
    const uint8_t caps_header_5[] = {0xA1, 0x51};
    EXPECT_EQ(pd_msg_check(caps_header_5, 0), PdMsgTooShort);
    EXPECT_EQ(pd_msg_check(caps_header_5, 1), PdMsgTooShort);
    EXPECT_EQ(pd_msg_check(caps_header_5, 2), PdMsgSizeMismatch);
    std::vector<uint8_t> bytes(22, 0);
    bytes[0] = 0xA1;
    bytes[1] = 0x51;
    EXPECT_EQ(pd_msg_check(bytes.data(), 22), PdMsgOk);
    EXPECT_EQ(pd_msg_check(bytes.data(), 21), PdMsgSizeMismatch);
    bytes.resize(34);
    bytes[1] = 0x71; // seven objects: 30 bytes, not 34
    EXPECT_EQ(pd_msg_check(bytes.data(), 34), PdMsgSizeMismatch);
    const uint8_t accept[] = {0xA3, 0x03}; // control: header alone
    EXPECT_EQ(pd_msg_check(accept, 2), PdMsgOk);
}

struct AckCase {
    uint16_t header;
    bool needed;
};

TEST(PdGoodCrc, OwedForSourceMessagesOfTheListedTypes) {
    const AckCase cases[] = {
        {0x01A1 | 0x5000, true},  // Source_Capabilities
        {0x01A3, true},           // Accept
        {0x01A6, true},           // PS_RDY
        {0x01A1, false},          // GoodCRC (control type 1)
        {0x01B8, true},           // control type 24
        {0x01B9, false},          // control type 25: reserved
        {0x01AF | 0x1000, true},  // data type 15 (Vendor_Defined)
        {0x01AD | 0x1000, false}, // data type 13: reserved
        {0x00A3, false},          // a sink's Accept (power role bit clear)
        {0x0183, false},          // a UFP's Accept (data role bit clear)
    };
    for (const AckCase& c : cases) {
        const PdHeader h = pd_msg_header_decode(c.header);
        EXPECT_EQ(pd_msg_needs_goodcrc(&h), c.needed) << std::hex << c.header;
    }
}

TEST(PdObject, ReadsLittleEndianWordsAfterTheHeader) {
    const uint8_t bytes[] = {0xA1, 0x11, 0x2C, 0x91, 0x01, 0x0C};
    EXPECT_EQ(pd_msg_object(bytes, 0), kFixed5V3A);
}

} // namespace
