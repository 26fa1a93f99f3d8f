/* The register access layer: the one include through which the hardware layer reaches
 * peripherals. VelaReg32/16/8 are the register types of every peripheral struct; the target's
 * vela_reg_impl.h (chosen by the build) decides what an access is. Bit helpers follow the usual
 * vendor macro names so that driver code reads the same as on the bench. */
#pragma once

#include "vela_reg_impl.h"

#include <stddef.h>

/* Register block layouts are checked against the reference manual's offsets at compile time. */
#ifdef __cplusplus
#define VELA_REG_OFFSET(type, member, offset)                                                      \
    static_assert(offsetof(type, member) == (offset), #type "." #member " offset")
#else
#define VELA_REG_OFFSET(type, member, offset)                                                      \
    _Static_assert(offsetof(type, member) == (offset), #type "." #member " offset")
#endif

#define SET_BIT(REG, BIT) ((REG) |= (BIT))
#define CLEAR_BIT(REG, BIT) ((REG) &= ~(BIT))
#define READ_BIT(REG, BIT) ((REG) & (BIT))
#define CLEAR_REG(REG) ((REG) = (0x0))
#define WRITE_REG(REG, VAL) ((REG) = (VAL))
#define READ_REG(REG) ((REG) + 0u)
#define MODIFY_REG(REG, CLEARMASK, SETMASK)                                                        \
    WRITE_REG((REG), (((READ_REG(REG)) & (~(CLEARMASK))) | (SETMASK)))
