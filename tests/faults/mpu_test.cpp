// The MPU model against the Armv8-M rules: region access permissions (AP 00 read-write
// privileged, 01 read-write any, 10 read-only privileged, 11 read-only any), execute-never, the
// default map for privileged code (PRIVDEFENA) and its execute-never regions, HardFault and NMI
// bypassing the MPU unless HFNMIENA, an address in two regions, and the private peripheral bus.
#include <vela_test.h>

#include <vela_reg.h>

#include <sim/cpu.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t kMpuCtrl = 0xE000ED94, kMpuRnr = 0xE000ED98, kMpuRbar = 0xE000ED9C,
                   kMpuRlar = 0xE000EDA0;
constexpr uint32_t kEnable = 1, kHfnmiena = 2, kPrivdefena = 4;
constexpr uint32_t kXn = 1;
constexpr uint32_t kRwPriv = 0u << 1, kRwAny = 1u << 1, kRoPriv = 2u << 1, kRoAny = 3u << 1;

struct Region {
    uint32_t base, limit, rbar_bits;
};
// Region 2 and 3 overlap at 0x20020080..0x2002009F.
const Region kRegions[] = {
    {0x00000000u, 0x000FFFFFu, kRoPriv | kXn},
    {0x20010000u, 0x2001001Fu, kRoAny},
    {0x20020000u, 0x200200FFu, kRwPriv},
    {0x20020080u, 0x2002009Fu, kRwAny},
    {0x20030000u, 0x2003001Fu, kRwAny | kXn},
};

enum Who { Priv, Unpriv, PrivFault };
enum What { Read, Write, Exec };

struct Case {
    uint32_t ctrl;
    uint32_t address;
    Who who;
    What what;
    bool allowed;
};

const Case kCases[] = {
    // The null guard: read-only for privileged code, nothing for unprivileged code, XN.
    {kEnable | kPrivdefena, 0x00000010u, Priv, Read, true},
    {kEnable | kPrivdefena, 0x00000010u, Priv, Write, false},
    {kEnable | kPrivdefena, 0x00000010u, Unpriv, Read, false},
    {kEnable | kPrivdefena, 0x00000010u, Priv, Exec, false},
    {kEnable | kPrivdefena, 0x000FFFFFu, Priv, Write, false},
    {kEnable | kPrivdefena, 0x00100000u, Priv, Write, true}, // first byte past the region
    // Read-only for anyone: privileged writes fault too.
    {kEnable | kPrivdefena, 0x20010000u, Unpriv, Read, true},
    {kEnable | kPrivdefena, 0x2001001Fu, Unpriv, Write, false},
    {kEnable | kPrivdefena, 0x20010004u, Priv, Write, false},
    {kEnable | kPrivdefena, 0x20010004u, Unpriv, Exec, true},
    // Read-write, privileged only.
    {kEnable | kPrivdefena, 0x20020000u, Priv, Write, true},
    {kEnable | kPrivdefena, 0x20020000u, Unpriv, Read, false},
    // Two regions match: a fault whatever their permissions.
    {kEnable | kPrivdefena, 0x20020080u, Priv, Read, false},
    {kEnable | kPrivdefena, 0x2002009Fu, Unpriv, Read, false},
    {kEnable | kPrivdefena, 0x200200A0u, Priv, Read, true},
    // Read-write for anyone, execute-never.
    {kEnable | kPrivdefena, 0x20030010u, Unpriv, Write, true},
    {kEnable | kPrivdefena, 0x20030010u, Priv, Exec, false},
    // No region: the default map for privileged code only.
    {kEnable | kPrivdefena, 0x20040000u, Priv, Write, true},
    {kEnable | kPrivdefena, 0x20040000u, Unpriv, Read, false},
    {kEnable | kPrivdefena, 0x08000000u, Priv, Exec, true},
    {kEnable | kPrivdefena, 0x40013800u, Priv, Exec, false}, // Peripheral region is XN
    {kEnable | kPrivdefena, 0xA0000000u, Priv, Exec, false}, // Device region is XN
    {kEnable | kPrivdefena, 0x60000000u, Priv, Exec, true},  // External RAM may execute
    {kEnable, 0x20040000u, Priv, Read, false},
    {kEnable, 0x20010000u, Unpriv, Read, true},
    // HardFault and NMI use the default map unless HFNMIENA.
    {kEnable | kPrivdefena, 0x00000010u, PrivFault, Write, true},
    {kEnable, 0x20040000u, PrivFault, Read, true},
    {kEnable | kPrivdefena | kHfnmiena, 0x00000010u, PrivFault, Write, false},
    // The private peripheral bus is always the default map.
    {kEnable, 0xE000ED28u, Priv, Write, true},
    // MPU off: everything by the default map.
    {0, 0x00000010u, Unpriv, Write, true},
    {0, 0x40013800u, Priv, Exec, false},
};

std::string describe(const Case& c) {
    static const char* who[] = {"privileged", "unprivileged", "privileged at HardFault priority"};
    static const char* what[] = {"read", "write", "execute"};
    char b[128];
    std::snprintf(
        b, sizeof b, "ctrl %u, %s %s at 0x%08X", c.ctrl, who[c.who], what[c.what], c.address);
    return b;
}

TEST(Mpu, ArmV8MRulesForEachAccess) {
    std::vector<bool> verdicts;
    auto r = vela_test::boot_with_body([&] {
        for (unsigned n = 0; n < sizeof kRegions / sizeof kRegions[0]; n++) {
            vela_reg_write(kMpuRnr, n, 4);
            vela_reg_write(kMpuRbar, kRegions[n].base | kRegions[n].rbar_bits, 4);
            vela_reg_write(kMpuRlar, (kRegions[n].limit & ~31u) | 1u, 4);
        }
        for (const Case& c : kCases) {
            vela_reg_write(kMpuCtrl, c.ctrl, 4);
            sim::MpuAccess a;
            a.write = c.what == Write;
            a.execute = c.what == Exec;
            a.privileged = c.who != Unpriv;
            a.negative_priority = c.who == PrivFault;
            verdicts.push_back(sim::mpu_allows(c.address, a));
        }
        vela_reg_write(kMpuCtrl, 0, 4);
    });
    ASSERT_TRUE(r.body_returned) << r.boot.message;
    ASSERT_EQ(verdicts.size(), sizeof kCases / sizeof kCases[0]);
    for (size_t i = 0; i < verdicts.size(); i++)
        EXPECT_EQ(verdicts[i], kCases[i].allowed) << describe(kCases[i]);
}

} // namespace
