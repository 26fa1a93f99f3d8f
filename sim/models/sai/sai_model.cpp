#include "models/sai/sai_model.h"

#include "board/models.h"
#include "board/schematic.h"
#include "models/common/reg_access.h"

#include <sim/boot.h>
#include <sim/settings.h>

#include <stm32u5xx.h>

#include <memory>

namespace sim {

namespace {

const SettingsTable kSettings{
    setting_flag_decl("sai.disable_stuck", "SAI1 block A refuses to stop")};
std::unique_ptr<SaiModel> g_sai1;
// These two bits may change while the block runs; the rest of CR1 is then frozen.
constexpr uint32_t kCr1Live = SAI_xCR1_SAIEN | SAI_xCR1_DMAEN;
constexpr uint32_t kCr2Locked = SAI_xCR2_COMP | SAI_xCR2_CPL | SAI_xCR2_TRIS;
} // namespace

SaiModel::SaiModel(const board::Peripheral& wiring)
    : gate_(wiring.gate.enr, wiring.gate.rstr, wiring.gate.mask(), [this] {
          blocks_ = {};
          gcr_ = pdmcr_ = pdmdly_ = 0;
      }) {
    map(wiring.base, wiring.size, this, wiring.name);
    disable_stuck_ = setting_flag("sai.disable_stuck");
    stuck_on_ = disable_stuck_; // as if left running and refusing to stop
}

unsigned SaiModel::mckdiv(unsigned index) const {
    return (blocks_.at(index).cr1 & SAI_xCR1_MCKDIV) >> SAI_xCR1_MCKDIV_Pos;
}

uint32_t* SaiModel::block_reg(unsigned b, uint32_t reg) {
    Block& k = blocks_[b];
    switch (reg) {
    case 0x00:
        return &k.cr1;
    case 0x04:
        return &k.cr2;
    case 0x08:
        return &k.frcr;
    case 0x0C:
        return &k.slotr;
    case 0x10:
        return &k.im;
    case 0x14:
        return &k.sr;
    case 0x18:
        return &k.clrfr;
    default:
        return nullptr;
    }
}

uint32_t SaiModel::read(uint32_t offset, unsigned size) {
    if (!gate_.open())
        return 0;
    uint32_t off = offset & ~3u;
    uint32_t v = 0;
    if (off == 0x00)
        v = gcr_;
    else if (off == 0x44)
        v = pdmcr_;
    else if (off == 0x48)
        v = pdmdly_;
    else if (off >= 0x04 && off < 0x44) {
        // Each block window is 0x20 bytes, starting at 0x04: offset 0x2C gives block 1, register
        // 0x08.
        unsigned b = (off - 0x04) / 0x20;
        uint32_t reg = (off - 0x04) % 0x20;
        if (uint32_t* p = block_reg(b, reg))
            v = *p;
        // Only the value returned is altered. The stored CR1 keeps its real SAIEN, so writes are
        // still judged by the true state. Each such read is counted as a poll.
        if (b == 0 && reg == 0x00 && stuck_on_) {
            v |= SAI_xCR1_SAIEN;
            ++disable_polls_;
        }
    }
    return narrow_read(v, offset, size);
}

void SaiModel::write(uint32_t offset, uint32_t value, unsigned size) {
    (void)size;
    if (!gate_.open())
        return;
    uint32_t off = offset & ~3u;
    if (off == 0x00) {
        gcr_ = value & (SAI_GCR_SYNCIN | SAI_GCR_SYNCOUT);
        return;
    }
    if (off == 0x44) {
        pdmcr_ = value;
        return;
    }
    if (off == 0x48) {
        pdmdly_ = value;
        return;
    }
    if (off < 0x04 || off >= 0x44)
        return;
    unsigned b = (off - 0x04) / 0x20;
    uint32_t reg = (off - 0x04) % 0x20;
    Block& k = blocks_[b];
    bool on = k.cr1 & SAI_xCR1_SAIEN;
    switch (reg) {
    case 0x00:
        // Live bits are still taken from a refused write: one that clears SAIEN and alters MCKDIV
        // stops the block but leaves MCKDIV unchanged. Rewriting the same value is not counted.
        if (on && ((value ^ k.cr1) & ~kCr1Live)) {
            ++refused_writes_;
            value = (value & kCr1Live) | (k.cr1 & ~kCr1Live);
        }
        k.cr1 = value;
        break;
    case 0x04:
        if (on && ((value ^ k.cr2) & kCr2Locked)) {
            ++refused_writes_;
            value = (value & ~kCr2Locked) | (k.cr2 & kCr2Locked);
        }
        // FFLUSH is a command rather than a state, so it is dropped and reads back as 0.
        k.cr2 = value & ~SAI_xCR2_FFLUSH;
        break;
    case 0x08:
    case 0x0C:
        // Unlike CR1 and CR2, these are refused whole while running, even if the value is the
        // same.
        if (on) {
            ++refused_writes_;
            break;
        }
        *block_reg(b, reg) = value;
        break;
    case 0x10:
        k.im = value;
        break;
    case 0x18:
        // A 1 clears the matching status flag and a 0 leaves it alone.
        k.sr &= ~value;
        break;
    default:
        break;
    }
}

// Null until install_sai() has run; installing again replaces the model, so earlier pointers must
// not be kept.
SaiModel* sai1_model() {
    return g_sai1.get();
}

void install_sai() {
    g_sai1 = std::make_unique<SaiModel>(board::peripheral("sai1"));
}

} // namespace sim
