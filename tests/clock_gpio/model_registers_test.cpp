// Register blocks of the SPI, I2C and GPIO models as the firmware reaches them over the bus:
// reset values of the reference manual (RM0456), bits that are read-only or refused, the
// set/reset registers, narrow accesses and offsets without a register.
#include <vela_test.h>

#include <stm32u5xx.h>

#include <sim/core.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The clock registers are only a means here, so their addresses come from the device header. The
// blocks under test use literal addresses, which keeps the check independent of that header.
constexpr uint32_t kRcc = RCC_BASE;
constexpr uint32_t kApb2enr = kRcc + offsetof(RCC_TypeDef, APB2ENR);
constexpr uint32_t kApb1enr1 = kRcc + offsetof(RCC_TypeDef, APB1ENR1);
constexpr uint32_t kAhb2enr1 = kRcc + offsetof(RCC_TypeDef, AHB2ENR1);

// Register addresses as the reference manual's register maps give them.
constexpr uint32_t kSpi1 = 0x40013000, kI2c1 = 0x40005400;
constexpr uint32_t kGpioA = 0x42020000, kGpioB = 0x42020400, kGpioC = 0x42020800;

// One bus access of a case. Steps run in order on the same board, so a read sees the effect of the
// writes before it.
struct Access {
    uint32_t address;
    unsigned size;
    bool write;
    uint32_t value; // written, or expected on a read
};

struct RegisterCase {
    // Becomes part of the test's name, so it must be unique in the list and made of letters,
    // digits and underscores.
    const char* name;
    std::vector<Access> steps;
};
// GoogleTest finds this by argument type and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const RegisterCase& c, std::ostream* os) {
    *os << c.name;
}

// This and wr only describe a step and touch nothing, since the tables are built before a board
// exists. The access happens in the test body.
Access rd(uint32_t a, uint32_t expected, unsigned size = 4) {
    return {a, size, false, expected};
}
Access wr(uint32_t a, uint32_t v, unsigned size = 4) {
    return {a, size, true, v};
}

class ModelRegisters : public ::testing::TestWithParam<RegisterCase> {};

// Each case boots its own board and starts from reset values. Writes are not checked themselves,
// so a case needs a read after them to prove anything.
TEST_P(ModelRegisters, AsTheReferenceManualSays) {
    const RegisterCase& c = GetParam();
    // Mismatches are collected as text in the body and reported once the boot has ended. A wrong
    // read does not stop the steps after it, so one run shows them all.
    std::vector<std::string> wrong;
    auto r = vela_test::boot_with_body([&] {
        // every bus clock these blocks need, nothing else configured
        vela_reg_write(kApb2enr, 1u << 12, 4);  // SPI1EN
        vela_reg_write(kApb1enr1, 1u << 21, 4); // I2C1EN
        vela_reg_write(kAhb2enr1, 0x7u, 4);     // GPIOAEN..GPIOCEN
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Access& s = c.steps[i];
            if (s.write) {
                vela_reg_write(s.address, s.value, s.size);
                continue;
            }
            const uint32_t got = vela_reg_read(s.address, s.size);
            if (got != s.value) {
                char b[128];
                std::snprintf(
                    b,
                    sizeof b,
                    "step %zu: 0x%08X (%u bytes) read 0x%08X, expected 0x%08X",
                    i,
                    s.address,
                    s.size,
                    got,
                    s.value);
                wrong.push_back(b);
            }
        }
    });
    // An access that ends the boot early leaves the list of mismatches short or empty, which would
    // otherwise look like a pass.
    ASSERT_TRUE(r.body_returned) << r.boot.message;
    for (const std::string& w : wrong)
        ADD_FAILURE() << w;
}

