// Interrupts calling the kernel: one at priority 5 (the kernel's ceiling, allowed) gives a
// semaphore the service waits on; then one at priority 4 (above the ceiling, never masked by a
// critical section) must fail the kernel's check and crash from the interrupt.
#include <core/log.h>
#include <firmware_applications.h>
#include <mps2_an505.h>

#include <FreeRTOS.h>
#include <semphr.h>
#include <task.h>

#include <stm32u5xx.h>

#include <vela_hal_interrupt.h>

namespace {

constexpr char kTag[] = "QemuIsr";
constexpr IRQn_Type kLine = static_cast<IRQn_Type>(0); // a line nothing on the board raises

SemaphoreHandle_t given;
alignas(1024) void (*table[VELA_HAL_INTERRUPT_VECTOR_COUNT])(void);

void line_handler() {
    BaseType_t woken = pdFALSE;
    xSemaphoreGiveFromISR(given, &woken);
    portYIELD_FROM_ISR(woken);
}

void raise_at(uint32_t priority) {
    NVIC_SetPriority(kLine, priority);
    NVIC_EnableIRQ(kLine);
    NVIC->ISPR[0] = 1u << static_cast<uint32_t>(kLine);
    __DSB();
    __ISB();
}

int32_t isr_service(void*) {
    given = xSemaphoreCreateBinary();
    for (int i = 0; i < VELA_HAL_INTERRUPT_VECTOR_COUNT; i++)
        table[i] = g_pfnVectors[i];
    table[16 + static_cast<int>(kLine)] = line_handler;
    SCB->VTOR = reinterpret_cast<uint32_t>(table);
    __DSB();
    __ISB();

    raise_at(5);
    const bool taken = xSemaphoreTake(given, 100) == pdTRUE;
    vela_log_print_format(VelaLogLevelInfo, kTag, "priority 5: %s", taken ? "given" : "not given");
    if (!taken)
        mps2_an505_exit(1);

    raise_at(4);
    (void)xSemaphoreTake(given, 100);
    vela_log_print_format(VelaLogLevelError, kTag, "priority 4: not refused");
    mps2_an505_exit(1);
}

} // namespace

const KestrelInternalApplication KESTREL_SERVICES[1] = {
    {isr_service, "QemuIsr", "qemu_isr", 2048, KestrelInternalApplicationFlagDefault},
};
const size_t KESTREL_SERVICES_COUNT = 1;
const KestrelInternalOnStartHook KESTREL_ON_SYSTEM_START[1] = {};
const size_t KESTREL_ON_SYSTEM_START_COUNT = 0;
