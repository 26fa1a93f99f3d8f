#include "panel_view/panel_render.h"

namespace sim::panel_view {
namespace {

// Inside the dot of a cell: the cell's centre within half a diameter (sampled at pixel centres).
bool in_dot(int dx, int dy) {
    const double c = kDotPitch / 2.0, r = kDotDiameter / 2.0;
    const double x = dx + 0.5 - c, y = dy + 0.5 - c;
    return x * x + y * y <= r * r;
}

} // namespace

vela_picture::Picture render(const Panel& panel, const std::vector<uint8_t>& rgb) {
    const int w = int(panel.panel_width()), h = int(panel.panel_height());
    const bool dots = panel.panel_style() == PanelStyle::Dots;
    const int scale = dots ? kDotPitch : kPixelScale;
    vela_picture::Picture out(w * scale, h * scale, 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* src = &rgb[(size_t(y) * w + x) * 3];
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx) {
                    if (dots && !in_dot(dx, dy))
                        continue; // the picture starts black
                    uint8_t* dst = out.at(x * scale + dx, y * scale + dy);
                    dst[0] = src[0];
                    dst[1] = src[1];
                    dst[2] = src[2];
                }
        }
    return out;
}

} // namespace sim::panel_view
