#include "vela_hal_random.h"

#include <core/check.h>
#include <core/common_defines.h>
#include <core/mutex.h>
#include <stdlib.h>
#include <stm32u5xx.h>
#include <vela_hal_bus.h>

namespace {

VelaMutex* random_mutex = NULL;

/* Words to read and drop after a seed error, as the reference manual's recovery asks. */
constexpr uint32_t kSeedErrorDiscard = 12;

uint32_t read_value(void) {
    for (;;) {
        uint32_t sr = RNG->SR;
        if (sr & RNG_SR_CEIS) {
            /* The RNG clock was too slow for a while: clear and keep waiting. */
            WRITE_REG(RNG->SR, sr & ~RNG_SR_CEIS);
            continue;
        }
        if (sr & RNG_SR_SEIS) {
            WRITE_REG(RNG->SR, sr & ~RNG_SR_SEIS);
            for (uint32_t i = 0; i < kSeedErrorDiscard; ++i)
                (void)READ_REG(RNG->DR);
            continue;
        }
        if (sr & RNG_SR_DRDY)
            return RNG->DR;
    }
}

} // namespace

void vela_hal_random_init(void) {
    SET_BIT(RCC->CR, RCC_CR_HSI48ON);
    while (!(RCC->CR & RCC_CR_HSI48RDY)) {
    }
    MODIFY_REG(RCC->CCIPR2, RCC_CCIPR2_RNGSEL, 0u); /* HSI48 */
    vela_hal_bus_enable(VelaHalBusRNG);
    random_mutex = vela_mutex_alloc(VelaMutexTypeNormal);
    srand(vela_hal_random_get());
}

uint32_t vela_hal_random_get(void) {
    vela_check(random_mutex);
    vela_check(vela_mutex_acquire(random_mutex, VelaWaitForever) == VelaStatusOk);
    SET_BIT(RNG->CR, RNG_CR_RNGEN);
    uint32_t value = read_value();
    CLEAR_BIT(RNG->CR, RNG_CR_RNGEN);
    vela_check(vela_mutex_release(random_mutex) == VelaStatusOk);
    return value;
}
