/* GPDMA1 (16 channels) and LPDMA1 (4 channels): common registers and the channel block. */
#pragma once

#include <assert.h> /* static_assert in C */
#include <stddef.h>

#include "vela_reg.h"

/* Maps the registers of two DMA controllers onto structs at fixed bus addresses, so drivers
   program transfers through ordinary field access. A controller pointer reaches the common block,
   while the channel macros add an offset to the same base and give one channel's own block. Within
   a channel, the transfer setup sits from CTR1 to CLLR, control is in CCR, and events are reported
   in CSR and acknowledged through CFCR. The bit macros at the end encode and decode those words.
   On the simulated device the same pointers work because a register object's address is all that
   an access uses. */
typedef struct {
    VelaReg32 SECCFGR;   /* 0x00 */
    VelaReg32 PRIVCFGR;  /* 0x04 */
    VelaReg32 RCFGLOCKR; /* 0x08 */
    VelaReg32 MISR;      /* 0x0C */
    VelaReg32 SMISR;     /* 0x10 */
} DMA_TypeDef;

/* One channel; channel x of a controller starts at base + 0x50 + 0x80 * x. */
typedef struct {
    VelaReg32 CLBAR; /* 0x00 */
    /* The reserved arrays only hold later fields at their offsets: these two words fill 0x04 to
       0x0B, the ten below fill 0x18 to 0x3F and the last eight fill 0x5C to 0x7B. Resizing one
       moves every register after it. */
    VelaReg32 RESERVED1[2];
    VelaReg32 CFCR; /* 0x0C */
    VelaReg32 CSR;  /* 0x10 */
    VelaReg32 CCR;  /* 0x14 */
    VelaReg32 RESERVED2[10];
    VelaReg32 CTR1; /* 0x40 */
    VelaReg32 CTR2; /* 0x44 */
    VelaReg32 CBR1; /* 0x48 */
    VelaReg32 CSAR; /* 0x4C */
    VelaReg32 CDAR; /* 0x50 */
    VelaReg32 CTR3; /* 0x54 */
    VelaReg32 CBR2; /* 0x58 */
    VelaReg32 RESERVED3[8];
    VelaReg32 CLLR; /* 0x7C */
} DMA_Channel_TypeDef;

/* The offsets named here include the first register after each reserved gap (CFCR, CTR1, CLLR),
   where a miscounted array would show. */
VELA_REG_OFFSET(DMA_Channel_TypeDef, CFCR, 0x0C);
VELA_REG_OFFSET(DMA_Channel_TypeDef, CCR, 0x14);
VELA_REG_OFFSET(DMA_Channel_TypeDef, CTR1, 0x40);
VELA_REG_OFFSET(DMA_Channel_TypeDef, CDAR, 0x50);
VELA_REG_OFFSET(DMA_Channel_TypeDef, CLLR, 0x7C);
/* CLLR at 0x7C plus its 4 bytes gives 0x80, the multiplier in DMA_CHANNEL_OFFSET. While the two
   agree, adding 1 to a channel pointer lands on the next channel. */
static_assert(sizeof(DMA_Channel_TypeDef) == 0x80, "DMA channel stride");

#define GPDMA1_BASE 0x40020000UL
#define LPDMA1_BASE 0x46025000UL
#define GPDMA1_CHANNEL_COUNT 16U
#define LPDMA1_CHANNEL_COUNT 4U
/* The argument is parenthesised, so an expression such as n + 1 scales as a whole. Channel 3 gives
   0x50 + 0x180 = 0x1D0. */
#define DMA_CHANNEL_OFFSET(x) (0x50UL + 0x80UL * (x))

#define GPDMA1 ((DMA_TypeDef*)GPDMA1_BASE)
#define LPDMA1 ((DMA_TypeDef*)LPDMA1_BASE)
/* The channel number is not checked against the controller's count. GPDMA1 takes 0 to 15, the last
   at 0x400207D0, and LPDMA1 takes 0 to 3, the last at 0x460251D0; a larger number yields an
   address past the controller's channels. */
#define GPDMA1_Channel(x) ((DMA_Channel_TypeDef*)(GPDMA1_BASE + DMA_CHANNEL_OFFSET(x)))
#define LPDMA1_Channel(x) ((DMA_Channel_TypeDef*)(LPDMA1_BASE + DMA_CHANNEL_OFFSET(x)))

/* Each field has a shift (_Pos), a mask already shifted into place (_Msk) and a bare name equal to
   the mask. Encode with (value << Pos) & Msk and decode with (reg & Msk) >> Pos. The constants are
   unsigned, so a shift into bit 31 is well defined. LBA is the upper half of the address of the
   linked-list nodes; CLLR supplies the lower half. */
