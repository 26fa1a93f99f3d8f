/*
 * Drives I2C1 as a polled master shared between threads. Acquire takes the bus mutex, records the
 * owner, turns on the clock and configures pins and controller through callbacks; release undoes
 * this. In between, the transmit and receive calls end in one transaction routine, which insists
 * on the recorded owner and splits the data into chunks the controller can count. Early init must
 * run before the first acquire, because it creates the mutex.
 */
#include "vela_hal_i2c.h"

#include <core/check.h>
#include <core/common_defines.h>
#include <core/log.h>
#include <core/mutex.h>
#include <vela_hal_bus.h>
#include <vela_hal_cpu.h>
#include <vela_hal_gpio.h>
#include <vela_hal_resources.h>

namespace {

constexpr GpioAltFn kI2c1AltFn = (GpioAltFn)4;
// The bus timing is counted in cycles of the clock bus_event selects, so a change of that clock or
// its rate needs a new value.
constexpr uint32_t kTiming = 0x10F02A89;
constexpr size_t kChunk = 255;

VelaMutex* bus_mutex = NULL;

// Adds up 32-bit steps in 64 bits, so limits beyond one wrap of the counter work: at 160 cycles
// per microsecond it wraps after about 26.8 s. expired() must be polled more often than that, or a
// wrap is missed. A limit of 0 has expired at the first poll.
struct Deadline {
    uint32_t last;
    uint64_t elapsed;
    uint64_t limit;
    explicit Deadline(uint32_t timeout_ms)
        : last(vela_hal_cpu_get_cycle_count()), elapsed(0),
          limit(uint64_t(timeout_ms) * 1000u * vela_hal_cpu_get_cycles_per_us()) {}
    bool expired() {
        uint32_t now = vela_hal_cpu_get_cycle_count();
        elapsed += uint32_t(now - last);
        last = now;
        return elapsed >= limit;
    }
};

void bus_event(VelaHalI2cBus* bus, VelaHalI2cBusEvent event) {
    switch (event) {
    case VelaHalI2cBusEventInit:
        bus_mutex = vela_mutex_alloc(VelaMutexTypeNormal);
        bus->current_handle = NULL;
        break;
    case VelaHalI2cBusEventDeinit:
        vela_mutex_free(bus_mutex);
        bus_mutex = NULL;
        break;
    case VelaHalI2cBusEventLock:
        vela_check(vela_mutex_acquire(bus_mutex, VelaWaitForever) == VelaStatusOk);
        break;
    case VelaHalI2cBusEventUnlock:
        vela_check(vela_mutex_release(bus_mutex) == VelaStatusOk);
        break;
    case VelaHalI2cBusEventActivate:
        MODIFY_REG(RCC->CCIPR1, RCC_CCIPR1_I2C1SEL, 0u); /* PCLK1 */
        vela_hal_bus_enable(VelaHalBusI2C1);
        break;
    case VelaHalI2cBusEventDeactivate:
        vela_hal_bus_disable(VelaHalBusI2C1);
        break;
    }
}

void handle_event(VelaHalI2cBusHandle* handle, VelaHalI2cBusHandleEvent event) {
    I2C_TypeDef* i2c = handle->bus->i2c;
    if (event == VelaHalI2cBusHandleEventActivate) {
        vela_hal_gpio_init_ex(
            &gpio_i2c1_sda, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedHigh, kI2c1AltFn);
        vela_hal_gpio_init_ex(
            &gpio_i2c1_scl, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedHigh, kI2c1AltFn);
        /* I2C mode: analog filter on, no digital filter, own address 0 (disabled), ACK on. */
        CLEAR_BIT(i2c->CR1, I2C_CR1_PE);
        // TIMINGR and the filter bits may change only while PE is 0, so PE is set after them.
        MODIFY_REG(i2c->CR1, I2C_CR1_ANFOFF | I2C_CR1_DNF | I2C_CR1_SMBHEN | I2C_CR1_SMBDEN, 0u);
        WRITE_REG(i2c->TIMINGR, kTiming);
        SET_BIT(i2c->CR1, I2C_CR1_PE);
        CLEAR_BIT(i2c->OAR1, I2C_OAR1_OA1EN);
        WRITE_REG(i2c->OAR1, 0u);
        CLEAR_BIT(i2c->CR2, I2C_CR2_NACK);
        SET_BIT(i2c->CR2, I2C_CR2_AUTOEND);
        CLEAR_BIT(i2c->OAR2, I2C_OAR2_OA2EN);
        CLEAR_BIT(i2c->CR1, I2C_CR1_GCEN);
        CLEAR_BIT(i2c->CR1, I2C_CR1_NOSTRETCH);
    } else {
        CLEAR_BIT(i2c->CR1, I2C_CR1_PE);
        // Open-drain outputs at one let go of the bus, so both lines are released before the pins
        // turn analog.
        vela_hal_gpio_init_simple(&gpio_i2c1_sda, GpioModeOutputOpenDrain);
        vela_hal_gpio_init_simple(&gpio_i2c1_scl, GpioModeOutputOpenDrain);
        vela_hal_gpio_write(&gpio_i2c1_sda, true);
        vela_hal_gpio_write(&gpio_i2c1_scl, true);
        vela_hal_gpio_init_simple(&gpio_i2c1_sda, GpioModeAnalog);
        vela_hal_gpio_init_simple(&gpio_i2c1_scl, GpioModeAnalog);
    }
}

// True when all size bytes went through without a NACK, within one time limit for the whole call.
// A non-null rx makes it a read.
bool transaction(
    VelaHalI2cBusHandle* handle,
    uint16_t address,
    bool ten_bit,
    uint8_t* rx,
    const uint8_t* tx,
    size_t size,
    VelaHalI2cBegin begin,
    VelaHalI2cEnd end,
    uint32_t timeout_ms) {
    vela_check(handle);
    vela_check(handle->bus->current_handle == handle);
    vela_check(rx || tx);
    I2C_TypeDef* i2c = handle->bus->i2c;
    bool reading = rx != NULL;
    Deadline deadline(timeout_ms);

    // Restart and resume continue a transfer that holds the bus, so BUSY is expected there and not
    // waited on.
    if (begin == VelaHalI2cBeginStart) {
        while (i2c->ISR & I2C_ISR_BUSY) {
            if (deadline.expired())
                return false;
        }
    }

    size_t done = 0;
    size_t left = size;
    bool first = true;
    bool ok = true;
    // The body runs once even for size 0, so a start still sends the address. 600 bytes go as 255,
    // 255 and 90, the first two with RELOAD.
    do {
        size_t chunk = left > kChunk ? kChunk : left;
        bool last = left <= kChunk;
        /* A pause ends in reload mode: after TC only START or STOP move the controller on, so
         * the resume's byte count would never be taken. */
        uint32_t mode = !last || end == VelaHalI2cEndPause ? I2C_CR2_RELOAD
                        : end == VelaHalI2cEndStop         ? I2C_CR2_AUTOEND
                                                           : 0u;
        uint32_t cr2 = ((uint32_t)chunk << I2C_CR2_NBYTES_Pos) | mode;
        if (first && begin != VelaHalI2cBeginResume) {
            // A 7-bit address comes already shifted left, with bit 0 ignored: device 0x68 is
            // passed as 0xD0.
            uint32_t sadd = ten_bit ? (address & 0x3FFu) : (address & 0xFEu);
            cr2 |= sadd | (ten_bit ? I2C_CR2_ADD10 : 0u) | (reading ? I2C_CR2_RD_WRN : 0u) |
                   I2C_CR2_START;
            WRITE_REG(i2c->CR2, cr2);
        } else {
            // The address and direction in CR2 are kept, so a resume ignores the address it is
            // given. START is cleared so that no repeated start goes out.
            MODIFY_REG(
                i2c->CR2,
                I2C_CR2_NBYTES | I2C_CR2_RELOAD | I2C_CR2_AUTOEND | I2C_CR2_START | I2C_CR2_STOP,
                cr2);
        }
        first = false;

        for (size_t i = 0; i < chunk && ok; ++i) {
            uint32_t ready = reading ? I2C_ISR_RXNE : I2C_ISR_TXIS;
            for (;;) {
                uint32_t isr = i2c->ISR;
                // Ready is tested before the stop: with an automatic stop, the last received byte
                // and STOPF can be pending together, and the byte must still be read.
                if (isr & ready)
                    break;
                /* A stop before the transfer is complete (after a NACK). */
                if ((isr & I2C_ISR_STOPF) || deadline.expired()) {
                    ok = false;
                    break;
                }
            }
            if (!ok)
                break;
            if (reading)
                rx[done] = (uint8_t)(i2c->RXDR & 0xFFu);
            else
                WRITE_REG(i2c->TXDR, tx[done]);
            ++done;
        }
        left -= chunk;
        if (ok && !last) {
            // TCR shows that the chunk is through; the controller then holds the clock low until
            // the next byte count is written.
            while (!(i2c->ISR & I2C_ISR_TCR)) {
                if ((i2c->ISR & I2C_ISR_STOPF) || deadline.expired()) {
                    ok = false;
                    break;
                }
            }
        }
    } while (ok && left > 0);

    /* The end: the stop (automatic, or after a NACK) or the transfer-complete / reload flag. */
    for (;;) {
        uint32_t isr = i2c->ISR;
        if (isr & I2C_ISR_STOPF)
            break;
        if (ok && end != VelaHalI2cEndStop && (isr & (I2C_ISR_TC | I2C_ISR_TCR)))
            break;
        if (deadline.expired()) {
            ok = false;
            break;
        }
    }
    // The data loop cannot see a NACK of the last byte sent, or of the address when size is 0, so
    // the flag is read here.
    if (i2c->ISR & I2C_ISR_NACKF) {
        WRITE_REG(i2c->ICR, I2C_ICR_NACKCF);
        ok = false;
    }
    // A stop flag left set would end the waits of the next transaction too early.
    WRITE_REG(i2c->ICR, I2C_ICR_STOPCF);
    return ok && done == size;
}

} // namespace

