// Serial ports on the simulated device: the log port, port ownership, rates, auto-baud, receive
// events, transmit deadlines, misuse. The USART model is the oracle: it computes the rate from
// the registers, samples frames at its own rate and records what left the wire.
#include <vela_test.h>
#include <vela_test_early.h>

#include <core/kernel.h>
#include <core/log.h>
#include <vela_hal_bus.h>
#include <vela_hal_clock.h>
#include <vela_hal_cortex.h>
#include <vela_hal_interrupt.h>
#include <vela_hal_resources.h>
#include <vela_hal_serial.h>

#include <stm32u5xx.h>

#include "models/usart/usart_model.h"

#include <gtest/gtest.h>

#include <sim/core.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using sim::UsartModel;
using sim::UsartPort;

// Boots with what the serial ports stand on: cycle counter, clocks, bus resets, pins and the
// interrupt dispatch; then the serial control with the log on USART6 at 160 MHz.
vela_test::Result
boot(std::function<void()> body, std::map<std::string, std::string> settings = {}) {
    // The settings map is a by-value parameter, so it can be moved into the options without
    // touching the caller's copy.
    vela_test::Options options;
    options.boot.settings = std::move(settings);
    options.before_scheduler = vela_test::early_bring_up;
    // The lambda holds its own copy of body, but the test bodies capture locals of the test by
    // reference. Those locals outlive the run, because the result is handed back after the body
    // has finished or crashed.
    return vela_test::boot_with_body(
        [body] {
            // The clock tree must be up before the serial control programs the log port, because
            // the divider follows from the clock in force: 230400 needs 160e6 / 230400 = 694 at
            // full speed, but 17 on the 4 MHz reset clock.
            vela_hal_clock_init();
            vela_hal_serial_control_init();
            vela_hal_interrupt_init();
            body();
        },
        options);
}

// Used inside the running body and also after boot() has returned, so the checks below rely on the
// model keeping its counters and its wire record once the run is over.
UsartModel* port(UsartPort p) {
    return sim::usart_model(p);
}

