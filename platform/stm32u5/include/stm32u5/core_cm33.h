/* Cortex-M33 system registers (non-secure view): SysTick, NVIC, SCB, MPU (Armv8-M), debug
 * control (DCB, also under the older CoreDebug names), DWT, FPU control; with the NVIC and
 * SysTick helper functions the hardware layer uses. Any thread or handler may call the helpers;
 * they are plain register sequences. NVIC_SystemReset does not return. Masks are 32-bit unsigned
 * on both targets, so that ~MASK fits a register. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vela_reg.h"
#include "stm32u5/irqn.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Overlays structs on the fixed addresses of the core's system registers, so that naming a member
   of `SCB` or `NVIC` becomes one access through the VelaReg types. RESERVED arrays are plain
   integers that only keep the spacing, and fields are described by a position and an already
   shifted mask. The helpers at the end build on these: enable, pending and active state is found
   by splitting the interrupt number into word and bit, while priorities go to one byte per
   interrupt or exception. The number of priority bits set here drives the shifts in the priority
   helpers, and SysTick_Config depends on them in turn. */
#define __NVIC_PRIO_BITS 4U
#define __FPU_PRESENT 1U
#define __MPU_PRESENT 1U

/* ---- SysTick (0xE000E010) ------------------------------------------------------------------- */
typedef struct {
    VelaReg32 CTRL;
    VelaReg32 LOAD;
    VelaReg32 VAL;
    VelaReg32 CALIB;
} SysTick_Type;
VELA_REG_OFFSET(SysTick_Type, CALIB, 0x0C);

#define SysTick_CTRL_ENABLE_Pos 0U
#define SysTick_CTRL_ENABLE_Msk (1U << SysTick_CTRL_ENABLE_Pos)
#define SysTick_CTRL_TICKINT_Pos 1U
#define SysTick_CTRL_TICKINT_Msk (1U << SysTick_CTRL_TICKINT_Pos)
#define SysTick_CTRL_CLKSOURCE_Pos 2U
#define SysTick_CTRL_CLKSOURCE_Msk (1U << SysTick_CTRL_CLKSOURCE_Pos)
#define SysTick_CTRL_COUNTFLAG_Pos 16U
/* Reading CTRL clears this flag, so a read-modify-write of CTRL also loses a recorded wrap to
   zero. */
#define SysTick_CTRL_COUNTFLAG_Msk (1U << SysTick_CTRL_COUNTFLAG_Pos)
#define SysTick_LOAD_RELOAD_Pos 0U
/* The counter is 24 bits wide, so the largest reload is 16777215; SysTick_Config uses this mask as
   its limit. */
#define SysTick_LOAD_RELOAD_Msk (0xFFFFFFU << SysTick_LOAD_RELOAD_Pos)
#define SysTick_VAL_CURRENT_Pos 0U
#define SysTick_VAL_CURRENT_Msk (0xFFFFFFU << SysTick_VAL_CURRENT_Pos)

/* ---- NVIC (0xE000E100) ---------------------------------------------------------------------- */
typedef struct {
    /* One bit per interrupt, 32 to a word. Set and clear have separate registers in which written
       zeros do nothing, so a plain store changes one interrupt without a read-modify-write that a
       handler could interrupt. */
    VelaReg32 ISER[16];
    /* Sixteen words of registers and sixteen of gap give each bank a stride of 0x80 bytes. */
    uint32_t RESERVED0[16];
    VelaReg32 ICER[16];
    uint32_t RESERVED1[16];
    VelaReg32 ISPR[16];
    uint32_t RESERVED2[16];
    VelaReg32 ICPR[16];
    uint32_t RESERVED3[16];
    VelaReg32 IABR[16];
    uint32_t RESERVED4[16];
    VelaReg32 ITNS[16];
    uint32_t RESERVED5[16];
    /* One byte per interrupt, unlike the bit banks above, so the interrupt number is the index
       itself. */
    VelaReg8 IPR[496];
    /* Fills the space up to STIR: 0x300 + 496 = 0x4F0, and 580 words (0x910 bytes) more reach
       0xE00. */
    uint32_t RESERVED6[580];
    VelaReg32 STIR;
} NVIC_Type;
VELA_REG_OFFSET(NVIC_Type, ICER, 0x080);
VELA_REG_OFFSET(NVIC_Type, ISPR, 0x100);
VELA_REG_OFFSET(NVIC_Type, ICPR, 0x180);
VELA_REG_OFFSET(NVIC_Type, IABR, 0x200);
VELA_REG_OFFSET(NVIC_Type, ITNS, 0x280);
VELA_REG_OFFSET(NVIC_Type, IPR, 0x300);
VELA_REG_OFFSET(NVIC_Type, STIR, 0xE00);

#define NVIC_STIR_INTID_Pos 0U
#define NVIC_STIR_INTID_Msk (0x1FFU << NVIC_STIR_INTID_Pos)

