/* GPDMA1 (16 channels) and LPDMA1 (4 channels): common registers and the channel block. */
#pragma once

#include <stddef.h>

#include "vela_reg.h"

/* Describes the DMA controllers as one common register block followed by a row of equal channel
   blocks, with masks for the channel fields. A transfer is set up in a channel's CTR1, CTR2, CBR1,
   CSAR and CDAR, then started by setting EN in CCR; progress and errors show up in CSR and are
   cleared through CFCR. For linked lists, CLBAR and CLLR together give the address of the next
   item, and the channel reloads its own registers from there. Configuration has to be complete
   before EN is set, because the channel may start moving data at once. */
typedef struct {
    VelaReg32 SECCFGR;   /* 0x00 */
    VelaReg32 PRIVCFGR;  /* 0x04 */
    VelaReg32 RCFGLOCKR; /* 0x08 */
    VelaReg32 MISR;      /* 0x0C */
    VelaReg32 SMISR;     /* 0x10 */
} DMA_TypeDef;

/* One channel; channel x of a controller starts at base + 0x50 + 0x80 * x. */
typedef struct {
    VelaReg32 CLBAR;     /* 0x00 */
    VelaReg32 RESERVED1[2];
    /* Writing 1 to a bit clears the matching CSR flag and writing 0 leaves it alone, so a plain
       write of the wanted masks is enough and no read-modify-write is needed. */
    VelaReg32 CFCR;      /* 0x0C */
    VelaReg32 CSR;       /* 0x10 */
    VelaReg32 CCR;       /* 0x14 */
    VelaReg32 RESERVED2[10];
    /* The ten reserved words cover 0x18 to 0x3C. From here to CBR2 the registers are contiguous,
       and these are the ones a linked-list item can reload. */
    VelaReg32 CTR1;      /* 0x40 */
    VelaReg32 CTR2;      /* 0x44 */
    VelaReg32 CBR1;      /* 0x48 */
    VelaReg32 CSAR;      /* 0x4C */
    VelaReg32 CDAR;      /* 0x50 */
    VelaReg32 CTR3;      /* 0x54 */
    VelaReg32 CBR2;      /* 0x58 */
    VelaReg32 RESERVED3[8];
    /* Eight reserved words cover 0x5C to 0x78, so this is the last word of the 0x80-byte block. A
       value of zero means no further item follows. */
    VelaReg32 CLLR;      /* 0x7C */
} DMA_Channel_TypeDef;

static_assert(offsetof(DMA_Channel_TypeDef, CFCR) == 0x0C, "DMA CFCR");
static_assert(offsetof(DMA_Channel_TypeDef, CCR) == 0x14, "DMA CCR");
static_assert(offsetof(DMA_Channel_TypeDef, CTR1) == 0x40, "DMA CTR1");
static_assert(offsetof(DMA_Channel_TypeDef, CDAR) == 0x50, "DMA CDAR");
static_assert(offsetof(DMA_Channel_TypeDef, CLLR) == 0x7C, "DMA CLLR");
/* The channel macros step by 0x80, so the struct must have exactly that size for its registers to
   fill one channel and not reach into the next. */
static_assert(sizeof(DMA_Channel_TypeDef) == 0x80, "DMA channel stride");

#define GPDMA1_BASE 0x40020000UL
#define LPDMA1_BASE 0x46025000UL
#define GPDMA1_CHANNEL_COUNT 16U
#define LPDMA1_CHANNEL_COUNT 4U
/* Channel 3 gives 0x50 + 0x180 = 0x1D0, so on GPDMA1 it sits at 0x400201D0. The index is not
   range-checked: keep it below 16 for GPDMA1 and below 4 for LPDMA1. The parentheses around x let
   an expression such as n + 1 be passed. */
#define DMA_CHANNEL_OFFSET(x) (0x50UL + 0x80UL * (x))

#define GPDMA1 ((DMA_TypeDef*)GPDMA1_BASE)
#define LPDMA1 ((DMA_TypeDef*)LPDMA1_BASE)
#define GPDMA1_Channel(x) ((DMA_Channel_TypeDef*)(GPDMA1_BASE + DMA_CHANNEL_OFFSET(x)))
#define LPDMA1_Channel(x) ((DMA_Channel_TypeDef*)(LPDMA1_BASE + DMA_CHANNEL_OFFSET(x)))

