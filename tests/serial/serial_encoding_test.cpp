// What the serial driver writes into the USART registers, checked against values worked out by
// hand from the reference manual's encodings: the frame format bits of CR1/CR2 and the divider,
// prescaler and oversampling at the rates where rounding matters. The model computes its rate
// from the same registers, so only literals here can tell a wrong code from a right one.
#include <vela_test.h>
#include <vela_test_early.h>

#include <vela_hal_bus.h>
#include <vela_hal_clock.h>
#include <vela_hal_cortex.h>
#include <vela_hal_interrupt.h>
#include <vela_hal_resources.h>
#include <vela_hal_serial.h>

#include <stm32u5xx.h>

#include "models/usart/usart_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace {

// Register literals (reference manual, USART CR1/CR2): PEIE bit 8, PS bit 9, PCE bit 10,
// M0 bit 12, M1 bit 28; STOP bits 13:12 (00 one, 01 half, 10 two, 11 one and a half);
// OVER8 bit 15; UE bit 0.
constexpr uint32_t kPeie = 0x00000100, kPs = 0x00000200, kPce = 0x00000400;
constexpr uint32_t kM0 = 0x00001000, kM1 = 0x10000000;
constexpr uint32_t kFrameBits = kM1 | kM0 | kPce | kPs | kPeie;
constexpr uint32_t kStopField = 0x00003000;
constexpr uint32_t kStopHalf = 0x1000, kStopTwo = 0x2000, kStopOneAndHalf = 0x3000;
constexpr uint32_t kOver8 = 0x00008000, kUe = 0x00000001;

// Brings up what the port needs; at_reset_clock leaves the core on the reset clock (MSIS 4 MHz),
// otherwise the clock tree runs the core at 160 MHz. The port is USART2, initialised directly
// (no serial control, so the log port stays out of the way).
vela_test::Result boot(bool at_reset_clock, std::function<void(VelaHalSerialHandle*)> body) {
    vela_test::Options options;
    options.before_scheduler = vela_test::early_bring_up;
    return vela_test::boot_with_body(
        [at_reset_clock, body] {
            if (!at_reset_clock)
                vela_hal_clock_init();
            vela_hal_interrupt_init();
            static VelaHalSerialHandle handle{VelaHalSerialIdUsart2, true};
            body(&handle);
        },
        options);
}

// ---- frame format -----------------------------------------------------------------------------