/* ---- SCB (0xE000ED00) ----------------------------------------------------------------------- */
typedef struct {
    VelaReg32 CPUID;
    VelaReg32 ICSR;
    VelaReg32 VTOR;
    VelaReg32 AIRCR;
    VelaReg32 SCR;
    VelaReg32 CCR;
    /* One priority byte for each of the system exceptions 4 to 15, so exception n sits at index n
       - 4. */
    VelaReg8 SHPR[12];
    VelaReg32 SHCSR;
    VelaReg32 CFSR;
    VelaReg32 HFSR;
    VelaReg32 DFSR;
    VelaReg32 MMFAR;
    VelaReg32 BFAR;
    VelaReg32 AFSR;
    VelaReg32 ID_PFR[2];
    VelaReg32 ID_DFR;
    VelaReg32 ID_AFR;
    VelaReg32 ID_MMFR[4];
    VelaReg32 ID_ISAR[6];
    VelaReg32 CLIDR;
    VelaReg32 CTR;
    VelaReg32 CCSIDR;
    VelaReg32 CSSELR;
    VelaReg32 CPACR;
    VelaReg32 NSACR;
} SCB_Type;
VELA_REG_OFFSET(SCB_Type, SHPR, 0x018);
VELA_REG_OFFSET(SCB_Type, SHCSR, 0x024);
VELA_REG_OFFSET(SCB_Type, CFSR, 0x028);
VELA_REG_OFFSET(SCB_Type, MMFAR, 0x034);
VELA_REG_OFFSET(SCB_Type, BFAR, 0x038);
VELA_REG_OFFSET(SCB_Type, CPACR, 0x088);

#define SCB_ICSR_PENDNMISET_Pos 31U
#define SCB_ICSR_PENDNMISET_Msk (1U << SCB_ICSR_PENDNMISET_Pos)
#define SCB_ICSR_PENDSVSET_Pos 28U
#define SCB_ICSR_PENDSVSET_Msk (1U << SCB_ICSR_PENDSVSET_Pos)
/* Pending bits come in set and clear pairs where only a written 1 acts. A plain store of one mask
   is enough; OR-ing into ICSR could write back a pending bit that was read as 1. */
#define SCB_ICSR_PENDSVCLR_Pos 27U
#define SCB_ICSR_PENDSVCLR_Msk (1U << SCB_ICSR_PENDSVCLR_Pos)
#define SCB_ICSR_PENDSTSET_Pos 26U
#define SCB_ICSR_PENDSTSET_Msk (1U << SCB_ICSR_PENDSTSET_Pos)
#define SCB_ICSR_PENDSTCLR_Pos 25U
#define SCB_ICSR_PENDSTCLR_Msk (1U << SCB_ICSR_PENDSTCLR_Pos)
#define SCB_ICSR_ISRPENDING_Pos 22U
#define SCB_ICSR_ISRPENDING_Msk (1U << SCB_ICSR_ISRPENDING_Pos)
#define SCB_ICSR_VECTPENDING_Pos 12U
#define SCB_ICSR_VECTPENDING_Msk (0x1FFU << SCB_ICSR_VECTPENDING_Pos)
#define SCB_ICSR_RETTOBASE_Pos 11U
#define SCB_ICSR_RETTOBASE_Msk (1U << SCB_ICSR_RETTOBASE_Pos)
#define SCB_ICSR_VECTACTIVE_Pos 0U
/* Number of the running exception, 0 in thread mode. External interrupts start at 16, so interrupt
   n shows here as n + 16. */
#define SCB_ICSR_VECTACTIVE_Msk (0x1FFU << SCB_ICSR_VECTACTIVE_Pos)

#define SCB_VTOR_TBLOFF_Pos 7U
/* The low seven bits are not part of the address, so a vector table must be aligned to at least
   128 bytes; a larger table needs a larger alignment. */
#define SCB_VTOR_TBLOFF_Msk (0x1FFFFFFU << SCB_VTOR_TBLOFF_Pos)

#define SCB_AIRCR_VECTKEY_Pos 16U
/* The core ignores a write to AIRCR that lacks the key in these bits. Reads return a different
   value there, hence the second name for the same field, and the read value must be replaced
   before writing back. */
#define SCB_AIRCR_VECTKEY_Msk (0xFFFFU << SCB_AIRCR_VECTKEY_Pos)
#define SCB_AIRCR_VECTKEYSTAT_Pos 16U
#define SCB_AIRCR_VECTKEYSTAT_Msk (0xFFFFU << SCB_AIRCR_VECTKEYSTAT_Pos)
#define SCB_AIRCR_ENDIANESS_Pos 15U
#define SCB_AIRCR_ENDIANESS_Msk (1U << SCB_AIRCR_ENDIANESS_Pos)
#define SCB_AIRCR_PRIS_Pos 14U
#define SCB_AIRCR_PRIS_Msk (1U << SCB_AIRCR_PRIS_Pos)
#define SCB_AIRCR_BFHFNMINS_Pos 13U
#define SCB_AIRCR_BFHFNMINS_Msk (1U << SCB_AIRCR_BFHFNMINS_Pos)
#define SCB_AIRCR_PRIGROUP_Pos 8U
#define SCB_AIRCR_PRIGROUP_Msk (7U << SCB_AIRCR_PRIGROUP_Pos)
#define SCB_AIRCR_SYSRESETREQS_Pos 3U
#define SCB_AIRCR_SYSRESETREQS_Msk (1U << SCB_AIRCR_SYSRESETREQS_Pos)
#define SCB_AIRCR_SYSRESETREQ_Pos 2U
#define SCB_AIRCR_SYSRESETREQ_Msk (1U << SCB_AIRCR_SYSRESETREQ_Pos)
#define SCB_AIRCR_VECTCLRACTIVE_Pos 1U
#define SCB_AIRCR_VECTCLRACTIVE_Msk (1U << SCB_AIRCR_VECTCLRACTIVE_Pos)

