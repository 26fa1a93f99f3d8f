/* I2C register block (I2C1). */
#pragma once

#include <stddef.h>

#include "vela_reg.h"

/* Maps the I2C controller's registers and names their fields for both master and slave use. Timing
   and filters are set while PE is clear, then PE enables the peripheral. A master transfer is
   described and started through CR2, after which bytes pass through TXDR or RXDR as ISR reports
   readiness. Events and errors are read in ISR and, where they do not clear by themselves,
   acknowledged through ICR. */
typedef struct {
    VelaReg32 CR1;      /* 0x00 */
    VelaReg32 CR2;      /* 0x04 */
    VelaReg32 OAR1;     /* 0x08 */
    VelaReg32 OAR2;     /* 0x0C */
    VelaReg32 TIMINGR;  /* 0x10 */
    VelaReg32 TIMEOUTR; /* 0x14 */
    VelaReg32 ISR;      /* 0x18 */
    /* Writing 1 clears the matching flag and zeros have no effect, so write the masks directly. */
    VelaReg32 ICR;      /* 0x1C */
    VelaReg32 PECR;     /* 0x20 */
    VelaReg32 RXDR;     /* 0x24 */
    VelaReg32 TXDR;     /* 0x28 */
    VelaReg32 AUTOCR;   /* 0x2C */
} I2C_TypeDef;

static_assert(offsetof(I2C_TypeDef, TIMINGR) == 0x10, "I2C TIMINGR");
static_assert(offsetof(I2C_TypeDef, ISR) == 0x18, "I2C ISR");
static_assert(offsetof(I2C_TypeDef, TXDR) == 0x28, "I2C TXDR");
static_assert(offsetof(I2C_TypeDef, AUTOCR) == 0x2C, "I2C AUTOCR");

#define I2C1_BASE 0x40005400UL
#define I2C1 ((I2C_TypeDef*)I2C1_BASE)

#define I2C_CR1_PE_Pos 0U
/* Clearing this bit also resets the internal state machines and status flags while the
   configuration is kept, which makes it the usual way to recover from a stuck transfer. */
#define I2C_CR1_PE (0x1UL << I2C_CR1_PE_Pos)
#define I2C_CR1_TXIE_Pos 1U
#define I2C_CR1_TXIE (0x1UL << I2C_CR1_TXIE_Pos)
#define I2C_CR1_RXIE_Pos 2U
#define I2C_CR1_RXIE (0x1UL << I2C_CR1_RXIE_Pos)
#define I2C_CR1_ADDRIE_Pos 3U
#define I2C_CR1_ADDRIE (0x1UL << I2C_CR1_ADDRIE_Pos)
#define I2C_CR1_NACKIE_Pos 4U
#define I2C_CR1_NACKIE (0x1UL << I2C_CR1_NACKIE_Pos)
#define I2C_CR1_STOPIE_Pos 5U
#define I2C_CR1_STOPIE (0x1UL << I2C_CR1_STOPIE_Pos)
#define I2C_CR1_TCIE_Pos 6U
/* One enable serves both TC and TCR, so the handler has to test ISR to learn which of them
   occurred. */
#define I2C_CR1_TCIE (0x1UL << I2C_CR1_TCIE_Pos)
#define I2C_CR1_ERRIE_Pos 7U
/* Covers the bus, arbitration, overrun, PEC, timeout and alert errors together; the handler tells
   them apart in ISR. */
#define I2C_CR1_ERRIE (0x1UL << I2C_CR1_ERRIE_Pos)
#define I2C_CR1_DNF_Pos 8U
#define I2C_CR1_DNF (0xFUL << I2C_CR1_DNF_Pos)
#define I2C_CR1_ANFOFF_Pos 12U
/* The sense is inverted: 1 switches the analog filter off, 0 leaves it on. Change it only while PE
   is clear. */
