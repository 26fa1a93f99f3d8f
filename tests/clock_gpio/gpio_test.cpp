// GPIO and EXTI: pin configuration as the GPIO model sees it, levels, and line callbacks on edges
// driven by the test in device time.
#include <vela_test.h>
#include <vela_test_early.h>

#include <core/kernel.h>
#include <stm32u5xx.h>
#include <vela_hal_gpio.h>

#include "models/exti/exti_model.h"
#include "models/gpio/gpio_model.h"

#include <sim/core.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The line is driven high before the body runs, so the later drive to low is a real falling edge
// and configuring the pin meets a settled level.
vela_test::Options options() {
    vela_test::Options o;
    o.boot.time_limit_s = 10;
    o.before_scheduler = [] {
        vela_test::early_bring_up();
        sim::gpio::drive('C', 6, true); // the charger holds its interrupt line high
    };
    return o;
}

const GpioPin kIrq = {GPIOC, GPIO_PIN_6};
const GpioPin kSameNumber = {GPIOA, GPIO_PIN_6};

struct Call {
    sim::Time time;
    bool in_interrupt;
    uint32_t exception;
};
// Filled from interrupt context and read by the test body or after the boot.
std::vector<Call> g_calls;
// The context is the test's own counter. Counting there as well as in g_calls shows that the
// pointer given at registration reaches the callback unchanged.
void on_edge(void* ctx) {
    g_calls.push_back({sim::now(), sim::in_interrupt(), sim::current_exception()});
    ++*static_cast<int*>(ctx);
}

// The expected times count from the moment the pin setup is finished, one entry for each callback.
struct EdgeCase {
    const char* name;
    GpioMode mode;
    std::vector<sim::Time> expected; // callback times after the low pulse at 1 ms .. 3 ms
};
void PrintTo(const EdgeCase& c, std::ostream* os) {
    *os << c.name;
}

class GpioEdge : public testing::TestWithParam<EdgeCase> {};

// The line is pulled low at 1 ms and released at 3 ms, and the recorded calls are matched one by
// one against the edges that the mode selects.
TEST_P(GpioEdge, CallbackRunsInTheLineInterrupt) {
    const EdgeCase& c = GetParam();
    sim::Time t0 = 0;
    int count = 0;
    auto r = vela_test::boot_with_body(
        [&] {
            vela_hal_gpio_init(&kIrq, c.mode, GpioPullNo, GpioSpeedLow);
            vela_hal_gpio_add_int_callback(&kIrq, on_edge, &count);
            // Taken after the setup, so the time spent on configuration does not shift the
            // expected times.
            t0 = sim::now();
            // The edges are scheduled in device time and arrive while the body sits in the delay
            // below, which must outlast the later one at 3 ms.
            sim::at(t0 + 1 * sim::kMs, [] { sim::gpio::drive('C', 6, false); });
            sim::at(t0 + 3 * sim::kMs, [] { sim::gpio::drive('C', 6, true); });
            vela_delay_ms(10);
        },
        options());
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    // Must stop the test on a mismatch, because the loop indexes the expected times by the
    // recorded calls.
    ASSERT_EQ(g_calls.size(), c.expected.size());
    EXPECT_EQ(count, static_cast<int>(c.expected.size()));
    for (size_t i = 0; i < g_calls.size(); ++i) {
        // Taken at once: within a few microseconds of the edge.
        EXPECT_GE(g_calls[i].time, t0 + c.expected[i]) << "call " << i;
        // The margin is far below the 2 ms between the edges, so a callback cannot be credited to
        // the wrong one.
        EXPECT_LT(g_calls[i].time, t0 + c.expected[i] + 50 * sim::kUs) << "call " << i;
        EXPECT_TRUE(g_calls[i].in_interrupt);
        // Exception numbers 0 to 15 belong to the core, so an interrupt's exception number is its
        // IRQ number plus 16.
        EXPECT_EQ(g_calls[i].exception, 16u + EXTI6_IRQn);
    }
    // A flag still pending after the last callback would mean the handler had not acknowledged the
    // line, and the interrupt would be taken again.
    EXPECT_FALSE(sim::exti::pending(6));
}

// The same pulse serves the three modes: Fall sees 1 ms, Rise sees 3 ms and RiseFall sees both,
// which makes two calls.
INSTANTIATE_TEST_SUITE_P(
    Modes,
    GpioEdge,
    testing::Values(
        EdgeCase{"Fall", GpioModeInterruptFall, {1 * sim::kMs}},
        EdgeCase{"Rise", GpioModeInterruptRise, {3 * sim::kMs}},
        EdgeCase{"RiseFall", GpioModeInterruptRiseFall, {1 * sim::kMs, 3 * sim::kMs}}),
    [](const testing::TestParamInfo<EdgeCase>& i) { return std::string(i.param.name); });

