#include <sim/panel.h>

namespace sim {
namespace {
std::vector<Panel*> g_panels;
std::vector<PanelViewer> g_viewers;
} // namespace

void panel_add(Panel* panel) {
    g_panels.push_back(panel);
}

void panel_changed(Panel* panel) {
    for (PanelViewer& v : g_viewers)
        v(*panel);
}

const std::vector<Panel*>& panels() {
    return g_panels;
}

void panel_on_change(PanelViewer viewer) {
    g_viewers.push_back(std::move(viewer));
}

} // namespace sim