#define DMA_CLBAR_LBA_Pos 16U
/* Holds only the upper 16 address bits, so all items of a list reached with one base must lie in
   the same 64 KB region. */
#define DMA_CLBAR_LBA (0xFFFFUL << DMA_CLBAR_LBA_Pos)
#define DMA_CFCR_TCF_Pos 8U
/* The seven event bits 8 to 14 sit at the same positions in CFCR, CSR and CCR. A pending set can
   therefore be formed as CSR & CCR & 0x7F00 and written back to CFCR unchanged. */
#define DMA_CFCR_TCF (0x1UL << DMA_CFCR_TCF_Pos)
#define DMA_CFCR_HTF_Pos 9U
#define DMA_CFCR_HTF (0x1UL << DMA_CFCR_HTF_Pos)
#define DMA_CFCR_DTEF_Pos 10U
#define DMA_CFCR_DTEF (0x1UL << DMA_CFCR_DTEF_Pos)
#define DMA_CFCR_ULEF_Pos 11U
#define DMA_CFCR_ULEF (0x1UL << DMA_CFCR_ULEF_Pos)
#define DMA_CFCR_USEF_Pos 12U
#define DMA_CFCR_USEF (0x1UL << DMA_CFCR_USEF_Pos)
#define DMA_CFCR_SUSPF_Pos 13U
#define DMA_CFCR_SUSPF (0x1UL << DMA_CFCR_SUSPF_Pos)
#define DMA_CFCR_TOF_Pos 14U
#define DMA_CFCR_TOF (0x1UL << DMA_CFCR_TOF_Pos)
#define DMA_CSR_TCF_Pos 8U
#define DMA_CSR_TCF (0x1UL << DMA_CSR_TCF_Pos)
#define DMA_CSR_HTF_Pos 9U
#define DMA_CSR_HTF (0x1UL << DMA_CSR_HTF_Pos)
#define DMA_CSR_DTEF_Pos 10U
#define DMA_CSR_DTEF (0x1UL << DMA_CSR_DTEF_Pos)
#define DMA_CSR_ULEF_Pos 11U
#define DMA_CSR_ULEF (0x1UL << DMA_CSR_ULEF_Pos)
#define DMA_CSR_USEF_Pos 12U
#define DMA_CSR_USEF (0x1UL << DMA_CSR_USEF_Pos)
#define DMA_CSR_SUSPF_Pos 13U
#define DMA_CSR_SUSPF (0x1UL << DMA_CSR_SUSPF_Pos)
#define DMA_CSR_TOF_Pos 14U
#define DMA_CSR_TOF (0x1UL << DMA_CSR_TOF_Pos)
#define DMA_CSR_IDLEF_Pos 0U
/* Reports an idle channel and is a state, not an event, so it has no clear bit in CFCR. */
#define DMA_CSR_IDLEF (0x1UL << DMA_CSR_IDLEF_Pos)
#define DMA_CSR_FIFOL_Pos 16U
#define DMA_CSR_FIFOL (0xFFUL << DMA_CSR_FIFOL_Pos)
#define DMA_CCR_EN_Pos 0U
#define DMA_CCR_EN (0x1UL << DMA_CCR_EN_Pos)
#define DMA_CCR_RESET_Pos 1U
/* To abort a running transfer, set SUSP first and wait for SUSPF in CSR, then set this bit; the
   order lets the current burst end cleanly on the bus. */
