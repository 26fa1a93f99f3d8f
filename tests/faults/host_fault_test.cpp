// A host fault in simulator code is a simulation error, never a device fault: in a model's
// register access (the model named), in a timed event, and in vela-sim (exit status 1 and the
// summary line). The firmware's own stray accesses stay device faults (see the crash tests).
#include <vela_test.h>

#include <supervisor.h>

#include <vela_hal_interrupt.h>
#include <vela_reg.h>

#include <sim/core.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// A low host address that no host page backs: the kind of fault that a null member pointer
// in a model gives, and that the firmware would also get at a low device address.
volatile uintptr_t g_low_host_address = 0x18;
volatile uint32_t& bad() {
    return *reinterpret_cast<volatile uint32_t*>(g_low_host_address);
}

// A model with a defect: its registers dereference a bad pointer.
class BrokenModel final : public sim::Device {
  public:
    uint32_t read(uint32_t, unsigned) override { return bad(); }
    void write(uint32_t, uint32_t value, unsigned) override { bad() = value; }
};
BrokenModel g_broken;
constexpr uint32_t kBrokenBase = 0x40023000u; // in the CRC's slot, which nothing else models

void broken_register_read() {
    vela_hal_interrupt_init(); // a device fault would now be reported by the firmware
    sim::map(kBrokenBase, 0x400, &g_broken, "broken CRC");
    (void)vela_mem_read32(kBrokenBase + 4);
}

struct Case {
    const char* name;
    void (*body)();
    const char* message; // the simulation error's message
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const Case kCases[] = {
    {"ModelRead",
     broken_register_read,
     "host fault in the simulator (broken CRC): SIGSEGV at host address 0x18"},
    {"ModelWrite",
     [] {
         vela_hal_interrupt_init();
         sim::map(kBrokenBase, 0x400, &g_broken, "broken CRC");
         vela_mem_write32(kBrokenBase, 1);
     },
     "host fault in the simulator (broken CRC): SIGSEGV at host address 0x18"},
    {"TimedEvent",
     [] {
         vela_hal_interrupt_init();
         sim::after(10 * sim::kUs, [] {
             uint32_t v = bad();
             (void)v;
         });
         for (;;)
             (void)vela_mem_read32(0xE000E018u); // SysTick VAL: each access moves time
     },
     "host fault in the simulator (a timed event): SIGSEGV at host address 0x18"},
};

class HostFault : public ::testing::TestWithParam<Case> {};

TEST_P(HostFault, IsASimulationError) {
    static Case c;
    c = GetParam();
    auto r = vela_test::boot_with_body([] { c.body(); });
    EXPECT_FALSE(r.body_returned);
    EXPECT_EQ(r.boot.reason, sim::EndReason::Error) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(r.boot.message, c.message);
    EXPECT_EQ(r.log.find("[CRASH]"), std::string::npos) << "no device fault: " << r.log;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HostFault, ::testing::ValuesIn(kCases), [](const ::testing::TestParamInfo<Case>& info) {
        return std::string(info.param.name);
    });

TEST(HostFault, VelaSimEndsWithASimulationErrorNamingTheModel) {
    sim::SupervisorOptions options;
    options.max_boots = 3;
    std::ostringstream summary;
    int status = sim::supervise(
        options,
        [](const sim::BootOptions&) {
            return vela_test::boot_with_body(broken_register_read).boot;
        },
        summary);
    EXPECT_EQ(status, 1) << summary.str();
    EXPECT_NE(summary.str().find("vela-sim: 1 boot, "), std::string::npos)
        << "one boot, no reboot: " << summary.str();
    EXPECT_NE(
        summary.str().find(
            "end: error (host fault in the simulator (broken CRC): SIGSEGV at host address 0x18)"),
        std::string::npos)
        << summary.str();
}

// Firmware plain-pointer accesses that the host cannot serve and that are no fault of the device
// either: simulation errors that say why.
struct StrayCase {
    const char* name;
    uintptr_t address;
    const char* message_start;
};

void PrintTo(const StrayCase& c, std::ostream* os) {
    *os << c.name;
}

const StrayCase kStrayCases[] = {
    // The flash exists on the part, but the host reaches it only through the register access
    // layer (vela_mem_*).
    {"FlashThroughAPlainPointer",
     0x08000000u,
     "firmware read 0x08000000 through a plain pointer: the host has no memory there"},
    // Not a device address at all (under the sanitizer the fault is its shadow check's).
    {"HostAddressAbove4GiB", uintptr_t{0x100000000000}, "host fault in firmware code: SIGSEGV at"},
};

volatile uintptr_t g_stray_address;

class FirmwareStray : public ::testing::TestWithParam<StrayCase> {};

TEST_P(FirmwareStray, IsASimulationErrorSayingWhy) {
    const StrayCase& c = GetParam();
    g_stray_address = c.address;
    auto r = vela_test::boot_with_body([] {
        vela_hal_interrupt_init();
        uint32_t v = *reinterpret_cast<volatile uint32_t*>(g_stray_address);
        (void)v;
    });
    EXPECT_FALSE(r.body_returned);
    EXPECT_EQ(r.boot.reason, sim::EndReason::Error) << r.boot.message << "\n" << r.log;
    EXPECT_EQ(r.boot.message.rfind(c.message_start, 0), 0u) << r.boot.message;
    EXPECT_EQ(r.log.find("[CRASH]"), std::string::npos) << "no device fault: " << r.log;
}

INSTANTIATE_TEST_SUITE_P(
    Faults,
    FirmwareStray,
    ::testing::ValuesIn(kStrayCases),
    [](const ::testing::TestParamInfo<StrayCase>& info) { return std::string(info.param.name); });

} // namespace
