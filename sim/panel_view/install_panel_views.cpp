// The viewers a run asks for (vela-sim --frames, --preview), after every panel model.
#include "panel_view/panel_frames.h"
#include "panel_view/panel_preview.h"

#include <sim/boot.h>

namespace sim {

void install_panel_views() {
    const BootOptions& o = boot_options();
    if (!o.frames_dir.empty())
        panel_view::frames_start(o.frames_dir, o.time_base);
    if (o.preview)
        panel_view::preview_start();
}

} // namespace sim
