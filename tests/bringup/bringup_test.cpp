// Peripherals of the bring-up on the simulated device: GPDMA channel hand-out, the I2C bus with a
// device model on it, the SPI bus with chip select, the silent audio start, the random generator
// with its error recovery, the USB core start. The models are the oracles.
#include <vela_test.h>

#include <core/kernel.h>
#include <core/log.h>
#include <vela_hal_bus.h>
#include <vela_hal_clock.h>
#include <vela_hal_cortex.h>
#include <vela_hal.h>
#include <vela_hal_dma.h>
#include <vela_hal_i2c.h>
#include <vela_hal_interrupt.h>
#include <vela_hal_nvic.h>
#include <vela_hal_random.h>
#include <vela_hal_resources.h>
#include <vela_hal_sai.h>
#include <vela_hal_spi.h>
#include <vela_hal_usb.h>

#include <stm32u5xx.h>

#include "models/gpdma/gpdma_model.h"
#include "models/gpio/gpio_model.h"
#include "models/i2c/i2c_model.h"
#include "models/rcc/rcc_model.h"
#include "models/rng/rng_model.h"
#include "models/sai/sai_model.h"
#include "models/spi/spi_model.h"
#include "models/usb/usb_model.h"

#include <gtest/gtest.h>

#include <sim/core.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// The early bring-up the peripherals below stand on, then the clock tree and the interrupt
// dispatch at the start of the body.
vela_test::Result
boot(std::function<void()> body, std::map<std::string, std::string> settings = {}) {
    // The settings become the simulated device's own settings, which is how a test injects a fault
    // such as a stuck flag before any driver code runs.
    vela_test::Options options;
    options.boot.settings = std::move(settings);
    options.before_scheduler = [] {
        vela_hal_cortex_init_early();
        vela_hal_clock_init_early();
        vela_hal_bus_init_early();
        vela_hal_dma_init_early();
        vela_hal_resources_init_early();
        vela_hal_spi_config_init_early();
        vela_hal_i2c_init_early();
    };
    // The body is captured by value, so the closure carries its own copy. It runs after the clock
    // tree and the interrupt dispatch are up: the audio tests count on the 160 MHz clock, and the
    // DMA error tests need a raised flag to reach its handler.
    return vela_test::boot_with_body(
        [body] {
            vela_hal_clock_init();
            vela_hal_interrupt_init();
            body();
        },
        options);
}

bool has_message(const std::string& log, const std::string& text) {
    return vela_test::find_message(vela_test::messages(log), text) != std::string::npos;
}

// A line under `tag` ending with `text`.
bool has_tagged(const std::string& log, const std::string& tag, const std::string& text) {
    // The tag may stand anywhere in the line, but the text must be its very end. The size test
    // comes first because the sizes are unsigned: for a line shorter than the text, the
    // subtraction would wrap and compare() would throw. An empty text matches any line with the
    // tag.
    for (const std::string& line : vela_test::lines(log)) {
        if (line.find("[" + tag + "]") != std::string::npos && line.size() >= text.size() &&
            line.compare(line.size() - text.size(), text.size(), text) == 0) {
            return true;
        }
    }
    return false;
}

// ---- the early start and its undoing ----

TEST(EarlyStart, UndoingLeavesTheBusesAsAnotherImageExpectsThem) {
    // The members are filled by position in read() below, so both lists must keep the same order.
    // All are uint32_t, and a swapped pair would still compile and make the checks look at the
    // wrong register.
    struct Regs {
        uint32_t apb1_en, apb2_en, apb1_rst, apb2_rst, apb3_rst, ahb1_en, ahb3_en, ahb2_en;
        uint32_t ahb1_rst, ahb2_rst1, ahb3_rst;
    };
    Regs early{}, undone{};
    auto read = [] {
        return Regs{
            sim::rcc::reg(offsetof(RCC_TypeDef, APB1ENR1)),
            sim::rcc::reg(offsetof(RCC_TypeDef, APB2ENR)),
            sim::rcc::reg(offsetof(RCC_TypeDef, APB1RSTR1)),
            sim::rcc::reg(offsetof(RCC_TypeDef, APB2RSTR)),
            sim::rcc::reg(offsetof(RCC_TypeDef, APB3RSTR)),
            sim::rcc::reg(offsetof(RCC_TypeDef, AHB1ENR)),
            sim::rcc::reg(offsetof(RCC_TypeDef, AHB3ENR)),
            sim::rcc::reg(offsetof(RCC_TypeDef, AHB2ENR1)),
            sim::rcc::reg(offsetof(RCC_TypeDef, AHB1RSTR)),
            sim::rcc::reg(offsetof(RCC_TypeDef, AHB2RSTR1)),
            sim::rcc::reg(offsetof(RCC_TypeDef, AHB3RSTR))};
    };
    vela_test::Options options;
    // Both snapshots are taken before the scheduler starts, one straight after each call, so
    // nothing else has a chance to change the clocks in between. This test sets its own hook
    // instead of using boot(), whose body starts the clock tree and the interrupt dispatch.
    options.before_scheduler = [&] {
        vela_hal_init_early();
        early = read();
        vela_hal_deinit_early();
        undone = read();
    };
    // The body has nothing to do; the two snapshots already hold the result, and its return shows
    // that the boot ran through.
    auto r = vela_test::boot_with_body([] {}, options);
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    // Early: APB peripherals held in reset with clocks off, DMA and GPIO clocks on.
    EXPECT_EQ(early.apb1_en & RCC_APB1ENR1_USART6EN, 0u);
    // One bit stands for each register here. After the undoing, the reset registers are compared
    // whole with 0, so a single line left in reset fails the test.
    EXPECT_NE(early.apb1_rst & RCC_APB1RSTR1_USART6RST, 0u);
    EXPECT_NE(early.ahb1_en & RCC_AHB1ENR_GPDMA1EN, 0u);
    EXPECT_NE(early.ahb3_en & RCC_AHB3ENR_LPDMA1EN, 0u);
    EXPECT_NE(early.ahb2_en & RCC_AHB2ENR1_GPIOAEN, 0u);
    // Undone: every APB reset released and clocks on, DMA and GPIO clocks off.
    EXPECT_EQ(undone.apb1_rst, 0u);
    EXPECT_EQ(undone.apb2_rst, 0u);
    EXPECT_EQ(undone.apb3_rst, 0u);
    EXPECT_NE(undone.apb1_en & RCC_APB1ENR1_USART6EN, 0u);
    EXPECT_NE(undone.apb2_en & RCC_APB2ENR_USART1EN, 0u);
    EXPECT_EQ(undone.ahb1_en & RCC_AHB1ENR_GPDMA1EN, 0u);
    EXPECT_EQ(undone.ahb3_en & RCC_AHB3ENR_LPDMA1EN, 0u);
    EXPECT_EQ(undone.ahb2_en & RCC_AHB2ENR1_GPIOAEN, 0u);
    // ...and none held in reset (the registers' reset value), or the next image finds its pins
    // and DMA dead.
    EXPECT_EQ(undone.ahb1_rst, 0u);
    EXPECT_EQ(undone.ahb2_rst1, 0u);
    EXPECT_EQ(undone.ahb3_rst, 0u);
}