#define SCB_SCR_SEVONPEND_Pos 4U
#define SCB_SCR_SEVONPEND_Msk (1U << SCB_SCR_SEVONPEND_Pos)
#define SCB_SCR_SLEEPDEEP_Pos 2U
/* Selects deep sleep instead of sleep for the next WFI or WFE; it does not itself put the core to
   sleep. */
#define SCB_SCR_SLEEPDEEP_Msk (1U << SCB_SCR_SLEEPDEEP_Pos)
#define SCB_SCR_SLEEPONEXIT_Pos 1U
#define SCB_SCR_SLEEPONEXIT_Msk (1U << SCB_SCR_SLEEPONEXIT_Pos)

#define SCB_CCR_STKOFHFNMIGN_Pos 10U
#define SCB_CCR_STKOFHFNMIGN_Msk (1U << SCB_CCR_STKOFHFNMIGN_Pos)
#define SCB_CCR_DIV_0_TRP_Pos 4U
#define SCB_CCR_DIV_0_TRP_Msk (1U << SCB_CCR_DIV_0_TRP_Pos)
#define SCB_CCR_UNALIGN_TRP_Pos 3U
#define SCB_CCR_UNALIGN_TRP_Msk (1U << SCB_CCR_UNALIGN_TRP_Pos)

#define SCB_SHCSR_HARDFAULTPENDED_Pos 21U
#define SCB_SHCSR_HARDFAULTPENDED_Msk (1U << SCB_SHCSR_HARDFAULTPENDED_Pos)
#define SCB_SHCSR_SECUREFAULTPENDED_Pos 20U
#define SCB_SHCSR_SECUREFAULTPENDED_Msk (1U << SCB_SHCSR_SECUREFAULTPENDED_Pos)
#define SCB_SHCSR_SECUREFAULTENA_Pos 19U
#define SCB_SHCSR_SECUREFAULTENA_Msk (1U << SCB_SHCSR_SECUREFAULTENA_Pos)
#define SCB_SHCSR_USGFAULTENA_Pos 18U
#define SCB_SHCSR_USGFAULTENA_Msk (1U << SCB_SHCSR_USGFAULTENA_Pos)
#define SCB_SHCSR_BUSFAULTENA_Pos 17U
#define SCB_SHCSR_BUSFAULTENA_Msk (1U << SCB_SHCSR_BUSFAULTENA_Pos)
#define SCB_SHCSR_MEMFAULTENA_Pos 16U
#define SCB_SHCSR_MEMFAULTENA_Msk (1U << SCB_SHCSR_MEMFAULTENA_Pos)
#define SCB_SHCSR_SVCALLPENDED_Pos 15U
#define SCB_SHCSR_SVCALLPENDED_Msk (1U << SCB_SHCSR_SVCALLPENDED_Pos)
#define SCB_SHCSR_BUSFAULTPENDED_Pos 14U
#define SCB_SHCSR_BUSFAULTPENDED_Msk (1U << SCB_SHCSR_BUSFAULTPENDED_Pos)
#define SCB_SHCSR_MEMFAULTPENDED_Pos 13U
#define SCB_SHCSR_MEMFAULTPENDED_Msk (1U << SCB_SHCSR_MEMFAULTPENDED_Pos)
#define SCB_SHCSR_USGFAULTPENDED_Pos 12U
#define SCB_SHCSR_USGFAULTPENDED_Msk (1U << SCB_SHCSR_USGFAULTPENDED_Pos)
#define SCB_SHCSR_SYSTICKACT_Pos 11U
#define SCB_SHCSR_SYSTICKACT_Msk (1U << SCB_SHCSR_SYSTICKACT_Pos)
#define SCB_SHCSR_PENDSVACT_Pos 10U
#define SCB_SHCSR_PENDSVACT_Msk (1U << SCB_SHCSR_PENDSVACT_Pos)
#define SCB_SHCSR_MONITORACT_Pos 8U
#define SCB_SHCSR_MONITORACT_Msk (1U << SCB_SHCSR_MONITORACT_Pos)
#define SCB_SHCSR_SVCALLACT_Pos 7U
#define SCB_SHCSR_SVCALLACT_Msk (1U << SCB_SHCSR_SVCALLACT_Pos)
#define SCB_SHCSR_NMIACT_Pos 5U
#define SCB_SHCSR_NMIACT_Msk (1U << SCB_SHCSR_NMIACT_Pos)
#define SCB_SHCSR_SECUREFAULTACT_Pos 4U
#define SCB_SHCSR_SECUREFAULTACT_Msk (1U << SCB_SHCSR_SECUREFAULTACT_Pos)
#define SCB_SHCSR_USGFAULTACT_Pos 3U
#define SCB_SHCSR_USGFAULTACT_Msk (1U << SCB_SHCSR_USGFAULTACT_Pos)
#define SCB_SHCSR_HARDFAULTACT_Pos 2U
#define SCB_SHCSR_HARDFAULTACT_Msk (1U << SCB_SHCSR_HARDFAULTACT_Pos)
#define SCB_SHCSR_BUSFAULTACT_Pos 1U
#define SCB_SHCSR_BUSFAULTACT_Msk (1U << SCB_SHCSR_BUSFAULTACT_Pos)
#define SCB_SHCSR_MEMFAULTACT_Pos 0U
#define SCB_SHCSR_MEMFAULTACT_Msk (1U << SCB_SHCSR_MEMFAULTACT_Pos)

