// Preemption points at firmware memory accesses. On the host target the firmware libraries are
// compiled with the compiler's thread-sanitizer instrumentation (cmake/vela.cmake) but linked
// without its runtime: the compiler calls these entry points before every load, store and atomic
// operation, and they are ours. Each one costs nothing (computation is charged per basic block);
// it only asks whether an interrupt is waiting for this access (one load and compare), so that an
// interrupt due inside a block can land between a load and the store that follows it, as it can
// between an LDR and an STR on the device.
//
// Writes also look at one watched host memory range: a write into it first lets a deferred model
// catch up (sim/deferred.h), so that its DMA reads what was there before.
//
// Here, in the library every firmware library links, so that host programs without the simulated
// CPU link too: there the weak stand-ins below are kept and no interrupt ever waits. The simulated
// CPU (time.cpp) defines the strong countdown and slow path.
#include <cstddef>
#include <cstdint>

extern "C" {

// Accesses left until a waiting interrupt is taken (0: none waits). Set by the simulated CPU.
__attribute__((weak)) uint32_t vela_access_countdown = 0;
__attribute__((weak)) void vela_access_point_slow(void) {
    vela_access_countdown = 0;
}
// The watched range [begin, begin + size) (size 0: none) and what a write into it calls.
__attribute__((weak)) uintptr_t vela_watch_begin = 0;
__attribute__((weak)) uintptr_t vela_watch_size = 0;
__attribute__((weak)) void vela_watch_hit(void) {}

} // extern "C"

namespace {

inline void access_point() {
    if (__builtin_expect(vela_access_countdown != 0, 0))
        vela_access_point_slow();
}

// [p, p + n) meets the watched range (one compare: the sums wrap below begin)
inline void write_point(const volatile void* p, uintptr_t n) {
    access_point();
    if (__builtin_expect(
            reinterpret_cast<uintptr_t>(p) + n - 1 - vela_watch_begin < vela_watch_size + n - 1, 0))
        vela_watch_hit();
}

} // namespace

extern "C" {

#define VELA_ACCESS(name)                                                                          \
    void name(void*) {                                                                             \
        access_point();                                                                            \
    }
#define VELA_WRITE(name, n)                                                                        \
    void name(void* p) {                                                                           \
        write_point(p, n);                                                                         \
    }
VELA_ACCESS(__tsan_read1)
VELA_ACCESS(__tsan_read2)
VELA_ACCESS(__tsan_read4)
VELA_ACCESS(__tsan_read8)
VELA_ACCESS(__tsan_read16)
VELA_WRITE(__tsan_write1, 1)
VELA_WRITE(__tsan_write2, 2)
VELA_WRITE(__tsan_write4, 4)
VELA_WRITE(__tsan_write8, 8)
VELA_WRITE(__tsan_write16, 16)
VELA_ACCESS(__tsan_unaligned_read2)
VELA_ACCESS(__tsan_unaligned_read4)
VELA_ACCESS(__tsan_unaligned_read8)
VELA_ACCESS(__tsan_unaligned_read16)
VELA_WRITE(__tsan_unaligned_write2, 2)
VELA_WRITE(__tsan_unaligned_write4, 4)
VELA_WRITE(__tsan_unaligned_write8, 8)
VELA_WRITE(__tsan_unaligned_write16, 16)
#undef VELA_WRITE
#undef VELA_ACCESS

void __tsan_read_range(void*, long) {
    access_point();
}
void __tsan_write_range(void* p, long n) {
    if (n > 0)
        write_point(p, uintptr_t(n));
    else
        access_point();
}
// A virtual call loads the object's table pointer.
void __tsan_vptr_read(void*) {
    access_point();
}
void __tsan_vptr_update(void*, void*) {
    access_point();
}

// Called from each instrumented object's constructor: nothing to set up.
void __tsan_init(void) {}
void __tsan_func_entry(void*) {}
void __tsan_func_exit(void*) {}

// Atomic operations: a preemption point, then the operation itself. One host thread runs every
// firmware flow, so the strongest order is always right; the order argument is not needed. The
// parameter types are those the compiler declares for these entry points.
#define VELA_ATOMICS(bits, T)                                                                      \
    T __tsan_atomic##bits##_load(const volatile void* a, int) {                                    \
        access_point();                                                                            \
        return __atomic_load_n(static_cast<const volatile T*>(a), __ATOMIC_SEQ_CST);               \
    }                                                                                              \
    void __tsan_atomic##bits##_store(volatile void* a, T v, int) {                                 \
        write_point(a, sizeof(T));                                                                 \
        __atomic_store_n(static_cast<volatile T*>(a), v, __ATOMIC_SEQ_CST);                        \
    }                                                                                              \
    T __tsan_atomic##bits##_exchange(volatile void* a, T v, int) {                                 \
        write_point(a, sizeof(T));                                                                 \
        return __atomic_exchange_n(static_cast<volatile T*>(a), v, __ATOMIC_SEQ_CST);              \
    }                                                                                              \
    VELA_FETCH(bits, T, add)                                                                       \
    VELA_FETCH(bits, T, sub)                                                                       \
    VELA_FETCH(bits, T, and)                                                                       \
    VELA_FETCH(bits, T, or)                                                                        \
    VELA_FETCH(bits, T, xor)                                                                       \
    VELA_FETCH(bits, T, nand)                                                                      \
    bool __tsan_atomic##bits##_compare_exchange_strong(volatile void* a, void* c, T v, int, int) { \
        write_point(a, sizeof(T));                                                                 \
        return __atomic_compare_exchange_n(                                                        \
            static_cast<volatile T*>(a),                                                           \
            static_cast<T*>(c),                                                                    \
            v,                                                                                     \
            false,                                                                                 \
            __ATOMIC_SEQ_CST,                                                                      \
            __ATOMIC_SEQ_CST);                                                                     \
    }                                                                                              \
    bool __tsan_atomic##bits##_compare_exchange_weak(                                              \
        volatile void* a, void* c, T v, int s, int f) {                                            \
        /* never fails spuriously: the strong form serves */                                       \
        return __tsan_atomic##bits##_compare_exchange_strong(a, c, v, s, f);                       \
    }                                                                                              \
    T __tsan_atomic##bits##_compare_exchange_val(volatile void* a, T c, T v, int, int) {           \
        write_point(a, sizeof(T));                                                                 \
        __atomic_compare_exchange_n(                                                               \
            static_cast<volatile T*>(a), &c, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);        \
        return c;                                                                                  \
    }
#define VELA_FETCH(bits, T, op)                                                                    \
    T __tsan_atomic##bits##_fetch_##op(volatile void* a, T v, int) {                               \
        write_point(a, sizeof(T));                                                                 \
        return __atomic_fetch_##op(static_cast<volatile T*>(a), v, __ATOMIC_SEQ_CST);              \
    }
VELA_ATOMICS(8, uint8_t)
VELA_ATOMICS(16, uint16_t)
VELA_ATOMICS(32, uint32_t)
VELA_ATOMICS(64, uint64_t)
#undef VELA_FETCH
#undef VELA_ATOMICS

void __tsan_atomic_thread_fence(int) {
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
void __tsan_atomic_signal_fence(int) {
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
}

} // extern "C"
