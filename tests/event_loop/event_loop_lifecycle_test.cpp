// Two loops on one thread (only the loop that installed the thread's signal callback removes it),
// and custom wake-ups left behind by a stop, with and without event bits.
#include "sync_test_support.h"

#include <core/event_loop.h>
#include <core/thread.h>
#include <core/thread_i.h>

#include <string>
#include <vector>

namespace {

using namespace sync_test;
using vela_test::boot_with_body;

struct SignalSeen {
    bool first_after_second_free = false;
    bool context_after_second_free = false;
    bool none_after_first_free = false;
};

TEST(EventLoopSignal, FreeingASecondLoopKeepsTheFirstLoopsSignalCallback) {
    SignalSeen seen;
    auto r = boot_with_body([&] {
        VelaThread* self = vela_thread_get_current();
        VelaEventLoop* first = vela_event_loop_alloc();  // installs its callback
        VelaEventLoop* second = vela_event_loop_alloc(); // finds one set, leaves it
        vela_event_loop_free(second);
        seen.first_after_second_free =
            vela_thread_get_signal_callback(self) == vela_event_loop_signal_callback;
        seen.context_after_second_free = self->signal_context == first;
        vela_event_loop_free(first);
        seen.none_after_first_free =
            vela_thread_get_signal_callback(self) == nullptr && self->signal_context == nullptr;
    });
    expect_body_done(r);
    EXPECT_TRUE(seen.first_after_second_free);
    EXPECT_TRUE(seen.context_after_second_free);
    EXPECT_TRUE(seen.none_after_first_free);
}

struct CustomCase {
    const char* name;
    uint32_t bits;
};

void PrintTo(const CustomCase& c, std::ostream* os) {
    *os << c.name;
}

class EventLoopCustomAtStop : public ::testing::TestWithParam<CustomCase> {};

struct CustomRun {
    VelaEventLoop* loop = nullptr;
    std::vector<uint32_t> calls;
};

void on_custom(uint32_t events, void* context) {
    CustomRun* run = static_cast<CustomRun*>(context);
    run->calls.push_back(events);
    vela_event_loop_stop(run->loop);
}

void give_up(void* context) {
    vela_event_loop_stop(static_cast<CustomRun*>(context)->loop);
}

// The custom wake and the stop arrive together: the stop wins and the wake waits for the next
// run, which delivers it (with its bits, or with none) on its first pass.
TEST_P(EventLoopCustomAtStop, IsDeliveredOnTheNextRun) {
    const CustomCase& c = GetParam();
    CustomRun run;
    std::vector<uint32_t> after_first;
    uint32_t second_run_ticks = 0;
    auto r = boot_with_body([&] {
        run.loop = vela_event_loop_alloc();
        vela_event_loop_set_custom_event_callback(run.loop, on_custom, &run);
        vela_event_loop_set_custom_event(run.loop, c.bits);
        vela_event_loop_stop(run.loop);
        vela_event_loop_run(run.loop);
        after_first = run.calls;
        // Should the wake be lost, this timer ends the second run.
        VelaEventLoopTimer* guard =
            vela_event_loop_timer_alloc(run.loop, give_up, VelaEventLoopTimerTypeOnce, &run);
        vela_event_loop_timer_start(guard, 100);
        const uint32_t start = ticks();
        vela_event_loop_run(run.loop);
        second_run_ticks = ticks() - start;
        vela_event_loop_timer_free(guard);
        vela_event_loop_free(run.loop);
    });
    expect_body_done(r);
    EXPECT_TRUE(after_first.empty()) << "the stop of the same wake-up comes first";
    ASSERT_EQ(run.calls.size(), 1u);
    EXPECT_EQ(run.calls[0], c.bits);
    EXPECT_LT(second_run_ticks, 100u) << "delivered on the first pass, not after the guard";
}

INSTANTIATE_TEST_SUITE_P(
    Bits,
    EventLoopCustomAtStop,
    ::testing::Values(CustomCase{"NoBits", 0}, CustomCase{"SomeBits", 0x5}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
