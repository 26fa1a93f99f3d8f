// Reset and clock control model (see rcc_model.h).
#include "models/rcc/rcc_model.h"

#include "board/schematic.h"
#include "models/common/reg_access.h"
#include "models/flash/flash_model.h"
#include "models/pwr/pwr_model.h"
#include "stm32u5/rcc.h"

#include <sim/settings.h>

#include <array>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace sim::rcc {
namespace {

// Models the clock tree as register words plus a list of oscillators whose ready bits arrive by
// timed events. A firmware write goes through put, which applies the access rules of the register,
// and then through update, which starts or stops oscillators, moves the system clock, tells the
// simulator the new core rate and checks the limits. Oscillator events call update again, so one
// source becoming ready can start the next stage. Frequencies are not stored as results but
// computed from the registers on request, with zero for a stopped or unselected source. Other
// models use the free functions at the end, which need install_rcc to have run first to give real
// figures or keep a hook.
#define OFF(reg) static_cast<uint32_t>(offsetof(RCC_TypeDef, reg))

constexpr int kNmi = -14;
constexpr int kTampIrq = 4;

constexpr uint32_t kHse = 16000000;
constexpr uint32_t kHsi16 = 16000000;

// Bits of the peripherals that exist; the rest of each bus register reads as zero.
const std::map<uint32_t, uint32_t> kBusMasks = {
    {OFF(AHB1RSTR), 0x011f900f},   {OFF(AHB2RSTR1), 0x19bf57ff}, {OFF(AHB2RSTR2), 0x00001111},
    {OFF(AHB3RSTR), 0x00000661},   {OFF(APB1RSTR1), 0x037e403f}, {OFF(APB1RSTR2), 0x008002e2},
    {OFF(APB2RSTR), 0x00677800},   {OFF(APB3RSTR), 0x0010f8e2},  {OFF(AHB1ENR), 0xd13f910f},
    {OFF(AHB2ENR1), 0xd9bfd7ff},   {OFF(AHB2ENR2), 0x40001131},  {OFF(AHB3ENR), 0x80001665},
    {OFF(APB1ENR1), 0x037e483f},   {OFF(APB1ENR2), 0x008002e2},  {OFF(APB2ENR), 0x00677800},
    {OFF(APB3ENR), 0x0030f8e2},    {OFF(AHB1SMENR), 0xd13f910f}, {OFF(AHB2SMENR1), 0xd9bfd7ff},
    {OFF(AHB2SMENR2), 0x40001131}, {OFF(AHB3SMENR), 0x80001665}, {OFF(APB1SMENR1), 0x037e483f},
    {OFF(APB1SMENR2), 0x008002e2}, {OFF(APB2SMENR), 0x00677800}, {OFF(APB3SMENR), 0x0030f8e2},
};

// Ready bits are left out on purpose: put takes them from the old word, so only update, its events
// and the failure code move them.
constexpr uint32_t kCrWritable = RCC_CR_MSISON | RCC_CR_MSIKERON | RCC_CR_MSIPLLEN | RCC_CR_MSIKON |
                                 RCC_CR_MSIPLLSEL | RCC_CR_MSIPLLFAST | RCC_CR_HSION |
                                 RCC_CR_HSIKERON | RCC_CR_HSI48ON | RCC_CR_SHSION | RCC_CR_HSEON |
                                 RCC_CR_HSEBYP | RCC_CR_CSSON | RCC_CR_HSEEXT | RCC_CR_PLL1ON |
                                 RCC_CR_PLL2ON | RCC_CR_PLL3ON;
constexpr uint32_t kBdcrReadOnly =
    RCC_BDCR_LSERDY | RCC_BDCR_LSECSSD | RCC_BDCR_LSESYSRDY | RCC_BDCR_LSIRDY;

// Indexed by a four-bit range code, so 16 entries need no bounds check. Code 4, the reset value
// for both MSIS and MSIK, gives 4 MHz.
const std::array<uint32_t, 16> kMsiHz = {
    48000000,
    24000000,
    16000000,
    12000000,
    4000000,
    2000000,
    1330000,
    1000000,
    3072000,
    1536000,
    1024000,
    768000,
    400000,
    200000,
    133000,
    100000};

// Flash read latency (reference manual, wait states per HCLK and voltage range, LPM = 0): the
// highest HCLK in MHz for 0, 1, 2 ... wait states; a row's last entry is also its range's top.
struct WaitStateRow {
    // Number of valid entries in max_mhz. The rest of a shorter row is zero, so a reader must
    // clamp its index to count - 1.
    unsigned count;
    uint32_t max_mhz[5];
};
constexpr WaitStateRow kWaitStates[4] = {
    {5, {32, 64, 96, 128, 160}}, // range 1
    {4, {30, 60, 90, 110}},      // range 2
    {3, {24, 48, 55}},           // range 3
    {2, {12, 25}},               // range 4
};
constexpr uint32_t kBoosterThresholdHz = 55000000; // EPOD booster needed above (ranges 1, 2)
constexpr uint32_t kEpodMinHz = 4000000, kEpodMaxHz = 16000000;
constexpr uint32_t kPllInMinHz = 4000000, kPllInMaxHz = 16000000;
constexpr uint64_t kVcoMinHz = 128000000, kVcoMaxHz = 544000000;
constexpr uint32_t kAhbStepHz = 80000000; // a switch above this needs the AHB at /2 first
// PLL1MBOOST codes 0..8 divide by 1, 2, 4, 6 ... 16; the rest are reserved.
constexpr uint32_t kMboostDiv[9] = {1, 2, 4, 6, 8, 10, 12, 14, 16};

// Register offsets and fields used by the limits and kernel clocks, as literals from the
// register reference (not from the headers the firmware shares).
constexpr uint32_t kOffCr = 0x00, kOffIcscr1 = 0x08, kOffCfgr2 = 0x20, kOffCfgr3 = 0x24;
constexpr uint32_t kOffCcipr1 = 0xE0, kOffCcipr2 = 0xE4, kOffCsr = 0xF4;
// Register offsets, then the enable and ready masks in CR. The table below is indexed from 0, so
// PLL1 is kPll[0].
struct PllRegs {
    uint32_t cfgr, divr, fracr, on, rdy;
};
constexpr PllRegs kPll[3] = {
    {0x28, 0x34, 0x38, 1u << 24, 1u << 25},
    {0x2C, 0x3C, 0x40, 1u << 26, 1u << 27},
    {0x30, 0x44, 0x48, 1u << 28, 1u << 29},
};

std::string mhz(uint64_t hz) {
    char b[32];
    // Whole megahertz print without decimals: 160000000 gives "160 MHz", 133000 gives "0.133 MHz".
    if (hz % 1000000 == 0)
        std::snprintf(b, sizeof b, "%llu MHz", static_cast<unsigned long long>(hz / 1000000));
    else
        std::snprintf(b, sizeof b, "%.3f MHz", static_cast<double>(hz) / 1e6);
    return b;
}

uint32_t ahb_div(uint32_t code) {
    static const uint32_t d[8] = {2, 4, 8, 16, 64, 128, 256, 512};
    // HPRE codes 0 to 7 leave the clock undivided and 8 to 15 index the table: code 8 divides by
    // 2, code 11 by 16. The sequence skips 32.
    return code < 8 ? 1 : d[code - 8];
}
uint32_t apb_div(uint32_t code) {
    static const uint32_t d[4] = {2, 4, 8, 16};
    // Three-bit prescaler codes 0 to 3 do not divide; code 4 gives 2 and code 7 gives 16.
    return code < 4 ? 1 : d[code - 4];
}

SettingDecl never_ready(const char* key, const char* what) {
    return setting_flag_decl(key, std::string(what) + " never becomes ready");
}

const SettingsTable kSettings{
    never_ready("rcc.hse_fail", "the HSE oscillator"),
    never_ready("rcc.lse_fail", "the LSE oscillator"),
    never_ready("rcc.hsi_fail", "the HSI16 oscillator"),
    never_ready("rcc.msik_fail", "the MSIK oscillator"),
    never_ready("rcc.hsi48_fail", "the HSI48 oscillator"),
    never_ready("rcc.lsi_fail", "the LSI oscillator"),
    never_ready("rcc.pll_fail", "PLL1"),
    never_ready("rcc.sws_fail", "the system clock switch"),
    setting_decimal_decl(
        "rcc.hse_css_at",
        0,
        UINT64_MAX / kMs,
        "",
        "the HSE stops for good MS ms after power-on; with CSSON set the security system sets "
        "CSSF, raises the NMI and moves the system clock to MSIS, without it a core clock from "
        "the HSE stops the device"),
    setting_decimal_decl(
        "rcc.lse_css_at",
        0,
        UINT64_MAX / kMs,
        "",
        "the LSE stops for good MS ms after power-on; with LSECSSON set LSECSSD is set and the "
        "tamper line raised"),
    setting_flag_decl(
        "rcc.lse_css_alive",
        "with `rcc.lse_css_at`: the LSE keeps running (LSERDY stays) while its security system "
        "still reports the failure"),
    setting_flag_decl(
        "rcc.entry_pll1",
        "the device is entered with the clock tree a previous image left: HSE on, PLL1 locked at "
        "160 MHz and the system clock on it"),
};

// A device time in whole milliseconds, or -1 when the key is absent.
int64_t time_ms(const char* key) {
    // Absence has to differ from 0, which is a valid time: the constructor schedules a failure for
    // any value from 0 up.
    return setting_given(key) ? static_cast<int64_t>(setting_number(key)) : -1;
}

class RccModel : public Device {
  public:
    RccModel() {
        // The fault flags come first because the reset values, the backup-domain restore and the
        // oscillator list below all copy them.
        faults_.hse = setting_flag("rcc.hse_fail");
        faults_.lse = setting_flag("rcc.lse_fail");
        faults_.hsi = setting_flag("rcc.hsi_fail");
        faults_.msik = setting_flag("rcc.msik_fail");
        faults_.hsi48 = setting_flag("rcc.hsi48_fail");
        faults_.lsi = setting_flag("rcc.lsi_fail");
        faults_.pll = setting_flag("rcc.pll_fail");
        faults_.sws = setting_flag("rcc.sws_fail");
        const int64_t hse_css_at = time_ms("rcc.hse_css_at");
        const int64_t lse_css_at = time_ms("rcc.lse_css_at");
        lse_alive_ = setting_flag("rcc.lse_css_alive");

        // MSIS, and MSIK unless it is faulted, start out ready without a start-up event, since the
        // core needs a clock from the first instruction.
        r_[OFF(CR) / 4] =
            RCC_CR_MSISON | RCC_CR_MSISRDY | RCC_CR_MSIKON | (faults_.msik ? 0u : RCC_CR_MSIKRDY);
        r_[OFF(ICSCR1) / 4] = (4u << RCC_ICSCR1_MSISRANGE_Pos) | (4u << RCC_ICSCR1_MSIKRANGE_Pos);
        r_[OFF(ICSCR3) / 4] = 16u << RCC_ICSCR3_HSITRIM_Pos;
        r_[OFF(AHB1ENR) / 4] = RCC_AHB1ENR_FLASHEN | RCC_AHB1ENR_SRAM1EN;
        r_[OFF(AHB2ENR1) / 4] = RCC_AHB2ENR1_SRAM2EN | RCC_AHB2ENR1_SRAM3EN;
        r_[OFF(AHB2ENR2) / 4] = RCC_AHB2ENR2_SRAM5EN | RCC_AHB2ENR2_SRAM6EN;
        r_[OFF(AHB3ENR) / 4] = RCC_AHB3ENR_SRAM4EN;
        // The sleep-mode enables start with every existing bit set, which is exactly the mask that
        // put applies.
        for (uint32_t o :
             {OFF(AHB1SMENR),
              OFF(AHB2SMENR1),
              OFF(AHB2SMENR2),
              OFF(AHB3SMENR),
              OFF(APB1SMENR1),
              OFF(APB1SMENR2),
              OFF(APB2SMENR),
              OFF(APB3SMENR)})
            r_[o / 4] = kBusMasks.at(o);
        // MSIRGSEL starts clear, so the MSI ranges are taken from this register and not from
        // ICSCR1; code 4 means 4 MHz.
        r_[OFF(CSR) / 4] = (4u << RCC_CSR_MSIKSRANGE_Pos) | (4u << RCC_CSR_MSISSRANGE_Pos) |
                           RCC_CSR_PINRSTF | RCC_CSR_BORRSTF;

        // The backup domain keeps running through a reset: an LSE that was on is still ready.
        bdcr_ = reinterpret_cast<uint32_t*>(state_file("rcc_bdcr.bin", 4, 0));
        // Saved ready bits are discarded and derived again from the enable bits and this run's
        // faults. With rcc.lse_fail, an LSE that was ready before the reset therefore comes up
        // enabled but not ready.
        uint32_t b = *bdcr_ & ~kBdcrReadOnly;
        if ((b & RCC_BDCR_LSEON) && !faults_.lse) {
            b |= RCC_BDCR_LSERDY;
            if (b & RCC_BDCR_LSESYSEN)
                b |= RCC_BDCR_LSESYSRDY;
        }
        if ((b & RCC_BDCR_LSION) && !faults_.lsi)
            b |= RCC_BDCR_LSIRDY;
        *bdcr_ = b;

        // Order matters: update walks this list once per pass, so a source must precede what runs
        // from it. When the HSE loses its ready bit, a PLL fed by it drops in the same pass. The
        // zero flag mask of the LSESYS entry means it latches nothing in CIFR.
        oscs_ = {
            Osc{OFF(CR), RCC_CR_MSISON, RCC_CR_MSISRDY, 5 * kUs, false, RCC_CIFR_MSISRDYF},
            Osc{OFF(CR), RCC_CR_MSIKON, RCC_CR_MSIKRDY, 5 * kUs, faults_.msik, RCC_CIFR_MSIKRDYF},
            Osc{OFF(CR), RCC_CR_HSION, RCC_CR_HSIRDY, 4 * kUs, faults_.hsi, RCC_CIFR_HSIRDYF},
            Osc{OFF(CR),
                RCC_CR_HSI48ON,
                RCC_CR_HSI48RDY,
                5 * kUs,
                faults_.hsi48,
                RCC_CIFR_HSI48RDYF},
            Osc{OFF(CR), RCC_CR_SHSION, RCC_CR_SHSIRDY, 5 * kUs, false, RCC_CIFR_SHSIRDYF},
            Osc{OFF(CR), RCC_CR_HSEON, RCC_CR_HSERDY, 2 * kMs, faults_.hse, RCC_CIFR_HSERDYF},
            Osc{OFF(CR), RCC_CR_PLL1ON, RCC_CR_PLL1RDY, 50 * kUs, faults_.pll, RCC_CIFR_PLL1RDYF},
            Osc{OFF(CR), RCC_CR_PLL2ON, RCC_CR_PLL2RDY, 50 * kUs, false, RCC_CIFR_PLL2RDYF},
            Osc{OFF(CR), RCC_CR_PLL3ON, RCC_CR_PLL3RDY, 50 * kUs, false, RCC_CIFR_PLL3RDYF},
            Osc{OFF(BDCR),
                RCC_BDCR_LSEON,
                RCC_BDCR_LSERDY,
                100 * kMs,
                faults_.lse,
                RCC_CIFR_LSERDYF},
            Osc{OFF(BDCR), RCC_BDCR_LSESYSEN, RCC_BDCR_LSESYSRDY, 100 * kUs, faults_.lse, 0},
            Osc{OFF(BDCR),
                RCC_BDCR_LSION,
                RCC_BDCR_LSIRDY,
                100 * kUs,
                faults_.lsi,
                RCC_CIFR_LSIRDYF},
        };
        // Has to precede the figures below, which would otherwise describe the 4 MHz reset tree.
        if (setting_flag("rcc.entry_pll1"))
            enter_on_pll1();
        hz_ = hclk();
        set_cpu_hz(hz_);
        // Seeds the switch check in check_limits, so the starting clock itself does not count as a
        // switch.
        last_sysclk_ = sysclk();
        last_hclk_ = hz_;

        if (hse_css_at >= 0)
            at(static_cast<Time>(hse_css_at) * kMs, [this] { hse_fails(); });
        if (lse_css_at >= 0)
            at(static_cast<Time>(lse_css_at) * kMs, [this] { lse_fails(); });
    }

