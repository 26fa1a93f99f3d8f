// Install functions of every model on the board (one line each, defined in the model's folder).
#pragma once

namespace sim {
}
