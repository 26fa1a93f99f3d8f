// One line per model: each install function creates its model for this boot, maps its registers
// and connects it to the other models (pins, buses, interrupt lines).
#include "board/board.h"

#include "board/models.h"

namespace sim {

void board_install() {
    // models append their install call here, lowest-level first
}

} // namespace sim