    // The tree as an image that ran at 160 MHz leaves it when it jumps here: HSE 16 MHz / 1 x 10
    // on PLL1, locked, the system on PLL1 R, every prescaler 1.
    void enter_on_pll1() {
        r_[OFF(CR) / 4] |= RCC_CR_HSEON | RCC_CR_HSERDY | RCC_CR_PLL1ON | RCC_CR_PLL1RDY;
        r_[OFF(PLL1CFGR) / 4] =
            (3u << RCC_PLL1CFGR_PLL1SRC_Pos) | (3u << RCC_PLL1CFGR_PLL1RGE_Pos) |
            (1u << RCC_PLL1CFGR_PLL1MBOOST_Pos) | RCC_PLL1CFGR_PLL1PEN | RCC_PLL1CFGR_PLL1REN;
        // Multiplier and divider fields hold the value minus one: 16 MHz x (9 + 1) gives a 160 MHz
        // VCO, and an R field of 0 passes it on undivided. The Q field of 1 would give 80 MHz but
        // reads as 0 Hz until PLL1QEN is set.
        r_[OFF(PLL1DIVR) / 4] = (9u << RCC_PLL1DIVR_PLL1N_Pos) | (1u << RCC_PLL1DIVR_PLL1Q_Pos);
        r_[OFF(CFGR1) / 4] = (3u << RCC_CFGR1_SW_Pos) | (3u << RCC_CFGR1_SWS_Pos);
    }

