/* Register access on the device: registers are plain volatile memory. */
#pragma once

#include <stddef.h>
#include <stdint.h>

/* Implements register and memory access for the real chip, where an address is the thing itself:
   each helper casts it and makes one volatile access of the stated width. It offers the names the
   simulator's header also declares, so drivers compile unchanged against either. The heap helpers
   turn two linker symbols into a start and a size, and the processor intrinsics each wrap a single
   instruction. */
typedef volatile uint32_t VelaReg32;
typedef volatile uint16_t VelaReg16;
typedef volatile uint8_t VelaReg8;

/* The cast makes the bus access one byte wide. Assigning to `*reg` would store 32 bits, which a
   data register that counts bytes per access would take differently. */
static inline void vela_reg_write8(VelaReg32* reg, uint8_t value) {
    *(volatile uint8_t*)reg = value;
}
static inline uint8_t vela_reg_read8(const VelaReg32* reg) {
    return *(const volatile uint8_t*)reg;
}
static inline void vela_reg_write16(VelaReg32* reg, uint16_t value) {
    *(volatile uint16_t*)reg = value;
}
static inline uint16_t vela_reg_read16(const VelaReg32* reg) {
    return *(const volatile uint16_t*)reg;
}

static inline uint32_t vela_mem_read32(uint32_t address) {
    return *(const volatile uint32_t*)address;
}
static inline uint16_t vela_mem_read16(uint32_t address) {
    return *(const volatile uint16_t*)address;
}
static inline uint8_t vela_mem_read8(uint32_t address) {
    return *(const volatile uint8_t*)address;
}
static inline void vela_mem_write32(uint32_t address, uint32_t value) {
    *(volatile uint32_t*)address = value;
}
static inline void* vela_mem_ptr(uint32_t address) {
    return (void*)address;
}
static inline uint32_t vela_mem_address_of(const void* ptr) {
    return (uint32_t)ptr;
}
static inline uint32_t vela_mem_image_address(const void* object) {
    return (uint32_t)object;
}
static inline uint32_t vela_mem_dma_address(const void* buffer) {
    return (uint32_t)buffer;
}

#ifdef __cplusplus
extern "C" {
#endif
extern uint8_t _ebss[];   /* end of zero-initialised data (linker) */
extern uint8_t _estack[]; /* top of the image's RAM (linker) */
#ifdef __cplusplus
}
#endif
/* Rounds the end of .bss up to an 8-byte boundary: 0x20001235 + 7 = 0x2000123C, masked to
   0x20001238. An aligned address stays as it is. */
static inline void* vela_mem_heap_start(void) {
    return (void*)(((uintptr_t)_ebss + 7u) & ~(uintptr_t)7u);
}
static inline size_t vela_mem_heap_size(void) {
    /* Keeps the top 1024 bytes out of the heap. The subtraction is unsigned, so .bss must end
       below that reserve or the size wraps to a huge value. */
    return (size_t)((uintptr_t)_estack - 1024u - (uintptr_t)vela_mem_heap_start());
}

/* The "memory" clobber stops the compiler from moving memory accesses across the masking
   instruction, which would let them leak out of a critical section. */
#define __disable_irq() __asm volatile("cpsid i" ::: "memory")
#define __enable_irq() __asm volatile("cpsie i" ::: "memory")
static inline uint32_t __get_PRIMASK(void) {
    uint32_t r;
    __asm volatile("mrs %0, primask" : "=r"(r));
    return r;
}
static inline void __set_PRIMASK(uint32_t v) {
    __asm volatile("msr primask, %0" ::"r"(v) : "memory");
}
static inline uint32_t __get_BASEPRI(void) {
    uint32_t r;
    __asm volatile("mrs %0, basepri" : "=r"(r));
    return r;
}
static inline void __set_BASEPRI(uint32_t v) {
    __asm volatile("msr basepri, %0" ::"r"(v) : "memory");
}
/* The core accepts this write only when it tightens the mask, so a nested section cannot lower the
   level set by an outer one. */
static inline void __set_BASEPRI_MAX(uint32_t v) {
    __asm volatile("msr basepri_max, %0" ::"r"(v) : "memory");
}
static inline uint32_t __get_IPSR(void) {
    uint32_t r;
    __asm volatile("mrs %0, ipsr" : "=r"(r));
    return r;
}
static inline uint32_t __get_CONTROL(void) {
    uint32_t r;
    __asm volatile("mrs %0, control" : "=r"(r));
    return r;
}
static inline void __set_CONTROL(uint32_t v) {
    __asm volatile("msr control, %0" ::"r"(v) : "memory");
}
#define __WFI() __asm volatile("wfi")
#define __WFE() __asm volatile("wfe")
#define __SEV() __asm volatile("sev")
#define __NOP() __asm volatile("nop")
#define __DSB() __asm volatile("dsb 0xF" ::: "memory")
#define __ISB() __asm volatile("isb 0xF" ::: "memory")
#define __DMB() __asm volatile("dmb 0xF" ::: "memory")
#define __BKPT(value) __asm volatile("bkpt " #value)

/* Starts another image from its vector table (stack pointer from word 0, entry from word 1). */
static inline __attribute__((noreturn)) void vela_cpu_start_image(uint32_t vector_table) {
    uint32_t sp = *(const volatile uint32_t*)vector_table;
    uint32_t pc = *(const volatile uint32_t*)(vector_table + 4u);
    /* Both values are already in registers and the two instructions share one asm block, so
       nothing can use the old stack between the switch of MSP and the jump. */
    __asm volatile("msr msp, %0\n\tbx %1" ::"r"(sp), "r"(pc) : "memory");
    __builtin_unreachable();
}