/* CFSR: memory management (byte 0), bus (byte 1), usage (halfword 1) fault status */
#define SCB_CFSR_USGFAULTSR_Pos 16U
/* The flag positions below count from bit 0 of the whole 32-bit register: divide by zero is bit 9
   of the usage halfword, so 16 + 9 = 25. Flags are cleared by writing 1 to them. */
#define SCB_CFSR_USGFAULTSR_Msk (0xFFFFU << SCB_CFSR_USGFAULTSR_Pos)
#define SCB_CFSR_BUSFAULTSR_Pos 8U
#define SCB_CFSR_BUSFAULTSR_Msk (0xFFU << SCB_CFSR_BUSFAULTSR_Pos)
#define SCB_CFSR_MEMFAULTSR_Pos 0U
#define SCB_CFSR_MEMFAULTSR_Msk (0xFFU << SCB_CFSR_MEMFAULTSR_Pos)
#define SCB_CFSR_MMARVALID_Pos 7U
/* MMFAR holds a meaningful address only while this bit is set; BFARVALID plays the same part for
   BFAR. */
#define SCB_CFSR_MMARVALID_Msk (1U << SCB_CFSR_MMARVALID_Pos)
#define SCB_CFSR_MLSPERR_Pos 5U
#define SCB_CFSR_MLSPERR_Msk (1U << SCB_CFSR_MLSPERR_Pos)
#define SCB_CFSR_MSTKERR_Pos 4U
#define SCB_CFSR_MSTKERR_Msk (1U << SCB_CFSR_MSTKERR_Pos)
#define SCB_CFSR_MUNSTKERR_Pos 3U
#define SCB_CFSR_MUNSTKERR_Msk (1U << SCB_CFSR_MUNSTKERR_Pos)
#define SCB_CFSR_DACCVIOL_Pos 1U
#define SCB_CFSR_DACCVIOL_Msk (1U << SCB_CFSR_DACCVIOL_Pos)
#define SCB_CFSR_IACCVIOL_Pos 0U
#define SCB_CFSR_IACCVIOL_Msk (1U << SCB_CFSR_IACCVIOL_Pos)
#define SCB_CFSR_BFARVALID_Pos 15U
#define SCB_CFSR_BFARVALID_Msk (1U << SCB_CFSR_BFARVALID_Pos)
#define SCB_CFSR_LSPERR_Pos 13U
#define SCB_CFSR_LSPERR_Msk (1U << SCB_CFSR_LSPERR_Pos)
#define SCB_CFSR_STKERR_Pos 12U
#define SCB_CFSR_STKERR_Msk (1U << SCB_CFSR_STKERR_Pos)
#define SCB_CFSR_UNSTKERR_Pos 11U
#define SCB_CFSR_UNSTKERR_Msk (1U << SCB_CFSR_UNSTKERR_Pos)
#define SCB_CFSR_IMPRECISERR_Pos 10U
/* An imprecise bus error is reported after the core has moved on, so the stacked program counter
   need not point at the access that failed and BFAR does not give its address. */
#define SCB_CFSR_IMPRECISERR_Msk (1U << SCB_CFSR_IMPRECISERR_Pos)
#define SCB_CFSR_PRECISERR_Pos 9U
#define SCB_CFSR_PRECISERR_Msk (1U << SCB_CFSR_PRECISERR_Pos)
#define SCB_CFSR_IBUSERR_Pos 8U
#define SCB_CFSR_IBUSERR_Msk (1U << SCB_CFSR_IBUSERR_Pos)
#define SCB_CFSR_DIVBYZERO_Pos 25U
#define SCB_CFSR_DIVBYZERO_Msk (1U << SCB_CFSR_DIVBYZERO_Pos)
#define SCB_CFSR_UNALIGNED_Pos 24U
#define SCB_CFSR_UNALIGNED_Msk (1U << SCB_CFSR_UNALIGNED_Pos)
#define SCB_CFSR_STKOF_Pos 20U
#define SCB_CFSR_STKOF_Msk (1U << SCB_CFSR_STKOF_Pos)
#define SCB_CFSR_NOCP_Pos 19U
#define SCB_CFSR_NOCP_Msk (1U << SCB_CFSR_NOCP_Pos)
#define SCB_CFSR_INVPC_Pos 18U
#define SCB_CFSR_INVPC_Msk (1U << SCB_CFSR_INVPC_Pos)
#define SCB_CFSR_INVSTATE_Pos 17U
#define SCB_CFSR_INVSTATE_Msk (1U << SCB_CFSR_INVSTATE_Pos)
#define SCB_CFSR_UNDEFINSTR_Pos 16U
#define SCB_CFSR_UNDEFINSTR_Msk (1U << SCB_CFSR_UNDEFINSTR_Pos)

#define SCB_HFSR_DEBUGEVT_Pos 31U
#define SCB_HFSR_DEBUGEVT_Msk (1U << SCB_HFSR_DEBUGEVT_Pos)
#define SCB_HFSR_FORCED_Pos 30U
/* Set when a configurable fault was escalated to a hard fault; the actual cause is then found in
   CFSR. */
#define SCB_HFSR_FORCED_Msk (1U << SCB_HFSR_FORCED_Pos)
#define SCB_HFSR_VECTTBL_Pos 1U
#define SCB_HFSR_VECTTBL_Msk (1U << SCB_HFSR_VECTTBL_Pos)

#define SCB_CPACR_CP10_Pos 20U
/* The FPU is covered by CP10 and CP11 together, and both fields must hold the same value: full
   access means setting both masks. */
