// The Kermit sender against a scripted peer on the simulated device: the packets it sends byte for
// byte, its answers to ACK, NAK and broken input, and what it logs.
#include <vela_test.h>

#include <kermit_i.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The owner's side: a file in memory and every packet handed to the line.
struct Link {
    Bytes file;
    size_t pos = 0;
    std::vector<Bytes> sent;
    bool refuse_send = false;
    size_t fail_read_at = SIZE_MAX; // a read from this position on fails
};

int32_t link_read(void* context, uint8_t* buffer, int32_t length) {
    auto* link = static_cast<Link*>(context);
    if (link->pos >= link->fail_read_at)
        return -1;
    size_t n = std::min<size_t>(size_t(length), link->file.size() - link->pos);
    if (n)
        std::memcpy(buffer, link->file.data() + link->pos, n);
    link->pos += n;
    return int32_t(n);
}

int32_t link_send(void* context, const uint8_t* buffer, int32_t length) {
    auto* link = static_cast<Link*>(context);
    if (link->refuse_send)
        return 0;
    link->sent.emplace_back(buffer, buffer + length);
    return length;
}

const KermitIo kIo = {link_read, link_send};

// A receiver's packet, built here from the protocol manual's rules: tochar, and block check
// type 1 (folded 6-bit sum), 2 (12-bit sum in two characters) or 3 (CRC-CCITT reflected, 0x8408
// from 0, bit by bit, in three characters).
Bytes peer_packet(uint8_t seq, char type, const Bytes& data = {}, unsigned check_type = 1) {
    Bytes p = {0x01, uint8_t(data.size() + 2 + check_type + 32), uint8_t(seq + 32), uint8_t(type)};
    p.insert(p.end(), data.begin(), data.end());
    unsigned s = 0;
    uint16_t crc = 0;
    for (size_t i = 1; i < p.size(); ++i) {
        s += p[i];
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
    }
    if (check_type == 1) {
        p.push_back(uint8_t(((s + ((s & 0xC0) >> 6)) & 0x3F) + 32));
    } else if (check_type == 2) {
        p.push_back(uint8_t(((s >> 6) & 0x3F) + 32));
        p.push_back(uint8_t((s & 0x3F) + 32));
    } else {
        p.push_back(uint8_t(((crc >> 12) & 0x0F) + 32));
        p.push_back(uint8_t(((crc >> 6) & 0x3F) + 32));
        p.push_back(uint8_t((crc & 0x3F) + 32));
    }
    p.push_back(0x0D);
    return p;
}

// Send-Init answer fields: maxl 94, time-out 5, no padding, CR, '#', 'Y', '1', no repeat,
// long packets, no windows, longest extended packet 95 * hi + lo.
Bytes init_ack_data(uint8_t hi = 94, uint8_t lo = 94) {
    // Numbers travel with 32 added: '~' is 94, '%' is 5, '-' is 13 (CR). The defaults for the last
    // two fields give 94 * 95 + 94 = 9024.
    return {
        '~', '%', ' ', '@', '-', '#', 'Y', '1', ' ', '"', ' ', uint8_t(hi + 32), uint8_t(lo + 32)};
}

// Plays the receiver by hand. Nothing is answered by itself: each ack() takes the sequence number
// of the latest packet in link.sent and so draws the next packet. That needs at least one sent
// packet, which run() provides by starting the transfer first.
struct Session {
    Link link;
    Kermit* kermit = nullptr;
    bool feed(const Bytes& b) { return kermit_feed_serial_data(kermit, b.data(), b.size()); }
    uint8_t last_seq() const { return uint8_t(link.sent.back()[2] - 32); }
    bool ack(const Bytes& data = {}) { return feed(peer_packet(last_seq(), 'Y', data)); }
};

