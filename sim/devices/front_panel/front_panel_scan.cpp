// The row scan in batches (front_panel_scan.h). Each whole line of a batch is applied as the
// events of the steady scan would apply it: TIM5's period end and update (flags, compare
// outputs, the row latch), its trigger output starting TIM8 and the DMA burst, the byte from the
// row table into SPI2 and out to the row drivers, TIM8's burst end.
#include "devices/front_panel/front_panel_scan.h"

#include "devices/front_panel/front_panel_i.h"
#include "models/common/wiring.h"
#include "models/gpdma/gpdma_model.h"

#include <sim/dma.h>
#include <stm32u5xx.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace sim::front_panel {

namespace {

const SettingsTable kScanSettings{setting_flag_decl(
    "front_panel.scan_batch",
    "1: the steady row scan is computed in batches when it is looked at, with the same registers, "
    "counts and device times; 0: every line of the scan runs as its own events",
    true)};

constexpr unsigned kOcFrozen = 0, kOcToggle = 3, kOcPwm1 = 6, kInput = 0xFF;
constexpr uint32_t kDmaEventFlags = DMA_CSR_TCF | DMA_CSR_HTF | DMA_CSR_DTEF | DMA_CSR_ULEF |
                                    DMA_CSR_USEF | DMA_CSR_SUSPF | DMA_CSR_TOF;
constexpr uint32_t kLinkUpdates = DMA_CLLR_UB1 | DMA_CLLR_USA | DMA_CLLR_ULL;
constexpr uint32_t kAllUpdates = DMA_CLLR_UT1 | DMA_CLLR_UT2 | DMA_CLLR_UB1 | DMA_CLLR_USA |
                                 DMA_CLLR_UDA | DMA_CLLR_UT3 | DMA_CLLR_UB2 | DMA_CLLR_ULL;
// a batch nobody looks at is caught up after this many lines (so that idle time still passes)
constexpr uint64_t kLinesPerCheck = 1u << 16;

uint32_t field(uint32_t reg, uint32_t mask, unsigned pos) {
    return (reg & mask) >> pos;
}

bool in(uint32_t a, uint32_t base, uint32_t size) {
    return a - base < size;
}

} // namespace

class ScanBatch final : public Deferred {
  public:
    explicit ScanBatch(Panel* panel)
        : panel_(panel), t5_(tim5_model()), t8_(tim8_model()), dma_(gpdma1_model()),
          spi_(spi_model(2)), enabled_(setting_flag("front_panel.scan_batch")),
          spi_range_{board::peripheral("spi2").base, board::peripheral("spi2").size},
          dma_range_{board::peripheral("gpdma1").base, board::peripheral("gpdma1").size} {
        t5_->on_period_end([this] { return begin(); });
    }

    void catch_up(Time t) override {
        if (!active_)
            return;
        active_ = false;
        deferred_set(nullptr);
        cancel(check_);
        const uint64_t lines = t > start_ ? (t - start_) / line_ : 0;
        apply_lines(lines);
        // the line under way runs through the models' own events
        run_events_from(start_ + lines * line_, t, owner_, [this] { t5_->period_boundary(); });
    }

    bool watches(uint32_t a, bool write) const override {
        if (in(a, t5_->wiring_.base, t5_->wiring_.size) ||
            in(a, t8_->wiring_.base, t8_->wiring_.size) || in(a, spi_range_[0], spi_range_[1]))
            return true;
        if (in(a, dma_range_[0], dma_range_[1])) {
            const uint32_t off = a - dma_range_[0];
            return write || off < 0x50 || (off - 0x50) / 0x80 == channel_;
        }
        if (!write)
            return false;
        if (in(a, RCC_BASE, 0x400) || in(a, PWR_BASE, 0x400))
            return true;
        if (in(a, GPIOA_BASE, GPIOI_BASE + 0x400 - GPIOA_BASE)) {
            const uint32_t off = (a - GPIOA_BASE) % 0x400;
            return off == 0x00 || off == 0x20 || off == 0x24; // MODER, AFRL, AFRH
        }
        return false;
    }

