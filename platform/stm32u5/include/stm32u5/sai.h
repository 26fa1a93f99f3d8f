/* SAI register block (SAI1: global configuration, blocks A and B, PDM interface). */
#pragma once

#include <stddef.h>

#include "vela_reg.h"

typedef struct {
    VelaReg32 GCR;       /* 0x00 */
    VelaReg32 RESERVED[16]; /* blocks A and B (SAI_Block_TypeDef) */
    VelaReg32 PDMCR;     /* 0x44 */
    VelaReg32 PDMDLY;    /* 0x48 */
} SAI_TypeDef;

typedef struct {
    VelaReg32 CR1;   /* 0x00 */
    VelaReg32 CR2;   /* 0x04 */
    VelaReg32 FRCR;  /* 0x08 */
    VelaReg32 SLOTR; /* 0x0C */
    VelaReg32 IMR;   /* 0x10 */
    VelaReg32 SR;    /* 0x14 */
    VelaReg32 CLRFR; /* 0x18 */
    VelaReg32 DR;    /* 0x1C */
} SAI_Block_TypeDef;

static_assert(offsetof(SAI_TypeDef, PDMCR) == 0x44, "SAI PDMCR");
static_assert(offsetof(SAI_Block_TypeDef, SLOTR) == 0x0C, "SAI SLOTR");
static_assert(sizeof(SAI_Block_TypeDef) == 0x20, "SAI block size");

#define SAI1_BASE 0x40015400UL
#define SAI1_Block_A_BASE (SAI1_BASE + 0x04UL)
#define SAI1_Block_B_BASE (SAI1_BASE + 0x24UL)
#define SAI1 ((SAI_TypeDef*)SAI1_BASE)
#define SAI1_Block_A ((SAI_Block_TypeDef*)SAI1_Block_A_BASE)
#define SAI1_Block_B ((SAI_Block_TypeDef*)SAI1_Block_B_BASE)

