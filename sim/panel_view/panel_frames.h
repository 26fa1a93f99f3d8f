// vela-sim --frames DIR: a PNG of a panel each time what it shows changes, named
// NAME-MICROSECONDS.png with the run's device time (all boots together) at the change; the
// first at the panel's power-on. A file that cannot be written ends the boot with an error.
#pragma once

#include <sim/core.h>

#include <string>

namespace sim::panel_view {

void frames_start(const std::string& dir, Time time_base);

} // namespace sim::panel_view
