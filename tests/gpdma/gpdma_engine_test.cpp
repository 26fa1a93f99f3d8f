// The GPDMA1 transfer engine at register level, as firmware programs it. Addresses, offsets and
// bit positions are the reference manual's (GPDMA1 at 0x40020000, channel x at 0x50 + 0x80 x,
// channel 0 on IRQ 29), written here as literals; data is checked byte for byte against what the
// test put in, packed little-endian as the AHB lays bytes into words.
#include <vela_test.h>

#include <core/kernel.h>

#include "models/gpdma/gpdma_model.h"

#include <sim/core.h>
#include <sim/cpu.h>
#include <vela_reg_impl.h>

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace {

constexpr uint32_t kGpdma1 = 0x40020000;
constexpr int kChannel0Irq = 29;
// channel registers
constexpr uint32_t kClbar = 0x00, kCfcr = 0x0C, kCsr = 0x10, kCcr = 0x14, kCtr1 = 0x40,
                   kCtr2 = 0x44, kCbr1 = 0x48, kCsar = 0x4C, kCdar = 0x50, kCllr = 0x7C;
// CSR flags (CFCR clears at the same positions), CCR enables at the same positions
constexpr uint32_t kIdlef = 1u << 0, kTcf = 1u << 8, kHtf = 1u << 9, kDtef = 1u << 10,
                   kUlef = 1u << 11, kUsef = 1u << 12;
constexpr uint32_t kEn = 1u << 0, kTcie = 1u << 8, kHtie = 1u << 9, kDteie = 1u << 10,
                   kUleie = 1u << 11, kUseie = 1u << 12;
// CTR1
constexpr uint32_t kSinc = 1u << 3, kDinc = 1u << 19;
constexpr uint32_t sdw_log2(uint32_t v) {
    return v << 0;
}
constexpr uint32_t ddw_log2(uint32_t v) {
    return v << 16;
}
constexpr uint32_t sbl_1(uint32_t v) {
    return v << 4;
}
// CTR2
constexpr uint32_t kSwreq = 1u << 9;
constexpr uint32_t reqsel(uint32_t v) {
    return v;
}
// CLLR
constexpr uint32_t kUb1 = 1u << 29, kUsa = 1u << 28, kUda = 1u << 27, kUll = 1u << 16;

uint32_t reg(unsigned ch, uint32_t off) {
    return vela_reg_read(kGpdma1 + 0x50 + 0x80 * ch + off, 4);
}
void set(unsigned ch, uint32_t off, uint32_t v) {
    vela_reg_write(kGpdma1 + 0x50 + 0x80 * ch + off, v, 4);
}

// Runs body on a firmware thread of a fresh boot and requires that it returned.
void run(const std::function<void()>& body) {
    vela_test::Options o;
    o.boot.time_limit_s = 5;
    auto r = vela_test::boot_with_body(body, o);
    ASSERT_TRUE(r.body_returned) << r.boot.message << r.log;
}

TEST(GpdmaEngine, MemoryToMemoryBlockMovesEveryByteAndCompletes) {
    struct Area {
        std::array<uint8_t, 64> src;
        std::array<uint8_t, 64> dst;
    };
    static Area a;
    for (size_t i = 0; i < a.src.size(); ++i)
        a.src[i] = uint8_t(0xA0 ^ (i * 7));
    a.dst.fill(0);
    uint32_t csr = 0, bndt = 0, sar = 0, dar = 0, src_bus = 0;
    bool line = false;
    run([&] {
        src_bus = vela_mem_dma_address(&a);
        const uint32_t dst_bus = src_bus + offsetof(Area, dst);
        set(0, kCtr1, sdw_log2(2) | kSinc | ddw_log2(2) | kDinc | sbl_1(3));
        set(0, kCtr2, kSwreq);
        set(0, kCbr1, 64);
        set(0, kCsar, src_bus);
        set(0, kCdar, dst_bus);
        set(0, kCllr, 0);
        set(0, kCcr, kTcie | kEn);
        sim::consume(100 * sim::kUs);
        csr = reg(0, kCsr);
        bndt = reg(0, kCbr1) & 0xFFFF;
        sar = reg(0, kCsar);
        dar = reg(0, kCdar);
        line = sim::irq_pending(kChannel0Irq);
    });
    EXPECT_EQ(0, std::memcmp(a.src.data(), a.dst.data(), a.src.size()));
    EXPECT_EQ(csr & (kTcf | kIdlef), kTcf | kIdlef);
    EXPECT_EQ(csr & (kDtef | kUlef | kUsef), 0u);
    EXPECT_EQ(bndt, 0u);
    EXPECT_EQ(sar, src_bus + 64); // the addresses step on with the data
    EXPECT_EQ(dar, src_bus + offsetof(Area, dst) + 64);
    EXPECT_TRUE(line);
}

TEST(GpdmaEngine, BytesPackIntoWordsLittleEndian) {
    struct Area {
        std::array<uint8_t, 8> src;
        std::array<uint32_t, 2> dst;
    };
    static Area a{{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, {0, 0}};
    run([&] {
        const uint32_t base = vela_mem_dma_address(&a);
        set(0, kCtr1, sdw_log2(0) | kSinc | ddw_log2(2) | kDinc);
        set(0, kCtr2, kSwreq);
        set(0, kCbr1, 8);
        set(0, kCsar, base);
        set(0, kCdar, base + offsetof(Area, dst));
        set(0, kCcr, kEn);
        sim::consume(100 * sim::kUs);
    });
    EXPECT_EQ(a.dst[0], 0x04030201u);
    EXPECT_EQ(a.dst[1], 0x08070605u);
}

// A peripheral's request line paces the channel: one burst (here one byte) per request, none
// before the first. The source stands for the peripheral's data register: a fixed address
// (SINC clear) whose value changes before each request.
TEST(GpdmaEngine, PeripheralRequestsPaceTheTransfer) {
    struct Area {
        uint8_t data_register;
        std::array<uint8_t, 4> dst;
    };
    static Area a{};
    constexpr unsigned kLine = 21;
    constexpr std::array<uint8_t, 4> kBytes = {0x11, 0x22, 0x33, 0x44};
    std::array<uint32_t, 5> left{};
    std::array<std::array<uint8_t, 4>, 5> seen{};
    uint32_t csr = 0, sar = 0, base = 0;
    run([&] {
        base = vela_mem_dma_address(&a);
        set(0, kCtr1, sdw_log2(0) | ddw_log2(0) | kDinc);
        set(0, kCtr2, reqsel(kLine)); // hardware request, the source is the peripheral
        set(0, kCbr1, 4);
        set(0, kCsar, base + uint32_t(offsetof(Area, data_register)));
        set(0, kCdar, base + uint32_t(offsetof(Area, dst)));
        set(0, kCcr, kEn);
        for (unsigned i = 0; i < 5; ++i) {
            if (i > 0) {
                a.data_register = kBytes[i - 1];
                sim::gpdma1_model()->request(kLine);
            }
            sim::consume(50 * sim::kUs);
            left[i] = reg(0, kCbr1) & 0xFFFF;
            seen[i] = a.dst;
        }
        csr = reg(0, kCsr);
        sar = reg(0, kCsar);
    });
    const std::array<uint32_t, 5> want_left = {4, 3, 2, 1, 0};
    EXPECT_EQ(left, want_left);
    EXPECT_EQ(seen[0], (std::array<uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(seen[1], (std::array<uint8_t, 4>{0x11, 0, 0, 0}));
    EXPECT_EQ(seen[2], (std::array<uint8_t, 4>{0x11, 0x22, 0, 0}));
    EXPECT_EQ(seen[4], kBytes);
    EXPECT_EQ(sar, base + uint32_t(offsetof(Area, data_register))); // never stepped
    EXPECT_EQ(csr & (kTcf | kIdlef), kTcf | kIdlef);
}

// Three linked-list items, the last linking back to the first: a circular buffer filled at a
// peripheral's pace. Half of each 4-byte block sets HTF, its end TCF; after the third item the
// first one's destination is written again.
TEST(GpdmaEngine, CircularListOfThreeItemsRaisesHalfAndCompleteEachBlock) {
    struct Item {
        uint32_t cbr1, csar, cdar, cllr; // the order the channel loads UB1, USA, UDA, ULL
    };
    // items after the data: an item at offset 0 of its 64 KiB page could not be linked to
    // (CLLR.LA 0 ends the list)
    struct Area {
        std::array<std::array<uint8_t, 4>, 3> src;
        std::array<std::array<uint8_t, 4>, 3> dst;
        std::array<Item, 3> items;
    };
    static Area a{};
    for (unsigned k = 0; k < 3; ++k)
        for (unsigned i = 0; i < 4; ++i)
            a.src[k][i] = uint8_t(0x10 * (k + 1) + i);
    constexpr unsigned kLine = 5;
    struct Step {
        uint32_t flags;
        bool line, enabled;
    };
    std::array<Step, 12> steps{};
    std::array<uint8_t, 4> first_again{};
    run([&] {
        const uint32_t base = vela_mem_dma_address(&a);
        auto item_at = [&](unsigned k) { return base + uint32_t(offsetof(Area, items)) + 16 * k; };
        auto link = [&](unsigned k) { return (item_at(k) & 0xFFFC) | kUb1 | kUsa | kUda | kUll; };
        for (unsigned k = 0; k < 3; ++k) {
            a.items[k] = Item{
                4,
                base + uint32_t(offsetof(Area, src)) + 4 * k,
                base + uint32_t(offsetof(Area, dst)) + 4 * k,
                link((k + 1) % 3)};
        }
        set(0, kClbar, item_at(0) & 0xFFFF0000);
        set(0, kCtr1, sdw_log2(0) | kSinc | ddw_log2(0) | kDinc);
        set(0, kCtr2, reqsel(kLine)); // TCEM 0: an event per block
        set(0, kCbr1, a.items[0].cbr1);
        set(0, kCsar, a.items[0].csar);
        set(0, kCdar, a.items[0].cdar);
        set(0, kCllr, a.items[0].cllr);
        set(0, kCcr, kTcie | kHtie | kEn);
        for (unsigned n = 0; n < 12; ++n) {
            sim::gpdma1_model()->request(kLine);
            sim::consume(20 * sim::kUs);
            steps[n] = {reg(0, kCsr), sim::irq_pending(kChannel0Irq), (reg(0, kCcr) & kEn) != 0};
            set(0, kCfcr, kTcf | kHtf);
        }
        a.src[0] = {0xE0, 0xE1, 0xE2, 0xE3};
        for (unsigned n = 0; n < 4; ++n) {
            sim::gpdma1_model()->request(kLine);
            sim::consume(20 * sim::kUs);
        }
        first_again = a.dst[0];
    });
    for (unsigned n = 0; n < 12; ++n) {
        SCOPED_TRACE("request " + std::to_string(n + 1));
        const unsigned in_block = n % 4 + 1; // bytes of the block moved
        EXPECT_EQ((steps[n].flags & kHtf) != 0, in_block == 2);
        EXPECT_EQ((steps[n].flags & kTcf) != 0, in_block == 4);
        EXPECT_EQ(steps[n].line, in_block == 2 || in_block == 4);
        EXPECT_TRUE(steps[n].enabled); // a circular list never ends
        EXPECT_EQ(steps[n].flags & (kIdlef | kDtef | kUlef | kUsef), 0u);
    }
    for (unsigned k = 1; k < 3; ++k)
        EXPECT_EQ(a.dst[k], a.src[k]) << "item " << k;
    EXPECT_EQ(first_again, (std::array<uint8_t, 4>{0xE0, 0xE1, 0xE2, 0xE3}));
}

// A trigger input paces a self-linked list, one burst (here one byte) per hit in burst-level
// mode (CTR2.TRIGM 11, TRIGPOL 01 rising): nothing moves without a hit, the block end sets TCF
// and the item reloads the source, so the list goes round for ever; a hit while the previous
// one still waits for its burst is lost and sets TOF (CSR bit 14).
TEST(GpdmaEngine, BurstLevelTriggersPaceASelfLinkedList) {
    struct Item {
        uint32_t cbr1, csar, cllr; // UB1, USA, ULL
    };
    struct Area {
        std::array<uint8_t, 4> src;
        std::array<uint8_t, 8> dst;
        Item item;
    };
    static Area a{};
    a.src = {0x11, 0x22, 0x33, 0x44};
    constexpr unsigned kTrigger = 12;
    constexpr uint32_t kTrigmBurst = 3u << 14, kTrigpolRising = 1u << 24, kTof = 1u << 14;
    constexpr uint32_t kTrigsel = kTrigger << 16;
    uint32_t bndt_idle = 0, bndt_three = 0, csr_three = 0, csr_four = 0, ccr_six = 0,
             csr_overrun = 0;
    std::array<uint8_t, 8> dst_six{};
    run([&] {
        const uint32_t base = vela_mem_dma_address(&a);
        const uint32_t item = base + uint32_t(offsetof(Area, item));
        const uint32_t link = (item & 0xFFFC) | kUb1 | kUsa | kUll;
        a.item = Item{4, base + uint32_t(offsetof(Area, src)), link};
        set(0, kClbar, item & 0xFFFF0000);
        set(0, kCtr1, sdw_log2(0) | kSinc | ddw_log2(0) | kDinc);
        set(0, kCtr2, kSwreq | kTrigmBurst | kTrigsel | kTrigpolRising);
        set(0, kCbr1, 4);
        set(0, kCsar, a.item.csar);
        set(0, kCdar, base + uint32_t(offsetof(Area, dst)));
        set(0, kCllr, link);
        set(0, kCcr, kEn);
        auto hit = [] {
            sim::gpdma1_model()->trigger(kTrigger);
            sim::gpdma1_model()->trigger(kTrigger + 1); // another input: ignored
            vela_delay_ms(1);
        };
        vela_delay_ms(1);
        bndt_idle = reg(0, kCbr1) & 0xFFFF;
        for (int i = 0; i < 3; ++i)
            hit();
        bndt_three = reg(0, kCbr1) & 0xFFFF;
        csr_three = reg(0, kCsr);
        hit();
        csr_four = reg(0, kCsr);
        set(0, kCfcr, kTcf);
        hit();
        hit();
        ccr_six = reg(0, kCcr);
        std::memcpy(dst_six.data(), a.dst.data(), 8);
        // three hits at one instant: the second waits behind the first's burst, the third is lost
        sim::gpdma1_model()->trigger(kTrigger);
        sim::gpdma1_model()->trigger(kTrigger);
        sim::gpdma1_model()->trigger(kTrigger);
        csr_overrun = reg(0, kCsr);
        vela_delay_ms(1);
    });
    EXPECT_EQ(bndt_idle, 4u);
    EXPECT_EQ(bndt_three, 1u);
    EXPECT_EQ(csr_three & kTcf, 0u);
    EXPECT_NE(csr_four & kTcf, 0u);
    EXPECT_EQ(ccr_six & kEn, kEn); // the list goes round
    // the destination kept increasing: the item reloads only the source and the size
    EXPECT_EQ(dst_six, (std::array<uint8_t, 8>{0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0, 0}));
    EXPECT_NE(csr_overrun & kTof, 0u);
}

// The part's error flags: each ends the transfer (EN cleared, IDLEF set) and raises the line.
struct ErrorCase {
    const char* name;
    uint32_t flag;
    // programs channel 0 given the bus address of a 64-byte scratch area
    void (*program)(uint32_t scratch);
    unsigned bytes_moved;
    bool block_completed; // TCF: the block ended before the error
};

constexpr uint32_t kNothingThere = 0x50000000; // no model answers (checked in the test)

const ErrorCase kErrors[] = {
    {"DataBeatFromNowhereIsDtef",
     kDtef,
     [](uint32_t scratch) {
         set(0, kCtr1, sdw_log2(2) | kSinc | ddw_log2(2) | kDinc);
         set(0, kCtr2, kSwreq);
         set(0, kCbr1, 16);
         set(0, kCsar, kNothingThere);
         set(0, kCdar, scratch);
     },
     0,
     false},
    {"ItemFetchFromNowhereIsUlef",
     kUlef,
     [](uint32_t scratch) {
         set(0, kClbar, kNothingThere);
         set(0, kCtr1, sdw_log2(2) | kSinc | ddw_log2(2) | kDinc);
         set(0, kCtr2, kSwreq);
         set(0, kCbr1, 8);
         set(0, kCsar, scratch);
         set(0, kCdar, scratch + 32);
         set(0, kCllr, 0x0100 | kUb1 | kUll);
     },
     8,
     true},
    {"BlockNotWholeWordsIsUsef",
     kUsef,
     [](uint32_t scratch) {
         set(0, kCtr1, sdw_log2(2) | kSinc | ddw_log2(2) | kDinc);
         set(0, kCtr2, kSwreq);
         set(0, kCbr1, 6);
         set(0, kCsar, scratch);
         set(0, kCdar, scratch + 32);
     },
     0,
     false},
    {"MisalignedWordAddressIsUsef",
     kUsef,
     [](uint32_t scratch) {
         set(0, kCtr1, sdw_log2(2) | kSinc | ddw_log2(2) | kDinc);
         set(0, kCtr2, kSwreq);
         set(0, kCbr1, 8);
         set(0, kCsar, scratch + 2);
         set(0, kCdar, scratch + 32);
     },
     0,
     false},
    {"NothingToTransferIsUsef",
     kUsef,
     [](uint32_t scratch) {
         set(0, kCtr1, sdw_log2(2) | kSinc | ddw_log2(2) | kDinc);
         set(0, kCtr2, kSwreq);
         set(0, kCbr1, 0);
         set(0, kCsar, scratch);
         set(0, kCdar, scratch + 32);
     },
     0,
     false},
};

class GpdmaError : public testing::TestWithParam<ErrorCase> {};

TEST_P(GpdmaError, EndsTheTransferWithTheFlag) {
    const ErrorCase& c = GetParam();
    static std::array<uint8_t, 64> scratch;
    for (size_t i = 0; i < 32; ++i)
        scratch[i] = uint8_t(i + 1);
    std::fill(scratch.begin() + 32, scratch.end(), 0);
    uint32_t csr = 0, ccr = 0;
    bool line = false, nothing_there = false;
    run([&] {
        nothing_there = sim::bus_device(kNothingThere, nullptr) == nullptr;
        c.program(vela_mem_dma_address(scratch.data()));
        set(0, kCcr, kDteie | kUleie | kUseie | kEn);
        sim::consume(100 * sim::kUs);
        csr = reg(0, kCsr);
        ccr = reg(0, kCcr);
        line = sim::irq_pending(kChannel0Irq);
    });
    ASSERT_TRUE(nothing_there);
    EXPECT_EQ(csr & (kDtef | kUlef | kUsef), c.flag);
    EXPECT_EQ(csr & kIdlef, kIdlef);
    EXPECT_EQ((csr & kTcf) != 0, c.block_completed);
    EXPECT_EQ(ccr & kEn, 0u);
    EXPECT_TRUE(line);
    for (unsigned i = 0; i < 32; ++i)
        EXPECT_EQ(scratch[32 + i], i < c.bytes_moved ? scratch[i] : 0) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Flags, GpdmaError, testing::ValuesIn(kErrors), [](const auto& info) {
    return std::string(info.param.name);
});

} // namespace
