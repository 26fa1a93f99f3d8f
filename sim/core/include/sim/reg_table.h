// A peripheral model's register block, declared as a table in place of a hand-written switch:
// per register its offset, reset value, the bits a write stores, the bits a written 1 clears, and
// hooks for what a read computes and what a write does.
//
// Contract:
// - Offsets are word-aligned and unique, and a bit is either writable or write-1-to-clear; a table
//   that breaks this ends the boot with a simulation error when it is built (our own misuse).
// - A 1- or 2-byte access sees and changes only its own byte lanes: a read returns those lanes
//   (shifted down), a write stores or clears bits only there (a write-only register holds 0, so
//   its hook gets the written bytes in their lanes and zeros elsewhere).
// - A write: the stored value becomes (old & ~writable) | (written & writable), less the
//   write-1-to-clear bits written as 1; pre_write may change that (return `old` to refuse the
//   write); then post_write runs with the bus value. Reads return read() when given, else the
//   stored value.
// - An offset without a register reads 0 and ignores writes (Unmapped::Ignore) or ends the boot
//   with a simulation error naming the block and the offset (Unmapped::Error).
// - Model logic and the control face read and change the stored words through get() and at();
//   no hook runs there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

struct RegDecl {
    uint32_t offset = 0;
    const char* name = "";
    uint32_t reset = 0;
    uint32_t writable = 0;                                           // bits a write stores
    uint32_t w1c = 0;                                                // bits a written 1 clears
    std::function<uint32_t()> read;                                  // the value a read sees
    std::function<uint32_t(uint32_t old, uint32_t next)> pre_write;  // what is stored
    std::function<void(uint32_t written, unsigned size)> post_write; // after the store
    bool read_has_effect = false; // a read changes the device (pops a FIFO): never fast-forwarded
};

// A plain register: every bit stored, no hooks.
inline RegDecl stored_register(uint32_t offset, const char* name, uint32_t reset = 0) {
    return {.offset = offset, .name = name, .reset = reset, .writable = ~0u};
}

class RegisterTable {
  public:
    enum class Unmapped { Ignore, Error };

    RegisterTable(std::string block, std::vector<RegDecl> regs, Unmapped unmapped);

    // The bus face (offset from the block's base; size 1, 2 or 4).
    uint32_t read(uint32_t offset, unsigned size);
    void write(uint32_t offset, uint32_t value, unsigned size);
    bool read_is_pure(uint32_t offset) const;
    bool mapped(uint32_t offset) const;

    // Every register back to its reset value.
    void reset();
    // The stored word of the register at offset; an offset without a register is a simulation
    // error.
    uint32_t get(uint32_t offset) const;
    uint32_t& at(uint32_t offset);

  private:
    struct Reg {
        RegDecl decl;
        uint32_t value;
    };
    const Reg* find(uint32_t offset) const;
    Reg* find(uint32_t offset);
    [[noreturn]] void no_register(uint32_t offset, const char* what) const;

    std::string block_;
    std::vector<Reg> regs_;
    std::vector<int> index_; // word number -> position in regs_, -1 for none
    Unmapped unmapped_;
};

} // namespace sim