#define DMA_CLBAR_LBA_Pos 16U
#define DMA_CLBAR_LBA_Msk (0xFFFFU << DMA_CLBAR_LBA_Pos)
#define DMA_CLBAR_LBA DMA_CLBAR_LBA_Msk
/* Writing 1 to one of these bits clears the flag at the same position in CSR, and zeros leave
   flags alone. Use a plain store of the flags to clear; |= would add a pointless read. */
#define DMA_CFCR_TCF_Pos 8U
#define DMA_CFCR_TCF_Msk (0x1U << DMA_CFCR_TCF_Pos)
#define DMA_CFCR_TCF DMA_CFCR_TCF_Msk
#define DMA_CFCR_HTF_Pos 9U
#define DMA_CFCR_HTF_Msk (0x1U << DMA_CFCR_HTF_Pos)
#define DMA_CFCR_HTF DMA_CFCR_HTF_Msk
#define DMA_CFCR_DTEF_Pos 10U
#define DMA_CFCR_DTEF_Msk (0x1U << DMA_CFCR_DTEF_Pos)
#define DMA_CFCR_DTEF DMA_CFCR_DTEF_Msk
#define DMA_CFCR_ULEF_Pos 11U
#define DMA_CFCR_ULEF_Msk (0x1U << DMA_CFCR_ULEF_Pos)
#define DMA_CFCR_ULEF DMA_CFCR_ULEF_Msk
#define DMA_CFCR_USEF_Pos 12U
#define DMA_CFCR_USEF_Msk (0x1U << DMA_CFCR_USEF_Pos)
#define DMA_CFCR_USEF DMA_CFCR_USEF_Msk
#define DMA_CFCR_SUSPF_Pos 13U
#define DMA_CFCR_SUSPF_Msk (0x1U << DMA_CFCR_SUSPF_Pos)
#define DMA_CFCR_SUSPF DMA_CFCR_SUSPF_Msk
#define DMA_CFCR_TOF_Pos 14U
#define DMA_CFCR_TOF_Msk (0x1U << DMA_CFCR_TOF_Pos)
#define DMA_CFCR_TOF DMA_CFCR_TOF_Msk
/* Bits 8 to 14 line up across CSR, CFCR and the interrupt enables in CCR. A handler can therefore
   take CSR & CCR & 0x7F00 as the enabled pending events and store that same value to CFCR, which
   leaves an event arriving after the read still pending. */
#define DMA_CSR_TCF_Pos 8U
#define DMA_CSR_TCF_Msk (0x1U << DMA_CSR_TCF_Pos)
#define DMA_CSR_TCF DMA_CSR_TCF_Msk
#define DMA_CSR_HTF_Pos 9U
#define DMA_CSR_HTF_Msk (0x1U << DMA_CSR_HTF_Pos)
#define DMA_CSR_HTF DMA_CSR_HTF_Msk
#define DMA_CSR_DTEF_Pos 10U
#define DMA_CSR_DTEF_Msk (0x1U << DMA_CSR_DTEF_Pos)
#define DMA_CSR_DTEF DMA_CSR_DTEF_Msk
#define DMA_CSR_ULEF_Pos 11U
#define DMA_CSR_ULEF_Msk (0x1U << DMA_CSR_ULEF_Pos)
#define DMA_CSR_ULEF DMA_CSR_ULEF_Msk
#define DMA_CSR_USEF_Pos 12U
#define DMA_CSR_USEF_Msk (0x1U << DMA_CSR_USEF_Pos)
#define DMA_CSR_USEF DMA_CSR_USEF_Msk
#define DMA_CSR_SUSPF_Pos 13U
#define DMA_CSR_SUSPF_Msk (0x1U << DMA_CSR_SUSPF_Pos)
#define DMA_CSR_SUSPF DMA_CSR_SUSPF_Msk
#define DMA_CSR_TOF_Pos 14U
#define DMA_CSR_TOF_Msk (0x1U << DMA_CSR_TOF_Pos)
#define DMA_CSR_TOF DMA_CSR_TOF_Msk
/* IDLEF is a state and not an event, so it has no counterpart in CFCR. */
#define DMA_CSR_IDLEF_Pos 0U
#define DMA_CSR_IDLEF_Msk (0x1U << DMA_CSR_IDLEF_Pos)
#define DMA_CSR_IDLEF DMA_CSR_IDLEF_Msk
#define DMA_CSR_FIFOL_Pos 16U
#define DMA_CSR_FIFOL_Msk (0xFFU << DMA_CSR_FIFOL_Pos)
#define DMA_CSR_FIFOL DMA_CSR_FIFOL_Msk
#define DMA_CCR_EN_Pos 0U
#define DMA_CCR_EN_Msk (0x1U << DMA_CCR_EN_Pos)
#define DMA_CCR_EN DMA_CCR_EN_Msk
#define DMA_CCR_RESET_Pos 1U
#define DMA_CCR_RESET_Msk (0x1U << DMA_CCR_RESET_Pos)
#define DMA_CCR_RESET DMA_CCR_RESET_Msk
/* To stop a running channel, set SUSP, wait until SUSPF appears in CSR, and only then set RESET.
   Resetting without the suspend can cut off a transfer that is still on the bus. */