  private:
    // At the end of a TIM5 period (the events of the line before all done): true when the scan
    // is steady, and the batch then starts here.
    bool begin() {
        if (!enabled_ || active_ || !steady())
            return false;
        active_ = true;
        start_ = now();
        owner_ = running_event_owner();
        deferred_set(this);
        deferred_watch_memory(watch_begin_, watch_len_);
        check_ = at(start_ + kLinesPerCheck * line_, [this] { catch_up(now()); });
        return true;
    }

    bool steady() { return tim5_steady() && tim8_steady() && dma_steady() && spi_steady(); }

    bool tim5_steady() {
        TimModel& t = *t5_;
        const uint32_t cr1 = t.regs_.get(TimModel::kCr1);
        if (t.advanced_ || !(cr1 & TIM_CR1_CEN) || !t.running_anchor_ ||
            (cr1 & (TIM_CR1_UDIS | TIM_CR1_OPM)) || t.regs_.get(TimModel::kDier) != 0)
            return false;
        if (t.regs_.get(TimModel::kPsc) != t.psc_active_ ||
            ((cr1 & TIM_CR1_ARPE) && t.regs_.get(TimModel::kArr) != t.arr_active_) ||
            t.rep_counter_ != 0 || t.rcr_active_ != 0)
            return false;
        if (field(t.regs_.get(TimModel::kCr2), TIM_CR2_MMS, TIM_CR2_MMS_Pos) != 2)
            return false;
        tick5_ = t.tick();
        line_ = Time(uint64_t(t.arr_active_) + 1) * tick5_;
        if (tick5_ == 0 || t.period_start_ + line_ != now())
            return false;
        for (unsigned ch = 1; ch <= 4; ++ch) {
            const unsigned mode = t.oc_mode(ch);
            if (t.matched_in_period_[ch - 1] ||
                (mode != kInput && mode != kOcFrozen && mode != kOcToggle && mode != kOcPwm1))
                return false;
            mode5_[ch - 1] = mode;
            on5_[ch - 1] = mode != kInput && mode != kOcFrozen && t.output_enabled(ch);
        }
        // what the panel's listener (the only one) sees of a line: the row latch is channel 2
        // going active; its toggling would latch every other line
        if (t.outputs_.size() != 1 || (mode5_[1] == kOcToggle && on5_[1]))
            return false;
        flags5_ = 0;
        latches_per_line_ = 0;
        const uint32_t arr = t.arr_active_;
        for (unsigned ch = 1; ch <= 4; ++ch) {
            const uint32_t ccr = t.regs_.get(TimModel::kCcr1 + 4 * (ch - 1));
            if (mode5_[ch - 1] != kInput && ccr <= arr)
                flags5_ |= 1u << ch;
        }
        const uint32_t ccr2 = t.regs_.get(TimModel::kCcr1 + 4);
        if (mode5_[1] == kOcPwm1 && on5_[1] && ccr2 > 0) {
            const bool inverted = t.regs_.get(TimModel::kCcer) & TIM_CCER_CC2P;
            latches_per_line_ += ccr2 <= arr && inverted; // the pulse's end
            latches_per_line_ += arr > 0 && !inverted;    // the next pulse's start
        }
        return true;
    }