    uint32_t read(uint32_t offset, unsigned size) override {
        uint32_t word = get(offset & ~3u);
        return word >> (8 * (offset & 3u));
    }

    void write(uint32_t offset, uint32_t value, unsigned size) override {
        uint32_t o = offset & ~3u;
        // Merging comes before put because the rules there compare whole words; a byte store must
        // not look like a write of zeros to the other three bytes.
        value = narrow_write(get(o), value, offset, size); // a narrow store merges into the word
        put(o, value);
        // Runs after every write, as many registers can change a prerequisite, a frequency or a
        // limit.
        update();
    }

    uint32_t get(uint32_t o) const {
        // BDCR lives in the state file and not in r_, so its contents outlast the model.
        if (o == OFF(BDCR))
            return *bdcr_;
        if (o / 4 >= r_.size())
            return 0;
        return r_[o / 4];
    }

    // Applies the access rules and stores the word, but starts no oscillator and moves no clock;
    // that is left to update.
    void put(uint32_t o, uint32_t v) {
        uint32_t old = get(o);
        if (o == OFF(CR)) {
            v = (v & kCrWritable) | (old & ~kCrWritable);
            // An oscillator that clocks the system or PLL1 cannot be switched off.
            uint32_t sws = (r_[OFF(CFGR1) / 4] & RCC_CFGR1_SWS) >> RCC_CFGR1_SWS_Pos;
            static const uint32_t kSysOn[4] = {
                RCC_CR_MSISON, RCC_CR_HSION, RCC_CR_HSEON, RCC_CR_PLL1ON};
            // Indexed by SWS, the source in use, and not by SW. A request still waiting for its
            // source does not protect that source, while the running one stays on even when
            // firmware clears its bit.
            v |= kSysOn[sws];
            if (sws == 3)
                v |= pll_source_on_bit();
            r_[0] = v;
        } else if (o == OFF(CFGR1)) {
            // SWS is status: update alone moves it in normal running, and hse_fails does so on a
            // clock failure.
            r_[o / 4] = (v & ~RCC_CFGR1_SWS) | (old & RCC_CFGR1_SWS);
        } else if (o == OFF(PLL1CFGR) || o == OFF(PLL1DIVR) || o == OFF(PLL1FRACR)) {
            // Configuration only while PLL1 is off; the output enables may change any time.
            if (r_[0] & RCC_CR_PLL1ON) {
                // For PLL1DIVR and PLL1FRACR nothing is live, so the merge below gives back the
                // old word and the write has no effect.
                uint32_t live =
                    o == OFF(PLL1CFGR)
                        ? (RCC_PLL1CFGR_PLL1PEN | RCC_PLL1CFGR_PLL1QEN | RCC_PLL1CFGR_PLL1REN)
                        : 0u;
                // Warns only when a frozen bit would change, so rewriting PLL1CFGR to switch an
                // output on or off stays silent.
                if ((v & ~live) != (old & ~live)) {
                    std::fprintf(
                        stderr, "rcc: PLL1 configuration written while PLL1 is on (ignored)\n");
                }
                v = (v & live) | (old & ~live);
            }
            // PLL1MBOOST (bits 12..15) is frozen while the EPOD booster is enabled.
            if (o == OFF(PLL1CFGR) && pwr::booster_enabled())
                v = (v & ~0xF000u) | (old & 0xF000u);
            r_[o / 4] = v;
        } else if (o == OFF(CIFR)) {
            // read only
        } else if (o == OFF(CICR)) {
            // Ones clear the matching CIFR flags and nothing is stored in CICR. CSSC also has to
            // drop the NMI, which hse_fails raised as a level that would otherwise stay asserted.
            r_[OFF(CIFR) / 4] &= ~v;
            if (v & RCC_CICR_CSSC)
                irq_level(kNmi, false);
        } else if (o == OFF(CSR)) {
            v &= RCC_CSR_MSIKSRANGE | RCC_CSR_MSISSRANGE | RCC_CSR_RMVF;
            // Bits 25 to 31 hold the reset flags. Firmware cannot set them; RMVF clears them all
            // together and is not kept itself.
            uint32_t flags = old & 0xFE000000u;
            if (v & RCC_CSR_RMVF)
                flags = 0;
            r_[o / 4] = (v & ~RCC_CSR_RMVF) | flags;
        } else if (o == OFF(BDCR)) {
            write_bdcr(v);
        } else if (auto it = kBusMasks.find(o); it != kBusMasks.end()) {
            v &= it->second;
            r_[o / 4] = v;
            // Hooks run on a 0 to 1 change only: with 0x1 stored, writing 0x3 fires for bit 1
            // alone, and releasing the reset fires nothing. They run inside the write, after the
            // register is stored but before update.
            uint32_t rising = v & ~old;
            if (rising && is_rstr(o)) {
                for (auto& h : hooks_)
                    if (h.offset == o && (h.mask & rising))
                        h.fn();
            }
        } else if (o / 4 < r_.size()) {
            r_[o / 4] = v;
        }
    }

