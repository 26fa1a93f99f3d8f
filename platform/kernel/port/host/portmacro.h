/* Port of the kernel to the simulated Cortex-M33: each task runs on a context of the simulated
 * CPU, critical sections use BASEPRI and a yield pends PendSV, as on the device. */
#pragma once

#include "portmacro_cm33.h"
