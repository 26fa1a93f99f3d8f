// The row scan seen from the firmware and the control faces at odd moments, with the scan run
// line by line (front_panel.scan_batch=0) and in batches (1): both must agree with the scan's
// own timing, worked out here from the driver's settings as the reference manual defines them.
// TIM5 counts at 160 MHz / 16 (100 ns) over 180 counts: an 18 us line; its update triggers TIM8
// (160 MHz / 10: 62 ns a count, truncated to whole ns as the model's clock is) for 138 periods
// of 2 counts, 17112 ns, and the DMA burst of one table byte: 4 bus beats at 160 MHz, 25 ns;
// SPI2 then shifts the byte out at 20 MHz (PCLK1 / 8), 400 ns. A line's start latches the
// byte of the line before; the end of the 24-byte table block raises the sync.
#include <devices/front_panel/front_panel_model.h>
#include <front_display_scan.h>
#include <models/gpdma/gpdma_model.h>
#include <models/spi/spi_model.h>
#include <models/tim/tim_model.h>
#include <sim/core.h>
#include <vela_hal.h>
#include <vela_hal_display.h>
#include <vela_test.h>

#include <core/kernel.h>
#include <stm32u5xx.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr sim::Time kLine = 18000, kBurst = 17112, kDmaRead = 25, kByteOut = 425;
constexpr uint8_t kTable[24] = {17, 9,  25, 5,  21, 13, 29, 2,  18, 10, 26, 6,
                                22, 14, 30, 64, 80, 72, 88, 68, 84, 76, 92, 1};

struct Seen {
    sim::Time t;
    uint32_t cnt, tim8_cr1, bndt, csar, csr;
    unsigned latches;
    uint64_t gclk;
    size_t words;
    uint8_t last_pattern;
    std::vector<uint8_t> patterns; // the last 24 latched, oldest first
    unsigned dark;                 // of the last 24 patterns, those that light no line
};

// The scan's DMA channel: the one the TIM5 trigger paces.
unsigned scan_channel() {
    for (unsigned i = 0; i < 16; ++i)
        if (((GPDMA1_Channel(i)->CTR2 & DMA_CTR2_TRIGSEL) >> DMA_CTR2_TRIGSEL_Pos) == 37)
            return i;
    return 99;
}

Seen look(unsigned ch) {
    Seen s{};
    s.cnt = TIM5->CNT; // a register read: the clock is where the firmware is
    s.t = sim::now();
    s.tim8_cr1 = TIM8->CR1;
    s.bndt = GPDMA1_Channel(ch)->CBR1 & DMA_CBR1_BNDT;
    s.csar = GPDMA1_Channel(ch)->CSAR;
    s.csr = GPDMA1_Channel(ch)->CSR;
    s.latches = sim::front_panel::row_latches();
    s.gclk = sim::front_panel::gclk_pulses();
    s.words = sim::spi_model(2)->sent().size();
    const auto patterns = sim::front_panel::row_patterns();
    s.last_pattern = patterns.back();
    s.patterns = patterns;
    for (uint8_t p : patterns)
        s.dark += p == 0x20;
    return s;
}

// How many of the times s0 + j * kLine + offset (j >= 0) fall in (a, b].
uint64_t events_in(sim::Time s0, sim::Time offset, sim::Time a, sim::Time b) {
    auto upto = [&](sim::Time t) -> uint64_t {
        return t < s0 + offset ? 0 : (t - s0 - offset) / kLine + 1;
    };
    return upto(b) - upto(a);
}

sim::Time g_synced = 0;

class ScanBatch : public ::testing::TestWithParam<const char*> {};

