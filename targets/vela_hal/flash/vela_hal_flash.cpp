/*
 * Erases and programs the internal flash by polling the controller's status flags, and clears one
 * option bit at bring-up. Waits are bounded by the CPU cycle counter, and a time-out or an error
 * flag crashes. Programming a page first erases it under its own unlock and lock, then unlocks
 * again, writes whole 128-byte bursts and passes what is left to the quad-word routine. That
 * routine neither unlocks nor masks interrupts, so it depends on its caller for both.
 */
#include "vela_hal_flash_i.h"

#include <core/check.h>
#include <core/critical.h>
#include <stm32u5xx.h>
#include <string.h>
#include <vela_hal_cpu.h>

namespace {

constexpr uint32_t kPageSize = FLASH_PAGE_SIZE;
constexpr uint32_t kBurst = 128;
constexpr uint32_t kQuadWord = 16;
constexpr uint32_t kErrorMask = 0xFAu; // OPERR, PROGERR, WRPERR, PGAERR, SIZERR, PGSERR
constexpr uint32_t kAllFlags = 0xFBu;  // the same and EOP
constexpr uint32_t kPa15PullUp = FLASH_OPTR_PA15_PUPEN;
constexpr uint32_t kTimeoutUs = 1000000u;
constexpr uint32_t kEraseTimeoutUs = 3000000u;

// A deadline on the CPU cycle counter.
struct Deadline {
    // The span must fit 32 bits: at 160 cycles per microsecond the 3 s erase limit is 480,000,000
    // cycles, well below the wrap at 4,294,967,296.
    uint32_t start;
    uint32_t cycles;
    explicit Deadline(uint32_t us)
        : start(vela_hal_cpu_get_cycle_count()), cycles(us * vela_hal_cpu_get_cycles_per_us()) {}
    // Unsigned subtraction stays right across one wrap of the counter: start 0xFFFFFFF0 and now
    // 0x10 give 0x20 cycles.
    bool expired() const { return vela_hal_cpu_get_cycle_count() - start >= cycles; }
};

// Waits until done() holds; crashes with text when the deadline passes first.
template <typename F> void wait_or_crash(const Deadline& deadline, F done, const char* text) {
    while (!done()) {
        if (deadline.expired())
            vela_crash(text);
    }
}
template <typename F> void wait_or_crash(uint32_t us, F done, const char* text) {
    wait_or_crash(Deadline(us), done, text);
}

bool bsy() {
    return (FLASH->NSSR & FLASH_NSSR_BSY) != 0;
}
bool wdw() {
    return (FLASH->NSSR & FLASH_NSSR_WDW) != 0;
}

uint16_t size_word() {
    return vela_mem_read16(FLASHSIZE_BASE);
}

uint32_t size_kib() {
    uint16_t w = size_word();
    return (w == 0xFFFFu || w == 0) ? FLASH_SIZE_DEFAULT_KIB : w;
}

// Two equal banks of 8 KiB pages: 2048 KiB / 16 gives 128 pages in each bank.
uint32_t pages_per_bank() {
    return size_kib() / 16u;
}
uint32_t page_count() {
    return pages_per_bank() * 2u;
}

// With an unprogrammed size word the bound is not known and not applied.
void check_page(uint8_t page) {
    if (size_word() != 0xFFFFu)
        vela_check(page < page_count());
}

uint32_t load32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// One 64-bit store of the programming sequence: two word stores the controller collects.
void store64(uint32_t address, const uint8_t* p) {
    vela_mem_write32(address, load32(p));
    vela_mem_write32(address + 4u, load32(p + 4));
}

} // namespace

// The check that the lock is set means unlocks cannot nest: a lock must come before the next one.
// The keys must go in this order; a wrong sequence keeps the register locked until reset.
void vela_hal_flash_unlock(void) {
    vela_check(FLASH->NSCR & FLASH_NSCR_LOCK);
    FLASH->NSKEYR = FLASH_KEY1;
    FLASH->NSKEYR = FLASH_KEY2;
    vela_check(!(FLASH->NSCR & FLASH_NSCR_LOCK));
}

void vela_hal_flash_lock(void) {
    FLASH->NSCR |= FLASH_NSCR_LOCK;
    vela_check(FLASH->NSCR & FLASH_NSCR_LOCK);
}

