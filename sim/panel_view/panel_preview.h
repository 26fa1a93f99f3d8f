// vela-sim --preview: the panels drawn live at the top of the terminal, one character cell for
// two pixels stacked (an upper half block in 24-bit colour, its foreground the upper pixel and
// its background the lower), each panel under a label line; the device log scrolls below them.
// A change of picture is drawn, at least kMinRedrawWall of wall time after the previous drawing
// (the terminal cannot take more); a change left waiting is drawn kRetry of device time later,
// and the last picture when the boot ends. Only for a terminal: the caller checks that stdout is
// one.
#pragma once

#include <sim/core.h>

namespace sim::panel_view {

void preview_start();

} // namespace sim::panel_view
