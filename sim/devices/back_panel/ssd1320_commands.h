// The controller's command set as the panel model decodes it: each command byte and how many
// parameter bytes follow it (sent, like the command, with D/C low).
#pragma once

#include <cstdint>
#include <optional>

namespace sim::back_panel {

// Parameter bytes after a command byte; nullopt for a byte the controller does not know.
std::optional<unsigned> parameter_count(uint8_t command);

} // namespace sim::back_panel
