/*
 * Simulates the chip's serial ports byte by byte behind their memory-mapped registers. A byte
 * written to TDR passes through the transmit FIFO into the shift register in start_tx, and one
 * frame time later finish_tx delivers it and starts the next. In the other direction inject
 * schedules receive for the end of each frame, where baud mismatch and errors are applied before
 * the byte enters the FIFO that RDR reads drain. Status is computed on demand from FIFOs and
 * flags, so a change to either must be followed by update_irq. install_usart creates the ports
 * that usart_model looks up.
 */
#include "models/usart/usart_model.h"

#include "board/models.h"
#include "board/schematic.h"
#include "models/common/reg_access.h"

#include <sim/boot.h>
#include <sim/settings.h>

#include <stm32u5xx.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

namespace sim {

namespace {

// The key built here must stay the port name plus ".noise_every", because the constructor reads
// the setting back under that same string.
SettingDecl noise_every(const char* port) {
    return setting_decimal_decl(
        std::string(port) + ".noise_every",
        0,
        UINT32_MAX,
        "0",
        std::string("every N-th byte ") + port +
            " receives comes with a noise error (ISR.NE); 0: "
            "none");
}

const SettingsTable kSettings{
    noise_every("usart1"),
    noise_every("usart2"),
    noise_every("usart3"),
    noise_every("uart4"),
    noise_every("uart5"),
    noise_every("usart6"),
};

// CR1 bits that keep their old value when a write tries to change them while UE is set; the rest
// of that write still takes effect.
constexpr uint32_t kCr1FormatBits =
    USART_CR1_M0 | USART_CR1_M1 | USART_CR1_OVER8 | USART_CR1_PCE | USART_CR1_PS | USART_CR1_FIFOEN;
constexpr uint32_t kCr3LockedBits =
    USART_CR3_RTSE | USART_CR3_CTSE | USART_CR3_ONEBIT | USART_CR3_OVRDIS | USART_CR3_HDSEL;
constexpr uint32_t kStickyErrors = USART_ISR_PE | USART_ISR_FE | USART_ISR_NE | USART_ISR_ORE;

// Indexed by the UsartPort value; the entries are null until install_usart has run.
std::array<std::unique_ptr<UsartModel>, size_t(UsartPort::Count)> g_ports;

// Codes 11 to 15 all divide by 256, so the mask to four bits is enough to keep the index inside
// the table.
uint32_t presc_divider(uint32_t code) {
    static constexpr uint32_t table[16] = {
        1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256, 256, 256, 256, 256};
    return table[code & 0xF];
}

} // namespace

// The address map and the gate's reset callback both hold this object's address, so it must not
// move once constructed.
UsartModel::UsartModel(
    UsartPort port,
    uint32_t base,
    int irqn,
    const char* name,
    uint32_t enr_offset,
    uint32_t rst_offset,
    uint32_t rcc_mask,
    Wiring wiring)
    : port_(port), name_(name), irqn_(irqn),
      gate_(enr_offset, rst_offset, rcc_mask, [this] { reset(); }), wiring_(wiring),
      tx_trace_(name, "tx"), rx_trace_(name, "rx") {
    map(base, board::peripheral(name).size, this, name);
    noise_every_ = unsigned(setting_number(name_ + ".noise_every"));
}

// Returns registers, flags and FIFOs to their reset state. The records of sent and received bytes
// and the counters are kept, since they belong to the simulation and not to the peripheral.
void UsartModel::reset() {
    // Without the cancel, finish_tx would still run later and send a byte from before the reset.
    if (tx_busy_)
        cancel(tx_event_);
    cr1_ = cr2_ = cr3_ = brr_ = gtpr_ = rtor_ = presc_ = autocr_ = 0;
    flags_ = 0;
    tx_fifo_.clear();
    rx_fifo_.clear();
    tx_busy_ = false;
    tc_ = true;
    abr_done_ = false;
    update_irq();
}

unsigned UsartModel::fifo_depth() const {
    return (cr1_ & USART_CR1_FIFOEN) ? 8 : 1;
}

// Gives the frame length in bit times, start bit included: 8 data bits with one stop bit make 1 +
// 8 + 1 = 10. M1 is tested first, so it wins if both M bits are set.
unsigned UsartModel::frame_bits() const {
    // Word length includes the parity bit: M1:M0 = 00 8 bits, 01 9 bits, 10 7 bits.
    unsigned word = (cr1_ & USART_CR1_M1) ? 7 : (cr1_ & USART_CR1_M0) ? 9 : 8;
    unsigned stop_code = (cr2_ & USART_CR2_STOP) >> USART_CR2_STOP_Pos;
    // 0.5 and 1.5 stop bits rounded up to whole bit times
    unsigned stop = stop_code == 2 ? 2 : stop_code == 3 ? 2 : 1;
    return 1 + word + stop;
}

uint32_t UsartModel::kernel_hz() const {
    // Must be in the order of the UsartPort values, which index it.
    static constexpr rcc::Kernel kKernel[] = {
        rcc::Kernel::Usart1,
        rcc::Kernel::Usart2,
        rcc::Kernel::Usart3,
        rcc::Kernel::Uart4,
        rcc::Kernel::Uart5,
        rcc::Kernel::Usart6};
    return rcc::kernel_hz(kKernel[size_t(port_)]);
}

uint32_t UsartModel::baud_rate() const {
    return baud_rate(kernel_hz());
}

// Gives the bit rate for a kernel clock, or 0 when the divider is unusable. At 16 MHz with
// prescaler 1, BRR = 139 gives 16000000 / 139 = 115107 bit/s.
uint32_t UsartModel::baud_rate(uint32_t kernel_hz) const {
    uint32_t div = brr_ & 0xFFFF;
    bool over8 = cr1_ & USART_CR1_OVER8;
    // With OVER8, BRR bits 2:0 hold the low four divider bits shifted right by one. BRR 0x113
    // expands to 0x110 | 6 = 278, and 2 * 16 MHz / 278 is again 115107 bit/s.
    if (over8)
        div = (div & 0xFFF0) | ((div & 0x7) << 1);
    if (div < 16)
        return 0; // the reference manual requires BRR >= 16
    uint64_t f = uint64_t(kernel_hz) / presc_divider(presc_);
    return uint32_t((over8 ? 2 * f : f) / div);
}

Time UsartModel::frame_time() const {
    return frame_time(kernel_hz());
}

// Works from the divider and not from baud_rate, whose result is already rounded down. Ten bits
// with divider 139 at 16 MHz last 10 * 139 / 16000000 s = 86.875 us. The product is formed in 128
// bits so that multiplying by kSec before the division cannot overflow.
Time UsartModel::frame_time(uint32_t kernel_hz) const {
    uint32_t div = brr_ & 0xFFFF;
    bool over8 = cr1_ & USART_CR1_OVER8;
    if (over8)
        div = (div & 0xFFF0) | ((div & 0x7) << 1);
    uint32_t f = kernel_hz;
    if (div < 16 || f == 0)
        return kMs; // an unusable divider still lets bytes out, slowly
    // bit time = div * presc / (f * (over8 ? 2 : 1)) seconds
    unsigned __int128 num = (unsigned __int128)frame_bits() * div * presc_divider(presc_) * kSec;
    return Time(num / (uint64_t(f) * (over8 ? 2 : 1)));
}

bool UsartModel::enabled() const {
    return cr1_ & USART_CR1_UE;
}

// Turns an RXFTCFG or TXFTCFG code into a number of FIFO places out of 8; codes 5 to 7 all mean
// the full depth.
unsigned UsartModel::threshold(unsigned code) {
    static constexpr unsigned t[8] = {1, 2, 4, 6, 7, 8, 8, 8};
    return t[code & 7];
}

// Only the error, idle and auto-baud bits are stored, in flags_. The others follow from the FIFOs,
// the transmitter state and CR1, so they cannot be cleared through ICR except TC, which has its
// own variable.
uint32_t UsartModel::isr() const {
    uint32_t v = flags_;
    unsigned depth = fifo_depth();
    if (!rx_fifo_.empty())
        v |= USART_ISR_RXNE_RXFNE;
    if (tx_fifo_.size() < depth)
        v |= USART_ISR_TXE_TXFNF;
    if (tx_fifo_.empty())
        v |= USART_ISR_TXFE;
    if (rx_fifo_.size() >= depth && depth == 8)
        v |= USART_ISR_RXFF;
    if (tc_)
        v |= USART_ISR_TC;
    if (tx_busy_)
        v |= USART_ISR_BUSY;
    if ((cr1_ & USART_CR1_UE) && (cr1_ & USART_CR1_TE))
        v |= USART_ISR_TEACK;
    if ((cr1_ & USART_CR1_UE) && (cr1_ & USART_CR1_RE))
        v |= USART_ISR_REACK;
    if (depth == 8) {
        if (rx_fifo_.size() >= threshold((cr3_ & USART_CR3_RXFTCFG) >> USART_CR3_RXFTCFG_Pos))
            v |= USART_ISR_RXFT;
        // The transmit threshold counts free places, not queued bytes: code 2 asks for 4 free, so
        // TXFT is set with up to 4 bytes waiting.
        if (8 - tx_fifo_.size() >= threshold((cr3_ & USART_CR3_TXFTCFG) >> USART_CR3_TXFTCFG_Pos))
            v |= USART_ISR_TXFT;
    }
    return v;
}

// Recomputes the interrupt level from scratch as the OR of the enabled sources. The line therefore
// drops only once the cause is gone, such as an emptied FIFO or a cleared flag.
void UsartModel::update_irq() {
    uint32_t s = isr();
    bool line = false;
    // An overrun also raises the interrupt through RXNEIE, so a handler that only drains RDR and
    // leaves ORE set is entered again.
    if ((cr1_ & USART_CR1_RXNEIE_RXFNEIE) && (s & (USART_ISR_RXNE_RXFNE | USART_ISR_ORE)))
        line = true;
    if ((cr1_ & USART_CR1_TXEIE_TXFNFIE) && (s & USART_ISR_TXE_TXFNF))
        line = true;
    if ((cr1_ & USART_CR1_TCIE) && (s & USART_ISR_TC))
        line = true;
    if ((cr1_ & USART_CR1_PEIE) && (s & USART_ISR_PE))
        line = true;
    if ((cr3_ & USART_CR3_EIE) && (s & (USART_ISR_FE | USART_ISR_NE | USART_ISR_ORE)))
        line = true;
    if ((cr1_ & USART_CR1_TXFEIE) && (s & USART_ISR_TXFE))
        line = true;
    if ((cr1_ & USART_CR1_RXFFIE) && (s & USART_ISR_RXFF))
        line = true;
    if ((cr3_ & USART_CR3_RXFTIE) && (s & USART_ISR_RXFT))
        line = true;
    if ((cr3_ & USART_CR3_TXFTIE) && (s & USART_ISR_TXFT))
        line = true;
    // A disabled port holds its line low whatever is enabled or pending.
    if (!(cr1_ & USART_CR1_UE))
        line = false;
    irq_level(irqn_, line);
}

// Reads have a side effect at RDR (0x24): each access of whatever size takes one byte out of the
// FIFO. With the clock gate closed nothing is touched and the result is 0.
uint32_t UsartModel::read(uint32_t offset, unsigned size) {
    if (!gate_.open())
        return 0;
    uint32_t v = 0;
    switch (offset & ~3u) {
    case 0x00:
        v = cr1_;
        break;
    case 0x04:
        v = cr2_;
        break;
    case 0x08:
        v = cr3_;
        break;
    case 0x0C:
        v = brr_;
        break;
    case 0x10:
        v = gtpr_;
        break;
    case 0x14:
        v = rtor_;
        break;
    case 0x18:
        v = 0;
        break;
    case 0x1C:
        v = isr();
        break;
    case 0x20:
        v = 0;
        break;
    case 0x24:
        // Reading an empty FIFO gives 0 and leaves the state alone.
        if (!rx_fifo_.empty()) {
            v = rx_fifo_.front().data;
            rx_fifo_.pop_front();
        }
        update_irq();
        break;
    case 0x28:
        v = 0;
        break;
    case 0x2C:
        v = presc_;
        break;
    case 0x30:
        v = autocr_;
        break;
    default:
        break;
    }
    return narrow_read(v, offset, size);
}

void UsartModel::write(uint32_t offset, uint32_t value, unsigned size) {
    if (!gate_.open())
        return;
    // Taken before the write is applied, so one CR1 write may set the format and UE together,
    // while a write that clears UE cannot change the format in the same step.
    bool ue = cr1_ & USART_CR1_UE;
    switch (offset & ~3u) {
    case 0x00: {
        uint32_t next = value;
        if (ue && ((next ^ cr1_) & kCr1FormatBits)) {
            ++refused_writes_;
            next = (next & ~kCr1FormatBits) | (cr1_ & kCr1FormatBits);
        }
        // Only a change from off to on needs a start here. If the transmitter was already running,
        // finish_tx carries on with the queue by itself.
        bool was_te = (cr1_ & USART_CR1_UE) && (cr1_ & USART_CR1_TE);
        cr1_ = next;
        if (!(cr1_ & USART_CR1_UE)) {
            // Disabling the port stops the transmitter (the byte in the shift register is lost;
            // FIFO contents are kept) and resets the status flags.
            flags_ = 0;
            if (tx_busy_) {
                cancel(tx_event_);
                tx_busy_ = false;
            }
            tc_ = true;
        }
        if (!was_te)
            start_tx();
        break;
    }
    case 0x04:
        // A CR2 change while enabled is refused whole, unlike CR1 and CR3, where only the locked
        // bits are held back. Writing the present value passes and arms auto-baud again.
        if (ue && value != cr2_) {
            ++refused_writes_;
            break;
        }
        cr2_ = value;
        abr_done_ = false;
        break;
    case 0x08: {
        uint32_t next = value;
        if (ue && ((next ^ cr3_) & kCr3LockedBits)) {
            ++refused_writes_;
            next = (next & ~kCr3LockedBits) | (cr3_ & kCr3LockedBits);
        }
        cr3_ = next;
        break;
    }
    case 0x0C:
        if (ue && value != brr_) {
            ++refused_writes_;
            break;
        }
        brr_ = value & 0xFFFF;
        break;
    case 0x10:
        gtpr_ = value & 0xFFFF;
        break;
    case 0x14:
        rtor_ = value;
        break;
    case 0x18:
        if (value & USART_RQR_RXFRQ)
            rx_fifo_.clear();
        if (value & USART_RQR_TXFRQ)
            tx_fifo_.clear();
        // Forgets the last measurement, so the next character received with ABREN set is measured
        // afresh.
        if (value & USART_RQR_ABRRQ) {
            flags_ &= ~(USART_ISR_ABRF | USART_ISR_ABRE);
            abr_done_ = false;
        }
        break;
    case 0x1C:
        break;
    case 0x20: {
        uint32_t clear = 0;
        if (value & USART_ICR_PECF)
            clear |= USART_ISR_PE;
        if (value & USART_ICR_FECF)
            clear |= USART_ISR_FE;
        if (value & USART_ICR_NECF)
            clear |= USART_ISR_NE;
        if (value & USART_ICR_ORECF)
            clear |= USART_ISR_ORE;
        if (value & USART_ICR_IDLECF)
            clear |= USART_ISR_IDLE;
        flags_ &= ~clear;
        if ((value & USART_ICR_TCCF) && (tx_busy_ || !tx_fifo_.empty()))
            tc_ = false;
        break;
    }
    case 0x24:
        break;
    case 0x28:
        // With the FIFO off the depth is 1, but start_tx moves the first byte to the shift
        // register at once, so a second one can be queued behind it. Bytes written while the
        // transmitter is off wait here until a CR1 write turns it on.
        if (tx_fifo_.size() < fifo_depth()) {
            tx_fifo_.push_back(uint16_t(value & 0x1FF));
            tc_ = false;
            start_tx();
        }
        // a write to a full FIFO is lost, as on the peripheral
        break;
    case 0x2C:
        if (ue && value != presc_) {
            ++refused_writes_;
            break;
        }
        presc_ = value & 0xF;
        break;
    case 0x30:
        autocr_ = value;
        break;
    default:
        break;
    }
    (void)size;
    update_irq();
}

// Moves one byte from the FIFO to the shift register and schedules its end. It does nothing when
// busy, empty or disabled, so callers need not check first.
void UsartModel::start_tx() {
    if (tx_busy_ || tx_fifo_.empty())
        return;
    if (!(cr1_ & USART_CR1_UE) || !(cr1_ & USART_CR1_TE))
        return;
    const uint32_t f = kernel_hz();
    if (f == 0) {
        // The shift register would never move and a writer wait for ever: say why instead.
        request_end(
            EndReason::Error,
            name_ + ": no kernel clock (its RCC selection names an oscillator that is off)");
        return;
    }
    tx_shift_ = tx_fifo_.front();
    tx_fifo_.pop_front();
    tx_busy_ = true;
    tc_ = false;
    // The rate and the frame time come from the same clock value, and the rate is kept with the
    // byte so that the peer is told the speed at which the frame began.
    tx_baud_ = baud_rate(f);
    tx_event_ = after(frame_time(f), [this] { finish_tx(); });
}

// Runs when the last bit of the frame has left. tx_busy_ is cleared first because start_tx returns
// early while it is set.
void UsartModel::finish_tx() {
    tx_busy_ = false;
    unsigned word = (cr1_ & USART_CR1_M1) ? 7 : (cr1_ & USART_CR1_M0) ? 9 : 8;
    if (cr1_ & USART_CR1_PCE)
        --word; // the top bit of the word is the parity bit
    // Drops the bits that are not data: a 9-bit word with parity leaves 8 and masks with 0xFF,
    // while without parity it masks with 0x1FF.
    uint16_t data = uint16_t(tx_shift_ & ((1u << word) - 1));
    WireByte b{now(), data, tx_baud_};
    if (!pin_routed(wiring_.tx, wiring_.alt_fn)) {
        ++unrouted_tx_; // shifted out, but not onto the wire
    } else {
        sent_.push_back(b);
        tx_trace_.add(uint8_t(data), 2 * frame_time());
        if (wiring_.log_port) {
            char c = char(data & 0xFF);
            log_output(&c, 1);
        }
        if (peer_)
            peer_(b);
    }
    // TC means that both the FIFO and the shift register are empty, so between queued bytes it
    // stays clear.
    if (tx_fifo_.empty())
        tc_ = true;
    start_tx();
    update_irq();
}

std::string UsartModel::sent_text() const {
    std::string s;
    s.reserve(sent_.size());
    for (const auto& b : sent_)
        s.push_back(char(b.data & 0xFF));
    return s;
}

// Schedules the bytes back to back, the first arriving one frame after start and not at start
// itself; a start of 0 means now. At 115200 baud the arrivals are about 86.8 us apart. The baud
// must not be 0, as it is a divisor.
void UsartModel::inject(
    const std::vector<uint8_t>& data, uint32_t baud, Time start, unsigned errors) {
    if (start == 0)
        start = now();
    // A sender's frame: start bit, 8 data bits, stop bit.
    Time frame = Time(10ull * kSec / baud);
    Time t = start;
    for (uint8_t byte : data) {
        t += frame;
        inject_byte(byte, baud, t, errors);
    }
}

void UsartModel::inject(const std::string& text, uint32_t baud, Time start) {
    inject(std::vector<uint8_t>(text.begin(), text.end()), baud, start);
}

// An end time already past is moved up to the present, so late bytes are delivered at once and not
// dropped.
void UsartModel::inject_byte(uint8_t byte, uint32_t baud, Time end, unsigned errors) {
    if (end < now())
        end = now();
    at(end, [this, byte, baud, errors] { receive(byte, baud, errors); });
}

// Takes one byte at the end of its frame. The order matters: routing and enable checks come first,
// then the rate decides what data is seen, then errors are added, and only then is there a check
// for room in the FIFO.
void UsartModel::receive(uint8_t byte, uint32_t sender_baud, unsigned errors) {
    if (!pin_routed(wiring_.rx, wiring_.alt_fn)) {
        ++unrouted_rx_; // the line never reaches the receiver
        return;
    }
    if (!(cr1_ & USART_CR1_UE) || !(cr1_ & USART_CR1_RE)) {
        ++rx_lost_;
        return;
    }
    rx_trace_.add(byte, 2 * Time(10ull * kSec / (sender_baud ? sender_baud : 1)));
    uint16_t data = byte;
    if ((cr2_ & USART_CR2_ABREN) && !abr_done_) {
        // Auto-baud: the first character is measured and programs BRR for the sender's rate.
        abr_done_ = true;
        unsigned mode = (cr2_ & USART_CR2_ABRMODE) >> USART_CR2_ABRMODE_Pos;
        // Each mode needs a known first character: mode 0 a lowest bit of 1, mode 1 low bits 01,
        // mode 2 the byte 0x7F and mode 3 the byte 0x55.
        bool pattern_ok = mode == 0   ? (byte & 1) != 0
                          : mode == 1 ? (byte & 3) == 1
                          : mode == 2 ? byte == 0x7F
                                      : byte == 0x55;
        uint64_t f = uint64_t(kernel_hz()) / presc_divider(presc_);
        bool over8 = cr1_ & USART_CR1_OVER8;
        // Adding half the rate rounds to the nearest divider: 16 MHz at 115200 baud is 138.9 and
        // gives 139, where plain division would give 138.
        uint64_t div = ((over8 ? 2 * f : f) + sender_baud / 2) / sender_baud;
        if (!pattern_ok || div < 16 || div > 0xFFFF) {
            flags_ |= USART_ISR_ABRE | USART_ISR_ABRF;
        } else {
            // The reverse of the OVER8 expansion in baud_rate: divider 278 (0x116) is stored as
            // 0x110 | 3 = 0x113.
            brr_ = over8 ? uint32_t((div & 0xFFF0) | ((div & 0xF) >> 1)) : uint32_t(div);
            flags_ |= USART_ISR_ABRF;
            flags_ &= ~USART_ISR_ABRE;
        }
    } else {
        // The receiver samples the sender's frame at its own rate: mid-bit samples that fall
        // into the wrong bit give the wrong data, and a stop-bit sample that is not high a
        // framing error.
        uint32_t own = baud_rate();
        if (own == 0) {
            errors |= RxErrorFrame;
        } else if (own != sender_baud) {
            double ts = 1.0 / sender_baud, tr = 1.0 / own;
            // Line level at time t from the start of the frame, in the sender's bit times: 0 is
            // the start bit, 1 to 8 the data bits with the lowest first.
            auto level = [&](double t) -> int {
                long k = long(t / ts);
                if (k <= 0)
                    return 0; // start bit
                if (k >= 1 && k <= 8)
                    return (byte >> (k - 1)) & 1;
                return 1; // stop bit and idle line
            };
            uint16_t sampled = 0;
            // Data bit i is sampled 1.5 + i of the receiver's own bit times into the frame. With a
            // sender 10 percent faster, sample 4 falls at 5.5 * 1.1 = 6.05 sender bits and reads
            // data bit 5 instead of 4; at 2 percent all samples still hit their own bits.
            for (int i = 0; i < 8; ++i)
                sampled |= uint16_t(level((1.5 + i) * tr) << i);
            if (!level(9.5 * tr))
                errors |= RxErrorFrame;
            data = sampled;
        }
    }
    ++rx_count_;
    // The count includes bytes that are then lost to an overrun. With a setting of 3, the 3rd, 6th
    // and 9th bytes are marked.
    if (noise_every_ && rx_count_ % noise_every_ == 0)
        errors |= RxErrorNoise;
    if ((errors & RxErrorParity) && !(cr1_ & USART_CR1_PCE))
        errors &= ~RxErrorParity;
    // On overrun the arriving byte is dropped and the queued ones stay. Its own frame, noise and
    // parity errors are not flagged either.
    if (rx_fifo_.size() >= fifo_depth()) {
        if (!(cr3_ & USART_CR3_OVRDIS))
            flags_ |= USART_ISR_ORE;
        ++rx_lost_;
    } else {
        rx_fifo_.push_back({data});
        received_.push_back({now(), data, sender_baud});
        if (errors & RxErrorFrame)
            flags_ |= USART_ISR_FE;
        if (errors & RxErrorNoise)
            flags_ |= USART_ISR_NE;
        if (errors & RxErrorParity)
            flags_ |= USART_ISR_PE;
    }
    update_irq();
}

UsartModel* usart_model(UsartPort port) {
    return g_ports[size_t(port)].get();
}

// Returns null for an unknown name, and for every name before install_usart has run.
UsartModel* usart_model(std::string_view name) {
    for (const auto& p : g_ports)
        if (p && name == p->name())
            return p.get();
    return nullptr;
}

// Builds each port from the board description, so addresses, interrupt, pins and clock gate are
// not repeated here. Running it again replaces the models, and pointers from usart_model are then
// stale.
void install_usart() {
    static constexpr std::pair<UsartPort, const char*> ports[] = {
        {UsartPort::Usart1, "usart1"},
        {UsartPort::Usart2, "usart2"},
        {UsartPort::Usart3, "usart3"},
        {UsartPort::Uart4, "uart4"},
        {UsartPort::Uart5, "uart5"},
        {UsartPort::Usart6, "usart6"},
    };
    for (const auto& [port, name] : ports) {
        const board::Peripheral& p = board::peripheral(name);
        const board::BoardDevice* on_bus = board::device_on(name);
        UsartModel::Wiring wiring{
            board::pin(p, "TX"),
            board::pin(p, "RX"),
            board::alt_fn(p, "TX"),
            on_bus && std::string_view(on_bus->name) == "log port"};
        g_ports[size_t(port)] = std::make_unique<UsartModel>(
            port, p.base, p.irqs.line[0], p.name, p.gate.enr, p.gate.rstr, p.gate.mask(), wiring);
    }
}

} // namespace sim
