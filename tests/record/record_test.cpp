// The record registry: opens that wait for a create, timeouts, holder counting and its misuse,
// and names passed in temporary buffers.
#include <vela_test.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/record.h>
#include <core/thread.h>

#include <sim/core.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using vela_test::boot_with_body;
using vela_test::crash_of;

void expect_body_done(const vela_test::Result& r) {
    EXPECT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(r.boot.reason, sim::EndReason::Until);
}

struct Opener {
    void* data = nullptr;
    uint32_t done_tick = 0;
};

int32_t open_storage(void* context) {
    Opener* o = static_cast<Opener*>(context);
    o->data = vela_record_open("storage");
    o->done_tick = vela_get_tick();
    vela_record_close("storage");
    return 0;
}

TEST(Record, OpensBeforeCreateAreAllReleasedByOneCreate) {
    static Opener openers[3];
    static int service;
    static uint32_t created_tick = 0;
    static bool still_waiting = false;
    auto r = boot_with_body([] {
        VelaThread* threads[3];
        for (int i = 0; i < 3; i++) {
            threads[i] = vela_thread_alloc_ex("Opener", 2048, open_storage, &openers[i]);
            vela_thread_start(threads[i]);
        }
        vela_delay_tick(50); // every opener is blocked in its open by now
        still_waiting =
            openers[0].data == nullptr && openers[1].data == nullptr && openers[2].data == nullptr;
        created_tick = vela_get_tick();
        vela_record_create("storage", &service);
        for (VelaThread* t : threads) {
            vela_thread_join(t);
            vela_thread_free(t);
        }
        // Every open was closed again: one more close is one too many.
        vela_record_close("storage");
    });
    // The last close crashes: it is the proof that the three closes balanced the three opens.
    vela_test::Crash crash = crash_of(r.log);
    ASSERT_TRUE(crash.found) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(crash.message, "Closed more times than opened") << r.log;
    EXPECT_TRUE(still_waiting);
    for (const Opener& o : openers) {
        EXPECT_EQ(o.data, &service);
        // released by the create itself (an event flag, no poll); what follows is the work of
        // the create and of three openers at the reset clock, a few ticks at most
        EXPECT_GE(o.done_tick, created_tick);
        EXPECT_LE(o.done_tick, created_tick + 10);
    }
}

TEST(Record, TimedOpensGiveNullAndLeaveTheNameUsable) {
    static int service;
    static void* zero = &service;
    static void* hundred = &service;
    static uint32_t zero_ticks = 99, hundred_ticks = 0;
    static void* later = nullptr;
    auto r = boot_with_body([] {
        uint32_t t0 = vela_get_tick();
        zero = vela_record_open_ex("power", 0);
        zero_ticks = vela_get_tick() - t0;
        uint32_t t1 = vela_get_tick();
        hundred = vela_record_open_ex("power", 100);
        hundred_ticks = vela_get_tick() - t1;
        vela_record_create("power", &service);
        later = vela_record_open_ex("power", 0);
        vela_record_close("power");
    });
    expect_body_done(r);
    EXPECT_EQ(zero, nullptr);
    EXPECT_LE(zero_ticks, 1u); // no wait: at most a tick its own work crosses
    EXPECT_EQ(hundred, nullptr);
    EXPECT_GE(hundred_ticks, 100u);
    EXPECT_LE(hundred_ticks, 101u);
    EXPECT_EQ(later, &service);
}

TEST(Record, OpenedTwiceClosedTwiceThenThirdCloseCrashes) {
    static int service;
    static bool second_close_returned = false;
    auto r = boot_with_body([] {
        vela_record_create("gui", &service);
        EXPECT_EQ(vela_record_open("gui"), &service);
        EXPECT_EQ(vela_record_open("gui"), &service);
        vela_record_close("gui");
        vela_record_close("gui");
        second_close_returned = true;
        vela_record_close("gui");
    });
    EXPECT_TRUE(second_close_returned);
    EXPECT_TRUE(vela_test::crashed_with(r, "Closed more times than opened"));
}

TEST(Record, NamesInTemporaryBuffersAreCopied) {
    static int service;
    static void* opened = nullptr;
    auto r = boot_with_body([] {
        char name[32];
        std::strcpy(name, "front_display");
        vela_record_create(name, &service);
        std::strcpy(name, "back_display"); // the buffer is reused for another name
        EXPECT_EQ(vela_record_open_ex(name, 0), nullptr);
        char other[32];
        std::strcpy(other, "front_display");
        opened = vela_record_open_ex(other, 0);
        std::memset(other, 'x', sizeof(other) - 1);
        vela_record_close("front_display");
    });
    expect_body_done(r);
    EXPECT_EQ(opened, &service);
}

// Misuse, one boot each; the message tells which check caught it.
struct MisuseCase {
    const char* name;
    void (*act)();
    const char* message;
};

void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}

class RecordMisuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(RecordMisuse, Crashes) {
    static MisuseCase c;
    c = GetParam();
    auto r = boot_with_body([] { c.act(); });
    EXPECT_TRUE(vela_test::crashed_with(r, c.message)) << c.name;
}

int g_data;

INSTANTIATE_TEST_SUITE_P(
    Record,
    RecordMisuse,
    ::testing::Values(
        MisuseCase{
            "SecondCreate",
            [] {
                vela_record_create("storage", &g_data);
                vela_record_create("storage", &g_data);
            },
            "vela_check failed"},
        MisuseCase{"CloseOfUnusedName", [] { vela_record_close("nobody"); }, "vela_check failed"},
        MisuseCase{"NullName", [] { vela_record_open_ex(nullptr, 0); }, "vela_check failed"},
        MisuseCase{"NullData", [] { vela_record_create("storage", nullptr); }, "vela_check failed"},
        MisuseCase{
            "CloseAfterTimedOutOpen",
            [] {
                // A timed-out open holds nothing: its close is one too many.
                vela_record_open_ex("storage", 5);
                vela_record_close("storage");
            },
            "Closed more times than opened"}),
    [](const ::testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });

} // namespace
