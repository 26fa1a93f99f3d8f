/* All register blocks of the STM32U5 peripherals the hardware layer programs (non-secure
 * aliases), written from the reference manual's register maps. One header per peripheral. */
#pragma once

#include "vela_reg.h"
