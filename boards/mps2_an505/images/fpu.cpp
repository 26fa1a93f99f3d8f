// Two floating-point threads and an integer thread of equal priority, switched by the SysTick
// time slice. Each floating-point round loads all 32 single registers with the thread's own
// pattern, spins until the integer thread has run (so the thread was preempted with live FPU
// state, and the other FPU thread may have run as well), then stores the registers back; any
// register that changed meanwhile was lost in a context switch.
#include <core/log.h>
#include <core/thread.h>
#include <firmware_applications.h>
#include <mps2_an505.h>

#include <FreeRTOS.h>
#include <task.h>

namespace {

constexpr char kTag[] = "QemuFpu";
constexpr uint32_t kRounds = 20;
constexpr uint32_t kSpinBound = 200000000u; // loop turns before a round counts as not preempted

volatile uint32_t integer_turns;        // advanced only while the integer thread runs
volatile uint32_t integer_terms = 1000; // read at run time: the sum is not folded away
// The integer thread ends by itself once both floating-point threads are done: the threads are
// reaped by "Init", which runs below them and would starve while the integer thread spins.
volatile uint32_t fpu_threads_done;

struct FpuJob {
    uint32_t seed;
    uint32_t corrupted;
    uint32_t unpreempted;
};

// Loads s0-s31 from in, waits for *turns to change (or the bound), stores s0-s31 to out.
// Returns the turns left of the bound (0: never preempted).
uint32_t fpu_round(const uint32_t* in, uint32_t* out, const volatile uint32_t* turns) {
    uint32_t budget = kSpinBound;
    uint32_t first;
    uint32_t now;
    __asm volatile("vldmia %[in], {s0-s31}      \n"
                   "ldr %[first], [%[turns]]     \n"
                   "1: ldr %[now], [%[turns]]    \n"
                   "cmp %[now], %[first]         \n"
                   "bne 2f                       \n"
                   "subs %[budget], %[budget], #1\n"
                   "bne 1b                       \n"
                   "2: vstmia %[out], {s0-s31}   \n"
                   : [budget] "+r"(budget), [first] "=&r"(first), [now] "=&r"(now)
                   : [in] "r"(in), [out] "r"(out), [turns] "r"(turns)
                   : "memory",
                     "cc",
                     "s0",
                     "s1",
                     "s2",
                     "s3",
                     "s4",
                     "s5",
                     "s6",
                     "s7",
                     "s8",
                     "s9",
                     "s10",
                     "s11",
                     "s12",
                     "s13",
                     "s14",
                     "s15",
                     "s16",
                     "s17",
                     "s18",
                     "s19",
                     "s20",
                     "s21",
                     "s22",
                     "s23",
                     "s24",
                     "s25",
                     "s26",
                     "s27",
                     "s28",
                     "s29",
                     "s30",
                     "s31");
    return budget;
}

int32_t fpu_thread(void* context) {
    auto* job = static_cast<FpuJob*>(context);
    uint32_t in[32];
    uint32_t out[32];
    for (uint32_t round = 0; round < kRounds; round++) {
        for (uint32_t i = 0; i < 32; i++)
            in[i] = job->seed ^ (round << 8) ^ i;
        if (fpu_round(in, out, &integer_turns) == 0)
            job->unpreempted++;
        for (uint32_t i = 0; i < 32; i++)
            if (out[i] != in[i])
                job->corrupted++;
    }
    fpu_threads_done = fpu_threads_done + 1;
    return 0;
}

// Integer work whose result is known: the sum 1..n, checked against n(n+1)/2 every turn.
int32_t integer_thread(void*) {
    uint32_t wrong = 0;
    uint32_t turns = 0;
    while (fpu_threads_done < 2) {
        uint32_t sum = 0;
        const uint32_t n = integer_terms;
        for (uint32_t k = 1; k <= n; k++)
            sum += k;
        if (sum != 500500u)
            wrong++;
        turns++;
        integer_turns = turns;
    }
    vela_log_print_format(
        VelaLogLevelInfo,
        kTag,
        "integer: %lu turns, %lu wrong sums",
        (unsigned long)turns,
        (unsigned long)wrong);
    return 0;
}

int32_t fpu_service(void*) {
    static FpuJob a{0x3f800000u, 0, 0};
    static FpuJob b{0xc0400000u, 0, 0};
    VelaThread* fa = vela_thread_alloc_ex("FpuA", 1024, fpu_thread, &a);
    VelaThread* fb = vela_thread_alloc_ex("FpuB", 1024, fpu_thread, &b);
    VelaThread* in = vela_thread_alloc_ex("Integer", 1024, integer_thread, nullptr);
    vela_thread_set_priority(fa, VelaThreadPriorityLow);
    vela_thread_set_priority(fb, VelaThreadPriorityLow);
    vela_thread_set_priority(in, VelaThreadPriorityLow);
    vela_thread_start(in);
    vela_thread_start(fa);
    vela_thread_start(fb);
    vela_thread_join(fa);
    vela_thread_join(fb);
    vela_thread_join(in);
    vela_log_print_format(
        VelaLogLevelInfo,
        kTag,
        "fpu A: %lu rounds, %lu corrupted, %lu not preempted",
        (unsigned long)kRounds,
        (unsigned long)a.corrupted,
        (unsigned long)a.unpreempted);
    vela_log_print_format(
        VelaLogLevelInfo,
        kTag,
        "fpu B: %lu rounds, %lu corrupted, %lu not preempted",
        (unsigned long)kRounds,
        (unsigned long)b.corrupted,
        (unsigned long)b.unpreempted);
    mps2_an505_exit(0);
}

} // namespace

const KestrelInternalApplication KESTREL_SERVICES[1] = {
    {fpu_service, "QemuFpu", "qemu_fpu", 2048, KestrelInternalApplicationFlagDefault},
};
const size_t KESTREL_SERVICES_COUNT = 1;
const KestrelInternalOnStartHook KESTREL_ON_SYSTEM_START[1] = {};
const size_t KESTREL_ON_SYSTEM_START_COUNT = 0;