TEST(GpioInterrupt, MaskedEdgeWaitsForTheUnmask) {
    int count = 0;
    sim::Time unmasked = 0;
    // Starts at a value that cannot be mistaken for the expected 0.
    size_t before_unmask = 99;
    auto r = vela_test::boot_with_body(
        [&] {
            vela_hal_gpio_init(&kIrq, GpioModeInterruptFall, GpioPullNo, GpioSpeedLow);
            vela_hal_gpio_add_int_callback(&kIrq, on_edge, &count);
            // Masking comes after the registration, so the callback is in place and only the mask
            // holds it back.
            vela_hal_gpio_disable_int_callback(&kIrq);
            sim::after(1 * sim::kMs, [] { sim::gpio::drive('C', 6, false); });
            vela_delay_ms(5);
            before_unmask = g_calls.size();
            // The edge was latched although the line is masked; this flag is what the unmask later
            // acts on.
            EXPECT_TRUE(sim::exti::pending(6));
            unmasked = sim::now();
            // The line has stayed low since the edge, so the one call that follows comes from the
            // latched edge and not from a new one.
            vela_hal_gpio_enable_int_callback(&kIrq);
        },
        options());
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(before_unmask, 0u);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_GE(g_calls[0].time, unmasked);
}

TEST(GpioInterrupt, OtherPortOnTheSameLineLeavesItAlone) {
    // PA6 (an output) shares line 6 with the interrupt on PC6.
    int count = 0;
    auto r = vela_test::boot_with_body(
        [&] {
            vela_hal_gpio_init(&kIrq, GpioModeInterruptFall, GpioPullNo, GpioSpeedLow);
            vela_hal_gpio_add_int_callback(&kIrq, on_edge, &count);
            vela_hal_gpio_init_simple(&kSameNumber, GpioModeOutputPushPull);
            vela_hal_gpio_write(&kSameNumber, true);
            vela_hal_gpio_write(&kSameNumber, false);
            sim::after(1 * sim::kMs, [] { sim::gpio::drive('C', 6, false); });
            vela_delay_ms(5);
        },
        options());
    ASSERT_TRUE(r.body_returned) << r.log;
    EXPECT_EQ(count, 1) << "PA6 toggles raise nothing, PC6's falling edge still does";
}

// One call that must crash and the text it has to report.
struct GpioMisuse {
    const char* name;
    std::function<void()> action;
    const char* message;
};
void PrintTo(const GpioMisuse& c, std::ostream* os) {
    *os << c.name;
}

class GpioCrash : public testing::TestWithParam<GpioMisuse> {};

// The action runs on a system that has had only the early bring-up, so each case does its own
// preparation.
TEST_P(GpioCrash, Crashes) {
    auto r = vela_test::boot_with_body([&] { GetParam().action(); }, options());
    EXPECT_TRUE(vela_test::crashed_with(r, GetParam().message)) << GetParam().name;
}

// A valid callback that does nothing, so that in the NullPin and duplicate cases the callback
// argument is not what fails.
void nothing(void*) {}
const GpioPin kNoBit = {GPIOB, 0};
// A pin must name exactly one bit; this and the pin above cover too many and none.
const GpioPin kTwoBits = {GPIOB, GPIO_PIN_1 | GPIO_PIN_2};
// One stride past port J, so the address is aligned like a port but lies beyond the last one.
const GpioPin kBadPort = {
    reinterpret_cast<GPIO_TypeDef*>(GPIOJ_BASE + GPIO_PORT_STRIDE), GPIO_PIN_1};
// Four bytes into port B: within the range of the ports, but not at the start of one.
const GpioPin kOddPort = {reinterpret_cast<GPIO_TypeDef*>(GPIOB_BASE + 4), GPIO_PIN_1};

// The two messages separate the two entry points: bad callback registrations fail a vela_check,
// while bad pins given to the init report an invalid argument.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    GpioCrash,
    testing::Values(
        GpioMisuse{
            "SecondCallbackOnPinNumber",
            [] {
                // This registration has to succeed; it occupies pin number 6, which the next call
                // asks for again through another port.
                vela_hal_gpio_add_int_callback(&kIrq, nothing, nullptr);
                vela_hal_gpio_add_int_callback(&kSameNumber, nothing, nullptr);
            },
            "vela_check failed"},
        GpioMisuse{
            "NullCallback",
            [] { vela_hal_gpio_add_int_callback(&kIrq, nullptr, nullptr); },
            "vela_check failed"},
        GpioMisuse{
            "NullPin",
            [] { vela_hal_gpio_add_int_callback(nullptr, nothing, nullptr); },
            "vela_check failed"},
        GpioMisuse{
            "NoPinBit",
            [] { vela_hal_gpio_init_simple(&kNoBit, GpioModeInput); },
            "Invalid argument"},
        GpioMisuse{
            "TwoPinBits",
            [] { vela_hal_gpio_init_simple(&kTwoBits, GpioModeInput); },
            "Invalid argument"},
        GpioMisuse{
            "PortAfterJ",
            [] { vela_hal_gpio_init_simple(&kBadPort, GpioModeInput); },
            "Invalid argument"},
        GpioMisuse{
            "PortNotABlock",
            [] { vela_hal_gpio_init_simple(&kOddPort, GpioModeInput); },
            "Invalid argument"}),
    [](const testing::TestParamInfo<GpioMisuse>& i) { return std::string(i.param.name); });

