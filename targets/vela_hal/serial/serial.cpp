/* The serial driver: one U(S)ART, polled transmit, interrupt receive. */
#include "vela_hal_serial_i.h"

#include <core/check.h>
#include <core/common_defines.h>
#include <core/critical.h>
#include <core/thread.h>
#include <stdlib.h>
#include <vela_hal_bus.h>
#include <vela_hal_cpu.h>
#include <vela_hal_resources.h>

// An entry is non-null exactly between init and deinit of that port; the other calls find their
// state here through the handle's id.
VelaHalSerial* vela_hal_serial[VelaHalSerialIdMax] = {};

// Indexed by VelaHalSerialId, so the rows must stay in the order of that enum. A NULL pin is one
// the board does not provide, and the pin helpers skip it. Only the USART1 row has RTS and CTS, so
// flow control has an effect on that port alone.
const VelaHalSerialResources vela_hal_serial_resources[VelaHalSerialIdMax] = {
    {USART1,
     GpioAltFn7,
     {&gpio_usart1_tx, &gpio_usart1_rx, &gpio_usart1_rts, &gpio_usart1_cts},
     VelaHalInterruptIdUsart1,
     25,
     24,
     VelaHalBusUSART1,
     false,
     RCC_CCIPR1_USART1SEL_Pos},
    {USART2,
     GpioAltFn7,
     {&gpio_usart2_tx, &gpio_usart2_rx, NULL, NULL},
     VelaHalInterruptIdUsart2,
     27,
     26,
     VelaHalBusUSART2,
     false,
     RCC_CCIPR1_USART2SEL_Pos},
    {USART3,
     GpioAltFn7,
     {NULL, NULL, NULL, NULL},
     VelaHalInterruptIdUsart3,
     29,
     28,
     VelaHalBusUSART3,
     false,
     RCC_CCIPR1_USART3SEL_Pos},
    {UART4,
     GpioAltFn8,
     {NULL, NULL, NULL, NULL},
     VelaHalInterruptIdUart4,
     31,
     30,
     VelaHalBusUART4,
     false,
     RCC_CCIPR1_UART4SEL_Pos},
    {UART5,
     GpioAltFn8,
     {NULL, NULL, NULL, NULL},
     VelaHalInterruptIdUart5,
     33,
     32,
     VelaHalBusUART5,
     false,
     RCC_CCIPR1_UART5SEL_Pos},
    {USART6,
     GpioAltFn7,
     {&gpio_log_usart_tx, &gpio_log_usart_rx, NULL, NULL},
     VelaHalInterruptIdUsart6,
     122,
     121,
     VelaHalBusUSART6,
     true,
     RCC_CCIPR2_USART6SEL_Pos},
};

namespace {

/* A time limit on the cycle counter; elapsed cycles are accumulated so the counter's wrap
 * (26 s at 160 MHz) does not matter as long as it is polled. */
struct Deadline {
    bool forever;
    uint32_t last;
    uint64_t elapsed;
    // In CPU cycles: 100 ms at 160 cycles per microsecond is 16,000,000. The product is formed in
    // 64 bits because longer limits exceed 32.
    uint64_t limit;

    explicit Deadline(uint32_t timeout_ms)
        : forever(timeout_ms == VelaWaitForever), last(vela_hal_cpu_get_cycle_count()), elapsed(0),
          limit(uint64_t(timeout_ms) * 1000u * vela_hal_cpu_get_cycles_per_us()) {}

