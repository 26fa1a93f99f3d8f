// GPIO ports A to J (see gpio_model.h).
#include "models/gpio/gpio_model.h"

#include "board/schematic.h"
#include "models/common/reg_access.h"
#include "models/rcc/rcc_model.h"
#include "stm32u5/gpio.h"
#include "stm32u5/rcc.h"

#include <array>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>

namespace sim::gpio {
namespace {

#define OFF(reg) static_cast<uint32_t>(offsetof(GPIO_TypeDef, reg))
constexpr unsigned kPorts = 10;
constexpr size_t kHistory = 4096;

struct Pin {
    std::optional<bool> outside, af;
    bool level = false;
    std::vector<Edge> history; // ring of the last kHistory changes, oldest first
    std::vector<Listener> listeners;
};

struct Port {
    std::array<uint32_t, 0x34 / 4> r{};
    std::array<Pin, 16> pins;
    bool warned = false;
};

void reset_values(unsigned idx, std::array<uint32_t, 0x34 / 4>& r) {
    r.fill(0);
    // Debug pins come out of reset in their debug function (PA13..15, PB3/PB4).
    r[OFF(MODER) / 4] = idx == 0 ? 0xABFFFFFFu : idx == 1 ? 0xFFFFFEBFu : 0xFFFFFFFFu;
    r[OFF(OSPEEDR) / 4] = idx == 0 ? 0x0C000000u : idx == 1 ? 0x000000C0u : 0u;
    r[OFF(PUPDR) / 4] = idx == 0 ? 0x64000000u : idx == 1 ? 0x00000100u : 0u;
}

class GpioModel : public Device {
    const board::Peripheral& wiring_ = board::peripheral("GPIO");
    const board::Gate gate_ = wiring_.gate;
    // port n's enable and reset bits
    uint32_t port_bit(unsigned n) const { return 1u << (gate_.bit + int(n)); }

  public:
    GpioModel() {
        for (unsigned i = 0; i < kPorts; ++i) {
            reset_values(i, ports_[i].r);
            for (unsigned n = 0; n < 16; ++n)
                ports_[i].pins[n].level = compute(i, n);
            rcc::on_reset(gate_.rstr, port_bit(i), [this, i] {
                reset_values(i, ports_[i].r);
                refresh(i);
            });
        }
    }

    bool clocked(unsigned idx) const {
        return rcc::clock_on(gate_.enr, port_bit(idx)) && !rcc::in_reset(gate_.rstr, port_bit(idx));
    }

    uint32_t read(uint32_t offset, unsigned size) override {
        unsigned idx = offset / GPIO_PORT_STRIDE;
        uint32_t o = (offset % GPIO_PORT_STRIDE) & ~3u;
        if (idx >= kPorts || !clocked(idx) || o / 4 >= ports_[idx].r.size())
            return 0;
        return get(idx, o) >> (8 * (offset & 3u));
    }

    void write(uint32_t offset, uint32_t value, unsigned size) override {
        unsigned idx = offset / GPIO_PORT_STRIDE;
        uint32_t o = (offset % GPIO_PORT_STRIDE) & ~3u;
        if (idx >= kPorts || o / 4 >= ports_[idx].r.size())
            return;
        Port& p = ports_[idx];
        if (!clocked(idx)) {
            if (!p.warned)
                std::fprintf(
                    stderr,
                    "gpio: write to port %c ignored: port clock off or held in reset\n",
                    'A' + idx);
            p.warned = true;
            return;
        }
        if (size < 4) {
            uint32_t base = (o == OFF(BSRR) || o == OFF(BRR)) ? 0 : p.r[o / 4];
            value = narrow_write(base, value, offset, size);
        }
        auto& odr = p.r[OFF(ODR) / 4];
        if (o == OFF(IDR)) {
            return;
        } else if (o == OFF(BSRR)) {
            odr = (odr & ~(value >> 16)) | (value & 0xFFFFu); // set wins over reset
        } else if (o == OFF(BRR)) {
            odr &= ~(value & 0xFFFFu);
        } else if (o == OFF(ODR)) {
            odr = value & 0xFFFFu;
        } else {
            p.r[o / 4] = value;
        }
        refresh(idx);
    }

    uint32_t get(unsigned idx, uint32_t o) const {
        if (o == OFF(IDR)) {
            uint32_t v = 0;
            for (unsigned n = 0; n < 16; ++n)
                if (mode_of(idx, n) != 3 && ports_[idx].pins[n].level)
                    v |= 1u << n;
            return v;
        }
        return ports_[idx].r[o / 4];
    }

    unsigned field2(unsigned idx, uint32_t o, unsigned n) const {
        return (ports_[idx].r[o / 4] >> (2 * n)) & 3u;
    }
    unsigned mode_of(unsigned idx, unsigned n) const { return field2(idx, OFF(MODER), n); }

    bool compute(unsigned idx, unsigned n) const {
        const Port& p = ports_[idx];
        const Pin& pin = p.pins[n];
        unsigned mode = mode_of(idx, n);
        bool od = (p.r[OFF(OTYPER) / 4] >> n) & 1u;
        bool out = (p.r[OFF(ODR) / 4] >> n) & 1u;
        unsigned pull = field2(idx, OFF(PUPDR), n);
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
            if (!od || !out)
                return out;
            return undriven(true);
        case 2:
            if (pin.af) {
                if (!od || !*pin.af)
                    return *pin.af;
                return undriven(true);
            }
            return undriven(od);
        default:
            return undriven(false);
        }
    }

    void refresh(unsigned idx) {
        for (unsigned n = 0; n < 16; ++n) {
            Pin& pin = ports_[idx].pins[n];
            bool now_level = compute(idx, n);
            if (now_level == pin.level)
                continue;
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

    Pin& pin(char port, unsigned n) { return ports_[index(port)].pins[n & 15u]; }
    static unsigned index(char port) {
        unsigned idx = static_cast<unsigned>(port - 'A');
        if (idx >= kPorts || port < 'A')
            end_boot(EndReason::Error, "gpio: no such port");
        return idx;
    }

    std::array<Port, kPorts> ports_;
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
const std::vector<Edge>& history(char port, unsigned pin) {
    return model().pin(port, pin).history;
}
void drive(char port, unsigned pin, bool lvl) {
    model().pin(port, pin).outside = lvl;
    model().refresh(GpioModel::index(port));
}
void release(char port, unsigned pin) {
    model().pin(port, pin).outside.reset();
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
    return (model().ports_[GpioModel::index(port)].r[OFF(OTYPER) / 4] >> (pin & 15u)) & 1u;
}
bool routed(char port, unsigned pin, unsigned alt_fn) {
    return mode(port, pin) == 2 && af(port, pin) == alt_fn;
}
unsigned af(char port, unsigned pin) {
    pin &= 15u;
    uint32_t afr = model().ports_[GpioModel::index(port)].r[OFF(AFR) / 4 + pin / 8];
    return (afr >> (4 * (pin % 8))) & 0xFu;
}
uint32_t reg(char port, uint32_t offset) {
    return model().get(GpioModel::index(port), offset & ~3u);
}

} // namespace sim::gpio

namespace sim {
void install_gpio() {
    static std::unique_ptr<gpio::GpioModel> m;
    m = std::make_unique<gpio::GpioModel>();
    gpio::g_gpio = m.get();
    const board::Peripheral& p = board::peripheral("GPIO");
    map(p.base, p.size, m.get(), p.name);
}
} // namespace sim
