// How a panel's picture is drawn for a person: scaled so that text five pixels high reads well.
// Pixels: each pixel a kPixelScale square. Dots: each lamp a round dot of kDotDiameter in a
// kDotPitch cell, the gaps black.
#pragma once

#include <sim/panel.h>

#include <picture.h>

namespace sim::panel_view {

constexpr int kPixelScale = 4;
constexpr int kDotPitch = 10;
constexpr int kDotDiameter = 8;

vela_picture::Picture render(const Panel& panel, const std::vector<uint8_t>& rgb);

} // namespace sim::panel_view
