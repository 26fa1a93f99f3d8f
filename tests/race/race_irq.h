// An interrupt for race tests, raised on USART1's line at steps that walk over the threads'
// loops (base plus a stride modulo spread), so that it lands at every point of them in turn.
// One per boot; work runs in interrupt context.
#pragma once

#include <vela_hal_interrupt.h>

#include <sim/core.h>

namespace race {

constexpr int kUsart1Irq = 61;

struct Irq {
    void (*work)() = nullptr;
    volatile bool stop = false;
    unsigned raised = 0;
};
inline Irq g_irq;

inline void irq_handler(void*) {
    g_irq.work();
}

inline void schedule_irq(sim::Time base, sim::Time spread) {
    const sim::Time step = base + (g_irq.raised * 7919u) % spread;
    sim::after(step, [base, spread] {
        if (g_irq.stop)
            return;
        ++g_irq.raised;
        sim::irq_pend(kUsart1Irq);
        schedule_irq(base, spread);
    });
}

inline void start_irq(void (*work)(), sim::Time base, sim::Time spread) {
    g_irq.work = work;
    vela_hal_interrupt_set_isr_ex(
        VelaHalInterruptIdUsart1, VelaHalInterruptPriorityNormal, irq_handler, nullptr);
    schedule_irq(base, spread);
}

inline void stop_irq() {
    g_irq.stop = true;
    vela_hal_interrupt_set_isr(VelaHalInterruptIdUsart1, nullptr, nullptr);
}

} // namespace race
