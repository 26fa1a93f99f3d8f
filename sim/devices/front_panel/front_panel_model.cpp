/*
 * Owns the one panel model and its viewer adapter, and offers the panel's state as free functions.
 * These accessors go through panel(), which ends the boot when no panel is installed and first
 * applies the scan lines still held back by a batch, so counts are up to date when read.
 * Installing creates the panel and the view, ties them together and last gives the panel to the
 * scan batch.
 */
#include "devices/front_panel/front_panel_model.h"

#include "devices/front_panel/front_panel_i.h"
#include "devices/front_panel/front_panel_scan.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace sim::front_panel {

namespace {

const SettingsTable kSettings{setting_names_decl(
    "front_panel.supply_stuck",
    {"low", "high"},
    "",
    "the front matrix's supply switch line (PE3) is held at that level whatever drives it")};

std::unique_ptr<Panel> g_panel;

// The matrix for the viewers: light is linear in the PWM value, so it is encoded with the sRGB
// curve for a picture on a screen to look as the lamps do.
class View : public sim::Panel {
  public:
    const char* panel_name() const override { return "front"; }
    unsigned panel_width() const override { return kWidth; }
    unsigned panel_height() const override { return kHeight; }
    PanelStyle panel_style() const override { return PanelStyle::Dots; }
    // Reads the panel without catching up: a batch starts only if none of its lines changes
    // whether the rows are lit.
    std::vector<uint8_t> panel_picture() const override {
        std::vector<uint8_t> out;
        out.reserve(kWidth * kHeight * 3);
        for (const Pwm& p : g_panel->shown())
            for (uint16_t v : {p.r, p.g, p.b})
                out.push_back(srgb(v / 65535.0));
        return out;
    }

  private:
    // Half light, 0.5, becomes 188 here, while picture_rgb8() gives 128 for the same lamp.
    static uint8_t srgb(double linear) {
        const double e =
            linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
        return uint8_t(std::lround(std::clamp(e, 0.0, 1.0) * 255));
    }
};

std::unique_ptr<View> g_view;

Panel& panel() {
    if (!g_panel)
        end_boot(EndReason::Error, "front panel: not installed");
    deferred_catch_up();
    return *g_panel;
}

} // namespace

const std::array<Pwm, kWidth * kHeight>& picture() {
    return panel().shown();
}

std::vector<uint8_t> picture_rgb8() {
    std::vector<uint8_t> out;
    out.reserve(kWidth * kHeight * 3);
    // Adding 128, half of 257, rounds to nearest: 32768 gives 128 and 65535 gives 255.
    for (const Pwm& p : panel().shown())
        for (uint16_t v : {p.r, p.g, p.b})
            out.push_back(uint8_t((v + 128) / 257));
    return out;
}

uint64_t picture_changes() {
    return panel().changes();
}
uint64_t picture_changed_at() {
    return panel().changed_at();
}
bool lit() {
    return panel().is_lit();
}
bool powered() {
    return panel().is_powered();
}
bool operating(unsigned chip) {
    return panel().chip(chip).operating;
}
uint16_t config(unsigned chip, unsigned reg) {
    return panel().chip(chip).cfg.at(reg);
}
unsigned commands(unsigned latch_clocks) {
    return panel().command_count(latch_clocks);
}
unsigned refused() {
    return panel().refusals();
}
uint64_t gclk_pulses() {
    return panel().gclk();
}
unsigned row_latches() {
    return panel().latches();
}
std::vector<uint8_t> row_patterns() {
    return panel().patterns();
}

} // namespace sim::front_panel

namespace sim {
// The viewer list, the panel and the batch are handed raw pointers; ownership stays with g_panel
// and g_view.
void install_front_panel() {
    front_panel::g_panel = std::make_unique<front_panel::Panel>();
    front_panel::g_view = std::make_unique<front_panel::View>();
    front_panel::g_panel->view_ = front_panel::g_view.get();
    panel_add(front_panel::g_view.get());
    front_panel::scan_batch_install(front_panel::g_panel.get());
}
} // namespace sim