    // Each call adds the cycles since the previous one, so it has to be called at least once per
    // counter period. A limit of 0 has expired at the first call.
    bool expired() {
        if (forever)
            return false;
        uint32_t now = vela_hal_cpu_get_cycle_count();
        // The unsigned difference is right across a wrap: last 0xFFFFFFF0 and now 0x10 add 32
        // cycles.
        elapsed += uint32_t(now - last);
        last = now;
        return elapsed >= limit;
    }
};

// Returns NULL for a valid id whose port is not initialized; the caller decides whether that is an
// error. Deinit accepts it, the others stop on it.
VelaHalSerial* serial_of(VelaHalSerialHandle* handle) {
    vela_check(handle);
    vela_check(handle->id < VelaHalSerialIdMax);
    return vela_hal_serial[handle->id];
}

/* The reconfiguring calls name their misuse. */
VelaHalSerial* serial_checked(VelaHalSerialHandle* handle) {
    if (!handle)
        vela_crash("Serial: handle is NULL");
    // An id outside the table is treated as a port that is not initialized, so the array is never
    // read past its end.
    VelaHalSerial* serial = handle->id < VelaHalSerialIdMax ? vela_hal_serial[handle->id] : NULL;
    if (!serial)
        vela_crash("Serial: handle is not initialized");
    return serial;
}

// Analog mode disconnects the pin from the port and is the resting state for unused lines. NULL is
// accepted because most rows of the resource table lack some pins.
void pin_analog(const GpioPin* pin) {
    if (pin)
        vela_hal_gpio_init(pin, GpioModeAnalog, GpioPullNo, GpioSpeedLow);
}

void pin_alt(const GpioPin* pin, GpioPull pull, GpioAltFn alt_fn) {
    if (pin)
        vela_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, pull, GpioSpeedHigh, alt_fn);
}

void wait_enabled_acks(USART_TypeDef* usart) {
    /* Only the directions that are on acknowledge. */
    uint32_t cr1 = usart->CR1;
    // With only TE set this waits for TEACK alone; asking for both would never finish. With
    // neither set, want is 0 and the loop ends at once.
    uint32_t want =
        ((cr1 & USART_CR1_TE) ? USART_ISR_TEACK : 0) | ((cr1 & USART_CR1_RE) ? USART_ISR_REACK : 0);
    while ((usart->ISR & want) != want) {
    }
}

/* Clearing UE stops the transmitter at once: let what is already in the FIFO and the shift
 * register leave the wire first. */
void drain_tx(USART_TypeDef* usart) {
    // Transmission can only complete while both UE and TE are set, so otherwise there is nothing
    // to wait for. The wait has no time limit: with CTS flow control it lasts until the other side
    // lets the data through.
    if ((usart->CR1 & (USART_CR1_UE | USART_CR1_TE)) == (USART_CR1_UE | USART_CR1_TE)) {
        while (!(usart->ISR & USART_ISR_TC)) {
        }
    }
}

/* Clears UE while a register that is only writable with the port disabled changes; the frames
 * already written leave whole at the old settings. */
struct SuspendGuard {
    VelaHalSerialHandle* handle;
    // Remembers the state on entry so that a port that was off stays off. This matters in init,
    // which configures the port through the same setters before UE is set for the first time.
    bool was_enabled;
    explicit SuspendGuard(VelaHalSerialHandle* h)
        : handle(h), was_enabled(vela_hal_serial_is_enabled(h)) {
        if (was_enabled) {
            // Drain must precede the suspend, since a cleared UE would cut the frame on the wire.
            drain_tx(serial_checked(handle)->periph_ptr);
            vela_hal_serial_suspend(handle);
        }
    }
    // Runs when the setter's scope ends, after its register writes, and turns the port on again
    // only if the constructor turned it off.
    ~SuspendGuard() {
        if (was_enabled)
            vela_hal_serial_resume(handle);
    }
};

// One row of the prescaler search: it applies to quotients up to q_max, code is the value for
// PRESC and divider is the division that code selects.
struct PrescalerStep {
    uint32_t q_max;
    uint32_t code;
    uint32_t divider;
};
// Rows must ascend in q_max because the search takes the first that fits. The last row accepts any
// quotient, which guarantees that the search ends.
constexpr PrescalerStep kPrescalers[] = {
    {0, 0, 1},
    {1, 1, 2},
    {3, 2, 4},
    {5, 3, 6},
    {7, 4, 8},
    {9, 5, 10},
    {11, 6, 12},
    {15, 7, 16},
    {31, 8, 32},
    {63, 9, 64},
    {127, 10, 128},
    {UINT32_MAX, 11, 256},
};
// The reverse of kPrescalers, indexed by the PRESC field: code 7 gives 16. All 16 values of the
// field have an entry, so the lookup needs no range check. Keep both tables in step.
constexpr uint32_t kPrescalerDividers[16] = {
    1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256, 256, 256, 256, 256};