#define I2C_CR1_ANFOFF (0x1UL << I2C_CR1_ANFOFF_Pos)
#define I2C_CR1_SWRST_Pos 13U
#define I2C_CR1_SWRST (0x1UL << I2C_CR1_SWRST_Pos)
#define I2C_CR1_TXDMAEN_Pos 14U
#define I2C_CR1_TXDMAEN (0x1UL << I2C_CR1_TXDMAEN_Pos)
#define I2C_CR1_RXDMAEN_Pos 15U
#define I2C_CR1_RXDMAEN (0x1UL << I2C_CR1_RXDMAEN_Pos)
#define I2C_CR1_SBC_Pos 16U
#define I2C_CR1_SBC (0x1UL << I2C_CR1_SBC_Pos)
#define I2C_CR1_NOSTRETCH_Pos 17U
/* Must stay 0 in master mode; it is meant for slaves that may not hold the clock low. */
#define I2C_CR1_NOSTRETCH (0x1UL << I2C_CR1_NOSTRETCH_Pos)
#define I2C_CR1_WUPEN_Pos 18U
#define I2C_CR1_WUPEN (0x1UL << I2C_CR1_WUPEN_Pos)
#define I2C_CR1_GCEN_Pos 19U
#define I2C_CR1_GCEN (0x1UL << I2C_CR1_GCEN_Pos)
#define I2C_CR1_SMBHEN_Pos 20U
#define I2C_CR1_SMBHEN (0x1UL << I2C_CR1_SMBHEN_Pos)
#define I2C_CR1_SMBDEN_Pos 21U
#define I2C_CR1_SMBDEN (0x1UL << I2C_CR1_SMBDEN_Pos)
#define I2C_CR1_ALERTEN_Pos 22U
#define I2C_CR1_ALERTEN (0x1UL << I2C_CR1_ALERTEN_Pos)
#define I2C_CR1_PECEN_Pos 23U
#define I2C_CR1_PECEN (0x1UL << I2C_CR1_PECEN_Pos)
#define I2C_CR1_FMP_Pos 24U
#define I2C_CR1_FMP (0x1UL << I2C_CR1_FMP_Pos)
#define I2C_CR1_ADDRACLR_Pos 30U
#define I2C_CR1_ADDRACLR (0x1UL << I2C_CR1_ADDRACLR_Pos)
#define I2C_CR1_STOPFACLR_Pos 31U
#define I2C_CR1_STOPFACLR (0x1UL << I2C_CR1_STOPFACLR_Pos)
#define I2C_CR2_SADD_Pos 0U
/* A 7-bit address occupies bits 7 to 1, so device 0x50 is written as 0xA0. The full ten bits are
   used only when ADD10 is set. */
#define I2C_CR2_SADD (0x3FFUL << I2C_CR2_SADD_Pos)
#define I2C_CR2_RD_WRN_Pos 10U
#define I2C_CR2_RD_WRN (0x1UL << I2C_CR2_RD_WRN_Pos)
#define I2C_CR2_ADD10_Pos 11U
#define I2C_CR2_ADD10 (0x1UL << I2C_CR2_ADD10_Pos)
#define I2C_CR2_HEAD10R_Pos 12U
#define I2C_CR2_HEAD10R (0x1UL << I2C_CR2_HEAD10R_Pos)
#define I2C_CR2_START_Pos 13U
/* Hardware clears this bit once the address phase is over. Address, direction and byte count must
   already be in place, so write them in the same access or before it. */
#define I2C_CR2_START (0x1UL << I2C_CR2_START_Pos)
#define I2C_CR2_STOP_Pos 14U
#define I2C_CR2_STOP (0x1UL << I2C_CR2_STOP_Pos)
#define I2C_CR2_NACK_Pos 15U
#define I2C_CR2_NACK (0x1UL << I2C_CR2_NACK_Pos)
#define I2C_CR2_NBYTES_Pos 16U
/* At most 255 bytes fit. A 300-byte transfer starts with 255 and RELOAD set, then on TCR the
   remaining 45 are written with RELOAD cleared. */