    void write_bdcr(uint32_t v) {
        // Checked before anything else, so even a backup-domain reset needs DBP set.
        if (!pwr::backup_access()) {
            warn_once(
                "rcc: BDCR write ignored: backup domain write protected (PWR DBPR.DBP clear)");
            return;
        }
        uint32_t old = *bdcr_;
        // The rising edge wipes the whole register, including the LSE enable and the RTC
        // selection, before the hooks run; they therefore see the reset already in force.
        if ((v & RCC_BDCR_BDRST) && !(old & RCC_BDCR_BDRST)) {
            *bdcr_ = RCC_BDCR_BDRST;
            for (auto& fn : bdrst_hooks_)
                fn();
            return;
        }
        // The write that clears BDRST stores nothing else. Turning the LSE on after a reset takes
        // another write.
        if (old & RCC_BDCR_BDRST) { // held in reset: only the release is taken
            *bdcr_ = v & RCC_BDCR_BDRST;
            return;
        }
        v = (v & ~kBdcrReadOnly) | (old & kBdcrReadOnly);
        // The RTC clock selection can be made once per backup-domain reset.
        if (old & RCC_BDCR_RTCSEL)
            v = (v & ~RCC_BDCR_RTCSEL) | (old & RCC_BDCR_RTCSEL);
        *bdcr_ = v;
    }

    // Relies on the reset registers lying next to each other; enable registers pass the same masks
    // but must not fire hooks.
    static bool is_rstr(uint32_t o) { return o >= OFF(AHB1RSTR) && o <= OFF(APB3RSTR); }

    // Gives the CR enable bit behind PLL1SRC, or 0 when no source is selected. put uses it to keep
    // the PLL source on, sysclk_from_hse to trace the system clock back to the HSE.
    uint32_t pll_source_on_bit() const {
        switch ((r_[OFF(PLL1CFGR) / 4] & RCC_PLL1CFGR_PLL1SRC) >> RCC_PLL1CFGR_PLL1SRC_Pos) {
        case 1:
            return RCC_CR_MSISON;
        case 2:
            return RCC_CR_HSION;
        case 3:
            return RCC_CR_HSEON;
        default:
            return 0;
        }
    }

    // ---- oscillators ----
    struct Osc {
        // Register offset, then the enable and ready masks within that register.
        uint32_t reg, on, rdy;
        Time delay;
        // Starts as the injected fault; kill sets it later when a running oscillator dies.
        bool fail;
        uint32_t cifr;
        // Meaningful only while pending is true.
        EventId ev = 0;
        bool pending = false;
    };

    // Every change of a ready bit must go through here, since BDCR is not in r_. Unlike get, it
    // does not check the offset.
    uint32_t& regref(uint32_t o) { return o == OFF(BDCR) ? *bdcr_ : r_[o / 4]; }

    bool prerequisites(const Osc& osc) const {
        if (osc.rdy == RCC_CR_PLL1RDY)
            return pll_input_ok(OFF(PLL1CFGR));
        if (osc.rdy == RCC_CR_PLL2RDY)
            return pll_input_ok(OFF(PLL2CFGR));
        if (osc.rdy == RCC_CR_PLL3RDY)
            return pll_input_ok(OFF(PLL3CFGR));
        if (osc.rdy == RCC_BDCR_LSESYSRDY)
            return (*bdcr_ & RCC_BDCR_LSERDY) != 0;
        return true;
    }

    // A PLL locks only on a running source with its divided input inside the selected range.
    bool pll_input_ok(uint32_t cfgr_off) const {
        // The source divided by the M field plus one must fit the RGE range, limits included. With
        // 16 MHz and an M field of 1 the input is 8 MHz, which fits both ranges; a field of 3
        // gives 4 MHz, which fits only RGE 0.
        uint32_t cfg = r_[cfgr_off / 4];
        uint32_t in = source_hz(cfg & 3u);
        if (in == 0)
            return false;
        in /= ((cfg >> 8) & 0xFu) + 1;
        uint32_t rge = (cfg >> 2) & 3u;
        if (rge == 0)
            return in >= 4000000 && in <= 8000000;
        return in >= 8000000 && in <= 16000000;
    }