    bool tim8_steady() {
        TimModel& t = *t8_;
        const uint32_t cr1 = t.regs_.get(TimModel::kCr1);
        const uint32_t smcr = t.regs_.get(TimModel::kSmcr);
        const unsigned sms = (smcr & TIM_SMCR_SMS) | ((smcr >> 16) & 1u) << 3;
        const unsigned ts = ((smcr & TIM_SMCR_TS) >> TIM_SMCR_TS_Pos) | ((smcr >> 20) & 3u) << 3;
        if (!t.advanced_ || (cr1 & TIM_CR1_CEN) || t.running_anchor_ || !(cr1 & TIM_CR1_OPM) ||
            (cr1 & TIM_CR1_UDIS) || t.regs_.get(TimModel::kDier) != 0 || sms != 6 ||
            ts != board::kTim8TriggerFromTim5 || t.start_count_ != 0)
            return false;
        bool wired = false;
        for (unsigned w : t.wired_ts_)
            wired |= w == ts;
        if (!wired || field(t.regs_.get(TimModel::kCr2), TIM_CR2_MMS, TIM_CR2_MMS_Pos) == 2)
            return false;
        if (t.regs_.get(TimModel::kPsc) != t.psc_active_ ||
            ((cr1 & TIM_CR1_ARPE) && t.regs_.get(TimModel::kArr) != t.arr_active_) ||
            t.regs_.get(TimModel::kRcr) != t.rcr_active_ || t.rep_counter_ != t.rcr_active_ ||
            t.rcr_active_ == 0 || !(t.regs_.get(TimModel::kBdtr) & TIM_BDTR_MOE))
            return false;
        const Time tick = t.tick();
        burst_ = Time(uint64_t(t.rcr_active_) + 1) * Time(uint64_t(t.arr_active_) + 1) * tick;
        if (tick == 0 || burst_ >= line_)
            return false;
        for (unsigned ch = 1; ch <= 4; ++ch) {
            const unsigned mode = t.oc_mode(ch);
            if (t.matched_in_period_[ch - 1] ||
                (mode != kInput && mode != kOcFrozen && mode != kOcPwm1))
                return false;
            mode8_[ch - 1] = mode;
            on8_[ch - 1] = mode == kOcPwm1 && t.output_enabled(ch);
        }
        // the panel's listener (the only one) counts channel 4's pulses
        if (t.outputs_.size() != 1)
            return false;
        flags8_ = 0;
        bursts_per_line_ = 0;
        gclk_per_line_ = 0;
        for (unsigned ch = 1; ch <= 4; ++ch) {
            const uint32_t ccr = t.regs_.get(TimModel::kCcr1 + 4 * (ch - 1));
            if (mode8_[ch - 1] != kInput && ccr <= t.arr_active_)
                flags8_ |= 1u << ch;
            if (on8_[ch - 1] && ccr > 0) {
                ++bursts_per_line_;
                if (ch == 4)
                    gclk_per_line_ = uint64_t(t.rcr_active_) + 1;
            }
        }
        return true;
    }

    bool dma_steady() {
        engine_ = nullptr;
        for (unsigned i = 0; i < dma_->engines_.size(); ++i) {
            DmaChannelEngine& e = *dma_->engines_[i];
            if (!e.running_)
                continue;
            if (!e.trigger_enabled() || field(e.r_.ctr2, DMA_CTR2_TRIGSEL, DMA_CTR2_TRIGSEL_Pos) !=
                                            board::kGpdmaTriggerTim5Trgo)
                continue;
            if (engine_)
                return false; // two channels on the line's trigger
            engine_ = &e;
            channel_ = i;
        }
        if (!engine_)
            return false;
        DmaChannelEngine& e = *engine_;
        const DmaChannelRegs& r = e.r_;
        const uint32_t ctr1 = r.ctr1, ctr2 = r.ctr2;
        if (e.scheduled_ || e.trigger_pending_ || !e.repeating_ || !e.fifo_.empty() ||
            (r.ccr & DMA_CCR_SUSP) || (r.ccr & kDmaEventFlags))
            return false;
        if (field(ctr2, DMA_CTR2_TRIGM, DMA_CTR2_TRIGM_Pos) != 3 || (ctr2 & DMA_CTR2_SWREQ) ||
            !(ctr2 & DMA_CTR2_DREQ) || (ctr2 & DMA_CTR2_REQSEL) != board::kGpdmaRequestSpi2Tx ||
            field(ctr2, DMA_CTR2_TCEM, DMA_CTR2_TCEM_Pos) != 0)
            return false;
        if ((ctr1 & (DMA_CTR1_SDW_LOG2 | DMA_CTR1_DDW_LOG2 | DMA_CTR1_SBL_1 | DMA_CTR1_DBL_1 |
                     DMA_CTR1_DINC)) ||
            !(ctr1 & DMA_CTR1_SINC))
            return false;
        const uint32_t item = (r.clbar & DMA_CLBAR_LBA) | (r.cllr & DMA_CLLR_LA);
        if ((r.cllr & kAllUpdates) != kLinkUpdates || (r.cllr & DMA_CLLR_LA) == 0 ||
            item != e.last_item_address_ || r.cdar != spi_range_[0] + 0x20 || e.bndt() == 0 ||
            dma_->requests_[board::kGpdmaRequestSpi2Tx] != 1)
            return false;
        // the item reloads the same block of the same table and links to itself
        const uint8_t* node = dma_host_memory(item, 12);
        if (!node)
            return false;
        uint32_t words[3];
        std::memcpy(words, node, sizeof words);
        node_cbr1_ = words[0];
        node_csar_ = words[1];
        const uint32_t block = node_cbr1_ & DMA_CBR1_BNDT;
        if (block == 0 || block != e.block_bytes_ || words[2] != r.cllr ||
            (node_cbr1_ & ~DMA_CBR1_BNDT) != (r.cbr1 & ~DMA_CBR1_BNDT) ||
            node_csar_ + (block - e.bndt()) != r.csar)
            return false;
        table_ = dma_host_memory(node_csar_, block);
        if (!table_)
            return false;
        dma_delay_ = e.burst_time(1);
        // the watched memory: the table and the item, as one range
        const uint8_t* lo = std::min<const uint8_t*>(table_, node);
        const uint8_t* hi = std::max<const uint8_t*>(table_ + block, node + 12);
        watch_begin_ = lo;
        watch_len_ = size_t(hi - lo);
        // no line may change whether the rows are lit (the picture would change there)
        const bool lit = panel_->row_shift_ != kNoLine;
        if (!panel_->powered_ || !panel_->gclk_seen_ || lit != panel_->rows_lit_)
            return false;
        for (uint32_t i = 0; i < block; ++i)
            if ((table_[i] != kNoLine) != lit)
                return false;
        return true;
    }

