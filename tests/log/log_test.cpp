// Logging: line format, levels, sinks, raw output, interrupt and masked contexts.
#include <vela_test.h>

#include <core/kernel.h>
#include <core/log.h>
#include <core/thread.h>

#include <vela_hal_interrupt.h>
#include <vela_reg.h>

#include <sim/core.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using vela_test::boot_with_body;

// The test owns this and passes its address as the sink's context, so it must outlive the boot
// that writes to it. Bytes from successive calls are joined into one string.
struct Capture {
    std::string text;
    // Counts sink calls, not bytes: 0 shows that a filtered line never reached the sink, and 2 for
    // two lines shows that neither was split into pieces.
    int calls = 0;
};

// The context must point to a Capture, as the cast is unchecked. Bytes are taken by size, so the
// data needs no terminator.
void capture_sink(const uint8_t* data, size_t size, void* context) {
    Capture* c = static_cast<Capture*>(context);
    c->text.append(reinterpret_cast<const char*>(data), size);
    c->calls++;
}

// Both checks are non-fatal, so a test goes on to its own expectations after a failure here, and
// the boot's message and log are printed to explain it.
void expect_body_done(const vela_test::Result& r) {
    EXPECT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(r.boot.reason, sim::EndReason::Until);
}

// The escape sequence in colour goes before the bracketed letter. Default and None have no letter
// of their own and show a space, as in "[ ]".
struct LevelCase {
    const char* name;
    VelaLogLevel level;
    const char* colour;
    const char* letter;
};

void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << c.name;
}

class LineFormat : public ::testing::TestWithParam<LevelCase> {};

// For the Error case at tick 1240 the sink must receive "1240 ", the red sequence, "[E][Kestrel]
// ", the reset sequence, then "Startup complete 7" and CR LF.
TEST_P(LineFormat, ByteForByte) {
    const LevelCase c = GetParam();
    Capture cap;
    uint32_t tick = 0;
    auto r = boot_with_body([&] {
        // The level at boot is Info, which would drop the Debug and Trace cases before they
        // reached the sink.
        vela_log_set_level(VelaLogLevelTrace);
        VelaLogHandler h{capture_sink, &cap};
        vela_log_add_handler(h);
        vela_delay_ms(1233); // a multi-digit tick, right after a tick boundary
        // Read right before the print, because the expected text needs the same tick that the
        // logger puts in the line. The delay above leaves nearly a whole tick for both.
        tick = vela_get_tick();
        vela_log_print_format(c.level, "Kestrel", "Startup %s %d", "complete", 7);
        // Taken off before the body returns, so output from the end of the boot cannot spoil the
        // exact comparison.
        vela_log_remove_handler(h);
    });
    expect_body_done(r);
    const std::string expected = std::to_string(tick) + " " + c.colour + "[" + c.letter +
                                 "][Kestrel] \x1b[0mStartup complete 7\r\n";
    EXPECT_EQ(cap.text, expected);
    EXPECT_GE(tick, 1234u);
}

