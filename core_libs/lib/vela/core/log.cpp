// The logger. See log.h for the contract.
#include <core/log.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/mutex.h>
#include <core/vela_string.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Hands log output to a linked list of sinks, each called with the bytes and its own context. All
// output ends in vela_log_tx, which walks the list under the recursive mutex or, in interrupts and
// with interrupts masked, without it and only when it has no owner. vela_log_print_format holds
// the mutex across several such calls to keep its pieces together, whereas vela_log_print_line_raw
// builds the line on the stack and makes a single call. Until vela_log_init has stored a mutex in
// the shared vela_log, output is dropped and changing the handler list crashes.
typedef struct VelaLogHandlerNode {
    VelaLogHandler handler;
    struct VelaLogHandlerNode* next;
} VelaLogHandlerNode;

typedef struct {
    uint8_t log_level; /* VelaLogLevel */
    VelaMutex* mutex;
    VelaLogHandlerNode* tx_handlers;
} VelaLogParams;

static VelaLogParams vela_log = {VelaLogLevelInfo, NULL, NULL};

typedef struct {
    const char* letter;
    const char* colour;
} VelaLogLevelStyle;

// Indexed by the numeric value of VelaLogLevel, so the rows must stay in the order of the enum.
static const VelaLogLevelStyle vela_log_styles[] = {
    {" ", "\x1b[0m"},    /* Default */
    {" ", "\x1b[0m"},    /* None */
    {"E", "\x1b[0;31m"}, /* Error */
    {"W", "\x1b[0;33m"}, /* Warn */
    {"I", "\x1b[0;32m"}, /* Info */
    {"D", "\x1b[0;34m"}, /* Debug */
    {"T", "\x1b[0;35m"}, /* Trace */
};

// Before the scheduler runs nobody can hold the mutex for long, and nothing may block.
static uint32_t lock_timeout(void) {
    // With 0 a contended mutex fails at once: vela_log_tx and the handler functions then crash,
    // vela_log_print_format drops its line. A suspended scheduler counts as not running too.
    return vela_kernel_is_running() ? VelaWaitForever : 0;
}

static void vela_log_call_sinks(const uint8_t* data, size_t size) {
    for (VelaLogHandlerNode* node = vela_log.tx_handlers; node; node = node->next) {
        node->handler.callback(data, size, node->handler.context);
    }
}

void vela_log_init(void) {
    vela_log.log_level = VelaLogLevelInfo;
    // Recursive because vela_log_print_format holds it while vela_log_puts takes it again through
    // vela_log_tx.
    vela_log.mutex = vela_mutex_alloc(VelaMutexTypeRecursive);
    vela_log.tx_handlers = NULL;
}

static bool same_handler(const VelaLogHandler* a, const VelaLogHandler* b) {
    return a->callback == b->callback && a->context == b->context;
}

bool vela_log_add_handler(VelaLogHandler handler) {
    vela_check(handler.callback);
    vela_check(vela_log.mutex);
    vela_check(vela_mutex_acquire(vela_log.mutex, lock_timeout()) == VelaStatusOk);
    bool added = true;
    for (VelaLogHandlerNode* node = vela_log.tx_handlers; node; node = node->next) {
        if (same_handler(&node->handler, &handler))
            added = false;
    }
    if (added) {
        VelaLogHandlerNode* node = static_cast<VelaLogHandlerNode*>(malloc(sizeof(*node)));
        node->handler = handler;
        node->next = vela_log.tx_handlers;
        // Published complete: the interrupt path walks the list without the mutex.
        vela_log.tx_handlers = node;
    }
    vela_mutex_release(vela_log.mutex);
    return added;
}

bool vela_log_remove_handler(VelaLogHandler handler) {
    vela_check(vela_log.mutex);
    vela_check(vela_mutex_acquire(vela_log.mutex, lock_timeout()) == VelaStatusOk);
    bool removed = false;
    // Points at whichever pointer leads to the current node, so the head and the inner nodes are
    // unlinked in the same way.
    VelaLogHandlerNode** link = &vela_log.tx_handlers;
    while (*link) {
        VelaLogHandlerNode* node = *link;
        if (same_handler(&node->handler, &handler)) {
            *link = node->next;
            free(node);
            removed = true;
        } else {
            // Advances only past a node that stays; after a removal the same link already leads to
            // the successor, which is compared next.
            link = &node->next;
        }
    }
    vela_mutex_release(vela_log.mutex);
    return removed;
}