#define DMA_CCR_SUSP_Pos 2U
#define DMA_CCR_SUSP_Msk (0x1U << DMA_CCR_SUSP_Pos)
#define DMA_CCR_SUSP DMA_CCR_SUSP_Msk
#define DMA_CCR_TCIE_Pos 8U
#define DMA_CCR_TCIE_Msk (0x1U << DMA_CCR_TCIE_Pos)
#define DMA_CCR_TCIE DMA_CCR_TCIE_Msk
#define DMA_CCR_HTIE_Pos 9U
#define DMA_CCR_HTIE_Msk (0x1U << DMA_CCR_HTIE_Pos)
#define DMA_CCR_HTIE DMA_CCR_HTIE_Msk
#define DMA_CCR_DTEIE_Pos 10U
#define DMA_CCR_DTEIE_Msk (0x1U << DMA_CCR_DTEIE_Pos)
#define DMA_CCR_DTEIE DMA_CCR_DTEIE_Msk
#define DMA_CCR_ULEIE_Pos 11U
#define DMA_CCR_ULEIE_Msk (0x1U << DMA_CCR_ULEIE_Pos)
#define DMA_CCR_ULEIE DMA_CCR_ULEIE_Msk
#define DMA_CCR_USEIE_Pos 12U
#define DMA_CCR_USEIE_Msk (0x1U << DMA_CCR_USEIE_Pos)
#define DMA_CCR_USEIE DMA_CCR_USEIE_Msk
#define DMA_CCR_SUSPIE_Pos 13U
#define DMA_CCR_SUSPIE_Msk (0x1U << DMA_CCR_SUSPIE_Pos)
#define DMA_CCR_SUSPIE DMA_CCR_SUSPIE_Msk
#define DMA_CCR_TOIE_Pos 14U
#define DMA_CCR_TOIE_Msk (0x1U << DMA_CCR_TOIE_Pos)
#define DMA_CCR_TOIE DMA_CCR_TOIE_Msk
#define DMA_CCR_LSM_Pos 16U
#define DMA_CCR_LSM_Msk (0x1U << DMA_CCR_LSM_Pos)
#define DMA_CCR_LSM DMA_CCR_LSM_Msk
#define DMA_CCR_LAP_Pos 17U
#define DMA_CCR_LAP_Msk (0x1U << DMA_CCR_LAP_Pos)
#define DMA_CCR_LAP DMA_CCR_LAP_Msk
#define DMA_CCR_PRIO_Pos 22U
#define DMA_CCR_PRIO_Msk (0x3U << DMA_CCR_PRIO_Pos)
#define DMA_CCR_PRIO DMA_CCR_PRIO_Msk
/* The width is stored as a base-2 logarithm of bytes: 0 is one byte, 1 is two and 2 is four. The
   destination has its own width in DDW_LOG2, 16 bits higher. */
#define DMA_CTR1_SDW_LOG2_Pos 0U
#define DMA_CTR1_SDW_LOG2_Msk (0x3U << DMA_CTR1_SDW_LOG2_Pos)
#define DMA_CTR1_SDW_LOG2 DMA_CTR1_SDW_LOG2_Msk
#define DMA_CTR1_SINC_Pos 3U
#define DMA_CTR1_SINC_Msk (0x1U << DMA_CTR1_SINC_Pos)
#define DMA_CTR1_SINC DMA_CTR1_SINC_Msk
/* The burst length is stored less one, so 0 means a single beat and the largest six-bit value, 63,
   means 64 beats. A burst of 4 is written as 3 << 4 = 0x30. DBL_1 follows the same rule. */
