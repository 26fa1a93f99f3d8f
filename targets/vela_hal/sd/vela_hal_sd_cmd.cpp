/*
 * Runs SD and MMC commands on SDMMC1 by polling and turns the outcome into kSdErr bits, 0 for
 * success. The sdmmc_cmd functions choose an index, an argument and a response kind, and a helper
 * for that kind does the rest. The helpers start the command with send, wait in wait_end until the
 * command path is idle, then read the response registers. Those registers and the running count in
 * sdmmc_now_us are shared state, so commands must be issued one at a time.
 */
#include "vela_hal_sd_i.h"

#include <vela_hal_cpu.h>

namespace {

constexpr uint32_t kCmdTimeoutUs = 100000;
// One of these ends a command that expects a response. The busy flag is not among them, so the
// wait ends with the response even if the card then signals busy.
constexpr uint32_t kFlagsDone = SDMMC_STA_CCRCFAIL | SDMMC_STA_CTIMEOUT | SDMMC_STA_CMDREND;
constexpr uint32_t kStaticCmdFlags = SDMMC_STA_CCRCFAIL | SDMMC_STA_CTIMEOUT | SDMMC_STA_CMDREND |
                                     SDMMC_STA_CMDSENT | SDMMC_STA_BUSYD0END;

/* R1 error bits and their low-level codes */
struct R1Error {
    uint32_t status_bit;
    uint32_t error;
};
// Searched from the top, so with bits 31 and 22 both set only kSdErrAddrOutOfRange is reported.
// Status bits absent here, such as 25 (locked) and 7 (switch error), do not make a command fail.
constexpr R1Error kR1Errors[] = {
    {1u << 31, kSdErrAddrOutOfRange},
    {1u << 30, kSdErrAddrMisaligned},
    {1u << 29, kSdErrBlockLenErr},
    {1u << 28, kSdErrEraseSeqErr},
    {1u << 27, kSdErrBadEraseParam},
    {1u << 26, kSdErrWriteProtViolation},
    {1u << 24, kSdErrLockUnlockFailed},
    {1u << 23, kSdErrComCrcFailed},
    {1u << 22, kSdErrIllegalCmd},
    {1u << 21, kSdErrCardEccFailed},
    {1u << 20, kSdErrCcErr},
    {1u << 19, kSdErrGeneralUnknownErr},
    {1u << 18, kSdErrStreamReadUnderrun},
    {1u << 17, kSdErrStreamWriteOverrun},
    {1u << 16, kSdErrCidCsdOverwrite},
    {1u << 15, kSdErrWpEraseSkip},
    {1u << 14, kSdErrCardEccDisabled},
    {1u << 13, kSdErrEraseReset},
    {1u << 3, kSdErrAkeSeqErr},
};

void send(uint8_t index, uint32_t arg, uint32_t waitresp, uint32_t extra = 0) {
    // Flags left from the previous command would end the next wait_end at once, so they go first.
    SDMMC1->ICR = kStaticCmdFlags;
    SDMMC1->ARG = arg;
    // Writing CMD with CPSMEN starts the command, so ARG must already hold its argument.
    SDMMC1->CMD = index | (waitresp << SDMMC_CMD_WAITRESP_Pos) | extra | SDMMC_CMD_CPSMEN;
}

/* Waits for the end of the command; returns STA or 0 when the peripheral never ended it. */
uint32_t wait_end(uint32_t flags) {
    uint32_t start = sdmmc_now_us();
    for (uint32_t n = 1;; ++n) {
        uint32_t sta = SDMMC1->STA;
        // A flag alone is not enough: the next command may only be written once the command path
        // state machine has gone idle. The value returned is never 0 here, which leaves 0 free to
        // mean a time-out.
        if ((sta & flags) && !(sta & SDMMC_STA_CPSMACT))
            return sta;
        /* the limit is a safety net: look at the clock only now and then */
        if ((n & 15u) == 0 && sdmmc_now_us() - start > kCmdTimeoutUs)
            return 0;
    }
}

uint32_t no_response(uint8_t index, uint32_t arg) {
    send(index, arg, SDMMC_WAITRESP_NONE);
    // With no response to wait for, CMDSENT is the end flag and a time-out is the only possible
    // error.
    uint32_t sta = wait_end(SDMMC_STA_CMDSENT);
    SDMMC1->ICR = kStaticCmdFlags;
    return sta ? 0 : kSdErrTimeout;
}

/* Short response with CRC and the command index checked; the response word in *resp. */
uint32_t short_response(uint8_t index, uint32_t arg, uint32_t* resp, uint32_t extra = 0) {
    send(index, arg, SDMMC_WAITRESP_SHORT, extra);
    uint32_t sta = wait_end(kFlagsDone);
    if (!sta)
        return kSdErrTimeout;
    if (sta & SDMMC_STA_CTIMEOUT) {
        SDMMC1->ICR = SDMMC_ICR_CTIMEOUTC;
        return kSdErrCmdRspTimeout;
    }
    if (sta & SDMMC_STA_CCRCFAIL) {
        SDMMC1->ICR = SDMMC_ICR_CCRCFAILC;
        return kSdErrCmdCrcFail;
    }
    SDMMC1->ICR = kStaticCmdFlags;
    // The card echoes the command index; an answer to another command is reported like a damaged
    // one, and *resp stays untouched.
    if ((SDMMC1->RESPCMD & 0x3Fu) != index)
        return kSdErrCmdCrcFail;
    *resp = SDMMC1->RESP1;
    return 0;
}

uint32_t r1(uint8_t index, uint32_t arg, uint32_t* status = nullptr, uint32_t extra = 0) {
    uint32_t resp = 0;
    uint32_t err = short_response(index, arg, &resp, extra);
    if (err)
        return err;
    // The status word is handed out before its error bits are judged, so the caller has it even
    // when an error is returned.
    if (status)
        *status = resp;
    for (const R1Error& e : kR1Errors)
        if (resp & e.status_bit)
            return e.error;
    return 0;
}

/* A response whose CRC the caller judges (the command index is not checked); STA in *sta. */
uint32_t response(uint8_t index, uint32_t arg, uint32_t waitresp, uint32_t* sta) {
    send(index, arg, waitresp);
    *sta = wait_end(kFlagsDone);
    if (!*sta)
        return kSdErrTimeout;
    // *sta was saved beforehand, so the CRC flag is still there for the caller after this clear.
    SDMMC1->ICR = kStaticCmdFlags;
    if (*sta & SDMMC_STA_CTIMEOUT)
        return kSdErrCmdRspTimeout;
    return 0;
}

/* R3: the card sends no valid CRC, so a CRC failure is the expected outcome. */
uint32_t r3(uint8_t index, uint32_t arg, uint32_t* ocr) {
    uint32_t sta = 0;
    // sta is deliberately not looked at afterwards, because its CRC flag says nothing about an R3
    // response.
    uint32_t err = response(index, arg, SDMMC_WAITRESP_SHORT, &sta);
    if (err)
        return err;
    *ocr = SDMMC1->RESP1;
    return 0;
}

uint32_t r2(uint8_t index, uint32_t arg, uint32_t out[4]) {
    uint32_t sta = 0;
    uint32_t err = response(index, arg, SDMMC_WAITRESP_LONG, &sta);
    if (err)
        return err;
    if (sta & SDMMC_STA_CCRCFAIL)
        return kSdErrCmdCrcFail;
    // RESP1 holds the most significant word of the long response, so out[0] is the top 32 bits.
    out[0] = SDMMC1->RESP1;
    out[1] = SDMMC1->RESP2;
    out[2] = SDMMC1->RESP3;
    out[3] = SDMMC1->RESP4;
    return 0;
}

} // namespace