TEST(GpioPins, ConfigurationAndLevels) {
    const GpioPin out = {GPIOD, GPIO_PIN_3};
    const GpioPin od = {GPIOB, GPIO_PIN_9};
    const GpioPin af = {GPIOC, GPIO_PIN_3};
    std::vector<sim::gpio::Edge> edges;
    // Both start as the opposite of what is expected, so a read that never happened fails the
    // test.
    bool od_read_released = false, od_read_pulled = true;
    sim::Time t0 = 0;
    unsigned af_num = 0, af_mode = 0, af_pull = 0, af_speed = 0, od_mode = 0;
    bool od_type = false;
    auto r = vela_test::boot_with_body(
        [&] {
            vela_hal_gpio_init_simple(&out, GpioModeOutputPushPull);
            // Taken after the init, so level changes caused by the configuration can be told from
            // the two writes.
            t0 = sim::now();
            vela_hal_gpio_write(&out, true);
            vela_delay_ms(2);
            vela_hal_gpio_write(&out, false);
            edges = sim::gpio::history('D', 3);

            vela_hal_gpio_init_simple(&od, GpioModeOutputOpenDrain);
            vela_hal_gpio_write(&od, true); // released: the board's pull-up
            od_read_released = vela_hal_gpio_read(&od);
            // The pin still outputs a released high here, so reading low shows that the read
            // returns the level on the line and not the value last written.
            sim::gpio::drive('B', 9, false); // a device holds the line low
            od_read_pulled = vela_hal_gpio_read(&od);
            od_mode = sim::gpio::mode('B', 9);
            od_type = sim::gpio::open_drain('B', 9);

            // Each setting is read back from the model below, so a swapped or dropped argument
            // shows up in its own check.
            vela_hal_gpio_init_ex(
                &af, GpioModeAltFunctionPushPull, GpioPullUp, GpioSpeedHigh, GpioAltFn7);
            af_num = sim::gpio::af('C', 3);
            af_mode = sim::gpio::mode('C', 3);
            af_pull = sim::gpio::pull('C', 3);
            af_speed = sim::gpio::speed('C', 3);
        },
        options());
    ASSERT_TRUE(r.body_returned) << r.log;
    // Keeps the edges from t0 on, with times relative to it: one rise and one fall, about 2 ms
    // apart.
    std::vector<std::pair<sim::Time, bool>> since;
    for (const auto& e : edges)
        if (e.time >= t0)
            since.push_back({e.time - t0, e.level});
    ASSERT_EQ(since.size(), 2u);
    EXPECT_TRUE(since[0].second);
    EXPECT_FALSE(since[1].second);
    EXPECT_GE(since[1].first - since[0].first, 2 * sim::kMs);
    EXPECT_LT(since[1].first - since[0].first, 3 * sim::kMs);
    EXPECT_TRUE(od_read_released);
    EXPECT_FALSE(od_read_pulled);
    // The model reports the register encodings: mode 1 is output, 2 is alternate function and 3 is
    // analog; pull 1 is pull-up and speed 2 is high.
    EXPECT_EQ(od_mode, 1u);
    EXPECT_TRUE(od_type);
    EXPECT_EQ(af_num, 7u);
    EXPECT_EQ(af_mode, 2u);
    EXPECT_EQ(af_pull, 1u);
    EXPECT_EQ(af_speed, 2u);
}

} // namespace

namespace {

TEST(GpioPins, PortWithoutClockIgnoresWrites) {
    const GpioPin pin = {GPIOE, GPIO_PIN_0};
    unsigned before_clock = 0, with_clock = 0, after_disable = 0;
    vela_test::Options o;
    o.boot.time_limit_s = 10;
    // A shorter bring-up than in the other tests: the clock and resource steps are left out, and
    // port E's clock is still off when the body starts.
    o.before_scheduler = [] {
        vela_hal_cortex_init_early();
        vela_hal_bus_init_early();
    };
    auto r = vela_test::boot_with_body(
        [&] {
            vela_hal_gpio_init_simple(&pin, GpioModeOutputPushPull);
            before_clock = sim::gpio::mode('E', 0);
            vela_hal_bus_enable(VelaHalBusGPIOE);
            // The init has to be repeated, because the writes made without the clock were lost and
            // are not replayed when it comes on.
            vela_hal_gpio_init_simple(&pin, GpioModeOutputPushPull);
            with_clock = sim::gpio::mode('E', 0);
            // Held in reset by the disable: back to analog, the reset state.
            vela_hal_bus_disable(VelaHalBusGPIOE);
            after_disable = sim::gpio::mode('E', 0);
        },
        o);
    ASSERT_TRUE(r.body_returned) << r.log;
    // Mode 3 is the reset state, so the first init changed nothing; 1 shows that the same call
    // works once the clock is on.
    EXPECT_EQ(before_clock, 3u);
    EXPECT_EQ(with_clock, 1u);
    EXPECT_EQ(after_disable, 3u);
}

} // namespace