TEST_P(ScanBatch, RegistersCountsAndTheSyncInterruptFollowTheLineTiming) {
    std::vector<Seen> seen;
    sim::Time armed = 0, blanked = 0;
    vela_test::Options o;
    o.boot.time_limit_s = 5;
    o.boot.settings = {{"front_panel.scan_batch", GetParam()}};
    o.before_scheduler = [] { vela_hal_init_early(); };
    auto r = vela_test::boot_with_body(
        [&] {
            vela_hal_init();
            vela_hal_display_power_pin_init(); // the chain powered, as the service has it
            front_display_scan_init();
            front_display_scan_output_enable(true);
            front_display_scan_start();
            const unsigned ch = scan_channel();
            vela_delay_ms(2); // every line pattern latched from the table
            for (unsigned k = 0; k < 40; ++k) {
                vela_delay_us(37 * k % 53 + 1);
                volatile unsigned spin = 0;
                while (spin < 7 * k)
                    spin = spin + 1u;
                seen.push_back(look(ch));
            }
            // the sync: the next completed cycle, then TIM5's compare 1
            armed = sim::now();
            front_display_scan_sync_arm([](void*) { g_synced = sim::now(); }, nullptr);
            vela_delay_ms(1);
            seen.push_back(look(ch));
            // the table blanked: the lines go dark from the first line that reads it
            blanked = sim::now();
            front_display_scan_output_enable(false);
            vela_delay_us(100);
            seen.push_back(look(ch));
        },
        o);
    ASSERT_TRUE(r.body_returned) << r.boot.message << r.log;
    ASSERT_EQ(seen.size(), 42u);
    // the line under way at the first look began CNT counts (and a part of one) before it:
    // every look's count narrows down that part
    const Seen& first = seen[0];
    const sim::Time base = first.t - first.cnt * 100;
    sim::Time lo = 0, hi = 100;
    for (const Seen& s : seen) {
        const sim::Time p = (s.t - base) % kLine;
        if (s.cnt * 100 + 100 > p)
            hi = std::min(hi, s.cnt * 100 + 100 - p);
        if (s.cnt * 100 > p)
            lo = std::max(lo, s.cnt * 100 - p);
    }
    // every look's counts fit one start of the line (the CNT reads agree with each other)
    ASSERT_LT(lo, hi);
    const sim::Time s0 = base - lo, s0_early = base - (hi - 1);
    // a count from the line timing; a look within the start's uncertainty of an event may see
    // it either way
    auto either = [&](uint64_t seen_value, const std::function<uint64_t(sim::Time)>& expect) {
        const uint64_t late = expect(s0), early = expect(s0_early);
        return seen_value == late || seen_value == early ? ::testing::AssertionSuccess()
                                                         : ::testing::AssertionFailure()
                                                               << seen_value << " seen, " << late
                                                               << " or " << early << " expected";
    };
    const uint32_t block_base = first.csar - (24 - first.bndt);
    for (size_t k = 0; k < seen.size(); ++k) {
        const Seen& s = seen[k];
        SCOPED_TRACE("look " + std::to_string(k) + " at " + std::to_string(s.t) + " ns");
        const sim::Time phase = (s.t - s0) % kLine;
        EXPECT_EQ(s.cnt, phase / 100);
        EXPECT_TRUE(either(s.tim8_cr1 & TIM_CR1_CEN, [&](sim::Time a) {
            return (s.t - a) % kLine < kBurst ? 1u : 0u;
        }));
        EXPECT_TRUE(either(
            s.latches - first.latches, [&](sim::Time a) { return events_in(a, 0, first.t, s.t); }));
        EXPECT_TRUE(either(s.gclk - first.gclk, [&](sim::Time a) {
            return 138 * events_in(a, kBurst, first.t, s.t);
        }));
        // a byte leaves SPI2 after its read, by kByteOut (the sanitizer build's clocks differ)
        EXPECT_GE(s.words - first.words, events_in(s0, kByteOut, first.t, s.t));
        EXPECT_LE(s.words - first.words, events_in(s0_early, kDmaRead, first.t, s.t));
        EXPECT_TRUE(either((24 - s.bndt) % 24, [&](sim::Time a) {
            return (24 - first.bndt + events_in(a, kDmaRead, first.t, s.t)) % 24;
        }));
        EXPECT_EQ(s.csar - (24 - s.bndt), block_base);
        if (k < 41) {
            // the byte latched at this line's start was read in the line before
            const unsigned next = 24 - s.bndt; // the index the next read takes
            const unsigned latched = (next + 24 - (phase >= kDmaRead ? 2 : 1)) % 24;
            ASSERT_EQ(s.patterns.size(), 24u);
            for (unsigned i = 0; i < 24; ++i)
                EXPECT_EQ(s.patterns[23 - i], kTable[(latched + 24 - i) % 24]) << "latch -" << i;
        }
        EXPECT_EQ(s.csr & (DMA_CSR_TCF | DMA_CSR_HTF), DMA_CSR_TCF | DMA_CSR_HTF);
    }
    // the sync comes in the line whose read ends the first block after the arming (the block's
    // last byte, index 23, is read when the next index is 0 again)
    const Seen& before = seen[39];
    const unsigned next = 24 - before.bndt;
    sim::Time read = s0 + ((before.t - s0) / kLine) * kLine + kDmaRead;
    unsigned index = (next + 24 - (read <= before.t ? 1 : 0)) % 24; // the index read at `read`
    while (read <= armed || index != 23) {
        read += kLine;
        index = (index + 1) % 24;
    }
    EXPECT_GT(g_synced, read);
    EXPECT_LT(g_synced, read - kDmaRead + kLine);
    // blanked: the first read after the write is latched one line later, and so on
    const Seen& dark = seen[41];
    sim::Time dark_read = s0 + ((blanked - s0) / kLine) * kLine + kDmaRead;
    while (dark_read <= blanked)
        dark_read += kLine;
    const sim::Time first_dark_latch = dark_read - kDmaRead + kLine;
    EXPECT_EQ(dark.dark, events_in(first_dark_latch, 0, first_dark_latch - 1, dark.t));
    EXPECT_GT(dark.dark, 2u);
    EXPECT_LT(dark.dark, 24u);
}

INSTANTIATE_TEST_SUITE_P(Modes, ScanBatch, ::testing::Values("0", "1"), [](const auto& i) {
    return std::string(*i.param == '0' ? "LineByLine" : "Batched");
});

} // namespace
