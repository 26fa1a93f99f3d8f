/* SPI register block (SPI1, SPI2: the CFG1/CFG2 type). */
#pragma once

#include <stddef.h>

#include "vela_reg.h"

/* Maps the registers of the two SPI peripherals and names their fields. CFG1 and CFG2 are written
   while SPE is clear, TSIZE sets the frame count, then SPE enables the peripheral and, for a
   master, CSTART begins the transfer. Data moves through separate TXDR and RXDR registers as SR
   reports FIFO space or content. At the end EOT is seen, the flags are cleared through IFCR and
   SPE is cleared before the next setup. */
typedef struct {
    VelaReg32 CR1;       /* 0x00 */
    VelaReg32 CR2;       /* 0x04 */
    VelaReg32 CFG1;      /* 0x08 */
    VelaReg32 CFG2;      /* 0x0C */
    VelaReg32 IER;       /* 0x10 */
    VelaReg32 SR;        /* 0x14 */
    VelaReg32 IFCR;      /* 0x18 */
    VelaReg32 AUTOCR;    /* 0x1C */
    /* Access width matters: a 32-bit write pushes four 8-bit frames at once. To send a single
       byte, write through a byte pointer to this address. */
    VelaReg32 TXDR;      /* 0x20 */
    VelaReg32 RESERVED1[3];
    /* Three reserved words cover 0x24 to 0x2C. As with TXDR, the read width decides how many
       frames leave the FIFO. */
    VelaReg32 RXDR;      /* 0x30 */
    VelaReg32 RESERVED2[3];
    VelaReg32 CRCPOLY;   /* 0x40 */
    VelaReg32 TXCRC;     /* 0x44 */
    VelaReg32 RXCRC;     /* 0x48 */
    VelaReg32 UDRDR;     /* 0x4C */
} SPI_TypeDef;

static_assert(offsetof(SPI_TypeDef, SR) == 0x14, "SPI SR");
static_assert(offsetof(SPI_TypeDef, TXDR) == 0x20, "SPI TXDR");
static_assert(offsetof(SPI_TypeDef, RXDR) == 0x30, "SPI RXDR");
static_assert(offsetof(SPI_TypeDef, UDRDR) == 0x4C, "SPI UDRDR");

#define SPI1_BASE 0x40013000UL
#define SPI2_BASE 0x40003800UL
#define SPI1 ((SPI_TypeDef*)SPI1_BASE)
#define SPI2 ((SPI_TypeDef*)SPI2_BASE)

#define SPI_CR1_SPE_Pos 0U
/* Clearing it flushes the FIFOs, so read the remaining data first. While it is set, the
   configuration registers are write-protected. */
#define SPI_CR1_SPE (0x1UL << SPI_CR1_SPE_Pos)
#define SPI_CR1_MASRX_Pos 8U
#define SPI_CR1_MASRX (0x1UL << SPI_CR1_MASRX_Pos)
#define SPI_CR1_CSTART_Pos 9U
/* Takes effect only with SPE set, so it needs a later write than the one that sets SPE. Hardware
   clears it at the end of the transfer. */
#define SPI_CR1_CSTART (0x1UL << SPI_CR1_CSTART_Pos)
#define SPI_CR1_CSUSP_Pos 10U
#define SPI_CR1_CSUSP (0x1UL << SPI_CR1_CSUSP_Pos)
#define SPI_CR1_HDDIR_Pos 11U
#define SPI_CR1_HDDIR (0x1UL << SPI_CR1_HDDIR_Pos)
#define SPI_CR1_SSI_Pos 12U
/* With SSM set, this bit replaces the select pin. A master needs it at its inactive level, by
   default 1, or a mode fault is raised. */
#define SPI_CR1_SSI (0x1UL << SPI_CR1_SSI_Pos)
#define SPI_CR1_CRC33_17_Pos 13U
#define SPI_CR1_CRC33_17 (0x1UL << SPI_CR1_CRC33_17_Pos)
#define SPI_CR1_RCRCINI_Pos 14U
#define SPI_CR1_RCRCINI (0x1UL << SPI_CR1_RCRCINI_Pos)
#define SPI_CR1_TCRCINI_Pos 15U
#define SPI_CR1_TCRCINI (0x1UL << SPI_CR1_TCRCINI_Pos)
#define SPI_CR1_IOLOCK_Pos 16U
#define SPI_CR1_IOLOCK (0x1UL << SPI_CR1_IOLOCK_Pos)
#define SPI_CR2_TSIZE_Pos 0U
/* Counts frames, not bytes, up to 65535. Zero means a transfer of no fixed length, which never
   raises EOT. */
#define SPI_CR2_TSIZE (0xFFFFUL << SPI_CR2_TSIZE_Pos)
#define SPI_CFG1_DSIZE_Pos 0U
/* Stores the frame size in bits minus one: 8-bit frames are written as 7 and the field tops out at
   32 bits. */
