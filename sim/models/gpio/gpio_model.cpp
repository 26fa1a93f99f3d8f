// GPIO ports A to J (see gpio_model.h).
#include "models/gpio/gpio_model.h"

#include "board/schematic.h"
#include "models/rcc/rcc_model.h"
#include "stm32u5/gpio.h"
#include "stm32u5/rcc.h"

#include <sim/reg_table.h>

#include <array>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>

namespace sim::gpio {
namespace {

#define OFF(reg) static_cast<uint32_t>(offsetof(GPIO_TypeDef, reg))
constexpr unsigned kPorts = 10;
// Bounds the memory of a pin that toggles for a whole run.
constexpr size_t kHistory = 4096;

struct Pin {
    // An empty optional means that nobody drives, which differs from driving low. compute() ranks
    // them: `held` beats everything, `af` counts only in mode 2, and `outside` counts only where
    // the pin itself does not drive.
    std::optional<bool> outside, af, held;
    // The level last announced. refresh() compares against it, so changing it elsewhere would hide
    // an edge from the history and the listeners.
    bool level = false;
    std::vector<Edge> history; // ring of the last kHistory changes, oldest first
    std::vector<Listener> listeners;
};

struct Port {
    // registers() runs before `regs` exists. That works because its lambdas touch `regs` only when
    // a register is written. They capture `this`, so a Port must keep its address, which is why
    // GpioModel holds ports by unique_ptr.
    Port(unsigned idx, std::function<uint32_t()> idr)
        : regs(
              std::string("gpio") + char('a' + idx),
              registers(idx, std::move(idr)),
              RegisterTable::Unmapped::Ignore) {}

    // The debug pins come out of reset in their debug function (PA13..15, PB3/PB4). IDR shows
    // the pin levels; BSRR and BRR act on ODR.
    std::vector<RegDecl> registers(unsigned idx, std::function<uint32_t()> idr) {
        // Picks the reset value for port A, port B or the rest. In port A's MODER 0xABFFFFFF the
        // top byte is 10 10 10 11, so pins 15 to 13 start in mode 2 and pin 12, like those below
        // it, in mode 3.
        auto by_port = [idx](uint32_t a, uint32_t b, uint32_t others) {
            return idx == 0 ? a : idx == 1 ? b : others;
        };
        return {
            stored_register(OFF(MODER), "MODER", by_port(0xABFFFFFF, 0xFFFFFEBF, 0xFFFFFFFF)),
            stored_register(OFF(OTYPER), "OTYPER"),
            stored_register(OFF(OSPEEDR), "OSPEEDR", by_port(0x0C000000, 0x000000C0, 0)),
            stored_register(OFF(PUPDR), "PUPDR", by_port(0x64000000, 0x00000100, 0)),
            {.offset = OFF(IDR), .name = "IDR", .read = std::move(idr)},
            {.offset = OFF(ODR), .name = "ODR", .writable = 0xFFFFu},
            {.offset = OFF(BSRR),
             .name = "BSRR",
             .post_write =
                 [this](uint32_t v, unsigned) {
                     uint32_t& odr = regs.at(OFF(ODR));
                     // With ODR 0x0002, writing 0x00030001 first clears bits 0 and 1, then sets
                     // bit 0, leaving 0x0001. The pins follow when GpioModel::write() calls
                     // refresh().
                     odr = (odr & ~(v >> 16)) | (v & 0xFFFFu); // set wins over reset
                 }},
            stored_register(OFF(LCKR), "LCKR"),
            stored_register(OFF(AFR[0]), "AFRL"),
            stored_register(OFF(AFR[1]), "AFRH"),
            {.offset = OFF(BRR),
             .name = "BRR",
             .post_write = [this](uint32_t v, unsigned) { regs.at(OFF(ODR)) &= ~(v & 0xFFFFu); }},
            stored_register(OFF(HSLVR), "HSLVR"),
            stored_register(OFF(SECCFGR), "SECCFGR"),
        };
    }

    RegisterTable regs;
    std::array<Pin, 16> pins;
    // Limits the message about dropped writes to one per port; it is not cleared again, even by a
    // port reset.
    bool warned = false;
};

class GpioModel : public Device {
    const board::Peripheral& wiring_ = board::peripheral("GPIO");
    const board::Gate gate_ = wiring_.gate;
    // port n's enable and reset bits
    uint32_t port_bit(unsigned n) const { return 1u << (gate_.bit + int(n)); }

