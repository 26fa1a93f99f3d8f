// Power control model (see pwr_model.h).
#include "models/pwr/pwr_model.h"

#include "board/schematic.h"
#include "models/rcc/rcc_model.h"
#include "stm32u5/pwr.h"
#include "stm32u5/rcc.h"

#include <sim/settings.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace sim::pwr {
namespace {

// Keeps the PWR registers as an array of words and turns VOSR writes into ready bits that appear
// later. A new scale clears the ready flags and schedules an event that publishes it as active;
// that event then looks at the boosters again, which have delayed events of their own. Steps that
// can make the running clocks illegal end in rcc::check_limits, which reads the range and booster
// state back through the free functions at the end. Those reach the model through g_pwr and fall
// back to zero, false or range 4 before install_pwr has run.
#define OFF(reg) static_cast<uint32_t>(offsetof(PWR_TypeDef, reg))

const SettingsTable kSettings{
    setting_flag_decl("pwr.vos_fail", "the regulator never reaches its voltage range (VOSRDY)"),
    setting_flag_decl("pwr.boost_fail", "the EPOD booster never becomes ready (BOOSTRDY)"),
    setting_flag_decl("pwr.usbboost_fail", "the USB booster never becomes ready (USBBOOSTRDY)"),
};

// Firmware may change these VOSR bits; the ready bits below are kept from the old word, so a store
// can neither set nor clear them directly.
constexpr uint32_t kVosrWritable = PWR_VOSR_VOS | PWR_VOSR_BOOSTEN | PWR_VOSR_USBPWREN |
                                   PWR_VOSR_USBBOOSTEN | PWR_VOSR_VDD11USBDIS;
constexpr uint32_t kVosrReady = PWR_VOSR_VOSRDY | PWR_VOSR_BOOSTRDY | PWR_VOSR_USBBOOSTRDY;

class PwrModel : public Device {
    const board::Gate gate_ = board::peripheral("PWR").gate;

  public:
    PwrModel() {
        vos_fail_ = setting_flag("pwr.vos_fail");
        boost_fail_ = setting_flag("pwr.boost_fail");
        usbboost_fail_ = setting_flag("pwr.usbboost_fail");
        r_[OFF(VOSR) / 4] = PWR_VOSR_VOSRDY; // range 4, ready
        r_[OFF(SVMSR) / 4] = PWR_SVMSR_ACTVOSRDY;
        r_[OFF(CR3) / 4] = 0;
        // The RCC model starts at 160 MHz under the same setting. Without range 1 and a ready
        // booster here, its first limit check would end the run.
        if (setting_flag("rcc.entry_pll1")) {
            // what an image that ran at 160 MHz leaves: range 1 with the EPOD booster on
            r_[OFF(VOSR) / 4] =
                (3u << PWR_VOSR_VOS_Pos) | PWR_VOSR_VOSRDY | PWR_VOSR_BOOSTEN | PWR_VOSR_BOOSTRDY;
            r_[OFF(SVMSR) / 4] = (3u << PWR_SVMSR_ACTVOS_Pos) | PWR_SVMSR_ACTVOSRDY;
        }
    }

    // Asked on each access, so clearing or setting PWREN takes effect at the next read or write.
    bool clocked() const { return rcc::clock_on(gate_.enr, gate_.mask()); }

    uint32_t read(uint32_t offset, unsigned size) override {
        if (!clocked())
            return 0;
        return get(offset & ~3u) >> (8 * (offset & 3u));
    }