#define DMA_CCR_RESET (0x1UL << DMA_CCR_RESET_Pos)
#define DMA_CCR_SUSP_Pos 2U
#define DMA_CCR_SUSP (0x1UL << DMA_CCR_SUSP_Pos)
#define DMA_CCR_TCIE_Pos 8U
#define DMA_CCR_TCIE (0x1UL << DMA_CCR_TCIE_Pos)
#define DMA_CCR_HTIE_Pos 9U
#define DMA_CCR_HTIE (0x1UL << DMA_CCR_HTIE_Pos)
#define DMA_CCR_DTEIE_Pos 10U
#define DMA_CCR_DTEIE (0x1UL << DMA_CCR_DTEIE_Pos)
#define DMA_CCR_ULEIE_Pos 11U
#define DMA_CCR_ULEIE (0x1UL << DMA_CCR_ULEIE_Pos)
#define DMA_CCR_USEIE_Pos 12U
#define DMA_CCR_USEIE (0x1UL << DMA_CCR_USEIE_Pos)
#define DMA_CCR_SUSPIE_Pos 13U
#define DMA_CCR_SUSPIE (0x1UL << DMA_CCR_SUSPIE_Pos)
#define DMA_CCR_TOIE_Pos 14U
#define DMA_CCR_TOIE (0x1UL << DMA_CCR_TOIE_Pos)
#define DMA_CCR_LSM_Pos 16U
#define DMA_CCR_LSM (0x1UL << DMA_CCR_LSM_Pos)
#define DMA_CCR_LAP_Pos 17U
#define DMA_CCR_LAP (0x1UL << DMA_CCR_LAP_Pos)
#define DMA_CCR_PRIO_Pos 22U
#define DMA_CCR_PRIO (0x3UL << DMA_CCR_PRIO_Pos)
#define DMA_CTR1_SDW_LOG2_Pos 0U
/* The width is the log2 of the bytes per beat: 0 for one byte, 1 for two, 2 for four. */
#define DMA_CTR1_SDW_LOG2 (0x3UL << DMA_CTR1_SDW_LOG2_Pos)
#define DMA_CTR1_SINC_Pos 3U
#define DMA_CTR1_SINC (0x1UL << DMA_CTR1_SINC_Pos)
#define DMA_CTR1_SBL_1_Pos 4U
/* Stores the burst length minus one, so a 4-beat burst is written as 3 and the 6-bit field reaches
   64 beats. */
#define DMA_CTR1_SBL_1 (0x3FUL << DMA_CTR1_SBL_1_Pos)
#define DMA_CTR1_PAM_Pos 11U
#define DMA_CTR1_PAM (0x3UL << DMA_CTR1_PAM_Pos)
#define DMA_CTR1_SBX_Pos 13U
#define DMA_CTR1_SBX (0x1UL << DMA_CTR1_SBX_Pos)
#define DMA_CTR1_SAP_Pos 14U
#define DMA_CTR1_SAP (0x1UL << DMA_CTR1_SAP_Pos)
#define DMA_CTR1_SSEC_Pos 15U
#define DMA_CTR1_SSEC (0x1UL << DMA_CTR1_SSEC_Pos)
#define DMA_CTR1_DDW_LOG2_Pos 16U
#define DMA_CTR1_DDW_LOG2 (0x3UL << DMA_CTR1_DDW_LOG2_Pos)
#define DMA_CTR1_DINC_Pos 19U
#define DMA_CTR1_DINC (0x1UL << DMA_CTR1_DINC_Pos)
#define DMA_CTR1_DBL_1_Pos 20U
#define DMA_CTR1_DBL_1 (0x3FUL << DMA_CTR1_DBL_1_Pos)
#define DMA_CTR1_DBX_Pos 26U
#define DMA_CTR1_DBX (0x1UL << DMA_CTR1_DBX_Pos)
#define DMA_CTR1_DHX_Pos 27U
#define DMA_CTR1_DHX (0x1UL << DMA_CTR1_DHX_Pos)
#define DMA_CTR1_DAP_Pos 30U
#define DMA_CTR1_DAP (0x1UL << DMA_CTR1_DAP_Pos)
#define DMA_CTR1_DSEC_Pos 31U
#define DMA_CTR1_DSEC (0x1UL << DMA_CTR1_DSEC_Pos)
#define DMA_CTR2_REQSEL_Pos 0U
#define DMA_CTR2_REQSEL (0x7FUL << DMA_CTR2_REQSEL_Pos)
#define DMA_CTR2_SWREQ_Pos 9U
/* When set, the transfer runs on software request and REQSEL is ignored, as needed for
   memory-to-memory copies. */
