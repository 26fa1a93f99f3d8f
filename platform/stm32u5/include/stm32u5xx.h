/* All register blocks of the STM32U5 peripherals the hardware layer programs (non-secure
 * aliases), written from the reference manual's register maps. One header per peripheral. */
#pragma once

#include "vela_reg.h"
#include "stm32u5/irqn.h"
#include "stm32u5/core_cm33.h"
#include "stm32u5/dbgmcu.h"
#include "stm32u5/icache.h"
#include "stm32u5/rcc.h"
#include "stm32u5/pwr.h"
#include "stm32u5/gpio.h"
#include "stm32u5/exti.h"
#include "stm32u5/flash.h"
#include "stm32u5/syscfg.h"
#include "stm32u5/usart.h"
#include "stm32u5/i2c.h"
#include "stm32u5/spi.h"
#include "stm32u5/gpdma.h"
#include "stm32u5/rng.h"
#include "stm32u5/usb_otg.h"
#include "stm32u5/sai.h"
#include "stm32u5/rtc.h"
#include "stm32u5/tamp.h"
