/* Where the firmware's console output goes: printf, vprintf, puts and putchar write to the log's
 * raw output (vela_log_tx, every log sink), unformatted and in the order written.
 * print_init is called once after vela_log_init, before the scheduler; the output may then be
 * used from any thread. Before print_init the text is dropped. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void print_init(void);

#ifdef __cplusplus
}
#endif
