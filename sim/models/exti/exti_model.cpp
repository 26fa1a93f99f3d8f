// Extended interrupt and event controller model (see exti_model.h).
#include "models/exti/exti_model.h"

#include "board/schematic.h"
#include "models/gpio/gpio_model.h"
#include "stm32u5/exti.h"

#include <array>
#include <memory>

namespace sim::exti {
namespace {

// Turns GPIO level changes and register stores into pending bits, and pending bits into interrupt
// lines. A GPIO change enters edge(), which checks the selected port and the enabled direction
// before it sets RPR1 or FPR1; a register store enters write(). Both paths then run update(),
// which compares the pending, unmasked lines with the levels last driven and calls irq_level only
// where they differ. The free functions read the same state through g_exti, set by install_exti.
#define OFF(reg) static_cast<uint32_t>(offsetof(EXTI_TypeDef, reg))
constexpr uint32_t kGpioLines = 0xFFFFu;

class ExtiModel : public Device {
    const board::Irqs irqs_ = board::peripheral("EXTI").irqs; // lines 0..15

  public:
    ExtiModel() {
        gpio::on_any_change(
            [this](char port, unsigned pin, bool level) { edge(port, pin, level); });
    }

    uint32_t read(uint32_t offset, unsigned size) override {
        return get(offset & ~3u) >> (8 * (offset & 3u));
    }

    void write(uint32_t offset, uint32_t value, unsigned size) override {
        uint32_t o = offset & ~3u;
        if (o / 4 >= r_.size())
            return;
        if (o == OFF(RPR1) || o == OFF(FPR1)) {
            r_[o / 4] &= ~value;
        } else if (o == OFF(SWIER1)) {
            r_[OFF(RPR1) / 4] |= value & 0x03FFFFFFu;
            for (unsigned line = 0; line < 16; ++line)
                if (value & (1u << line))
                    ++latched_[line];
        } else if (o == OFF(LOCKR)) {
            r_[o / 4] |= value & 1u; // set once until reset
        } else {
            r_[o / 4] = value;
        }
        update();
    }

    uint32_t get(uint32_t o) const { return o / 4 < r_.size() ? r_[o / 4] : 0; }

    void edge(char port, unsigned pin, bool level) {
        // An EXTICR word holds four 8-bit port codes, with 0 for port A. Pin 6 uses word 1, bits
        // 16 to 23, and code 2 there selects port C.
        unsigned code = (r_[OFF(EXTICR) / 4 + pin / 4] >> (8 * (pin % 4))) & 0xFFu;
        if (code != static_cast<unsigned>(port - 'A'))
            return;
        uint32_t bit = 1u << pin;
        if (level && (r_[OFF(RTSR1) / 4] & bit)) {
            r_[OFF(RPR1) / 4] |= bit;
            ++latched_[pin];
        } else if (!level && (r_[OFF(FTSR1) / 4] & bit)) {
            r_[OFF(FPR1) / 4] |= bit;
            ++latched_[pin];
        }
        update();
    }

    void update() {
        // The mask is applied here and not when a bit is latched, so an edge on a masked line
        // stays pending and raises its interrupt once IMR1 lets it through.
        uint32_t active = (r_[OFF(RPR1) / 4] | r_[OFF(FPR1) / 4]) & r_[OFF(IMR1) / 4] & kGpioLines;
        if (active == asserted_)
            return;
        uint32_t changed = active ^ asserted_;
        asserted_ = active;
        for (unsigned line = 0; line < 16; ++line)
            if (changed & (1u << line))
                irq_level(irqs_.line[line], (active >> line) & 1u);
    }

    std::array<uint32_t, 0x88 / 4> r_{};
    std::array<unsigned, 16> latched_{};
    uint32_t asserted_ = 0;
};

ExtiModel* g_exti = nullptr;

} // namespace

uint32_t reg(uint32_t offset) {
    return g_exti ? g_exti->get(offset) : 0;
}
bool pending(unsigned line) {
    return g_exti && ((g_exti->get(OFF(RPR1)) | g_exti->get(OFF(FPR1))) >> line & 1u);
}
unsigned latched(unsigned line) {
    return g_exti && line < 16 ? g_exti->latched_[line] : 0;
}

} // namespace sim::exti

namespace sim {
void install_exti() {
    static std::unique_ptr<exti::ExtiModel> m;
    m = std::make_unique<exti::ExtiModel>();
    exti::g_exti = m.get();
    const board::Peripheral& p = board::peripheral("EXTI");
    map(p.base, p.size, m.get(), p.name);
}
} // namespace sim
