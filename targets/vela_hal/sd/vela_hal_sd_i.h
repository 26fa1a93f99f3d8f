/* The SDMMC1 command layer: one function per command, each sending it and checking its
 * response; the result is a set of error bits (kSdErr*), 0 on success. Polls only; the time
 * limit of a command is the peripheral's own response time-out plus a safety margin. */
#pragma once

#include <stdint.h>

#include <stm32u5xx.h>

constexpr uint32_t kSdErrCmdCrcFail = 1u << 0;
constexpr uint32_t kSdErrDataCrcFail = 1u << 1;
constexpr uint32_t kSdErrCmdRspTimeout = 1u << 2;
constexpr uint32_t kSdErrDataTimeout = 1u << 3;
constexpr uint32_t kSdErrTxUnderrun = 1u << 4;
constexpr uint32_t kSdErrRxOverrun = 1u << 5;
constexpr uint32_t kSdErrAddrMisaligned = 1u << 6;
constexpr uint32_t kSdErrBlockLenErr = 1u << 7;
constexpr uint32_t kSdErrEraseSeqErr = 1u << 8;
constexpr uint32_t kSdErrBadEraseParam = 1u << 9;
constexpr uint32_t kSdErrWriteProtViolation = 1u << 10;
constexpr uint32_t kSdErrLockUnlockFailed = 1u << 11;
constexpr uint32_t kSdErrComCrcFailed = 1u << 12;
constexpr uint32_t kSdErrIllegalCmd = 1u << 13;
constexpr uint32_t kSdErrCardEccFailed = 1u << 14;
constexpr uint32_t kSdErrCcErr = 1u << 15;
constexpr uint32_t kSdErrGeneralUnknownErr = 1u << 16;
constexpr uint32_t kSdErrStreamReadUnderrun = 1u << 17;
constexpr uint32_t kSdErrStreamWriteOverrun = 1u << 18;
constexpr uint32_t kSdErrCidCsdOverwrite = 1u << 19;
constexpr uint32_t kSdErrWpEraseSkip = 1u << 20;
constexpr uint32_t kSdErrCardEccDisabled = 1u << 21;
constexpr uint32_t kSdErrEraseReset = 1u << 22;
constexpr uint32_t kSdErrAkeSeqErr = 1u << 23;
constexpr uint32_t kSdErrInvalidVoltRange = 1u << 24;
constexpr uint32_t kSdErrAddrOutOfRange = 1u << 25;
constexpr uint32_t kSdErrRequestNotApplicable = 1u << 26;
constexpr uint32_t kSdErrParam = 1u << 27;
constexpr uint32_t kSdErrUnsupportedFeature = 1u << 28;
constexpr uint32_t kSdErrBusy = 1u << 29;
constexpr uint32_t kSdErrDma = 1u << 30;
constexpr uint32_t kSdErrTimeout = 1u << 31;

/* Card status (R1) */
constexpr uint32_t kSdStatusLocked = 1u << 25;
constexpr uint32_t kSdStatusReadyForData = 1u << 8;
constexpr uint32_t kSdStatusSwitchError = 1u << 7;

/* Microseconds since an earlier reading of sdmmc_now_us (wraps with the cycle counter). */
uint32_t sdmmc_now_us(void);

uint32_t sdmmc_cmd_go_idle(void);                                /* CMD0 */
uint32_t sdmmc_cmd_op_cond(uint32_t arg, uint32_t* ocr);         /* CMD1 */
uint32_t sdmmc_cmd_send_cid(uint32_t cid[4]);                    /* CMD2 */
uint32_t sdmmc_cmd_set_rel_addr_mmc(uint16_t rca);               /* CMD3 (MMC) */
uint32_t sdmmc_cmd_set_rel_addr(uint16_t* rca);                  /* CMD3 (SD, R6) */
uint32_t sdmmc_cmd_switch(uint32_t arg);                         /* CMD6 (MMC, R1b) */
uint32_t sdmmc_cmd_switch_func(uint32_t arg);                    /* CMD6 (SD, 64-byte status) */
uint32_t sdmmc_cmd_select(uint32_t addr);                        /* CMD7 */
uint32_t sdmmc_cmd_oper_cond(void);                              /* CMD8 (SD, R7) */
uint32_t sdmmc_cmd_send_ext_csd(void);                           /* CMD8 (MMC, data) */
uint32_t sdmmc_cmd_send_csd(uint32_t addr, uint32_t csd[4]);     /* CMD9 */
uint32_t sdmmc_cmd_stop_transfer(void);                          /* CMD12 with CMDSTOP */
uint32_t sdmmc_cmd_send_status(uint32_t addr, uint32_t* status); /* CMD13 */
uint32_t sdmmc_cmd_block_length(uint32_t length);                /* CMD16 */
uint32_t sdmmc_cmd_read_single_block(uint32_t addr);             /* CMD17 */
uint32_t sdmmc_cmd_read_multi_block(uint32_t addr);              /* CMD18 */
uint32_t sdmmc_cmd_write_single_block(uint32_t addr);            /* CMD24 */
uint32_t sdmmc_cmd_write_multi_block(uint32_t addr);             /* CMD25 */
uint32_t sdmmc_cmd_app_command(uint32_t arg);                    /* CMD55 */
uint32_t sdmmc_cmd_bus_width(uint32_t width);                    /* ACMD6 */
uint32_t sdmmc_cmd_status_register(void);                        /* ACMD13 */
uint32_t sdmmc_cmd_app_op_cond(uint32_t arg, uint32_t* ocr);     /* ACMD41 */
uint32_t sdmmc_cmd_send_scr(void);                               /* ACMD51 */