// The baud rate arithmetic takes the port's clock to be the core clock, which is why SYSCLK is
// selected as the kernel clock below. Choosing another source would make both setting and reading
// the rate wrong.
uint32_t core_clock_hz() {
    return vela_hal_cpu_get_cycles_per_us() * 1000000u;
}

// The port's kernel clock is SYSCLK (selection 1); then its bus clock goes on.
void select_kernel_clock_and_enable(VelaHalSerialId id) {
    const VelaHalSerialResources& r = vela_hal_serial_resources[id];
    // A reference, so that the change below reaches the register itself; the selection fields are
    // spread over two registers.
    VelaReg32& ccipr = r.clock_sel_in_ccipr2 ? RCC->CCIPR2 : RCC->CCIPR1;
    // The field is two bits wide: both are cleared and the lower one is set, leaving the
    // neighbouring ports' selections alone.
    MODIFY_REG(ccipr, 3u << r.clock_sel_pos, 1u << r.clock_sel_pos);
    vela_hal_bus_enable(r.bus);
}

} // namespace

// Brings a port up as 8 data bits, no parity, one stop bit, both directions, no flow control. The
// handle is kept by pointer and must outlive the port; a second init without a deinit in between
// is stopped by the check below.
void vela_hal_serial_init(VelaHalSerialHandle* handle, uint32_t baud_rate) {
    vela_check(handle);
    if (handle->id >= VelaHalSerialIdMax)
        vela_crash("Invalid serial id");
    vela_check(vela_hal_serial[handle->id] == NULL);

    VelaHalSerial* serial = (VelaHalSerial*)malloc(sizeof(VelaHalSerial));
    serial->handle = handle;
    serial->periph_ptr = vela_hal_serial_resources[handle->id].periph;
    // Has to be registered before the setters run, because they look the port up in this table.
    vela_hal_serial[handle->id] = serial;

    // The port's registers do not respond until its bus clock is on, so this precedes every
    // register access.
    select_kernel_clock_and_enable(handle->id);

    vela_hal_serial_set_transfer_direction(handle, VelaHalSerialDirectionTxRx);
    vela_hal_serial_set_config(
        handle,
        VelaHalSerialConfigDataBits8,
        VelaHalSerialConfigParityNone,
        VelaHalSerialConfigStopBits_1);
    vela_hal_serial_set_baud_rate(handle, baud_rate);
    vela_hal_serial_set_hw_flow_control(handle, VelaHalSerialHwFlowControlNone);

    USART_TypeDef* usart = serial->periph_ptr;
    MODIFY_REG(usart->CR3, USART_CR3_TXFTCFG | USART_CR3_RXFTCFG, 0u); /* one eighth */
    // FIFOEN can only be written while UE is clear, so it has to come before the enable.
    SET_BIT(usart->CR1, USART_CR1_FIFOEN);
    SET_BIT(usart->CR1, USART_CR1_UE);
    // Both acknowledges are certain to come, since TxRx was selected above.
    while ((usart->ISR & (USART_ISR_TEACK | USART_ISR_REACK)) !=
           (USART_ISR_TEACK | USART_ISR_REACK)) {
    }

    // Starts with empty FIFOs, so that nothing picked up while the line settled is taken for data.
    vela_hal_serial_clear(handle, VelaHalSerialDirectionTxRx);
}

