// The UCPD1 model at register level, as firmware programs it. Offsets and bits are the
// reference manual's (UCPD1 at 0x4000DC00; CFG1 0x00, CR 0x0C, IMR 0x10, SR 0x14, ICR 0x18,
// TX_ORDSETR 0x1C, TX_PAYSZR 0x20, TXDR 0x24, RX_ORDSETR 0x28, RX_PAYSZR 0x2C, RXDR 0x30; the
// clock in RCC APB1ENR2 bit 23, the dead-battery release in PWR UCPDR bit 0), written here as
// literals.
#include <vela_test.h>

#include "models/ucpd/pd_wire.h"
#include "models/ucpd/ucpd_model.h"

#include <sim/core.h>
#include <sim/cpu.h>
#include <vela_reg_impl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace {

constexpr uint32_t kUcpd = 0x4000DC00;
constexpr uint32_t kCfg1 = 0x00, kCr = 0x0C, kImr = 0x10, kSr = 0x14, kIcr = 0x18, kTxOrdset = 0x1C,
                   kTxPaysz = 0x20, kTxdr = 0x24, kRxOrdset = 0x28, kRxPaysz = 0x2C, kRxdr = 0x30;
constexpr uint32_t kRccApb1Enr2 = 0x46020C00 + 0xA0, kRccAhb3Enr = 0x46020C00 + 0x94;
constexpr uint32_t kPwrUcpdr = 0x46020800 + 0x2C;
// CFG1: HBITCLKDIV 13, IFRGAP 14 << 6, TRANSWIN 9 << 11, PSC /2 (1 << 17), SOP and Hard
// Reset received (0b1001 << 20), UCPDEN 31
constexpr uint32_t kCfg1Sink = 13u | 14u << 6 | 9u << 11 | 1u << 17 | 0x9u << 20;
constexpr uint32_t kUcpden = 1u << 31;
// CR: TXSEND 2, TXHRST 3, PHYRXEN 5, PHYCCSEL 6, ANASUBMODE 7, ANAMODE 9, CCENABLE 10..11
constexpr uint32_t kTxsend = 1u << 2, kTxhrst = 1u << 3, kPhyrxen = 1u << 5,
                   kSinkOnBoth = 1u << 7 | 1u << 9 | 3u << 10;
// SR flags
constexpr uint32_t kTxis = 1u << 0, kTxmsgdisc = 1u << 1, kTxmsgsent = 1u << 2, kTxmsgabt = 1u << 3,
                   kHrstsent = 1u << 5, kTxund = 1u << 6, kRxne = 1u << 8, kRxorddet = 1u << 9,
                   kRxhrstdet = 1u << 10, kRxmsgend = 1u << 12, kRxerr = 1u << 13,
                   kTypecevt1 = 1u << 14;
constexpr int kIrq = 106;

uint32_t rd(uint32_t off) {
    return vela_reg_read(kUcpd + off, 4);
}
void wr(uint32_t off, uint32_t v) {
    vela_reg_write(kUcpd + off, v, 4);
}
void wait_for(uint32_t flags) {
    for (int i = 0; i < 100000 && (rd(kSr) & flags) != flags; i++)
        sim::consume(1 * sim::kUs);
}

// Clocks on, configured as a sink, enabled on both lines, dead-battery pull-downs released.
void sink_up() {
    vela_reg_write(kRccAhb3Enr, vela_reg_read(kRccAhb3Enr, 4) | 1u << 2, 4);
    vela_reg_write(kRccApb1Enr2, vela_reg_read(kRccApb1Enr2, 4) | 1u << 23, 4);
    vela_reg_write(kPwrUcpdr, 1u, 4);
    wr(kCfg1, kCfg1Sink);
    wr(kCfg1, kCfg1Sink | kUcpden);
    wr(kCr, kSinkOnBoth);
}

void run(const std::function<void()>& body) {
    vela_test::Options o;
    o.boot.time_limit_s = 5;
    auto r = vela_test::boot_with_body(body, o);
    ASSERT_TRUE(r.body_returned) << r.boot.message << r.log;
}

TEST(UcpdModel, TypeCStateIsTheFarEndsRpOnlyOnceTheDeadBatteryPullDownsAreReleased) {
    uint32_t held = 0, released = 0, event_sr = 0;
    bool line = false;
    run([&] {
        vela_reg_write(kRccAhb3Enr, vela_reg_read(kRccAhb3Enr, 4) | 1u << 2, 4);
        vela_reg_write(kRccApb1Enr2, vela_reg_read(kRccApb1Enr2, 4) | 1u << 23, 4);
        sim::ucpd::set_rp(1, 3);
        wr(kCfg1, kCfg1Sink | kUcpden);
        wr(kCr, kSinkOnBoth);
        held = rd(kSr);
        vela_reg_write(kPwrUcpdr, 1u, 4);
        wr(kImr, 1u << 14); // TYPECEVT1IE
        wr(kCr, kSinkOnBoth);
        sim::consume(100 * sim::kUs);
        event_sr = rd(kSr);
        line = sim::irq_pending(kIrq);
        wr(kIcr, 1u << 14 | 1u << 15);
        released = rd(kSr);
    });
    EXPECT_EQ(held >> 16 & 3u, 0u);     // the part's own pull-downs: nothing seen
    EXPECT_EQ(event_sr >> 16 & 3u, 3u); // TYPEC_VSTATE_CC1: Rp 3.0 A
    EXPECT_EQ(event_sr >> 18 & 3u, 0u);
    EXPECT_TRUE(event_sr & kTypecevt1);
    EXPECT_TRUE(line);
    EXPECT_FALSE(released & kTypecevt1);
}

