/*
 * Registers a callback through which the printf library's output reaches the raw log as bytes.
 */
#include "print.h"

#include <core/log.h>

#include <printf.h>

#include <stdint.h>

namespace {
void print_output(const char* data, size_t size) {
    vela_log_tx(reinterpret_cast<const uint8_t*>(data), size);
}
} // namespace

extern "C" void print_init(void) {
    printf_set_output(print_output);
}
