/* Register access on the simulated device.
 * A register is a proxy object that is never stored to: its own address is the device address of
 * the register, and every read or write is handed to the simulator's bus, which routes it to the
 * peripheral model mapped there (costing device time and giving pending interrupts a chance to
 * run). The same peripheral structs and the same driver source therefore work on both targets. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
uint32_t vela_reg_read(uintptr_t address, unsigned size);
void vela_reg_write(uintptr_t address, uint32_t value, unsigned size);
/* The modify step of a read-modify-write, between its read and its write: costs the ALU
 * instruction and is a point where an interrupt can be taken. */
void vela_reg_modify_step(void);

/* Memory-like regions (flash array, OTP, system memory, backup SRAM): reads and writes of single
 * words go through the bus like registers; vela_mem_ptr gives direct access for bulk reads of the
 * flash array and for backup SRAM, which is plain memory. */
uint32_t vela_mem_read32(uint32_t address);
uint16_t vela_mem_read16(uint32_t address);
uint8_t vela_mem_read8(uint32_t address);
void vela_mem_write32(uint32_t address, uint32_t value);
void* vela_mem_ptr(uint32_t address);
/* Device address of a host pointer returned by vela_mem_ptr (0 when it is none). */
uint32_t vela_mem_address_of(const void* ptr);
/* The 32-bit address under which the image's own code or data (a function, a constant text, a
 * static record) is stored or reported: on the device the address itself; here its offset in the
 * executable, which stays the same from run to run as the host loads it at a random base. */
uint32_t vela_mem_image_address(const void* object);
/* The bus address a peripheral's own DMA engine is given for a buffer in RAM (heap or stack).
 * Here firmware RAM is host memory, so the buffer is entered in a small window table that the
 * DMA-capable models resolve; the low two bits are kept, so alignment checks still see them. */
uint32_t vela_mem_dma_address(const void* buffer);

/* The RAM the linker leaves to the heap on the device (end of .bss to 1 KiB below the top of
 * RAM); here the same size at the same device addresses, where the simulator maps the device's
 * RAM in the host process (so heap pointers are the device's own). */
void* vela_mem_heap_start(void);
size_t vela_mem_heap_size(void);

/* Processor intrinsics (CMSIS names). */
void __disable_irq(void);
void __enable_irq(void);
uint32_t __get_PRIMASK(void);
void __set_PRIMASK(uint32_t primask);
uint32_t __get_BASEPRI(void);
void __set_BASEPRI(uint32_t basepri);
void __set_BASEPRI_MAX(uint32_t basepri);
uint32_t __get_IPSR(void);
uint32_t __get_CONTROL(void);
void __set_CONTROL(uint32_t control);
void __WFI(void);
void __WFE(void);
void __SEV(void);
void __NOP(void);
void __DSB(void);
void __ISB(void);
void __DMB(void);
void __BKPT(uint32_t value);

/* Starts another image from its vector table (stack pointer from word 0, entry from word 1);
 * never returns. Here the simulated MCU leaves this image: the boot ends like a reset. */
__attribute__((noreturn)) void vela_cpu_start_image(uint32_t vector_table);
#ifdef __cplusplus
}

template <typename T> struct VelaRegT {
    T unused_; /* gives the proxy the register's size; never read or written */

    VelaRegT() = delete;
    VelaRegT(const VelaRegT&) = delete;
    VelaRegT& operator=(const VelaRegT&) = delete;

    uintptr_t address() const { return reinterpret_cast<uintptr_t>(this); }
    operator T() const { return static_cast<T>(vela_reg_read(address(), sizeof(T))); }
    VelaRegT& operator=(T value) {
        vela_reg_write(address(), value, sizeof(T));
        return *this;
    }
    /* A read-modify-write is three steps on the core (load, ALU, store): an interrupt can be
     * taken between the read and the write, and what its handler writes is then overwritten. */
    VelaRegT& operator|=(T value) { return modify(static_cast<T>(T(*this) | value)); }
    VelaRegT& operator&=(T value) { return modify(static_cast<T>(T(*this) & value)); }
    VelaRegT& operator^=(T value) { return modify(static_cast<T>(T(*this) ^ value)); }

  private:
    VelaRegT& modify(T value) {
        vela_reg_modify_step();
        return *this = value;
    }

  public:
};

typedef VelaRegT<uint32_t> VelaReg32;
typedef VelaRegT<uint16_t> VelaReg16;
typedef VelaRegT<uint8_t> VelaReg8;
static_assert(sizeof(VelaReg32) == 4 && sizeof(VelaReg16) == 2 && sizeof(VelaReg8) == 1);

/* Narrow access to a 32-bit register (data registers written byte-wide, as SPI TXDR). */
static inline void vela_reg_write8(VelaReg32* reg, uint8_t value) {
    vela_reg_write(reg->address(), value, 1);
}
static inline uint8_t vela_reg_read8(const VelaReg32* reg) {
    return static_cast<uint8_t>(vela_reg_read(reg->address(), 1));
}
static inline void vela_reg_write16(VelaReg32* reg, uint16_t value) {
    vela_reg_write(reg->address(), value, 2);
}
static inline uint16_t vela_reg_read16(const VelaReg32* reg) {
    return static_cast<uint16_t>(vela_reg_read(reg->address(), 2));
}
#endif