    void write(uint32_t offset, uint32_t value, unsigned size) override {
        if (!clocked()) {
            if (!warned_)
                std::fprintf(
                    stderr,
                    "pwr: write to offset 0x%02X ignored: PWR clock off (RCC AHB3ENR.PWREN)\n",
                    offset);
            warned_ = true;
            return;
        }
        uint32_t o = offset & ~3u;
        if (o / 4 >= r_.size())
            return;
        uint32_t& r = r_[o / 4];
        uint32_t old = r;
        if (o == OFF(VOSR)) {
            // The word must be stored before change_vos and update_boosters run, because both read
            // the request back from r_. The old copy serves the comparison, so rewriting the same
            // scale does not restart the settling time.
            r = (value & kVosrWritable) | (old & kVosrReady);
            if ((value & PWR_VOSR_VOS) != (old & PWR_VOSR_VOS))
                change_vos();
            update_boosters();
            rcc::check_limits();
        } else if (o == OFF(SVMCR)) {
            r = value;
            // Rebuilds just the four supply bits; the active scale and the regulator flag share
            // this word and must survive.
            uint32_t s = r_[OFF(SVMSR) / 4] & ~(PWR_SVMSR_VDDUSBRDY | PWR_SVMSR_VDDIO2RDY |
                                                PWR_SVMSR_VDDA1RDY | PWR_SVMSR_VDDA2RDY);
            if (value & PWR_SVMCR_UVMEN)
                s |= PWR_SVMSR_VDDUSBRDY;
            if (value & PWR_SVMCR_IO2VMEN)
                s |= PWR_SVMSR_VDDIO2RDY;
            if (value & PWR_SVMCR_AVM1EN)
                s |= PWR_SVMSR_VDDA1RDY;
            if (value & PWR_SVMCR_AVM2EN)
                s |= PWR_SVMSR_VDDA2RDY;
            r_[OFF(SVMSR) / 4] = s;
        } else if (o == OFF(CR3)) {
            r = value;
            uint32_t& s = r_[OFF(SVMSR) / 4];
            s = (value & PWR_CR3_REGSEL) ? (s | PWR_SVMSR_REGS) : (s & ~PWR_SVMSR_REGS);
        } else if (o == OFF(SR) || o == OFF(SVMSR) || o == OFF(BDSR) || o == OFF(WUSR)) {
            // status: read only
        } else if (o == OFF(BDCR1)) {
            // Backup domain: BREN and MONEN change only with the write protection removed.
            if (r_[OFF(DBPR) / 4] & PWR_DBPR_DBP)
                r = value & (PWR_BDCR1_BREN | PWR_BDCR1_MONEN);
        } else if (o == OFF(WUSCR)) {
            // Ones clear the matching wake-up flags; WUSCR itself stores nothing.
            r_[OFF(WUSR) / 4] &= ~value;
        } else {
            r = value;
        }
    }

    uint32_t get(uint32_t o) const { return o / 4 < r_.size() ? r_[o / 4] : 0; }

    unsigned range() const {
        // Uses the active scale, not the requested one, so during a change this still gives the
        // old range until the event fires.
        uint32_t act = (r_[OFF(SVMSR) / 4] & PWR_SVMSR_ACTVOS) >> PWR_SVMSR_ACTVOS_Pos;
        return 4 - act; // code 3 is range 1
    }

    void change_vos() {
        uint32_t& vosr = r_[OFF(VOSR) / 4];
        vosr &= ~PWR_VOSR_VOSRDY;
        r_[OFF(SVMSR) / 4] &= ~PWR_SVMSR_ACTVOSRDY;
        // A second change while the first settles cancels its event, so the 20 us count from the
        // latest write. With pwr.vos_fail no event follows and both ready flags stay clear.
        if (vos_pending_)
            cancel(vos_ev_);
        vos_pending_ = false;
        if (vos_fail_)
            return;
        vos_pending_ = true;
        vos_ev_ = after(20 * kUs, [this] {
            vos_pending_ = false;
            uint32_t& v = r_[OFF(VOSR) / 4];
            uint32_t& s = r_[OFF(SVMSR) / 4];
            uint32_t code = (v & PWR_VOSR_VOS) >> PWR_VOSR_VOS_Pos;
            s = (s & ~PWR_SVMSR_ACTVOS) | (code << PWR_SVMSR_ACTVOS_Pos) | PWR_SVMSR_ACTVOSRDY;
            v |= PWR_VOSR_VOSRDY;
            update_boosters();
            rcc::check_limits();
        });
    }

