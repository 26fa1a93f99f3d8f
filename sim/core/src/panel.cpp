#include <sim/panel.h>

namespace sim {
namespace {
std::vector<Panel*> g_panels;
std::vector<PanelViewer> g_viewers;
} // namespace

// Viewers and panels may come in either order: each viewer sees each panel's power-on picture.
void panel_add(Panel* panel) {
    g_panels.push_back(panel);
    panel_changed(panel);
}

void panel_changed(Panel* panel) {
    for (PanelViewer& v : g_viewers)
        v(*panel);
}

const std::vector<Panel*>& panels() {
    return g_panels;
}

void panel_on_change(PanelViewer viewer) {
    for (Panel* p : g_panels)
        viewer(*p);
    g_viewers.push_back(std::move(viewer));
}

} // namespace sim