uint32_t sdmmc_now_us(void) {
    /* the cycle counter wraps every 27 s at 160 MHz: count its steps instead */
    static uint32_t last = 0;
    static uint64_t cycles = 0;
    uint32_t c = vela_hal_cpu_get_cycle_count();
    // The unsigned difference survives one wrap: from 0xFFFFFFF0 to 0x10 it gives 32 cycles. Calls
    // further apart than a full counter period lose whole periods.
    cycles += uint32_t(c - last);
    last = c;
    return uint32_t(cycles / vela_hal_cpu_get_cycles_per_us());
}

uint32_t sdmmc_cmd_go_idle(void) {
    return no_response(0, 0);
}
uint32_t sdmmc_cmd_op_cond(uint32_t arg, uint32_t* ocr) {
    return r3(1, arg, ocr);
}
uint32_t sdmmc_cmd_send_cid(uint32_t cid[4]) {
    return r2(2, 0, cid);
}
uint32_t sdmmc_cmd_set_rel_addr_mmc(uint16_t rca) {
    // The host chooses the address here and sends it in the upper half: rca 1 becomes 0x00010000.
    return r1(3, uint32_t(rca) << 16);
}
uint32_t sdmmc_cmd_set_rel_addr(uint16_t* rca) {
    uint32_t resp = 0;
    // r1 cannot be used: the upper half of this response is the address, and 0xAAAA0520 would read
    // as an out-of-range error from bit 31. Only bits 15 to 13 carry errors, and the address is
    // 0xAAAA.
    uint32_t err = short_response(3, 0, &resp);
    if (err)
        return err;
    if (resp & (1u << 15))
        return kSdErrComCrcFailed;
    if (resp & (1u << 14))
        return kSdErrIllegalCmd;
    if (resp & (1u << 13))
        return kSdErrGeneralUnknownErr;
    *rca = uint16_t(resp >> 16);
    return 0;
}
uint32_t sdmmc_cmd_switch(uint32_t arg) {
    return r1(6, arg);
}
uint32_t sdmmc_cmd_switch_func(uint32_t arg) {
    // CMDTRANS makes the command start the data path, which therefore has to be configured before
    // the call. The same holds for the other commands sent with this flag.
    return r1(6, arg, nullptr, SDMMC_CMD_CMDTRANS);
}
uint32_t sdmmc_cmd_select(uint32_t addr) {
    return r1(7, addr);
}
uint32_t sdmmc_cmd_oper_cond(void) {
    uint32_t resp = 0;
    uint32_t err = short_response(8, 0x1AA, &resp);
    if (err)
        return err;
    // The card must echo the argument in the low 12 bits; 0x000001AA passes, 0x000000AA does not.
    return (resp & 0xFFFu) == 0x1AA ? 0 : kSdErrUnsupportedFeature;
}
uint32_t sdmmc_cmd_send_ext_csd(void) {
    return r1(8, 0, nullptr, SDMMC_CMD_CMDTRANS);
}
uint32_t sdmmc_cmd_send_csd(uint32_t addr, uint32_t csd[4]) {
    return r2(9, addr, csd);
}
uint32_t sdmmc_cmd_stop_transfer(void) {
    // CMDSTOP also tells the data path to abort its transfer, which a plain CMD12 would not do.
    return r1(12, 0, nullptr, SDMMC_CMD_CMDSTOP);
}
uint32_t sdmmc_cmd_send_status(uint32_t addr, uint32_t* status) {
    return r1(13, addr, status);
}
uint32_t sdmmc_cmd_block_length(uint32_t length) {
    return r1(16, length);
}
uint32_t sdmmc_cmd_read_single_block(uint32_t addr) {
    return r1(17, addr, nullptr, SDMMC_CMD_CMDTRANS);
}
uint32_t sdmmc_cmd_read_multi_block(uint32_t addr) {
    return r1(18, addr, nullptr, SDMMC_CMD_CMDTRANS);
}
uint32_t sdmmc_cmd_write_single_block(uint32_t addr) {
    return r1(24, addr, nullptr, SDMMC_CMD_CMDTRANS);
}
uint32_t sdmmc_cmd_write_multi_block(uint32_t addr) {
    return r1(25, addr, nullptr, SDMMC_CMD_CMDTRANS);
}
uint32_t sdmmc_cmd_app_command(uint32_t arg) {
    // Must come directly before each application command (6, 13, 41, 51 below); the card would
    // otherwise take the same index as the ordinary command.
    return r1(55, arg);
}
uint32_t sdmmc_cmd_bus_width(uint32_t width) {
    return r1(6, width);
}
uint32_t sdmmc_cmd_status_register(void) {
    return r1(13, 0, nullptr, SDMMC_CMD_CMDTRANS);
}
uint32_t sdmmc_cmd_app_op_cond(uint32_t arg, uint32_t* ocr) {
    return r3(41, arg, ocr);
}
uint32_t sdmmc_cmd_send_scr(void) {
    return r1(51, 0, nullptr, SDMMC_CMD_CMDTRANS);
}
