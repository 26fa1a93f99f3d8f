/* RNG register block. */
#pragma once

#include <stddef.h>

#include "vela_reg.h"

/* Places the random number generator's five registers at their bus address and names the bits used
   to configure it, start it and check its output. A driver writes the configuration, enables the
   generator, then polls the status bits before taking each word. */
typedef struct {
    VelaReg32 CR;   /* 0x00 */
    VelaReg32 SR;   /* 0x04 */
    VelaReg32 DR;   /* 0x08 */
    VelaReg32 NSCR; /* 0x0C */
    VelaReg32 HTCR; /* 0x10 */
} RNG_TypeDef;

/* Five 4-byte registers without gaps put the third at 0x08 and the fifth at 0x10. */
VELA_REG_OFFSET(RNG_TypeDef, DR, 0x08);
VELA_REG_OFFSET(RNG_TypeDef, HTCR, 0x10);

#define RNG_BASE 0x420C0800UL
#define RNG ((RNG_TypeDef*)RNG_BASE)

#define RNG_CR_RNGEN_Pos 2U
#define RNG_CR_RNGEN_Msk (0x1U << RNG_CR_RNGEN_Pos)
#define RNG_CR_RNGEN RNG_CR_RNGEN_Msk
#define RNG_CR_IE_Pos 3U
#define RNG_CR_IE_Msk (0x1U << RNG_CR_IE_Pos)
#define RNG_CR_IE RNG_CR_IE_Msk
#define RNG_CR_CED_Pos 5U
#define RNG_CR_CED_Msk (0x1U << RNG_CR_CED_Pos)
#define RNG_CR_CED RNG_CR_CED_Msk
#define RNG_CR_ARDIS_Pos 7U
#define RNG_CR_ARDIS_Msk (0x1U << RNG_CR_ARDIS_Pos)
#define RNG_CR_ARDIS RNG_CR_ARDIS_Msk
/* The three RNG_CONFIG fields are not adjacent: NISTC and CLKDIV lie between them, and together
   the five fill bits 8 to 25. */
#define RNG_CR_RNG_CONFIG3_Pos 8U
#define RNG_CR_RNG_CONFIG3_Msk (0xFU << RNG_CR_RNG_CONFIG3_Pos)
#define RNG_CR_RNG_CONFIG3 RNG_CR_RNG_CONFIG3_Msk
#define RNG_CR_NISTC_Pos 12U
#define RNG_CR_NISTC_Msk (0x1U << RNG_CR_NISTC_Pos)
#define RNG_CR_NISTC RNG_CR_NISTC_Msk
#define RNG_CR_RNG_CONFIG2_Pos 13U
#define RNG_CR_RNG_CONFIG2_Msk (0x7U << RNG_CR_RNG_CONFIG2_Pos)
#define RNG_CR_RNG_CONFIG2 RNG_CR_RNG_CONFIG2_Msk
#define RNG_CR_CLKDIV_Pos 16U
#define RNG_CR_CLKDIV_Msk (0xFU << RNG_CR_CLKDIV_Pos)
#define RNG_CR_CLKDIV RNG_CR_CLKDIV_Msk
#define RNG_CR_RNG_CONFIG1_Pos 20U
#define RNG_CR_RNG_CONFIG1_Msk (0x3FU << RNG_CR_RNG_CONFIG1_Pos)
#define RNG_CR_RNG_CONFIG1 RNG_CR_RNG_CONFIG1_Msk
/* New configuration fields take effect only if CONDRST is set in the same write; a second write
   clears it to let the generator run. */
#define RNG_CR_CONDRST_Pos 30U
#define RNG_CR_CONDRST_Msk (0x1U << RNG_CR_CONDRST_Pos)
#define RNG_CR_CONDRST RNG_CR_CONDRST_Msk
/* Once set, CONFIGLOCK holds the configuration until the peripheral is reset, so set it last. */
#define RNG_CR_CONFIGLOCK_Pos 31U
#define RNG_CR_CONFIGLOCK_Msk (0x1U << RNG_CR_CONFIGLOCK_Pos)
#define RNG_CR_CONFIGLOCK RNG_CR_CONFIGLOCK_Msk
/* A data word is valid only while DRDY is set. */
#define RNG_SR_DRDY_Pos 0U
#define RNG_SR_DRDY_Msk (0x1U << RNG_SR_DRDY_Pos)
#define RNG_SR_DRDY RNG_SR_DRDY_Msk
#define RNG_SR_CECS_Pos 1U
#define RNG_SR_CECS_Msk (0x1U << RNG_SR_CECS_Pos)
#define RNG_SR_CECS RNG_SR_CECS_Msk
#define RNG_SR_SECS_Pos 2U
#define RNG_SR_SECS_Msk (0x1U << RNG_SR_SECS_Pos)
#define RNG_SR_SECS RNG_SR_SECS_Msk
/* CEIS and SEIS latch the clock and seed errors, four bits above the live CECS and SECS, so an
   error that has already passed remains visible. */
#define RNG_SR_CEIS_Pos 5U
#define RNG_SR_CEIS_Msk (0x1U << RNG_SR_CEIS_Pos)
#define RNG_SR_CEIS RNG_SR_CEIS_Msk
#define RNG_SR_SEIS_Pos 6U
#define RNG_SR_SEIS_Msk (0x1U << RNG_SR_SEIS_Pos)
#define RNG_SR_SEIS RNG_SR_SEIS_Msk
