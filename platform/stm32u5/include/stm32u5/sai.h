/* SAI register block (SAI1: global configuration, blocks A and B, PDM interface). */
#pragma once

#include <assert.h> /* static_assert in C */
#include <stddef.h>

#include "vela_reg.h"

/* Splits the audio interface into a global part, two identical audio blocks and a PDM part, with
   masks for their fields. The blocks are reached through their own pointers into the range the
   global struct leaves reserved, so one set of block masks serves both. A block is configured in
   CR1, CR2, FRCR and SLOTR while disabled, then enabled with SAIEN, after which samples pass
   through DR. Status is read in SR and acknowledged in CLRFR. */
typedef struct {
    VelaReg32 GCR;          /* 0x00 */
    VelaReg32 RESERVED[16]; /* blocks A and B (SAI_Block_TypeDef) */
    VelaReg32 PDMCR;        /* 0x44 */
    VelaReg32 PDMDLY;       /* 0x48 */
} SAI_TypeDef;

/* Both audio blocks share this layout. Eight words make 0x20 bytes, the distance between the two
   block base addresses. */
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

/* Sixteen reserved words after GCR take 0x40 bytes, so 0x04 + 0x40 = 0x44; this is also where two
   blocks of 0x20 bytes end. */
VELA_REG_OFFSET(SAI_TypeDef, PDMCR, 0x44);
VELA_REG_OFFSET(SAI_Block_TypeDef, SLOTR, 0x0C);
static_assert(sizeof(SAI_Block_TypeDef) == 0x20, "SAI block size");

#define SAI1_BASE 0x40015400UL
#define SAI1_Block_A_BASE (SAI1_BASE + 0x04UL)
/* Follows block A directly: 0x04 + 0x20 = 0x24, so this block starts at 0x40015424 and its DR is
   at 0x40015440. */
#define SAI1_Block_B_BASE (SAI1_BASE + 0x24UL)
#define SAI1 ((SAI_TypeDef*)SAI1_BASE)
#define SAI1_Block_A ((SAI_Block_TypeDef*)SAI1_Block_A_BASE)
#define SAI1_Block_B ((SAI_Block_TypeDef*)SAI1_Block_B_BASE)

#define SAI_GCR_SYNCIN_Pos 0U
#define SAI_GCR_SYNCIN_Msk (0x3U << SAI_GCR_SYNCIN_Pos)
#define SAI_GCR_SYNCIN SAI_GCR_SYNCIN_Msk
#define SAI_GCR_SYNCOUT_Pos 4U
#define SAI_GCR_SYNCOUT_Msk (0x3U << SAI_GCR_SYNCOUT_Pos)
#define SAI_GCR_SYNCOUT SAI_GCR_SYNCOUT_Msk
#define SAI_xCR1_MODE_Pos 0U
/* Bit 0 selects receive over transmit and bit 1 selects slave over master, so 1 is a master
   receiver and 2 a slave transmitter. */
#define SAI_xCR1_MODE_Msk (0x3U << SAI_xCR1_MODE_Pos)
#define SAI_xCR1_MODE SAI_xCR1_MODE_Msk
#define SAI_xCR1_PRTCFG_Pos 2U
#define SAI_xCR1_PRTCFG_Msk (0x3U << SAI_xCR1_PRTCFG_Pos)
#define SAI_xCR1_PRTCFG SAI_xCR1_PRTCFG_Msk
#define SAI_xCR1_DS_Pos 5U
/* The code is not the bit count: 4 selects 16 bits, 6 selects 24 and 7 selects 32. For 16 bits the
   register value is 4 << 5 = 0x80. */
#define SAI_xCR1_DS_Msk (0x7U << SAI_xCR1_DS_Pos)
#define SAI_xCR1_DS SAI_xCR1_DS_Msk
#define SAI_xCR1_LSBFIRST_Pos 8U
#define SAI_xCR1_LSBFIRST_Msk (0x1U << SAI_xCR1_LSBFIRST_Pos)
#define SAI_xCR1_LSBFIRST SAI_xCR1_LSBFIRST_Msk
#define SAI_xCR1_CKSTR_Pos 9U
#define SAI_xCR1_CKSTR_Msk (0x1U << SAI_xCR1_CKSTR_Pos)
#define SAI_xCR1_CKSTR SAI_xCR1_CKSTR_Msk
#define SAI_xCR1_SYNCEN_Pos 10U
/* A block synchronised to the other one takes its clock and frame signals from there, so enable
   the dependent block first and the one supplying the clocks last. */
