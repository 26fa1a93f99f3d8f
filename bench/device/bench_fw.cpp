/*
 * Provides two stateless device workloads: a CRC that only computes, and a transmitter that spins
 * on status flags.
 */
#include "bench_fw.h"

#include <stm32u5xx.h>

extern "C" {

uint32_t bench_fw_crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // Negating the low bit gives an all-ones or all-zero mask, applying the polynomial without
        // a branch.
        for (int b = 0; b < 8; ++b)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void bench_fw_poll_send(uintptr_t usart_base, const uint8_t* data, size_t size) {
    USART_TypeDef* usart = reinterpret_cast<USART_TypeDef*>(usart_base);
    for (size_t i = 0; i < size; ++i) {
        while (!(usart->ISR & USART_ISR_TXE_TXFNF)) {
        }
        WRITE_REG(usart->TDR, data[i]);
    }
    while (!(usart->ISR & USART_ISR_TC)) {
    }
}

} // extern "C"