VelaHalI2cBus vela_hal_i2c_bus_1 = {I2C1, NULL, bus_event};
VelaHalI2cBusHandle vela_hal_i2c_handle_1 = {&vela_hal_i2c_bus_1, handle_event};

void vela_hal_i2c_init_early(void) {
    vela_hal_i2c_bus_1.callback(&vela_hal_i2c_bus_1, VelaHalI2cBusEventInit);
}

void vela_hal_i2c_deinit_early(void) {
    vela_hal_i2c_bus_1.callback(&vela_hal_i2c_bus_1, VelaHalI2cBusEventDeinit);
}

// The controller is configured at each acquire, so nothing is left to set up here.
void vela_hal_i2c_init(void) {
    vela_log_print_format(VelaLogLevelInfo, "VelaHalI2c", "Init OK");
}

void vela_hal_i2c_acquire(VelaHalI2cBusHandle* handle) {
    vela_check(handle);
    VelaHalI2cBus* bus = handle->bus;
    bus->callback(bus, VelaHalI2cBusEventLock);
    vela_check(bus->current_handle == NULL);
    bus->current_handle = handle;
    // The bus clock must run before the handle event, which writes the controller's registers.
    bus->callback(bus, VelaHalI2cBusEventActivate);
    handle->callback(handle, VelaHalI2cBusHandleEventActivate);
}