#define SCB_CPACR_CP10_Msk (3U << SCB_CPACR_CP10_Pos)
#define SCB_CPACR_CP11_Pos 22U
#define SCB_CPACR_CP11_Msk (3U << SCB_CPACR_CP11_Pos)

/* ---- MPU, Armv8-M (0xE000ED90) -------------------------------------------------------------- */
typedef struct {
    VelaReg32 TYPE;
    VelaReg32 CTRL;
    VelaReg32 RNR;
    VelaReg32 RBAR;
    VelaReg32 RLAR;
    /* The A1 to A3 pairs reach the neighbours of the region chosen in RNR, replacing its low two
       bits with 1 to 3. With RNR at 4, they address regions 5, 6 and 7, so four regions can be
       loaded after one RNR write. */
    VelaReg32 RBAR_A1;
    VelaReg32 RLAR_A1;
    VelaReg32 RBAR_A2;
    VelaReg32 RLAR_A2;
    VelaReg32 RBAR_A3;
    VelaReg32 RLAR_A3;
    /* Covers offset 0x2C, between RLAR_A3 at 0x28 and MAIR0 at 0x30. */
    uint32_t RESERVED0[1];
    VelaReg32 MAIR0;
    VelaReg32 MAIR1;
} MPU_Type;
VELA_REG_OFFSET(MPU_Type, RBAR, 0x0C);
VELA_REG_OFFSET(MPU_Type, RLAR_A3, 0x28);
VELA_REG_OFFSET(MPU_Type, MAIR0, 0x30);
VELA_REG_OFFSET(MPU_Type, MAIR1, 0x34);

#define MPU_TYPE_DREGION_Pos 8U
#define MPU_TYPE_DREGION_Msk (0xFFU << MPU_TYPE_DREGION_Pos)
#define MPU_CTRL_PRIVDEFENA_Pos 2U
/* Lets privileged code fall back on the default memory map outside the regions. Without it,
   enabling the MPU makes such accesses fault. */
#define MPU_CTRL_PRIVDEFENA_Msk (1U << MPU_CTRL_PRIVDEFENA_Pos)
#define MPU_CTRL_HFNMIENA_Pos 1U
#define MPU_CTRL_HFNMIENA_Msk (1U << MPU_CTRL_HFNMIENA_Pos)
#define MPU_CTRL_ENABLE_Pos 0U
#define MPU_CTRL_ENABLE_Msk (1U << MPU_CTRL_ENABLE_Pos)
#define MPU_RNR_REGION_Pos 0U
#define MPU_RNR_REGION_Msk (0xFFU << MPU_RNR_REGION_Pos)
#define MPU_RBAR_BASE_Pos 5U
/* Bases have a 32-byte granularity, as the low five bits of the register carry the sharing,
   permission and execute-never fields. */
#define MPU_RBAR_BASE_Msk (0x7FFFFFFU << MPU_RBAR_BASE_Pos)
#define MPU_RBAR_SH_Pos 3U
#define MPU_RBAR_SH_Msk (3U << MPU_RBAR_SH_Pos)
#define MPU_RBAR_AP_Pos 1U
#define MPU_RBAR_AP_Msk (3U << MPU_RBAR_AP_Pos)
#define MPU_RBAR_XN_Pos 0U
#define MPU_RBAR_XN_Msk (1U << MPU_RBAR_XN_Pos)
#define MPU_RLAR_LIMIT_Pos 5U
/* The limit is inclusive and its low five bits count as ones: a region ending at 0x200000FF stores
   0x200000E0 here. */
#define MPU_RLAR_LIMIT_Msk (0x7FFFFFFU << MPU_RLAR_LIMIT_Pos)
#define MPU_RLAR_AttrIndx_Pos 1U
/* Picks one of eight attribute bytes: indexes 0 to 3 are in MAIR0 and 4 to 7 in MAIR1, so index 5
   is byte 1 of MAIR1. */
#define MPU_RLAR_AttrIndx_Msk (7U << MPU_RLAR_AttrIndx_Pos)
#define MPU_RLAR_EN_Pos 0U
#define MPU_RLAR_EN_Msk (1U << MPU_RLAR_EN_Pos)

/* RBAR access permissions (AP field values) */
#define ARM_MPU_AP_RW_PRIV 0U /* read-write, privileged only */
#define ARM_MPU_AP_RW_ANY 1U  /* read-write, any privilege */
#define ARM_MPU_AP_RO_PRIV 2U /* read-only, privileged only */
#define ARM_MPU_AP_RO_ANY 3U  /* read-only, any privilege */
/* MAIR attribute encodings used here */
#define ARM_MPU_ATTR_DEVICE_nGnRnE 0x00U
#define ARM_MPU_ATTR_NORMAL_NON_CACHEABLE 0x44U

/* ---- debug control block (0xE000EDF0) ------------------------------------------------------- */
typedef struct {
    VelaReg32 DHCSR;
    VelaReg32 DCRSR;
    VelaReg32 DCRDR;
    VelaReg32 DEMCR;
    uint32_t RESERVED0[1];
    VelaReg32 DAUTHCTRL;
    VelaReg32 DSCSR;
} DCB_Type;
VELA_REG_OFFSET(DCB_Type, DEMCR, 0x0C);
VELA_REG_OFFSET(DCB_Type, DSCSR, 0x18);
/* Both names share one struct and one base address, so code using either reaches the same
   registers. */
typedef DCB_Type CoreDebug_Type;

