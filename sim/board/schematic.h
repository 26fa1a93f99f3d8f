// The board's wiring in one place (schematic.cpp): for each peripheral of the microcontroller
// its base address, the address space it takes, its interrupt lines, its RCC enable and reset
// bits and the pins its signals leave on; for each chip on the board the bus it sits on, its
// address or chip select there, and its other lines to the microcontroller. Models and board
// devices take their wiring from here in their install functions.
//
// Contract: constant data, any host code of the simulated device may read it. Asking for a
// peripheral, device or signal the table does not have is our own misuse: it ends the boot
// with a simulation error naming it.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace sim {

struct BoardPin {
    char port = 0; // 'A'..'J'; 0: the signal is not wired on this board
    unsigned pin = 0;
};

} // namespace sim

namespace sim::board {

// RCC register offsets (the RCC block's own) of the AHB/APB enable and reset registers.
enum RccReg : uint32_t {
    kAhb1Rstr = 0x60,
    kAhb2Rstr1 = 0x64,
    kAhb2Rstr2 = 0x68,
    kAhb3Rstr = 0x6C,
    kApb1Rstr1 = 0x74,
    kApb1Rstr2 = 0x78,
    kApb2Rstr = 0x7C,
    kApb3Rstr = 0x80,
    kAhb1Enr = 0x88,
    kAhb2Enr1 = 0x8C,
    kAhb2Enr2 = 0x90,
    kAhb3Enr = 0x94,
    kApb1Enr1 = 0x9C,
    kApb1Enr2 = 0xA0,
    kApb2Enr = 0xA4,
    kApb3Enr = 0xA8,
    kNoReg = 0,
};

// An enable bit and its reset bit (same position; kNoReg where the part has no reset bit).
// bit < 0: the block has no gate in this model.
struct Gate {
    RccReg enr = kNoReg;
    RccReg rstr = kNoReg;
    int bit = -1;
    constexpr uint32_t mask() const { return bit < 0 ? 0u : 1u << bit; }
};

// A signal on a pin: its name on the peripheral or chip ("TX", "CK", "RESET"), the pin, and the
// alternate function that connects it (0 for a line used as a plain GPIO).
struct Signal {
    const char* name = nullptr;
    char port = 0;
    unsigned pin = 0;
    unsigned af = 0;
};

constexpr unsigned kMaxLines = 16;
struct Irqs {
    std::array<int, kMaxLines> line{};
    unsigned count = 0;
    constexpr Irqs() = default;
    constexpr Irqs(std::initializer_list<int> lines) {
        for (int l : lines)
            line[count++] = l;
    }
};

struct Peripheral {
    const char* name; // its bus mapping's name (in simulation errors)
    uint32_t base;
    uint32_t size; // bytes of address space (0: the model sizes it from its settings)
    Irqs irqs;
    Gate gate;
    std::array<Signal, 6> pins;
};

// A chip on the board and how it is connected.
struct BoardDevice {
    const char* name;
    const char* bus;     // the peripheral it talks through
    const char* address; // its address or chip select on that bus, as a person reads it
    std::array<Signal, 4> lines;
};

// GPDMA1 request and trigger lines the board's firmware uses (CTR2.REQSEL, CTR2.TRIGSEL), and
// which timer's trigger output reaches TIM8's internal trigger inputs (SMCR.TS).
constexpr unsigned kGpdmaRequestSpi2Tx = 9;
constexpr unsigned kGpdmaRequestOctospi1 = 40;
constexpr unsigned kGpdmaTriggerTim5Trgo = 37;
constexpr unsigned kTim8TriggerFromTim5 = 8; // SMCR.TS code of ITR4

const Peripheral& peripheral(std::string_view name);
const BoardDevice& device(std::string_view name);
// The pin of a signal, or an unwired pin ({0, 0}) when the peripheral's signal leaves on none.
BoardPin pin(const Peripheral& p, std::string_view signal);
BoardPin line(const BoardDevice& d, std::string_view signal);
// The alternate function of a signal (0 when unwired).
unsigned alt_fn(const Peripheral& p, std::string_view signal);
// The device on a bus, or nullptr.
const BoardDevice* device_on(std::string_view bus);

} // namespace sim::board
