// System configuration controller model: register storage (FPU interrupt masks, fast-mode plus
// drivers, compensation cell, USB high-speed PHY control), reachable only while RCC
// APB3ENR.SYSCFGEN is set and not held in reset by APB3RSTR.
// Control face: register view for other models (the USB model reads OTGHSPHYCR).
#pragma once

#include <cstdint>

namespace sim::syscfg {
uint32_t reg(uint32_t offset); // offsets as in SYSCFG_TypeDef
}
