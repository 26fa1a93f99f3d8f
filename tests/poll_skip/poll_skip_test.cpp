// Polling loops on the simulated device with fast-forward on (cpu.poll_skip=1, the default) and
// off: each case runs once each way, in two forked boots (one boot per process), and the loop
// must end at the same device time having read the same value. The time itself is checked
// against the model's documented duration (a frame of 10 bit times, a page erase of 1.5 ms),
// within one loop iteration.
#include <vela_test.h>
#include <vela_test_child.h>
#include <vela_test_early.h>

#include <vela_hal_bus.h>
#include <vela_hal_clock.h>
#include <vela_hal_cortex.h>
#include <vela_hal_interrupt.h>
#include <vela_hal_resources.h>
#include <vela_hal_rtc.h>
#include <vela_hal_serial.h>

#include "models/usart/usart_model.h"

#include <sim/core.h>
#include <sim/cpu.h>
#include <stm32u5xx.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Seen {
    bool ok = false;
    sim::Time started = 0;       // the access that starts what the loop waits for
    sim::Time seen = 0;          // the read that saw the change
    uint32_t value = 0;          // what that read returned
    uint64_t skipped_before = 0; // polling iterations jumped over before the measured loop
    uint64_t skipped = 0;        // ... in the measured loop (to the end of the boot if it ends)
    sim::EndReason reason = sim::EndReason::Running;
    sim::Time end_time = 0;
};

Seen g_seen;

// Each poll returns after the loop's exit, having set started/seen/value.
using Poll = void (*)(Seen&);

constexpr uint32_t kByte10BitsAt921600Ns = 10850; // 10 / 921600 s, rounded down
constexpr uint32_t kWrites = 100;

uint32_t wait_for(const VelaReg32& reg, uint32_t mask, bool set) {
    for (;;) {
        uint32_t v = reg;
        if (((v & mask) != 0) == set)
            return v;
    }
}

// The measured part begins: the access that starts what the loop waits for comes next.
void start(Seen& s) {
    s.started = sim::now();
    s.skipped_before = sim::cpu_polls_skipped();
}

void open_usart2(uint32_t baud) {
    VelaHalSerialHandle* h = vela_hal_serial_control_acquire(VelaHalSerialIdUsart2);
    vela_hal_serial_init(h, baud);
}

// One byte out, then transmission complete: one frame time after the write.
void usart_one_byte(Seen& s) {
    open_usart2(921600);
    start(s); // the byte starts with the write, before the write's own cost
    USART2->TDR = 0x5A;
    s.value = wait_for(USART2->ISR, USART_ISR_TC, true);
    s.seen = sim::now();
}

// 100 bytes by polling the FIFO's room before each, then TC: the loop runs across many SysTick
// interrupts and frame ends.
void usart_many_bytes(Seen& s) {
    open_usart2(9600);
    for (uint32_t i = 0; i < kWrites; ++i) {
        wait_for(USART2->ISR, USART_ISR_TXE_TXFNF, true);
        if (i == 0)
            start(s);
        USART2->TDR = i;
    }
    s.value = wait_for(USART2->ISR, USART_ISR_TC, true);
    s.seen = sim::now();
}

// A loop with work between its reads that touches no register: the spacing is still steady.
void usart_busy_loop(Seen& s) {
    open_usart2(921600);
    start(s);
    USART2->TDR = 0xA5;
    for (;;) {
        uint32_t v = USART2->ISR;
        __NOP();
        __NOP();
        __NOP();
        if (v & USART_ISR_TC) {
            s.value = v;
            break;
        }
    }
    s.seen = sim::now();
}

// Reads spaced unevenly (every other iteration does more work): never settled, never skipped.
void usart_uneven_loop(Seen& s) {
    open_usart2(921600);
    start(s);
    USART2->TDR = 0xC3;
    for (unsigned i = 0;; ++i) {
        uint32_t v = USART2->ISR;
        if (i & 1u) {
            __NOP();
            __NOP();
        }
        if (v & USART_ISR_TC) {
            s.value = v;
            break;
        }
    }
    s.seen = sim::now();
}

// Flash page erase: BSY for the page erase time.
void flash_page_erase(Seen& s) {
    FLASH->NSKEYR = 0x45670123u;
    FLASH->NSKEYR = 0xCDEF89ABu;
    FLASH->NSCR = FLASH_NSCR_PER | (100u << FLASH_NSCR_PNB_Pos);
    start(s);
    FLASH->NSCR = FLASH_NSCR_PER | (100u << FLASH_NSCR_PNB_Pos) | FLASH_NSCR_STRT;
    s.value = wait_for(FLASH->NSSR, FLASH_NSSR_BSY, false);
    s.seen = sim::now();
}