// Register values and the wire record are copied into locals while the firmware runs and judged
// after the run, when r.body_returned has shown that the copies were really made.
TEST(SerialLog, LogLinesLeaveUsart6At230400TimedByTheWire) {
    std::string sent;
    uint32_t rate = 0;
    std::vector<sim::Time> times;
    uint32_t ccipr2 = 0;
    auto r = boot([&] {
        ccipr2 = RCC->CCIPR2;
        vela_log_print_format(VelaLogLevelInfo, "SerialTest", "probe line");
        // wait until the FIFO has drained onto the wire
        vela_delay_ms(5);
        // One 10-bit frame at 230400 lasts about 43.4 us, so the 5 ms wait leaves room for some
        // 115 bytes, far more than the probe line needs.
        sent = port(UsartPort::Usart6)->sent_text();
        rate = port(UsartPort::Usart6)->baud_rate();
        for (const auto& b : port(UsartPort::Usart6)->sent())
            times.push_back(b.time);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_NE(sent.find("probe line\r\n"), std::string::npos) << sent;
    // The divider is a whole number: 160e6 / 694 = 230548, which is 0.064 % above the nominal rate
    // and so inside the 0.1 % limit.
    EXPECT_NEAR(double(rate), 230400.0, 230400.0 * 0.001);
    EXPECT_EQ(port(UsartPort::Usart6)->gated_accesses(), 0u)
        << "register access with the bus clock off";
    EXPECT_EQ((ccipr2 & RCC_CCIPR2_USART6SEL) >> RCC_CCIPR2_USART6SEL_Pos, 1u)
        << "SYSCLK as kernel clock";
    // The person at the terminal sees exactly what the port sent.
    EXPECT_EQ(r.boot.log.substr(0, sent.size()), sent);
    // Back-to-back frames are one frame time apart: 10 bits at the programmed rate.
    ASSERT_GT(times.size(), 20u);
    // Times are in nanoseconds: 10e9 / 230548 is about 43375. The product does not fit 32 bits,
    // hence 10ull. The division truncates, which is why the comparisons below allow one unit
    // either way.
    sim::Time frame = sim::Time(10ull * sim::kSec / rate);
    size_t back_to_back = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        // No two bytes may start closer together than one frame, since the wire carries one frame
        // at a time. A larger gap is allowed here and simply not counted as back to back.
        EXPECT_GE(times[i] - times[i - 1], frame - 1) << "byte " << i;
        if (times[i] - times[i - 1] <= frame + 1)
            ++back_to_back;
    }
    // Pauses between separate log lines are legitimate, so more than half of the gaps, not all of
    // them, must be a single frame long.
    EXPECT_GT(back_to_back, times.size() / 2) << "a line goes out without gaps";
}

TEST(SerialLog, AcquiringTheLogPortStopsTheLogAndReleasingResumesIt) {
    VelaHalSerialHandle* held = nullptr;
    VelaHalSerialHandle* second = nullptr;
    // Both flags start with the opposite of the expected value, so a step that was skipped cannot
    // pass for a correct answer.
    bool busy_while_held = false, busy_after = true;
    std::string own_bytes;
    auto r = boot([&] {
        held = vela_hal_serial_control_acquire(VelaHalSerialIdUsart6);
        // The second request for the same port comes back as a null handle instead of waiting for
        // the holder to let go.
        second = vela_hal_serial_control_acquire(VelaHalSerialIdUsart6);
        busy_while_held = vela_hal_serial_control_is_busy(VelaHalSerialIdUsart6);
        vela_log_print_format(VelaLogLevelInfo, "SerialTest", "while held");
        // The holder may use the port itself.
        vela_hal_serial_init(held, 115200);
        const uint8_t mine[] = {'o', 'w', 'n'};
        EXPECT_EQ(vela_hal_serial_tx(held, mine, sizeof(mine), VelaWaitForever), sizeof(mine));
        // Three bytes at 115200 take about 0.26 ms. They must be on the wire before the release,
        // which sets the port back to the log rate.
        vela_delay_ms(2);
        vela_hal_serial_control_release(held);
        // Releasing is carried out by the serial control's own thread, yet the port is asked for
        // its state straight away: the handle has to be free by the time the caller runs on.
        busy_after = vela_hal_serial_control_is_busy(VelaHalSerialIdUsart6);
        vela_log_print_format(VelaLogLevelInfo, "SerialTest", "after release");
        vela_delay_ms(5);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(second, nullptr) << "a port in use is not handed out twice";
    EXPECT_TRUE(busy_while_held);
    EXPECT_FALSE(busy_after);
    const std::string& wire = r.boot.log;
    EXPECT_EQ(wire.find("while held"), std::string::npos)
        << "the log must not write to a held port";
    EXPECT_NE(wire.find("own"), std::string::npos);
    EXPECT_NE(wire.find("after release"), std::string::npos);
    // npos is the largest size_t, so this comparison alone would also pass if "after release" were
    // missing. The check above it rules that out.
    EXPECT_LT(wire.find("own"), wire.find("after release"));
    // The firmware's own sinks still saw the line: only the port was taken away.
    EXPECT_NE(r.log.find("while held"), std::string::npos);
    // Released: back at the log rate.
    EXPECT_NEAR(double(port(UsartPort::Usart6)->baud_rate()), 230400.0, 230.0);
}

TEST(SerialLog, LoggingConfigurationMovesOrStopsTheLog) {
    uint32_t rate_after = 0;
    auto r = boot([&] {
        // VelaHalSerialIdMax names no port and is accepted here as the way to turn port logging
        // off. As the argument of vela_hal_serial_init the same kind of id is a crash.
        vela_hal_serial_control_set_logging_config(VelaHalSerialIdMax, 230400);
        vela_log_print_format(VelaLogLevelInfo, "SerialTest", "no log port");
        vela_hal_serial_control_set_logging_config(VelaHalSerialIdUsart6, 115200);
        vela_log_print_format(VelaLogLevelInfo, "SerialTest", "slower log port");
        // At 115200 a frame lasts 86.8 us, so 10 ms covers about 115 bytes, enough for the line to
        // leave before the rate is read.
        vela_delay_ms(10);
        rate_after = port(UsartPort::Usart6)->baud_rate();
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(r.boot.log.find("no log port"), std::string::npos);
    EXPECT_NE(r.boot.log.find("slower log port"), std::string::npos);
    EXPECT_NEAR(double(rate_after), 115200.0, 115.0);
    const auto& sent = port(UsartPort::Usart6)->sent();
    ASSERT_FALSE(sent.empty());
    // Each recorded byte carries the rate it was sent at. Checking the last one shows that the new
    // rate was in use on the wire, not merely written to the registers.
    EXPECT_NEAR(double(sent.back().baud), 115200.0, 115.0);
}

struct RateCase {
    const char* name;
    uint32_t rate;
    bool over8;
    // Needed because a whole-number divider cannot hit each rate exactly. It is a fraction, not a
    // percentage: 0.001 at 9600 allows 9.6 baud.
    double tolerance; // relative deviation of the programmed rate
};

// GoogleTest finds this overload through argument-dependent lookup and prints the case name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

// At 160 MHz, 921600 gives the divider 174 and really runs at 919540, 0.22 % low, hence its wider
// tolerance. 10 million gives exactly 16, the smallest divider 16-fold oversampling can use, so
// one baud more has to switch to 8-fold: 2 x 160e6 / 10000001 rounds to 32, which is 10 million
// again. 20 million gives 320e6 / 20e6 = 16 without a remainder.
const RateCase kRates[] = {
    {"Rate10PrescalerLargest", 10, false, 0.001},
    {"Rate9600", 9600, false, 0.001},
    {"Rate115200", 115200, false, 0.001},
    {"Rate921600", 921600, false, 0.01},
    {"Rate10MillionStays16Fold", 10000000, false, 0.0001},
    {"RateAbove10MillionUses8Fold", 10000001, true, 0.0001},
    {"Rate20Million", 20000000, true, 0.0001},
};

class SerialRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(SerialRate, ProgrammedRateAndReadBack) {
    const RateCase& c = GetParam();
    uint32_t read_back = 0, cr1 = 0, model_rate = 0;
    unsigned refused = 0;
    auto r = boot([&] {
        VelaHalSerialHandle* h = vela_hal_serial_control_acquire(VelaHalSerialIdUsart2);
        vela_hal_serial_init(h, 115200);
        // The port is already enabled by the init at 115200, so this call has to disable it, write
        // the rate registers and enable it again. The refused-write count and the UE bit check
        // both halves of that sequence.
        vela_hal_serial_set_baud_rate(h, c.rate);
        read_back = vela_hal_serial_get_baud_rate(h);
        cr1 = USART2->CR1;
        model_rate = port(UsartPort::Usart2)->baud_rate();
        refused = port(UsartPort::Usart2)->refused_writes();
        vela_hal_serial_control_release(h);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ((cr1 & USART_CR1_OVER8) != 0, c.over8);
    EXPECT_TRUE(cr1 & USART_CR1_UE) << "the port is enabled again after the change";
    EXPECT_EQ(refused, 0u) << "rate registers written while the port was enabled";
    EXPECT_EQ(port(UsartPort::Usart2)->gated_accesses(), 0u)
        << "register access with the bus clock off";
    // These two must be equal, without tolerance: the driver reports the rate the divider really
    // yields, for example 919540 after a request for 921600.
    EXPECT_EQ(read_back, model_rate) << "read back must agree with the registers";
    EXPECT_NEAR(double(model_rate), double(c.rate), c.rate * c.tolerance);
}

// The last argument builds the test name from the case name. GoogleTest accepts letters, digits
// and underscores there and needs each name to be unique within the table.
INSTANTIATE_TEST_SUITE_P(Rates, SerialRate, ::testing::ValuesIn(kRates), [](const auto& info) {
    return std::string(info.param.name);
});

// A plain TEST can share the suite name with the parameterised fixture because the latter is
// registered as Rates/SerialRate, so the two fixture classes do not meet in one suite.
TEST(SerialRate, SupportedRange) {
    std::string answers;
    auto r = boot([&] {
        VelaHalSerialHandle* h = vela_hal_serial_control_acquire(VelaHalSerialIdUsart2);
        // The values sit on either side of both limits. Each answer adds one character in order,
        // so "0110" means that 10 and 20000000 are themselves supported and their outer neighbours
        // are not.
        for (uint32_t rate : {9u, 10u, 20000000u, 20000001u}) {
            answers += vela_hal_serial_is_baud_rate_supported(h, rate) ? '1' : '0';
        }
        vela_hal_serial_control_release(h);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message;
    EXPECT_EQ(answers, "0110");
}

// Receives what arrives into a string (from the port's interrupt).
struct Receiver {
    std::string data;
    std::vector<uint32_t> events;
    // A static function because the driver takes a plain function pointer. The Receiver travels as
    // ctx and must stay alive until reception has stopped, so the tests declare it outside the
    // body.
    static void callback(VelaHalSerialHandle* h, VelaHalSerialRxEvent ev, void* ctx) {
        auto* self = static_cast<Receiver*>(ctx);
        self->events.push_back(ev);
        // The FIFO is emptied on each call, so one event may stand for several bytes: events and
        // data need not have the same length.
        while (vela_hal_serial_rx_available(h))
            self->data.push_back(char(vela_hal_serial_rx(h)));
    }
};

struct AutoBaudCase {
    const char* name;
    VelaHalSerialAutoBaudRateMode mode;
    uint8_t first; // the peer's first byte
    bool result;
};

void PrintTo(const AutoBaudCase& c, std::ostream* os) {
    *os << c.name;
}

// In the last row the port waits for a 0x55 frame but gets 0x12, which lacks the alternating bit
// pattern. Detection then ends with an error and the call returns false.
const AutoBaudCase kAutoBaud[] = {
    {"SyncFrame0x55", VelaHalSerialAutoBaudRateMode0x55Frame, 0x55, true},
    {"Frame0x7F", VelaHalSerialAutoBaudRateMode0x7FFrame, 0x7F, true},
    {"WrongFrameIsAnError", VelaHalSerialAutoBaudRateMode0x55Frame, 0x12, false},
};

class SerialAutoBaud : public ::testing::TestWithParam<AutoBaudCase> {};

TEST_P(SerialAutoBaud, DetectsThePeersRate) {
    const AutoBaudCase& c = GetParam();
    // Starts as the opposite of the expected answer, so the comparison below fails unless the call
    // stored its result.
    bool result = !c.result;
    uint32_t rate = 0;
    Receiver rx;
    auto r = boot([&] {
        VelaHalSerialHandle* h = vela_hal_serial_control_acquire(VelaHalSerialIdUsart2);
        vela_hal_serial_init(h, 115200);
        // The byte is scheduled 1 ms ahead because the detection call that follows blocks. It has
        // to be waiting before the first edge arrives, and nothing can be injected while it waits.
        port(UsartPort::Usart2)
            ->inject(std::vector<uint8_t>{c.first}, 57600, sim::now() + sim::kMs);
        result = vela_hal_serial_set_auto_baud_rate(h, c.mode, 100);
        rate = vela_hal_serial_get_baud_rate(h);
        // What follows at the peer's rate arrives intact when the rate was found.
        vela_hal_serial_clear(h, VelaHalSerialDirectionRx);
        // The callback is registered before reception starts, so the first event already has a
        // receiver. The detection byte was cleared just before, otherwise it could end up in front
        // of "hello".
        vela_hal_serial_set_rx_callback(h, Receiver::callback, &rx);
        vela_hal_serial_async_rx_start(h, true);
        // Five frames at 57600 take about 0.87 ms, well within the 5 ms wait. The port was
        // initialised at twice that rate, so the text is readable only after a successful
        // detection.
        port(UsartPort::Usart2)->inject(std::string("hello"), 57600);
        vela_delay_ms(5);
        // Reception stops before the callback is removed, so no event can arrive between the two
        // calls with reception running and no callback set.
        vela_hal_serial_async_rx_stop(h);
        vela_hal_serial_set_rx_callback(h, nullptr, nullptr);
        vela_hal_serial_control_release(h);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(result, c.result);
    if (c.result) {
        EXPECT_NEAR(double(rate), 57600.0, 57600 * 0.001);
        EXPECT_EQ(rx.data, "hello");
    } else {
        EXPECT_NE(rx.data, "hello") << "no rate was learnt, the bytes cannot arrive intact";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SerialAutoBaud, ::testing::ValuesIn(kAutoBaud), [](const auto& info) {
        return std::string(info.param.name);
    });

// No peer sends anything here, and the result is still true: it says that no error was seen, not
// that a rate was found. A caller who needs to know must check the rate or the data that follows.
TEST(SerialAutoBaud, TimeOutWithoutErrorIsTrueAfterTheTimeLimit) {
    bool result = false;
    sim::Time start = 0, end = 0;
    auto r = boot([&] {
        VelaHalSerialHandle* h = vela_hal_serial_control_acquire(VelaHalSerialIdUsart2);
        vela_hal_serial_init(h, 115200);
        start = sim::now();
        result = vela_hal_serial_set_auto_baud_rate(h, VelaHalSerialAutoBaudRateMode0x55Frame, 20);
        end = sim::now();
        vela_hal_serial_control_release(h);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message;
    EXPECT_TRUE(result);
    // The wait may not end early, and the 5 ms above the limit leave room for setting up and
    // finishing the detection.
    EXPECT_GE(end - start, 20 * sim::kMs);
    EXPECT_LT(end - start, 25 * sim::kMs);
}

struct ErrorCase {
    const char* name;
    unsigned injected; // UsartModel::RxError bits
    VelaHalSerialConfigParity parity;
    // The complete event mask, compared for equality: the data bit must be there next to the error
    // bit, and an additional error bit fails the case.
    uint32_t expected;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

// The parity row turns parity on, since a port without parity has no parity bit to check. The
// other rows leave it off so that it cannot add an event of its own.
const ErrorCase kErrors[] = {
    {"Clean", UsartModel::RxErrorNone, VelaHalSerialConfigParityNone, VelaHalSerialRxEventData},
    {"Noise",
     UsartModel::RxErrorNoise,
     VelaHalSerialConfigParityNone,
     VelaHalSerialRxEventData | VelaHalSerialRxEventNoiseError},
    {"Frame",
     UsartModel::RxErrorFrame,
     VelaHalSerialConfigParityNone,
     VelaHalSerialRxEventData | VelaHalSerialRxEventFrameError},
    {"Parity",
     UsartModel::RxErrorParity,
     VelaHalSerialConfigParityEven,
     VelaHalSerialRxEventData | VelaHalSerialRxEventParityError},
};

class SerialRxEvents : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SerialRxEvents, ErrorsArriveWithTheData) {
    const ErrorCase& c = GetParam();
    Receiver rx;
    auto r = boot([&] {
        VelaHalSerialHandle* h = vela_hal_serial_control_acquire(VelaHalSerialIdUsart2);
        vela_hal_serial_init(h, 115200);
        vela_hal_serial_set_config(
            h, VelaHalSerialConfigDataBits8, c.parity, VelaHalSerialConfigStopBits_1);
        vela_hal_serial_set_rx_callback(h, Receiver::callback, &rx);
        vela_hal_serial_async_rx_start(h, true);
        // The third argument is the start time. Zero is already in the past, so the byte needs no
        // delay and is complete long before the 2 ms wait ends.
        port(UsartPort::Usart2)->inject(std::vector<uint8_t>{0x41}, 115200, 0, c.injected);
        vela_delay_ms(2);
        vela_hal_serial_async_rx_stop(h);
        vela_hal_serial_control_release(h);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    // Exactly one callback: the error and its byte must be reported together, not as two events.
    // It is an ASSERT because the next line reads the first element.
    ASSERT_EQ(rx.events.size(), 1u);
    EXPECT_EQ(rx.events[0], c.expected);
    EXPECT_EQ(rx.data, "A");
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SerialRxEvents, ::testing::ValuesIn(kErrors), [](const auto& info) {
        return std::string(info.param.name);
    });

TEST(SerialRxEvents, OverrunIsReportedOnceReceptionStarts) {
    Receiver rx;
    auto r = boot([&] {
        VelaHalSerialHandle* h = vela_hal_serial_control_acquire(VelaHalSerialIdUsart2);
        vela_hal_serial_init(h, 115200);
        // Ten bytes into an 8-deep FIFO that nobody drains.
        port(UsartPort::Usart2)->inject(std::string("0123456789"), 115200);
        // Ten frames take 0.87 ms, so all of them have arrived before reception starts. The first
        // eight fill the FIFO and the last two are lost, which leaves "01234567" and a pending
        // overrun.
        vela_delay_ms(2);
        vela_hal_serial_set_rx_callback(h, Receiver::callback, &rx);
        // No further byte is injected after this point, so starting reception must by itself raise
        // an event for what is already waiting.
        vela_hal_serial_async_rx_start(h, true);
        vela_delay_ms(1);
        vela_hal_serial_async_rx_stop(h);
        vela_hal_serial_control_release(h);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    ASSERT_FALSE(rx.events.empty());
    EXPECT_EQ(rx.events[0], uint32_t(VelaHalSerialRxEventData | VelaHalSerialRxEventOverrunError));
    EXPECT_EQ(rx.data, "01234567");
}

TEST(SerialTx, DeadlinesBoundTheBytesWritten) {
    // The start values lie outside the ranges checked below: 99 breaks the limit of 8, and 0
    // breaks the lower limits.
    size_t zero_deadline = 99, one_ms = 0, forever = 0;
    size_t wire_after_zero = 99, wire_total = 0;
    sim::Time one_ms_took = 0;
    auto r = boot([&] {
        VelaHalSerialHandle* h = vela_hal_serial_control_acquire(VelaHalSerialIdUsart2);
        vela_hal_serial_init(h, 115200);
        // A thousand bytes need about 87 ms at 115200, so in the 1 ms call it is the deadline that
        // ends the transmission, not the end of the buffer.
        std::vector<uint8_t> data(1000, 0x5A);
        UsartModel* m = port(UsartPort::Usart2);
        m->clear_sent();
        zero_deadline = vela_hal_serial_tx(h, data.data(), data.size(), 0);
        vela_delay_ms(2);
        // Taken after 2 ms, time for about 23 frames, so whatever the zero deadline let into the
        // FIFO has left. This also gives the timed call an empty FIFO to start from.
        wire_after_zero = m->sent().size();
        sim::Time t0 = sim::now();
        one_ms = vela_hal_serial_tx(h, data.data(), data.size(), 1);
        one_ms_took = sim::now() - t0;
        // The FIFO is still filled from the timed call, so these 20 bytes have to wait for room.
        // With no deadline the call must accept all of them.
        forever = vela_hal_serial_tx(h, data.data(), 20, VelaWaitForever);
        vela_delay_ms(10);
        wire_total = m->sent().size();
        vela_hal_serial_control_release(h);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    // The deadline has passed at the first check: nothing, at most what fits the FIFO.
    EXPECT_LE(zero_deadline, 8u);
    EXPECT_EQ(wire_after_zero, zero_deadline);
    // 1 ms at 115200 is about 11.5 frames, plus the 8 the FIFO holds.
    EXPECT_GE(one_ms, 15u);
    // 11.5 frames sent plus 8 waiting gives about 19.5 bytes. The range of 15 to 22 leaves room
    // for the byte being shifted out and for the grain of the deadline check.
    EXPECT_LE(one_ms, 22u);
    EXPECT_GE(one_ms_took, sim::kMs);
    EXPECT_EQ(forever, 20u);
    EXPECT_EQ(wire_total, zero_deadline + one_ms + forever)
        << "every byte written leaves, none other";
}

// A write that must disable the port (rate, frame settings, auto-baud) lets the frames already
// handed to the port leave the wire first, whole and at the rate they were written for.
struct DrainCase {
    const char* name;
    // Called straight after three bytes were handed to the port, with the handle at 115200 and no
    // parity. Each change has to wait for the transmitter before it disables the port.
    std::function<void(VelaHalSerialHandle*)> change;
};
void PrintTo(const DrainCase& c, std::ostream* os) {
    *os << c.name;
}

const DrainCase kDrain[] = {
    {"BaudRate", [](VelaHalSerialHandle* h) { vela_hal_serial_set_baud_rate(h, 9600); }},
    {"Settings",
     [](VelaHalSerialHandle* h) {
         vela_hal_serial_set_config(
             h,
             VelaHalSerialConfigDataBits8,
             VelaHalSerialConfigParityEven,
             VelaHalSerialConfigStopBits_2);
     }},
    {"AutoBaud",
     [](VelaHalSerialHandle* h) {
         // No peer answers, so this call runs into its 2 ms limit. By then the port has already
         // been switched to detection, which is all the case needs.
         vela_hal_serial_set_auto_baud_rate(h, VelaHalSerialAutoBaudRateMode0x55Frame, 2);
     }},
};

class SerialDrain : public ::testing::TestWithParam<DrainCase> {};

TEST_P(SerialDrain, FramesInFlightLeaveWholeBeforeThePortStops) {
    std::vector<UsartModel::WireByte> sent;
    auto r = boot([&] {
        VelaHalSerialHandle* h = vela_hal_serial_control_acquire(VelaHalSerialIdUsart2);
        vela_hal_serial_init(h, 115200);
        UsartModel* m = port(UsartPort::Usart2);
        m->clear_sent();
        const uint8_t data[] = {'A', 'B', 'C'};
        // The return value counts bytes accepted into the FIFO, not bytes that have left. That is
        // why frames are still in flight when the next line changes the port.
        EXPECT_EQ(vela_hal_serial_tx(h, data, sizeof(data), VelaWaitForever), 3u);
        GetParam().change(h); // 'A' is on the wire, 'B' and 'C' wait in the FIFO
        vela_delay_ms(10);
        sent = m->sent();
        vela_hal_serial_control_release(h);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    std::string text;
    for (const auto& b : sent)
        text.push_back(char(b.data & 0xFF));
    EXPECT_EQ(text, "ABC");
    // The model notes the rate of each frame as it leaves. If the new rate were written too early,
    // the BaudRate case would show 9600 for 'B' or 'C'.
    for (const auto& b : sent)
        EXPECT_NEAR(double(b.baud), 115200.0, 115200 * 0.001) << char(b.data);
    // Back to back at 115200: a frame of 10 bits lasts 86.8 us.
    ASSERT_EQ(sent.size(), 3u);
    // The divider 1389 makes a frame 10 x 1389 / 160e6 = 86812 ns, well inside the margin of 100.
    // A frame with the second stop bit of the Settings case would last about 95500 ns and fail.
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_NEAR(double(sent[i].time - sent[i - 1].time), 86806.0, 100.0);
}

INSTANTIATE_TEST_SUITE_P(Changes, SerialDrain, ::testing::ValuesIn(kDrain), [](const auto& info) {
    return std::string(info.param.name);
});

TEST(SerialFlowControl, PortWithoutFlowControlPinsIsUnchanged) {
    uint32_t before = 0, after = 0;
    auto r = boot([&] {
        VelaHalSerialHandle* h = vela_hal_serial_control_acquire(VelaHalSerialIdUsart2);
        vela_hal_serial_init(h, 115200);
        // The whole register is saved, not just the flow control bits, so a change to any CR3
        // setting would be noticed. The request itself is accepted quietly, without a crash.
        before = USART2->CR3;
        vela_hal_serial_set_hw_flow_control(h, VelaHalSerialHwFlowControlRtsCts);
        after = USART2->CR3;
        vela_hal_serial_control_release(h);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message;
    EXPECT_EQ(before, after);
}

// Several cases stop with the same text, "vela_check failed". For these the source text in where
// tells which check fired, so a crash for another reason does not pass.
struct MisuseCase {
    const char* name;
    std::function<void()> call;
    const char* message;
    const char* origin = "Test"; // the thread named in the report
    const char* where = "";      // text of the source line whose check fired
};

void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}

// Acquires the port but does not initialise it, which the NotInitialised case depends on. The
// other cases call vela_hal_serial_init themselves. Most never release the handle, because the run
// ends in the crash they provoke.
VelaHalSerialHandle* held_port() {
    return vela_hal_serial_control_acquire(VelaHalSerialIdUsart2);
}

const MisuseCase kMisuse[] = {
    {"NullHandle", [] { vela_hal_serial_suspend(nullptr); }, "Serial: handle is NULL"},
    {"NotInitialised",
     [] {
         vela_hal_serial_set_config(
             held_port(),
             VelaHalSerialConfigDataBits8,
             VelaHalSerialConfigParityNone,
             VelaHalSerialConfigStopBits_1);
     },
     "Serial: handle is not initialized"},
    {"InvalidDataBits",
     [] {
         VelaHalSerialHandle* h = held_port();
         vela_hal_serial_init(h, 9600);
         vela_hal_serial_set_config(
             h,
             (VelaHalSerialConfigDataBits)3,
             VelaHalSerialConfigParityNone,
             VelaHalSerialConfigStopBits_1);
     },
     "Serial: Invalid data bits"},
    {"InvalidDirection",
     [] {
         VelaHalSerialHandle* h = held_port();
         vela_hal_serial_init(h, 9600);
         vela_hal_serial_set_transfer_direction(h, (VelaHalSerialDirection)4);
     },
     "Serial: Invalid transfer direction"},
    {"UnsupportedRate",
     [] {
         // The init at a valid rate must succeed first, so that the crash can come only from the
         // second rate, one above the upper limit of 20000000.
         VelaHalSerialHandle* h = held_port();
         vela_hal_serial_init(h, 9600);
         vela_hal_serial_set_baud_rate(h, 20000001);
     },
     "vela_check failed",
     "Test",
     "vela_check(vela_hal_serial_is_baud_rate_supported(handle, baud_rate))"},
    {"EmptyTransmit",
     [] {
         // The buffer pointer is valid and the port initialised, which leaves the zero length as
         // the one thing to object to.
         VelaHalSerialHandle* h = held_port();
         vela_hal_serial_init(h, 9600);
         const uint8_t b = 0;
         vela_hal_serial_tx(h, &b, 0, 10);
     },
     "vela_check failed",
     "Test",
     "vela_check(buffer_size != 0)"},
    {"LogRateBelowRange",
     [] { vela_hal_serial_control_set_logging_config(VelaHalSerialIdUsart6, 9599); },
     "vela_check failed",
     "Test",
     "vela_check(baud_rate >= kLogBaudMin && baud_rate <= kLogBaudMax)"},
    {"SecondControlInit",
     [] { vela_hal_serial_control_init(); },
     "vela_check failed",
     "Test",
     "vela_check(vela_hal_serial_control == NULL)"},
    {"ReleasingAFreeHandle",
     [] {
         // The first release is correct and the second finds the handle already free. As the check
         // runs in the driver's thread, the report names SerialControlDriver instead of the
         // default Test.
         VelaHalSerialHandle* h = held_port();
         vela_hal_serial_control_release(h);
         vela_hal_serial_control_release(h);
     },
     "vela_check failed",
     "SerialControlDriver",
     "vela_check(handle->in_use)"}, // the driver thread finds the handle free
};

class SerialMisuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(SerialMisuse, Crashes) {
    const MisuseCase& c = GetParam();
    // There is no body_returned check here: the call is expected not to return. The message, the
    // thread and the source text are matched together, so the right crash in the wrong place still
    // fails.
    EXPECT_TRUE(vela_test::crashed_with(boot(c.call), c.message, c.origin, c.where)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Misuse, SerialMisuse, ::testing::ValuesIn(kMisuse), [](const auto& info) {
    return std::string(info.param.name);
});

} // namespace