// Runs body with a started session in a boot; returns the device log.
std::string run(std::function<void(Session&)> body, Bytes file = {}) {
    // The session lives only inside the boot body, so a test must copy whatever it wants to check
    // into its own variables before body returns. The log is available only after the boot has
    // ended.
    auto r = vela_test::boot_with_body([&] {
        Session s;
        s.link.file = std::move(file);
        s.kermit = kermit_alloc(&kIo, &s.link);
        // Starting already sends the Send-Init, so body finds one packet in link.sent, with
        // sequence 0.
        EXPECT_TRUE(kermit_start(s.kermit, 2));
        body(s);
        kermit_free(s.kermit);
    });
    EXPECT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    return r.log;
}

bool logged(const std::string& log, const std::string& message) {
    auto m = vela_test::messages(log);
    return vela_test::find_message(m, message) != std::string::npos;
}

// Data field of a sent packet (normal or extended form).
Bytes data_of(const Bytes& p) {
    // The extended form has seven bytes ahead of the data: mark, length, sequence, type, two
    // length digits and the header check. The normal form has only the first four. Both end in the
    // block check and CR, which are cut off.
    size_t head = p[1] == 0x20 ? 7 : 4;
    return Bytes(p.begin() + long(head), p.end() - 2);
}

// The 19 bytes of a Send-Init with a time-out of 2 and the default lengths, proposing block
// check type 3 ('3' = 0x33 in the CHKT field). The type-1 check: the bytes after the mark sum
// to 0x3D2; (0x3D2 + (0xC0 >> 6)) & 0x3F = 0x15, tochar gives 0x35.
TEST(KermitSend, InitPacketIsTheNineteenBytes) {
    Bytes sent;
    run([&](Session& s) { sent = s.link.sent.at(0); });
    const Bytes expected = {
        0x01,
        0x30,
        0x20,
        0x53,
        0x7E,
        0x22,
        0x20,
        0x40,
        0x2D,
        0x23,
        0x4E,
        0x33,
        0x20,
        0x22,
        0x20,
        0x7E,
        0x7E,
        0x35,
        0x0D};
    EXPECT_EQ(sent, expected);
}

// CRC-16/KERMIT's catalogued check value: "123456789" gives 0x2189.
TEST(KermitCheck, Crc16KermitCheckValue) {
    uint16_t crc = 0;
    for (char c : std::string("123456789"))
        crc = kermit_crc16_update(crc, uint8_t(c));
    EXPECT_EQ(crc, 0x2189);
}

// A receiver's answer names the block check for the rest of the transfer. The F packet
// "FIRMWA.RPS" (seq 1) in each type, worked out from the manual's rules: its bytes after the
// mark, "-!FFIRMWA.RPS" for type 3 (LEN = 2 + 10 + 3 = 13), sum and CRC over them.
struct CheckCase {
    const char* name;
    char answer;  // CHKT in the receiver's Send-Init answer
    Bytes header; // LEN SEQ TYPE
    Bytes check;  // the block check characters
};
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}
class KermitCheckType : public ::testing::TestWithParam<CheckCase> {};

TEST_P(KermitCheckType, FilePacketCarriesTheAgreedCheck) {
    const CheckCase& c = GetParam();
    Bytes f;
    bool acked = false;
    run([&](Session& s) {
        Bytes init = init_ack_data();
        init[7] = uint8_t(c.answer);
        ASSERT_TRUE(s.ack(init));
        f = s.link.sent.back();
        // the receiver's answer to the F packet comes with the same check
        Bytes ack = peer_packet(1, 'Y', {}, unsigned(c.check.size()));
        acked = s.feed(ack) && s.link.sent.back()[3] == 'Z';
    });
    ASSERT_GE(f.size(), 5u + c.check.size());
    EXPECT_EQ(Bytes(f.begin() + 1, f.begin() + 4), c.header);
    EXPECT_EQ(Bytes(f.end() - 1 - long(c.check.size()), f.end() - 1), c.check);
    EXPECT_EQ(f.size(), 4 + 10 + c.check.size() + 1);
    EXPECT_TRUE(acked) << "the answer with the agreed check is taken";
}

