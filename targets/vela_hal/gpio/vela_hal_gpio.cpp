/*
 * Sets up pins in the port registers and routes the EXTI line interrupts to registered callbacks.
 * The set-up calls first check the pin mask and turn it into a bit number, which selects the
 * register fields and the callback slot. Pins of the same number on different ports therefore
 * compete for one slot. The table is shared with the interrupt handlers, and the configuration
 * registers hold bits of several pins, so both are changed inside critical sections.
 */
#include "vela_hal_gpio.h"

#include <core/check.h>
#include <core/critical.h>

namespace {

struct LineCallback {
    GpioExtiCallback callback;
    void* context;
};

// One slot per pin number: the EXTI line is shared by the pins of that number on every port.
LineCallback g_lines[16];

uint32_t port_index(const GpioPin* gpio) {
    uintptr_t a = reinterpret_cast<uintptr_t>(gpio->port);
    // The lower bound is tested first because the subtraction would wrap for a smaller address. A
    // port two strides above GPIOA_BASE gives 2.
    if (a < GPIOA_BASE || (a - GPIOA_BASE) % GPIO_PORT_STRIDE != 0 ||
        (a - GPIOA_BASE) / GPIO_PORT_STRIDE >= GPIO_PORT_COUNT) {
        vela_crash("Invalid argument");
    }
    return static_cast<uint32_t>((a - GPIOA_BASE) / GPIO_PORT_STRIDE);
}

uint8_t pin_number(const GpioPin* gpio) {
    uint16_t p = gpio->pin;
    // p & (p - 1) drops the lowest set bit: 0x0040 gives 0 and passes, 0x0060 gives 0x0040 and
    // crashes. Zero is refused separately, as __builtin_ctz(0) is undefined.
    if (p == 0 || (p & (p - 1)) != 0)
        vela_crash("Invalid argument");
    return static_cast<uint8_t>(__builtin_ctz(p));
}

bool is_interrupt(GpioMode m) {
    return m >= GpioModeInterruptRise && m <= GpioModeInterruptRiseFall;
}
bool is_event(GpioMode m) {
    return m >= GpioModeEventRise && m <= GpioModeEventRiseFall;
}
bool rises(GpioMode m) {
    return m == GpioModeInterruptRise || m == GpioModeInterruptRiseFall || m == GpioModeEventRise ||
           m == GpioModeEventRiseFall;
}
bool falls(GpioMode m) {
    return m == GpioModeInterruptFall || m == GpioModeInterruptRiseFall || m == GpioModeEventFall ||
           m == GpioModeEventRiseFall;
}

uint32_t moder_code(GpioMode m) {
    switch (m) {
    case GpioModeOutputPushPull:
    case GpioModeOutputOpenDrain:
        return GPIO_MODE_OUTPUT_CODE;
    case GpioModeAltFunctionPushPull:
    case GpioModeAltFunctionOpenDrain:
        return GPIO_MODE_AF_CODE;
    case GpioModeAnalog:
        return GPIO_MODE_ANALOG_CODE;
    // Interrupt and event modes land here too: the pin is a plain input and the EXTI registers do
    // the rest.
    default:
        return GPIO_MODE_INPUT_CODE;
    }
}

// A pending bit is cleared by writing a one, even when the slot is empty, as otherwise the
// interrupt would fire again at once. Clearing comes before the callback so that an edge during
// the callback is not lost. With both edges pending the callback runs twice, unless the first call
// empties the slot.
void line_handler(uint32_t line) {
    const uint32_t bit = 1u << line;
    if (EXTI->RPR1 & bit) {
        EXTI->RPR1 = bit;
        if (g_lines[line].callback)
            g_lines[line].callback(g_lines[line].context);
    }
    if (EXTI->FPR1 & bit) {
        EXTI->FPR1 = bit;
        if (g_lines[line].callback)
            g_lines[line].callback(g_lines[line].context);
    }
}

} // namespace

