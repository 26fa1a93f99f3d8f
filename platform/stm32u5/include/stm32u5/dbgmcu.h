/* Debug support (DBGMCU, 0xE0044000): device identity, debug in low-power modes, peripheral
 * freeze while the core is halted. */
#pragma once

#include <stddef.h>

#include "vela_reg.h"

#ifndef VELA_REG_OFFSET
#ifdef __cplusplus
/* Lays a struct over the DBGMCU registers at their fixed address and names the bit fields used to
   identify the chip and steer debugging. Code goes through the DBGMCU pointer and picks bits with
   the masks, while a _Pos value gives the shift that moves a field to or from bit 0. The offset
   checks produce no code; they stop the build if a member drifts from its hardware address. */
#define VELA_REG_OFFSET(type, member, offset)                                                      \
    static_assert(offsetof(type, member) == (offset), #type "." #member " offset")
#else
/* _Static_assert is a C11 keyword, so this branch does not depend on assert.h. */
#define VELA_REG_OFFSET(type, member, offset)                                                      \
    _Static_assert(offsetof(type, member) == (offset), #type "." #member " offset")
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    VelaReg32 IDCODE;
    VelaReg32 CR;
    VelaReg32 APB1FZR1;
    VelaReg32 APB1FZR2;
    VelaReg32 APB2FZR;
    VelaReg32 APB3FZR;
    uint32_t RESERVED0[2];
    /* The two reserved words before it fill 0x18 and 0x1C; without them this register would land
       at 0x18 instead of 0x20. */
    VelaReg32 AHB1FZR;
    uint32_t RESERVED1[1];
    VelaReg32 AHB3FZR;
} DBGMCU_TypeDef;
VELA_REG_OFFSET(DBGMCU_TypeDef, CR, 0x04);
VELA_REG_OFFSET(DBGMCU_TypeDef, APB3FZR, 0x14);
VELA_REG_OFFSET(DBGMCU_TypeDef, AHB1FZR, 0x20);
VELA_REG_OFFSET(DBGMCU_TypeDef, AHB3FZR, 0x28);

#define DBGMCU_BASE (0xE0044000U)
#define DBGMCU ((DBGMCU_TypeDef*)DBGMCU_BASE)

#define DBGMCU_IDCODE_DEV_ID_Pos (0U)
#define DBGMCU_IDCODE_DEV_ID_Msk (0xFFFU << DBGMCU_IDCODE_DEV_ID_Pos)
#define DBGMCU_IDCODE_REV_ID_Pos (16U)
/* With IDCODE = 0x10010ABC, masking and shifting by 16 gives revision 0x1001, and the low 12 bits
   give device 0xABC. */
#define DBGMCU_IDCODE_REV_ID_Msk (0xFFFFU << DBGMCU_IDCODE_REV_ID_Pos)

#define DBGMCU_CR_DBG_STOP_Pos (1U)
#define DBGMCU_CR_DBG_STOP_Msk (0x1U << DBGMCU_CR_DBG_STOP_Pos)
#define DBGMCU_CR_DBG_STOP DBGMCU_CR_DBG_STOP_Msk
#define DBGMCU_CR_DBG_STANDBY_Pos (2U)
#define DBGMCU_CR_DBG_STANDBY_Msk (0x1U << DBGMCU_CR_DBG_STANDBY_Pos)
#define DBGMCU_CR_DBG_STANDBY DBGMCU_CR_DBG_STANDBY_Msk
#define DBGMCU_CR_TRACE_IOEN_Pos (4U)
#define DBGMCU_CR_TRACE_IOEN_Msk (0x1U << DBGMCU_CR_TRACE_IOEN_Pos)
#define DBGMCU_CR_TRACE_IOEN DBGMCU_CR_TRACE_IOEN_Msk
#define DBGMCU_CR_TRACE_CLKEN_Pos (5U)
#define DBGMCU_CR_TRACE_CLKEN_Msk (0x1U << DBGMCU_CR_TRACE_CLKEN_Pos)
#define DBGMCU_CR_TRACE_CLKEN DBGMCU_CR_TRACE_CLKEN_Msk
#define DBGMCU_CR_TRACE_MODE_Pos (6U)
#define DBGMCU_CR_TRACE_MODE_Msk (0x3U << DBGMCU_CR_TRACE_MODE_Pos)
#define DBGMCU_CR_TRACE_MODE DBGMCU_CR_TRACE_MODE_Msk

#define DBGMCU_APB1FZR1_DBG_TIM5_STOP_Pos (3U)
#define DBGMCU_APB1FZR1_DBG_TIM5_STOP (0x1U << DBGMCU_APB1FZR1_DBG_TIM5_STOP_Pos)
#define DBGMCU_APB1FZR1_DBG_WWDG_STOP_Pos (11U)
/* Without the watchdog freeze bits, a running watchdog keeps counting at a breakpoint and can
   reset the chip under the debugger. */
#define DBGMCU_APB1FZR1_DBG_WWDG_STOP (0x1U << DBGMCU_APB1FZR1_DBG_WWDG_STOP_Pos)
#define DBGMCU_APB1FZR1_DBG_IWDG_STOP_Pos (12U)
#define DBGMCU_APB1FZR1_DBG_IWDG_STOP (0x1U << DBGMCU_APB1FZR1_DBG_IWDG_STOP_Pos)
#define DBGMCU_APB1FZR1_DBG_I2C1_STOP_Pos (21U)
#define DBGMCU_APB1FZR1_DBG_I2C1_STOP (0x1U << DBGMCU_APB1FZR1_DBG_I2C1_STOP_Pos)
#define DBGMCU_APB2FZR_DBG_TIM8_STOP_Pos (13U)
#define DBGMCU_APB2FZR_DBG_TIM8_STOP (0x1U << DBGMCU_APB2FZR_DBG_TIM8_STOP_Pos)

#ifdef __cplusplus
}
#endif