// Needs vela_hal_flash_unlock first, since the option lock can be opened only while the main lock
// is open.
void vela_hal_flash_ob_unlock(void) {
    vela_check(!(FLASH->NSCR & FLASH_NSCR_LOCK));
    vela_check(FLASH->NSCR & FLASH_NSCR_OPTLOCK);
    FLASH->OPTKEYR = FLASH_OPTKEY1;
    FLASH->OPTKEYR = FLASH_OPTKEY2;
    vela_check(!(FLASH->NSCR & FLASH_NSCR_OPTLOCK));
}

void vela_hal_flash_init(void) {
    if (!(FLASH->OPTR & kPa15PullUp))
        return;
    // Both waits below share this one deadline, so together they get 1 s.
    const Deadline deadline(kTimeoutUs);
    VELA_CRITICAL_ENTER();
    wait_or_crash(
        deadline, [] { return !bsy(); }, "BSY timeout");
    vela_hal_flash_unlock();
    vela_hal_flash_ob_unlock();
    FLASH->OPTR &= ~kPa15PullUp;
    FLASH->NSCR |= FLASH_NSCR_OPTSTRT;
    wait_or_crash(
        deadline, [] { return !bsy(); }, "BSY timeout: programming option bytes");
    vela_check(!(FLASH->NSSR & (FLASH_NSSR_OPTWERR | FLASH_NSSR_PGSERR)));
    // Loading the option bytes resets the device; the rest runs only where it does not.
    FLASH->NSCR |= FLASH_NSCR_OBL_LAUNCH;
    vela_hal_flash_lock();
    VELA_CRITICAL_EXIT();
    vela_check(!(FLASH->OPTR & kPa15PullUp));
}

size_t vela_hal_flash_get_base(void) {
    return FLASH_BASE;
}

size_t vela_hal_flash_get_page_size(void) {
    return kPageSize;
}

size_t vela_hal_flash_get_free_end_address(void) {
    return FLASH_BASE + size_kib() * 1024u;
}

// Example: base + 0x5000 is 20480 / 8192, page 2.
int16_t vela_hal_flash_get_page_number(size_t address) {
    if (address < FLASH_BASE || address >= vela_hal_flash_get_free_end_address())
        return -1;
    return static_cast<int16_t>((address - FLASH_BASE) / kPageSize);
}

void vela_hal_flash_erase(const uint8_t page) {
    check_page(page);
    VELA_CRITICAL_ENTER();
    vela_hal_flash_unlock();
    wait_or_crash(
        kTimeoutUs, [] { return !bsy(); }, "BSY timeout: Erase pre-op");

    // The page number and bank bits keep their last values, so they are cleared before new ones
    // are ORed in. With 128 pages per bank, page 200 becomes page 72 of the second bank.
    FLASH->NSCR &= ~(FLASH_NSCR_PNB | FLASH_NSCR_BKER);
    uint32_t in_bank = page;
    if (page >= pages_per_bank()) {
        FLASH->NSCR |= FLASH_NSCR_BKER;
        in_bank = page - pages_per_bank();
    } else {
        FLASH->NSCR &= ~FLASH_NSCR_BKER;
    }
    FLASH->NSCR |= (in_bank << FLASH_NSCR_PNB_Pos) & FLASH_NSCR_PNB;
    FLASH->NSCR |= FLASH_NSCR_PER;
    FLASH->NSCR |= FLASH_NSCR_STRT;

    wait_or_crash(
        kEraseTimeoutUs, [] { return !bsy(); }, "erase timeout");
    vela_check(!(FLASH->NSSR & (FLASH_NSSR_OPERR | FLASH_NSSR_WRPERR | FLASH_NSSR_PGSERR)));

    FLASH->NSCR &= ~FLASH_NSCR_PER;
    vela_hal_flash_lock();
    VELA_CRITICAL_EXIT();
}

