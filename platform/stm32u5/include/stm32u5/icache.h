/* Instruction cache (ICACHE, 0x40030400): enable, associativity, invalidation with its busy and
 * end flags, hit/miss monitors, memory region remapping. */
#pragma once

#include <stddef.h>

#include "vela_reg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Maps the instruction cache's control, status and remap registers. An invalidation starts by
   writing CACHEINV; BUSYF is set while it runs and BSYENDF marks its end, which is then cleared
   through FCR. Way selection and remapping belong before EN is set, since they may change only
   while the cache is off. */
typedef struct {
    VelaReg32 CR;
    VelaReg32 SR;
    VelaReg32 IER;
    VelaReg32 FCR;
    VelaReg32 HMONR;
    VelaReg32 MMONR;
    uint32_t RESERVED0[2];
    /* Two reserved words fill 0x18 and 0x1C; the four region registers then run from 0x20 to 0x2C. */
    VelaReg32 CRR[4];
} ICACHE_TypeDef;
VELA_REG_OFFSET(ICACHE_TypeDef, FCR, 0x0C);
VELA_REG_OFFSET(ICACHE_TypeDef, MMONR, 0x14);
VELA_REG_OFFSET(ICACHE_TypeDef, CRR, 0x20);

#define ICACHE_BASE (0x40030400U)
#define ICACHE ((ICACHE_TypeDef*)ICACHE_BASE)

#define ICACHE_CR_EN_Pos (0U)
#define ICACHE_CR_EN_Msk (0x1U << ICACHE_CR_EN_Pos)
#define ICACHE_CR_EN ICACHE_CR_EN_Msk
#define ICACHE_CR_CACHEINV_Pos (1U)
#define ICACHE_CR_CACHEINV_Msk (0x1U << ICACHE_CR_CACHEINV_Pos)
/* Set it with an OR into CR so that EN and WAYSEL keep their values, and wait for completion
   before relying on freshly written code being fetched. */
#define ICACHE_CR_CACHEINV ICACHE_CR_CACHEINV_Msk
#define ICACHE_CR_WAYSEL_Pos (2U) /* 1: 2-way (reset), 0: direct mapped; only while disabled */
#define ICACHE_CR_WAYSEL_Msk (0x1U << ICACHE_CR_WAYSEL_Pos)
#define ICACHE_CR_WAYSEL ICACHE_CR_WAYSEL_Msk
#define ICACHE_CR_HITMEN_Pos (16U)
#define ICACHE_CR_HITMEN_Msk (0x1U << ICACHE_CR_HITMEN_Pos)
#define ICACHE_CR_HITMEN ICACHE_CR_HITMEN_Msk
#define ICACHE_CR_MISSMEN_Pos (17U)
#define ICACHE_CR_MISSMEN_Msk (0x1U << ICACHE_CR_MISSMEN_Pos)
#define ICACHE_CR_MISSMEN ICACHE_CR_MISSMEN_Msk

#define ICACHE_SR_BUSYF_Pos (0U)
#define ICACHE_SR_BUSYF_Msk (0x1U << ICACHE_SR_BUSYF_Pos)
/* Has no enable or clear bit, because it is a live state; interrupts use BSYENDF. */
#define ICACHE_SR_BUSYF ICACHE_SR_BUSYF_Msk
#define ICACHE_SR_BSYENDF_Pos (1U)
#define ICACHE_SR_BSYENDF_Msk (0x1U << ICACHE_SR_BSYENDF_Pos)
#define ICACHE_SR_BSYENDF ICACHE_SR_BSYENDF_Msk
#define ICACHE_SR_ERRF_Pos (2U)
#define ICACHE_SR_ERRF_Msk (0x1U << ICACHE_SR_ERRF_Pos)
#define ICACHE_SR_ERRF ICACHE_SR_ERRF_Msk

#define ICACHE_IER_BSYENDIE_Pos (1U)
#define ICACHE_IER_BSYENDIE (0x1U << ICACHE_IER_BSYENDIE_Pos)
#define ICACHE_IER_ERRIE_Pos (2U)
#define ICACHE_IER_ERRIE (0x1U << ICACHE_IER_ERRIE_Pos)

#define ICACHE_FCR_CBSYENDF_Pos (1U)
/* Clear an old end flag before starting a new invalidation, or a wait on BSYENDF would return at
   once. */
#define ICACHE_FCR_CBSYENDF_Msk (0x1U << ICACHE_FCR_CBSYENDF_Pos)
#define ICACHE_FCR_CBSYENDF ICACHE_FCR_CBSYENDF_Msk
#define ICACHE_FCR_CERRF_Pos (2U)
#define ICACHE_FCR_CERRF_Msk (0x1U << ICACHE_FCR_CERRF_Pos)
#define ICACHE_FCR_CERRF ICACHE_FCR_CERRF_Msk

#ifdef __cplusplus
}
#endif