TEST(UcpdModel, ConfigurationIsRefusedWhileEnabled) {
    uint32_t cfg1 = 0;
    unsigned refused = 0;
    run([&] {
        sink_up();
        wr(kCfg1, (kCfg1Sink & ~0x3Fu) | 5u | kUcpden); // another HBITCLKDIV
        cfg1 = rd(kCfg1);
        refused = sim::ucpd::refused_writes();
    });
    EXPECT_EQ(cfg1, kCfg1Sink | kUcpden);
    EXPECT_EQ(refused, 1u);
}

TEST(UcpdModel, ReceivesAPacketByteByByte) {
    std::vector<uint8_t> bytes;
    uint32_t ordset = 0, size = 0, end_sr = 0;
    run([&] {
        sim::ucpd::set_rp(1, 3);
        sink_up();
        wr(kCr, kSinkOnBoth | kPhyrxen);
        sim::ucpd::send(sim::pdwire::kOrderedSetSop, {0xA3, 0x03, 0x11});
        wait_for(kRxorddet);
        ordset = rd(kRxOrdset);
        for (int i = 0; i < 3; i++) {
            wait_for(kRxne);
            bytes.push_back(uint8_t(rd(kRxdr)));
        }
        wait_for(kRxmsgend);
        end_sr = rd(kSr);
        size = rd(kRxPaysz);
    });
    EXPECT_EQ(ordset, 0u); // SOP
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xA3, 0x03, 0x11}));
    EXPECT_EQ(size, 3u);
    EXPECT_FALSE(end_sr & kRxerr);
}

TEST(UcpdModel, AWrongCrcEndsTheMessageWithRxerrAndAHardResetIsDetected) {
    uint32_t end_sr = 0, hrst_sr = 0;
    run([&] {
        sim::ucpd::set_rp(2, 2);
        sink_up();
        wr(kCr, kSinkOnBoth | kPhyrxen | 1u << 6); // PHYCCSEL: CC2
        sim::ucpd::send(sim::pdwire::kOrderedSetSop, {0xA3, 0x03}, false);
        wait_for(kRxmsgend);
        end_sr = rd(kSr);
        wr(kIcr, 1u << 12 | 1u << 9);
        sim::consume(1 * sim::kMs);
        sim::ucpd::send(sim::pdwire::kOrderedSetHardReset, {});
        wait_for(kRxhrstdet);
        hrst_sr = rd(kSr);
    });
    EXPECT_TRUE(end_sr & kRxerr);
    EXPECT_TRUE(hrst_sr & kRxhrstdet);
}

TEST(UcpdModel, TransmitsFromTxdrAndRefusesASecondSendMeanwhile) {
    std::vector<uint8_t> payload;
    uint32_t ordset = 0;
    sim::Time start = 0, end = 0;
    unsigned refused = 0;
    uint32_t done_sr = 0;
    run([&] {
        sink_up();
        wr(kTxOrdset, 0x8E318); // SOP: Sync-1 x 3, Sync-2
        wr(kTxPaysz, 2);
        wr(kCr, kSinkOnBoth | kTxsend);
        wr(kCr, kSinkOnBoth | kTxsend); // still sending
        refused = sim::ucpd::refused_sends();
        for (uint8_t b : {0x41, 0x0A}) {
            wait_for(kTxis);
            wr(kTxdr, b);
        }
        wait_for(kTxmsgsent);
        done_sr = rd(kSr);
        const auto& sent = sim::ucpd::sent();
        if (!sent.empty()) {
            payload = sent.back().payload;
            ordset = sent.back().ordered_set;
            start = sent.back().start;
            end = sent.back().end;
        }
    });
    EXPECT_EQ(refused, 1u);
    EXPECT_TRUE(done_sr & kTxmsgsent);
    EXPECT_EQ(payload, (std::vector<uint8_t>{0x41, 0x0A}));
    EXPECT_EQ(ordset, 0x8E318u);
    // 64 preamble + 20 ordered set + 2 x 10 + 40 CRC + 5 EOP = 149 bits; 16 MHz / 2 / 14 is the
    // half-bit clock, so a bit is 3.5 us: 521.5 us
    EXPECT_NEAR(double(end - start), 521500.0, 10.0);
}

TEST(UcpdModel, AMissingByteAbortsAndABusyLineDiscards) {
    uint32_t underrun_sr = 0, discard_sr = 0, hrst_sr = 0;
    run([&] {
        sim::ucpd::set_rp(1, 3);
        sink_up();
        wr(kTxOrdset, 0x8E318);
        wr(kTxPaysz, 2);
        wr(kCr, kSinkOnBoth | kTxsend); // nothing written to TXDR
        wait_for(kTxmsgabt);
        underrun_sr = rd(kSr);
        wr(kIcr, 0xFFFFFFFF);
        sim::ucpd::send(sim::pdwire::kOrderedSetSop, std::vector<uint8_t>(20, 0));
        wr(kCr, kSinkOnBoth | kTxsend); // the far end is on the line
        wait_for(kTxmsgdisc);
        discard_sr = rd(kSr);
        sim::consume(2 * sim::kMs);
        wr(kCr, kSinkOnBoth | kTxhrst);
        wait_for(kHrstsent);
        hrst_sr = rd(kSr);
    });
    EXPECT_EQ(underrun_sr & (kTxund | kTxmsgabt), kTxund | kTxmsgabt);
    EXPECT_TRUE(discard_sr & kTxmsgdisc);
    EXPECT_FALSE(discard_sr & kTxmsgsent);
    EXPECT_TRUE(hrst_sr & kHrstsent);
}

} // namespace