// The bytes after the mark: type 1 "-!FFIRMWA.RPS" (LEN 13) sums to 0x37D, (0x37D + 1) & 0x3F =
// 0x3E -> '^'. Type 2 ".!FFIRMWA.RPS" sums to 0x37E: 0x37E >> 6 = 0x0D -> '-', 0x3E -> '^'.
// Type 3 "/!FFIRMWA.RPS": CRC-16/KERMIT 0x953B, 0x9 -> ')', 0x14 -> '4', 0x3B -> '['.
INSTANTIATE_TEST_SUITE_P(
    Types,
    KermitCheckType,
    ::testing::Values(
        CheckCase{"One", '1', {'-', '!', 'F'}, {'^'}},
        CheckCase{"Two", '2', {'.', '!', 'F'}, {'-', '^'}},
        CheckCase{"Three", '3', {'/', '!', 'F'}, {')', '4', '['}},
        CheckCase{"BlankMeansOne", ' ', {'-', '!', 'F'}, {'^'}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KermitSend, EmptyFileSendsInitNameEofBreak) {
    std::vector<Bytes> sent;
    bool active_after = true;
    std::string log = run([&](Session& s) {
        // The four ACKs answer S, F, Z and B in turn. With no file bytes there is no D packet, so
        // the ACK of F leads straight to Z. The transfer counts as active until the ACK of B.
        EXPECT_TRUE(s.ack(init_ack_data()));
        EXPECT_TRUE(s.ack());
        EXPECT_TRUE(s.ack());
        EXPECT_TRUE(kermit_is_active(s.kermit));
        EXPECT_TRUE(s.ack());
        active_after = kermit_is_active(s.kermit);
        sent = s.link.sent;
    });
    ASSERT_EQ(sent.size(), 4u);
    std::string types, seqs;
    for (const Bytes& p : sent) {
        types.push_back(char(p[3]));
        seqs.push_back(char(p[2]));
    }
    EXPECT_EQ(types, "SFZB");
    EXPECT_EQ(seqs, " !\"#"); // sequence numbers 0, 1, 2, 3
    Bytes name = data_of(sent[1]);
    EXPECT_EQ(std::string(name.begin(), name.end()), "FIRMWA.RPS");
    EXPECT_TRUE(data_of(sent[2]).empty());
    EXPECT_TRUE(data_of(sent[3]).empty());
    EXPECT_FALSE(active_after);
    EXPECT_TRUE(logged(log, "Established max len: 94, max ext len: 9024"));
    EXPECT_TRUE(logged(log, "EOF packet"));
    EXPECT_TRUE(logged(log, "File transfer done"));
}

// One file byte and the data field it must become.
struct QuoteCase {
    const char* name;
    uint8_t byte;
    Bytes wire;
};

// Must stay in the namespace of QuoteCase, because gtest finds it through the argument's type.
void PrintTo(const QuoteCase& c, std::ostream* os) {
    *os << c.name;
}

class KermitQuote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(KermitQuote, OneFileByteOnTheWire) {
    const QuoteCase& c = GetParam();
    Bytes data;
    run(
        [&](Session& s) {
            // The first ACK brings the F packet and the second the D packet, which holds the
            // single byte of the file.
            s.ack(init_ack_data());
            s.ack();
            data = data_of(s.link.sent.back());
        },
        {c.byte});
    EXPECT_EQ(data, c.wire);
}

// Control bytes, with or without the high bit, become '#' and the byte with bit 0x40 flipped: 0x0A
// gives 0x4A, 0x7F gives 0x3F, 0x9F gives 0xDF. '#' itself is doubled unchanged. 0xA0 and 0xFF go
// out as they are, since the high bit has no prefix of its own.
INSTANTIATE_TEST_SUITE_P(
    Bytes,
    KermitQuote,
    ::testing::Values(
        QuoteCase{"LineFeed", 0x0A, {0x23, 0x4A}},
        QuoteCase{"Delete", 0x7F, {0x23, 0x3F}},
        QuoteCase{"Hash", 0x23, {0x23, 0x23}},
        QuoteCase{"AllOnes", 0xFF, {0xFF}},
        QuoteCase{"Nul", 0x00, {0x23, 0x40}},
        QuoteCase{"EightBitControl", 0x9F, {0x23, 0xDF}},
        QuoteCase{"FirstEightBitPrintable", 0xA0, {0xA0}},
        QuoteCase{"Space", 0x20, {0x20}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KermitSend, DataPacketHeaderAndChecks) {
    // "AB" in an extended packet, sequence 2: length 3 = 0 * 95 + 3; header check over
    // 20 22 44 20 23 (sum 0xC9: (0xC9 + 3) & 0x3F = 0x0C -> 0x2C); data check over 20 22 44 20
    // 23 2C 41 42 (sum 0x178: (0x178 + 1) & 0x3F = 0x39 -> 0x59).
    Bytes p;
    run(
        [&](Session& s) {
            s.ack(init_ack_data());
            s.ack();
            p = s.link.sent.back();
        },
        {'A', 'B'});
    // Even two file bytes travel in the extended form here. S and F used sequences 0 and 1, so the
    // first D packet has 2, sent as 0x22.
    const Bytes expected = {0x01, 0x20, 0x22, 0x44, 0x20, 0x23, 0x2C, 0x41, 0x42, 0x59, 0x0D};
    EXPECT_EQ(p, expected);
}

TEST(KermitSend, DataPacketWithTypeThreeCheck) {
    // "AB" in an extended packet, sequence 2, after the receiver answered '3': LENX = 2 + 3 = 5;
    // the header check stays type 1, over 20 22 44 20 25 (sum 0xCB: (0xCB + 3) & 0x3F = 0x0E ->
    // 0x2E); the CRC-16/KERMIT of 20 22 44 20 25 2E 41 42 is 0x5CA8: 0x5 -> 0x25, 0x32 -> 0x52,
    // 0x28 -> 0x48.
    Bytes p;
    run(
        [&](Session& s) {
            Bytes init = init_ack_data();
            init[7] = '3';
            s.ack(init);
            s.feed(peer_packet(1, 'Y', {}, 3));
            p = s.link.sent.back();
        },
        {'A', 'B'});
    const Bytes expected = {
        0x01, 0x20, 0x22, 0x44, 0x20, 0x25, 0x2E, 0x41, 0x42, 0x25, 0x52, 0x48, 0x0D};
    EXPECT_EQ(p, expected);
}

TEST(KermitSend, NakResendsTheSameBytes) {
    Bytes before, after;
    size_t count = 0;
    std::string log = run(
        [&](Session& s) {
            s.ack(init_ack_data());
            s.ack();
            before = s.link.sent.back();
            // The NAK names the packet now waiting for its answer. The repeat keeps its sequence
            // number, and no further file bytes may be read for it.
            EXPECT_TRUE(s.feed(peer_packet(s.last_seq(), 'N')));
            after = s.link.sent.back();
            count = s.link.sent.size();
            EXPECT_TRUE(s.ack()); // the resent packet is still the one the ACK answers
            EXPECT_EQ(s.link.sent.back()[3], 'Z');
        },
        Bytes(300, 0x5A));
    // S, F, D and the repeated D. The 300 plain bytes fit into one packet, which is why the ACK
    // after the repeat leads to Z.
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(before, after);
    EXPECT_EQ(before[3], 'D');
    EXPECT_TRUE(logged(log, "NAK received, retransmitting last packet"));
}

// A file that cannot be read ends the transfer: the peer gets an error packet (never the end of
// file, which would make it keep a truncated file) and the engine refuses what comes next.
TEST(KermitSend, ReadErrorSendsAnErrorPacketNotTheEnd) {
    std::vector<Bytes> sent;
    bool fed = true, after = true;
    std::string log = run(
        [&](Session& s) {
            s.link.fail_read_at = 4000;
            s.ack(init_ack_data(10, 50)); // 1000: the first D packet takes less than 4000 bytes
            while (s.link.sent.back()[3] == 'F' || s.link.sent.back()[3] == 'D') {
                fed = s.ack();
                if (!fed)
                    break;
            }
            sent = s.link.sent;
            after = s.ack();
        },
        Bytes(8000, 'k'));
    EXPECT_FALSE(fed);
    EXPECT_FALSE(after);
    std::string types;
    for (const Bytes& p : sent)
        types.push_back(char(p[3]));
    EXPECT_EQ(types.find('Z'), std::string::npos) << types;
    ASSERT_EQ(types.back(), 'E') << types;
    const Bytes& e = sent.back();
    EXPECT_EQ(e[2], sent[sent.size() - 2][2] + 1) << "the next sequence number";
    EXPECT_EQ(e[1] - 32, int(e.size()) - 3) << "a normal packet: LEN counts from SEQ to the check";
    EXPECT_FALSE(data_of(e).empty()) << "it says why";
    EXPECT_TRUE(logged(log, "File read error"));
}

// An ACK older than the one before the last packet answers nothing we sent lately.
TEST(KermitSend, StaleAckBreaksTheTransfer) {
    bool stale = true, later = true;
    std::string log = run(
        [&](Session& s) {
            s.ack(init_ack_data()); // F (seq 1) is out
            s.ack();                // D (seq 2) is out
            stale = s.feed(peer_packet(0, 'Y'));
            later = s.ack();
        },
        Bytes(100, 'x'));
    EXPECT_FALSE(stale);
    EXPECT_FALSE(later) << "the receiver stays in its error state";
    EXPECT_TRUE(logged(log, "Broken sequencing"));
    EXPECT_TRUE(logged(log, "Error state"));
}

// A receiver that got a damaged packet, or none, may answer by repeating its last answer (the
// ACK of the packet before): the last packet goes out again, as for a NAK.
TEST(KermitSend, RepeatedAckOfThePreviousPacketResends) {
    Bytes before, again;
    bool fed = false, next = false;
    char after = 0;
    run(
        [&](Session& s) {
            s.ack(init_ack_data());
            s.ack(); // D (seq 2) is out
            before = s.link.sent.back();
            fed = s.feed(peer_packet(1, 'Y'));
            again = s.link.sent.back();
            next = s.ack();
            after = char(s.link.sent.back()[3]);
        },
        Bytes(100, 'x'));
    EXPECT_TRUE(fed);
    EXPECT_EQ(again, before);
    EXPECT_TRUE(next);
    EXPECT_EQ(after, 'Z');
}

// The manual's rule: a NAK for the packet after the last one says the last one arrived (its ACK
// was lost), so it counts as that ACK.
TEST(KermitSend, NakOfTheNextPacketIsAnAck) {
    std::string types;
    bool fed = false;
    run(
        [&](Session& s) {
            s.ack(init_ack_data());
            s.ack(); // D (seq 2) is out
            fed = s.feed(peer_packet(3, 'N'));
            for (const Bytes& p : s.link.sent)
                types.push_back(char(p[3]));
        },
        Bytes(100, 'x'));
    EXPECT_TRUE(fed);
    EXPECT_EQ(types, "SFDZ");
}

// The receiver's error packet ends the transfer, and what it says is logged.
TEST(KermitSend, ReceiversErrorPacketIsLogged) {
    bool fed = true;
    std::string log = run([&](Session& s) {
        s.ack(init_ack_data());
        Bytes text = {'D', 'i', 's', 'k', ' ', 'f', 'u', 'l', 'l'};
        fed = s.feed(peer_packet(1, 'E', text));
    });
    EXPECT_FALSE(fed);
    EXPECT_TRUE(logged(log, "Receiver error: Disk full")) << log;
}

// What a packet from the receiver may be is bounded by what we said we take (94), not by what
// it takes: a receiver with a short limit of its own may still send us longer answers.
TEST(KermitSend, IncomingLengthIsCheckedAgainstOurOwnLimit) {
    bool fed = false;
    char next = 0;
    run(
        [&](Session& s) {
            Bytes init = init_ack_data();
            init[0] = 40 + 32; // it takes packets of 40
            s.ack(init);
            fed = s.feed(peer_packet(1, 'Y', Bytes(60, 'a'))); // LEN 63
            next = char(s.link.sent.back()[3]);
        },
        Bytes(10, 'x'));
    EXPECT_TRUE(fed);
    EXPECT_EQ(next, 'D');
}

// A receiver whose capabilities lack long packets gets normal packets within its own limit; one
// that lists two capability bytes (the first with its continuation bit) still gets its long
// packets, the length fields read after the second byte.
TEST(KermitSend, NoLongPacketsUnlessOffered) {
    std::vector<Bytes> sent;
    Bytes file(700);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = uint8_t(i * 7);
    run(
        [&](Session& s) {
            Bytes init = init_ack_data();
            init[0] = 60 + 32; // it takes packets of 60
            init[9] = 0 + 32;  // no capabilities
            s.ack(init);
            while (s.link.sent.back()[3] != 'Z')
                ASSERT_TRUE(s.ack());
            sent = s.link.sent;
        },
        file);
    Bytes decoded;
    for (const Bytes& p : sent) {
        ASSERT_NE(p[1], 0x20) << "an extended packet";
        EXPECT_LE(p[1] - 32, 60) << "its LEN within the receiver's limit";
        EXPECT_EQ(size_t(p[1] - 32), p.size() - 3);
        if (p[3] != 'D')
            continue;
        Bytes d = data_of(p);
        for (size_t i = 0; i < d.size(); ++i)
            decoded.push_back(d[i] == '#' ? uint8_t(d[++i] == '#' ? '#' : d[i] ^ 0x40) : d[i]);
    }
    EXPECT_EQ(decoded, file);
}

TEST(KermitSend, SecondCapabilityByteMovesTheLengthFields) {
    Bytes d;
    std::string log = run(
        [&](Session& s) {
            // CAPAS long packets with the continuation bit, a second CAPAS byte, WINDO, MAXLX
            Bytes init = {
                '~', '%', ' ', '@', '-', '#', 'Y', '1', ' ', '#', ' ', ' ', 10 + 32, 50 + 32};
            s.ack(init);
            s.ack();
            d = s.link.sent.back();
        },
        Bytes(3000, 'x'));
    EXPECT_TRUE(logged(log, "Established max len: 94, max ext len: 1000")) << log;
    ASSERT_EQ(d[1], 0x20) << "an extended packet";
    // room for (1000 - 1) / 2 = 499 bytes in the worst case; 'x' needs no prefix: 499 + 1
    EXPECT_EQ(unsigned(d[4] - 32) * 95 + unsigned(d[5] - 32), 500u);
}

TEST(KermitSend, NoiseBeforeTheMarkIsIgnored) {
    size_t sent = 0;
    run([&](Session& s) {
        // Holds CR, a 'Y' and bytes with the high bit set, but no 0x01, as that would start a
        // packet.
        Bytes noise = {0x00, 0x0D, 'Y', 0xFF, 0x7F, 0x20, 0x0A};
        EXPECT_TRUE(s.feed(noise));
        Bytes ack = peer_packet(0, 'Y', init_ack_data());
        // The second feed puts the noise and the ACK into one buffer, so the engine must find the
        // mark in the middle of a call.
        noise.insert(noise.end(), ack.begin(), ack.end());
        EXPECT_TRUE(s.feed(noise));
        sent = s.link.sent.size();
    });
    EXPECT_EQ(sent, 2u) << "the ACK after the noise brought the F packet";
}

// size is the number of data bytes in the answer to the Send-Init, and accepted is what feeding it
// must return.
struct InitAckCase {
    const char* name;
    size_t size;
    bool accepted;
};

void PrintTo(const InitAckCase& c, std::ostream* os) {
    *os << c.name;
}

class KermitInitAck : public ::testing::TestWithParam<InitAckCase> {};

// A receiver may answer with more fields than the 13 we send (a real one sends more); fewer
// than 13 is refused, and the F packet still goes out.
TEST_P(KermitInitAck, SizeOfTheAnswer) {
    const InitAckCase& c = GetParam();
    bool fed = false;
    Bytes last;
    std::string log = run([&](Session& s) {
        Bytes data = init_ack_data(42, 10); // 4000
        // Cuts the 13 fields short or pads them with 'x'. The largest case, 90, gives a packet
        // length of 93, still within the limit of 94, so only the number of fields decides.
        data.resize(c.size, 'x');
        fed = s.ack(data);
        last = s.link.sent.back();
    });
    EXPECT_EQ(fed, c.accepted);
    EXPECT_EQ(last[3], 'F');
    // Comparing with the flag checks both directions: the complaint must appear for a refused
    // answer and must be absent for an accepted one, and the next line does the reverse.
    EXPECT_EQ(logged(log, "Invalid ACK packet size: " + std::to_string(c.size)), !c.accepted);
    EXPECT_EQ(logged(log, "Established max len: 94, max ext len: 4000"), c.accepted);
}

// 12 and 13 lie on either side of the limit.
INSTANTIATE_TEST_SUITE_P(
    Sizes,
    KermitInitAck,
    ::testing::Values(
        InitAckCase{"Empty", 0, false},
        InitAckCase{"Twelve", 12, false},
        InitAckCase{"Thirteen", 13, true},
        InitAckCase{"TwentyTwo", 22, true},
        InitAckCase{"Ninety", 90, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The peer's longest extended packet bounds every data packet: the length field (data and
// block check) never exceeds it, even when every byte needs its prefix.
TEST(KermitSend, DataPacketsRespectThePeersLength) {
    std::vector<Bytes> sent;
    Bytes file(5000, 0x01); // every byte quoted
    // Bytes 0, 3, 6 and so on become plain, so one-byte and two-byte codes mix and a packet may
    // fill up at either kind. The 1667 plain and 3333 prefixed bytes make 8333 on the wire, at
    // least nine packets of up to 999 data bytes.
    for (size_t i = 0; i < file.size(); i += 3)
        file[i] = 'a';
    run(
        [&](Session& s) {
            s.ack(init_ack_data(10, 50)); // 1000
            // A failed assertion returns from the lambda, so a refused ACK ends the loop. sent
            // then stays empty and the comparison of the contents fails too.
            while (s.link.sent.back()[3] != 'Z')
                ASSERT_TRUE(s.ack());
            sent = s.link.sent;
        },
        file);
    Bytes decoded;
    for (const Bytes& p : sent) {
        if (p[3] != 'D')
            continue;
        unsigned lenx = unsigned(p[4] - 32) * 95 + unsigned(p[5] - 32);
        EXPECT_LE(lenx, 1000u);
        // The eight bytes not counted are the seven of the header and the closing CR.
        EXPECT_EQ(lenx, p.size() - 8) << "length field counts the data and the check";
        Bytes d = data_of(p);
        // Undoes the prefixes: '#' '#' gives '#', and '#' 'A' gives 0x41 ^ 0x40 = 0x01. Each
        // packet is decoded by itself, which relies on a prefix and its byte staying in the same
        // packet.
        for (size_t i = 0; i < d.size(); ++i)
            decoded.push_back(d[i] == '#' ? uint8_t(d[++i] == '#' ? '#' : d[i] ^ 0x40) : d[i]);
    }
    EXPECT_EQ(decoded, file);
}

// Raw bytes as they arrive from the peer while the Send-Init waits for its answer.
struct BadInputCase {
    const char* name;
    Bytes bytes;
    const char* message; // logged at the failure (empty: none)
};

void PrintTo(const BadInputCase& c, std::ostream* os) {
    *os << c.name;
}

class KermitBadInput : public ::testing::TestWithParam<BadInputCase> {};

// Whole packets from the peer that make no sense end the transfer; the engine then refuses every
// byte.
TEST_P(KermitBadInput, EndsInTheErrorState) {
    const BadInputCase& c = GetParam();
    bool fed = true, after = true;
    size_t sent = 0;
    std::string log = run([&](Session& s) {
        fed = s.feed(c.bytes);
        // This answer would be taken in a fresh session, so its refusal shows that the error state
        // lasts. The count of 1 below means that nothing followed the Send-Init.
        after = s.feed(peer_packet(0, 'Y', init_ack_data()));
        sent = s.link.sent.size();
    });
    EXPECT_FALSE(fed);
    EXPECT_FALSE(after);
    EXPECT_EQ(sent, 1u);
    if (*c.message) {
        EXPECT_TRUE(logged(log, c.message)) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    KermitBadInput,
    ::testing::Values(
        BadInputCase{
            "UnknownType",
            {0x01, 0x23, 0x20, 'X', 0x3D, 0x0D},
            "Unsupported packet type: 'X' (58h)"},
        BadInputCase{
            "AckOfAPacketNeverSent", {0x01, 0x23, 0x25, 'Y', 0x43, 0x0D}, "Broken sequencing"}),
    [](const auto& info) { return std::string(info.param.name); });

// A damaged frame from the receiver (line noise) is dropped: the engine waits for the next one
// (the receiver repeats itself on its time-out), the transfer goes on.
class KermitDamagedFrame : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(KermitDamagedFrame, IsDroppedAndTheNextPacketTaken) {
    const BadInputCase& c = GetParam();
    bool fed = false, after = false;
    size_t sent = 0;
    std::string log = run([&](Session& s) {
        fed = s.feed(c.bytes);
        after = s.feed(peer_packet(0, 'Y', init_ack_data()));
        sent = s.link.sent.size();
    });
    EXPECT_TRUE(fed);
    EXPECT_TRUE(after);
    EXPECT_EQ(sent, 2u) << "the good ACK brought the F packet";
    if (*c.message) {
        EXPECT_TRUE(logged(log, c.message)) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    KermitDamagedFrame,
    ::testing::Values(
        BadInputCase{"TooLong", {0x01, 0x7F}, "Invalid packet length: 95 > 94"},
        BadInputCase{"TooShort", {0x01, 0x22}, "Invalid packet length: 2 < 3"},
        BadInputCase{"CrInData", {0x01, 0x24, 0x20, 'Y', 0x0D}, ""},
        BadInputCase{"NoEnd", {0x01, 0x23, 0x20, 'Y', 0x29, 'X'}, "Invalid end of packet"},
        // a mark inside a packet starts the next one: no bytes after it are needed
        BadInputCase{"CutByAMark", {0x01, 0x30, 0x20, 'Y', 'a', 'b'}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KermitSend, BadCheckIsDroppedWithoutAnswer) {
    bool fed = false;
    size_t sent = 0;
    std::string log = run([&](Session& s) {
        Bytes ack = peer_packet(0, 'Y', init_ack_data());
        // The check is the byte before the closing CR, and flipping its lowest bit is enough to
        // make it wrong.
        ack[ack.size() - 2] ^= 1;
        fed = s.feed(ack);
        // The dropped packet changed nothing: the Send-Init is still waiting, so an ACK with the
        // same sequence 0 is accepted. Only this one brings the F packet.
        EXPECT_TRUE(s.ack(init_ack_data())) << "the next good packet is taken";
        sent = s.link.sent.size();
    });
    EXPECT_TRUE(fed);
    EXPECT_EQ(sent, 2u);
    EXPECT_TRUE(logged(log, "Checksum mismatch"));
}

TEST(KermitSend, AckOfBreakEndsAndFurtherAckFails) {
    bool extra = true;
    std::string log = run([&](Session& s) {
        // Answers S, F, Z and B of an empty file. Only the first ACK carries the parameter fields,
        // which the Send-Init needs.
        for (int i = 0; i < 4; ++i)
            s.ack(i == 0 ? init_ack_data() : Bytes{});
        extra = s.feed(peer_packet(4, 'Y'));
    });
    EXPECT_TRUE(logged(log, "File transfer done"));
    EXPECT_FALSE(extra);
    EXPECT_TRUE(logged(log, "Broken sequencing")) << "nothing was sent with sequence 4";
}

TEST(KermitSend, StartOutsideIdleCrashes) {
    // Boots directly and not through run(), which expects its body to return. Here the second
    // start must crash the device, because the first transfer is still waiting for its answer.
    auto r = vela_test::boot_with_body([] {
        Link link;
        Kermit* k = kermit_alloc(&kIo, &link);
        kermit_start(k, 2);
        kermit_start(k, 2);
    });
    EXPECT_TRUE(vela_test::crashed_with(r, "vela_check failed"));
}

} // namespace
