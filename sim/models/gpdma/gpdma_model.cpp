/*
 * Models the two DMA controllers as register files whose transfers are carried out by one engine
 * per channel. A firmware write lands in the channel's registers, and a change of EN or SUSP in
 * CCR then starts, resumes or pokes its engine. Peripheral requests are counted per request line
 * in a pool shared by the controller's channels, which the engines draw from through a callback.
 * Flag and enable changes made here end in update_irq, which recomputes the channel's interrupt
 * line, and the engines reach it through a second callback. install_gpdma must run before the
 * accessors return a model.
 */
#include "models/gpdma/gpdma_model.h"

#include "board/models.h"
#include "board/schematic.h"
#include "models/common/reg_access.h"

#include <sim/trace.h>
#include <stm32u5xx.h>

#include <memory>
#include <string>

namespace sim {

namespace {
std::unique_ptr<DmaModel> g_gpdma1, g_lpdma1;
constexpr uint32_t kEventFlags = DMA_CSR_TCF | DMA_CSR_HTF | DMA_CSR_DTEF | DMA_CSR_ULEF |
                                 DMA_CSR_USEF | DMA_CSR_SUSPF | DMA_CSR_TOF;
} // namespace

// The length of irqns sets the number of channels. name is kept as a pointer, so the string must
// outlive the model.
DmaModel::DmaModel(uint32_t base, std::vector<int> irqns, const char* name, unsigned first_2d)
    : name_(name), irqns_(std::move(irqns)), channels_(irqns_.size()) {
    map(base, board::peripheral(name).size, this, name);
    for (unsigned i = 0; i < channels_.size(); ++i) {
        // The engine works on channels_[i] in place and the callbacks capture this, so channels_
        // must never be resized and the model must stay at its address.
        engines_.push_back(std::make_unique<DmaChannelEngine>(
            std::string(name) + " ch" + std::to_string(i),
            channels_[i],
            i >= first_2d,
            [this](unsigned reqsel) {
                // Taking a request uses it up: with two pending, two calls succeed and the third
                // returns false, whichever channels ask.
                if (requests_[reqsel] == 0)
                    return false;
                --requests_[reqsel];
                return true;
            },
            [this, i] { update_irq(i); }));
    }
}

// The request is counted before the engines are poked, so that a waiting channel finds it. If none
// takes it, the count stays for a channel started later. A reqsel of 128 or more throws from at().
void DmaModel::request(unsigned reqsel, bool traced) {
    ++requests_.at(reqsel);
    if (traced)
        trace(name_, "request %u", reqsel);
    for (auto& e : engines_)
        e->poke();
}

void DmaModel::trigger(unsigned trigsel) {
    for (auto& e : engines_)
        e->trigger(trigsel);
}

uint32_t DmaModel::read(uint32_t offset, unsigned size) {
    uint32_t v = 0;
    uint32_t off = offset & ~3u;
    if (off < 0x50) {
        switch (off) {
        case 0x00:
            v = seccfgr_;
            break;
        case 0x04:
            v = privcfgr_;
            break;
        case 0x08:
            v = rcfglockr_;
            break;
        case 0x0C:
            // The masked status is computed from the channels on each read, so it cannot disagree
            // with the interrupt lines, which use the same expression.
            for (unsigned i = 0; i < channels_.size(); ++i)
                if (channels_[i].csr & channels_[i].ccr & kEventFlags)
                    v |= 1u << i;
            break;
        default:
            break;
        }
    } else {
        // Channel blocks are 0x80 bytes long and start at 0x50: offset 0x164 is 0x114 into them,
        // giving channel 2, register 0x14 (CCR).
        unsigned index = (off - 0x50) / 0x80;
        uint32_t reg = (off - 0x50) % 0x80;
        if (index < channels_.size()) {
            const Channel& c = channels_[index];
            switch (reg) {
            case 0x00:
                v = c.clbar;
                break;
            case 0x10:
                v = c.csr;
                break;
            case 0x14:
                v = c.ccr;
                break;
            case 0x40:
                v = c.ctr1;
                break;
            case 0x44:
                v = c.ctr2;
                break;
            case 0x48:
                v = c.cbr1;
                break;
            case 0x4C:
                v = c.csar;
                break;
            case 0x50:
                v = c.cdar;
                break;
            case 0x54:
                v = c.ctr3;
                break;
            case 0x58:
                v = c.cbr2;
                break;
            case 0x7C:
                v = c.cllr;
                break;
            default:
                break;
            }
        }
    }
    return narrow_read(v, offset, size);
}

void DmaModel::write(uint32_t offset, uint32_t value, unsigned size) {
    (void)size;
    uint32_t off = offset & ~3u;
    if (off < 0x50) {
        if (off == 0x00)
            seccfgr_ = value;
        if (off == 0x04)
            privcfgr_ = value;
        if (off == 0x08)
            rcfglockr_ |= value; // lock bits stick until reset
        return;
    }
    unsigned index = (off - 0x50) / 0x80;
    uint32_t reg = (off - 0x50) % 0x80;
    if (index >= channels_.size())
        return;
    Channel& c = channels_[index];
    DmaChannelEngine& engine = *engines_[index];
    // the transfer registers hold still while the channel runs
    if (engine.running() && reg != 0x0C && reg != 0x14) {
        // Flag clearing (0x0C) and CCR (0x14) are exempt, so a running channel can still be
        // acknowledged, suspended or reset.
        ++refused_;
        return;
    }
    switch (reg) {
    case 0x00:
        c.clbar = value & DMA_CLBAR_LBA;
        break;
    case 0x0C:
        // Write one to clear; the mask keeps IDLEF out of reach. The update_irq after the switch
        // then drops the line if no enabled flag is left.
        c.csr &= ~(value & kEventFlags);
        break;
    case 0x14: {
        trace(name_, "channel %u CCR 0x%08X", index, value);
        if (value & DMA_CCR_RESET) {
            // The engine is stopped before its registers are rewritten. RESET itself is not
            // stored, so it reads back as zero.
            engine.stop();
            c.ccr = value & ~(DMA_CCR_RESET | DMA_CCR_EN | DMA_CCR_SUSP);
            c.csr = DMA_CSR_IDLEF;
            ++c.resets;
            break;
        }
        const uint32_t old = c.ccr;
        // Only the attempt is counted here; the value still goes to ccr_written, whose result is
        // what gets stored.
        if (engine.running() && !(value & DMA_CCR_EN))
            ++refused_; // EN is cleared by the channel, never by a write
        c.ccr = engine.ccr_written(value);
        // Acts on edges between the old and the stored CCR, so rewriting EN on an enabled channel
        // does not restart it. At most one action is taken per write, and a rising EN comes first.
        if (!(old & DMA_CCR_EN) && (c.ccr & DMA_CCR_EN)) {
            engine.start();
        } else if ((old & DMA_CCR_SUSP) && !(c.ccr & DMA_CCR_SUSP)) {
            engine.resume();
        } else if ((c.ccr & DMA_CCR_SUSP) && !(old & DMA_CCR_SUSP)) {
            engine.poke(); // suspends after the burst under way
        }
        break;
    }
    case 0x40:
        c.ctr1 = value;
        break;
    case 0x44:
        c.ctr2 = value;
        break;
    case 0x48:
        c.cbr1 = value;
        break;
    case 0x4C:
        c.csar = value;
        break;
    case 0x50:
        c.cdar = value;
        break;
    case 0x54:
        c.ctr3 = value;
        break;
    case 0x58:
        c.cbr2 = value;
        break;
    case 0x7C:
        c.cllr = value;
        break;
    default:
        break;
    }
    update_irq(index);
}

// Flags are added to those already set, and bits outside kEventFlags are dropped, so IDLEF cannot
// be raised this way. An index past the last channel throws.
void DmaModel::raise(unsigned index, uint32_t csr_flags) {
    channels_.at(index).csr |= csr_flags & kEventFlags;
    update_irq(index);
}

void DmaModel::update_irq(unsigned index) {
    // The line is a level: it stays high until every enabled flag is cleared or its enable bit is
    // removed.
    const Channel& c = channels_[index];
    // CCR interrupt enables sit at the same positions as the CSR flags.
    irq_level(irqns_[index], (c.csr & c.ccr & kEventFlags) != 0);
}

// Null until install_gpdma has run; the model remains owned here, and a second install destroys it
// and leaves old pointers dangling.
DmaModel* gpdma1_model() {
    return g_gpdma1.get();
}
DmaModel* lpdma1_model() {
    return g_lpdma1.get();
}

void install_gpdma() {
    auto make = [](const char* name, unsigned first_2d) {
        const board::Peripheral& p = board::peripheral(name);
        // one interrupt line per channel
        std::vector<int> lines(p.irqs.line.begin(), p.irqs.line.begin() + p.irqs.count);
        return std::make_unique<DmaModel>(p.base, std::move(lines), p.name, first_2d);
    };
    g_gpdma1 = make("gpdma1", 12);
    g_lpdma1 = make("lpdma1", 4);
}

} // namespace sim