    bool spi_steady() {
        SpiModel& s = *spi_;
        if (!s.gate_.clocked() || !s.enabled() || !(s.regs_.get(SpiModel::kCr1) & SPI_CR1_CSTART) ||
            !(s.cfg2() & SPI_CFG2_MASTER) || s.shifting_ || !s.tx_fifo_.empty() ||
            !(s.cfg1() & SPI_CFG1_TXDMAEN) || (s.regs_.get(SpiModel::kCr2) & SPI_CR2_TSIZE) ||
            s.regs_.get(SpiModel::kIer) != 0 || s.bits() != 8 ||
            field(s.cfg2(), SPI_CFG2_COMM, SPI_CFG2_COMM_Pos) != 1 || s.sck_hz() == 0)
            return false;
        if (s.devices_.size() != 1 || s.devices_[0].device != panel_ ||
            !pin_routed(s.wiring_.sck, s.wiring_.alt_fn) ||
            !pin_routed(s.wiring_.mosi, s.wiring_.alt_fn))
            return false;
        const uint32_t max = panel_->max_clock_hz();
        if (max && s.sck_hz() > max)
            return false;
        spi_delay_ = s.word_time();
        return dma_delay_ + spi_delay_ < line_;
    }

    // Lines 0 to n - 1 of the batch, as their events leave them. The timers' flags saturate after
    // two lines and their counts grow by the line; the bytes go out one by one.
    void apply_lines(uint64_t n) {
        if (n == 0)
            return;
        const Time last = start_ + (n - 1) * line_; // the last line's start
        tim5_lines(n, last);
        tim8_lines(n, last);
        // the row latches: the byte latched at a line's start is the one sent in the line before
        Panel& p = *panel_;
        const uint8_t before = p.row_shift_;
        p.gclk_pulses_ += n * gclk_per_line_;
        p.row_latches_ += unsigned(n * latches_per_line_);
        // the bytes: one table byte a line into SPI2, the block reloaded at its end
        DmaChannelEngine& e = *engine_;
        DmaChannelRegs& r = e.r_;
        SpiModel& spi = *spi_;
        const uint32_t block = e.block_bytes_, half = (block + 1) / 2;
        uint32_t done = block - e.bndt();
        bool half_done = e.half_done_;
        uint8_t byte = 0;
        const Time word_after = dma_delay_ + spi_delay_;
        for (uint64_t j = 0; j < n; ++j) {
            byte = table_[done];
            spi.sent_.push_back({start_ + j * line_ + word_after, byte, 8, true});
            if (++done >= half && !half_done) {
                half_done = true;
                r.csr |= DMA_CSR_HTF;
            }
            if (done == block) {
                r.csr |= DMA_CSR_TCF;
                done = 0;
                half_done = false;
            }
        }
        e.half_done_ = half_done;
        r.cbr1 = (node_cbr1_ & ~DMA_CBR1_BNDT) | (block - done);
        r.csar = node_csar_ + done;
        e.triggers_taken_ += unsigned(n);
        spi.count_ += unsigned(n);
        spi.shift_word_ = byte;
        p.row_shift_ = byte;
        // the last 24 patterns latched: line j latched the byte of line j - 1
        const uint64_t latched = n * latches_per_line_;
        const uint64_t first = latched > 24 ? latched - 24 : 0;
        const uint32_t start_done = (done + block - uint32_t(n % block)) % block;
        for (uint64_t k = first; k < latched; ++k) {
            const uint64_t line = k / latches_per_line_;
            const uint8_t b =
                line == 0 ? before : table_[(start_done + (line - 1) % block) % block];
            p.row_patterns_.push_back(b);
            if (p.row_patterns_.size() > 24)
                p.row_patterns_.pop_front();
        }
    }