    uint32_t source_hz(uint32_t pllsrc) const {
        // Judged by the ready bit, not the enable bit, so a source still starting counts as 0 Hz
        // and a PLL waits for it.
        uint32_t cr = r_[0];
        switch (pllsrc) {
        case 1:
            return (cr & RCC_CR_MSISRDY) ? msis_hz() : 0;
        case 2:
            return (cr & RCC_CR_HSIRDY) ? kHsi16 : 0;
        case 3:
            return (cr & RCC_CR_HSERDY) ? kHse : 0;
        default:
            return 0;
        }
    }

    // Brings the tree into line with the registers. It can be called again at any time: an
    // oscillator already ready or pending is left alone. Order counts: ready bits first, then SWS,
    // which depends on them, then the core rate, then the limits on the final state.
    void update() {
        for (auto& osc : oscs_) {
            uint32_t& reg = regref(osc.reg);
            bool want = (reg & osc.on) && prerequisites(osc);
            // Dropping the enable or a prerequisite clears the ready bit at once and cancels a
            // start under way, so a restart takes the whole delay again.
            if (!want) {
                reg &= ~osc.rdy;
                if (osc.pending)
                    cancel(osc.ev);
                osc.pending = false;
            } else if (!(reg & osc.rdy) && !osc.pending && !osc.fail) {
                osc.pending = true;
                // The event keeps a pointer into oscs_, so that vector must not grow or be
                // reassigned after the constructor.
                Osc* p = &osc;
                osc.ev = after(osc.delay, [this, p] {
                    p->pending = false;
                    regref(p->reg) |= p->rdy;
                    r_[OFF(CIFR) / 4] |= p->cifr;
                    // Lets dependents start now: with the HSE and a PLL on it enabled together,
                    // the PLL becomes ready 2 ms + 50 us later.
                    update();
                });
            }
        }
        // SWS follows SW once the selected source runs.
        uint32_t& cfgr1 = r_[OFF(CFGR1) / 4];
        uint32_t sw = cfgr1 & RCC_CFGR1_SW;
        uint32_t sws = (cfgr1 & RCC_CFGR1_SWS) >> RCC_CFGR1_SWS_Pos;
        if (sw != sws && !faults_.sws) {
            static const uint32_t kRdy[4] = {
                RCC_CR_MSISRDY, RCC_CR_HSIRDY, RCC_CR_HSERDY, RCC_CR_PLL1RDY};
            // The request stays in SW until its source runs, and a later pass completes it. PLL1
            // also needs its R output enabled, because sysclk would otherwise be 0.
            bool ready = (r_[0] & kRdy[sw]) != 0;
            if (sw == 3)
                ready = ready && (r_[OFF(PLL1CFGR) / 4] & RCC_PLL1CFGR_PLL1REN);
            if (ready)
                cfgr1 = (cfgr1 & ~RCC_CFGR1_SWS) | (sw << RCC_CFGR1_SWS_Pos);
        }
        uint32_t hz = hclk();
        // The simulator hears of the core rate only when it changes.
        if (hz != hz_) {
            hz_ = hz;
            set_cpu_hz(hz);
        }
        check_limits();
    }

    // ---- clock failures ----
    Osc& osc(uint32_t rdy) {
        for (auto& o : oscs_)
            if (o.rdy == rdy)
                return o;
        // An unknown ready bit is a mistake in the model, not something firmware can cause.
        std::abort();
    }

    // The oscillator stops for good: it is not ready now and never becomes ready again.
    void kill(Osc& o) {
        // Set for good, so update does not start the oscillator again even though its enable bit
        // may still be on.
        o.fail = true;
        if (o.pending)
            cancel(o.ev);
        o.pending = false;
        regref(o.reg) &= ~o.rdy;
    }

    bool sysclk_from_hse() const {
        // Follows the source in use. PLL1 counts when its selected input is the HSE, as losing
        // that input stops the PLL too.
        uint32_t sws = (r_[OFF(CFGR1) / 4] & RCC_CFGR1_SWS) >> RCC_CFGR1_SWS_Pos;
        return sws == 2 || (sws == 3 && pll_source_on_bit() == RCC_CR_HSEON);
    }

    // The HSE stops. Its security system watches it only when CSSON is set and the HSE was
    // ready; it then switches the HSE off (and PLL1 when that runs the system from it), moves
    // the system clock to MSIS or HSI16 (STOPWUCK) and holds the NMI until CSSF is cleared.
    void hse_fails() {
        // Both answers must be taken before kill clears HSERDY.
        const bool watched = (r_[0] & RCC_CR_CSSON) && (r_[0] & RCC_CR_HSERDY);
        const bool clocks_system = sysclk_from_hse();
        faults_.hse = true;
        kill(osc(RCC_CR_HSERDY));
        if (!watched) {
            if (clocks_system) {
                // The core has no clock left, so the run ends here without recomputing the tree.
                request_end(
                    EndReason::Halt,
                    "rcc: HSE failed with its clock security system off: the core clock stopped");
                return;
            }
            // The system runs from something else, but PLLs fed by the HSE still have to lose
            // their ready bits.
            update();
            return;
        }
        uint32_t& cr = r_[0];
        uint32_t& cfgr1 = r_[OFF(CFGR1) / 4];
        if (clocks_system) {
            if (((cfgr1 & RCC_CFGR1_SWS) >> RCC_CFGR1_SWS_Pos) == 3)
                cr &= ~RCC_CR_PLL1ON;
            const bool hsi = (cfgr1 & RCC_CFGR1_STOPWUCK) != 0;
            const uint32_t sw = hsi ? 1u : 0u;
            // The ready bit is set directly instead of waiting for the start-up event, so the core
            // does not pass through a moment without a clock.
            cr |= hsi ? (RCC_CR_HSION | RCC_CR_HSIRDY) : (RCC_CR_MSISON | RCC_CR_MSISRDY);
            // SW moves together with SWS. If SW kept the old code, update would see a pending
            // request for the source that has just failed.
            cfgr1 = (cfgr1 & ~(RCC_CFGR1_SW | RCC_CFGR1_SWS)) | sw | (sw << RCC_CFGR1_SWS_Pos);
        }
        cr &= ~RCC_CR_HSEON;
        r_[OFF(CIFR) / 4] |= RCC_CIFR_CSSF;
        update();
        // Raised last, so the NMI handler finds CSSF set and the new system clock in place.
        irq_level(kNmi, true);
    }