void vela_hal_flash_program_page(const uint8_t page, const uint8_t* data, uint16_t length) {
    check_page(page);
    vela_check(data);
    vela_check(length >= 1 && length <= kPageSize);

    // Arguments are checked before this point, so a bad call cannot cost the old contents. The
    // erase locks the controller again, which the unlock below requires.
    vela_hal_flash_erase(page);

    VELA_CRITICAL_ENTER();
    vela_hal_flash_unlock();
    const uint32_t page_start = FLASH_BASE + page * kPageSize;
    uint16_t programmed = 0;

    // A length of 300 takes two bursts (256 bytes) here and leaves 44 for the quad-word routine:
    // 16, 16, and 12 padded with four 0xFF.
    for (uint32_t burst = 0; burst < length / kBurst; ++burst) {
        wait_or_crash(
            kTimeoutUs, [] { return !bsy(); }, "BSY timeout: Burst pre-op");
        vela_check(!wdw());
        // Flags are cleared by writing ones; an old error left set would fail the check after the
        // burst.
        FLASH->NSSR = kErrorMask;
        FLASH->NSCR |= FLASH_NSCR_BWR | FLASH_NSCR_PG;
        for (uint32_t i = 0; i < kBurst; i += 8) {
            store64(page_start + programmed + i, data + programmed + i);
        }
        // The burst is taken when BSY rises or the write window closes.
        wait_or_crash(
            kTimeoutUs, [] { return bsy() || !wdw(); }, "BSY/WDW timeout: Burst write");
        wait_or_crash(
            kTimeoutUs, [] { return !bsy(); }, "BSY clear timeout: Burst write");
        if (FLASH->NSSR & FLASH_NSSR_EOP)
            FLASH->NSSR = FLASH_NSSR_EOP;
        vela_check(!(FLASH->NSSR & kErrorMask));
        FLASH->NSCR &= ~(FLASH_NSCR_BWR | FLASH_NSCR_PG);
        programmed = static_cast<uint16_t>(programmed + kBurst);
    }

    FLASH->NSCR &= ~FLASH_NSCR_BWR;
    vela_hal_flash_program_quad_word_remainder(page_start, &programmed, data, length);
    FLASH->NSCR &= ~(FLASH_NSCR_BWR | FLASH_NSCR_PG);

    vela_hal_flash_lock();
    ICACHE->CR |= ICACHE_CR_CACHEINV; // the page may hold code the cache still has
    VELA_CRITICAL_EXIT();
}

// *programmed moves by 16 even for a padded tail, so it can end past length: 300 ends at 304. It
// must start at a multiple of 16, as the controller programs aligned quad-words. Failures crash,
// so the result is true whenever it returns.
bool vela_hal_flash_program_quad_word_remainder(
    uint32_t page_start, uint16_t* programmed, const uint8_t* data, uint16_t length) {
    while (*programmed < length) {
        uint8_t qw[kQuadWord];
        memset(qw, 0xFF, sizeof qw);
        const uint32_t left = length - *programmed;
        memcpy(qw, data + *programmed, left < kQuadWord ? left : kQuadWord);

        wait_or_crash(
            kTimeoutUs, [] { return !bsy(); }, "BSY timeout: QW pre-write");
        if (wdw()) {
            FLASH->NSSR = kAllFlags;
            wait_or_crash(
                kTimeoutUs, [] { return !wdw(); }, "WDW timeout: QW pre-write");
        }

        FLASH->NSSR = kErrorMask;
        FLASH->NSCR |= FLASH_NSCR_PG;
        // Programming begins once all 16 bytes are in the write buffer, so both halves are needed
        // even for a one-byte tail.
        store64(page_start + *programmed, qw);
        store64(page_start + *programmed + 8u, qw + 8);

        wait_or_crash(
            kTimeoutUs, [] { return !wdw(); }, "WDW timeout: QW write");
        wait_or_crash(
            kTimeoutUs, [] { return !bsy(); }, "BSY clear timeout: QW write");
        if (FLASH->NSSR & FLASH_NSSR_EOP)
            FLASH->NSSR = FLASH_NSSR_EOP;
        if (FLASH->NSSR & kErrorMask)
            vela_crash("error: QW write");

        FLASH->NSCR &= ~FLASH_NSCR_PG;
        *programmed = static_cast<uint16_t>(*programmed + kQuadWord);
    }
    return true;
}

// Blocks are 0x80 bytes apart and numbered from 1: Otp3 lies at the OTP base + 0x100.
uint32_t vela_hal_flash_otp_get_block_address(VelaHalFlashOtpBlock block) {
    vela_check(block >= VelaHalOtpBlockOtp1 && block <= VelaHalOtpBlockOtp4);
    return FLASH_OTP_BASE + 0x80u * (static_cast<uint32_t>(block) - 1u);
}
