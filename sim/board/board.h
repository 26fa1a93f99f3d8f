// The simulated board: which models exist and where they are mapped. boot_run() calls
// board_install() at the start of every boot, before the firmware's reset handler runs.
#pragma once

namespace sim {
void board_install();
}