#define DMA_CTR2_SWREQ (0x1UL << DMA_CTR2_SWREQ_Pos)
#define DMA_CTR2_DREQ_Pos 10U
#define DMA_CTR2_DREQ (0x1UL << DMA_CTR2_DREQ_Pos)
#define DMA_CTR2_BREQ_Pos 11U
#define DMA_CTR2_BREQ (0x1UL << DMA_CTR2_BREQ_Pos)
#define DMA_CTR2_TRIGM_Pos 14U
#define DMA_CTR2_TRIGM (0x3UL << DMA_CTR2_TRIGM_Pos)
#define DMA_CTR2_TRIGSEL_Pos 16U
#define DMA_CTR2_TRIGSEL (0x7FUL << DMA_CTR2_TRIGSEL_Pos)
#define DMA_CTR2_TRIGPOL_Pos 24U
#define DMA_CTR2_TRIGPOL (0x3UL << DMA_CTR2_TRIGPOL_Pos)
#define DMA_CTR2_TCEM_Pos 30U
#define DMA_CTR2_TCEM (0x3UL << DMA_CTR2_TCEM_Pos)
#define DMA_CBR1_BNDT_Pos 0U
/* Counts bytes whatever the data width: 256 words need 1024. One block is limited to 65535 bytes,
   so longer transfers need repeats or linked items. */
#define DMA_CBR1_BNDT (0xFFFFUL << DMA_CBR1_BNDT_Pos)
#define DMA_CBR1_BRC_Pos 16U
#define DMA_CBR1_BRC (0x7FFUL << DMA_CBR1_BRC_Pos)
#define DMA_CBR1_SDEC_Pos 28U
#define DMA_CBR1_SDEC (0x1UL << DMA_CBR1_SDEC_Pos)
#define DMA_CBR1_DDEC_Pos 29U
#define DMA_CBR1_DDEC (0x1UL << DMA_CBR1_DDEC_Pos)
#define DMA_CBR1_BRSDEC_Pos 30U
#define DMA_CBR1_BRSDEC (0x1UL << DMA_CBR1_BRSDEC_Pos)
#define DMA_CBR1_BRDDEC_Pos 31U
#define DMA_CBR1_BRDDEC (0x1UL << DMA_CBR1_BRDDEC_Pos)
#define DMA_CLLR_LA_Pos 2U
/* The field starts at bit 2 because items are word-aligned, so the offset is masked in place
   without a shift. An item at 0x20001234 splits into CLBAR 0x20000000 and CLLR offset 0x1234. */
#define DMA_CLLR_LA (0x3FFFUL << DMA_CLLR_LA_Pos)
#define DMA_CLLR_ULL_Pos 16U
#define DMA_CLLR_ULL (0x1UL << DMA_CLLR_ULL_Pos)
#define DMA_CLLR_UB2_Pos 25U
#define DMA_CLLR_UB2 (0x1UL << DMA_CLLR_UB2_Pos)
#define DMA_CLLR_UT3_Pos 26U
#define DMA_CLLR_UT3 (0x1UL << DMA_CLLR_UT3_Pos)
#define DMA_CLLR_UDA_Pos 27U
#define DMA_CLLR_UDA (0x1UL << DMA_CLLR_UDA_Pos)
#define DMA_CLLR_USA_Pos 28U
#define DMA_CLLR_USA (0x1UL << DMA_CLLR_USA_Pos)
#define DMA_CLLR_UB1_Pos 29U
#define DMA_CLLR_UB1 (0x1UL << DMA_CLLR_UB1_Pos)
#define DMA_CLLR_UT2_Pos 30U
#define DMA_CLLR_UT2 (0x1UL << DMA_CLLR_UT2_Pos)
#define DMA_CLLR_UT1_Pos 31U
/* From bit 31 down, the update bits follow the register order CTR1, CTR2, CBR1, CSAR, CDAR, CTR3,
   CBR2, then CLLR at bit 16. The item in memory holds only the selected words, packed in that
   order: UT1, USA and ULL together mean a three-word item. */
#define DMA_CLLR_UT1 (0x1UL << DMA_CLLR_UT1_Pos)