#define DMA_CTR1_SBL_1_Pos 4U
#define DMA_CTR1_SBL_1_Msk (0x3FU << DMA_CTR1_SBL_1_Pos)
#define DMA_CTR1_SBL_1 DMA_CTR1_SBL_1_Msk
#define DMA_CTR1_PAM_Pos 11U
#define DMA_CTR1_PAM_Msk (0x3U << DMA_CTR1_PAM_Pos)
#define DMA_CTR1_PAM DMA_CTR1_PAM_Msk
#define DMA_CTR1_SBX_Pos 13U
#define DMA_CTR1_SBX_Msk (0x1U << DMA_CTR1_SBX_Pos)
#define DMA_CTR1_SBX DMA_CTR1_SBX_Msk
#define DMA_CTR1_SAP_Pos 14U
#define DMA_CTR1_SAP_Msk (0x1U << DMA_CTR1_SAP_Pos)
#define DMA_CTR1_SAP DMA_CTR1_SAP_Msk
#define DMA_CTR1_SSEC_Pos 15U
#define DMA_CTR1_SSEC_Msk (0x1U << DMA_CTR1_SSEC_Pos)
#define DMA_CTR1_SSEC DMA_CTR1_SSEC_Msk
#define DMA_CTR1_DDW_LOG2_Pos 16U
#define DMA_CTR1_DDW_LOG2_Msk (0x3U << DMA_CTR1_DDW_LOG2_Pos)
#define DMA_CTR1_DDW_LOG2 DMA_CTR1_DDW_LOG2_Msk
#define DMA_CTR1_DINC_Pos 19U
#define DMA_CTR1_DINC_Msk (0x1U << DMA_CTR1_DINC_Pos)
#define DMA_CTR1_DINC DMA_CTR1_DINC_Msk
#define DMA_CTR1_DBL_1_Pos 20U
#define DMA_CTR1_DBL_1_Msk (0x3FU << DMA_CTR1_DBL_1_Pos)
#define DMA_CTR1_DBL_1 DMA_CTR1_DBL_1_Msk
#define DMA_CTR1_DBX_Pos 26U
#define DMA_CTR1_DBX_Msk (0x1U << DMA_CTR1_DBX_Pos)
#define DMA_CTR1_DBX DMA_CTR1_DBX_Msk
#define DMA_CTR1_DHX_Pos 27U
#define DMA_CTR1_DHX_Msk (0x1U << DMA_CTR1_DHX_Pos)
#define DMA_CTR1_DHX DMA_CTR1_DHX_Msk
#define DMA_CTR1_DAP_Pos 30U
#define DMA_CTR1_DAP_Msk (0x1U << DMA_CTR1_DAP_Pos)
#define DMA_CTR1_DAP DMA_CTR1_DAP_Msk
#define DMA_CTR1_DSEC_Pos 31U
#define DMA_CTR1_DSEC_Msk (0x1U << DMA_CTR1_DSEC_Pos)
#define DMA_CTR1_DSEC DMA_CTR1_DSEC_Msk
#define DMA_CTR2_REQSEL_Pos 0U
#define DMA_CTR2_REQSEL_Msk (0x7FU << DMA_CTR2_REQSEL_Pos)
#define DMA_CTR2_REQSEL DMA_CTR2_REQSEL_Msk
/* With SWREQ set the transfer is started by software, as for memory to memory, and REQSEL is
   ignored. */
#define DMA_CTR2_SWREQ_Pos 9U
#define DMA_CTR2_SWREQ_Msk (0x1U << DMA_CTR2_SWREQ_Pos)
#define DMA_CTR2_SWREQ DMA_CTR2_SWREQ_Msk
#define DMA_CTR2_DREQ_Pos 10U
#define DMA_CTR2_DREQ_Msk (0x1U << DMA_CTR2_DREQ_Pos)
#define DMA_CTR2_DREQ DMA_CTR2_DREQ_Msk
#define DMA_CTR2_BREQ_Pos 11U
#define DMA_CTR2_BREQ_Msk (0x1U << DMA_CTR2_BREQ_Pos)
#define DMA_CTR2_BREQ DMA_CTR2_BREQ_Msk
#define DMA_CTR2_TRIGM_Pos 14U
#define DMA_CTR2_TRIGM_Msk (0x3U << DMA_CTR2_TRIGM_Pos)
#define DMA_CTR2_TRIGM DMA_CTR2_TRIGM_Msk
#define DMA_CTR2_TRIGSEL_Pos 16U
#define DMA_CTR2_TRIGSEL_Msk (0x7FU << DMA_CTR2_TRIGSEL_Pos)
#define DMA_CTR2_TRIGSEL DMA_CTR2_TRIGSEL_Msk
#define DMA_CTR2_TRIGPOL_Pos 24U
#define DMA_CTR2_TRIGPOL_Msk (0x3U << DMA_CTR2_TRIGPOL_Pos)
#define DMA_CTR2_TRIGPOL DMA_CTR2_TRIGPOL_Msk
#define DMA_CTR2_TCEM_Pos 30U
#define DMA_CTR2_TCEM_Msk (0x3U << DMA_CTR2_TCEM_Pos)
#define DMA_CTR2_TCEM DMA_CTR2_TCEM_Msk
/* BNDT counts bytes, not items: 100 four-byte words are written as 400. Its 16 bits limit one
   block to 65535 bytes, so longer transfers have to be split or linked. */