#define I2C_CR2_NBYTES (0xFFUL << I2C_CR2_NBYTES_Pos)
#define I2C_CR2_RELOAD_Pos 24U
#define I2C_CR2_RELOAD (0x1UL << I2C_CR2_RELOAD_Pos)
#define I2C_CR2_AUTOEND_Pos 25U
/* Sends STOP by itself after the last byte. It has no effect while RELOAD is set; with both clear,
   TC is raised and software chooses STOP or a repeated START. */
#define I2C_CR2_AUTOEND (0x1UL << I2C_CR2_AUTOEND_Pos)
#define I2C_CR2_PECBYTE_Pos 26U
#define I2C_CR2_PECBYTE (0x1UL << I2C_CR2_PECBYTE_Pos)
#define I2C_OAR1_OA1_Pos 0U
#define I2C_OAR1_OA1 (0x3FFUL << I2C_OAR1_OA1_Pos)
#define I2C_OAR1_OA1MODE_Pos 10U
#define I2C_OAR1_OA1MODE (0x1UL << I2C_OAR1_OA1MODE_Pos)
#define I2C_OAR1_OA1EN_Pos 15U
#define I2C_OAR1_OA1EN (0x1UL << I2C_OAR1_OA1EN_Pos)
#define I2C_OAR2_OA2_Pos 1U
/* Starts at bit 1 because the second own address is 7-bit only. Write it while OA2EN is clear. */
#define I2C_OAR2_OA2 (0x7FUL << I2C_OAR2_OA2_Pos)
#define I2C_OAR2_OA2MSK_Pos 8U
#define I2C_OAR2_OA2MSK (0x7UL << I2C_OAR2_OA2MSK_Pos)
#define I2C_OAR2_OA2EN_Pos 15U
#define I2C_OAR2_OA2EN (0x1UL << I2C_OAR2_OA2EN_Pos)
#define I2C_TIMINGR_SCLL_Pos 0U
/* The low period is (SCLL + 1) prescaled ticks, and a tick is (PRESC + 1) kernel clocks. At 16 MHz
   with PRESC = 3 a tick is 250 ns, so SCLL = 19 gives 5 us. */
#define I2C_TIMINGR_SCLL (0xFFUL << I2C_TIMINGR_SCLL_Pos)
#define I2C_TIMINGR_SCLH_Pos 8U
#define I2C_TIMINGR_SCLH (0xFFUL << I2C_TIMINGR_SCLH_Pos)
#define I2C_TIMINGR_SDADEL_Pos 16U
#define I2C_TIMINGR_SDADEL (0xFUL << I2C_TIMINGR_SDADEL_Pos)
#define I2C_TIMINGR_SCLDEL_Pos 20U
#define I2C_TIMINGR_SCLDEL (0xFUL << I2C_TIMINGR_SCLDEL_Pos)
#define I2C_TIMINGR_PRESC_Pos 28U
#define I2C_TIMINGR_PRESC (0xFUL << I2C_TIMINGR_PRESC_Pos)
#define I2C_ISR_TXE_Pos 0U
#define I2C_ISR_TXE (0x1UL << I2C_ISR_TXE_Pos)
#define I2C_ISR_TXIS_Pos 1U
/* Asks for the next byte and clears when TXDR is written. It is not raised after a NACK, so a
   polling loop has to watch NACKF too. */
