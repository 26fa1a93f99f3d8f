// Embedded flash: controller registers, the main array, OTP, unique ID and flash-size word.
//
// Firmware face
// - Registers (FLASH_R_BASE). NSKEYR takes 0x45670123 then 0xCDEF89AB to clear NSCR.LOCK;
//   OPTKEYR takes 0x08192A3B then 0x4C5D6E7F (LOCK clear) to clear OPTLOCK (the reference
//   manual's keys, held here as literals). A wrong key, a key out of order or a key written while
//   unlocked is a bus error (BusFault, or HardFault when BusFault is not enabled) and locks NSCR
//   (and the option bytes) until the next reset, as the part does. NSCR ignores writes while LOCK
//   is set (except setting LOCK/OPTLOCK); setting LOCK also sets OPTLOCK.
// - Page erase (PER, BKER, PNB, STRT) and bank erase (MER1/MER2, STRT): BSY for 1.5 ms per page
//   (flash.page_erase_us) or 10 ms per bank, then the cells read 0xFF. Out-of-range page, STRT
//   without PER/MER or with PG: PGSERR. Write-protected page (WRPxyR): WRPERR.
// - Programming with PG: 32-bit stores into the array or the OTP area. The first store of a
//   quad-word sets WDW; the fourth hands it to programming (WDW clear, BSY for 118 us). With BWR
//   (main array only) the unit is a 128-byte aligned burst of 8 quad-words (32 stores, BSY
//   330 us). Errors (the data is then not written): store without PG or with PER, or while an
//   error flag is still set: PGSERR; store outside the open quad-word/burst, or a burst not
//   starting on 128 bytes: PGAERR; store of 8 or 16 bits: SIZERR; target not erased (all 0xFF)
//   unless the data is all zero: PROGERR; protected page: WRPERR. Clearing PG with a unit half
//   written drops it (PGSERR). EOP is set at the end of an operation when EOPIE is set.
// - Option bytes: OPTR, NSBOOTADDxR, WRPxyR are written while OPTLOCK is clear and programmed by
//   OPTSTRT (BSY 15 ms); OBL_LAUNCH loads them and resets the device, as the part does.
// - OTP (FLASH_OTP_BASE, 512 bytes): programmable once per quad-word, never erased.
// - Unique ID (UID_BASE, three words), flash-size word (FLASHSIZE_BASE, KiB), package word.
// Persistent state (state folder): "flash.bin" (main array), "flash_info.bin" (OTP, unique ID,
// flash-size word), "flash_options.bin" (option bytes).
// Settings (the provisioning keys, the first seven below, are applied to a new state folder; on a
// folder that holds a device already, the settings last applied are not applied again, and a
// setting that would change the folder's contents ends the boot with an error naming it)
//   flash.size_kib=N            part size in KiB (4096 default; 2048 for the 2-bank 2 MiB part);
//                               sets the flash-size word too
//   flash.size_word=0xHHHH      the flash-size word alone (e.g. 0xFFFF: not programmed)
//   flash.optr=0xHHHHHHHH       provision OPTR
//   flash.provisioned=1         a fresh state folder starts with the option bytes the production
//                               line leaves (OPTR 0x0FEFF8AA, PA15_PUPEN clear) instead of the
//                               factory ones (0x1FEFF8AA, PA15_PUPEN set: the first boot clears
//                               the bit and reloads the option bytes). Boots without a state
//                               folder always start provisioned: nothing would persist.
//   otp.file=PATH               provision the OTP area from a file (up to 512 bytes)
//   otp.block.N=HEX             provision OTP block N (1..4, 128 bytes each) from its start
//   uid=HEX                     provision the 96-bit unique ID, most significant byte first
//                               (24 hex digits; stored little-endian at UID_BASE)
//   flash.latency_fail=1        ACR.LATENCY ignores writes (wait states stay as they are)
//   flash.page_erase_us=N       a page erase takes N us (default 1500, the datasheet typical;
//                               its maximum is longer, so drivers must wait beyond 2 ms)
//   flash.fault.stuck=K         the Kth operation (erase, quad-word, burst, option programming,
//                               counted from 1) never ends: BSY stays set
//   flash.fault.untaken=K       the Kth programming is never taken: WDW stays set, BSY never rises
//   flash.fault.error=K:MASK    the Kth operation ends with the NSSR error flags of MASK
//   flash.fault.hold=K:MASK     from the Kth unlock on (0: from power-on) the NSSR bits of MASK
//                               (BSY, WDW) read set
// Control face: logs of programming and erase operations, the arrays, fault injection.
#pragma once

#include <sim/boot.h>
#include <sim/core.h>

#include <cstdint>
#include <vector>

namespace sim::flash {

struct Program {
    enum Kind { QuadWord, Burst } kind;
    uint32_t address;          // device address of the first byte
    std::vector<uint8_t> data; // 16 or 128 bytes as stored by the firmware
    Time time;                 // when the data was complete
    bool ok;                   // written (no error flag)
};
struct Erase {
    unsigned bank;   // 1 or 2
    unsigned page;   // page within the bank; for a bank erase 0
    bool whole_bank; // MER1/MER2
    Time time;
    bool ok;
};

const std::vector<Program>& programs();
const std::vector<Erase>& erases();
void clear_logs();
unsigned key_errors();   // wrong unlock sequences seen
unsigned option_loads(); // OBL_LAUNCH seen (the device then resets)

uint32_t size_kib();           // the part's array size
uint8_t* array();              // main array (size_kib() KiB)
uint8_t* otp();                // 512 bytes
uint32_t optr();               // option bytes as programmed
uint32_t reg(uint32_t offset); // register view (offsets as in FLASH_TypeDef)
unsigned wait_states();        // ACR.LATENCY (0 before the model is installed)
unsigned register_writes();    // firmware writes to the controller's registers since power-on

// Fault injection, as the settings above (0 disables stuck/untaken/error).
void fault_stuck(unsigned op);
void fault_untaken(unsigned op);
void fault_error(unsigned op, uint32_t mask);
void fault_hold(unsigned unlock, uint32_t mask);
// Write protection of pages [first, last] of a bank (1 or 2), as option bytes WRPxA would.
void protect(unsigned bank, unsigned first, unsigned last);

} // namespace sim::flash