#define SPI_CFG1_DSIZE (0x1FUL << SPI_CFG1_DSIZE_Pos)
#define SPI_CFG1_FTHLV_Pos 5U
/* The FIFO threshold is stored minus one, so 0 raises RXP and TXP for a single frame. */
#define SPI_CFG1_FTHLV (0xFUL << SPI_CFG1_FTHLV_Pos)
#define SPI_CFG1_UDRCFG_Pos 9U
#define SPI_CFG1_UDRCFG (0x1UL << SPI_CFG1_UDRCFG_Pos)
#define SPI_CFG1_RXDMAEN_Pos 14U
#define SPI_CFG1_RXDMAEN (0x1UL << SPI_CFG1_RXDMAEN_Pos)
#define SPI_CFG1_TXDMAEN_Pos 15U
#define SPI_CFG1_TXDMAEN (0x1UL << SPI_CFG1_TXDMAEN_Pos)
#define SPI_CFG1_CRCSIZE_Pos 16U
#define SPI_CFG1_CRCSIZE (0x1FUL << SPI_CFG1_CRCSIZE_Pos)
#define SPI_CFG1_CRCEN_Pos 22U
#define SPI_CFG1_CRCEN (0x1UL << SPI_CFG1_CRCEN_Pos)
#define SPI_CFG1_MBR_Pos 28U
/* Divides the kernel clock by 2 to the power MBR + 1: 0 gives 2, 3 gives 16 and 7 gives 256. At
   160 MHz, a value of 3 yields 10 MHz. */
#define SPI_CFG1_MBR (0x7UL << SPI_CFG1_MBR_Pos)
#define SPI_CFG1_BPASS_Pos 31U
#define SPI_CFG1_BPASS (0x1UL << SPI_CFG1_BPASS_Pos)
#define SPI_CFG2_MSSI_Pos 0U
#define SPI_CFG2_MSSI (0xFUL << SPI_CFG2_MSSI_Pos)
#define SPI_CFG2_MIDI_Pos 4U
#define SPI_CFG2_MIDI (0xFUL << SPI_CFG2_MIDI_Pos)
#define SPI_CFG2_RDIMM_Pos 13U
#define SPI_CFG2_RDIMM (0x1UL << SPI_CFG2_RDIMM_Pos)
#define SPI_CFG2_RDIOP_Pos 14U
#define SPI_CFG2_RDIOP (0x1UL << SPI_CFG2_RDIOP_Pos)
#define SPI_CFG2_IOSWP_Pos 15U
#define SPI_CFG2_IOSWP (0x1UL << SPI_CFG2_IOSWP_Pos)
#define SPI_CFG2_COMM_Pos 17U
/* Zero is full duplex, 1 transmit only, 2 receive only and 3 half duplex, where HDDIR picks the
   direction. */
#define SPI_CFG2_COMM (0x3UL << SPI_CFG2_COMM_Pos)
#define SPI_CFG2_SP_Pos 19U
#define SPI_CFG2_SP (0x7UL << SPI_CFG2_SP_Pos)
#define SPI_CFG2_MASTER_Pos 22U
#define SPI_CFG2_MASTER (0x1UL << SPI_CFG2_MASTER_Pos)
#define SPI_CFG2_LSBFRST_Pos 23U
#define SPI_CFG2_LSBFRST (0x1UL << SPI_CFG2_LSBFRST_Pos)
#define SPI_CFG2_CPHA_Pos 24U
#define SPI_CFG2_CPHA (0x1UL << SPI_CFG2_CPHA_Pos)
#define SPI_CFG2_CPOL_Pos 25U
#define SPI_CFG2_CPOL (0x1UL << SPI_CFG2_CPOL_Pos)
#define SPI_CFG2_SSM_Pos 26U
#define SPI_CFG2_SSM (0x1UL << SPI_CFG2_SSM_Pos)
#define SPI_CFG2_SSIOP_Pos 28U
#define SPI_CFG2_SSIOP (0x1UL << SPI_CFG2_SSIOP_Pos)
#define SPI_CFG2_SSOE_Pos 29U
#define SPI_CFG2_SSOE (0x1UL << SPI_CFG2_SSOE_Pos)
#define SPI_CFG2_SSOM_Pos 30U
#define SPI_CFG2_SSOM (0x1UL << SPI_CFG2_SSOM_Pos)
#define SPI_CFG2_AFCNTR_Pos 31U
/* Keeps the pins driven while SPE is clear, so the clock line does not float or glitch between
   transfers. */