  public:
    GpioModel() {
        for (unsigned i = 0; i < kPorts; ++i)
            ports_.push_back(std::make_unique<Port>(i, [this, i] { return idr(i); }));
        // Needs the ports of the first loop, since compute() looks them up in ports_. The starting
        // levels are stored directly, so they leave no history entry.
        for (unsigned i = 0; i < kPorts; ++i) {
            for (unsigned n = 0; n < 16; ++n)
                ports_[i]->pins[n].level = compute(i, n);
            rcc::on_reset(gate_.rstr, port_bit(i), [this, i] {
                // A reset bypasses write(), so the pins must be recomputed here. Outside,
                // peripheral and held drives live in Pin and survive it.
                ports_[i]->regs.reset();
                refresh(i);
            });
        }
    }

    bool clocked(unsigned idx) const {
        return rcc::clock_on(gate_.enr, port_bit(idx)) && !rcc::in_reset(gate_.rstr, port_bit(idx));
    }

    uint32_t read(uint32_t offset, unsigned size) override {
        unsigned idx = offset / GPIO_PORT_STRIDE;
        // A port without a clock reads 0 throughout, including IDR, while level() still reports
        // its pins.
        if (idx >= kPorts || !clocked(idx))
            return 0;
        return ports_[idx]->regs.read(offset % GPIO_PORT_STRIDE, size);
    }

    void write(uint32_t offset, uint32_t value, unsigned size) override {
        unsigned idx = offset / GPIO_PORT_STRIDE;
        uint32_t o = offset % GPIO_PORT_STRIDE;
        // Checked before the clock, so a write to an offset with no register is dropped without a
        // message and does not use up the port's one warning.
        if (idx >= kPorts || !ports_[idx]->regs.mapped(o))
            return;
        Port& p = *ports_[idx];
        if (!clocked(idx)) {
            if (!p.warned)
                std::fprintf(
                    stderr,
                    "gpio: write to port %c ignored: port clock off or held in reset\n",
                    'A' + idx);
            p.warned = true;
            return;
        }
        p.regs.write(o, value, size);
        // MODER, OTYPER, PUPDR and ODR can each move a level, and the register hooks do not touch
        // the pins, so the whole port is recomputed after each accepted write.
        refresh(idx);
    }

    uint32_t idr(unsigned idx) const {
        uint32_t v = 0;
        for (unsigned n = 0; n < 16; ++n)
            if (mode_of(idx, n) != 3 && ports_[idx]->pins[n].level)
                v |= 1u << n;
        return v;
    }

    // The register as a read sees it (IDR computed).
    uint32_t get(unsigned idx, uint32_t o) const {
        return o == OFF(IDR) ? idr(idx) : ports_[idx]->regs.get(o);
    }

    unsigned field2(unsigned idx, uint32_t o, unsigned n) const {
        // For pin 13 the shift is 26: 0xABFFFFFF >> 26 is 0x2A, and its low two bits give 2.
        return (ports_[idx]->regs.get(o) >> (2 * n)) & 3u;
    }
    unsigned mode_of(unsigned idx, unsigned n) const { return field2(idx, OFF(MODER), n); }

    // Works out a level from registers and drivers without storing it; refresh() turns the result
    // into a change.
    bool compute(unsigned idx, unsigned n) const {
        const Port& p = *ports_[idx];
        const Pin& pin = p.pins[n];
        unsigned mode = mode_of(idx, n);
        bool od = (p.regs.get(OFF(OTYPER)) >> n) & 1u;
        bool out = (p.regs.get(OFF(ODR)) >> n) & 1u;
        unsigned pull = field2(idx, OFF(PUPDR), n);
        if (pin.held)
            return *pin.held;
        // The level of a line the pin itself leaves alone: the outside first, then the pull, then
        // `od_release`. PUPDR code 3 counts as no pull.
        auto undriven = [&](bool od_release) {
            if (pin.outside)
                return *pin.outside;
            if (pull == 1)
                return true;
            if (pull == 2)
                return false;
            return od_release;
        };
        switch (mode) {
        case 1:
            // A driven output ignores the outside. With ODR 1 and the outside low, a push-pull pin
            // shows 1, while an open-drain pin releases the line and shows 0.
            if (!od || !out)
                return out;
            return undriven(true);
        case 2:
            if (pin.af) {
                if (!od || !*pin.af)
                    return *pin.af;
                return undriven(true);
            }
            // No peripheral model drives the pin: with nothing outside and no pull, an open-drain
            // line rests high and a push-pull one low.
            return undriven(od);
        default:
            return undriven(false);
        }
    }

