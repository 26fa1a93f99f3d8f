// What the part has at each address, for firmware accesses that no model serves: reserved address
// space (nothing there) is a precise bus fault the firmware sees, as on the part; a block of the
// part that the simulator does not model is a simulation error naming the block. Addresses and
// windows are the non-secure map of the register file, except two recalled from the reference
// manual (the system memory below the OTP area, the FMC windows); block sizes are the bus's 1 KiB
// slot unless the block is known to be larger.
#include "internal.h"

#include <cstdio>

namespace sim {
namespace detail {
namespace {

struct Block {
    uint32_t base;
    uint32_t size;
    const char* name;
    bool contains(uint32_t a) const { return a - base < size; }
};

constexpr uint32_t kSlot = 0x400;

// Peripherals and memories the part has, each by name.
constexpr Block kBlocks[] = {
    {0x40000C00u, kSlot, "TIM5"},
    {0x40003800u, kSlot, "SPI2"},
    {0x40004400u, kSlot, "USART2"},
    {0x40004800u, kSlot, "USART3"},
    {0x40004C00u, kSlot, "UART4"},
    {0x40005000u, kSlot, "UART5"},
    {0x40005400u, kSlot, "I2C1"},
    {0x40006400u, kSlot, "USART6"},
    {0x4000DC00u, kSlot, "UCPD1"},
    {0x40013000u, kSlot, "SPI1"},
    {0x40013400u, kSlot, "TIM8"},
    {0x40013800u, kSlot, "USART1"},
    {0x40015400u, kSlot, "SAI1"},
    {0x40020000u, 0x1000u, "GPDMA1"},
    {0x40022000u, kSlot, "FLASH registers"},
    {0x40023000u, kSlot, "CRC"},
    {0x4002B000u, 0x1000u, "DMA2D"},
    {0x40030400u, kSlot, "ICACHE"},
    {0x40031400u, kSlot, "DCACHE1"},
    {0x40036400u, 0x800u, "BKPSRAM"},
    {0x42020000u, 10 * kSlot, "GPIO (ports A to J)"},
    {0x42040000u, 0x40000u, "USB_OTG_HS"},
    {0x420C0800u, kSlot, "RNG"},
    {0x420C4000u, kSlot, "OCTOSPIM"},
    {0x420C8000u, kSlot, "SDMMC1"},
    {0x420C8C00u, kSlot, "SDMMC2"},
    {0x420D1400u, kSlot, "OCTOSPI1 registers"},
    {0x420D2400u, kSlot, "OCTOSPI2 registers"},
    {0x420D3400u, kSlot, "HSPI1 registers"},
    {0x46000400u, kSlot, "SYSCFG"},
    {0x46002400u, kSlot, "LPUART1"},
    {0x46007800u, kSlot, "RTC"},
    {0x46007C00u, kSlot, "TAMP"},
    {0x46020800u, kSlot, "PWR"},
    {0x46020C00u, kSlot, "RCC"},
    {0x46022000u, kSlot, "EXTI"},
    {0x46025000u, 0x1000u, "LPDMA1"},
    {0xE0044000u, kSlot, "DBGMCU"},
};

// Windows where the part has something, though not every address in them is a listed block:
// memories, the peripheral buses, the secure aliases, the external-memory windows and the core's
// private peripheral bus. Everything outside them is reserved.
constexpr Block kWindows[] = {
    {0x08000000u, 0x400000u, "flash memory"},
    {0x0BF90000u, 0x20000u, "system memory and OTP area"},
    {0x0C000000u, 0x400000u, "secure alias of the flash memory"},
    {0x20000000u, 0x2F0000u, "SRAM1-6"},
    {0x28000000u, 0x4000u, "SRAM4"},
    {0x30000000u, 0x2F0000u, "secure alias of SRAM1-6"},
    {0x38000000u, 0x4000u, "secure alias of SRAM4"},
    {0x40000000u, 0x10000u, "the APB1 bus"},
    {0x40010000u, 0x10000u, "the APB2 bus"},
    {0x40020000u, 0x20000u, "the AHB1 bus"},
    {0x42020000u, 0xC0000u, "the AHB2 bus"},
    {0x46000000u, 0x10000u, "the APB3 bus"},
    {0x46020000u, 0x10000u, "the AHB3 bus"},
    {0x50000000u, 0x10000000u, "secure alias of the peripherals"},
    {0x60000000u, 0x10000000u, "FMC window"},
    {0x70000000u, 0x10000000u, "OCTOSPI2 memory window"},
    {0x80000000u, 0x10000000u, "FMC NAND window"},
    {0x90000000u, 0x10000000u, "OCTOSPI1 memory window"},
    {0xA0000000u, 0x10000000u, "HSPI1 memory window"},
    {0xE0000000u, 0x100000u, "the Cortex-M33 private peripheral bus"},
};

template <size_t N> const Block* lookup(const Block (&table)[N], uint32_t address) {
    for (const Block& b : table) {
        if (b.contains(address))
            return &b;
    }
    return nullptr;
}

} // namespace

void unmodelled_access(uint32_t address, unsigned size, bool write) {
    const Block* block = lookup(kBlocks, address);
    const Block* window = block ? block : lookup(kWindows, address);
    if (!window) {
        take_fault(kExcBusFault, kPreciserr | kBfarvalid, address);
        return;
    }
    char what[64];
    if (size)
        std::snprintf(what, sizeof what, "%s of %u bytes", write ? "write" : "read", size);
    else
        std::snprintf(what, sizeof what, "%s", write ? "write" : "read");
    char b[192];
    if (block) {
        std::snprintf(
            b,
            sizeof b,
            "no model of %s (0x%08X): %s at 0x%08X",
            block->name,
            block->base,
            what,
            address);
    } else {
        std::snprintf(b, sizeof b, "no model at 0x%08X in %s: %s", address, window->name, what);
    }
    end_boot(EndReason::Error, b);
}

} // namespace detail

const char* running_model() {
    return detail::g_running.name;
}

bool in_timed_event() {
    return detail::in_event();
}

bool in_firmware_code() {
    return detail::in_firmware_flow();
}

void cpu_stray_access(uint32_t address, bool write) {
    using namespace detail;
    if (mpu_fault(address, write))
        return;
    Device* device = bus_device(address, nullptr);
    if (device) {
        char b[160];
        std::snprintf(
            b,
            sizeof b,
            "firmware %s 0x%08X through a plain pointer: the host has no memory there "
            "(registers and flash go through the register access layer)",
            write ? "wrote" : "read",
            address);
        end_boot(EndReason::Error, b);
    }
    unmodelled_access(address, 0, write);
}

} // namespace sim