    // Boosters run only in range 1 or 2 (the requested and the active scale).
    void update_boosters() {
        uint32_t& v = r_[OFF(VOSR) / 4];
        // Both scales must allow the boosters. Going from range 4 to 1, the code is 3 at once but
        // range() stays 4 until the event, so they wait; going from 1 to 4, code 0 stops them
        // immediately.
        uint32_t code = (v & PWR_VOSR_VOS) >> PWR_VOSR_VOS_Pos;
        // Between ranges 1 and 2 the boosters keep running while the regulator settles.
        bool high_range = code >= 2 && range() <= 2;
        struct B {
            uint32_t en, rdy, need;
            bool fail;
            bool* pending;
            EventId* ev;
        };
        // A zero need makes the supply test pass for the EPOD booster; the USB one also requires
        // USBPWREN.
        B bs[2] = {
            {PWR_VOSR_BOOSTEN, PWR_VOSR_BOOSTRDY, 0, boost_fail_, &boost_pending_, &boost_ev_},
            {PWR_VOSR_USBBOOSTEN,
             PWR_VOSR_USBBOOSTRDY,
             PWR_VOSR_USBPWREN,
             usbboost_fail_,
             &usb_pending_,
             &usb_ev_}};
        for (B& b : bs) {
            bool want = (v & b.en) && (v & b.need) == b.need && high_range;
            // The EPOD booster runs on its own clock; without one it never gets ready.
            if (b.en == PWR_VOSR_BOOSTEN && rcc::epod_clock_hz() == 0)
                want = false;
            // Losing a condition drops the ready bit and the running event, so enabling again
            // costs the full 30 us.
            if (!want) {
                v &= ~b.rdy;
                if (*b.pending)
                    cancel(*b.ev);
                *b.pending = false;
            } else if (!(v & b.rdy) && !*b.pending && !b.fail) {
                *b.pending = true;
                // Copied because b and bs are gone when the event fires; the pending pointer
                // targets a member and stays valid.
                uint32_t rdy = b.rdy;
                bool* pending = b.pending;
                *b.ev = after(30 * kUs, [this, rdy, pending] {
                    *pending = false;
                    r_[OFF(VOSR) / 4] |= rdy;
                    rcc::check_limits();
                });
            }
        }
    }

    std::array<uint32_t, 0xA0 / 4> r_{};
    bool vos_fail_ = false, boost_fail_ = false, usbboost_fail_ = false, warned_ = false;
    bool vos_pending_ = false, boost_pending_ = false, usb_pending_ = false;
    EventId vos_ev_ = 0, boost_ev_ = 0, usb_ev_ = 0;
};

PwrModel* g_pwr = nullptr;

} // namespace

uint32_t reg(uint32_t offset) {
    return g_pwr ? g_pwr->get(offset) : 0;
}
bool backup_access() {
    return g_pwr && (g_pwr->get(OFF(DBPR)) & PWR_DBPR_DBP);
}
unsigned vos_range() {
    return g_pwr ? g_pwr->range() : 4;
}
bool booster_enabled() {
    return g_pwr && (g_pwr->get(OFF(VOSR)) & PWR_VOSR_BOOSTEN);
}
bool booster_ready() {
    return g_pwr && (g_pwr->get(OFF(VOSR)) & PWR_VOSR_BOOSTRDY);
}

} // namespace sim::pwr

namespace sim {
void install_pwr() {
    // Static ownership keeps the model alive after this function returns, as g_pwr and the mapping
    // use its raw pointer.
    static std::unique_ptr<pwr::PwrModel> model;
    model = std::make_unique<pwr::PwrModel>();
    pwr::g_pwr = model.get();
    const board::Peripheral& p = board::peripheral("PWR");
    map(p.base, p.size, model.get(), p.name);
}
} // namespace sim
