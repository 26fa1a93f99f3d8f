/* Kernel configuration of the Cortex-M33 image. */
#pragma once

#include "vela_kernel_config.h"