    static void compare_flags(uint32_t& sr, uint32_t flags, uint64_t n) {
        for (uint64_t i = 0; i < n && i < 2; ++i)
            sr |= flags | ((sr & flags) << 8); // a match while its flag is set: overcapture
    }

    void tim5_lines(uint64_t n, Time last) {
        TimModel& t = *t5_;
        uint32_t& sr = t.regs_.at(TimModel::kSr);
        compare_flags(sr, flags5_, n);
        sr |= TIM_SR_UIF;
        if (n % 2)
            for (unsigned ch = 1; ch <= 4; ++ch)
                if (mode5_[ch - 1] == kOcToggle && on5_[ch - 1])
                    t.out_level_[ch - 1] = !t.out_level_[ch - 1];
        t.updates_ += unsigned(n);
        t.generation_ += n;
        t.period_start_ = last;
    }

    void tim8_lines(uint64_t n, Time last) {
        TimModel& t = *t8_;
        uint32_t& sr = t.regs_.at(TimModel::kSr);
        sr |= TIM_SR_TIF;
        compare_flags(sr, flags8_, n);
        sr |= TIM_SR_UIF;
        t.bursts_ += unsigned(n * bursts_per_line_);
        t.pulses_ += n * bursts_per_line_ * (uint64_t(t.rcr_active_) + 1);
        t.updates_ += unsigned(n);
        t.generation_ += 2 * n;
        t.period_start_ = last + burst_;
    }

    Panel* panel_;
    TimModel* t5_;
    TimModel* t8_;
    DmaModel* dma_;
    SpiModel* spi_;
    bool enabled_;
    uint32_t spi_range_[2], dma_range_[2];
    bool active_ = false;
    Time start_ = 0;                // the period end where the batch began
    const Device* owner_ = nullptr; // whose events the scan's are
    EventId check_ = 0;
    // what steady() found
    Time tick5_ = 0, line_ = 0, burst_ = 0, dma_delay_ = 0, spi_delay_ = 0;
    unsigned mode5_[4] = {}, mode8_[4] = {};
    uint32_t flags5_ = 0, flags8_ = 0; // compare flags each line sets
    uint64_t latches_per_line_ = 0, bursts_per_line_ = 0, gclk_per_line_ = 0;
    bool on5_[4] = {}, on8_[4] = {};
    DmaChannelEngine* engine_ = nullptr;
    unsigned channel_ = 0;
    uint32_t node_cbr1_ = 0, node_csar_ = 0;
    const uint8_t* table_ = nullptr;
    const void* watch_begin_ = nullptr;
    size_t watch_len_ = 0;
};

namespace {
std::unique_ptr<ScanBatch> g_batch;
}

void scan_batch_install(Panel* panel) {
    g_batch = std::make_unique<ScanBatch>(panel);
}

} // namespace sim::front_panel