// The same erase, waited for as a driver does: a deadline on the cycle counter read between the
// reads of BSY. The counter's reads do not break the loop's steady run, and after the jump the
// deadline sees the cycles that really passed.
void flash_page_erase_with_deadline(Seen& s) {
    vela_hal_cortex_init_early(); // the cycle counter counts
    FLASH->NSKEYR = 0x45670123u;
    FLASH->NSKEYR = 0xCDEF89ABu;
    FLASH->NSCR = FLASH_NSCR_PER | (100u << FLASH_NSCR_PNB_Pos);
    start(s);
    FLASH->NSCR = FLASH_NSCR_PER | (100u << FLASH_NSCR_PNB_Pos) | FLASH_NSCR_STRT;
    const uint32_t begin = DWT->CYCCNT;
    for (;;) {
        const uint32_t v = FLASH->NSSR;
        if (!(v & FLASH_NSSR_BSY)) {
            s.value = v;
            break;
        }
        if (DWT->CYCCNT - begin > 16000000u) { // 100 ms at 160 MHz
            s.value = 0xDEADu;
            break;
        }
    }
    s.seen = sim::now();
}

// One 128-byte burst into an erased page, then BSY: the burst's end is an event of the flash
// array the words went to, while the loop polls the registers of the same model.
void flash_burst(Seen& s) {
    FLASH->NSKEYR = 0x45670123u;
    FLASH->NSKEYR = 0xCDEF89ABu;
    FLASH->NSCR = FLASH_NSCR_PER | (100u << FLASH_NSCR_PNB_Pos) | FLASH_NSCR_STRT;
    wait_for(FLASH->NSSR, FLASH_NSSR_BSY, false);
    FLASH->NSCR = FLASH_NSCR_BWR | FLASH_NSCR_PG;
    const uint32_t at = FLASH_BASE + 100u * 8192u;
    for (uint32_t i = 0; i < 32; ++i) {
        if (i == 31)
            start(s);
        vela_mem_write32(at + 4 * i, 0x01010101u * i);
    }
    s.value = wait_for(FLASH->NSSR, FLASH_NSSR_BSY, false);
    s.seen = sim::now();
}

// The RTC computes INITF from device time when read, with no event: such a loop must not be
// fast-forwarded (a jump to the next event would overshoot the flag). INITF follows INIT by two
// RTCCLK periods of the 32768 Hz LSE.
void rtc_init_mode(Seen& s) {
    vela_hal_rtc_init_early();
    RTC->WPR = 0xCA;
    RTC->WPR = 0x53;
    uint32_t icsr = RTC->ICSR;
    start(s);
    RTC->ICSR = icsr | RTC_ICSR_INIT;
    s.value = wait_for(RTC->ICSR, RTC_ICSR_INITF, true);
    s.seen = sim::now();
}

// A loop that counts its iterations to a timeout, on a port where nothing will come: nothing
// can change the flag, so the loop is not fast-forwarded and takes its real time.
constexpr uint32_t kCountedPolls = 100000;
void counted_timeout(Seen& s) {
    open_usart2(921600);
    start(s);
    uint32_t v = 0;
    for (uint32_t i = 0; i < kCountedPolls; ++i) {
        v = USART2->ISR;
        if (v & USART_ISR_RXNE_RXFNE)
            break;
    }
    s.value = v;
    s.seen = sim::now();
}

// Bytes at 2400 baud, each after polling for room: the time limit ends the boot in the middle.
void slow_send(Seen& s) {
    open_usart2(2400);
    start(s);
    for (uint32_t i = 0; i < 256; ++i) {
        wait_for(USART2->ISR, USART_ISR_TXE_TXFNF, true);
        USART2->TDR = i;
    }
    s.seen = sim::now();
}

Seen run(Poll poll, bool skip, double time_limit_s) {
    return vela_test::in_child_value<Seen>([poll, skip, time_limit_s] {
        static Poll p;
        p = poll;
        vela_test::Options options;
        options.boot.settings["cpu.poll_skip"] = skip ? "1" : "0";
        options.boot.time_limit_s = time_limit_s;
        options.before_scheduler = vela_test::early_bring_up;
        vela_test::Result r = vela_test::boot_with_body(
            [] {
                vela_hal_clock_init();
                vela_hal_serial_control_init();
                vela_hal_interrupt_init();
                p(g_seen);
                g_seen.ok = true;
                g_seen.skipped = sim::cpu_polls_skipped() - g_seen.skipped_before;
            },
            options);
        if (!g_seen.ok)
            g_seen.skipped = sim::cpu_polls_skipped() - g_seen.skipped_before;
        g_seen.reason = r.boot.reason;
        g_seen.end_time = r.boot.end_time;
        return g_seen;
    });
}

struct PollCase {
    const char* name;
    Poll poll;
    sim::Time expected; // device time from started to seen, by the model's timing
    sim::Time within;   // tolerance above it: one loop iteration and what follows the start
    bool jumps = true;  // the loop is fast-forwarded
    double time_limit_s = 0;
};

void PrintTo(const PollCase& c, std::ostream* os) {
    *os << c.name;
}