#define SAI_xCR1_SYNCEN_Msk (0x3U << SAI_xCR1_SYNCEN_Pos)
#define SAI_xCR1_SYNCEN SAI_xCR1_SYNCEN_Msk
#define SAI_xCR1_MONO_Pos 12U
#define SAI_xCR1_MONO_Msk (0x1U << SAI_xCR1_MONO_Pos)
#define SAI_xCR1_MONO SAI_xCR1_MONO_Msk
#define SAI_xCR1_OUTDRIV_Pos 13U
#define SAI_xCR1_OUTDRIV_Msk (0x1U << SAI_xCR1_OUTDRIV_Pos)
#define SAI_xCR1_OUTDRIV SAI_xCR1_OUTDRIV_Msk
#define SAI_xCR1_SAIEN_Pos 16U
/* Clearing this bit does not stop the block at once: the current frame is completed first. Wait
   until it reads 0 before changing the configuration. */
#define SAI_xCR1_SAIEN_Msk (0x1U << SAI_xCR1_SAIEN_Pos)
#define SAI_xCR1_SAIEN SAI_xCR1_SAIEN_Msk
#define SAI_xCR1_DMAEN_Pos 17U
/* Set up and enable the DMA channel before the block starts, or the FIFO may run over or empty in
   the first frames. */
#define SAI_xCR1_DMAEN_Msk (0x1U << SAI_xCR1_DMAEN_Pos)
#define SAI_xCR1_DMAEN SAI_xCR1_DMAEN_Msk
#define SAI_xCR1_NODIV_Pos 19U
#define SAI_xCR1_NODIV_Msk (0x1U << SAI_xCR1_NODIV_Pos)
#define SAI_xCR1_NODIV SAI_xCR1_NODIV_Msk
#define SAI_xCR1_MCKDIV_Pos 20U
/* Six bits from 20 to 25, directly below OSR at 26; a divider above 63 would spill into OSR and
   MCKEN. */
#define SAI_xCR1_MCKDIV_Msk (0x3FU << SAI_xCR1_MCKDIV_Pos)
#define SAI_xCR1_MCKDIV SAI_xCR1_MCKDIV_Msk
#define SAI_xCR1_OSR_Pos 26U
#define SAI_xCR1_OSR_Msk (0x1U << SAI_xCR1_OSR_Pos)
#define SAI_xCR1_OSR SAI_xCR1_OSR_Msk
#define SAI_xCR1_MCKEN_Pos 27U
#define SAI_xCR1_MCKEN_Msk (0x1U << SAI_xCR1_MCKEN_Pos)
#define SAI_xCR1_MCKEN SAI_xCR1_MCKEN_Msk
#define SAI_xCR2_FTH_Pos 0U
/* The threshold goes in quarters of the FIFO: 0 is empty, 2 is half and 4 is full. */
#define SAI_xCR2_FTH_Msk (0x7U << SAI_xCR2_FTH_Pos)
#define SAI_xCR2_FTH SAI_xCR2_FTH_Msk
#define SAI_xCR2_FFLUSH_Pos 3U
/* Writing 1 empties the FIFO, and the bit reads back as 0. Use it while the block is disabled, so
   that stale samples do not lead the next stream. */
