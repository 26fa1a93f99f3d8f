// Stream buffers: trigger level, capacity of both forms, time-outs, partial writes, interrupts.
#include "kernel_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ktest;

namespace {

// The reason alone would accept another stop of the same kind, so the message is compared too. It
// is also streamed into the first check, so a run that ended otherwise shows its own explanation.
void expect_ended(const sim::BootResult& r) {
    EXPECT_EQ(r.reason, sim::EndReason::Until) << r.message;
    EXPECT_EQ(r.message, "scheduler ended");
}

// The trigger level is 8. After the first send 4 bytes are stored and the reader stays blocked;
// the second brings 8, and the reader, at priority 6 over Main's 5, takes them before Main reaches
// its last note.
TEST(KernelStreamBuffer, BlockedReaderWakesOnlyAtTheTriggerLevel) {
    auto r = run([] {
        // Static, because the task lambdas capture nothing and can use a local of this scope only
        // if it has static storage.
        static StreamBufferHandle_t sb;
        sb = xStreamBufferCreate(64, 8);
        spawn("Main", 5, [] {
            spawn("Reader", 6, [] {
                char buf[64] = {};
                size_t n = xStreamBufferReceive(sb, buf, sizeof buf, portMAX_DELAY);
                note("reader got " + std::to_string(n) + " '" + std::string(buf, n) + "'");
            });
            note("send 4");
            xStreamBufferSend(sb, "abcd", 4, 0);
            note("send 4 more");
            xStreamBufferSend(sb, "efgh", 4, 0);
            note("main");
            finish();
        });
    });
    expect_ended(r);
    EXPECT_EQ(joined(), "send 4 send 4 more reader got 8 'abcdefgh' main");
}

TEST(KernelStreamBuffer, ReaderReturnsWhatThereIsAtItsTimeoutOrAtOnce) {
    static std::vector<std::string> out;
    // The vector outlives the test body, so it is emptied first in case the test is repeated in
    // one process.
    out.clear();
    auto r = run([] {
        static StreamBufferHandle_t sb;
        sb = xStreamBufferCreate(16, 10);
        spawn("Main", 5, [] {
            spawn("Reader", 6, [] {
                char buf[16];
                TickType_t t0 = xTaskGetTickCount();
                // This wait ends by time-out, not by data: the 3 bytes sent at tick 2 stay below
                // the level of 10, so after 6 ticks the call hands over just those 3.
                size_t n = xStreamBufferReceive(sb, buf, sizeof buf, 6);
                out.push_back(
                    std::to_string(n) + " after " + std::to_string(xTaskGetTickCount() - t0));
                // below the trigger level but not empty: no waiting at all
                xStreamBufferSend(sb, "xy", 2, 0);
                t0 = xTaskGetTickCount();
                n = xStreamBufferReceive(sb, buf, sizeof buf, 6);
                out.push_back(
                    std::to_string(n) + " after " + std::to_string(xTaskGetTickCount() - t0));
                n = xStreamBufferReceive(sb, buf, sizeof buf, 0);
                out.push_back(std::to_string(n) + " from empty");
                finish();
            });
            vTaskDelay(2);
            xStreamBufferSend(sb, "abc", 3, 0); // 3 < 10: the reader sleeps on
            // Main sleeps for good, so that Reader alone decides when the run ends.
            vTaskDelay(portMAX_DELAY);
        });
    });
    expect_ended(r);
    std::vector<std::string> expected = {"3 after 6", "2 after 0", "0 from empty"};
    EXPECT_EQ(out, expected);
}

// Both forms get the same oversized send of 32 bytes with no wait, so the count it returns is the
// capacity, 16 in both cases. The starting value -1 is neither pdTRUE nor pdFALSE, so a flag left
// unwritten fails its check.
TEST(KernelStreamBuffer, CapacityOfTheStaticAndDynamicForms) {
    static size_t dyn_space = 0, dyn_sent = 0, st_space = 0, st_sent = 0;
    static BaseType_t st_full = -1, st_empty = -1;
    auto r = run([] {
        spawn("Main", 5, [] {
            uint8_t data[32];
            memset(data, 0x5A, sizeof data);
            StreamBufferHandle_t d = xStreamBufferCreate(16, 1);
            dyn_space = xStreamBufferSpacesAvailable(d);
            dyn_sent = xStreamBufferSend(d, data, sizeof data, 0);
            vStreamBufferDelete(d);

            // the static storage area holds one byte more than the capacity
            static uint8_t storage[17];
            static StaticStreamBuffer_t buffer;
            StreamBufferHandle_t s = xStreamBufferCreateStatic(sizeof storage, 1, storage, &buffer);
            // The empty check has to come before the send and the full check after it.
            st_empty = xStreamBufferIsEmpty(s);
            st_space = xStreamBufferSpacesAvailable(s);
            st_sent = xStreamBufferSend(s, data, sizeof data, 0);
            st_full = xStreamBufferIsFull(s);
            finish();
        });
    });
    expect_ended(r);
    EXPECT_EQ(dyn_space, 16u);
    EXPECT_EQ(dyn_sent, 16u);
    EXPECT_EQ(st_space, 16u);
    EXPECT_EQ(st_sent, 16u);
    EXPECT_EQ(st_empty, pdTRUE);
    EXPECT_EQ(st_full, pdTRUE);
}

TEST(KernelStreamBuffer, WriterWaitsForRoomThenWritesWhatFits) {
    static std::vector<std::string> out;
    out.clear();
    auto r = run([] {
        static StreamBufferHandle_t sb;
        sb = xStreamBufferCreate(8, 1);
        spawn("Main", 5, [] {
            spawn("Writer", 6, [] {
                xStreamBufferSend(sb, "12345678", 8, 0);
                TickType_t t0 = xTaskGetTickCount();
                // The writer sleeps on while the room is too small for its whole message: 2 bytes
                // at tick 1, then 2 + 5 = 7 at tick 3, where it writes all 6 and leaves room for
                // 1.
                size_t n = xStreamBufferSend(sb, "abcdef", 6, 10); // room for 6 comes at tick 3
                out.push_back(
                    "wrote " + std::to_string(n) + " after " +
                    std::to_string(xTaskGetTickCount() - t0));
                t0 = xTaskGetTickCount();
                // Starts at tick 3 with room for 1; the read at tick 4 makes it 2, still short of
                // 3. At the time-out, tick 7, the 2 bytes that fit are written.
                n = xStreamBufferSend(sb, "XYZ", 3, 4); // only 2 bytes of room ever come
                out.push_back(
                    "wrote " + std::to_string(n) + " after " +
                    std::to_string(xTaskGetTickCount() - t0));
                finish();
            });
            char buf[8];
            vTaskDelay(1);
            xStreamBufferReceive(sb, buf, 2, 0); // room for 2: not enough for 6
            vTaskDelay(2);
            xStreamBufferReceive(sb, buf, 5, 0); // room for 7
            vTaskDelay(1);
            xStreamBufferReceive(sb, buf, 1, 0); // room for 2
            vTaskDelay(portMAX_DELAY);
        });
    });
    expect_ended(r);
    std::vector<std::string> expected = {"wrote 6 after 3", "wrote 2 after 4"};
    EXPECT_EQ(out, expected);
}

TEST(KernelStreamBuffer, TriggerLevelResetAndInterruptForms) {
    static std::vector<std::string> out;
    out.clear();
    auto r = run([] {
        static StreamBufferHandle_t sb;
        sb = xStreamBufferCreate(32, 4);
        spawn("Main", 5, [] {
            // A level above the capacity of 32 could not be reached by stored bytes, so the call
            // returns 0 and the level stays at 4 until the next line lowers it.
            out.push_back("trigger 33: " + std::to_string(xStreamBufferSetTriggerLevel(sb, 33)));
            out.push_back("trigger 2: " + std::to_string(xStreamBufferSetTriggerLevel(sb, 2)));
            spawn("Reader", 6, [] {
                char buf[32];
                size_t n = xStreamBufferReceive(sb, buf, sizeof buf, portMAX_DELAY);
                out.push_back("reader got " + std::string(buf, n));
            });
            // Reader outranks Main, so it is already blocked in its receive here, and the reset is
            // refused.
            out.push_back("reset with a reader waiting: " + std::to_string(xStreamBufferReset(sb)));
            // The FromISR calls raise the flag but do not lower it, so both must start at pdFALSE,
            // as zeroed statics do. One flag for each send shows which byte woke the reader.
            static BaseType_t woken1, woken2;
            interrupt([] {
                xStreamBufferSendFromISR(sb, "a", 1, &woken1); // below the level of 2
                xStreamBufferSendFromISR(sb, "b", 1, &woken2);
                portYIELD_FROM_ISR(woken2);
            });
            out.push_back("woken " + std::to_string(woken1) + std::to_string(woken2));
            // Reader has finished by now, so these 2 bytes stay stored and no task waits on the
            // buffer: this time the reset succeeds.
            xStreamBufferSend(sb, "zz", 2, 0);
            BaseType_t reset = xStreamBufferReset(sb);
            out.push_back(
                "reset: " + std::to_string(reset) + " bytes " +
                std::to_string(xStreamBufferBytesAvailable(sb)));
            finish();
        });
    });
    expect_ended(r);
    std::vector<std::string> expected = {
        "trigger 33: 0",
        "trigger 2: 1",
        "reset with a reader waiting: 0",
        "reader got ab",
        "woken 01",
        "reset: 1 bytes 0"};
    EXPECT_EQ(out, expected);
}

// A send longer than the whole buffer waits at most until the buffer is empty, then writes what
// fits; with a time-out it writes what fits when the time is up.
struct LongSendCase {
    const char* name;
    size_t stored;      // bytes in the 8-byte buffer before the send
    TickType_t timeout; // of the 12-byte send
    size_t drained;     // bytes the reader takes at tick 2 of the send
    // Has the form "wrote N after T", with T in ticks from the start of the send.
    const char* result;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LongSendCase. Without it a parameter is printed as raw bytes.
void PrintTo(const LongSendCase& c, std::ostream* os) {
    *os << c.name;
}

class LongerThanTheBuffer : public ::testing::TestWithParam<LongSendCase> {};

TEST_P(LongerThanTheBuffer, WritesWhatFits) {
    // A static copy of the parameter, since the capture-free task lambdas cannot call GetParam()
    // on the fixture.
    static LongSendCase c;
    c = GetParam();
    static std::string result;
    result.clear();
    auto r = run([] {
        static StreamBufferHandle_t sb;
        sb = xStreamBufferCreate(8, 1);
        spawn("Main", 5, [] {
            xStreamBufferSend(sb, "abcdefgh", c.stored, 0);
            spawn("Writer", 6, [] {
                TickType_t t0 = xTaskGetTickCount();
                size_t n = xStreamBufferSend(sb, "0123456789AB", 12, c.timeout);
                result = "wrote " + std::to_string(n) + " after " +
                         std::to_string(xTaskGetTickCount() - t0);
                finish();
            });
            vTaskDelay(2);
            char buf[8];
            xStreamBufferReceive(sb, buf, c.drained, 0);
            vTaskDelay(portMAX_DELAY);
        });
    });
    expect_ended(r);
    EXPECT_EQ(result, c.result);
}

// With 3 bytes stored and 3 drained the buffer is empty at tick 2, so 8 of the 12 go in. With 2
// drained one byte remains, so the send waits out its 5 ticks and writes 8 - 1 = 7. With no wait
// it writes 8 - 3 = 5 at once.
INSTANTIATE_TEST_SUITE_P(
    Sends,
    LongerThanTheBuffer,
    ::testing::Values(
        LongSendCase{"EmptyBufferForever", 0, portMAX_DELAY, 0, "wrote 8 after 0"},
        LongSendCase{"WaitsUntilEmptied", 3, 100, 3, "wrote 8 after 2"},
        LongSendCase{"PartlyDrainedTimesOut", 3, 5, 2, "wrote 7 after 5"},
        LongSendCase{"NoWait", 3, 0, 0, "wrote 5 after 0"}),
    [](const ::testing::TestParamInfo<LongSendCase>& info) {
        // The result becomes part of the test's name, so it must be unique among the rows and free
        // of spaces and punctuation.
        return std::string(info.param.name);
    });

} // namespace
