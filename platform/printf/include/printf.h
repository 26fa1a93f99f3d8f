/* Formatted print for all firmware text: printf, sprintf, snprintf, vsnprintf, vsprintf, vprintf,
 * puts and putchar under their standard names, with the C conventions plus %b (binary, flags as
 * for %u/%x, "0b" prefix with #) and %p as eight upper-case hexadecimal digits (the low 32 bits of
 * the pointer on a 64-bit host).
 * Any thread or interrupt may call the buffer forms; they keep no state and return, as C99 says,
 * the length the full text would have (a negative value only when it would exceed INT_MAX).
 * printf, vprintf, puts and putchar write to the output hook (dropped while none is set).
 * Notes: %lc and %ls are not supported (l is ignored for c and s); %Lf prints with double
 * precision; unknown conversions print their character. Floating conversions round exactly
 * (round-half-even on the binary value) and use about 0.5 KiB of stack. */
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Receives printf/vprintf/puts/putchar output in chunks. Set once by the core (the log's raw
 * output); null drops the text. */
typedef void (*PrintfOutput)(const char* data, size_t size);
void printf_set_output(PrintfOutput output);

#ifdef __cplusplus
}
#endif