    // The LSE stops, unless rcc.lse_css_alive makes this a detection while it still runs. Its
    // security system watches it only when LSECSSON is set and the LSE was ready; it then sets
    // LSECSSD and raises the tamper line.
    void lse_fails() {
        // Taken before kill, which clears LSERDY and would make the failure look unwatched.
        const bool watched = (*bdcr_ & RCC_BDCR_LSECSSON) && (*bdcr_ & RCC_BDCR_LSERDY);
        if (!lse_alive_) {
            faults_.lse = true;
            kill(osc(RCC_BDCR_LSERDY));
            // The LSE system clock derives from the LSE and stops with it.
            kill(osc(RCC_BDCR_LSESYSRDY));
        } else if (!watched) {
            return;
        }
        // Set directly, without the DBP check that applies to firmware. The bit is among the
        // read-only ones, so BDCR writes keep it until a backup-domain reset.
        if (watched)
            *bdcr_ |= RCC_BDCR_LSECSSD;
        update();
        if (watched)
            irq_pend(kTampIrq);
    }

    // ---- clock figures ----
    uint32_t msis_hz() const {
        // MSIRGSEL chooses between the run-time range in ICSCR1 and the one in CSR.
        uint32_t range =
            (r_[OFF(ICSCR1) / 4] & RCC_ICSCR1_MSIRGSEL)
                ? (r_[OFF(ICSCR1) / 4] & RCC_ICSCR1_MSISRANGE) >> RCC_ICSCR1_MSISRANGE_Pos
                : (r_[OFF(CSR) / 4] & RCC_CSR_MSISSRANGE) >> RCC_CSR_MSISSRANGE_Pos;
        return kMsiHz[range];
    }
    // PLLn (0-based) input after its M divider, from a running source (0 otherwise).
    uint32_t pll_input(unsigned n) const {
        uint32_t cfg = r_[kPll[n].cfgr / 4];
        // A stopped source stays 0 after the division, which callers read as no input.
        return source_hz(cfg & 3u) / (((cfg >> 8) & 0xFu) + 1);
    }
    uint64_t pll_vco(unsigned n) const {
        // Zero until the PLL is locked, which carries through to its outputs. The sums use 64 bits
        // because 16 MHz x 512 does not fit in 32.
        if (!(r_[kOffCr / 4] & kPll[n].rdy))
            return 0;
        uint32_t divr = r_[kPll[n].divr / 4];
        uint64_t in = pll_input(n);
        uint64_t vco = in * ((divr & 0x1FFu) + 1);
        // The fraction adds input x FRACN / 8192. An 8 MHz input with an N field of 19 gives 160
        // MHz, and a fraction of 4096 adds 4 MHz.
        if (r_[kPll[n].cfgr / 4] & (1u << 4)) // PLLxFRACEN
            vco += in * ((r_[kPll[n].fracr / 4] >> 3) & 0x1FFFu) / 8192;
        return vco;
    }
    // Output P, Q or R (divider field at pos, enable bit) of PLLn.
    uint32_t pll_out(unsigned n, unsigned pos, uint32_t enable) const {
        if (!(r_[kPll[n].cfgr / 4] & enable))
            return 0;
        // Divider fields hold the divisor minus one: a 160 MHz VCO with a field of 1 gives 80 MHz.
        return static_cast<uint32_t>(pll_vco(n) / (((r_[kPll[n].divr / 4] >> pos) & 0x7Fu) + 1));
    }
    uint64_t pll1_vco() const { return pll_vco(0); }
    uint32_t pll1_out(unsigned pos, uint32_t enable) const { return pll_out(0, pos, enable); }

    // ---- kernel clocks (selection codes of CCIPR1/2 as the reference manual gives them) ----
    uint32_t hsi16_on() const { return (r_[kOffCr / 4] & (1u << 10)) ? kHsi16 : 0; }
    uint32_t hsi48_on() const { return (r_[kOffCr / 4] & (1u << 13)) ? 48000000u : 0; }
    uint32_t msik_on() const {
        if (!(r_[kOffCr / 4] & (1u << 5)))
            return 0;
        uint32_t icscr1 = r_[kOffIcscr1 / 4];
        // With bit 23 set the MSIK range comes from ICSCR1, otherwise from CSR, the same choice
        // that msis_hz makes for MSIS.
        uint32_t range =
            (icscr1 & (1u << 23)) ? (icscr1 >> 24) & 0xFu : (r_[kOffCsr / 4] >> 8) & 0xFu;
        return kMsiHz[range];
    }
    uint32_t lse_on() const { return (*bdcr_ & RCC_BDCR_LSERDY) ? 32768u : 0; }
    // With HCLK at 160 MHz, a PPRE1 code of 5 divides by 4 and gives 40 MHz.
    uint32_t apb1() const { return hclk() / apb_div((r_[kOffCfgr2 / 4] >> 4) & 7u); }
    uint32_t apb2() const { return hclk() / apb_div((r_[kOffCfgr2 / 4] >> 8) & 7u); }