    // Must follow each change to a port's registers or drivers. Pins are handled in order from 0,
    // so a listener called for pin 3 still finds the old level of pin 4.
    void refresh(unsigned idx) {
        for (unsigned n = 0; n < 16; ++n) {
            Pin& pin = ports_[idx]->pins[n];
            bool now_level = compute(idx, n);
            if (now_level == pin.level)
                continue;
            // Stored before the listeners run, so one that calls level() or reads IDR sees the new
            // value.
            pin.level = now_level;
            if (pin.history.size() >= kHistory)
                pin.history.erase(pin.history.begin());
            pin.history.push_back({now(), now_level});
            char port = static_cast<char>('A' + idx);
            for (auto& fn : pin.listeners)
                fn(port, n, now_level);
            for (auto& fn : any_)
                fn(port, n, now_level);
        }
    }

    // The pin number wraps instead of failing: 17 means pin 1.
    Pin& pin(char port, unsigned n) { return ports_[index(port)]->pins[n & 15u]; }
    static unsigned index(char port) {
        // 'J' gives 9 and passes; 'K' gives 10 and ends the boot. A character below 'A' wraps to a
        // huge unsigned value and is refused too.
        unsigned idx = static_cast<unsigned>(port - 'A');
        if (idx >= kPorts || port < 'A')
            end_boot(EndReason::Error, "gpio: no such port");
        return idx;
    }

    std::vector<std::unique_ptr<Port>> ports_;
    std::vector<Listener> any_;
};

GpioModel* g_gpio = nullptr;

GpioModel& model() {
    if (!g_gpio)
        end_boot(EndReason::Error, "gpio model not installed");
    return *g_gpio;
}

} // namespace

bool level(char port, unsigned pin) {
    return model().pin(port, pin).level;
}
// Refers to the live vector, so later edges appear in it and, once it is full, the oldest drop
// out.
const std::vector<Edge>& history(char port, unsigned pin) {
    return model().pin(port, pin).history;
}
// Listeners run before this returns. On a pin that drives its own level the value is only
// remembered, and shows once the pin stops driving.
void drive(char port, unsigned pin, bool lvl) {
    model().pin(port, pin).outside = lvl;
    model().refresh(GpioModel::index(port));
}
void release(char port, unsigned pin) {
    model().pin(port, pin).outside.reset();
    model().refresh(GpioModel::index(port));
}
void hold(char port, unsigned pin, std::optional<bool> lvl) {
    model().pin(port, pin).held = lvl;
    model().refresh(GpioModel::index(port));
}
void drive_af(char port, unsigned pin, bool lvl) {
    model().pin(port, pin).af = lvl;
    model().refresh(GpioModel::index(port));
}
void release_af(char port, unsigned pin) {
    model().pin(port, pin).af.reset();
    model().refresh(GpioModel::index(port));
}
// The listener is not told the present level; read level() as well if the starting state matters.
void on_change(char port, unsigned pin, Listener fn) {
    model().pin(port, pin).listeners.push_back(std::move(fn));
}
void on_any_change(Listener fn) {
    model().any_.push_back(std::move(fn));
}
unsigned mode(char port, unsigned pin) {
    return model().mode_of(GpioModel::index(port), pin & 15u);
}
unsigned pull(char port, unsigned pin) {
    return model().field2(GpioModel::index(port), OFF(PUPDR), pin & 15u);
}
unsigned speed(char port, unsigned pin) {
    return model().field2(GpioModel::index(port), OFF(OSPEEDR), pin & 15u);
}
bool open_drain(char port, unsigned pin) {
    return (model().ports_[GpioModel::index(port)]->regs.get(OFF(OTYPER)) >> (pin & 15u)) & 1u;
}
// The AFR number alone is not enough, as it can be programmed while the pin is still in another
// mode.
bool routed(char port, unsigned pin, unsigned alt_fn) {
    return mode(port, pin) == 2 && af(port, pin) == alt_fn;
}
unsigned af(char port, unsigned pin) {
    pin &= 15u;
    // Four bits per pin, eight pins per register: pin 9 is in AFR[1], 4 bytes further on, at bits
    // 7..4.
    uint32_t afr = model().ports_[GpioModel::index(port)]->regs.get(OFF(AFR[0]) + 4 * (pin / 8));
    return (afr >> (4 * (pin % 8))) & 0xFu;
}
uint32_t reg(char port, uint32_t offset) {
    // Rounds down to the word, so 0x12 reads the register at 0x10.
    return model().get(GpioModel::index(port), offset & ~3u);
}

} // namespace sim::gpio

namespace sim {
void install_gpio() {
    // Owns the model; g_gpio and the address map only point to it.
    static std::unique_ptr<gpio::GpioModel> m;
    m = std::make_unique<gpio::GpioModel>();
    gpio::g_gpio = m.get();
    const board::Peripheral& p = board::peripheral("GPIO");
    map(p.base, p.size, m.get(), p.name);
}
} // namespace sim