struct FormatCase {
    const char* name;
    VelaHalSerialConfigDataBits data_bits;
    VelaHalSerialConfigParity parity;
    VelaHalSerialConfigStopBits stop_bits;
    uint32_t cr1_frame; // CR1 & kFrameBits
    uint32_t cr2_stop;  // CR2 & kStopField
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

// Each data-bit, parity and stop-bit value appears at least once; every row starts from the
// opposite format (9 bits, odd, 1.5 stop bits, or 7 bits, even, 2 stop bits), so bits that
// must be cleared are seen to be.
const FormatCase kFormats[] = {
    {"Seven_None_One",
     VelaHalSerialConfigDataBits7,
     VelaHalSerialConfigParityNone,
     VelaHalSerialConfigStopBits_1,
     kM1,
     0},
    {"Eight_Even_Half",
     VelaHalSerialConfigDataBits8,
     VelaHalSerialConfigParityEven,
     VelaHalSerialConfigStopBits_0_5,
     kPce | kPeie,
     kStopHalf},
    {"Nine_Odd_OneAndHalf",
     VelaHalSerialConfigDataBits9,
     VelaHalSerialConfigParityOdd,
     VelaHalSerialConfigStopBits_1_5,
     kM0 | kPce | kPs | kPeie,
     kStopOneAndHalf},
    {"Eight_None_Two",
     VelaHalSerialConfigDataBits8,
     VelaHalSerialConfigParityNone,
     VelaHalSerialConfigStopBits_2,
     0,
     kStopTwo},
    {"Seven_Odd_Two",
     VelaHalSerialConfigDataBits7,
     VelaHalSerialConfigParityOdd,
     VelaHalSerialConfigStopBits_2,
     kM1 | kPce | kPs | kPeie,
     kStopTwo},
    {"Nine_Even_One",
     VelaHalSerialConfigDataBits9,
     VelaHalSerialConfigParityEven,
     VelaHalSerialConfigStopBits_1,
     kM0 | kPce | kPeie,
     0},
    {"Eight_None_One",
     VelaHalSerialConfigDataBits8,
     VelaHalSerialConfigParityNone,
     VelaHalSerialConfigStopBits_1,
     0,
     0},
};

class SerialFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SerialFormat, Cr1AndCr2Bits) {
    const FormatCase& c = GetParam();
    uint32_t cr1 = 0, cr2 = 0;
    unsigned refused = 0;
    auto r = boot(false, [&](VelaHalSerialHandle* h) {
        vela_hal_serial_init(h, 115200);
        const bool seven = c.data_bits == VelaHalSerialConfigDataBits7;
        vela_hal_serial_set_config(
            h,
            seven ? VelaHalSerialConfigDataBits9 : VelaHalSerialConfigDataBits7,
            c.parity == VelaHalSerialConfigParityOdd ? VelaHalSerialConfigParityEven
                                                     : VelaHalSerialConfigParityOdd,
            c.stop_bits == VelaHalSerialConfigStopBits_1_5 ? VelaHalSerialConfigStopBits_2
                                                           : VelaHalSerialConfigStopBits_1_5);
        vela_hal_serial_set_config(h, c.data_bits, c.parity, c.stop_bits);
        cr1 = USART2->CR1;
        cr2 = USART2->CR2;
        refused = sim::usart_model(sim::UsartPort::Usart2)->refused_writes();
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(cr1 & kFrameBits, c.cr1_frame) << std::hex << "CR1 0x" << cr1;
    EXPECT_EQ(cr2 & kStopField, c.cr2_stop) << std::hex << "CR2 0x" << cr2;
    EXPECT_EQ(cr1 & kUe, kUe) << "an enabled port is enabled again after the change";
    EXPECT_EQ(refused, 0u) << "the frame format was written while the port was enabled";
}

INSTANTIATE_TEST_SUITE_P(Formats, SerialFormat, ::testing::ValuesIn(kFormats), [](const auto& i) {
    return std::string(i.param.name);
});

// ---- divider, prescaler, oversampling ---------------------------------------------------------

struct RateCase {
    const char* name;
    bool at_reset_clock; // 4 MHz, else 160 MHz
    uint32_t rate;
    uint32_t brr;
    uint32_t presc; // PRESC code
    bool over8;
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

// 16-fold: BRR = round(f / prescaler / rate); 8-fold: d = round(2 f / rate), BRR = d with its
// low nibble shifted right by one. PRESC codes: 0 /1, 5 /10, 11 /256.
const RateCase kRates[] = {
    // 160e6 / 9600 = 16666.67 -> 16667 = 0x411B (truncation would give 0x411A)
    {"Core160_9600", false, 9600, 0x411B, 0, false},
    // 160e6 / 115200 = 1388.89 -> 1389 = 0x56D
    {"Core160_115200", false, 115200, 0x56D, 0, false},
    // 160e6 / 230400 = 694.44 -> 694 = 0x2B6
    {"Core160_230400", false, 230400, 0x2B6, 0, false},
    // 160e6 / 460800 = 347.22 -> 347 = 0x15B
    {"Core160_460800", false, 460800, 0x15B, 0, false},
    // 160e6 / 921600 = 173.61 -> 174 = 0xAE
    {"Core160_921600", false, 921600, 0xAE, 0, false},
    // 160e6 / 300 = 533333, >> 16 = 8 -> /10; 16e6 / 300 = 53333.33 -> 53333 = 0xD055
    {"Core160_300_Prescaler10", false, 300, 0xD055, 5, false},
    // 160e6 / 10 = 16e6, >> 16 = 244 -> /256; 625000 / 10 = 62500 = 0xF424
    {"Core160_10_Prescaler256", false, 10, 0xF424, 11, false},
    // above 10 Mbit/s: 8-fold; 2 x 160e6 / 12e6 = 26.67 -> 27 = 0x1B -> 0x10 | (0xB >> 1) = 0x15
    {"Core160_12M_Over8", false, 12000000, 0x15, 0, true},
    // 4e6 / 9600 = 416.67 -> 417 = 0x1A1
    {"Reset4_9600", true, 9600, 0x1A1, 0, false},
    // 4e6 / 115200 = 34.72 -> 35 = 0x23
    {"Reset4_115200", true, 115200, 0x23, 0, false},
    // 4e6 / 230400 = 17.36 -> 17 = 0x11
    {"Reset4_230400", true, 230400, 0x11, 0, false},
    // 4e6 / 460800 = 8.68 -> 9 and 4e6 / 921600 = 4.34 -> 4: below the 16 that 16-fold
    // oversampling needs, so the port cannot run these rates on the reset clock.
    {"Reset4_460800", true, 460800, 0x9, 0, false},
    {"Reset4_921600", true, 921600, 0x4, 0, false},
};

class SerialDivider : public ::testing::TestWithParam<RateCase> {};

TEST_P(SerialDivider, BrrPrescAndOversampling) {
    const RateCase& c = GetParam();
    uint32_t brr = 0, presc = 0, cr1 = 0, model_rate = 0;
    auto r = boot(c.at_reset_clock, [&](VelaHalSerialHandle* h) {
        vela_hal_serial_init(h, 9600);
        vela_hal_serial_set_baud_rate(h, c.rate);
        brr = USART2->BRR;
        presc = USART2->PRESC;
        cr1 = USART2->CR1;
        model_rate = sim::usart_model(sim::UsartPort::Usart2)->baud_rate();
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(brr, c.brr) << std::hex << "BRR 0x" << brr;
    EXPECT_EQ(presc, c.presc);
    EXPECT_EQ((cr1 & kOver8) != 0, c.over8);
    if (c.brr < 16 && !c.over8)
        EXPECT_EQ(model_rate, 0u) << "the part has no rate for a divider below 16";
    else
        EXPECT_NE(model_rate, 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, SerialDivider, ::testing::ValuesIn(kRates), [](const auto& i) {
    return std::string(i.param.name);
});

// ---- misuse -----------------------------------------------------------------------------------

struct MisuseCase {
    const char* name;
    std::function<void(VelaHalSerialHandle*)> call;
    const char* message;
};

void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}

const MisuseCase kMisuse[] = {
    {"InvalidParity",
     [](VelaHalSerialHandle* h) {
         vela_hal_serial_init(h, 9600);
         vela_hal_serial_set_config(
             h,
             VelaHalSerialConfigDataBits8,
             (VelaHalSerialConfigParity)3,
             VelaHalSerialConfigStopBits_1);
     },
     "Serial: Invalid parity"},
    {"InvalidStopBits",
     [](VelaHalSerialHandle* h) {
         vela_hal_serial_init(h, 9600);
         vela_hal_serial_set_config(
             h,
             VelaHalSerialConfigDataBits8,
             VelaHalSerialConfigParityNone,
             (VelaHalSerialConfigStopBits)4);
     },
     "Serial: Invalid stop bits"},
    {"InvalidSerialId",
     [](VelaHalSerialHandle*) {
         static VelaHalSerialHandle beyond{VelaHalSerialIdMax, false};
         vela_hal_serial_init(&beyond, 9600);
     },
     "Invalid serial id"},
};

class SerialFormatMisuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(SerialFormatMisuse, Crashes) {
    const MisuseCase& c = GetParam();
    EXPECT_TRUE(vela_test::crashed_with(boot(false, c.call), c.message)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Misuse, SerialFormatMisuse, ::testing::ValuesIn(kMisuse), [](const auto& i) {
        return std::string(i.param.name);
    });

} // namespace
