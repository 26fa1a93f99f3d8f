/* Firmware-side work of the benchmarks: a compute-heavy loop and a polled serial transmitter,
 * built as firmware so that they cost device time as firmware does. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* CRC-32 (reflected, polynomial 0xEDB88320) of size bytes, bit by bit: pure computation. */
uint32_t bench_fw_crc32(const uint8_t* data, size_t size);

/* Sends size bytes of data through the USART whose registers are at usart_base, polling the
 * transmit-FIFO-not-full flag before every byte, then waits for transmission complete. */
void bench_fw_poll_send(uintptr_t usart_base, const uint8_t* data, size_t size);

#ifdef __cplusplus
}
#endif