#define SPI_CFG2_AFCNTR (0x1UL << SPI_CFG2_AFCNTR_Pos)
#define SPI_IER_RXPIE_Pos 0U
#define SPI_IER_RXPIE (0x1UL << SPI_IER_RXPIE_Pos)
#define SPI_IER_TXPIE_Pos 1U
#define SPI_IER_TXPIE (0x1UL << SPI_IER_TXPIE_Pos)
#define SPI_IER_DXPIE_Pos 2U
#define SPI_IER_DXPIE (0x1UL << SPI_IER_DXPIE_Pos)
#define SPI_IER_EOTIE_Pos 3U
/* Also enables the interrupts for SUSP and TXC, which have no enable bits of their own. */
#define SPI_IER_EOTIE (0x1UL << SPI_IER_EOTIE_Pos)
#define SPI_IER_TXTFIE_Pos 4U
#define SPI_IER_TXTFIE (0x1UL << SPI_IER_TXTFIE_Pos)
#define SPI_IER_UDRIE_Pos 5U
#define SPI_IER_UDRIE (0x1UL << SPI_IER_UDRIE_Pos)
#define SPI_IER_OVRIE_Pos 6U
#define SPI_IER_OVRIE (0x1UL << SPI_IER_OVRIE_Pos)
#define SPI_IER_CRCEIE_Pos 7U
#define SPI_IER_CRCEIE (0x1UL << SPI_IER_CRCEIE_Pos)
#define SPI_IER_TIFREIE_Pos 8U
#define SPI_IER_TIFREIE (0x1UL << SPI_IER_TIFREIE_Pos)
#define SPI_IER_MODFIE_Pos 9U
#define SPI_IER_MODFIE (0x1UL << SPI_IER_MODFIE_Pos)
#define SPI_SR_RXP_Pos 0U
/* Signals that at least one full threshold of frames is waiting; a shorter tail at the end of a
   transfer shows in RXPLVL and RXWNE instead. */
#define SPI_SR_RXP (0x1UL << SPI_SR_RXP_Pos)
#define SPI_SR_TXP_Pos 1U
#define SPI_SR_TXP (0x1UL << SPI_SR_TXP_Pos)
#define SPI_SR_DXP_Pos 2U
#define SPI_SR_DXP (0x1UL << SPI_SR_DXP_Pos)
#define SPI_SR_EOT_Pos 3U
/* Set once all TSIZE frames are done. It must be cleared through IFCR before the next transfer, or
   a wait for it would end at once. */
#define SPI_SR_EOT (0x1UL << SPI_SR_EOT_Pos)
#define SPI_SR_TXTF_Pos 4U
#define SPI_SR_TXTF (0x1UL << SPI_SR_TXTF_Pos)
#define SPI_SR_UDR_Pos 5U
#define SPI_SR_UDR (0x1UL << SPI_SR_UDR_Pos)
#define SPI_SR_OVR_Pos 6U
#define SPI_SR_OVR (0x1UL << SPI_SR_OVR_Pos)
#define SPI_SR_CRCE_Pos 7U
#define SPI_SR_CRCE (0x1UL << SPI_SR_CRCE_Pos)
#define SPI_SR_TIFRE_Pos 8U
#define SPI_SR_TIFRE (0x1UL << SPI_SR_TIFRE_Pos)
#define SPI_SR_MODF_Pos 9U
/* A mode fault also clears SPE, and SPE cannot be set again until this flag is cleared. */
#define SPI_SR_MODF (0x1UL << SPI_SR_MODF_Pos)
#define SPI_SR_SUSP_Pos 11U
#define SPI_SR_SUSP (0x1UL << SPI_SR_SUSP_Pos)
#define SPI_SR_TXC_Pos 12U
#define SPI_SR_TXC (0x1UL << SPI_SR_TXC_Pos)
#define SPI_SR_RXPLVL_Pos 13U
#define SPI_SR_RXPLVL (0x3UL << SPI_SR_RXPLVL_Pos)
#define SPI_SR_RXWNE_Pos 15U
#define SPI_SR_RXWNE (0x1UL << SPI_SR_RXWNE_Pos)
#define SPI_SR_CTSIZE_Pos 16U
#define SPI_SR_CTSIZE (0xFFFFUL << SPI_SR_CTSIZE_Pos)
#define SPI_IFCR_EOTC_Pos 3U
/* Writing 1 clears the SR flag at the same position. RXP, TXP and DXP have no bit here because
   they follow the FIFO levels. */
#define SPI_IFCR_EOTC (0x1UL << SPI_IFCR_EOTC_Pos)
#define SPI_IFCR_TXTFC_Pos 4U
#define SPI_IFCR_TXTFC (0x1UL << SPI_IFCR_TXTFC_Pos)
#define SPI_IFCR_UDRC_Pos 5U
#define SPI_IFCR_UDRC (0x1UL << SPI_IFCR_UDRC_Pos)
#define SPI_IFCR_OVRC_Pos 6U
#define SPI_IFCR_OVRC (0x1UL << SPI_IFCR_OVRC_Pos)
#define SPI_IFCR_CRCEC_Pos 7U
#define SPI_IFCR_CRCEC (0x1UL << SPI_IFCR_CRCEC_Pos)
#define SPI_IFCR_TIFREC_Pos 8U
#define SPI_IFCR_TIFREC (0x1UL << SPI_IFCR_TIFREC_Pos)
#define SPI_IFCR_MODFC_Pos 9U
#define SPI_IFCR_MODFC (0x1UL << SPI_IFCR_MODFC_Pos)
#define SPI_IFCR_SUSPC_Pos 11U
#define SPI_IFCR_SUSPC (0x1UL << SPI_IFCR_SUSPC_Pos)
