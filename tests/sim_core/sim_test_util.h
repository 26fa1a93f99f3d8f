// Helpers for the simulated CPU's own tests: a boot with an entry function and a vector table
// of the test's own, an empty board, raw access to the Cortex-M33 system registers.
#pragma once

#include <sim/boot.h>
#include <sim/context.h>
#include <sim/core.h>
#include <sim/cpu.h>
#include <vela_reg_impl.h>
#include <vela_test_child.h>

#include <array>
#include <functional>
#include <string>

namespace simtest {

constexpr size_t kVectors = 16 + 132;
using Handler = void (*)(void);
extern std::array<Handler, kVectors> vectors;

// exception number of an IRQn
constexpr size_t exc(int irqn) {
    return static_cast<size_t>(irqn + 16);
}

// Runs one boot whose reset flow registers `vectors` and runs body.
sim::BootResult boot(std::function<void()> body, sim::BootOptions options = {});

// Runs fn in a child process (a test that needs several boots, one per process).
using vela_test::in_child;

inline uint32_t rd(uint32_t a) {
    return vela_reg_read(a, 4);
}
inline void wr(uint32_t a, uint32_t v) {
    vela_reg_write(a, v, 4);
}
inline void wr8(uint32_t a, uint8_t v) {
    vela_reg_write(a, v, 1);
}

// Cortex-M33 system register addresses used by the tests
constexpr uint32_t kStCtrl = 0xE000E010, kStLoad = 0xE000E014, kStVal = 0xE000E018;
constexpr uint32_t kIser = 0xE000E100, kIcer = 0xE000E180, kIspr = 0xE000E200, kIcpr = 0xE000E280;
constexpr uint32_t kIabr = 0xE000E300, kIpr = 0xE000E400, kStir = 0xE000EF00;
constexpr uint32_t kIcsr = 0xE000ED04, kVtor = 0xE000ED08, kAircr = 0xE000ED0C;
constexpr uint32_t kShpr1 = 0xE000ED18, kShpr2 = 0xE000ED1C, kShpr3 = 0xE000ED20,
                   kShcsr = 0xE000ED24;
constexpr uint32_t kCfsr = 0xE000ED28, kHfsr = 0xE000ED2C, kMmfar = 0xE000ED34;
constexpr uint32_t kDwtCtrl = 0xE0001000, kDwtCyccnt = 0xE0001004;
constexpr uint32_t kDhcsr = 0xE000EDF0, kDemcr = 0xE000EDFC;
constexpr uint32_t kMpuCtrl = 0xE000ED94, kMpuRnr = 0xE000ED98, kMpuRbar = 0xE000ED9C,
                   kMpuRlar = 0xE000EDA0;

// NVIC helpers through the registers, as firmware would do them
inline void nvic_enable(int irqn) {
    wr(kIser + 4 * (irqn / 32), 1u << (irqn % 32));
}
inline void nvic_pend(int irqn) {
    wr(kIspr + 4 * (irqn / 32), 1u << (irqn % 32));
}
inline void nvic_prio(int irqn, uint8_t p) {
    wr8(kIpr + irqn, static_cast<uint8_t>(p << 4));
}

} // namespace simtest