void vela_hal_gpio_init_ex(
    const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn) {
    vela_check(gpio);
    const uint32_t port = port_index(gpio);
    const uint32_t n = pin_number(gpio);
    if (mode > GpioModeEventRiseFall || pull > GpioPullDown || speed > GpioSpeedVeryHigh ||
        alt_fn > GpioAltFnUnused) {
        vela_crash("Invalid argument");
    }
    GPIO_TypeDef* p = gpio->port;
    const uint32_t bit = 1u << n;

    VELA_CRITICAL_ENTER();
    // The alternate function is chosen before the pin leaves its current mode, so that it never
    // drives the wrong signal.
    if (alt_fn != GpioAltFnUnused) {
        // Four bits per pin, eight pins per register: pin 10 is in AFR[1] at shift 8.
        VelaReg32& afr = p->AFR[n / 8];
        const uint32_t shift = 4u * (n % 8);
        afr = (afr & ~(0xFu << shift)) | (static_cast<uint32_t>(alt_fn) << shift);
    }
    p->OSPEEDR = (p->OSPEEDR & ~(3u << (2 * n))) | (static_cast<uint32_t>(speed) << (2 * n));
    const bool open_drain = mode == GpioModeOutputOpenDrain || mode == GpioModeAltFunctionOpenDrain;
    p->OTYPER = open_drain ? (p->OTYPER | bit) : (p->OTYPER & ~bit);
    p->PUPDR = (p->PUPDR & ~(3u << (2 * n))) | (static_cast<uint32_t>(pull) << (2 * n));
    // The mode goes last, so the pin switches over with its speed, output type and pull already
    // set.
    p->MODER = (p->MODER & ~(3u << (2 * n))) | (moder_code(mode) << (2 * n));

    VelaReg32& exticr = EXTI->EXTICR[n / 4];
    const uint32_t shift = EXTI_EXTICR_FIELD_Pos(n);
    if (is_interrupt(mode) || is_event(mode)) {
        exticr = (exticr & ~EXTI_EXTICR_FIELD_Msk(n)) | (port << shift);
        EXTI->RTSR1 = rises(mode) ? (EXTI->RTSR1 | bit) : (EXTI->RTSR1 & ~bit);
        EXTI->FTSR1 = falls(mode) ? (EXTI->FTSR1 | bit) : (EXTI->FTSR1 & ~bit);
        // An interrupt mode unmasks the line even if no callback is registered yet; line_handler
        // copes with an empty slot.
        EXTI->IMR1 = is_interrupt(mode) ? (EXTI->IMR1 | bit) : (EXTI->IMR1 & ~bit);
        EXTI->EMR1 = is_event(mode) ? (EXTI->EMR1 | bit) : (EXTI->EMR1 & ~bit);
    } else if (((exticr & EXTI_EXTICR_FIELD_Msk(n)) >> shift) == port) {
        // Only when the line follows this port: the same line may serve the pin of that
        // number on another port (PA6 and PC6 share line 6).
        EXTI->RTSR1 &= ~bit;
        EXTI->FTSR1 &= ~bit;
        EXTI->IMR1 &= ~bit;
        EXTI->EMR1 &= ~bit;
    }
    VELA_CRITICAL_EXIT();
}

void vela_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    vela_hal_gpio_init_ex(gpio, mode, pull, speed, GpioAltFnUnused);
}

void vela_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
    vela_hal_gpio_init_ex(gpio, mode, GpioPullNo, GpioSpeedLow, GpioAltFnUnused);
}

// BSRR sets pins by its low half and resets them by its high half, so one store changes this pin
// alone and needs no critical section. Pin 0x0040 written low is 0x00400000.
void vela_hal_gpio_write(const GpioPin* gpio, bool state) {
    gpio->port->BSRR = state ? gpio->pin : static_cast<uint32_t>(gpio->pin) << 16;
}

bool vela_hal_gpio_read(const GpioPin* gpio) {
    return (gpio->port->IDR & gpio->pin) != 0;
}

void vela_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx) {
    vela_check(gpio);
    vela_check(cb);
    const uint8_t n = pin_number(gpio);
    VELA_CRITICAL_ENTER();
    // One owner per line. The edges are chosen by the init functions; nothing here selects them.
    vela_check(g_lines[n].callback == NULL);
    g_lines[n].callback = cb;
    g_lines[n].context = ctx;
    EXTI->IMR1 |= 1u << n;
    VELA_CRITICAL_EXIT();
}

void vela_hal_gpio_remove_int_callback(const GpioPin* gpio) {
    vela_check(gpio);
    const uint8_t n = pin_number(gpio);
    VELA_CRITICAL_ENTER();
    // The edge selection is left alone, so a later add needs no new init.
    EXTI->IMR1 &= ~(1u << n);
    g_lines[n].callback = NULL;
    g_lines[n].context = NULL;
    VELA_CRITICAL_EXIT();
}

void vela_hal_gpio_enable_int_callback(const GpioPin* gpio) {
    vela_check(gpio);
    const uint8_t n = pin_number(gpio);
    VELA_CRITICAL_ENTER();
    EXTI->IMR1 |= 1u << n;
    VELA_CRITICAL_EXIT();
}

// The slot keeps its callback, so enabling the line again resumes the calls, while a second add
// still fails its check.
void vela_hal_gpio_disable_int_callback(const GpioPin* gpio) {
    vela_check(gpio);
    const uint8_t n = pin_number(gpio);
    VELA_CRITICAL_ENTER();
    EXTI->IMR1 &= ~(1u << n);
    VELA_CRITICAL_EXIT();
}

uint8_t vela_hal_gpio_get_pin_num(const GpioPin* gpio) {
    vela_check(gpio);
    return pin_number(gpio);
}

extern "C" {
// The handler names and C linkage must match the vector table, or the default handlers would run
// instead.
void EXTI0_IRQHandler(void) {
    line_handler(0);
}
void EXTI1_IRQHandler(void) {
    line_handler(1);
}
void EXTI2_IRQHandler(void) {
    line_handler(2);
}
void EXTI3_IRQHandler(void) {
    line_handler(3);
}
void EXTI4_IRQHandler(void) {
    line_handler(4);
}
void EXTI5_IRQHandler(void) {
    line_handler(5);
}
void EXTI6_IRQHandler(void) {
    line_handler(6);
}
void EXTI7_IRQHandler(void) {
    line_handler(7);
}
void EXTI8_IRQHandler(void) {
    line_handler(8);
}
void EXTI9_IRQHandler(void) {
    line_handler(9);
}
void EXTI10_IRQHandler(void) {
    line_handler(10);
}
void EXTI11_IRQHandler(void) {
    line_handler(11);
}
void EXTI12_IRQHandler(void) {
    line_handler(12);
}
void EXTI13_IRQHandler(void) {
    line_handler(13);
}
void EXTI14_IRQHandler(void) {
    line_handler(14);
}
void EXTI15_IRQHandler(void) {
    line_handler(15);
}
}