#define SAI_xCR2_FFLUSH_Msk (0x1U << SAI_xCR2_FFLUSH_Pos)
#define SAI_xCR2_FFLUSH SAI_xCR2_FFLUSH_Msk
#define SAI_xCR2_TRIS_Pos 4U
#define SAI_xCR2_TRIS_Msk (0x1U << SAI_xCR2_TRIS_Pos)
#define SAI_xCR2_TRIS SAI_xCR2_TRIS_Msk
#define SAI_xCR2_MUTE_Pos 5U
#define SAI_xCR2_MUTE_Msk (0x1U << SAI_xCR2_MUTE_Pos)
#define SAI_xCR2_MUTE SAI_xCR2_MUTE_Msk
#define SAI_xCR2_MUTEVAL_Pos 6U
#define SAI_xCR2_MUTEVAL_Msk (0x1U << SAI_xCR2_MUTEVAL_Pos)
#define SAI_xCR2_MUTEVAL SAI_xCR2_MUTEVAL_Msk
#define SAI_xCR2_MUTECNT_Pos 7U
#define SAI_xCR2_MUTECNT_Msk (0x3FU << SAI_xCR2_MUTECNT_Pos)
#define SAI_xCR2_MUTECNT SAI_xCR2_MUTECNT_Msk
#define SAI_xCR2_CPL_Pos 13U
#define SAI_xCR2_CPL_Msk (0x1U << SAI_xCR2_CPL_Pos)
#define SAI_xCR2_CPL SAI_xCR2_CPL_Msk
#define SAI_xCR2_COMP_Pos 14U
#define SAI_xCR2_COMP_Msk (0x3U << SAI_xCR2_COMP_Pos)
#define SAI_xCR2_COMP SAI_xCR2_COMP_Msk
#define SAI_xFRCR_FRL_Pos 0U
/* Holds the frame length in bit clocks minus one: a 64-bit frame is written as 63, and the largest
   is 256. */
#define SAI_xFRCR_FRL_Msk (0xFFU << SAI_xFRCR_FRL_Pos)
#define SAI_xFRCR_FRL SAI_xFRCR_FRL_Msk
#define SAI_xFRCR_FSALL_Pos 8U
/* Also stored minus one. For a frame signal active for half of a 64-bit frame, 32 clocks are
   written as 31, giving 0x1F00. */
#define SAI_xFRCR_FSALL_Msk (0x7FU << SAI_xFRCR_FSALL_Pos)
#define SAI_xFRCR_FSALL SAI_xFRCR_FSALL_Msk
#define SAI_xFRCR_FSDEF_Pos 16U
#define SAI_xFRCR_FSDEF_Msk (0x1U << SAI_xFRCR_FSDEF_Pos)
#define SAI_xFRCR_FSDEF SAI_xFRCR_FSDEF_Msk
#define SAI_xFRCR_FSPOL_Pos 17U
#define SAI_xFRCR_FSPOL_Msk (0x1U << SAI_xFRCR_FSPOL_Pos)
#define SAI_xFRCR_FSPOL SAI_xFRCR_FSPOL_Msk
#define SAI_xFRCR_FSOFF_Pos 18U
#define SAI_xFRCR_FSOFF_Msk (0x1U << SAI_xFRCR_FSOFF_Pos)
#define SAI_xFRCR_FSOFF SAI_xFRCR_FSOFF_Msk
#define SAI_xSLOTR_FBOFF_Pos 0U
#define SAI_xSLOTR_FBOFF_Msk (0x1FU << SAI_xSLOTR_FBOFF_Pos)
#define SAI_xSLOTR_FBOFF SAI_xSLOTR_FBOFF_Msk
#define SAI_xSLOTR_SLOTSZ_Pos 6U
#define SAI_xSLOTR_SLOTSZ_Msk (0x3U << SAI_xSLOTR_SLOTSZ_Pos)
#define SAI_xSLOTR_SLOTSZ SAI_xSLOTR_SLOTSZ_Msk
#define SAI_xSLOTR_NBSLOT_Pos 8U
/* The slot count is stored minus one, so stereo is written as 1 and 16 slots as 15. */
#define SAI_xSLOTR_NBSLOT_Msk (0xFU << SAI_xSLOTR_NBSLOT_Pos)
#define SAI_xSLOTR_NBSLOT SAI_xSLOTR_NBSLOT_Msk
#define SAI_xSLOTR_SLOTEN_Pos 16U
/* One bit per slot, with slot 0 at bit 16. Two active slots give 0x3 << 16 = 0x30000; slots left
   at 0 carry no data. */
#define SAI_xSLOTR_SLOTEN_Msk (0xFFFFU << SAI_xSLOTR_SLOTEN_Pos)
#define SAI_xSLOTR_SLOTEN SAI_xSLOTR_SLOTEN_Msk
#define SAI_xSR_OVRUDR_Pos 0U
/* IMR and CLRFR use the same bit positions as SR, so these masks also serve to enable and to clear
   events. */
