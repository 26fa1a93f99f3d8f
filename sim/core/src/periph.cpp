// Core-adjacent blocks the bring-up programs: DBGMCU (debug in low-power modes) and the
// instruction cache. Installed with the Cortex-M33 system registers at every boot.
#include "internal.h"

#include <map>

namespace sim {
namespace detail {

// These two have no declaration in internal.h. They must stay outside the unnamed namespace below,
// or the calls would not link to their definitions in sim::detail.
void install_scs(const BootOptions& options);
void clear_map();

namespace {

class DbgMcu final : public Device {
  public:
    uint32_t cr = 0;
    // Keyed by word-aligned offset; an offset never written reads as 0.
    std::map<uint32_t, uint32_t> fz; // freeze registers (stored)

    uint32_t read(uint32_t offset, unsigned size) override {
        uint32_t off = offset & ~3u;
        uint32_t v = 0;
        if (off == 0x00)
            v = 0; // IDCODE: not modelled
        else if (off == 0x04)
            v = cr;
        else if (auto it = fz.find(off); it != fz.end())
            v = it->second;
        // A narrow read picks its bytes out of the word: offset 5, size 1 shifts cr right by 8 and
        // masks with 0xFF. Size 4 is handled apart because a shift by 32 is undefined.
        return size >= 4 ? v : (v >> ((offset & 3u) * 8u)) & ((1u << (size * 8u)) - 1u);
    }
    void write(uint32_t offset, uint32_t value, unsigned size) override {
        uint32_t off = offset & ~3u;
        if (size < 4)
            value <<= (offset & 3u) * 8u;
        // A write of 0xFF reads back as 0xF6. Offset 0 matches neither branch, so writes to it are
        // dropped.
        if (off == 0x04)
            cr = value & 0xF6u; // DBG_STOP, DBG_STANDBY, TRACE_IOEN/CLKEN/MODE
        else if (off != 0x00)
            fz[off] = value;
    }
};

// ICACHE: CR EN=0, CACHEINV=1, WAYSEL=2 (reset 1: 2-way); SR BUSYF=0, BSYENDF=1, ERRF=2;
// FCR CBSYENDF=1, CERRF=2. An invalidation keeps BUSYF set for a while, then sets BSYENDF.
class ICache final : public Device {
  public:
    // A count of CPU cycles despite its type: it is added to cycles_now() before the conversion to
    // device time.
    static constexpr Time kInvalidateCycles = 400;
    uint32_t cr = 1u << 2;
    uint32_t sr = 0;
    uint32_t ier = 0;
    EventId busy_event = 0;
    std::map<uint32_t, uint32_t> other;

    void start_invalidate() {
        // CACHEINV can be cleared and set again by CR writes while BUSYF is still set; this keeps
        // a single completion event in flight.
        if (sr & 1u)
            return;
        sr |= 1u;
        busy_event = at(time_for_cycle(cycles_now() + kInvalidateCycles), [this] {
            busy_event = 0;
            sr &= ~1u;
            sr |= 2u;
            cr &= ~2u;
        });
    }

    uint32_t read(uint32_t offset, unsigned size) override {
        uint32_t off = offset & ~3u;
        uint32_t v = 0;
        switch (off) {
        case 0x00:
            v = cr;
            break;
        case 0x04:
            v = sr;
            break;
        case 0x08:
            v = ier;
            break;
        case 0x0C:
            v = 0;
            break;
        default:
            if (auto it = other.find(off); it != other.end())
                v = it->second;
        }
        return size >= 4 ? v : (v >> ((offset & 3u) * 8u)) & ((1u << (size * 8u)) - 1u);
    }

    void write(uint32_t offset, uint32_t value, unsigned size) override {
        uint32_t off = offset & ~3u;
        if (size < 4)
            value <<= (offset & 3u) * 8u;
        switch (off) {
        case 0x00: {
            // With cr = 5, a write of 3 stores 7: WAYSEL is kept and the invalidation starts.
            uint32_t nv = value & ((1u << 0) | (1u << 1) | (1u << 2) | (1u << 16) | (1u << 17) |
                                   (1u << 18) | (1u << 19));
            // WAYSEL can only change while the cache is disabled
            if (cr & 1u)
                nv = (nv & ~(1u << 2)) | (cr & (1u << 2));
            // Needs the old cr, so it comes before the assignment. CACHEINV stays set until the
            // event clears it, and writing it as 1 again meanwhile starts nothing.
            bool inv = (nv & 2u) && !(cr & 2u);
            cr = nv;
            if (inv)
                start_invalidate();
            break;
        }
        case 0x04:
            break; // read-only
        case 0x08:
            ier = value & 6u;
            break;
        case 0x0C:
            // Writing 1 clears a flag: value 2 drops BSYENDF. BUSYF is outside the mask, so only
            // the event ends it.
            sr &= ~(value & 6u);
            break;
        default:
            other[off] = value;
        }
    }
};

DbgMcu* g_dbgmcu = nullptr;
ICache* g_icache = nullptr;

} // namespace

// New devices at every boot bring the registers back to their initial values. The globals own
// them, and on the first boot the deletes act on null.
void install_core_models(const BootOptions& options) {
    clear_map();
    install_ram();
    install_scs(options);
    delete g_dbgmcu;
    delete g_icache;
    g_dbgmcu = new DbgMcu();
    g_icache = new ICache();
    map(0xE0044000u, 0x400u, g_dbgmcu, "DBGMCU");
    map(0x40030400u, 0x400u, g_icache, "ICACHE");
    poll_skip_install();
    tickless_install();
}

} // namespace detail

// Reads 0 until the first install_core_models().
uint32_t dbgmcu_cr() {
    return detail::g_dbgmcu ? detail::g_dbgmcu->cr : 0;
}
uint32_t icache_cr() {
    return detail::g_icache ? detail::g_icache->cr : 0;
}

} // namespace sim