    uint32_t kernel(Kernel k) const {
        const uint32_t c1 = r_[kOffCcipr1 / 4], c2 = r_[kOffCcipr2 / 4];
        // Masking to the field width keeps a two-bit code inside the four-entry tables below:
        // width 2 gives a mask of 3.
        auto sel = [](uint32_t reg, unsigned pos, unsigned width) {
            return (reg >> pos) & ((1u << width) - 1);
        };
        // U(S)ARTs: 00 PCLK, 01 SYSCLK, 10 HSI16, 11 LSE.
        auto usart = [&](uint32_t code, uint32_t pclk) {
            const uint32_t f[4] = {pclk, sysclk(), hsi16_on(), lse_on()};
            return f[code];
        };
        // SPI1/SPI2/I2C1: 00 PCLK, 01 SYSCLK, 10 HSI16, 11 MSIK.
        auto serial_bus = [&](uint32_t code, uint32_t pclk) {
            const uint32_t f[4] = {pclk, sysclk(), hsi16_on(), msik_on()};
            return f[code];
        };
        switch (k) {
        case Kernel::Usart1:
            return usart(sel(c1, 0, 2), apb2());
        case Kernel::Usart2:
            return usart(sel(c1, 2, 2), apb1());
        case Kernel::Usart3:
            return usart(sel(c1, 4, 2), apb1());
        case Kernel::Uart4:
            return usart(sel(c1, 6, 2), apb1());
        case Kernel::Uart5:
            return usart(sel(c1, 8, 2), apb1());
        case Kernel::Usart6:
            return usart(sel(c2, 16, 2), apb1());
        case Kernel::Spi1:
            return serial_bus(sel(c1, 20, 2), apb2());
        case Kernel::Spi2:
            return serial_bus(sel(c1, 16, 2), apb1());
        case Kernel::I2c1:
            return serial_bus(sel(c1, 10, 2), apb1());
        case Kernel::Rng: { // 00 HSI48, 01 HSI48 / 2, 10 HSI16, 11 reserved
            const uint32_t f[4] = {hsi48_on(), hsi48_on() / 2, hsi16_on(), 0};
            return f[sel(c2, 12, 2)];
        }
        case Kernel::Sai1: { // 000 PLL2P, 001 PLL3P, 010 PLL1P, 011 AUDIOCLK pin (none here), 100
                             // HSI16
            const uint32_t pen = 1u << 16;
            // Bit offset 9 in the PLL divider register is the P field, so each of the three PLL
            // cases reads a P output.
            switch (sel(c2, 5, 3)) {
            case 0:
                return pll_out(1, 9, pen);
            case 1:
                return pll_out(2, 9, pen);
            case 2:
                return pll_out(0, 9, pen);
            case 4:
                return hsi16_on();
            default:
                return 0;
            }
        }
        case Kernel::Sdmmc: { // SDMMCSEL 1: PLL1P; 0: ICLK (00 HSI48, 01 PLL2Q, 10 PLL1Q, 11 MSIK)
            // This bit overrides the ICLK choice entirely; CCIPR1 matters only while it is clear.
            if (c2 & (1u << 14))
                return pll_out(0, 9, 1u << 16);
            const uint32_t qen = 1u << 17;
            const uint32_t f[4] = {hsi48_on(), pll_out(1, 16, qen), pll_out(0, 16, qen), msik_on()};
            return f[sel(c1, 26, 2)];
        }
        case Kernel::Octospi1: { // OCTOSPISEL: 00 SYSCLK, 01 MSIK, 10 PLL1Q, 11 PLL2Q
            const uint32_t qen = 1u << 17;
            const uint32_t f[4] = {sysclk(), msik_on(), pll_out(0, 16, qen), pll_out(1, 16, qen)};
            return f[sel(c2, 20, 2)];
        }
        // timer clocks: the APB clock, doubled when its prescaler divides
        case Kernel::Tim5:
            // Bit 2 of the prescaler code is set exactly when the prescaler divides. At 160 MHz
            // HCLK, code 4 gives an 80 MHz bus and a 160 MHz timer; code 5 gives 40 and 80 MHz.
            return ((r_[kOffCfgr2 / 4] >> 4) & 4u) ? 2 * apb1() : apb1();
        case Kernel::Tim8:
            return ((r_[kOffCfgr2 / 4] >> 8) & 4u) ? 2 * apb2() : apb2();
        }
        return 0;
    }

    // ---- limits ----
    void violation(const std::string& text) {
        // The first violation is the one reported; anything found later is likely to follow from
        // it.
        if (violated_)
            return;
        violated_ = true;
        request_end(EndReason::Error, text);
    }

    uint32_t epod_clock() const {
        uint32_t cfg = r_[kPll[0].cfgr / 4];
        uint32_t code = (cfg >> 12) & 0xFu;
        // A reserved code counts as no clock, which also keeps the index inside the nine-entry
        // divider table. A 16 MHz source with code 1 gives 8 MHz.
        if (code > 8)
            return 0;
        return source_hz(cfg & 3u) / kMboostDiv[code];
    }

    // Tests the current state of the clocks, flash and regulator together. Both update and the PWR
    // model call it, since either side can break a rule the other had met. It stops at the first
    // violation.
    void check_limits() {
        if (violated_)
            return;
        const uint32_t sys = sysclk(), ahb = hclk();
        const unsigned range = pwr::vos_range();
        const unsigned latency = flash::wait_states();
        if (range >= 1 && range <= 4) {
            const WaitStateRow& row = kWaitStates[range - 1];
            const unsigned top = row.count - 1;
            // Latency beyond the row counts as its last entry, so extra wait states do not raise
            // the top: in range 4, latency 4 still allows just 25 MHz.
            const uint64_t limit = uint64_t(row.max_mhz[latency < top ? latency : top]) * 1000000;
            if (ahb > limit) {
                violation(
                    "flash: HCLK " + mhz(ahb) + " above the " + mhz(limit) + " that " +
                    std::to_string(latency) + " wait states (ACR.LATENCY) allow in voltage range " +
                    std::to_string(range));
                return;
            }
        }
        // Looks at SYSCLK and not HCLK, so dividing the AHB does not lift the need for the
        // booster.
        if (sys > kBoosterThresholdHz && !pwr::booster_ready()) {
            violation(
                "pwr: SYSCLK " + mhz(sys) +
                " above 55 MHz without the EPOD booster ready (PWR VOSR.BOOSTEN, BOOSTRDY)");
            return;
        }
        // Enabled is enough here: the booster clock must be in range before the booster reports
        // ready.
        if (pwr::booster_enabled()) {
            const uint32_t cfg = r_[kPll[0].cfgr / 4];
            const uint32_t code = (cfg >> 12) & 0xFu;
            const uint32_t src = source_hz(cfg & 3u);
            if (code > 8) {
                violation(
                    "rcc: EPOD booster divider PLL1MBOOST=" + std::to_string(code) +
                    " is reserved");
                return;
            }
            const uint32_t f = src / kMboostDiv[code];
            // A stopped source is no violation at this point; the booster simply does not become
            // ready on it.
            if (src && (f < kEpodMinHz || f > kEpodMaxHz)) {
                violation(
                    "rcc: EPOD booster clock " + mhz(f) +
                    " outside 4..16 MHz (PLL1 source / PLL1MBOOST)");
                return;
            }
        }
        for (unsigned n = 0; n < 3; ++n) {
            const std::string name = "rcc: PLL" + std::to_string(n + 1);
            const uint32_t cfg = r_[kPll[n].cfgr / 4];
            const uint32_t in = pll_input(n);
            // A PLL that is off, or on with a stopped source, is not judged. The bounds belong to
            // the range: 8 MHz passes with either setting, 6 MHz only with RGE 0.
            if ((r_[kOffCr / 4] & kPll[n].on) && in) {
                const bool low_range = ((cfg >> 2) & 3u) == 0;
                const uint32_t lo = low_range ? 4000000u : 8000000u;
                const uint32_t hi = low_range ? 8000000u : 16000000u;
                if (in < kPllInMinHz || in > kPllInMaxHz || in < lo || in > hi) {
                    violation(
                        name + " input " + mhz(in) + " outside its range " + mhz(lo) + ".." +
                        mhz(hi) + " (PLLxRGE, PLLxM)");
                    return;
                }
            }
            const uint64_t vco = pll_vco(n);
            // Zero means unlocked and is skipped. Both ends are allowed: 16 MHz x 34 is exactly
            // 544 MHz.
            if (vco && (vco < kVcoMinHz || vco > kVcoMaxHz)) {
                violation(name + " VCO " + mhz(vco) + " outside 128..544 MHz");
                return;
            }
        }
        // Compares with the last legal state. From 4 MHz straight to 160 MHz fails, while
        // switching with HPRE at /2 gives 80 MHz and passes. Removing the divider afterwards
        // leaves SYSCLK unchanged, so that step passes too.
        if (sys != last_sysclk_ && ahb > kAhbStepHz && last_hclk_ <= kAhbStepHz && last_hclk_) {
            violation(
                "rcc: system clock switched from HCLK " + mhz(last_hclk_) + " to " + mhz(ahb) +
                ": above 80 MHz the AHB prescaler must divide by 2 during the switch");
            return;
        }
        // Reached only when every check passed, so a refused state does not become the next
        // reference.
        last_sysclk_ = sys;
        last_hclk_ = ahb;
    }
    uint32_t sysclk() const {
        switch ((r_[OFF(CFGR1) / 4] & RCC_CFGR1_SWS) >> RCC_CFGR1_SWS_Pos) {
        case 0:
            return msis_hz();
        case 1:
            return kHsi16;
        case 2:
            return kHse;
        default:
            // Gives 0 when PLL1 is unlocked or its R output is off.
            return pll1_out(RCC_PLL1DIVR_PLL1R_Pos, RCC_PLL1CFGR_PLL1REN);
        }
    }
    uint32_t hclk() const {
        return sysclk() / ahb_div((r_[OFF(CFGR2) / 4] & RCC_CFGR2_HPRE) >> RCC_CFGR2_HPRE_Pos);
    }
    uint32_t pclk(uint32_t off, uint32_t mask, unsigned pos) const {
        return hclk() / apb_div((r_[off / 4] & mask) >> pos);
    }