// ---- GPDMA ----

TEST(Gpdma, ChannelsHandedOutFromElevenDownAndRefusedAfterTwelve) {
    std::vector<uint32_t> got;
    // The results start at values the driver must change: true where a refusal is expected, and
    // 99, which is no channel number, where a channel is expected. A call that leaves its output
    // alone is then noticed.
    bool thirteenth = true;
    uint32_t again = 99;
    VelaHalInterruptId irq = VelaHalInterruptIdMax;
    auto r = boot([&] {
        for (int i = 0; i < 12; ++i) {
            uint32_t ch = 99;
            EXPECT_TRUE(vela_hal_dma_allocate_gpdma_channel(&ch));
            got.push_back(ch);
        }
        uint32_t ch = 99;
        thirteenth = vela_hal_dma_allocate_gpdma_channel(&ch);
        // All twelve channels are taken at this point, so channel 5 is the one free channel and
        // the next request can get no other.
        vela_hal_dma_free_gpdma_channel(5);
        EXPECT_TRUE(vela_hal_dma_allocate_gpdma_channel(&again));
        irq = vela_hal_dma_get_gpdma_interrupt_id(again);
    });
    // Checked before the captured results: if the body crashed halfway, they would still hold
    // their starting values and the later failures would mislead.
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(got, (std::vector<uint32_t>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_FALSE(thirteenth);
    EXPECT_EQ(again, 5u) << "a freed channel is handed out again";
    EXPECT_EQ(irq, VelaHalInterruptIdGPDMA1Channel5);
    sim::DmaModel* dma = sim::gpdma1_model();
    // Channel 5 is reset by the hand-out, the free and the second hand-out, which makes 3; the
    // others of the twelve are reset once. Channels 12 to 15 exist in the model but are not handed
    // out, so they must stay untouched.
    for (unsigned ch = 0; ch < 16; ++ch) {
        unsigned expected = ch < 12 ? (ch == 5 ? 3u : 1u) : 0u; // reset on each hand-out and free
        EXPECT_EQ(dma->channel(ch).resets, expected) << "channel " << ch;
    }
}

// One wrong call and the text it must crash with. The call runs as the body of its own boot, so a
// crash in one case leaves nothing behind for the next.
struct CrashCase {
    const char* name;
    std::function<void()> call;
    const char* message;
};

// GoogleTest finds this by argument lookup and prints the name; without it, a failing case would
// be shown as the raw bytes of the struct.
void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << c.name;
}

class BringupMisuse : public ::testing::TestWithParam<CrashCase> {};

TEST_P(BringupMisuse, Crashes) {
    const CrashCase& c = GetParam();
    EXPECT_TRUE(vela_test::crashed_with(boot(c.call), c.message)) << c.name;
}

// At namespace scope so that the lambdas in the table can take its address without a capture, and
// so that it outlives them.
const uint8_t kByte = 0x55;

// The two channel cases differ in kind: 16 is the first number past the channels 0 to 15, while 3
// is a valid number that nobody has allocated.
const CrashCase kMisuse[] = {
    {"GpdmaChannelOutOfRange",
     [] { vela_hal_dma_get_gpdma_interrupt_id(16); },
     "Invalid GPDMA channel"},
    {"GpdmaChannelFree",
     [] { vela_hal_dma_get_gpdma_interrupt_id(3); },
     "GPDMA channel is not allocated"},
    {"I2cWithoutAcquire",
     [] { vela_hal_i2c_tx(&vela_hal_i2c_handle_1, 0xD6, &kByte, 1, 10); },
     "vela_check failed"},
    {"I2cTimeLimitZero",
     [] {
         // The bus is acquired first so that the zero time limit is the sole mistake. The case
         // without an acquire crashes with the same text, so the message alone could not tell the
         // two apart.
         vela_hal_i2c_acquire(&vela_hal_i2c_handle_1);
         vela_hal_i2c_tx(&vela_hal_i2c_handle_1, 0xD6, &kByte, 1, 0);
     },
     "vela_check failed"},
    {"SpiEmptyTransmit",
     [] {
         // As above, acquired first, so that the length of 0 is what trips the check.
         vela_hal_spi_acquire(&vela_hal_spi_bus_handle_back_display);
         vela_hal_spi_bus_tx(&vela_hal_spi_bus_handle_back_display, &kByte, 0, 10);
     },
     "vela_check failed"},
};

// The names become part of the test names, so they must be unique within the table and hold
// letters and digits, without spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Misuse, BringupMisuse, ::testing::ValuesIn(kMisuse), [](const auto& info) {
    return std::string(info.param.name);
});