#define SAI_xSR_OVRUDR_Msk (0x1U << SAI_xSR_OVRUDR_Pos)
#define SAI_xSR_OVRUDR SAI_xSR_OVRUDR_Msk
#define SAI_xSR_MUTEDET_Pos 1U
#define SAI_xSR_MUTEDET_Msk (0x1U << SAI_xSR_MUTEDET_Pos)
#define SAI_xSR_MUTEDET SAI_xSR_MUTEDET_Msk
#define SAI_xSR_WCKCFG_Pos 2U
#define SAI_xSR_WCKCFG_Msk (0x1U << SAI_xSR_WCKCFG_Pos)
#define SAI_xSR_WCKCFG SAI_xSR_WCKCFG_Msk
#define SAI_xSR_FREQ_Pos 3U
/* Follows the FIFO state and drops when DR is read or written enough, so it is not cleared through
   CLRFR. */
#define SAI_xSR_FREQ_Msk (0x1U << SAI_xSR_FREQ_Pos)
#define SAI_xSR_FREQ SAI_xSR_FREQ_Msk
#define SAI_xSR_CNRDY_Pos 4U
#define SAI_xSR_CNRDY_Msk (0x1U << SAI_xSR_CNRDY_Pos)
#define SAI_xSR_CNRDY SAI_xSR_CNRDY_Msk
#define SAI_xSR_AFSDET_Pos 5U
#define SAI_xSR_AFSDET_Msk (0x1U << SAI_xSR_AFSDET_Pos)
#define SAI_xSR_AFSDET SAI_xSR_AFSDET_Msk
#define SAI_xSR_LFSDET_Pos 6U
#define SAI_xSR_LFSDET_Msk (0x1U << SAI_xSR_LFSDET_Pos)
#define SAI_xSR_LFSDET SAI_xSR_LFSDET_Msk
#define SAI_xSR_FLVL_Pos 16U
/* A fill level, not a flag: 0 means empty and 5 means full, so compare the shifted value. */
#define SAI_xSR_FLVL_Msk (0x7U << SAI_xSR_FLVL_Pos)
#define SAI_xSR_FLVL SAI_xSR_FLVL_Msk
#define SAI_PDMCR_PDMEN_Pos 0U
/* Enable this after the microphone count and clocks are chosen, as those fields may not change
   while it is set. */
#define SAI_PDMCR_PDMEN_Msk (0x1U << SAI_PDMCR_PDMEN_Pos)
#define SAI_PDMCR_PDMEN SAI_PDMCR_PDMEN_Msk
#define SAI_PDMCR_MICNBR_Pos 4U
/* Counts microphones in pairs, minus one: 0 is two microphones and 3 is eight. */
#define SAI_PDMCR_MICNBR_Msk (0x3U << SAI_PDMCR_MICNBR_Pos)
#define SAI_PDMCR_MICNBR SAI_PDMCR_MICNBR_Msk
#define SAI_PDMCR_CKEN1_Pos 8U
#define SAI_PDMCR_CKEN1_Msk (0x1U << SAI_PDMCR_CKEN1_Pos)
#define SAI_PDMCR_CKEN1 SAI_PDMCR_CKEN1_Msk
#define SAI_PDMCR_CKEN2_Pos 9U
#define SAI_PDMCR_CKEN2_Msk (0x1U << SAI_PDMCR_CKEN2_Pos)
#define SAI_PDMCR_CKEN2 SAI_PDMCR_CKEN2_Msk
#define SAI_PDMCR_CKEN3_Pos 10U
#define SAI_PDMCR_CKEN3_Msk (0x1U << SAI_PDMCR_CKEN3_Pos)
#define SAI_PDMCR_CKEN3 SAI_PDMCR_CKEN3_Msk
#define SAI_PDMCR_CKEN4_Pos 11U
#define SAI_PDMCR_CKEN4_Msk (0x1U << SAI_PDMCR_CKEN4_Pos)
#define SAI_PDMCR_CKEN4 SAI_PDMCR_CKEN4_Msk
