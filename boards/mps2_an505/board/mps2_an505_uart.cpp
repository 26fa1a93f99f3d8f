// UART0 of the board, transmit only and polled. Registers as the emulator models them: DATA,
// STATE (bit 0: transmit buffer full), CTRL (bit 0: transmitter on), BAUDDIV (at least 16).
#include "mps2_an505.h"

namespace {

struct Uart {
    volatile uint32_t data;
    volatile uint32_t state;
    volatile uint32_t ctrl;
    volatile uint32_t intstatus;
    volatile uint32_t bauddiv;
};

constexpr uintptr_t kUart0 = 0x50200000u;
constexpr uint32_t kStateTxFull = 1u << 0;
constexpr uint32_t kCtrlTxEnable = 1u << 0;

Uart* uart() {
    return reinterpret_cast<Uart*>(kUart0);
}

} // namespace

extern "C" {

void mps2_an505_uart_init(void) {
    uart()->bauddiv = 16u;
    uart()->ctrl = kCtrlTxEnable;
}

void mps2_an505_uart_write(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; i++) {
        while (uart()->state & kStateTxFull) {
        }
        uart()->data = data[i];
    }
}

// SYS_EXIT_EXTENDED (0x20) with ADP_Stopped_ApplicationExit and the status.
void mps2_an505_exit(int status) {
    static uint32_t block[2];
    block[0] = 0x20026u;
    block[1] = static_cast<uint32_t>(status);
    register uint32_t op asm("r0") = 0x20u;
    register uint32_t* arg asm("r1") = block;
    __asm volatile("bkpt 0xab" : "+r"(op) : "r"(arg) : "memory");
    for (;;) {
        __asm volatile("wfi");
    }
}

} // extern "C"