void vela_hal_i2c_release(VelaHalI2cBusHandle* handle) {
    vela_check(handle);
    VelaHalI2cBus* bus = handle->bus;
    vela_check(bus->current_handle == handle);
    // The controller is switched off while its clock still runs, and the owner is cleared before
    // the unlock, as the next acquire checks that it is NULL.
    handle->callback(handle, VelaHalI2cBusHandleEventDeactivate);
    bus->callback(bus, VelaHalI2cBusEventDeactivate);
    bus->current_handle = NULL;
    bus->callback(bus, VelaHalI2cBusEventUnlock);
}

bool vela_hal_i2c_tx_ext(
    VelaHalI2cBusHandle* handle,
    uint16_t address,
    bool ten_bit,
    const uint8_t* data,
    size_t size,
    VelaHalI2cBegin begin,
    VelaHalI2cEnd end,
    uint32_t timeout_ms) {
    vela_check(data);
    return transaction(handle, address, ten_bit, NULL, data, size, begin, end, timeout_ms);
}

bool vela_hal_i2c_rx_ext(
    VelaHalI2cBusHandle* handle,
    uint16_t address,
    bool ten_bit,
    uint8_t* data,
    size_t size,
    VelaHalI2cBegin begin,
    VelaHalI2cEnd end,
    uint32_t timeout_ms) {
    vela_check(data);
    return transaction(handle, address, ten_bit, data, NULL, size, begin, end, timeout_ms);
}