#define SAI_GCR_SYNCIN_Pos 0U
#define SAI_GCR_SYNCIN (0x3UL << SAI_GCR_SYNCIN_Pos)
#define SAI_GCR_SYNCOUT_Pos 4U
#define SAI_GCR_SYNCOUT (0x3UL << SAI_GCR_SYNCOUT_Pos)
#define SAI_xCR1_MODE_Pos 0U
#define SAI_xCR1_MODE (0x3UL << SAI_xCR1_MODE_Pos)
#define SAI_xCR1_PRTCFG_Pos 2U
#define SAI_xCR1_PRTCFG (0x3UL << SAI_xCR1_PRTCFG_Pos)
#define SAI_xCR1_DS_Pos 5U
#define SAI_xCR1_DS (0x7UL << SAI_xCR1_DS_Pos)
#define SAI_xCR1_LSBFIRST_Pos 8U
#define SAI_xCR1_LSBFIRST (0x1UL << SAI_xCR1_LSBFIRST_Pos)
#define SAI_xCR1_CKSTR_Pos 9U
#define SAI_xCR1_CKSTR (0x1UL << SAI_xCR1_CKSTR_Pos)
#define SAI_xCR1_SYNCEN_Pos 10U
#define SAI_xCR1_SYNCEN (0x3UL << SAI_xCR1_SYNCEN_Pos)
#define SAI_xCR1_MONO_Pos 12U
#define SAI_xCR1_MONO (0x1UL << SAI_xCR1_MONO_Pos)
#define SAI_xCR1_OUTDRIV_Pos 13U
#define SAI_xCR1_OUTDRIV (0x1UL << SAI_xCR1_OUTDRIV_Pos)
#define SAI_xCR1_SAIEN_Pos 16U
#define SAI_xCR1_SAIEN (0x1UL << SAI_xCR1_SAIEN_Pos)
#define SAI_xCR1_DMAEN_Pos 17U
#define SAI_xCR1_DMAEN (0x1UL << SAI_xCR1_DMAEN_Pos)
#define SAI_xCR1_NODIV_Pos 19U
#define SAI_xCR1_NODIV (0x1UL << SAI_xCR1_NODIV_Pos)
#define SAI_xCR1_MCKDIV_Pos 20U
#define SAI_xCR1_MCKDIV (0x3FUL << SAI_xCR1_MCKDIV_Pos)
#define SAI_xCR1_OSR_Pos 26U
#define SAI_xCR1_OSR (0x1UL << SAI_xCR1_OSR_Pos)
#define SAI_xCR1_MCKEN_Pos 27U
#define SAI_xCR1_MCKEN (0x1UL << SAI_xCR1_MCKEN_Pos)
#define SAI_xCR2_FTH_Pos 0U
#define SAI_xCR2_FTH (0x7UL << SAI_xCR2_FTH_Pos)
#define SAI_xCR2_FFLUSH_Pos 3U
#define SAI_xCR2_FFLUSH (0x1UL << SAI_xCR2_FFLUSH_Pos)
#define SAI_xCR2_TRIS_Pos 4U
#define SAI_xCR2_TRIS (0x1UL << SAI_xCR2_TRIS_Pos)
#define SAI_xCR2_MUTE_Pos 5U
#define SAI_xCR2_MUTE (0x1UL << SAI_xCR2_MUTE_Pos)
#define SAI_xCR2_MUTEVAL_Pos 6U
#define SAI_xCR2_MUTEVAL (0x1UL << SAI_xCR2_MUTEVAL_Pos)
#define SAI_xCR2_MUTECNT_Pos 7U
#define SAI_xCR2_MUTECNT (0x3FUL << SAI_xCR2_MUTECNT_Pos)
#define SAI_xCR2_CPL_Pos 13U
#define SAI_xCR2_CPL (0x1UL << SAI_xCR2_CPL_Pos)
#define SAI_xCR2_COMP_Pos 14U
#define SAI_xCR2_COMP (0x3UL << SAI_xCR2_COMP_Pos)
#define SAI_xFRCR_FRL_Pos 0U
#define SAI_xFRCR_FRL (0xFFUL << SAI_xFRCR_FRL_Pos)
#define SAI_xFRCR_FSALL_Pos 8U
#define SAI_xFRCR_FSALL (0x7FUL << SAI_xFRCR_FSALL_Pos)
#define SAI_xFRCR_FSDEF_Pos 16U
#define SAI_xFRCR_FSDEF (0x1UL << SAI_xFRCR_FSDEF_Pos)
#define SAI_xFRCR_FSPOL_Pos 17U
#define SAI_xFRCR_FSPOL (0x1UL << SAI_xFRCR_FSPOL_Pos)
#define SAI_xFRCR_FSOFF_Pos 18U
#define SAI_xFRCR_FSOFF (0x1UL << SAI_xFRCR_FSOFF_Pos)
#define SAI_xSLOTR_FBOFF_Pos 0U
#define SAI_xSLOTR_FBOFF (0x1FUL << SAI_xSLOTR_FBOFF_Pos)
#define SAI_xSLOTR_SLOTSZ_Pos 6U
#define SAI_xSLOTR_SLOTSZ (0x3UL << SAI_xSLOTR_SLOTSZ_Pos)
#define SAI_xSLOTR_NBSLOT_Pos 8U
#define SAI_xSLOTR_NBSLOT (0xFUL << SAI_xSLOTR_NBSLOT_Pos)
#define SAI_xSLOTR_SLOTEN_Pos 16U
#define SAI_xSLOTR_SLOTEN (0xFFFFUL << SAI_xSLOTR_SLOTEN_Pos)
#define SAI_xSR_OVRUDR_Pos 0U
#define SAI_xSR_OVRUDR (0x1UL << SAI_xSR_OVRUDR_Pos)
#define SAI_xSR_MUTEDET_Pos 1U
#define SAI_xSR_MUTEDET (0x1UL << SAI_xSR_MUTEDET_Pos)
#define SAI_xSR_WCKCFG_Pos 2U
#define SAI_xSR_WCKCFG (0x1UL << SAI_xSR_WCKCFG_Pos)
#define SAI_xSR_FREQ_Pos 3U
#define SAI_xSR_FREQ (0x1UL << SAI_xSR_FREQ_Pos)
#define SAI_xSR_CNRDY_Pos 4U
#define SAI_xSR_CNRDY (0x1UL << SAI_xSR_CNRDY_Pos)
#define SAI_xSR_AFSDET_Pos 5U
#define SAI_xSR_AFSDET (0x1UL << SAI_xSR_AFSDET_Pos)
#define SAI_xSR_LFSDET_Pos 6U
#define SAI_xSR_LFSDET (0x1UL << SAI_xSR_LFSDET_Pos)
#define SAI_xSR_FLVL_Pos 16U
#define SAI_xSR_FLVL (0x7UL << SAI_xSR_FLVL_Pos)
#define SAI_PDMCR_PDMEN_Pos 0U
#define SAI_PDMCR_PDMEN (0x1UL << SAI_PDMCR_PDMEN_Pos)
#define SAI_PDMCR_MICNBR_Pos 4U
#define SAI_PDMCR_MICNBR (0x3UL << SAI_PDMCR_MICNBR_Pos)
#define SAI_PDMCR_CKEN1_Pos 8U
#define SAI_PDMCR_CKEN1 (0x1UL << SAI_PDMCR_CKEN1_Pos)
#define SAI_PDMCR_CKEN2_Pos 9U
#define SAI_PDMCR_CKEN2 (0x1UL << SAI_PDMCR_CKEN2_Pos)
#define SAI_PDMCR_CKEN3_Pos 10U
#define SAI_PDMCR_CKEN3 (0x1UL << SAI_PDMCR_CKEN3_Pos)
#define SAI_PDMCR_CKEN4_Pos 11U
#define SAI_PDMCR_CKEN4 (0x1UL << SAI_PDMCR_CKEN4_Pos)
