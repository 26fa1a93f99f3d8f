/*
 * Emulates the SDMMC1 host controller at register level and passes commands and blocks to the card
 * in the slot. A CMD write leads through send_command() to command_done() once the simulated bus
 * time has passed. When the response announces data, or DTEN is written, start_data() opens a
 * transfer and next_block() chains the blocks until end_data() closes it. Deferred callbacks
 * compare the generation_ they captured with the current one, so work left over from an ended
 * transfer does nothing. Latched flags live in sta_, status() adds the live ones, and update_irq()
 * derives the interrupt level from both.
 */
#include "models/sdmmc/sdmmc_model.h"

#include "board/models.h"
#include "board/schematic.h"
#include "models/common/reg_access.h"
#include "models/gpio/gpio_model.h"

#include <sim/boot.h>
#include <sim/dma.h>
#include <sim/trace.h>
#include <sim/settings.h>

#include <stm32u5xx.h>

#include <algorithm>
#include <cstring>

namespace sim {

namespace {
std::unique_ptr<SdmmcModel> g_sdmmc1;
constexpr unsigned kFifoWords = 16;
// The gap, bits 12 to 20, holds live state such as DPSMACT and BUSYD0, which status() computes, so
// an ICR write cannot clear it.
constexpr uint32_t kStaClearable = 0x1FE00FFFu; // bits 0-11 and 21-28

const SettingsTable kSettings{
    setting_path_decl(
        "sd.image",
        "the image file of the memory card in the SD slot (what --sd IMAGE sets); without it "
        "the slot is empty"),
    setting_names_decl(
        "sd.kind",
        {"sdsc", "sdhc", "mmc", "mmc-hc"},
        "sdhc",
        "the kind of card `--sd` inserts: SD 1.x standard capacity, SDHC, MMC low or high "
        "capacity"),
};

// Text that matches none of the three tests, the default "sdhc" included, gives Sdhc.
CardKind kind_of(const std::string& s) {
    if (s == "sdsc")
        return CardKind::Sdsc;
    if (s == "mmc")
        return CardKind::Mmc;
    if (s == "mmc-hc")
        return CardKind::MmcHc;
    return CardKind::Sdhc;
}
} // namespace

// The gate gets reset_registers() as its reset callback. The card is inserted once, here; without
// an image card_ stays null, which command_done() and next_block() test before using it.
SdmmcModel::SdmmcModel(const board::Peripheral& wiring)
    : wiring_(wiring),
      gate_(wiring.gate.enr, wiring.gate.rstr, wiring.gate.mask(), [this] { reset_registers(); }) {
    map(wiring.base, wiring.size, this, wiring.name);
    const std::string image = setting_text("sd.image");
    const CardKind kind = kind_of(setting_name("sd.kind"));
    if (!image.empty())
        card_ = std::make_unique<SdCard>(kind, image);
}

// Drops work in flight as well as register contents. The command and busy callbacks keep no
// EventId that could be cancelled, so the generation_ bump is what makes them stale. The card and
// the counters refused_, pin_faults_ and data_bytes_ keep their state.
void SdmmcModel::reset_registers() {
    ++generation_;
    cancel(data_event_);
    cancel(timeout_event_);
    power_ = clkcr_ = arg_ = cmd_ = respcmd_ = dtimer_ = dlen_ = dctrl_ = dcount_ = sta_ = mask_ =
        acktime_ = idmactrl_ = idmabsize_ = idmabase_ = 0;
    std::fill(std::begin(resp_), std::end(resp_), 0u);
    cpsm_ = dpsm_ = card_ready_ = busy_ = false;
    fifo_.clear();
    // Runs last, when mask_ is already 0, so the interrupt line falls.
    update_irq();
}

// The one place that knows where the kernel clock comes from.
uint32_t SdmmcModel::kernel_clock_hz() const {
    return rcc::kernel_hz(rcc::Kernel::Sdmmc);
}

uint32_t SdmmcModel::card_clock_hz() const {
    if ((power_ & SDMMC_POWER_PWRCTRL) != SDMMC_POWER_PWRCTRL)
        return 0;
    uint32_t div = clkcr_ & SDMMC_CLKCR_CLKDIV;
    uint32_t k = kernel_clock_hz();
    // CLKDIV 0 passes the kernel clock through; otherwise the divider is twice the field: 48 MHz
    // with CLKDIV 60 gives 400 kHz.
    return div == 0 ? k : k / (2 * div);
}

unsigned SdmmcModel::bus_width() const {
    switch ((clkcr_ & SDMMC_CLKCR_WIDBUS) >> SDMMC_CLKCR_WIDBUS_Pos) {
    case 1:
        return 4;
    case 2:
        return 8;
    // Codes 0 and 3 both end up here as a single data line.
    default:
        return 1;
    }
}

bool SdmmcModel::ddr() const {
    return clkcr_ & SDMMC_CLKCR_DDR;
}

Time SdmmcModel::clocks(uint64_t n) const {
    uint32_t hz = card_clock_hz();
    if (hz == 0)
        return kSec; // no clock: nothing moves in any reasonable time
    // Rounds up, so an event never fires before its last clock has ended. 56 clocks at 400 kHz
    // take 140 us.
    return Time((n * kSec + hz - 1) / hz);
}

// Built afresh on every call: the activity, FIFO and busy bits come from the model's state and are
// never stored in sta_, so they cannot go stale.
uint32_t SdmmcModel::status() const {
    uint32_t s = sta_;
    if (dpsm_)
        s |= SDMMC_STA_DPSMACT;
    if (cpsm_)
        s |= SDMMC_STA_CPSMACT;
    // Half full means 8 of the 16 words.
    if (fifo_.size() >= kFifoWords / 2)
        s |= SDMMC_STA_RXFIFOHF;
    if (fifo_.size() >= kFifoWords)
        s |= SDMMC_STA_RXFIFOF;
    if (fifo_.empty())
        s |= SDMMC_STA_RXFIFOE | SDMMC_STA_TXFIFOE;
    if (busy_)
        s |= SDMMC_STA_BUSYD0;
    return s;
}

void SdmmcModel::update_irq() {
    // The level is recomputed from the current flags, so clearing or masking the last enabled flag
    // drops the line without further bookkeeping.
    irq_level(wiring_.irqs.line[0], (status() & mask_) != 0);
}

bool SdmmcModel::pins_ok() const {
    auto routed = [this](const char* signal) {
        const BoardPin p = board::pin(wiring_, signal);
        const unsigned af = board::alt_fn(wiring_, signal);
        // The port is tested first, so a signal without a port counts as unrouted before any GPIO
        // state is queried. Mode 2 is the alternate function mode.
        return p.port && gpio::mode(p.port, p.pin) == 2 && gpio::af(p.port, p.pin) == af;
    };
    bool ok = routed("CK") && routed("CMD") && routed("D0");
    if (bus_width() >= 4)
        ok = ok && routed("D1") && routed("D2") && routed("D3");
    return ok;
}

uint32_t SdmmcModel::read(uint32_t offset, unsigned size) {
    if (!gate_.open())
        return 0;
    // Registers are decoded by word address; narrow_read() then picks the part the access asked
    // for.
    uint32_t off = offset & ~3u;
    uint32_t v = 0;
    switch (off) {
    case 0x00:
        v = power_;
        break;
    case 0x04:
        v = clkcr_;
        break;
    case 0x08:
        v = arg_;
        break;
    case 0x0C:
        v = cmd_;
        break;
    case 0x10:
        v = respcmd_;
        break;
    case 0x14:
        v = resp_[0];
        break;
    case 0x18:
        v = resp_[1];
        break;
    case 0x1C:
        v = resp_[2];
        break;
    case 0x20:
        v = resp_[3];
        break;
    case 0x24:
        v = dtimer_;
        break;
    case 0x28:
        v = dlen_;
        break;
    case 0x2C:
        v = dctrl_;
        break;
    case 0x30:
        v = dcount_;
        break;
    case 0x34:
        v = status();
        break;
    case 0x3C:
        v = mask_;
        break;
    case 0x40:
        v = acktime_;
        break;
    case 0x50:
        v = idmactrl_;
        break;
    case 0x54:
        v = idmabsize_;
        break;
    case 0x58:
        v = idmabase_;
        break;
    default:
        // Every address in the window pops the same front word, and a byte or halfword access uses
        // up a whole word too. An empty FIFO reads 0. The pop can clear RXFIFOHF or RXFIFOF, hence
        // the interrupt refresh.
        if (off >= 0x80 && off < 0xC0) { // the FIFO is seen through a 64-byte window
            if (!fifo_.empty()) {
                v = fifo_.front();
                fifo_.pop_front();
                update_irq();
            }
        }
        break;
    }
    return narrow_read(v, offset, size);
}

void SdmmcModel::write(uint32_t offset, uint32_t value, unsigned size) {
    if (!gate_.open())
        return;
    uint32_t off = offset & ~3u;
    // Merges a narrow write into the old value. Where a written 1 triggers an action (FIFORST,
    // ICR), 0 is passed as the old value so that no stored bit can take part.
    auto word = [&](uint32_t old) { return narrow_write(old, value, offset, size); };
    switch (off) {
    case 0x00:
        power_ = word(power_) & 0x1Fu;
        // Leaving the power-on state abandons a running command and transfer without latching any
        // status flag. The generation_ bump also silences the command callback, which has no
        // EventId to cancel.
        if ((power_ & SDMMC_POWER_PWRCTRL) != SDMMC_POWER_PWRCTRL_ON) {
            ++generation_;
            cancel(data_event_);
            cancel(timeout_event_);
            cpsm_ = dpsm_ = false;
        }
        break;
    case 0x04:
        if (cpsm_ || dpsm_) {
            ++refused_;
            break;
        }
        clkcr_ = word(clkcr_) & 0x3FF3FFu;
        // dual data rate needs a divided clock and a wide bus
        if ((clkcr_ & SDMMC_CLKCR_DDR) &&
            ((clkcr_ & SDMMC_CLKCR_CLKDIV) == 0 || (clkcr_ & SDMMC_CLKCR_WIDBUS) == 0)) {
            ++refused_;
            // The DDR bit alone is dropped; the divider and bus width from the same write stay in
            // force.
            clkcr_ &= ~SDMMC_CLKCR_DDR;
        }
        break;
    case 0x08:
        arg_ = word(arg_);
        break;
    case 0x0C:
        if (cpsm_) {
            ++refused_;
            break;
        }
        // Stored first because send_command() takes the command from cmd_.
        cmd_ = word(cmd_) & 0x1FFFFu;
        if (cmd_ & SDMMC_CMD_CPSMEN)
            send_command();
        break;
    case 0x24:
    case 0x28:
    case 0x2C:
        if (dpsm_) {
            ++refused_;
            break;
        }
        if (off == 0x24)
            dtimer_ = word(dtimer_);
        else if (off == 0x28)
            dlen_ = word(dlen_) & 0x1FFFFFFu;
        else {
            dctrl_ = word(dctrl_) & 0x1FFFu; // FIFORST reads as 0
            // The FIFO is emptied before DTEN is looked at, so one write with both bits starts its
            // transfer with an empty FIFO.
            if (word(0) & SDMMC_DCTRL_FIFORST)
                fifo_.clear();
            if (dctrl_ & SDMMC_DCTRL_DTEN) {
                // DTEN acts as a trigger. It is cleared before the start so that a later narrow
                // write to DCTRL, merged with the stored value, does not start another transfer.
                dctrl_ &= ~SDMMC_DCTRL_DTEN;
                start_data();
            }
        }
        break;
    case 0x38:
        sta_ &= ~(word(0) & kStaClearable);
        break;
    case 0x3C:
        mask_ = word(mask_) & 0x17E6CFFFu;
        break;
    case 0x40:
        acktime_ = word(acktime_) & 0x1FFFFFFu;
        break;
    case 0x50:
        idmactrl_ = word(idmactrl_) & 3u;
        break;
    case 0x54:
        idmabsize_ = word(idmabsize_) & 0x1FFE0u;
        break;
    case 0x58:
        idmabase_ = word(idmabase_);
        break;
    default:
        break; // host-to-card FIFO writes: this firmware writes by DMA only
    }
    // One refresh after the switch covers new masks, cleared flags and a changed FIFO alike.
    update_irq();
}

// Starts the command path. Nothing is sent to the card yet: command_done() does that when the bus
// time is over, and cpsm_ blocks further commands until then.
void SdmmcModel::send_command() {
    if ((power_ & SDMMC_POWER_PWRCTRL) != SDMMC_POWER_PWRCTRL_ON) {
        ++refused_;
        return;
    }
    cpsm_ = true;
    uint32_t cmd = cmd_;
    unsigned wait = (cmd & SDMMC_CMD_WAITRESP) >> SDMMC_CMD_WAITRESP_Pos;
    // Command frame, 8 clocks of gap, then the response: 56 clocks without one, 104 for a short
    // one and 192 for a long one. At 400 kHz a short response arrives after 260 us.
    uint64_t bits = 48 + 8 + (wait == 0 ? 0 : wait == 3 ? 136 : 48);
    uint64_t gen = generation_;
    after(clocks(bits), [this, cmd, gen] {
        if (gen == generation_)
            command_done(cmd);
    });
}

// Hands the command to the card, aborts a running transfer if CMDSTOP asks for it, latches the
// outcome and finally starts or resumes the data path. The abort must precede the busy timer,
// which captures generation_ after the bump and therefore outlives it.
void SdmmcModel::command_done(uint32_t cmd) {
    cpsm_ = false;
    const uint8_t index = uint8_t(cmd & SDMMC_CMD_CMDINDEX);
    const unsigned wait = (cmd & SDMMC_CMD_WAITRESP) >> SDMMC_CMD_WAITRESP_Pos;
    CardResponse r;
    if (card_ && pins_ok())
        r = card_->command(index, arg_);
    else if (card_)
        ++pin_faults_;

    if (trace_on()) {
        trace(
            "sdmmc1",
            "CMD%u arg 0x%08X: %s 0x%08X",
            index,
            arg_,
            r.format == CardResponse::None    ? "no response"
            : r.format == CardResponse::Short ? "short"
                                              : "long",
            r.r[0]);
    }
    if (cmd & SDMMC_CMD_CMDSTOP) {
        if (dpsm_) {
            ++generation_;
            cancel(data_event_);
            cancel(timeout_event_);
            dpsm_ = false;
            idmactrl_ &= ~SDMMC_IDMA_IDMAEN;
            sta_ |= SDMMC_STA_DABORT;
        }
    }
    if (wait == 0) {
        // Without an expected response the command counts as sent whatever the card returned, and
        // no data phase follows from it.
        sta_ |= SDMMC_STA_CMDSENT;
    } else if (r.format == CardResponse::None) {
        sta_ |= SDMMC_STA_CTIMEOUT;
    } else {
        respcmd_ = r.index;
        // All four words are stored when card and firmware agree on a long response; in every
        // other case just the first is.
        if (r.format == CardResponse::Long && wait == 3) {
            for (int i = 0; i < 4; ++i)
                resp_[i] = r.r[i];
        } else {
            resp_[0] = r.r[0];
        }
        // A short answer with WAITRESP 3, or a long one with another setting, is reported as a CRC
        // failure, though resp_[0] is still updated.
        bool length_mismatch = (r.format == CardResponse::Long) != (wait == 3);
        sta_ |= (r.no_crc || length_mismatch) ? SDMMC_STA_CCRCFAIL : SDMMC_STA_CMDREND;
        if (r.busy) {
            busy_ = true;
            uint64_t gen = generation_;
            after(r.busy, [this, gen] {
                if (gen != generation_)
                    return;
                busy_ = false;
                sta_ |= SDMMC_STA_BUSYD0END;
                update_irq();
            });
        }
        if (r.data != CardResponse::NoData) {
            // Command and DTEN may come in either order. CMDTRANS starts the transfer here; a DTEN
            // that came first left the data path waiting, so it continues now; with neither,
            // card_ready_ remembers the announcement for a later DTEN.
            card_ready_ = true;
            if (cmd & SDMMC_CMD_CMDTRANS)
                start_data();
            else if (dpsm_) {
                // The DTIMER wait armed by start_data() must go, or it would end the transfer
                // while blocks are moving.
                cancel(timeout_event_);
                next_block();
            }
        }
    }
    update_irq();
}

// Returns null for an unaligned base; callers turn a null result into IDMATE.
uint8_t* SdmmcModel::dma_target(uint32_t offset, size_t len) {
    if (idmabase_ & 3u)
        return nullptr;
    return dma_host_memory(idmabase_ + offset, len);
}

// Resets the progress counters, sizes the block buffer and either begins at once or waits for the
// card. Later steps rely on block_.size() as the block length.
void SdmmcModel::start_data() {
    if (dpsm_) {
        ++refused_;
        return;
    }
    dpsm_ = true;
    done_ = 0;
    block_pos_ = 0;
    dcount_ = dlen_;
    const unsigned code = (dctrl_ & SDMMC_DCTRL_DBLOCKSIZE) >> SDMMC_DCTRL_DBLOCKSIZE_Pos;
    // DBLOCKSIZE is a power of two: 9 gives 512 bytes. Code 15 is capped at 14, which is 16384
    // bytes.
    block_.assign(size_t(1) << std::min(code, 14u), 0);
    // Checked before the card is involved, so a misaligned buffer fails without any clock time.
    if ((idmactrl_ & SDMMC_IDMA_IDMAEN) && (idmabase_ & 3u)) {
        end_data(SDMMC_STA_IDMATE);
        return;
    }
    if (card_ready_) {
        next_block();
        return;
    }
    uint64_t gen = generation_;
    // No command has announced data yet. command_done() cancels this wait once one does; otherwise
    // the transfer ends after DTIMER card clocks.
    timeout_event_ = after(clocks(dtimer_), [this, gen] {
        if (gen == generation_)
            end_data(SDMMC_STA_DTIMEOUT);
    });
}

// Common exit for success and errors; the caller's flags tell which. The FIFO is left as it is, so
// firmware can still drain the last words after DATAEND.
void SdmmcModel::end_data(uint32_t flags) {
    trace("sdmmc1", "data end 0x%08X after %u bytes", flags, done_);
    ++generation_;
    cancel(data_event_);
    cancel(timeout_event_);
    dpsm_ = false;
    // The next transfer has to wait for its own command's announcement.
    card_ready_ = false;
    sta_ |= flags;
    update_irq();
}

// One block: the card's access time, then bits / width per line, CRC and end bit per line.
void SdmmcModel::next_block() {
    const bool to_host = dctrl_ & SDMMC_DCTRL_DTDIR;
    const bool dma = idmactrl_ & SDMMC_IDMA_IDMAEN;
    const size_t bs = block_.size();
    // Also covers DLEN 0, which ends with DATAEND before any block is touched.
    if (done_ >= dlen_) {
        end_data(SDMMC_STA_DATAEND);
        return;
    }
    // A 512-byte block on 4 lines needs 1024 data clocks, or 512 with DDR. Without DDR the frame
    // is 1044 clocks for a read and 1050 for a write.
    uint64_t data_clocks = (uint64_t(bs) * 8 / bus_width()) / (ddr() ? 2 : 1);
    uint64_t frame = 2 + 16 + data_clocks + (to_host ? 2 : 8); // +CRC status for writes
    uint64_t gen = generation_;

    if (to_host) {
        bool crc_bad = false;
        // The card is asked at the start of the frame, but memory or FIFO see the data when the
        // frame ends. A refusal shows up as DTIMEOUT after DTIMER clocks.
        if (!card_ || !card_->read_block(block_.data(), bs, card_clock_hz(), &crc_bad)) {
            timeout_event_ = after(clocks(dtimer_), [this, gen] {
                if (gen == generation_)
                    end_data(SDMMC_STA_DTIMEOUT);
            });
            return;
        }
        data_event_ = after(clocks(frame), [this, gen, crc_bad, dma, bs] {
            if (gen != generation_)
                return;
            // A corrupt block is dropped whole: nothing is copied, and done_ and dcount_ keep
            // their values.
            if (crc_bad) {
                end_data(SDMMC_STA_DCRCFAIL);
                return;
            }
            if (dma) {
                uint8_t* dst = dma_target(done_, bs);
                if (!dst) {
                    end_data(SDMMC_STA_IDMATE);
                    return;
                }
                std::memcpy(dst, block_.data(), bs);
                trace("sdmmc1", "idma %zu bytes to 0x%08X", bs, idmabase_ + done_);
                done_ += uint32_t(bs);
                data_bytes_ += bs;
                dcount_ = dlen_ - done_;
                sta_ |= SDMMC_STA_DBCKEND;
                next_block();
            } else {
                block_pos_ = 0;
                read_chunk();
            }
        });
        return;
    }

    // host to card: the IDMA fetches the block, the card takes it and signals its CRC status
    uint8_t* src = dma ? dma_target(done_, bs) : nullptr;
    // For writes the buffer is resolved before any clock runs. Without DMA there is no data
    // source, because FIFO writes are ignored, so the transfer underruns.
    if (!src) {
        end_data(dma ? SDMMC_STA_IDMATE : SDMMC_STA_TXUNDERR);
        return;
    }
    // Takes a snapshot, so later changes to the buffer do not reach the block on the wire.
    std::memcpy(block_.data(), src, bs);
    trace("sdmmc1", "idma %zu bytes from 0x%08X", bs, idmabase_ + done_);
    data_event_ = after(clocks(frame), [this, gen, bs] {
        if (gen != generation_)
            return;
        // An absent card or a rejected block gives DCRCFAIL, and that block is not counted in
        // done_.
        if (!card_ || !card_->write_block(block_.data(), bs, card_clock_hz())) {
            end_data(SDMMC_STA_DCRCFAIL);
            return;
        }
        done_ += uint32_t(bs);
        data_bytes_ += bs;
        dcount_ = dlen_ - done_;
        sta_ |= SDMMC_STA_DBCKEND;
        next_block();
    });
}

// FIFO reads: the block enters the FIFO word by word as the clock runs.
void SdmmcModel::read_chunk() {
    // Fills the FIFO until it is full or the block is used up. block_pos_ survives between calls,
    // so a retry goes on where the last one stopped.
    const size_t bs = block_.size();
    uint64_t gen = generation_;
    while (block_pos_ < bs) {
        if (fifo_.size() >= kFifoWords) {
            if (!(clkcr_ & SDMMC_CLKCR_HWFC_EN)) {
                end_data(SDMMC_STA_RXOVERR);
                return;
            }
            // the clock stops until the firmware makes room
            data_event_ = after(clocks(8), [this, gen] {
                if (gen == generation_)
                    read_chunk();
            });
            // Raises the line for RXFIFOF or RXFIFOHF if enabled, so firmware learns that it has
            // to drain the FIFO.
            update_irq();
            return;
        }
        uint32_t w = 0;
        // Packs bytes little-endian: 11 22 33 44 becomes 0x44332211. A block shorter than 4 bytes
        // leaves the upper bytes 0.
        for (size_t i = 0; i < 4 && block_pos_ + i < bs; ++i)
            w |= uint32_t(block_[block_pos_ + i]) << (8 * i);
        fifo_.push_back(w);
        block_pos_ += 4;
    }
    done_ += uint32_t(bs);
    data_bytes_ += bs;
    // Whole blocks are counted, so done_ can pass dlen_: with DLEN 700 and 512-byte blocks it ends
    // at 1024 and dcount_ at 0.
    dcount_ = dlen_ > done_ ? dlen_ - done_ : 0;
    sta_ |= SDMMC_STA_DBCKEND;
    update_irq();
    next_block();
}

// Null until install_sdmmc() has run.
SdmmcModel* sdmmc1_model() {
    return g_sdmmc1.get();
}

void install_sdmmc() {
    g_sdmmc1 = std::make_unique<SdmmcModel>(board::peripheral("sdmmc1"));
}

} // namespace sim