// In the GPIO case, 0x00010003 to BSRR asks to set pins 0 and 1 and to reset pin 0; set wins, so
// ODR reads 3. BRR with 1 then leaves 2. The byte store at 0x1A lands in bits 16 to 23 of BSRR and
// so resets PC0, and a zero byte at MODER + 1 turns 0xFFFFFFF5 into 0xFFFF00F5. In the SPI lock
// case the same CRCPOLY write is made twice, refused with SPE set and taken once it is clear.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ModelRegisters,
    ::testing::Values(
        RegisterCase{
            "SpiResetValues",
            {rd(kSpi1 + 0x00, 0),
             rd(kSpi1 + 0x04, 0),
             rd(kSpi1 + 0x08, 0x00070007),
             rd(kSpi1 + 0x0C, 0),
             rd(kSpi1 + 0x10, 0),
             rd(kSpi1 + 0x40, 0x00000107)}},
        RegisterCase{
            "SpiTsizeIsSixteenBits", {wr(kSpi1 + 0x04, 0xFFFFFFFF), rd(kSpi1 + 0x04, 0x0000FFFF)}},
        // CFG1 and CRCPOLY take writes only while SPE is clear
        RegisterCase{
            "SpiConfigurationLockedWhileEnabled",
            {wr(kSpi1 + 0x08, 0x00070003),
             wr(kSpi1 + 0x00, 1),
             wr(kSpi1 + 0x08, 0x0007001F),
             wr(kSpi1 + 0x40, 0x1021),
             rd(kSpi1 + 0x08, 0x00070003),
             rd(kSpi1 + 0x40, 0x107),
             wr(kSpi1 + 0x00, 0),
             wr(kSpi1 + 0x40, 0x1021),
             rd(kSpi1 + 0x40, 0x1021)}},
        RegisterCase{"SpiNarrowReads", {rd(kSpi1 + 0x0A, 0x07, 1), rd(kSpi1 + 0x08, 0x0007, 2)}},
        RegisterCase{
            "SpiReservedOffsetsReadZero",
            {wr(kSpi1 + 0x1C, 0xFFFFFFFF), rd(kSpi1 + 0x1C, 0), rd(kSpi1 + 0x50, 0)}},
        RegisterCase{
            "I2cResetValues",
            {rd(kI2c1 + 0x00, 0),
             rd(kI2c1 + 0x04, 0),
             rd(kI2c1 + 0x10, 0),
             rd(kI2c1 + 0x18, 0x00000001)}},
        RegisterCase{
            "I2cIsrAndRxdrAreReadOnly",
            {wr(kI2c1 + 0x18, 0xFFFFFFFF),
             rd(kI2c1 + 0x18, 0x00000001),
             wr(kI2c1 + 0x24, 0xAB),
             rd(kI2c1 + 0x24, 0)}},
        RegisterCase{
            "I2cTimingAndAddressesStore",
            {wr(kI2c1 + 0x10, 0x30420F13),
             rd(kI2c1 + 0x10, 0x30420F13),
             wr(kI2c1 + 0x08, 0x000080A0),
             rd(kI2c1 + 0x08, 0x000080A0)}},
        RegisterCase{
            "GpioResetValues",
            {rd(kGpioA + 0x00, 0xABFFFFFF),
             rd(kGpioA + 0x08, 0x0C000000),
             rd(kGpioA + 0x0C, 0x64000000),
             rd(kGpioB + 0x00, 0xFFFFFEBF),
             rd(kGpioB + 0x08, 0x000000C0),
             rd(kGpioB + 0x0C, 0x00000100),
             rd(kGpioC + 0x00, 0xFFFFFFFF),
             rd(kGpioC + 0x14, 0)}},
        // BSRR: set wins over reset; BRR resets; ODR keeps 16 bits; IDR ignores writes
        RegisterCase{
            "GpioSetAndResetRegisters",
            {wr(kGpioC + 0x00, 0xFFFFFFF5), // PC0, PC1 outputs
             wr(kGpioC + 0x18, 0x00010003),
             rd(kGpioC + 0x14, 0x0003),
             rd(kGpioC + 0x10, 0x0003),
             wr(kGpioC + 0x28, 0x0001),
             rd(kGpioC + 0x14, 0x0002),
             wr(kGpioC + 0x14, 0xFFFF0001),
             rd(kGpioC + 0x14, 0x0001),
             wr(kGpioC + 0x10, 0x0000),
             rd(kGpioC + 0x10, 0x0001),
             rd(kGpioC + 0x18, 0),
             rd(kGpioC + 0x28, 0)}},
        // a byte store to BSRR's upper half resets, to its lower half sets
        RegisterCase{
            "GpioNarrowStores",
            {wr(kGpioC + 0x00, 0xFFFFFFF5),
             wr(kGpioC + 0x18, 0x03, 1),
             rd(kGpioC + 0x14, 0x0003),
             wr(kGpioC + 0x1A, 0x01, 1),
             rd(kGpioC + 0x14, 0x0002),
             wr(kGpioC + 0x01, 0x00, 1),
             rd(kGpioC + 0x00, 0xFFFF00F5)}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
