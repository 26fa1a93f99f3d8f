// The board's vector table, fault handlers and exception names. Only the processor's own
// exceptions are named and handled; the board's interrupt lines are never enabled, so their
// slots all hold the default handler. The table has the product's length, which covers the
// board's lines too.
#include <core/check.h>
#include <core/log.h>

#include <FreeRTOS.h>
#include <task.h>

#include <stm32u5xx.h>

#include <vela_hal_interrupt.h>

extern "C" {
// A linker symbol: its address is the initial stack pointer, and there is no array to read behind
// it.
extern uint8_t _estack[];
void Reset_Handler(void);
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void SecureFault_Handler(void);
void DebugMon_Handler(void);
void Default_Handler(void);
void SysTick_Handler(void);
}

namespace {

constexpr int kSystemVectors = 16;

// Called once per status bit, because several causes can be set together and each gets its own
// line.
void put_bit_text(uint32_t status, uint32_t mask, const char* text) {
    if (status & mask) {
        vela_log_puts(text);
    }
}

// Indexed by exception number, so the gaps must stay: 3 is HardFault, 11 is SVC, 15 is SysTick.
// Slot 0 is the stack pointer entry, 1 is reset, and 8 to 10 and 13 have no name.
constexpr const char* kNames[kSystemVectors] = {
    nullptr,
    nullptr,
    "NMI",
    "HardFault",
    "MemMgmt",
    "BusFault",
    "UsageFault",
    "SecureFault",
    nullptr,
    nullptr,
    nullptr,
    "SVC",
    "DebugMon",
    nullptr,
    "PendSV",
    "SysTick",
};

} // namespace

extern "C" {

// Takes an exception number, not an interrupt line number. Callers must expect null, both for the
// unnamed slots and for 16 and above.
const char* vela_hal_interrupt_get_name(uint8_t exception_number) {
    return exception_number < kSystemVectors ? kNames[exception_number] : nullptr;
}

void NMI_Handler(void) {}

void HardFault_Handler(void) {
    vela_crash("HardFault");
}

// Runs only because early start-up sets the memory fault enable bit in SHCSR; without it these
// faults escalate to HardFault and the details below are not printed.
void MemManage_Handler(void) {
    // One copy of the status serves all the tests, so they describe the same state.
    uint32_t cfsr = SCB->CFSR;
    vela_log_puts("\r\n\x1b[0;31mMem fault:\r\n");
    put_bit_text(cfsr, SCB_CFSR_MLSPERR_Msk, " - lazy stacking for exception entry\r\n");
    put_bit_text(cfsr, SCB_CFSR_MSTKERR_Msk, " - stacking for exception entry\r\n");
    put_bit_text(cfsr, SCB_CFSR_MUNSTKERR_Msk, " - unstacking for exception return\r\n");
    put_bit_text(cfsr, SCB_CFSR_DACCVIOL_Msk, " - data access violation\r\n");
    put_bit_text(cfsr, SCB_CFSR_IACCVIOL_Msk, " - instruction access violation\r\n");
    // MMFAR holds the faulting address only while this bit is set. Stacking faults, for instance,
    // can arrive without one.
    if (cfsr & SCB_CFSR_MMARVALID_Msk) {
        uint32_t address = SCB->MMFAR;
        vela_log_puts(" -- at 0x");
        vela_log_puthex32(address);
        vela_log_puts("\r\n");
        // The first 1 MiB counts as a null pointer, so a member access through null is recognised
        // too: 0x14 is reported as a dereference, 0x20001000 as an MPU fault.
        vela_log_puts(
            address < 0x100000u ? " -- NULL pointer dereference"
                                : " -- MPU fault, possibly stack overflow");
    }
    // Ends the red colour begun with the heading, so the crash output that follows is not tinted.
    vela_log_puts("\x1b[0m\r\n");
    vela_crash("MemManage");
}

void BusFault_Handler(void) {
    vela_crash("BusFault");
}

void UsageFault_Handler(void) {
    vela_crash("UsageFault");
}

void SecureFault_Handler(void) {
    vela_crash("SecureFault");
}

void DebugMon_Handler(void) {}

// An exception that lands here never returns: the processor stays in the handler, sleeping between
// wake-ups, and exceptions of the same or lower priority no longer run.
void Default_Handler(void) {
    for (;;) {
        __WFI();
    }
}

} // extern "C"

// The first entry is the initial stack pointer; the rest are the handlers above.
extern "C" __attribute__((
    section(".isr_vector"),
    used)) void (*const g_pfnVectors[VELA_HAL_INTERRUPT_VECTOR_COUNT])(void) = {
    reinterpret_cast<void (*)(void)>(_estack),
    Reset_Handler,
    NMI_Handler,
    HardFault_Handler,
    MemManage_Handler,
    BusFault_Handler,
    UsageFault_Handler,
    SecureFault_Handler,
    nullptr,
    nullptr,
    nullptr,
    SVC_Handler,
    DebugMon_Handler,
    nullptr,
    PendSV_Handler,
    SysTick_Handler,
#define D Default_Handler
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
#undef D
};