class PollSkip : public ::testing::TestWithParam<PollCase> {};

TEST_P(PollSkip, LoopSeesTheChangeAtTheSameDeviceTimeWithAndWithoutTheJump) {
    const PollCase& c = GetParam();
    Seen off = run(c.poll, false, c.time_limit_s);
    Seen on = run(c.poll, true, c.time_limit_s);
    ASSERT_TRUE(off.ok) << "without the jump the boot ended early";
    ASSERT_TRUE(on.ok) << "with the jump the boot ended early";
    EXPECT_EQ(off.skipped, 0u);
    if (c.jumps)
        EXPECT_GT(on.skipped, 0u) << "the loop was not fast-forwarded";
    else
        EXPECT_EQ(on.skipped, 0u) << "a loop on a time-following register was fast-forwarded";
    EXPECT_EQ(on.started, off.started);
    EXPECT_EQ(on.seen, off.seen);
    EXPECT_EQ(on.value, off.value);
    EXPECT_GE(off.seen - off.started, c.expected);
    EXPECT_LE(off.seen - off.started, c.expected + c.within);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    PollSkip,
    ::testing::Values(
        // 25 ns per 4-cycle read at 160 MHz; the loop around it adds a few more
        PollCase{"usart_tc_one_byte", usart_one_byte, kByte10BitsAt921600Ns, 100},
        // the first write goes straight to the shift register: 100 frames from it
        PollCase{"usart_100_bytes_at_9600", usart_many_bytes, 100 * 1041666, 100 * 1000 + 10000},
        PollCase{"loop_with_work_between_reads", usart_busy_loop, kByte10BitsAt921600Ns, 200},
        PollCase{"uneven_spacing", usart_uneven_loop, kByte10BitsAt921600Ns, 200, false},
        PollCase{"flash_page_erase_bsy", flash_page_erase, 1500 * sim::kUs, 100},
        PollCase{
            "flash_page_erase_deadline_loop", flash_page_erase_with_deadline, 1500 * sim::kUs, 100},
        PollCase{"flash_burst_bsy", flash_burst, 330 * sim::kUs, 100},
        PollCase{"rtc_initf_follows_time", rtc_init_mode, 61036, 100, false},
        // 5 cycles per read at 160 MHz (31.25 ns)
        PollCase{
            "counted_timeout_with_nothing_to_come",
            counted_timeout,
            kCountedPolls * 125 / 4,
            10 * sim::kUs,
            false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PollSkip, TimeLimitInTheMiddleOfAWaitEndsTheBootAtTheLimitEitherWay) {
    Seen off = run(slow_send, false, 0.5);
    Seen on = run(slow_send, true, 0.5);
    EXPECT_FALSE(off.ok);
    EXPECT_FALSE(on.ok);
    EXPECT_EQ(off.reason, sim::EndReason::TimeLimit);
    EXPECT_EQ(on.reason, sim::EndReason::TimeLimit);
    EXPECT_EQ(off.end_time, 500 * sim::kMs);
    EXPECT_EQ(on.end_time, 500 * sim::kMs);
    EXPECT_LT(on.started, 400 * sim::kMs) << "the sending began well before the limit";
    EXPECT_EQ(off.skipped, 0u);
    EXPECT_GT(on.skipped, 0u);
}

// Reading the receive data register pops the FIFO: eight equal bytes read back to back are eight
// reads at the bus's pace, not a loop to jump over, even while the port has a frame going out.
TEST(PollSkip, EqualBytesReadFromAFifoAreNotAPollingLoop) {
    Seen s = run(
        [](Seen& s) {
            open_usart2(921600);
            sim::usart_model(sim::UsartPort::Usart2)->inject(std::vector<uint8_t>(8, 0x00), 921600);
            while ((USART2->ISR & USART_ISR_RXFF) == 0) {
            }
            USART2->TDR = 0x11; // a frame on its way: the port has an event to come
            start(s);
            uint32_t zeros = 0;
            for (int i = 0; i < 8; ++i)
                zeros += USART2->RDR == 0 ? 1 : 0;
            s.seen = sim::now();
            s.value = zeros;
        },
        true,
        0);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.value, 8u);
    EXPECT_EQ(s.skipped, 0u);
    EXPECT_EQ(s.seen - s.started, 8u * 125u / 4u) << "eight reads of 5 cycles at 160 MHz";
}

TEST(PollSkip, SettingAcceptsOnlyZeroOrOne) {
    sim::BootOptions options;
    options.settings["cpu.poll_skip"] = "yes";
    vela_test::Options o;
    o.boot = options;
    vela_test::Result r = vela_test::boot_with_body([] {}, o);
    EXPECT_EQ(r.boot.reason, sim::EndReason::Error);
    EXPECT_EQ(r.boot.message, "cpu.poll_skip must be 0 or 1, not \"yes\"");
}

} // namespace
