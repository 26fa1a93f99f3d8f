/* Kernel configuration of the simulated device. */
#pragma once

#include "vela_kernel_config.h"