// Undoes init; a port that is not initialized is left alone, so calling it twice does no harm. The
// handle itself belongs to the caller and is not freed.
void vela_hal_serial_deinit(VelaHalSerialHandle* handle) {
    VelaHalSerial* serial = serial_of(handle);
    if (!serial)
        return;
    USART_TypeDef* usart = serial->periph_ptr;
    drain_tx(usart); // the end of the log when its port is taken
    CLEAR_BIT(usart->CR1, USART_CR1_UE);
    const VelaHalSerialGpio& gpio = vela_hal_serial_resources[handle->id].gpio;
    pin_analog(gpio.tx);
    pin_analog(gpio.rx);
    pin_analog(gpio.rts);
    pin_analog(gpio.cts);
    // Comes after the last register access, as the port cannot be reached without its bus clock.
    vela_hal_bus_disable(vela_hal_serial_resources[handle->id].bus);
    // The table entry goes before the memory, so it never points to a freed block.
    vela_hal_serial[handle->id] = NULL;
    free(serial);
}

bool vela_hal_serial_is_enabled(VelaHalSerialHandle* handle) {
    VelaHalSerial* serial = serial_checked(handle);
    return READ_BIT(serial->periph_ptr->CR1, USART_CR1_UE) != 0;
}

// Stops the port without waiting for pending output. A caller that wants the last frames intact
// has to drain first, as SuspendGuard does.
void vela_hal_serial_suspend(VelaHalSerialHandle* handle) {
    USART_TypeDef* usart = serial_checked(handle)->periph_ptr;
    CLEAR_BIT(usart->CR1, USART_CR1_UE);
    while ((usart->ISR & (USART_ISR_TEACK | USART_ISR_REACK)) ==
           (USART_ISR_TEACK | USART_ISR_REACK)) {
    }
}

void vela_hal_serial_resume(VelaHalSerialHandle* handle) {
    USART_TypeDef* usart = serial_checked(handle)->periph_ptr;
    SET_BIT(usart->CR1, USART_CR1_UE);
    // Returns only when the active directions are ready, so the caller can send or receive
    // straight away.
    wait_enabled_acks(usart);
}

// Translates all three settings into register bits before touching the port, so an invalid value
// crashes with the old configuration still in place.
void vela_hal_serial_set_config(
    VelaHalSerialHandle* handle,
    VelaHalSerialConfigDataBits data_bits,
    VelaHalSerialConfigParity parity,
    VelaHalSerialConfigStopBits stop_bits) {
    USART_TypeDef* usart = serial_checked(handle)->periph_ptr;

    uint32_t word;
    switch (data_bits) {
    case VelaHalSerialConfigDataBits7:
        // The two length bits M1 and M0 are apart in CR1: 10 means 7 bits, 00 means 8 and 01 means
        // 9. The length includes the parity bit, so 8 bits with parity carry 7 bits of data.
        word = USART_CR1_M1;
        break;
    case VelaHalSerialConfigDataBits8:
        word = 0;
        break;
    case VelaHalSerialConfigDataBits9:
        word = USART_CR1_M0;
        break;
    default:
        vela_crash("Serial: Invalid data bits");
    }
    uint32_t parity_bits;
    switch (parity) {
    case VelaHalSerialConfigParityNone:
        parity_bits = 0;
        break;
    case VelaHalSerialConfigParityEven:
        parity_bits = USART_CR1_PCE;
        break;
    case VelaHalSerialConfigParityOdd:
        parity_bits = USART_CR1_PCE | USART_CR1_PS;
        break;
    default:
        vela_crash("Serial: Invalid parity");
    }
    uint32_t stop;
    switch (stop_bits) {
    case VelaHalSerialConfigStopBits_0_5:
        // The STOP codes do not follow the length: 00 is 1 bit, 01 is 0.5, 10 is 2 and 11 is 1.5.
        stop = USART_CR2_STOP_0;
        break;
    case VelaHalSerialConfigStopBits_1:
        stop = 0;
        break;
    case VelaHalSerialConfigStopBits_1_5:
        stop = USART_CR2_STOP_0 | USART_CR2_STOP_1;
        break;
    case VelaHalSerialConfigStopBits_2:
        stop = USART_CR2_STOP_1;
        break;
    default:
        vela_crash("Serial: Invalid stop bits");
    }

    // The frame format bits in CR1 and CR2 may only change while UE is clear; the guard holds it
    // clear until the function returns.
    SuspendGuard guard(handle);
    // The parity interrupt is on only when parity is checked; it is what brings a parity error to
    // the interrupt handler.
    uint32_t peie = parity == VelaHalSerialConfigParityNone ? 0 : USART_CR1_PEIE;
    MODIFY_REG(
        usart->CR1,
        USART_CR1_M | USART_CR1_PCE | USART_CR1_PS | USART_CR1_PEIE,
        word | parity_bits | peie);
    MODIFY_REG(usart->CR2, USART_CR2_STOP, stop);
}

