/*
 * Registers one callback that compares a panel's new picture with the last one kept for it and
 * renders a PNG only when they differ.
 */
#include "panel_view/panel_frames.h"

#include "panel_view/panel_render.h"

#include <sim/panel.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim::panel_view {

void frames_start(const std::string& dir, Time time_base) {
    // Shared ownership keeps the map alive after frames_start() returns and makes it common to all
    // copies of the callback.
    auto last = std::make_shared<std::map<const Panel*, std::vector<uint8_t>>>();
    panel_on_change([dir, time_base, last](Panel& panel) {
        std::vector<uint8_t> rgb = panel.panel_picture();
        auto seen = last->find(&panel);
        if (seen != last->end() && seen->second == rgb)
            return;
        const std::string path = dir + "/" + panel.panel_name() + "-" +
                                 std::to_string((time_base + now()) / kUs) + ".png";
        if (!vela_picture::write_png(path, render(panel, rgb)))
            request_end(EndReason::Error, "cannot write the frame " + path);
        (*last)[&panel] = std::move(rgb);
    });
}

} // namespace sim::panel_view