// ---- interrupt lines ----

TEST(Nvic, EnableSetsPriorityTenAndEnablesTheLine) {
    // Both flags start opposite to what is expected, so each must really be read from the
    // simulated interrupt controller.
    bool before = true, after = false;
    uint32_t priority = 0;
    auto r = boot([&] {
        before = sim::irq_enabled(USART2_IRQn);
        vela_hal_nvic_enable(USART2_IRQn);
        after = sim::irq_enabled(USART2_IRQn);
        priority = NVIC_GetPriority(USART2_IRQn);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message;
    EXPECT_FALSE(before);
    EXPECT_TRUE(after);
    uint32_t preempt = 0, sub = 0;
    // The priority register value packs the preemption and sub-priority together, and the grouping
    // says where to split it. Comparing the raw value with 10 would break as soon as the grouping
    // changed.
    NVIC_DecodePriority(priority, NVIC_GetPriorityGrouping(), &preempt, &sub);
    EXPECT_EQ(preempt, 10u);
    EXPECT_EQ(sub, 0u);
}

// ---- I2C ----

constexpr uint8_t kDevice7 = 0x6B;
// The driver takes the address in its 8-bit form, shifted left by one, and the model takes the
// 7-bit form: 0x6B becomes 0xD6. Mixing them up addresses a device that is not there.
constexpr uint8_t kDevice8 = kDevice7 << 1;

// NBYTES is an 8-bit field, so one count covers at most 255 bytes and 300 must be split into 255 +
// 45. Reload keeps the transaction open between the two counts, without a STOP or a second START.
TEST(I2c, ThreeHundredBytesGoAs255WithReloadThen45WithAutomaticStop) {
    sim::I2cRecordingDevice device;
    std::vector<uint8_t> data(300);
    // The pattern makes a wrong offset visible: byte 255, the first of the second chunk, is 255 *
    // 7 mod 256 = 249, while byte 0 is 0. A driver that began again at the start of the buffer
    // would fail the comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    bool ok = false;
    auto r = boot([&] {
        sim::i2c1_model()->attach(kDevice7, &device);
        vela_hal_i2c_acquire(&vela_hal_i2c_handle_1);
        ok = vela_hal_i2c_tx(&vela_hal_i2c_handle_1, kDevice8, data.data(), data.size(), 100);
        vela_hal_i2c_release(&vela_hal_i2c_handle_1);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_TRUE(ok);
    const auto& t = sim::i2c1_model()->transactions();
    // One transaction with two chunks, and below one transfer with one stop: the device must not
    // notice that the count was split.
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].address, kDevice7);
    EXPECT_FALSE(t[0].read);
    ASSERT_EQ(t[0].chunks.size(), 2u);
    EXPECT_EQ(t[0].chunks[0].nbytes, 255u);
    EXPECT_EQ(t[0].chunks[0].end, sim::I2cModel::ChunkEnd::Reload);
    EXPECT_EQ(t[0].chunks[1].nbytes, 45u);
    EXPECT_EQ(t[0].chunks[1].end, sim::I2cModel::ChunkEnd::AutoEnd);
    ASSERT_EQ(device.transfers.size(), 1u);
    EXPECT_EQ(device.transfers[0].bytes, data);
    EXPECT_EQ(device.stops, 1u);
    EXPECT_EQ(sim::i2c1_model()->gated_accesses(), 0u) << "register access with the bus clock off";
}

TEST(I2c, RegisterHelpersSendRegisterThenValueMostSignificantFirst) {
    sim::I2cRecordingDevice device;
    // The device hands these out in order across transfers: 0x9A answers the single register read,
    // and the next three bytes answer the memory read.
    device.read_data = {0x9A, 0x01, 0x02, 0x03};
    bool w16 = false, w8 = false, r8 = false, rm = false;
    uint8_t reg_value = 0;
    uint8_t mem[3] = {};
    auto r = boot([&] {
        sim::i2c1_model()->attach(kDevice7, &device);
        vela_hal_i2c_acquire(&vela_hal_i2c_handle_1);
        w16 = vela_hal_i2c_write_reg_16(&vela_hal_i2c_handle_1, kDevice8, 0x05, 0x1234, 10);
        w8 = vela_hal_i2c_write_reg_8(&vela_hal_i2c_handle_1, kDevice8, 0x06, 0xAB, 10);
        r8 = vela_hal_i2c_read_reg_8(&vela_hal_i2c_handle_1, kDevice8, 0x07, &reg_value, 10);
        rm = vela_hal_i2c_read_mem(&vela_hal_i2c_handle_1, kDevice8, 0x08, mem, sizeof(mem), 10);
        vela_hal_i2c_release(&vela_hal_i2c_handle_1);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_TRUE(w16 && w8 && r8 && rm);
    // The two writes take one transfer each. The two reads take two each, first a write of the
    // register number and then the read itself, so they are transfers 2 and 3, then 4 and 5.
    ASSERT_EQ(device.transfers.size(), 6u);
    // Register 0x05, then 0x1234 split into 0x12 and 0x34. The little-endian core stores the low
    // byte first, so sending the value straight from memory would swap them.
    EXPECT_EQ(device.transfers[0].bytes, (std::vector<uint8_t>{0x05, 0x12, 0x34}));
    EXPECT_EQ(device.transfers[1].bytes, (std::vector<uint8_t>{0x06, 0xAB}));
    EXPECT_EQ(device.transfers[2].bytes, (std::vector<uint8_t>{0x07}));
    EXPECT_TRUE(device.transfers[3].read);
    EXPECT_EQ(reg_value, 0x9A);
    EXPECT_EQ(device.transfers[4].bytes, (std::vector<uint8_t>{0x08}));
    EXPECT_EQ(std::vector<uint8_t>(mem, mem + 3), (std::vector<uint8_t>{0x01, 0x02, 0x03}));
}

TEST(I2c, NackIsAFalseResultAndTheBusIsFreeAfterwards) {
    sim::I2cRecordingDevice device;
    device.nack_at = 2; // refuses the third byte
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    bool absent = true, refused = true, after = false;
    auto r = boot([&] {
        sim::i2c1_model()->attach(kDevice7, &device);
        vela_hal_i2c_acquire(&vela_hal_i2c_handle_1);
        // 0x20 is the 8-bit form of 0x10, where nothing is attached, so the address itself is
        // refused. In the next call, the device accepts its address and refuses a data byte.
        absent = vela_hal_i2c_tx(&vela_hal_i2c_handle_1, 0x20, data, sizeof(data), 10);
        refused = vela_hal_i2c_tx(&vela_hal_i2c_handle_1, kDevice8, data, sizeof(data), 10);
        // A negative index matches no byte, so the device accepts everything again. The third
        // transfer uses the same acquired bus and proves that neither refusal left it blocked.
        device.nack_at = -1;
        after = vela_hal_i2c_tx(&vela_hal_i2c_handle_1, kDevice8, data, sizeof(data), 10);
        vela_hal_i2c_release(&vela_hal_i2c_handle_1);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_FALSE(absent) << "no device acknowledges address 0x10";
    EXPECT_FALSE(refused);
    EXPECT_TRUE(after);
    const auto& t = sim::i2c1_model()->transactions();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_TRUE(t[0].nack);
    EXPECT_TRUE(t[1].nack);
    // The transaction records the bytes that were acknowledged: 1 and 2. The refused third byte is
    // not among them, and bytes 4 and 5 are never sent.
    EXPECT_EQ(t[1].bytes.size(), 2u);
    EXPECT_FALSE(t[2].nack);
    EXPECT_FALSE(sim::i2c1_model()->busy());
}

// A transfer paused and then resumed is one transaction on the wire: the pause ends in reload
// mode (TCR), and the resume's NBYTES continues it without a new START.
struct PauseCase {
    const char* name;
    bool read;
};
void PrintTo(const PauseCase& c, std::ostream* os) {
    *os << c.name;
}

class I2cPause : public ::testing::TestWithParam<PauseCase> {};

TEST_P(I2cPause, ThenResumeIsOneTransaction) {
    // The direction is the sole difference between the two cases; the split of 3 + 2 bytes and the
    // expected chunks are the same for both.
    const bool read = GetParam().read;
    sim::I2cRecordingDevice device;
    device.read_data = {10, 20, 30, 40, 50};
    uint8_t got[5] = {};
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    bool paused = false, resumed = false;
    auto r = boot([&] {
        sim::i2c1_model()->attach(kDevice7, &device);
        vela_hal_i2c_acquire(&vela_hal_i2c_handle_1);
        if (read) {
            // The first part begins with a START and ends in a pause, which leaves the bus held
            // for the next call. Nothing else may use the bus until the resume.
            paused = vela_hal_i2c_rx_ext(
                &vela_hal_i2c_handle_1,
                kDevice8,
                false,
                got,
                3,
                VelaHalI2cBeginStart,
                VelaHalI2cEndPause,
                10);
            // The resume goes on where the first part ended, so the buffer is advanced by the 3
            // bytes already read. The caller has to do this; the driver gets a fresh pointer and
            // length.
            resumed = vela_hal_i2c_rx_ext(
                &vela_hal_i2c_handle_1,
                kDevice8,
                false,
                got + 3,
                2,
                VelaHalI2cBeginResume,
                VelaHalI2cEndStop,
                10);
        } else {
            paused = vela_hal_i2c_tx_ext(
                &vela_hal_i2c_handle_1,
                kDevice8,
                false,
                data,
                3,
                VelaHalI2cBeginStart,
                VelaHalI2cEndPause,
                10);
            // The same continuation for writing: bytes 4 and 5 follow at offset 3, and this part
            // ends with the STOP that the first one held back.
            resumed = vela_hal_i2c_tx_ext(
                &vela_hal_i2c_handle_1,
                kDevice8,
                false,
                data + 3,
                2,
                VelaHalI2cBeginResume,
                VelaHalI2cEndStop,
                10);
        }
        vela_hal_i2c_release(&vela_hal_i2c_handle_1);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_TRUE(paused);
    EXPECT_TRUE(resumed);
    const auto& t = sim::i2c1_model()->transactions();
    // A resume that sent its own START would show up here as a second transaction.
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].read, read);
    ASSERT_EQ(t[0].chunks.size(), 2u);
    EXPECT_EQ(t[0].chunks[0].nbytes, 3u);
    EXPECT_EQ(t[0].chunks[0].end, sim::I2cModel::ChunkEnd::Reload);
    EXPECT_EQ(t[0].chunks[1].nbytes, 2u);
    EXPECT_EQ(t[0].chunks[1].end, sim::I2cModel::ChunkEnd::AutoEnd);
    ASSERT_EQ(device.transfers.size(), 1u);
    const std::vector<uint8_t> expected =
        read ? std::vector<uint8_t>{10, 20, 30, 40, 50} : std::vector<uint8_t>{1, 2, 3, 4, 5};
    EXPECT_EQ(device.transfers[0].bytes, expected);
    if (read) {
        // The device's record shows what went over the wire; this shows that the driver stored it
        // at the right places, across the seam between the two calls.
        EXPECT_EQ(std::vector<uint8_t>(got, got + 5), expected);
    }
    EXPECT_EQ(device.stops, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Directions,
    I2cPause,
    ::testing::Values(PauseCase{"Write", false}, PauseCase{"Read", true}),
    [](const ::testing::TestParamInfo<PauseCase>& info) { return std::string(info.param.name); });

// The controller as the part has it: TC (software end) is cleared only by START or STOP, and a
// new NBYTES is taken only after TCR in reload mode, and only when it is not zero.
TEST(I2cController, NewByteCountsAreTakenOnlyAfterReload) {
    // This test drives the registers by hand to check the model itself, because the driver tests
    // above rely on its rules for reload and byte counts. The driver is used just to acquire and
    // release the bus.
    sim::I2cRecordingDevice device;
    uint32_t after_tc = 0, after_zero = 0, after_reload = 0, after_stop = 0;
    size_t chunks_after_tc = 0;
    auto r = boot([&] {
        sim::i2c1_model()->attach(kDevice7, &device);
        vela_hal_i2c_acquire(&vela_hal_i2c_handle_1);
        I2C_TypeDef* i2c = I2C1;
        // CR2: SADD 8-bit form, NBYTES at 16, RELOAD 24, START 13, STOP 14; ISR: TXIS 1, TC 6,
        // TCR 7, STOPF 5.
        auto wait = [i2c](uint32_t bit) { // a few bytes' time at most, never for ever
            for (int i = 0; i < 1000000; ++i)
                if (i2c->ISR & bit)
                    return;
            // ADD_FAILURE does not end the body, so a missing flag is reported and the sequence
            // still runs on to the release.
            ADD_FAILURE() << "ISR bit " << bit << " never set";
        };
        // One byte with a START, and neither reload nor automatic end, so the controller stops at
        // TC and waits for software.
        i2c->CR2 = kDevice8 | (1u << 16) | (1u << 13);
        wait(1u << 1);
        i2c->TXDR = 0xA1;
        wait(1u << 6);
        i2c->CR2 = kDevice8 | (1u << 16); // a new count without START or STOP
        // Time for the controller to ask for another byte if it wrongly accepted the count.
        // Without the wait, the check on ISR could pass too early.
        vela_delay_ms(1);
        after_tc = i2c->ISR;
        chunks_after_tc = sim::i2c1_model()->transactions().back().chunks.size();
        // The repeated START clears TC and opens a second transaction. With reload set, its first
        // byte ends in TCR instead of TC.
        i2c->CR2 = kDevice8 | (1u << 16) | (1u << 24) | (1u << 13); // repeated START, reload
        wait(1u << 1);
        i2c->TXDR = 0xB2;
        wait(1u << 7);
        i2c->CR2 = kDevice8 | (1u << 24); // NBYTES 0
        vela_delay_ms(1);
        after_zero = i2c->ISR;
        // Writing a count other than 0 clears TCR at once, so ISR is read back with no delay.
        // Reload is now off, so this last byte ends in TC.
        i2c->CR2 = kDevice8 | (1u << 16); // one more byte, then a software end
        after_reload = i2c->ISR;
        wait(1u << 1);
        i2c->TXDR = 0xC3;
        wait(1u << 6);
        // The STOP clears TC and raises STOPF, which is waited for before the final reading of
        // ISR.
        i2c->CR2 = kDevice8 | (1u << 14);
        wait(1u << 5);
        after_stop = i2c->ISR;
        vela_hal_i2c_release(&vela_hal_i2c_handle_1);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_NE(after_tc & (1u << 6), 0u) << "TC stays set";
    EXPECT_EQ(after_tc & (1u << 1), 0u) << "no byte is asked for";
    EXPECT_EQ(chunks_after_tc, 1u);
    EXPECT_NE(after_zero & (1u << 7), 0u) << "TCR stays with NBYTES 0";
    EXPECT_EQ(after_reload & (1u << 7), 0u) << "TCR cleared by the new count";
    EXPECT_EQ(after_stop & ((1u << 6) | (1u << 7)), 0u);
    const auto& t = sim::i2c1_model()->transactions();
    // One transaction for the START and one for the repeated START. The count written at TC added
    // a chunk to neither.
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].chunks.size(), 1u);
    ASSERT_EQ(t[1].chunks.size(), 2u) << "the count of 0 started no chunk";
    EXPECT_EQ(t[1].chunks[0].end, sim::I2cModel::ChunkEnd::Reload);
    EXPECT_EQ(t[1].chunks[1].end, sim::I2cModel::ChunkEnd::Software);
    ASSERT_EQ(device.transfers.size(), 2u);
    EXPECT_EQ(device.transfers[0].bytes, (std::vector<uint8_t>{0xA1}));
    EXPECT_EQ(device.transfers[1].bytes, (std::vector<uint8_t>{0xB2, 0xC3}));
}

// ---- SPI ----

struct CsDevice : sim::SpiDevice {
    std::vector<uint8_t> got;
    // Each word must be 8 bits wide; the upper half of mosi is dropped when it is recorded. The
    // 0xFF returned does not matter here, as the bus is set up to transmit only.
    uint16_t spi_transfer(uint16_t mosi, unsigned bits) override {
        EXPECT_EQ(bits, 8u);
        got.push_back(uint8_t(mosi));
        return 0xFF;
    }
};

TEST(Spi, BackDisplayBytesGoOutWhileChipSelectIsLow) {
    CsDevice device;
    bool ok = false;
    bool cs_during = true, cs_after = false;
    uint32_t cfg1 = 0, cfg2 = 0;
    unsigned refused = 99;
    const uint8_t data[4] = {0xA0, 0x5F, 0x00, 0xFF};
    auto r = boot([&] {
        // The function tells the model when the device is selected: pin A6 low. It is evaluated
        // against the live pin level, so it follows what the driver does to the pin.
        sim::spi_model(1)->attach(&device, [] { return !sim::gpio::level('A', 6); });
        vela_hal_spi_acquire(&vela_hal_spi_bus_handle_back_display);
        cs_during = sim::gpio::level('A', 6);
        ok = vela_hal_spi_bus_tx(&vela_hal_spi_bus_handle_back_display, data, sizeof(data), 10);
        // The configuration is read while the bus is still held. The release puts the peripheral
        // into reset, and afterwards CFG2 reads 0, as checked below.
        cfg1 = sim::spi_model(1)->cfg1();
        cfg2 = sim::spi_model(1)->cfg2();
        refused = sim::spi_model(1)->refused_writes();
        vela_hal_spi_release(&vela_hal_spi_bus_handle_back_display);
        cs_after = sim::gpio::level('A', 6);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_TRUE(ok);
    EXPECT_FALSE(cs_during);
    EXPECT_TRUE(cs_after);
    EXPECT_EQ(device.got, std::vector<uint8_t>(data, data + 4));
    sim::SpiModel* spi = sim::spi_model(1);
    EXPECT_EQ(refused, 0u) << "configuration written while the peripheral was on";
    EXPECT_FALSE(spi->enabled());
    EXPECT_TRUE(cfg2 & SPI_CFG2_MASTER);
    EXPECT_EQ((cfg2 & SPI_CFG2_COMM) >> SPI_CFG2_COMM_Pos, 1u) << "simplex transmitter";
    EXPECT_TRUE((cfg2 & SPI_CFG2_CPOL) && (cfg2 & SPI_CFG2_CPHA) && (cfg2 & SPI_CFG2_SSM));
    // DSIZE holds the number of bits minus one, so 7 means 8-bit words.
    EXPECT_EQ(cfg1 & SPI_CFG1_DSIZE, 7u);
    EXPECT_EQ(spi->cfg2(), 0u) << "released: the bus clock is off and the peripheral held in reset";
    EXPECT_EQ(spi->gated_accesses(), 0u) << "register access with the bus clock off";
}

// The back display's controller takes a serial clock of about 10 MHz at most. Its bus runs from
// PCLK2 (CCIPR1 SPI1SEL, bits 21:20, 00) divided by 32: 5 MHz at 160 MHz, whatever kernel clock
// a previous image selected. The clock is measured on the wire: 8 bits per byte, back to back.
TEST(Spi, BackDisplayClockIsWithinTheControllersLimit) {
    CsDevice device;
    std::vector<sim::SpiModel::WireWord> sent;
    uint32_t spi1sel = 99;
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    auto r = boot([&] {
        // Done in the body, after the clock start-up, so it is the acquire that must put the
        // selection back. Without this line, the field could already be 0 and the test would prove
        // nothing.
        RCC->CCIPR1 |= 1u << 20; // SYSCLK, as another image may leave it
        sim::spi_model(1)->attach(&device, [] { return !sim::gpio::level('A', 6); });
        vela_hal_spi_acquire(&vela_hal_spi_bus_handle_back_display);
        spi1sel = (sim::rcc::reg(offsetof(RCC_TypeDef, CCIPR1)) >> 20) & 3u;
        // Drops whatever was recorded before, so that the list holds the 8 bytes of this transfer
        // and nothing else.
        sim::spi_model(1)->clear_sent();
        vela_hal_spi_bus_tx(&vela_hal_spi_bus_handle_back_display, data, sizeof(data), 10);
        sent = sim::spi_model(1)->sent();
        vela_hal_spi_release(&vela_hal_spi_bus_handle_back_display);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(spi1sel, 0u) << "PCLK2";
    ASSERT_EQ(sent.size(), 8u);
    // Eight bytes have seven gaps between the first and the last. At 5 MHz a byte takes 1600 ns,
    // the span is 11200 ns, and 8 * 1e9 / 1600 gives 5e6 again.
    const double byte_ns = double(sent.back().time - sent.front().time) / 7.0;
    const double sck_hz = 8.0 * 1e9 / byte_ns;
    EXPECT_LE(sck_hz, 10e6);
    EXPECT_NEAR(sck_hz, 5e6, 5e6 * 0.01);
}

// ---- audio ----

TEST(Audio, SilentStartAt160MHz) {
    bool ok = false;
    auto r = boot([&] { ok = vela_hal_sai_init(); });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_TRUE(ok);
    // The figures fit together: 160000000 / 14 / 256 = 44642, which is 1.23 % above 44100.
    EXPECT_TRUE(has_message(r.log, "mckdiv: 14, real_freq: 44642")) << r.log;
    EXPECT_TRUE(has_message(r.log, "error: 1.23%")) << r.log;
    EXPECT_TRUE(has_message(r.log, "vela_hal_sai_init done"));
    // The amplifier is held off: its enable line is a low output.
    EXPECT_FALSE(sim::gpio::level('H', 3));
    EXPECT_EQ(sim::gpio::mode('H', 3), 1u);
    // The final level alone would miss a short pulse that switches the amplifier on during the
    // start, so every recorded edge must go low.
    for (const sim::gpio::Edge& e : sim::gpio::history('H', 3))
        EXPECT_FALSE(e.level) << "a glitch high at " << e.time;
    const sim::SaiModel::Block& a = sim::sai1_model()->block(0);
    // The DMA request is enabled while the interface itself stays off, so no audio clock or data
    // leaves the block yet.
    EXPECT_FALSE(a.cr1 & SAI_xCR1_SAIEN);
    EXPECT_TRUE(a.cr1 & SAI_xCR1_DMAEN);
    EXPECT_EQ(sim::sai1_model()->mckdiv(0), 14u);
    EXPECT_EQ((a.cr1 & SAI_xCR1_DS) >> SAI_xCR1_DS_Pos, 4u);
    // The length fields hold the value minus one: a frame of 32 bits with the sync active for 16
    // of them. FSPOL is in the mask but not in the expected value, so it must be 0.
    EXPECT_EQ(
        a.frcr &
            (SAI_xFRCR_FRL | SAI_xFRCR_FSALL | SAI_xFRCR_FSDEF | SAI_xFRCR_FSPOL | SAI_xFRCR_FSOFF),
        31u | (15u << SAI_xFRCR_FSALL_Pos) | SAI_xFRCR_FSDEF | SAI_xFRCR_FSOFF);
    // NBSLOT also holds the count minus one, so this is two slots, which at 16 bits each fill the
    // 32-bit frame exactly. SLOTEN is expected with all its bits set.
    EXPECT_EQ(
        a.slotr, (1u << SAI_xSLOTR_SLOTSZ_Pos) | (1u << SAI_xSLOTR_NBSLOT_Pos) | SAI_xSLOTR_SLOTEN);
    EXPECT_EQ(sim::sai1_model()->refused_writes(), 0u);
    EXPECT_EQ(sim::sai1_model()->gated_accesses(), 0u);
    EXPECT_EQ(sim::gpio::af('A', 8), 13u);
}

TEST(Audio, DividerRoundsUpOnlyWhenTheTenthIsNine) {
    struct Case {
        uint32_t hz;
        uint32_t mckdiv;
    };
    // t = floor(10 f / 11289600): 139 -> 14, 138 -> 13
    const Case cases[] = {{160000000, 14}, {139u * 1128960u, 14}, {138u * 1128960u + 1128959u, 13}};
    // At 160 MHz, t is 141, which gives 14 with a tenth of 1. The last two cases lie 1 Hz apart,
    // at 156925440 and 156925439, on either side of the step from 139 to 138.
    for (const Case& c : cases)
        EXPECT_EQ(vela_hal_sai_mckdiv(c.hz), c.mckdiv) << c.hz;
}

TEST(Audio, InterfaceThatWillNotDisableIsLeftUnconfigured) {
    bool ok = true;
    auto r = boot([&] { ok = vela_hal_sai_init(); }, {{"sai.disable_stuck", "1"}});
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_FALSE(ok);
    EXPECT_TRUE(has_message(r.log, "vela_hal_sai_disable failed"));
    // The divider line must be missing: the start gives up before it reaches the clock settings,
    // because they must not be written while the interface is on.
    EXPECT_FALSE(has_message(r.log, "mckdiv: 14, real_freq: 44642"));
    EXPECT_FALSE(sim::gpio::level('H', 3)) << "the amplifier is off even so";
    // the clearing read-modify-write, then (core clock / 7000) x 4 polls:
    // 160000000 / 7000 = 22857 (integer), x 4 = 91428, + 1 = 91429
    EXPECT_EQ(sim::sai1_model()->disable_polls(), 91429u);
}

struct DmaErrorCase {
    const char* name;
    uint32_t flag;
    const char* message;
};

void PrintTo(const DmaErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class AudioDmaError : public ::testing::TestWithParam<DmaErrorCase> {};

TEST_P(AudioDmaError, CrashesWithItsText) {
    const DmaErrorCase& c = GetParam();
    auto r = boot([&] {
        vela_hal_sai_init();
        // The audio start is the first to ask for a channel in this boot, and channels are handed
        // out from 11 down, so its channel is 11.
        sim::gpdma1_model()->raise(11, c.flag);
        // Gives the interrupt time to be taken while the body still runs. The crash must come from
        // the handler, which is why its name is checked along with the text.
        vela_delay_ms(1);
    });
    EXPECT_TRUE(vela_test::crashed_with(r, c.message, "ISR GPDMA1_Channel11")) << c.name;
}

// The two setting errors differ just in the last word of their text, so a driver that swapped the
// flags would be caught.
const DmaErrorCase kDmaErrors[] = {
    {"TriggerOverrun", DMA_CSR_TOF, "SAI DMA trigger overrun"},
    {"UserSetting", DMA_CSR_USEF, "SAI DMA user setting error Hi"},
    {"UpdateLink", DMA_CSR_ULEF, "SAI DMA user setting error Lo"},
    {"DataTransfer", DMA_CSR_DTEF, "SAI DMA data transfer error"},
};

INSTANTIATE_TEST_SUITE_P(
    Errors, AudioDmaError, ::testing::ValuesIn(kDmaErrors), [](const auto& info) {
        return std::string(info.param.name);
    });

// ---- random ----

struct RngCase {
    const char* name;
    std::map<std::string, std::string> settings;
    // How many words the recovery must read and throw away: 12 after a seed error, none in the
    // other cases.
    unsigned dropped;
};

void PrintTo(const RngCase& c, std::ostream* os) {
    *os << c.name;
}

class Random : public ::testing::TestWithParam<RngCase> {};

TEST_P(Random, ValueAfterErrorRecovery) {
    const RngCase& c = GetParam();
    uint32_t first = 0, second = 0;
    auto r = boot(
        [&] {
            vela_hal_random_init(); // takes value 1 for the C library's seed
            first = vela_hal_random_get();
            second = vela_hal_random_get();
        },
        c.settings);
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    // The start-up took value 1, so these are values 2 and 3 in all the cases. The recovery may
    // neither skip a value of the sequence nor return one twice, and the dropped words do not
    // count as part of it.
    EXPECT_EQ(first, sim::RngModel::sequence_value(1, 2));
    EXPECT_EQ(second, sim::RngModel::sequence_value(1, 3));
    EXPECT_EQ(sim::rng_model()->dropped(), c.dropped);
    EXPECT_FALSE(sim::rng_model()->enabled()) << "the generator is off between requests";
}

const RngCase kRng[] = {
    {"NoError", {}, 0},
    {"ClockError", {{"rng.clock_error", "2"}}, 0},
    {"SeedError", {{"rng.seed_error", "2"}}, 12},
};

INSTANTIATE_TEST_SUITE_P(Errors, Random, ::testing::ValuesIn(kRng), [](const auto& info) {
    return std::string(info.param.name);
});

// ---- USB ----

struct UsbCase {
    const char* name;
    std::map<std::string, std::string> settings;
    bool ok;
    const char* line;
};

void PrintTo(const UsbCase& c, std::ostream* os) {
    *os << c.name;
}

class Usb : public ::testing::TestWithParam<UsbCase> {};

TEST_P(Usb, CoreStart) {
    const UsbCase& c = GetParam();
    // Starts as the opposite of the expected result, so a body that never assigned it would fail.
    bool ok = !c.ok;
    auto r = boot([&] { ok = vela_hal_usb_init(); }, c.settings);
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(ok, c.ok);
    EXPECT_TRUE(has_tagged(r.log, "VelaHalUsb", c.line)) << r.log;
    // After a good start, the core must have been reset exactly once and must still hold the soft
    // disconnect, so the host does not see a device yet.
    if (c.ok) {
        EXPECT_EQ(sim::usb_otg_model()->core_resets(), 1u);
        EXPECT_TRUE(sim::usb_otg_model()->reg(0x804) & USB_OTG_DCTL_SDIS) << "stays disconnected";
    } else {
        EXPECT_FALSE(has_tagged(r.log, "VelaHalUsb", "Init OK"))
            << "the start stops at the first failure";
    }
}

// The AHB fault comes in two forms because the driver waits for an idle bus both before and after
// the core reset, and each wait has its own message. The messages show at which step the start
// stopped.
const UsbCase kUsb[] = {
    {"Normal", {}, true, "Init OK"},
    {"AhbNeverIdle", {{"usb.ahb_busy", "always"}}, false, "AHB is not idle before core reset"},
    {"ResetNeverEnds", {{"usb.reset_stuck", "1"}}, false, "Failed to reset USB core"},
    {"AhbBusyAfterReset",
     {{"usb.ahb_busy", "after_reset"}},
     false,
     "AHB is not idle after core reset"},
    {"UsbBoosterFails", {{"pwr.usbboost_fail", "1"}}, false, "Failed to enable USBEPOD booster"},
};

INSTANTIATE_TEST_SUITE_P(Faults, Usb, ::testing::ValuesIn(kUsb), [](const auto& info) {
    return std::string(info.param.name);
});

} // namespace