#define DMA_CBR1_BNDT_Pos 0U
#define DMA_CBR1_BNDT_Msk (0xFFFFU << DMA_CBR1_BNDT_Pos)
#define DMA_CBR1_BNDT DMA_CBR1_BNDT_Msk
#define DMA_CBR1_BRC_Pos 16U
#define DMA_CBR1_BRC_Msk (0x7FFU << DMA_CBR1_BRC_Pos)
#define DMA_CBR1_BRC DMA_CBR1_BRC_Msk
#define DMA_CBR1_SDEC_Pos 28U
#define DMA_CBR1_SDEC_Msk (0x1U << DMA_CBR1_SDEC_Pos)
#define DMA_CBR1_SDEC DMA_CBR1_SDEC_Msk
#define DMA_CBR1_DDEC_Pos 29U
#define DMA_CBR1_DDEC_Msk (0x1U << DMA_CBR1_DDEC_Pos)
#define DMA_CBR1_DDEC DMA_CBR1_DDEC_Msk
#define DMA_CBR1_BRSDEC_Pos 30U
#define DMA_CBR1_BRSDEC_Msk (0x1U << DMA_CBR1_BRSDEC_Pos)
#define DMA_CBR1_BRSDEC DMA_CBR1_BRSDEC_Msk
#define DMA_CBR1_BRDDEC_Pos 31U
#define DMA_CBR1_BRDDEC_Msk (0x1U << DMA_CBR1_BRDDEC_Pos)
#define DMA_CBR1_BRDDEC DMA_CBR1_BRDDEC_Msk
/* LA holds address bits 2 to 15, so a node must be word aligned and its address can be masked in
   without shifting. For a node at 0x20001234, CLBAR takes 0x20000000 and LA takes 0x1234. All
   nodes of a list must share the same upper 16 bits, that is, one 64 KiB page. */
#define DMA_CLLR_LA_Pos 2U
#define DMA_CLLR_LA_Msk (0x3FFFU << DMA_CLLR_LA_Pos)
#define DMA_CLLR_LA DMA_CLLR_LA_Msk
/* Each update bit makes the channel reload one register from the next node. A node stores only the
   selected words, packed in register order from CTR1 (bit 31) down to CLLR (bit 16), so its layout
   must match the bits set by whoever links to it. A CLLR of zero ends the list. */
#define DMA_CLLR_ULL_Pos 16U
#define DMA_CLLR_ULL_Msk (0x1U << DMA_CLLR_ULL_Pos)
#define DMA_CLLR_ULL DMA_CLLR_ULL_Msk
#define DMA_CLLR_UB2_Pos 25U
#define DMA_CLLR_UB2_Msk (0x1U << DMA_CLLR_UB2_Pos)
#define DMA_CLLR_UB2 DMA_CLLR_UB2_Msk
#define DMA_CLLR_UT3_Pos 26U
#define DMA_CLLR_UT3_Msk (0x1U << DMA_CLLR_UT3_Pos)
#define DMA_CLLR_UT3 DMA_CLLR_UT3_Msk
#define DMA_CLLR_UDA_Pos 27U
#define DMA_CLLR_UDA_Msk (0x1U << DMA_CLLR_UDA_Pos)
#define DMA_CLLR_UDA DMA_CLLR_UDA_Msk
#define DMA_CLLR_USA_Pos 28U
#define DMA_CLLR_USA_Msk (0x1U << DMA_CLLR_USA_Pos)
#define DMA_CLLR_USA DMA_CLLR_USA_Msk
#define DMA_CLLR_UB1_Pos 29U
#define DMA_CLLR_UB1_Msk (0x1U << DMA_CLLR_UB1_Pos)
#define DMA_CLLR_UB1 DMA_CLLR_UB1_Msk
#define DMA_CLLR_UT2_Pos 30U
#define DMA_CLLR_UT2_Msk (0x1U << DMA_CLLR_UT2_Pos)
#define DMA_CLLR_UT2 DMA_CLLR_UT2_Msk
#define DMA_CLLR_UT1_Pos 31U
#define DMA_CLLR_UT1_Msk (0x1U << DMA_CLLR_UT1_Pos)
#define DMA_CLLR_UT1 DMA_CLLR_UT1_Msk