// Connects the pins of the active directions and parks the others. No SuspendGuard is needed, as
// TE and RE may change while the port is enabled.
void vela_hal_serial_set_transfer_direction(
    VelaHalSerialHandle* handle, VelaHalSerialDirection direction) {
    USART_TypeDef* usart = serial_checked(handle)->periph_ptr;
    const VelaHalSerialResources& res = vela_hal_serial_resources[handle->id];
    switch (direction) {
    case VelaHalSerialDirectionNone:
        pin_analog(res.gpio.tx);
        pin_analog(res.gpio.rx);
        CLEAR_BIT(usart->CR1, USART_CR1_TE | USART_CR1_RE);
        break;
    case VelaHalSerialDirectionTx:
        pin_alt(res.gpio.tx, GpioPullNo, res.alt_fn);
        pin_analog(res.gpio.rx);
        MODIFY_REG(usart->CR1, USART_CR1_TE | USART_CR1_RE, USART_CR1_TE);
        break;
    case VelaHalSerialDirectionRx:
        pin_analog(res.gpio.tx);
        // The idle level of a serial line is high; the pull-up keeps an unconnected input from
        // looking like a start bit.
        pin_alt(res.gpio.rx, GpioPullUp, res.alt_fn);
        MODIFY_REG(usart->CR1, USART_CR1_TE | USART_CR1_RE, USART_CR1_RE);
        break;
    case VelaHalSerialDirectionTxRx:
        pin_alt(res.gpio.tx, GpioPullNo, res.alt_fn);
        pin_alt(res.gpio.rx, GpioPullUp, res.alt_fn);
        SET_BIT(usart->CR1, USART_CR1_TE | USART_CR1_RE);
        break;
    default:
        vela_crash("Serial: Invalid transfer direction");
    }
}

void vela_hal_serial_set_hw_flow_control(
    VelaHalSerialHandle* handle, VelaHalSerialHwFlowControl mode) {
    VelaHalSerial* serial = serial_of(handle);
    vela_check(serial);
    vela_check(mode <= VelaHalSerialHwFlowControlRtsCts);
    const VelaHalSerialResources& res = vela_hal_serial_resources[handle->id];
    // Ports without both lines ignore the request silently, which lets init call this for any
    // port.
    if (!res.gpio.rts || !res.gpio.cts)
        return;
    USART_TypeDef* usart = serial->periph_ptr;

    // RTSE and CTSE are only writable while the port is disabled.
    SuspendGuard guard(handle);
    switch (mode) {
    case VelaHalSerialHwFlowControlNone:
        pin_analog(res.gpio.rts);
        pin_analog(res.gpio.cts);
        CLEAR_BIT(usart->CR3, USART_CR3_RTSE | USART_CR3_CTSE);
        break;
    case VelaHalSerialHwFlowControlRts:
        pin_alt(res.gpio.rts, GpioPullNo, res.alt_fn);
        pin_analog(res.gpio.cts);
        MODIFY_REG(usart->CR3, USART_CR3_RTSE | USART_CR3_CTSE, USART_CR3_RTSE);
        break;
    case VelaHalSerialHwFlowControlCts:
        /* CTS-only: the line as a plain input with pull-up; nothing here uses this mode. */
        pin_analog(res.gpio.rts);
        vela_hal_gpio_init(res.gpio.cts, GpioModeInput, GpioPullUp, GpioSpeedHigh);
        MODIFY_REG(usart->CR3, USART_CR3_RTSE | USART_CR3_CTSE, USART_CR3_CTSE);
        break;
    case VelaHalSerialHwFlowControlRtsCts:
        pin_alt(res.gpio.rts, GpioPullNo, res.alt_fn);
        // CTS is active low, so with the pull-up a missing or unpowered peer holds back the
        // transmitter.
        pin_alt(res.gpio.cts, GpioPullUp, res.alt_fn);
        SET_BIT(usart->CR3, USART_CR3_RTSE | USART_CR3_CTSE);
        break;
    }
}