#define DCB_DHCSR_DBGKEY_Pos 16U
/* Writes need the key in the upper halfword, while reads return status bits such as S_HALT and
   S_REGRDY there. A value read back must therefore have its upper half replaced before it is
   written. */
#define DCB_DHCSR_DBGKEY_Msk (0xFFFFU << DCB_DHCSR_DBGKEY_Pos)
#define DCB_DHCSR_S_HALT_Pos 17U
#define DCB_DHCSR_S_HALT_Msk (1U << DCB_DHCSR_S_HALT_Pos)
#define DCB_DHCSR_S_REGRDY_Pos 16U
#define DCB_DHCSR_S_REGRDY_Msk (1U << DCB_DHCSR_S_REGRDY_Pos)
#define DCB_DHCSR_C_MASKINTS_Pos 3U
#define DCB_DHCSR_C_MASKINTS_Msk (1U << DCB_DHCSR_C_MASKINTS_Pos)
#define DCB_DHCSR_C_STEP_Pos 2U
#define DCB_DHCSR_C_STEP_Msk (1U << DCB_DHCSR_C_STEP_Pos)
#define DCB_DHCSR_C_HALT_Pos 1U
#define DCB_DHCSR_C_HALT_Msk (1U << DCB_DHCSR_C_HALT_Pos)
#define DCB_DHCSR_C_DEBUGEN_Pos 0U
#define DCB_DHCSR_C_DEBUGEN_Msk (1U << DCB_DHCSR_C_DEBUGEN_Pos)
#define DCB_DEMCR_TRCENA_Pos 24U
/* Gates the trace units; set it before using DWT, or the cycle counter does not run. */
#define DCB_DEMCR_TRCENA_Msk (1U << DCB_DEMCR_TRCENA_Pos)
#define DCB_DEMCR_MON_EN_Pos 16U
#define DCB_DEMCR_MON_EN_Msk (1U << DCB_DEMCR_MON_EN_Pos)
#define DCB_DEMCR_VC_CORERESET_Pos 0U
#define DCB_DEMCR_VC_CORERESET_Msk (1U << DCB_DEMCR_VC_CORERESET_Pos)

#define CoreDebug_DHCSR_C_DEBUGEN_Pos DCB_DHCSR_C_DEBUGEN_Pos
#define CoreDebug_DHCSR_C_DEBUGEN_Msk DCB_DHCSR_C_DEBUGEN_Msk
#define CoreDebug_DHCSR_C_HALT_Msk DCB_DHCSR_C_HALT_Msk
#define CoreDebug_DHCSR_DBGKEY_Pos DCB_DHCSR_DBGKEY_Pos
#define CoreDebug_DEMCR_TRCENA_Pos DCB_DEMCR_TRCENA_Pos
#define CoreDebug_DEMCR_TRCENA_Msk DCB_DEMCR_TRCENA_Msk
#define CoreDebug_DEMCR_MON_EN_Pos DCB_DEMCR_MON_EN_Pos
#define CoreDebug_DEMCR_MON_EN_Msk DCB_DEMCR_MON_EN_Msk

/* ---- DWT (0xE0001000) ----------------------------------------------------------------------- */
typedef struct {
    VelaReg32 CTRL;
    /* Free-running 32-bit count that wraps to zero. An unsigned difference of two readings stays
       right over one wrap: 0x10 - 0xFFFFFFF0 = 0x20. */
    VelaReg32 CYCCNT;
    VelaReg32 CPICNT;
    VelaReg32 EXCCNT;
    VelaReg32 SLEEPCNT;
    VelaReg32 LSUCNT;
    VelaReg32 FOLDCNT;
    VelaReg32 PCSR;
} DWT_Type;
VELA_REG_OFFSET(DWT_Type, CYCCNT, 0x04);
VELA_REG_OFFSET(DWT_Type, PCSR, 0x1C);

#define DWT_CTRL_NUMCOMP_Pos 28U
#define DWT_CTRL_NUMCOMP_Msk (0xFU << DWT_CTRL_NUMCOMP_Pos)
#define DWT_CTRL_NOCYCCNT_Pos 25U
/* Inverted sense: 1 means the core has no cycle counter. */
#define DWT_CTRL_NOCYCCNT_Msk (1U << DWT_CTRL_NOCYCCNT_Pos)
#define DWT_CTRL_CYCCNTENA_Pos 0U
#define DWT_CTRL_CYCCNTENA_Msk (1U << DWT_CTRL_CYCCNTENA_Pos)

/* ---- FPU control (0xE000EF30) --------------------------------------------------------------- */
typedef struct {
    uint32_t RESERVED0[1];
    VelaReg32 FPCCR;
    VelaReg32 FPCAR;
    VelaReg32 FPDSCR;
    VelaReg32 MVFR0;
    VelaReg32 MVFR1;
    VelaReg32 MVFR2;
} FPU_Type;
VELA_REG_OFFSET(FPU_Type, FPCCR, 0x04);
VELA_REG_OFFSET(FPU_Type, FPDSCR, 0x0C);

#define FPU_FPCCR_ASPEN_Pos 31U
/* Makes the core reserve room for the floating-point registers on exception entry when the
   interrupted code used them; LSPEN delays the actual saving until the handler executes a
   floating-point instruction. */
#define FPU_FPCCR_ASPEN_Msk (1U << FPU_FPCCR_ASPEN_Pos)
#define FPU_FPCCR_LSPEN_Pos 30U
#define FPU_FPCCR_LSPEN_Msk (1U << FPU_FPCCR_LSPEN_Pos)

