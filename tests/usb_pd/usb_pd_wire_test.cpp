// The CC line as vela-sim traces it (--set ucpd.trace=FILE, a VCD file of the biphase-mark-coded
// packets of both ends), decoded by sigrok-cli's usb_power_delivery decoder: a whole negotiation
// with the message types, MessageIDs, objects and CRCs the sink meant.
#include <vela_test_process.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The part of a fulltext line after "(…ms): ".
std::string message_of(const std::string& line) {
    const size_t at = line.find("): ");
    return at == std::string::npos ? "" : line.substr(at + 3);
}

std::string hex_crc(const std::vector<uint8_t>& bytes) {
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), bytes.data(), uInt(bytes.size()));
    char text[16];
    std::snprintf(text, sizeof text, "CRC:%08lx", static_cast<unsigned long>(crc));
    return text;
}

// A negotiation in vela-sim with the CC line traced to a VCD file; its path.
std::string traced_negotiation() {
    const std::string vcd = vela_test::test_path("pd_wire", "cc.vcd");
    std::string out;
    const int status = vela_test::run_program(
        {VELA_SIM_PATH,
         "--quiet",
         "--time-limit",
         "3",
         "--set",
         "pd.source=1",
         "--set",
         "ucpd.trace=" + vcd},
        vela_test::test_path("pd_wire", "sim.out"),
        &out);
    EXPECT_EQ(status, 0) << out;
    return vcd;
}

// sigrok-cli on a trace, these annotation rows; a missing sigrok-cli fails.
std::string decode(const std::string& vcd, const std::string& rows, bool fulltext) {
    std::string out;
    const int status = vela_test::run_program(
        {"sigrok-cli",
         "-I",
         "vcd:downsample=50", // 20 MHz: 33 samples to a half bit
         "-i",
         vcd,
         "-P",
         std::string("usb_power_delivery:cc1=cc1") + (fulltext ? ":fulltext=yes" : ""),
         "-A",
         "usb_power_delivery=" + rows},
        vela_test::test_path("pd_wire", "sigrok.out"),
        &out);
    EXPECT_EQ(status, 0) << "sigrok-cli (scripts/setup.sh installs it): " << out;
    return out;
}

TEST(PdWire, TheNegotiationDecodesAsTheSinkMeantIt) {
    const std::vector<std::string> all = lines_of(decode(traced_negotiation(), "text", true));
    // what follows the sink's hard reset at start
    size_t at = 0;
    while (at < all.size() && message_of(all[at]) != "HRST")
        at++;
    ASSERT_LT(at, all.size()) << "no hard reset decoded";
    std::vector<std::string> got;
    for (size_t i = at + 1; i < all.size(); i++)
        got.push_back(message_of(all[i]));
    const std::vector<std::string> expected = {
        "(r3) SRC[0]: SOURCE CAP - [1] [Fixed] 5V 3A (15W) [unconstrained] [comm_cap] - [2] "
        "[Fixed] 9V 3A (27W) - [3] [Fixed] 15V 3A (45W) - [4] [Fixed] 20V 3A (60W) - [5] "
        "[Programmable|PPS] 3.3/11V 3A",
        "(r3) SNK[0]: GOOD CRC",
        "(r3) SNK[0]: REQUEST - [1] (PDO #1: Fixed 5V) 3A (operating) / 3A (max) [comm_cap] "
        "[no_suspend]",
        "(r3) SRC[0]: GOOD CRC",
        "(r3) SRC[1]: ACCEPT",
        "(r3) SNK[1]: GOOD CRC",
        "(r3) SRC[2]: PS RDY",
        "(r3) SNK[2]: GOOD CRC",
        "(r3) SNK[1]: REQUEST - [1] (PDO #2: Fixed 9V) 3A (operating) / 3A (max) [comm_cap] "
        "[no_suspend]",
        "(r3) SRC[1]: GOOD CRC",
        "(r3) SRC[3]: ACCEPT",
        "(r3) SNK[3]: GOOD CRC",
        "(r3) SRC[4]: PS RDY",
        "(r3) SNK[4]: GOOD CRC",
    };
    EXPECT_EQ(got, expected);
}

TEST(PdWire, RequestObjectsAndCrcsAreTheWorkedOnes) {
    const std::string data = decode(traced_negotiation(), "data:crc:warnings", false);
    // Fixed RDO (revision 3.0): position 31..28, USB communications capable (25), no USB
    // suspend (24), operating current 19..10 and maximum 9..0 in 10 mA:
    // object 1 at 3 A: 0x10000000 | 0x03000000 | 300 << 10 (0x4B000) | 300 (0x12C)
    EXPECT_NE(data.find("[0]1304b12c"), std::string::npos) << data;
    // object 2 at 3 A
    EXPECT_NE(data.find("[0]2304b12c"), std::string::npos) << data;
    EXPECT_EQ(data.find("Bad CRC"), std::string::npos) << data;
    // Header of the first Request: type 2, revision 3.0 (2 << 6), MessageID 0, one object
    // (1 << 12) = 0x1082, then the object, both little-endian; its CRC-32 by zlib.
    EXPECT_NE(data.find(hex_crc({0x82, 0x10, 0x2C, 0xB1, 0x04, 0x13})), std::string::npos) << data;
    // The sink's GoodCRC of the source's MessageID 2 (PS_RDY): type 1 | 2 << 6 | 2 << 9.
    EXPECT_NE(data.find(hex_crc({0x81, 0x04})), std::string::npos) << data;
}

} // namespace