bool vela_hal_i2c_tx(
    VelaHalI2cBusHandle* handle,
    uint8_t address,
    const uint8_t* data,
    size_t size,
    uint32_t timeout_ms) {
    // The _ext calls accept 0, which fails at the first wait that is not already satisfied.
    vela_check(timeout_ms != 0);
    return vela_hal_i2c_tx_ext(
        handle, address, false, data, size, VelaHalI2cBeginStart, VelaHalI2cEndStop, timeout_ms);
}

bool vela_hal_i2c_rx(
    VelaHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size, uint32_t timeout_ms) {
    vela_check(timeout_ms != 0);
    return vela_hal_i2c_rx_ext(
        handle, address, false, data, size, VelaHalI2cBeginStart, VelaHalI2cEndStop, timeout_ms);
}

bool vela_hal_i2c_trx(
    VelaHalI2cBusHandle* handle,
    uint8_t address,
    const uint8_t* tx_data,
    size_t tx_size,
    uint8_t* rx_data,
    size_t rx_size,
    uint32_t timeout_ms) {
    // Two full transactions with a stop between, not a repeated start. Each gets the whole
    // timeout, so 100 ms can become 200, and a failed write skips the read.
    return vela_hal_i2c_tx(handle, address, tx_data, tx_size, timeout_ms) &&
           vela_hal_i2c_rx(handle, address, rx_data, rx_size, timeout_ms);
}

bool vela_hal_i2c_read_reg_8(
    VelaHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data, uint32_t timeout_ms) {
    // Passing the address of a by-value parameter is enough, as the transfer is polled and has
    // ended on return.
    return vela_hal_i2c_trx(handle, address, &reg, 1, data, 1, timeout_ms);
}

bool vela_hal_i2c_read_mem(
    VelaHalI2cBusHandle* handle,
    uint8_t address,
    uint8_t mem_addr,
    uint8_t* data,
    size_t len,
    uint32_t timeout_ms) {
    return vela_hal_i2c_trx(handle, address, &mem_addr, 1, data, len, timeout_ms);
}

bool vela_hal_i2c_write_reg_8(
    VelaHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t data, uint32_t timeout_ms) {
    const uint8_t bytes[2] = {reg, data};
    return vela_hal_i2c_tx(handle, address, bytes, sizeof(bytes), timeout_ms);
}

bool vela_hal_i2c_write_reg_16(
    VelaHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint16_t data, uint32_t timeout_ms) {
    // High byte first: register 0x05 and data 0x1234 go out as 05 12 34.
    const uint8_t bytes[3] = {reg, (uint8_t)(data >> 8), (uint8_t)(data & 0xFFu)};
    return vela_hal_i2c_tx(handle, address, bytes, sizeof(bytes), timeout_ms);
}