INSTANTIATE_TEST_SUITE_P(
    Levels,
    LineFormat,
    ::testing::Values(
        LevelCase{"Default", VelaLogLevelDefault, "\x1b[0m", " "},
        LevelCase{"None", VelaLogLevelNone, "\x1b[0m", " "},
        LevelCase{"Error", VelaLogLevelError, "\x1b[0;31m", "E"},
        LevelCase{"Warn", VelaLogLevelWarn, "\x1b[0;33m", "W"},
        LevelCase{"Info", VelaLogLevelInfo, "\x1b[0;32m", "I"},
        LevelCase{"Debug", VelaLogLevelDebug, "\x1b[0;34m", "D"},
        LevelCase{"Trace", VelaLogLevelTrace, "\x1b[0;35m", "T"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two captures split the run into a phase at the boot level and a phase after the level changes,
// so the zero call count covers the first phase alone.
TEST(LogLevel, DebugIsDroppedAtInfoWithoutCallingAnySink) {
    Capture at_info, at_debug;
    VelaLogLevel initial = VelaLogLevelNone, after_default = VelaLogLevelNone;
    auto r = boot_with_body([&] {
        // Must come before any vela_log_set_level, since it records the level that a fresh boot
        // starts with.
        initial = vela_log_get_level();
        VelaLogHandler h{capture_sink, &at_info};
        vela_log_add_handler(h);
        vela_log_print_format(VelaLogLevelDebug, "T", "hidden");
        vela_log_print_format(VelaLogLevelTrace, "T", "hidden");
        vela_log_remove_handler(h);

        vela_log_set_level(VelaLogLevelDebug);
        // The same callback with another context: from here on the bytes go to at_debug, and
        // at_info keeps its count from the first phase.
        h.context = &at_debug;
        vela_log_add_handler(h);
        vela_log_print_format(VelaLogLevelDebug, "T", "shown");
        vela_log_print_format(VelaLogLevelTrace, "T", "hidden");
        // Default is not kept as a level of its own: reading it back gives Info, so the Debug line
        // below is dropped and the Info line passes.
        vela_log_set_level(VelaLogLevelDefault);
        after_default = vela_log_get_level();
        vela_log_print_format(VelaLogLevelDebug, "T", "hidden");
        vela_log_print_format(VelaLogLevelInfo, "T", "info");
        vela_log_remove_handler(h);
    });
    expect_body_done(r);
    EXPECT_EQ(initial, VelaLogLevelInfo);
    EXPECT_EQ(at_info.calls, 0);
    EXPECT_EQ(after_default, VelaLogLevelInfo);
    auto msgs = vela_test::messages(at_debug.text);
    EXPECT_EQ(msgs, (std::vector<std::string>{"shown", "info"}));
    // The boot's own log is searched too, so a dropped line may not turn up there either.
    EXPECT_EQ(r.log.find("hidden"), std::string::npos);
}

// The value needs a cast because it lies past the last named level. The setter must stop on its
// check, not clamp the value.
TEST(LogLevel, AboveTraceCrashes) {
    auto r = boot_with_body([] { vela_log_set_level((VelaLogLevel)7); });
    EXPECT_TRUE(vela_test::crashed_with(r, "vela_check failed"));
}

TEST(LogSinks, SameHandlerTwiceIsRefusedAndEachByteArrivesOnce) {
    Capture a, b;
    // removed_again starts as true so that the false expected below can only come from the second
    // removal.
    bool first = false, second = false, other = false, removed = false, removed_again = true;
    auto r = boot_with_body([&] {
        VelaLogHandler ha{capture_sink, &a};
        VelaLogHandler hb{capture_sink, &b}; // same callback, other context: another sink
        first = vela_log_add_handler(ha);
        second = vela_log_add_handler(ha);
        other = vela_log_add_handler(hb);
        // Both sinks are registered here, so both get "xyz". Had the repeated add been accepted, a
        // would hold "xyzxyz". The "!" sent after ha is removed reaches b alone.
        vela_log_puts("xyz");
        removed = vela_log_remove_handler(ha);
        removed_again = vela_log_remove_handler(ha);
        vela_log_puts("!");
        vela_log_remove_handler(hb);
    });
    expect_body_done(r);
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_TRUE(other);
    EXPECT_TRUE(removed);
    EXPECT_FALSE(removed_again);
    EXPECT_EQ(a.text, "xyz");
    EXPECT_EQ(b.text, "xyz!");
}

// Both sinks append to the same string, so the order of the tags in it is the order of the calls.
struct Tagged {
    std::string* out;
    char tag;
};

// Ignores the bytes and leaves one tag per call, so "21" also shows that each sink was called once
// for the single character.
void tagged_sink(const uint8_t*, size_t, void* context) {
    Tagged* t = static_cast<Tagged*>(context);
    t->out->push_back(t->tag);
}

// The newest sink is called first.
TEST(LogSinks, NewestSinkFirst) {
    std::string order;
    Tagged first{&order, '1'}, second{&order, '2'};
    auto r = boot_with_body([&] {
        vela_log_add_handler({tagged_sink, &first});
        vela_log_add_handler({tagged_sink, &second});
        vela_log_puts("x");
    });
    expect_body_done(r);
    EXPECT_EQ(order, "21");
}

// The body sends no output, so the crash has to come from registering the handler, not from a
// later call through the null pointer.
TEST(LogSinks, NullCallbackCrashes) {
    auto r = boot_with_body([] { vela_log_add_handler({nullptr, nullptr}); });
    EXPECT_TRUE(vela_test::crashed_with(r, "vela_check failed"));
}

struct NumberCase {
    const char* name;
    bool hex;
    uint32_t value;
    const char* text;
};

void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << c.name;
}

class RawNumbers : public ::testing::TestWithParam<NumberCase> {};

// Numbers come out bare: hex is lower case with no "0x" and no leading zeros, and zero is a single
// "0". Zeros after the first digit must stay, as in 0xA0000000 giving "a0000000".
TEST_P(RawNumbers, Text) {
    const NumberCase c = GetParam();
    Capture cap;
    auto r = boot_with_body([&] {
        vela_log_add_handler({capture_sink, &cap});
        if (c.hex) {
            vela_log_puthex32(c.value);
        } else {
            vela_log_putu32(c.value);
        }
    });
    expect_body_done(r);
    EXPECT_EQ(cap.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    RawNumbers,
    ::testing::Values(
        NumberCase{"DecMax", false, 4294967295u, "4294967295"},
        NumberCase{"DecZero", false, 0, "0"},
        NumberCase{"DecTen", false, 10, "10"},
        NumberCase{"HexZero", true, 0, "0"},
        NumberCase{"Hex2a", true, 0x2A, "2a"},
        NumberCase{"HexMax", true, 0xFFFFFFFFu, "ffffffff"},
        NumberCase{"HexHighNibble", true, 0xA0000000u, "a0000000"}),
    [](const auto& info) { return std::string(info.param.name); });

// With interrupts masked (the crash path's situation) raw bytes go out while nobody holds the
// mutex, and are dropped while a line is being written.
struct MaskedProbe {
    Capture* cap;
    // Set for one nested attempt; the sink clears it when it makes that attempt.
    bool armed;
};

// Stores the bytes first, then tries raw output from within the sink call, which is the moment
// when the logging thread is still in the middle of its line.
void masked_probe_sink(const uint8_t* data, size_t size, void* context) {
    MaskedProbe* p = static_cast<MaskedProbe*>(context);
    capture_sink(data, size, p->cap);
    if (p->armed) {
        // Cleared before the nested write: if those bytes did reach the sinks, this function would
        // be entered again and would otherwise recurse without end.
        p->armed = false;
        // Inside a line: the logging thread holds the mutex.
        __disable_irq();
        vela_log_puts("<masked-inside>");
        __enable_irq();
    }
}

TEST(LogRaw, MaskedOutputGoesOutUnlessALineIsInProgress) {
    Capture cap;
    MaskedProbe probe{&cap, false};
    auto r = boot_with_body([&] {
        vela_log_add_handler({masked_probe_sink, &probe});
        __disable_irq();
        vela_log_puts("<masked-free>");
        __enable_irq();
        // Armed only after the free write, so that the nested attempt falls inside the formatted
        // line below.
        probe.armed = true;
        vela_log_print_format(VelaLogLevelInfo, "T", "line");
    });
    expect_body_done(r);
    EXPECT_NE(cap.text.find("<masked-free>"), std::string::npos);
    EXPECT_EQ(cap.text.find("<masked-inside>"), std::string::npos);
    // The free bytes carry no line end and sit directly in front of the line's tick, yet the
    // message itself must still come out whole and alone.
    EXPECT_EQ(vela_test::messages(cap.text), std::vector<std::string>{"line"});
}

// A lower-priority thread pauses inside its own line (its sink sleeps); a higher-priority
// thread's masked raw output is dropped and its own line waits: nothing interleaves.
struct Interleave {
    Capture cap;
    bool slow_sink_armed = false;
    bool done = false;
};

// Runs in the thread that is logging, so the sleep holds that thread inside its line, with the
// mutex taken, for 5 ms. It happens once, so the second line passes without a pause.
void slow_sink(const uint8_t* data, size_t size, void* context) {
    Interleave* s = static_cast<Interleave*>(context);
    capture_sink(data, size, &s->cap);
    if (s->slow_sink_armed) {
        s->slow_sink_armed = false;
        vela_delay_ms(5);
    }
}

// Wakes at about 2 ms, while the other thread sleeps in its sink until about 5 ms. The raw bytes
// are dropped at once; the formatted line waits for the mutex and follows "first".
int32_t urgent_body(void* context) {
    Interleave* s = static_cast<Interleave*>(context);
    vela_delay_ms(2); // wake while the test thread is inside its line
    __disable_irq();
    vela_log_puts("<raw>");
    // Interrupts must be on again before the formatted line, because that line has to block until
    // the other thread is done.
    __enable_irq();
    vela_log_print_format(VelaLogLevelInfo, "Urgent", "second");
    s->done = true;
    return 0;
}

TEST(LogRaw, NoInterleavingWithAThreadInTheMiddleOfALine) {
    Interleave s;
    auto r = boot_with_body([&] {
        vela_log_add_handler({slow_sink, &s});
        VelaThread* urgent = vela_thread_alloc_ex("Urgent", 2048, urgent_body, &s);
        // The higher priority lets the thread run up to its own delay as soon as it starts, so its
        // 2 ms are already counting when the test thread begins its line.
        vela_thread_set_priority(urgent, VelaThreadPriorityHigh);
        vela_thread_start(urgent);
        s.slow_sink_armed = true;
        vela_log_print_format(VelaLogLevelInfo, "Slow", "first");
        // The join keeps s and the thread alive until "second" is written; freeing has to come
        // after it.
        vela_thread_join(urgent);
        vela_thread_free(urgent);
    });
    expect_body_done(r);
    EXPECT_TRUE(s.done);
    EXPECT_EQ(s.cap.text.find("<raw>"), std::string::npos);
    EXPECT_EQ(vela_test::messages(s.cap.text), (std::vector<std::string>{"first", "second"}));
}

// LPTIM1: a line no model drives, free for the test's handler.
constexpr int kTestIrqLine = 67;

struct IsrProbe {
    bool ran = false;
    bool saw_interrupt = false;
};

// Tries both kinds of output from the handler. The ran flag is set last, so the waiting loop
// cannot go on before both calls have returned.
void logging_isr(void* context) {
    IsrProbe* p = static_cast<IsrProbe*>(context);
    p->saw_interrupt = vela_kernel_is_irq_or_masked();
    vela_log_print_format(VelaLogLevelError, "Isr", "from an interrupt");
    vela_log_puts("<raw-isr>");
    p->ran = true;
}

TEST(LogIsr, FormattedLinesFromAnInterruptProduceNothingRawBytesGoOut) {
    Capture cap;
    IsrProbe probe;
    auto r = boot_with_body([&] {
        vela_log_add_handler({capture_sink, &cap});
        vela_hal_interrupt_set_isr(VelaHalInterruptIdLPTIM1, logging_isr, &probe);
        // The handler is installed by interrupt id but pended by line number, so kTestIrqLine and
        // VelaHalInterruptIdLPTIM1 must name the same interrupt.
        sim::irq_pend(kTestIrqLine);
        // Waits ten ticks at most, so a handler that never runs fails the check on probe.ran and
        // does not hang the boot.
        for (int i = 0; i < 10 && !probe.ran; i++)
            vela_delay_tick(1);
        vela_hal_interrupt_set_isr(VelaHalInterruptIdLPTIM1, nullptr, nullptr);
    });
    expect_body_done(r);
    EXPECT_TRUE(probe.ran);
    EXPECT_TRUE(probe.saw_interrupt);
    // Exact equality shows that the formatted call left nothing behind, not even a tick or a tag.
    EXPECT_EQ(cap.text, "<raw-isr>");
}

// The raw line for handlers that reset: the same bytes as a formatted line, from an interrupt,
// filtered by level and cut to one 128-byte line that still ends the line.
struct RawLineProbe {
    bool ran = false;
    uint32_t tick = 0;
};

// Takes the tick inside the handler, so the test can rebuild the exact prefix of both lines
// afterwards.
void raw_line_isr(void* context) {
    RawLineProbe* p = static_cast<RawLineProbe*>(context);
    p->tick = vela_get_tick();
    vela_log_print_line_raw(VelaLogLevelError, "Clock", "failure seen");
    // The test never changes the level, so the boot level of Info applies and this line must add
    // neither bytes nor a sink call.
    vela_log_print_line_raw(VelaLogLevelDebug, "Clock", "dropped at Info");
    vela_log_print_line_raw(VelaLogLevelWarn, "Clock", std::string(200, 'x').c_str());
    p->ran = true;
}

TEST(LogIsr, RawLineFromAnInterruptIsAWholeFormattedLine) {
    Capture cap;
    RawLineProbe probe;
    auto r = boot_with_body([&] {
        vela_log_add_handler({capture_sink, &cap});
        vela_hal_interrupt_set_isr(VelaHalInterruptIdLPTIM1, raw_line_isr, &probe);
        sim::irq_pend(kTestIrqLine);
        for (int i = 0; i < 10 && !probe.ran; i++)
            vela_delay_tick(1);
        vela_hal_interrupt_set_isr(VelaHalInterruptIdLPTIM1, nullptr, nullptr);
    });
    expect_body_done(r);
    // Fatal, because the expected text is built from probe.tick, which means nothing if the
    // handler did not run.
    ASSERT_TRUE(probe.ran);
    std::string tick = std::to_string(probe.tick);
    std::string first = tick + " \x1b[0;31m[E][Clock] \x1b[0mfailure seen\r\n";
    std::string warn_prefix = tick + " \x1b[0;33m[W][Clock] \x1b[0m";
    // Prefix and text together take 125 bytes and CR LF makes 127, one less than the 128-byte
    // line. With tick 5 the prefix is 24 bytes, so 101 of the 200 x characters remain.
    std::string second = warn_prefix + std::string(125 - warn_prefix.size(), 'x') + "\r\n";
    EXPECT_EQ(cap.text, first + second);
    EXPECT_EQ(cap.calls, 2) << "each line is one write";
}

} // namespace
