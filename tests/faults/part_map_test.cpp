// Firmware accesses that no model serves, through the register access layer: where the part has
// nothing, a precise bus fault that the firmware's handler reports (BFSR PRECISERR and BFARVALID,
// the address in BFAR); where the part has a block that the simulator does not model, a
// simulation error that names the block.
#include <vela_test.h>

#include <vela_hal_interrupt.h>
#include <vela_reg.h>

#include <sim/core.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* name;
    uint32_t address;
    bool write;
    // A bus fault: the handler's text. A simulation error: a part of its message.
    const char* fault_text;
    const char* error_text;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const Case kCases[] = {
    {"ReservedBetweenFlashAndSystemMemory",
     0x0A000000u,
     false,
     "\r\n\x1b[0;31mBus fault:\r\n - precise data access\r\n -- at 0xa000000\r\n\x1b[0m\r\n",
     nullptr},
    {"ReservedBelowSram",
     0x10000000u,
     true,
     "\r\n\x1b[0;31mBus fault:\r\n - precise data access\r\n -- at 0x10000000\r\n\x1b[0m\r\n",
     nullptr},
    {"ReservedAboveTheExternalMemoryWindows",
     0xC0000000u,
     false,
     "\r\n\x1b[0;31mBus fault:\r\n - precise data access\r\n -- at 0xc0000000\r\n\x1b[0m\r\n",
     nullptr},
    {"ReservedPastSram4",
     0x28004000u,
     false,
     "\r\n\x1b[0;31mBus fault:\r\n - precise data access\r\n -- at 0x28004000\r\n\x1b[0m\r\n",
     nullptr},
    {"Crc", 0x40023000u, false, nullptr, "no model of CRC (0x40023000): read of 4 bytes"},
    {"Dma2d",
     0x4002B024u,
     true,
     nullptr,
     "no model of DMA2D (0x4002B000): write of 4 bytes at 0x4002B024"},
    {"Sdmmc2", 0x420C8C04u, false, nullptr, "no model of SDMMC2"},
    {"Hspi1", 0x420D3400u, false, nullptr, "no model of HSPI1 registers"},
    {"SecureAliasOfUsart1",
     0x50013800u,
     false,
     nullptr,
     "no model at 0x50013800 in secure alias of the peripherals"},
    {"Octospi1Window", 0x90000000u, false, nullptr, "OCTOSPI1 memory window"},
    {"UnlistedApb1Slot", 0x40008000u, false, nullptr, "no model at 0x40008000 in the APB1 bus"},
};

class PartMap : public ::testing::TestWithParam<Case> {};

TEST_P(PartMap, AccessWithoutAModel) {
    static Case c;
    c = GetParam();
    auto r = vela_test::boot_with_body([] {
        vela_hal_interrupt_init(); // enables the configurable faults
        if (c.write)
            vela_mem_write32(c.address, 0x12345678u);
        else
            (void)vela_mem_read32(c.address);
    });
    EXPECT_FALSE(r.body_returned);
    if (c.fault_text) {
        EXPECT_TRUE(vela_test::crashed_with(r, "BusFault", "ISR BusFault"));
        EXPECT_NE(r.log.find(c.fault_text), std::string::npos) << r.log;
    } else {
        EXPECT_EQ(r.boot.reason, sim::EndReason::Error) << r.boot.message << "\n" << r.log;
        EXPECT_NE(r.boot.message.find(c.error_text), std::string::npos) << r.boot.message;
        EXPECT_EQ(r.log.find("[CRASH]"), std::string::npos) << "no device fault: " << r.log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PartMap, ::testing::ValuesIn(kCases), [](const ::testing::TestParamInfo<Case>& info) {
        return std::string(info.param.name);
    });

} // namespace
