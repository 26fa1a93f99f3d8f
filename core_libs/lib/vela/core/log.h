/* Logging: tagged, levelled lines and raw bytes handed to a list of sinks (log handlers).
 * Any thread may log; a whole line is written under the recursive log mutex, so lines never
 * interleave. From an interrupt (or with interrupts masked) formatted lines are dropped and raw
 * bytes go out only while nobody holds the mutex (the crash report's path).
 * A null handler callback, a null text for vela_log_puts or a level above Trace crash. */
#pragma once

#include <core/common_defines.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VelaLogLevelDefault = 0,
    VelaLogLevelNone = 1,
    VelaLogLevelError = 2,
    VelaLogLevelWarn = 3,
    VelaLogLevelInfo = 4,
    VelaLogLevelDebug = 5,
    VelaLogLevelTrace = 6,
} VelaLogLevel;

typedef void (*VelaLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

/* Two handlers are the same when both fields are equal. */
typedef struct {
    VelaLogHandlerCallback callback;
    void* context;
} VelaLogHandler;

/* Level Info, the mutex, no sinks. Before anything logs (vela_init). */
void vela_log_init(void);
/* False when an equal handler is present already; the newest sink is called first. */
bool vela_log_add_handler(VelaLogHandler handler);
/* Removes every equal handler; true when one was removed. */
bool vela_log_remove_handler(VelaLogHandler handler);
/* Default is stored as Info. */
void vela_log_set_level(VelaLogLevel level);
VelaLogLevel vela_log_get_level(void);

/* One line: "<tick> <colour>[<letter>][<tag>] \x1b[0m<message>\r\n"; dropped when level is
 * above the current level. */
void vela_log_print_format(VelaLogLevel level, const char* tag, const char* format, ...);

/* The same line for an interrupt handler that cannot return to a thread (a clock failure about to
 * reset): vela_log_print_format refuses interrupts, so this one is built on the stack and sent in
 * one raw write, dropped whole (never interleaved) while a thread is writing a line. The text is
 * cut to fit a line of 128 bytes. */
void vela_log_print_line_raw(VelaLogLevel level, const char* tag, const char* text);

/* Unformatted output, no level filter, no line prefix. */
void vela_log_tx(const uint8_t* data, size_t size);
void vela_log_puts(const char* text);
/* Unsigned decimal / lower-case hexadecimal, no prefix, no leading zeros. */
void vela_log_putu32(uint32_t value);
void vela_log_puthex32(uint32_t value);

#ifdef __cplusplus
}
#endif
