/* Integer parsing with C-like prefixes ("0x" hexadecimal, "0b" binary, "0" octal). Pure: any
 * thread or interrupt may call; a null text or result pointer fails vela_check. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,
    StrintParseAbsentError = 2,
    StrintParseOverflowError = 3,
} StrintParseError;

/* Skips leading white space and one '+'; a '-' or a second sign is StrintParseSignError. base 0
 * takes the base from the prefix (default 10); with an explicit base a matching prefix is
 * skipped. On success stores the value and, if end is not null, the position after the last
 * digit. */
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);

#ifdef __cplusplus
}
#endif