    void warn_once(const char* text) {
        // The insert succeeds only for a new text, so each message prints once per model.
        if (warned_.insert(text).second)
            std::fprintf(stderr, "%s\n", text);
    }

    struct Hook {
        uint32_t offset, mask;
        std::function<void()> fn;
    };
    struct Faults {
        bool hse, lse, hsi, msik, hsi48, lsi, pll, sws;
    } faults_{};
    // Indexed by offset / 4. The BDCR slot stays unused, as get, put and regref divert that offset
    // to bdcr_.
    std::array<uint32_t, 0x118 / 4> r_{};
    // Points into the state file and is not owned here.
    uint32_t* bdcr_ = nullptr;
    std::vector<Osc> oscs_;
    std::vector<Hook> hooks_;
    std::vector<std::function<void()>> bdrst_hooks_;
    std::set<std::string> warned_;
    // The core rate last passed to set_cpu_hz.
    uint32_t hz_ = 0;
    bool lse_alive_ = false;
    bool violated_ = false;
    uint32_t last_sysclk_ = 0, last_hclk_ = 0;
};

RccModel* g_rcc = nullptr;

} // namespace

uint32_t reg(uint32_t offset) {
    return g_rcc ? g_rcc->get(offset) : 0;
}
bool clock_on(uint32_t enr_offset, uint32_t mask) {
    // All bits of the mask must be set, whereas in_reset answers true for any one of them.
    return g_rcc && (g_rcc->get(enr_offset) & mask) == mask;
}
bool in_reset(uint32_t rstr_offset, uint32_t mask) {
    return g_rcc && (g_rcc->get(rstr_offset) & mask) != 0;
}
void on_reset(uint32_t rstr_offset, uint32_t mask, std::function<void()> fn) {
    // Without a model the hook is silently dropped, so install_rcc must come before the models
    // that register here. Building a new model starts with an empty list.
    if (g_rcc)
        g_rcc->hooks_.push_back({rstr_offset, mask, std::move(fn)});
}
void on_backup_domain_reset(std::function<void()> fn) {
    if (g_rcc)
        g_rcc->bdrst_hooks_.push_back(std::move(fn));
}
uint32_t sysclk_hz() {
    return g_rcc ? g_rcc->sysclk() : 0;
}
uint32_t hclk_hz() {
    return g_rcc ? g_rcc->hclk() : 0;
}
uint32_t pclk1_hz() {
    return g_rcc ? g_rcc->pclk(OFF(CFGR2), RCC_CFGR2_PPRE1, RCC_CFGR2_PPRE1_Pos) : 0;
}
uint32_t pclk2_hz() {
    return g_rcc ? g_rcc->pclk(OFF(CFGR2), RCC_CFGR2_PPRE2, RCC_CFGR2_PPRE2_Pos) : 0;
}
uint32_t pclk3_hz() {
    return g_rcc ? g_rcc->pclk(OFF(CFGR3), RCC_CFGR3_PPRE3, RCC_CFGR3_PPRE3_Pos) : 0;
}
uint32_t pll1_p_hz() {
    return g_rcc ? g_rcc->pll1_out(RCC_PLL1DIVR_PLL1P_Pos, RCC_PLL1CFGR_PLL1PEN) : 0;
}
uint32_t pll1_q_hz() {
    return g_rcc ? g_rcc->pll1_out(RCC_PLL1DIVR_PLL1Q_Pos, RCC_PLL1CFGR_PLL1QEN) : 0;
}
uint32_t pll1_r_hz() {
    return g_rcc ? g_rcc->pll1_out(RCC_PLL1DIVR_PLL1R_Pos, RCC_PLL1CFGR_PLL1REN) : 0;
}
bool lse_ready() {
    return g_rcc && (g_rcc->get(OFF(BDCR)) & RCC_BDCR_LSERDY);
}
uint32_t kernel_hz(Kernel peripheral) {
    return g_rcc ? g_rcc->kernel(peripheral) : 0;
}
const char* kernel_name(Kernel peripheral) {
    // Indexed by the enumerator value, so the order must match Kernel; a new peripheral needs an
    // entry here as well as a case in kernel.
    static const char* const names[] = {
        "USART1",
        "USART2",
        "USART3",
        "UART4",
        "UART5",
        "USART6",
        "SPI1",
        "SPI2",
        "I2C1",
        "RNG",
        "SAI1",
        "SDMMC",
        "OCTOSPI1",
        "TIM5",
        "TIM8"};
    return names[static_cast<unsigned>(peripheral)];
}
uint32_t epod_clock_hz() {
    return g_rcc ? g_rcc->epod_clock() : 0;
}
void check_limits() {
    if (g_rcc)
        g_rcc->check_limits();
}

} // namespace sim::rcc

namespace sim {
void install_rcc() {
    static std::unique_ptr<rcc::RccModel> model;
    // The constructor runs before g_rcc points to the new model, so it must use its own members
    // and not the free functions above.
    model = std::make_unique<rcc::RccModel>();
    rcc::g_rcc = model.get();
    const board::Peripheral& p = board::peripheral("RCC");
    map(p.base, p.size, model.get(), p.name);
}
} // namespace sim