/* ---- base addresses -------------------------------------------------------------------------- */
#define SCS_BASE (0xE000E000U)
#define DWT_BASE (0xE0001000U)
/* The blocks adjoin in the system control space: SCB ends at 0xD00 + 0x90, exactly where the MPU
   begins. */
#define SysTick_BASE (SCS_BASE + 0x0010U)
#define NVIC_BASE (SCS_BASE + 0x0100U)
#define SCB_BASE (SCS_BASE + 0x0D00U)
#define MPU_BASE (SCS_BASE + 0x0D90U)
#define DCB_BASE (SCS_BASE + 0x0DF0U)
#define CoreDebug_BASE DCB_BASE
#define FPU_BASE (SCS_BASE + 0x0F30U)

/* On the device a member access through this pointer is the bus access itself. On the host the
   member is a proxy whose own address is passed to the simulator, so the same constant serves
   both. */
#define SysTick ((SysTick_Type*)SysTick_BASE)
#define NVIC ((NVIC_Type*)NVIC_BASE)
#define SCB ((SCB_Type*)SCB_BASE)
#define MPU ((MPU_Type*)MPU_BASE)
#define DCB ((DCB_Type*)DCB_BASE)
#define CoreDebug ((CoreDebug_Type*)CoreDebug_BASE)
#define DWT ((DWT_Type*)DWT_BASE)
#define FPU ((FPU_Type*)FPU_BASE)

/* ---- NVIC and SysTick helpers -------------------------------------------------------------- */
#define NVIC_PRIORITYGROUP_0 0x7U /* 0 bits preemption, 4 bits sub-priority */
/* A group value g leaves 7 - g bits for preemption, capped at the four implemented: 6 gives one
   preemption bit and three sub-priority bits. */
#define NVIC_PRIORITYGROUP_1 0x6U
#define NVIC_PRIORITYGROUP_2 0x5U
#define NVIC_PRIORITYGROUP_3 0x4U
#define NVIC_PRIORITYGROUP_4 0x3U /* 4 bits preemption, 0 bits sub-priority */

/* Changes only the split between preemption and sub-priority; priority bytes already stored keep
   their bits but are read by the new split. Set the grouping before encoding priorities with it. */
static inline void NVIC_SetPriorityGrouping(uint32_t group) {
    uint32_t v = SCB->AIRCR;
    /* The key field must go too, since it reads back as something other than the key and OR-ing
       over it would spoil the write. */
    v &= ~(SCB_AIRCR_VECTKEY_Msk | SCB_AIRCR_PRIGROUP_Msk);
    v |= (0x5FAU << SCB_AIRCR_VECTKEY_Pos) | ((group & 7U) << SCB_AIRCR_PRIGROUP_Pos);
    SCB->AIRCR = v;
}

static inline uint32_t NVIC_GetPriorityGrouping(void) {
    return (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) >> SCB_AIRCR_PRIGROUP_Pos;
}

/* System exceptions have negative numbers and no enable bit in the NVIC, so they are ignored here. */
static inline void NVIC_EnableIRQ(IRQn_Type irqn) {
    if ((int32_t)irqn >= 0) {
        /* Orders earlier memory writes before the enable, so that a handler which runs at once
           finds the data prepared for it. */
        __DMB();
        /* Number 37 gives word 37 >> 5 = 1 and bit 37 & 31 = 5. */
        NVIC->ISER[(uint32_t)irqn >> 5] = 1U << ((uint32_t)irqn & 0x1FU);
        __DMB();
    }
}

static inline uint32_t NVIC_GetEnableIRQ(IRQn_Type irqn) {
    if ((int32_t)irqn < 0)
        return 0;
    /* Reading the set-enable register returns the current enable state, shifted down to give 0 or
       1. */
    return (NVIC->ISER[(uint32_t)irqn >> 5] >> ((uint32_t)irqn & 0x1FU)) & 1U;
}

static inline void NVIC_DisableIRQ(IRQn_Type irqn) {
    if ((int32_t)irqn >= 0) {
        NVIC->ICER[(uint32_t)irqn >> 5] = 1U << ((uint32_t)irqn & 0x1FU);
        /* The DSB waits for the disable to reach the NVIC and the ISB discards instructions
           already fetched, so the handler cannot start after this function returns. The pending
           state is left alone. */
        __DSB();
        __ISB();
    }
}

/* Returns 0 for system exceptions whatever their state; their pending bits are in ICSR and SHCSR. */
static inline uint32_t NVIC_GetPendingIRQ(IRQn_Type irqn) {
    if ((int32_t)irqn < 0)
        return 0;
    return (NVIC->ISPR[(uint32_t)irqn >> 5] >> ((uint32_t)irqn & 0x1FU)) & 1U;
}

/* A pended interrupt runs only once it is enabled and its priority allows; while disabled it
   simply stays pending. */
static inline void NVIC_SetPendingIRQ(IRQn_Type irqn) {
    if ((int32_t)irqn >= 0)
        NVIC->ISPR[(uint32_t)irqn >> 5] = 1U << ((uint32_t)irqn & 0x1FU);
}

/* Clears only the NVIC's latch. A peripheral that still asserts its request makes the interrupt
   pending again, so clear the source first. */
static inline void NVIC_ClearPendingIRQ(IRQn_Type irqn) {
    if ((int32_t)irqn >= 0)
        NVIC->ICPR[(uint32_t)irqn >> 5] = 1U << ((uint32_t)irqn & 0x1FU);
}

