// Preemption points at firmware memory accesses. On the host target the firmware libraries are
// compiled with the compiler's thread-sanitizer instrumentation (cmake/vela.cmake) but linked
// without its runtime: the compiler calls these entry points before every load, store and atomic
// operation, and they are ours. Each one costs nothing (computation is charged per basic block);
// it only asks whether an interrupt is waiting for this access (one load and compare), so that an
// interrupt due inside a block can land between a load and the store that follows it, as it can
// between an LDR and an STR on the device.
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

} // extern "C"

namespace {

inline void access_point() {
    if (__builtin_expect(vela_access_countdown != 0, 0))
        vela_access_point_slow();
}

} // namespace

extern "C" {

#define VELA_ACCESS(name)                                                                          \
    void name(void*) {                                                                             \
        access_point();                                                                            \
    }
VELA_ACCESS(__tsan_read1)
VELA_ACCESS(__tsan_read2)
VELA_ACCESS(__tsan_read4)
VELA_ACCESS(__tsan_read8)
VELA_ACCESS(__tsan_read16)
VELA_ACCESS(__tsan_write1)
VELA_ACCESS(__tsan_write2)
VELA_ACCESS(__tsan_write4)
VELA_ACCESS(__tsan_write8)
VELA_ACCESS(__tsan_write16)
VELA_ACCESS(__tsan_unaligned_read2)
VELA_ACCESS(__tsan_unaligned_read4)
VELA_ACCESS(__tsan_unaligned_read8)
VELA_ACCESS(__tsan_unaligned_read16)
VELA_ACCESS(__tsan_unaligned_write2)
VELA_ACCESS(__tsan_unaligned_write4)
VELA_ACCESS(__tsan_unaligned_write8)
VELA_ACCESS(__tsan_unaligned_write16)
#undef VELA_ACCESS

void __tsan_read_range(void*, size_t) {
    access_point();
}
void __tsan_write_range(void*, size_t) {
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
void __tsan_func_exit(void) {}

// Atomic operations: a preemption point, then the operation itself. One host thread runs every
// firmware flow, so the strongest order is always right; the order argument is not needed.
#define VELA_ATOMICS(bits, T)                                                                      \
    T __tsan_atomic##bits##_load(const volatile T* a, int) {                                       \
        access_point();                                                                            \
        return __atomic_load_n(a, __ATOMIC_SEQ_CST);                                               \
    }                                                                                              \
    void __tsan_atomic##bits##_store(volatile T* a, T v, int) {                                    \
        access_point();                                                                            \
        __atomic_store_n(a, v, __ATOMIC_SEQ_CST);                                                  \
    }                                                                                              \
    T __tsan_atomic##bits##_exchange(volatile T* a, T v, int) {                                    \
        access_point();                                                                            \
        return __atomic_exchange_n(a, v, __ATOMIC_SEQ_CST);                                        \
    }                                                                                              \
    T __tsan_atomic##bits##_fetch_add(volatile T* a, T v, int) {                                   \
        access_point();                                                                            \
        return __atomic_fetch_add(a, v, __ATOMIC_SEQ_CST);                                         \
    }                                                                                              \
    T __tsan_atomic##bits##_fetch_sub(volatile T* a, T v, int) {                                   \
        access_point();                                                                            \
        return __atomic_fetch_sub(a, v, __ATOMIC_SEQ_CST);                                         \
    }                                                                                              \
    T __tsan_atomic##bits##_fetch_and(volatile T* a, T v, int) {                                   \
        access_point();                                                                            \
        return __atomic_fetch_and(a, v, __ATOMIC_SEQ_CST);                                         \
    }                                                                                              \
    T __tsan_atomic##bits##_fetch_or(volatile T* a, T v, int) {                                    \
        access_point();                                                                            \
        return __atomic_fetch_or(a, v, __ATOMIC_SEQ_CST);                                          \
    }                                                                                              \
    T __tsan_atomic##bits##_fetch_xor(volatile T* a, T v, int) {                                   \
        access_point();                                                                            \
        return __atomic_fetch_xor(a, v, __ATOMIC_SEQ_CST);                                         \
    }                                                                                              \
    T __tsan_atomic##bits##_fetch_nand(volatile T* a, T v, int) {                                  \
        access_point();                                                                            \
        return __atomic_fetch_nand(a, v, __ATOMIC_SEQ_CST);                                        \
    }                                                                                              \
    int __tsan_atomic##bits##_compare_exchange_strong(volatile T* a, T* c, T v, int, int) {        \
        access_point();                                                                            \
        return __atomic_compare_exchange_n(a, c, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);    \
    }                                                                                              \
    int __tsan_atomic##bits##_compare_exchange_weak(volatile T* a, T* c, T v, int, int) {          \
        access_point();                                                                            \
        return __atomic_compare_exchange_n(a, c, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);    \
    }                                                                                              \
    T __tsan_atomic##bits##_compare_exchange_val(volatile T* a, T c, T v, int, int) {              \
        access_point();                                                                            \
        __atomic_compare_exchange_n(a, &c, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);          \
        return c;                                                                                  \
    }
VELA_ATOMICS(8, uint8_t)
VELA_ATOMICS(16, uint16_t)
VELA_ATOMICS(32, uint32_t)
VELA_ATOMICS(64, uint64_t)
#undef VELA_ATOMICS

void __tsan_atomic_thread_fence(int) {
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
void __tsan_atomic_signal_fence(int) {
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
}

} // extern "C"