#define I2C_ISR_TXIS (0x1UL << I2C_ISR_TXIS_Pos)
#define I2C_ISR_RXNE_Pos 2U
/* Clears when RXDR is read, which is why ICR has no bit for it. */
#define I2C_ISR_RXNE (0x1UL << I2C_ISR_RXNE_Pos)
#define I2C_ISR_ADDR_Pos 3U
#define I2C_ISR_ADDR (0x1UL << I2C_ISR_ADDR_Pos)
#define I2C_ISR_NACKF_Pos 4U
#define I2C_ISR_NACKF (0x1UL << I2C_ISR_NACKF_Pos)
#define I2C_ISR_STOPF_Pos 5U
#define I2C_ISR_STOPF (0x1UL << I2C_ISR_STOPF_Pos)
#define I2C_ISR_TC_Pos 6U
#define I2C_ISR_TC (0x1UL << I2C_ISR_TC_Pos)
#define I2C_ISR_TCR_Pos 7U
#define I2C_ISR_TCR (0x1UL << I2C_ISR_TCR_Pos)
#define I2C_ISR_BERR_Pos 8U
#define I2C_ISR_BERR (0x1UL << I2C_ISR_BERR_Pos)
#define I2C_ISR_ARLO_Pos 9U
#define I2C_ISR_ARLO (0x1UL << I2C_ISR_ARLO_Pos)
#define I2C_ISR_OVR_Pos 10U
#define I2C_ISR_OVR (0x1UL << I2C_ISR_OVR_Pos)
#define I2C_ISR_PECERR_Pos 11U
#define I2C_ISR_PECERR (0x1UL << I2C_ISR_PECERR_Pos)
#define I2C_ISR_TIMEOUT_Pos 12U
#define I2C_ISR_TIMEOUT (0x1UL << I2C_ISR_TIMEOUT_Pos)
#define I2C_ISR_ALERT_Pos 13U
#define I2C_ISR_ALERT (0x1UL << I2C_ISR_ALERT_Pos)
#define I2C_ISR_BUSY_Pos 15U
/* Follows the bus state between START and STOP and cannot be cleared through ICR. */
#define I2C_ISR_BUSY (0x1UL << I2C_ISR_BUSY_Pos)
#define I2C_ISR_DIR_Pos 16U
#define I2C_ISR_DIR (0x1UL << I2C_ISR_DIR_Pos)
#define I2C_ISR_ADDCODE_Pos 17U
#define I2C_ISR_ADDCODE (0x7FUL << I2C_ISR_ADDCODE_Pos)
#define I2C_ICR_ADDRCF_Pos 3U
/* The clear bits share their positions with the ISR flags, so flags 3 to 5 and 8 to 13 can be
   masked from ISR and written here unshifted. */
#define I2C_ICR_ADDRCF (0x1UL << I2C_ICR_ADDRCF_Pos)
#define I2C_ICR_NACKCF_Pos 4U
#define I2C_ICR_NACKCF (0x1UL << I2C_ICR_NACKCF_Pos)
#define I2C_ICR_STOPCF_Pos 5U
#define I2C_ICR_STOPCF (0x1UL << I2C_ICR_STOPCF_Pos)
#define I2C_ICR_BERRCF_Pos 8U
#define I2C_ICR_BERRCF (0x1UL << I2C_ICR_BERRCF_Pos)
#define I2C_ICR_ARLOCF_Pos 9U
#define I2C_ICR_ARLOCF (0x1UL << I2C_ICR_ARLOCF_Pos)
#define I2C_ICR_OVRCF_Pos 10U
#define I2C_ICR_OVRCF (0x1UL << I2C_ICR_OVRCF_Pos)
#define I2C_ICR_PECCF_Pos 11U
#define I2C_ICR_PECCF (0x1UL << I2C_ICR_PECCF_Pos)
#define I2C_ICR_TIMOUTCF_Pos 12U
#define I2C_ICR_TIMOUTCF (0x1UL << I2C_ICR_TIMOUTCF_Pos)
#define I2C_ICR_ALERTCF_Pos 13U
#define I2C_ICR_ALERTCF (0x1UL << I2C_ICR_ALERTCF_Pos)
#define I2C_RXDR_RXDATA_Pos 0U
#define I2C_RXDR_RXDATA (0xFFUL << I2C_RXDR_RXDATA_Pos)
#define I2C_TXDR_TXDATA_Pos 0U
#define I2C_TXDR_TXDATA (0xFFUL << I2C_TXDR_TXDATA_Pos)
