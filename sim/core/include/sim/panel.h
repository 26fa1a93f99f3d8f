// Displays of the board as a person sees them: a board model that shows a picture (the OLED
// panel, the LED matrix) implements Panel and announces itself and its changes here; viewers
// (PNG frames, the terminal preview) subscribe. Host code of the simulated device only.
//
// Contract: panel_add() in the model's install (the panel lives for the boot); panel_changed()
// whenever what the glass shows may have changed, from the model's own code (a bus access or a
// timed event). A viewer asks for the picture in its callback; the picture is the panel's,
// computed on demand, so a model may call panel_changed() freely when nothing changed. Each
// viewer is called once for every panel when either of them is added (its power-on picture).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

enum class PanelStyle {
    Pixels, // square pixels side by side (the OLED)
    Dots,   // round lamps with dark gaps between them (the LED matrix)
};

class Panel {
  public:
    virtual ~Panel() = default;
    virtual const char* panel_name() const = 0; // "back", "front": file names and labels
    virtual unsigned panel_width() const = 0;
    virtual unsigned panel_height() const = 0;
    virtual PanelStyle panel_style() const = 0;
    // What the display shows now: width x height RGB triples, rows top to bottom.
    virtual std::vector<uint8_t> panel_picture() const = 0;
};

void panel_add(Panel* panel);
void panel_changed(Panel* panel);
const std::vector<Panel*>& panels();

using PanelViewer = std::function<void(Panel& panel)>;
void panel_on_change(PanelViewer viewer);

} // namespace sim
