// USART/UART model (USART1, USART2, USART3, UART4, UART5, USART6).
//
// Firmware face: the register block, 8-entry transmit and receive FIFOs with thresholds, the rate
// from BRR/PRESC/OVER8 and the kernel clock its RCC selection gives (CCIPR1/CCIPR2; a byte to send
// without a kernel clock ends the boot with a simulation error), bytes that take their frame time
// on the wire, auto-baud detection, framing/noise/parity/overrun errors, and the interrupt line of
// the port. Wiring: a byte reaches the wire only while the port's TX pin is in alternate-function
// mode with the port's function number, and a byte on the wire reaches the receiver only while the
// RX pin is (USART1 PB6/PB7, USART2 PA2/PA3, USART6 PC3/PC2, all AF7 on this board; USART3, UART4
// and UART5 have no pins here). Frames that leave an unrouted pin still take their time and set TC;
// they are counted (unrouted_tx, unrouted_rx).
// Control face (tests, board devices): what left the wire with timestamps, a peer callback per
// port, bytes injected at a given sender baud rate and time, with optional error flags.
// USART6 carries the device log: every byte it sends is forwarded to sim::log_output().
// Registers that the peripheral only accepts while disabled (BRR, PRESC, CR2, CR3 flow-control
// bits, CR1 frame format) ignore writes while UE is set; such refused writes are counted.
// The port follows its RCC bus gate: with the clock off registers read 0 and ignore writes
// (counted), and its reset bit returns it to reset values.
// Settings: "<port>.noise_every=N" (port usart1..usart6, uart4, uart5) flags every Nth received
// byte with a noise error.
#pragma once

#include "models/common/wiring.h"
#include "models/rcc/rcc_model.h"

#include <sim/core.h>
#include <sim/trace.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Same order as the firmware's port ids.
enum class UsartPort : unsigned { Usart1, Usart2, Usart3, Uart4, Uart5, Usart6, Count };

class UsartModel : public Device {
  public:
    struct WireByte {
        Time time;     // device time when the frame's stop bit ended
        uint16_t data; // data bits as sent (8 or 9 bits, 7 for 7-bit frames)
        uint32_t baud; // rate the port was programmed to when sending
    };
    enum RxError : unsigned {
        RxErrorNone = 0,
        RxErrorFrame = 1,
        RxErrorNoise = 2,
        RxErrorParity = 4
    };
    using Peer = std::function<void(const WireByte&)>;

    struct Wiring {
        BoardPin tx, rx;
        unsigned alt_fn;
        bool log_port = false; // its TX line is the device log port
    };

    UsartModel(
        UsartPort port,
        uint32_t base,
        int irqn,
        const char* name,
        uint32_t enr_offset,
        uint32_t rst_offset,
        uint32_t rcc_mask,
        Wiring wiring);

    uint32_t read(uint32_t offset, unsigned size) override;
    bool read_is_pure(uint32_t offset) const override { return (offset & ~3u) != 0x24; } // RDR pops
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // ---- control face ----
    const char* name() const { return name_.c_str(); }
    // Rate the registers program, in bit/s (0 when the divider is not usable).
    uint32_t baud_rate() const;
    bool enabled() const;
    // Everything that left the wire since power-on.
    const std::vector<WireByte>& sent() const { return sent_; }
    std::string sent_text() const;
    void clear_sent() { sent_.clear(); }
    // Every byte the receiver took into its FIFO since power-on, with the device time its stop
    // bit ended and the sender's rate.
    const std::vector<WireByte>& received() const { return received_; }
    // Called for every byte when it leaves the wire.
    void set_peer(Peer peer) { peer_ = std::move(peer); }
    // A peer sends `data` at `baud`, the first frame starting at `start` (default: now), frames
    // back to back. Bytes arriving while the receiver is off are lost (counted).
    void inject(
        const std::vector<uint8_t>& data,
        uint32_t baud,
        Time start = 0,
        unsigned errors = RxErrorNone);
    void inject(const std::string& text, uint32_t baud, Time start = 0);
    // One frame whose stop bit ends at `end`.
    void inject_byte(uint8_t byte, uint32_t baud, Time end, unsigned errors = RxErrorNone);
    // Device time one frame takes at the programmed rate and format.
    Time frame_time() const;
    unsigned refused_writes() const { return refused_writes_; }
    unsigned gated_accesses() const { return gate_.gated_accesses(); }
    uint32_t cr1() const { return cr1_; }
    unsigned rx_lost() const { return rx_lost_; }
    unsigned unrouted_tx() const { return unrouted_tx_; }
    unsigned unrouted_rx() const { return unrouted_rx_; }
    // Kernel clock in Hz as the clock tree gives it now.
    uint32_t kernel_clock_hz() const { return kernel_hz(); }
    unsigned rx_fifo_level() const { return unsigned(rx_fifo_.size()); }
    unsigned tx_fifo_level() const { return unsigned(tx_fifo_.size()); }

  private:
    struct RxEntry {
        uint16_t data;
    };
    unsigned fifo_depth() const;
    unsigned frame_bits() const;
    uint32_t kernel_hz() const;
    // The same with the kernel clock given: asked once for each frame sent.
    uint32_t baud_rate(uint32_t kernel_hz) const;
    Time frame_time(uint32_t kernel_hz) const;
    uint32_t isr() const;
    void receive(uint8_t byte, uint32_t sender_baud, unsigned errors);
    void start_tx();
    void finish_tx();
    void update_irq();
    void reset();
    static unsigned threshold(unsigned code);

    UsartPort port_;
    std::string name_;
    int irqn_;
    rcc::BusGate gate_;
    uint32_t cr1_ = 0, cr2_ = 0, cr3_ = 0, brr_ = 0, gtpr_ = 0, rtor_ = 0, presc_ = 0, autocr_ = 0;
    // sticky status flags (PE FE NE ORE, ABRE ABRF)
    uint32_t flags_ = 0;
    std::deque<uint16_t> tx_fifo_;
    std::deque<RxEntry> rx_fifo_;
    bool tx_busy_ = false;
    uint16_t tx_shift_ = 0;
    uint32_t tx_baud_ = 0;
    bool tc_ = true;
    EventId tx_event_ = 0;
    std::vector<WireByte> sent_;
    std::vector<WireByte> received_;
    Peer peer_;
    unsigned refused_writes_ = 0;
    unsigned rx_lost_ = 0;
    Wiring wiring_;
    unsigned unrouted_tx_ = 0, unrouted_rx_ = 0;
    unsigned rx_count_ = 0;
    unsigned noise_every_ = 0;
    bool abr_done_ = false;
    TraceBatch tx_trace_, rx_trace_;
};

UsartModel* usart_model(UsartPort port);
// The port of that mapping name ("usart2"), or nullptr.
UsartModel* usart_model(std::string_view name);

} // namespace sim
