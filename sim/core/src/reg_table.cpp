// Declared register blocks (see sim/reg_table.h).
#include <sim/core.h>
#include <sim/reg_table.h>

#include <cstdio>

namespace sim {
namespace {

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%03X", v);
    return b;
}

// The byte lanes an access of `size` bytes at `offset` covers, within its word.
uint32_t lanes_of(uint32_t offset, unsigned size) {
    // An access of four bytes or more covers the whole word whatever its offset. A single byte at
    // offset 5 gives 0xFF00.
    if (size >= 4)
        return ~0u;
    return (size == 1 ? 0xFFu : 0xFFFFu) << (8 * (offset & 3u));
}

} // namespace

RegisterTable::RegisterTable(std::string block, std::vector<RegDecl> regs, Unmapped unmapped)
    : block_(std::move(block)), unmapped_(unmapped) {
    // index_ maps a word number to a position in regs_, with -1 for a word without a register. A
    // register at 0x10 is word 4, so index_ grows to at least five entries.
    for (RegDecl& d : regs) {
        if (d.offset & 3u)
            end_boot(EndReason::Error, block_ + ": register " + d.name + " is not word-aligned");
        if (d.writable & d.w1c)
            end_boot(
                EndReason::Error,
                block_ + ": register " + d.name + " has bits both writable and write-1-to-clear");
        const size_t word = d.offset / 4;
        if (word >= index_.size())
            index_.resize(word + 1, -1);
        if (index_[word] >= 0)
            end_boot(EndReason::Error, block_ + ": two registers at " + hex(d.offset));
        // Taken before the push, the size is the position the new entry will get.
        index_[word] = int(regs_.size());
        regs_.push_back({std::move(d), 0});
    }
    // The entries were stored with value 0; this gives them their declared reset values.
    reset();
}

const RegisterTable::Reg* RegisterTable::find(uint32_t offset) const {
    const size_t word = offset / 4;
    return word < index_.size() && index_[word] >= 0 ? &regs_[size_t(index_[word])] : nullptr;
}

RegisterTable::Reg* RegisterTable::find(uint32_t offset) {
    return const_cast<Reg*>(static_cast<const RegisterTable*>(this)->find(offset));
}

void RegisterTable::no_register(uint32_t offset, const char* what) const {
    end_boot(
        EndReason::Error,
        block_ + ": " + what + " at offset " + hex(offset) + ", no register there");
}

uint32_t RegisterTable::read(uint32_t offset, unsigned size) {
    const Reg* r = find(offset);
    if (!r) {
        if (unmapped_ == Unmapped::Error)
            no_register(offset, "read");
        return 0;
    }
    // A read callback supplies the whole word in place of the stored value, and the lanes are cut
    // from it afterwards. A byte read at offset 6 of 0x11223344 gives 0x22.
    const uint32_t v = r->decl.read ? r->decl.read() : r->value;
    return (v & lanes_of(offset, size)) >> (8 * (offset & 3u));
}

void RegisterTable::write(uint32_t offset, uint32_t value, unsigned size) {
    Reg* r = find(offset);
    if (!r) {
        if (unmapped_ == Unmapped::Error)
            no_register(offset, "write");
        return;
    }
    const uint32_t lanes = lanes_of(offset, size);
    const uint32_t written = size >= 4 ? value : (value << (8 * (offset & 3u))) & lanes;
    const uint32_t old = r->value;
    // Bits that are not writable, or lie outside the accessed lanes, keep their old value.
    uint32_t next = (old & ~(r->decl.writable & lanes)) | (written & r->decl.writable);
    // Only ones written within the lanes clear a write-1-to-clear bit; zeros leave it as it was.
    next &= ~(written & r->decl.w1c);
    // The hook sees the old and the merged value, and what it returns is stored unmasked.
    if (r->decl.pre_write)
        next = r->decl.pre_write(old, next);
    r->value = next;
    // Runs after the store, so it can see the new value. It gets the bits as written, shifted into
    // their lanes, not the stored result.
    if (r->decl.post_write)
        r->decl.post_write(written, size);
}

bool RegisterTable::read_is_pure(uint32_t offset) const {
    const Reg* r = find(offset);
    // An offset without a register counts as pure, since reading it changes no state here.
    return !r || !r->decl.read_has_effect;
}

bool RegisterTable::mapped(uint32_t offset) const {
    return find(offset) != nullptr;
}

void RegisterTable::reset() {
    // Sets the values directly, without running the write hooks.
    for (Reg& r : regs_)
        r.value = r.decl.reset;
}

uint32_t RegisterTable::get(uint32_t offset) const {
    const Reg* r = find(offset);
    if (!r)
        no_register(offset, "model read");
    // The stored value, even where a read callback would answer the firmware differently.
    return r->value;
}

uint32_t& RegisterTable::at(uint32_t offset) {
    Reg* r = find(offset);
    if (!r)
        no_register(offset, "model access");
    // Changes through this reference bypass the writable and write-1-to-clear masks and both
    // hooks.
    return r->value;
}

} // namespace sim