void vela_log_set_level(VelaLogLevel level) {
    // The cast turns a negative level into a huge one, so this single comparison covers both ends
    // of the range.
    vela_check((uint32_t)level <= VelaLogLevelTrace);
    if (level == VelaLogLevelDefault)
        level = VelaLogLevelInfo;
    vela_log.log_level = (uint8_t)level;
}

VelaLogLevel vela_log_get_level(void) {
    return (VelaLogLevel)vela_log.log_level;
}

void vela_log_print_format(VelaLogLevel level, const char* tag, const char* format, ...) {
    // Higher numbers are more verbose: at Info (4) a Debug line (5) is dropped and an Error line
    // (2) passes.
    if ((uint32_t)level > vela_log.log_level)
        return;
    // No logger yet: there is no sink either.
    if (!vela_log.mutex)
        return;
    // Refused from interrupts: formatted lines are for threads only.
    if (vela_mutex_acquire(vela_log.mutex, lock_timeout()) != VelaStatusOk)
        return;

    const VelaLogLevelStyle* style =
        &vela_log_styles[(uint32_t)level < COUNT_OF(vela_log_styles) ? level : 0];
    VelaString* text = vela_string_alloc();
    vela_string_printf(
        text,
        "%lu %s[%s][%s] \x1b[0m",
        (unsigned long)vela_get_tick(),
        style->colour,
        style->letter,
        tag);
    // The prefix, the message and the line end are separate writes; only the mutex held since
    // above keeps other threads' output from landing between them.
    vela_log_puts(vela_string_get_cstr(text));

    vela_string_reset(text);
    va_list args;
    va_start(args, format);
    vela_string_vprintf(text, format, args);
    va_end(args);
    vela_log_puts(vela_string_get_cstr(text));
    vela_string_free(text);

    vela_log_puts("\r\n");
    vela_mutex_release(vela_log.mutex);
}

void vela_log_print_line_raw(VelaLogLevel level, const char* tag, const char* text) {
    vela_check(tag && text);
    if ((uint32_t)level > vela_log.log_level)
        return;
    const VelaLogLevelStyle* style =
        &vela_log_styles[(uint32_t)level < COUNT_OF(vela_log_styles) ? level : 0];
    char line[128];
    const size_t end = sizeof(line) - 3; // room for "\r\n" and the terminator
    int n = snprintf(
        line,
        end + 1,
        "%lu %s[%s][%s] \x1b[0m%s",
        (unsigned long)vela_get_tick(),
        style->colour,
        style->letter,
        tag,
        text);
    // snprintf returns the length the uncut line would have had. For 200 the size becomes 125, the
    // line end lands at indexes 125 and 126, and 127 bytes go out. A negative result leaves just
    // the line end.
    size_t size = n < 0 ? 0 : ((size_t)n > end ? end : (size_t)n);
    line[size++] = '\r';
    line[size++] = '\n';
    vela_log_tx((const uint8_t*)line, size);
}

void vela_log_tx(const uint8_t* data, size_t size) {
    if (!vela_log.mutex)
        return;
    if (vela_kernel_is_irq_or_masked()) {
        // Whoever holds the mutex is in the middle of a line: drop rather than interleave.
        if (vela_mutex_get_owner(vela_log.mutex) != NULL)
            return;
        // Sinks run here in the interrupt or with interrupts masked, so a sink that blocks cannot
        // be used on this path.
        vela_log_call_sinks(data, size);
        return;
    }
    vela_check(vela_mutex_acquire(vela_log.mutex, lock_timeout()) == VelaStatusOk);
    vela_log_call_sinks(data, size);
    vela_mutex_release(vela_log.mutex);
}

void vela_log_puts(const char* text) {
    vela_check(text);
    vela_log_tx(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

void vela_log_putu32(uint32_t value) {
    char digits[10];
    size_t n = 0;
    do {
        // Digits are filled in from the end of the buffer, lowest first: 305 puts '5', '0' and '3'
        // at indexes 9, 8 and 7, and the output starts at index 7. The loop body runs once even
        // for 0, which prints "0"; the largest value needs all 10 places.
        digits[sizeof(digits) - 1 - n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    vela_log_tx(reinterpret_cast<const uint8_t*>(&digits[sizeof(digits) - n]), n);
}

void vela_log_puthex32(uint32_t value) {
    static const char hex[] = "0123456789abcdef";
    char digits[8];
    size_t n = 0;
    do {
        // Same backward fill, four bits per digit: 0x1A3 goes out as "1a3", and 32 bits fill at
        // most 8 places.
        digits[sizeof(digits) - 1 - n++] = hex[value & 0xF];
        value >>= 4;
    } while (value);
    vela_log_tx(reinterpret_cast<const uint8_t*>(&digits[sizeof(digits) - n]), n);
}