bool vela_hal_serial_is_baud_rate_supported(VelaHalSerialHandle* handle, uint32_t baud_rate) {
    vela_check(handle);
    // The upper limit is what 160 MHz allows with eight samples per bit: 160 / 8 = 20 Mbaud. The
    // range is the same for every port.
    return baud_rate >= 10 && baud_rate <= 20000000;
}

// Picks the oversampling, then the smallest prescaler from the table, then the rounded divisor. At
// 160 MHz, 230400 baud needs no prescaler and gives BRR = 694.
void vela_hal_serial_set_baud_rate(VelaHalSerialHandle* handle, uint32_t baud_rate) {
    vela_check(vela_hal_serial_is_baud_rate_supported(handle, baud_rate));
    VelaHalSerial* serial = serial_of(handle);
    vela_check(serial);
    USART_TypeDef* usart = serial->periph_ptr;

    uint32_t f = core_clock_hz();
    // Sixteen samples per bit reach only 160 / 16 = 10 Mbaud, so faster rates use eight.
    bool over8 = baud_rate > 10000000;
    // Estimates how far the undivided divisor exceeds the 16 bits of BRR. For 10 baud at 160 MHz,
    // 16,000,000 >> 16 is 244, which selects the division by 256 and leaves a divisor of 62500.
    // With eight samples the divisor is twice as large, hence the shift by 15.
    uint32_t q = over8 ? (f / baud_rate) >> 15 : (f / baud_rate) >> 16;
    const PrescalerStep* step = kPrescalers;
    while (q > step->q_max)
        ++step;

    uint32_t g = f / step->divider;
    uint32_t brr;
    if (over8) {
        // With eight samples the divisor is 2 * g / baud; adding half the rate rounds to the
        // nearest value.
        uint32_t d = (uint32_t)((2ull * g + baud_rate / 2) / baud_rate);
        // In this mode BRR keeps the low four bits shifted right by one, with bit 3 clear. For 12
        // Mbaud at 160 MHz, d is 27 (0x1B) and BRR becomes 0x15.
        brr = (d & 0xFFF0u) | ((d & 0xFu) >> 1);
    } else {
        brr = (g + baud_rate / 2) / baud_rate;
    }

    /* BRR, PRESC and OVER8 are only writable while the port is disabled. */
    SuspendGuard guard(handle);
    MODIFY_REG(usart->CR1, USART_CR1_OVER8, over8 ? USART_CR1_OVER8 : 0u);
    WRITE_REG(usart->PRESC, step->code);
    WRITE_REG(usart->BRR, brr & 0xFFFFu);
}

// Computes the rate from the registers, so it returns what the port really runs at, not what was
// asked for: BRR 694 at 160 MHz yields 230547 for a request of 230400.
uint32_t vela_hal_serial_get_baud_rate(VelaHalSerialHandle* handle) {
    VelaHalSerial* serial = serial_of(handle);
    vela_check(serial);
    USART_TypeDef* usart = serial->periph_ptr;
    uint32_t brr = usart->BRR & 0xFFFFu;
    // No rate has been set yet; returning 0 also avoids the division by zero below.
    if (brr == 0)
        return 0;
    uint32_t g = core_clock_hz() / kPrescalerDividers[usart->PRESC & 0xFu];
    if (usart->CR1 & USART_CR1_OVER8) {
        // Undoes the shift made when the rate was set: 0x15 becomes 0x1A. The lowest bit was lost
        // there, so the result can differ slightly.
        uint32_t div = (brr & 0xFFF0u) | ((brr & 0x7u) << 1);
        return div ? (uint32_t)((2ull * g) / div) : 0;
    }
    return g / brr;
}

