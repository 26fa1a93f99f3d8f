// System configuration controller model (see syscfg_model.h).
#include "models/syscfg/syscfg_model.h"

#include "board/schematic.h"
#include "models/rcc/rcc_model.h"
#include "stm32u5/rcc.h"
#include "stm32u5/syscfg.h"

#include <sim/core.h>

#include <array>
#include <cstdio>
#include <memory>

namespace sim::syscfg {
namespace {

// Byte offset of a register; divided by 4 it gives the index into r_, as reset() uses it.
#define OFF(reg) static_cast<uint32_t>(offsetof(SYSCFG_TypeDef, reg))

class SyscfgModel : public Device {
    const board::Gate gate_ = board::peripheral("SYSCFG").gate;

  public:
    SyscfgModel() {
        reset();
        rcc::on_reset(gate_.rstr, gate_.mask(), [this] { reset(); });
    }
    void reset() {
        r_.fill(0);
        r_[OFF(FPUIMR) / 4] = 0x1Fu; // all but inexact
        r_[OFF(CCVR) / 4] = 0x88u;
        r_[OFF(CCCR) / 4] = 0x78u;
    }
    bool accessible() const {
        return rcc::clock_on(gate_.enr, gate_.mask()) && !rcc::in_reset(gate_.rstr, gate_.mask());
    }
    uint32_t read(uint32_t offset, unsigned size) override {
        if (!accessible())
            return 0;
        uint32_t o = offset & ~3u;
        // A read at offset 2 shifts the word right by 16, bringing the addressed half down to bit
        // 0. Offsets from 0x80 up read 0.
        return (o / 4 < r_.size() ? r_[o / 4] : 0) >> (8 * (offset & 3u));
    }
    void write(uint32_t offset, uint32_t value, unsigned size) override {
        uint32_t o = offset & ~3u;
        if (!accessible()) {
            if (!warned_)
                std::fprintf(stderr, "syscfg: write ignored: SYSCFG clock off or held in reset\n");
            // reset() leaves this set, so each model prints the warning once at most.
            warned_ = true;
            return;
        }
        // CCVR keeps the value reset() gave it: firmware can read it, and a write is dropped
        // without a warning.
        if (o / 4 >= r_.size() || o == OFF(CCVR))
            return;
        r_[o / 4] = value;
    }
    std::array<uint32_t, 0x80 / 4> r_{};
    bool warned_ = false;
};

SyscfgModel* g_syscfg = nullptr;

} // namespace

uint32_t reg(uint32_t offset) {
    // Skips the accessible() check, so other models see the stored value even with the SYSCFG
    // clock off. Without a model it is 0.
    return g_syscfg && offset / 4 < g_syscfg->r_.size() ? g_syscfg->r_[offset / 4] : 0;
}

} // namespace sim::syscfg

namespace sim {
void install_syscfg() {
    static std::unique_ptr<syscfg::SyscfgModel> m;
    // The static pointer owns the model; g_syscfg and the bus map only borrow it.
    m = std::make_unique<syscfg::SyscfgModel>();
    syscfg::g_syscfg = m.get();
    const board::Peripheral& p = board::peripheral("SYSCFG");
    map(p.base, p.size, m.get(), p.name);
}
} // namespace sim