/* An interrupt counts as active from handler entry to exit, including while a more urgent one has
   preempted it. */
static inline uint32_t NVIC_GetActive(IRQn_Type irqn) {
    if ((int32_t)irqn < 0)
        return 0;
    return (NVIC->IABR[(uint32_t)irqn >> 5] >> ((uint32_t)irqn & 0x1FU)) & 1U;
}

/* priority: 0 (highest) .. 15; system exceptions (negative irqn) use SHPR */
static inline void NVIC_SetPriority(IRQn_Type irqn, uint32_t priority) {
    /* Only the top four bits of a priority byte are implemented: 5 is stored as 0x50. Larger
       arguments lose their high bits, so 17 becomes 0x10, the same as priority 1. */
    uint8_t field = (uint8_t)((priority << (8U - __NVIC_PRIO_BITS)) & 0xFFU);
    if ((int32_t)irqn >= 0) {
        NVIC->IPR[(uint32_t)irqn] = field;
    } else {
        /* The low four bits of a negative number are its exception number: -1 gives 15 and index
           11. Valid inputs are -12 to -1; below that the index leaves the array. */
        SCB->SHPR[((uint32_t)irqn & 0xFU) - 4U] = field;
    }
}

/* Undoes the shift of NVIC_SetPriority, turning a stored 0x50 back into 5. The inner cast reads
   the register once as a plain byte. */
static inline uint32_t NVIC_GetPriority(IRQn_Type irqn) {
    if ((int32_t)irqn >= 0)
        return (uint32_t)(uint8_t)NVIC->IPR[(uint32_t)irqn] >> (8U - __NVIC_PRIO_BITS);
    return (uint32_t)(uint8_t)SCB->SHPR[((uint32_t)irqn & 0xFU) - 4U] >> (8U - __NVIC_PRIO_BITS);
}

/* Packs both parts into the 0 to 15 value NVIC_SetPriority expects. With group 5, each part has
   two bits, so preempt 1 and sub 3 give (1 << 2) | 3 = 7. Pass the group that is in force, or the
   core will split the value differently. */
static inline uint32_t NVIC_EncodePriority(uint32_t group, uint32_t preempt, uint32_t sub) {
    uint32_t g = group & 7U;
    uint32_t preempt_bits = ((7U - g) > __NVIC_PRIO_BITS) ? __NVIC_PRIO_BITS : (7U - g);
    /* For groups 3 to 6, g - 7 wraps below zero and adding 4 wraps it back: group 5 gives 2.
       Groups below 3 would go negative and get 0. */
    uint32_t sub_bits = ((g + __NVIC_PRIO_BITS) < 7U) ? 0U : ((g - 7U) + __NVIC_PRIO_BITS);
    /* Bits that do not fit are dropped, not clamped: preempt 5 in a two-bit field becomes 1. */
    return ((preempt & ((1U << preempt_bits) - 1U)) << sub_bits) | (sub & ((1U << sub_bits) - 1U));
}

/* Inverse of NVIC_EncodePriority for the same group: 7 with group 5 yields preempt 1 and sub 3.
   Both results are written unconditionally, so neither pointer may be null. */
static inline void
NVIC_DecodePriority(uint32_t priority, uint32_t group, uint32_t* preempt, uint32_t* sub) {
    uint32_t g = group & 7U;
    uint32_t preempt_bits = ((7U - g) > __NVIC_PRIO_BITS) ? __NVIC_PRIO_BITS : (7U - g);
    uint32_t sub_bits = ((g + __NVIC_PRIO_BITS) < 7U) ? 0U : ((g - 7U) + __NVIC_PRIO_BITS);
    *preempt = (priority >> sub_bits) & ((1U << preempt_bits) - 1U);
    *sub = priority & ((1U << sub_bits) - 1U);
}

static inline __attribute__((noreturn)) void NVIC_SystemReset(void) {
    /* Lets outstanding memory writes finish before the reset can cut them off. */
    __DSB();
    /* Writes the key with the request and carries the current priority grouping over, as a plain
       store would otherwise set it to 0. */
    SCB->AIRCR = (0x5FAU << SCB_AIRCR_VECTKEY_Pos) | (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) |
                 SCB_AIRCR_SYSRESETREQ_Msk;
    __DSB();
    /* The reset takes effect some cycles after the request; the loop keeps the core from running
       on into the caller's code. */
    for (;;) {
        __NOP();
    }
}

/* SysTick interrupt every `ticks` core clocks at the lowest priority; 1 when ticks is too large. */
static inline uint32_t SysTick_Config(uint32_t ticks) {
    /* Zero ticks wraps to 0xFFFFFFFF and is rejected by the same test; the largest accepted value
       is 16777216. A refused call leaves the timer as it was. */
    if ((ticks - 1U) > SysTick_LOAD_RELOAD_Msk)
        return 1U;
    /* The counter passes through zero, so a period lasts LOAD + 1 clocks: 160000 ticks need
       159999. */
    SysTick->LOAD = ticks - 1U;
    NVIC_SetPriority(SysTick_IRQn, (1U << __NVIC_PRIO_BITS) - 1U);
    /* Any write clears the counter, so the first period starts from the new LOAD value and not
       from a leftover count. */
    SysTick->VAL = 0U;
    /* Comes last because it starts the timer, when reload, priority and count are already in
       place. CLKSOURCE selects the processor clock, which is why ticks are core clocks. */
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
    return 0U;
}

#ifdef __cplusplus
}
#endif