bool vela_hal_serial_set_auto_baud_rate(
    VelaHalSerialHandle* handle, VelaHalSerialAutoBaudRateMode mode, uint32_t timeout_ms) {
    VelaHalSerial* serial = serial_of(handle);
    vela_check(serial);
    vela_check(mode <= VelaHalSerialAutoBaudRateMode0x55Frame);
    USART_TypeDef* usart = serial->periph_ptr;
    {
        /* CR2 is only writable while the port is disabled. */
        SuspendGuard guard(handle);
        MODIFY_REG(
            usart->CR2,
            USART_CR2_ABRMODE | USART_CR2_ABREN,
            ((uint32_t)mode << USART_CR2_ABRMODE_Pos) | USART_CR2_ABREN);
    }
    // The guard's scope has closed, so the port is enabled again and can measure incoming
    // characters. The time limit starts only now and does not include the drain.
    Deadline deadline(timeout_ms);
    while (!(usart->ISR & USART_ISR_ABRF)) {
        if (deadline.expired())
            break;
        // Detection waits for the other side to send, which may take long; yielding lets other
        // threads run meanwhile.
        vela_thread_yield();
    }
    return !(usart->ISR & USART_ISR_ABRE);
}

// Set this before starting reception: the interrupt handler reads both fields and needs them to
// belong together.
void vela_hal_serial_set_rx_callback(
    VelaHalSerialHandle* handle, VelaHalSerialRxCallback callback, void* context) {
    VelaHalSerial* serial = serial_of(handle);
    vela_check(serial);
    serial->rx_callback = callback;
    serial->rx_callback_context = context;
}

void vela_hal_serial_async_rx_start(VelaHalSerialHandle* handle, bool report_errors) {
    VelaHalSerial* serial = serial_of(handle);
    vela_check(serial);
    USART_TypeDef* usart = serial->periph_ptr;
    // The handler is installed before the interrupt sources are turned on, so the first interrupt
    // already finds it.
    vela_hal_interrupt_set_isr(
        vela_hal_serial_resources[handle->id].irq, vela_hal_serial_irq_callback, handle);
    // CR1 and CR3 are changed by read, modify and write; the critical section keeps anything from
    // altering them in between.
    __VelaCriticalInfo critical = __vela_critical_enter();
    SET_BIT(usart->CR1, USART_CR1_RXNEIE_RXFNEIE);
    // EIE adds interrupts for frame, noise and overrun errors. Passing false does not clear it if
    // an earlier start set it; only the stop call does.
    if (report_errors)
        SET_BIT(usart->CR3, USART_CR3_EIE);
    __vela_critical_exit(critical);
}

void vela_hal_serial_async_rx_stop(VelaHalSerialHandle* handle) {
    VelaHalSerial* serial = serial_of(handle);
    vela_check(serial);
    USART_TypeDef* usart = serial->periph_ptr;
    __VelaCriticalInfo critical = __vela_critical_enter();
    // The sources are switched off before the handler is removed, in one critical section, so no
    // interrupt arrives without a handler.
    CLEAR_BIT(usart->CR1, USART_CR1_RXNEIE_RXFNEIE);
    CLEAR_BIT(usart->CR3, USART_CR3_EIE);
    vela_hal_interrupt_set_isr(vela_hal_serial_resources[handle->id].irq, NULL, NULL);
    __vela_critical_exit(critical);
}

// Collects the causes from one reading of ISR and passes them to the callback in a single call, so
// data and several errors can arrive together. It runs in interrupt context, and the callback with
// it.
void vela_hal_serial_irq_callback(void* context) {
    VelaHalSerialHandle* handle = (VelaHalSerialHandle*)context;
    VelaHalSerial* serial = serial_of(handle);
    vela_check(serial);
    USART_TypeDef* usart = serial->periph_ptr;

    uint32_t isr = usart->ISR;
    uint32_t events = 0;
    // This flag is not cleared here: it drops when the received data is read, so the callback has
    // to empty the FIFO with vela_hal_serial_rx or the interrupt fires again.
    if (isr & USART_ISR_RXNE_RXFNE)
        events |= VelaHalSerialRxEventData;
    if (isr & USART_ISR_FE) {
        // Error flags stay set until their ICR bit is written, and would raise the interrupt
        // again. Zero bits in ICR have no effect, so a plain write clears just this one.
        WRITE_REG(usart->ICR, USART_ICR_FECF);
        events |= VelaHalSerialRxEventFrameError;
    }
    if (isr & USART_ISR_NE) {
        WRITE_REG(usart->ICR, USART_ICR_NECF);
        events |= VelaHalSerialRxEventNoiseError;
    }
    if (isr & USART_ISR_PE) {
        WRITE_REG(usart->ICR, USART_ICR_PECF);
        events |= VelaHalSerialRxEventParityError;
    }
    if (isr & USART_ISR_ORE) {
        WRITE_REG(usart->ICR, USART_ICR_ORECF);
        events |= VelaHalSerialRxEventOverrunError;
    }
    if (serial->rx_callback) {
        serial->rx_callback(handle, (VelaHalSerialRxEvent)events, serial->rx_callback_context);
    }
}

bool vela_hal_serial_rx_available(VelaHalSerialHandle* handle) {
    VelaHalSerial* serial = serial_of(handle);
    vela_check(serial);
    return (serial->periph_ptr->ISR & USART_ISR_RXNE_RXFNE) != 0;
}

// Reading RDR takes the oldest byte out of the FIFO. Check vela_hal_serial_rx_available first,
// since this does not wait; a ninth data bit is dropped by the mask.
uint8_t vela_hal_serial_rx(VelaHalSerialHandle* handle) {
    VelaHalSerial* serial = serial_of(handle);
    vela_check(serial);
    return (uint8_t)(serial->periph_ptr->RDR & 0xFFu);
}

// Returns how many bytes were handed to the port, fewer than buffer_size if time ran out. The last
// of them may still be in the FIFO on return.
size_t vela_hal_serial_tx(
    VelaHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size, uint32_t timeout_ms) {
    VelaHalSerial* serial = serial_of(handle);
    vela_check(serial);
    vela_check(buffer);
    vela_check(buffer_size != 0);
    USART_TypeDef* usart = serial->periph_ptr;

    Deadline deadline(timeout_ms);
    size_t sent = 0;
    while (sent < buffer_size) {
        bool expired = false;
        while (!(usart->ISR & USART_ISR_TXE_TXFNF)) {
            if ((expired = deadline.expired()))
                break;
        }
        // Checked again before each byte so that the limit also holds when the FIFO always has
        // room. A timeout of 0 therefore sends nothing.
        if (expired || deadline.expired())
            break;
        WRITE_REG(usart->TDR, buffer[sent]);
        ++sent;
    }
    return sent;
}

// Discards what is in the FIFOs; unsent bytes are dropped, not transmitted. The direction is used
// as a bit mask, so TxRx clears both.
void vela_hal_serial_clear(VelaHalSerialHandle* handle, VelaHalSerialDirection direction) {
    VelaHalSerial* serial = serial_of(handle);
    vela_check(serial);
    USART_TypeDef* usart = serial->periph_ptr;
    if (direction & VelaHalSerialDirectionTx) {
        WRITE_REG(usart->RQR, USART_RQR_TXFRQ);
        // The request takes effect with a delay; waiting for the empty flag ensures that bytes
        // written afterwards are not flushed too.
        while (!(usart->ISR & USART_ISR_TXFE)) {
        }
    }
    if (direction & VelaHalSerialDirectionRx) {
        WRITE_REG(usart->RQR, USART_RQR_RXFRQ);
        while (usart->ISR & USART_ISR_RXNE_RXFNE) {
        }
    }
}
