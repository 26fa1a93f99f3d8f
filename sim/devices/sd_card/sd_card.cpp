/*
 * Plays an SD or MMC card whose contents live in an image file. The constructor opens the image,
 * reads the fault settings and builds the identification and capability registers once. After that
 * command() runs the card's state machine. A data command puts the card in Data or Rcv and sets
 * the source and position, and read_block() or write_block() then moves the blocks one call at a
 * time. Error bits gather in status_errors_ until an R1 reply carries them out. Time is not driven
 * by callbacks: power-up and programming are checked against now() when a command arrives.
 */
#include "devices/sd_card/sd_card.h"

#include <sim/boot.h>
#include <sim/settings.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace sim {

namespace {

// Card status bits (R1).
constexpr uint32_t kOutOfRange = 1u << 31;
constexpr uint32_t kAddressError = 1u << 30;
constexpr uint32_t kCardIsLocked = 1u << 25;
constexpr uint32_t kIllegalCommand = 1u << 22;
constexpr uint32_t kReadyForData = 1u << 8;
constexpr uint32_t kSwitchError = 1u << 7;
constexpr uint32_t kAppCmd = 1u << 5;

constexpr uint16_t kSdRca = 0xB368; // what this card model proposes for itself

// Fastest SDMMC_CK an SD card takes data at: default speed, and high speed after CMD6.
constexpr uint32_t kDefaultSpeedHz = 25000000;
constexpr uint32_t kHighSpeedHz = 50000000;

// Sets bits hi..lo of a register sent most significant byte first (bit 0 is the last byte's LSB).
template <size_t N> void put(std::array<uint8_t, N>& reg, unsigned hi, unsigned lo, uint64_t v) {
    // Zero bits are cleared as well as ones set, so a later call can overwrite a field written
    // before; the CSD faults depend on that. In a 16-byte register, bit 127 is mask 0x80 of byte 0
    // and bit 8 is mask 0x01 of byte 14. A field may be at most 64 bits wide, the width of v.
    for (unsigned bit = lo; bit <= hi; ++bit) {
        unsigned byte = N - 1 - bit / 8;
        uint8_t m = uint8_t(1u << (bit % 8));
        if ((v >> (bit - lo)) & 1u)
            reg[byte] |= m;
        else
            reg[byte] &= uint8_t(~m);
    }
}

// CRC-7 with polynomial x^7 + x^3 + 1, most significant bit first. After the shift, bit 7 of crc
// holds the old bit 6, which is the bit fed back; what is left there is dropped by the next shift
// or by the final mask. The bytes 40 00 00 00 00 give 0x4A.
uint8_t crc7(const uint8_t* data, size_t len) {
    uint8_t crc = 0;
    for (size_t i = 0; i < len; ++i) {
        uint8_t d = data[i];
        for (int b = 7; b >= 0; --b) {
            crc <<= 1;
            if (((d >> b) & 1u) ^ ((crc >> 7) & 1u))
                crc ^= 0x09;
        }
    }
    return crc & 0x7F;
}

// Fills the last byte with the CRC of all bytes before it and a closing 1 bit, so 0x4A would be
// stored as 0x95. Call it after the last put() on the register, or the checksum no longer matches.
template <size_t N> void seal(std::array<uint8_t, N>& reg) {
    reg[N - 1] = uint8_t(crc7(reg.data(), N - 1) << 1 | 1u);
}

// The largest signed 64-bit value, so that a block number still fits a 64-bit long in
// block_setting() and cannot turn into the negative "none".
constexpr uint64_t kAnyBlock = INT64_MAX;

const SettingsTable kSettings{
    setting_number_decl(
        "sd.fault.timeout_block",
        0,
        kAnyBlock,
        "",
        "the card never sends (or receives) the N-th data block since insertion (0 is the "
        "first)"),
    setting_number_decl(
        "sd.fault.crc_block",
        0,
        kAnyBlock,
        "",
        "the card sends (or receives) the N-th data block since insertion with a bad CRC (0 is "
        "the first)"),
    setting_number_decl(
        "sd.fault.die_after",
        0,
        kAnyBlock,
        "",
        "the card answers nothing from the data command after its N-th block transfer on"),
    setting_number_decl(
        "sd.fault.repeat",
        1,
        kAnyBlock,
        "1",
        "with sd.fault.timeout_block or sd.fault.crc_block: the fault hits R data blocks in a row "
        "from the N-th on, so that the driver's retries of that transfer fail too; R of 4 or more "
        "outlasts the retries and the card counts as dead for the rest of the boot"),
    setting_flag_decl("sd.fault.locked", "the card reports itself locked"),
    setting_flag_decl(
        "sd.fault.never_ready",
        "the card never finishes its power-up (CMD1 / ACMD41 busy for ever)"),
    setting_flag_decl("sd.fault.busy", "the card stays busy programming after every write"),
    setting_flag_decl(
        "sd.fault.no_switch",
        "the SD card is an SD 1.0x one without CMD6 (switch function): it answers CMD6 as an "
        "illegal command"),
    setting_flag_decl(
        "sd.fault.no_hs",
        "the SD card answers CMD6 but has no high-speed function, so it stays in default speed "
        "(25 MHz at most)"),
    setting_flag_decl("sd.fault.no_4bit", "the SD card's SCR lists the 1-bit bus only"),
    setting_names_decl(
        "sd.fault.csd",
        {"bad", "zero"},
        "",
        "bad: the CSD has an undefined structure version and claims far more blocks than the "
        "card has; zero: its size field gives 0 blocks"),
    setting_number_decl(
        "sd.speed_grade", 0, 15, "0", "the SD card's status reports UHS speed grade N"),
};

// A block number, or -1 for none.
long block_setting(const char* key) {
    // Block 0 is a valid place for a fault, so a setting that was not given must be told apart
    // from 0 by a negative number.
    return setting_given(key) ? long(setting_number(key)) : -1;
}

} // namespace

SdCard::SdCard(CardKind kind, const std::string& path) : kind_(kind) {
    fd_ = ::open(path.c_str(), O_RDWR);
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0)
        end_boot(EndReason::Error, "sd: cannot open image " + path);
    // The image size decides the capacity, so it must be known before build_registers(); so must
    // no_switch_, which changes the CSD command classes and the SCR version.
    image_size_ = uint64_t(st.st_size);
    timeout_block_ = block_setting("sd.fault.timeout_block");
    crc_block_ = block_setting("sd.fault.crc_block");
    die_after_ = block_setting("sd.fault.die_after");
    fault_repeat_ = long(setting_number("sd.fault.repeat"));
    locked_ = setting_flag("sd.fault.locked");
    never_ready_ = setting_flag("sd.fault.never_ready");
    stuck_busy_ = setting_flag("sd.fault.busy");
    no_switch_ = setting_flag("sd.fault.no_switch");
    no_hs_ = setting_flag("sd.fault.no_hs");
    build_registers();
}

SdCard::~SdCard() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Besides the registers this sets blocks_, the limit that start_data() and the block functions
// check addresses against. What the CSD claims and what blocks_ holds can differ on purpose under
// sd.fault.csd.
void SdCard::build_registers() {
    const uint64_t size = image_size_;
    const std::string csd_fault = setting_name("sd.fault.csd");
    const uint64_t speed_grade = setting_number("sd.speed_grade");
    const bool no_4bit = setting_flag("sd.fault.no_4bit");

    // CID: the same identity for every card of a kind
    if (sd()) {
        put(cid_, 127, 120, 0x1B);             // manufacturer
        put(cid_, 119, 104, ('S' << 8) | 'M'); // OEM
        put(cid_, 103, 64, 0x56454C4131ull);   // "VELA1"
        put(cid_, 63, 56, 0x23);               // revision 2.3
        put(cid_, 55, 24, 0x12345678);         // serial
        put(cid_, 19, 12, 24);                 // 2024
        put(cid_, 11, 8, 6);                   // June
    } else {
        put(cid_, 127, 120, 0x15);
        put(cid_, 113, 112, 1);                // BGA device
        put(cid_, 111, 104, 0x01);             // OEM
        put(cid_, 103, 56, 0x564D4D433031ull); // "VMMC01"
        put(cid_, 55, 48, 0x10);
        put(cid_, 47, 16, 0x0BADCAFE);
        put(cid_, 15, 12, 3); // March
        put(cid_, 11, 8, 11); // 1997 + 11
    }
    seal(cid_);

    // CSD
    put(csd_, 119, 112, 0x0E);                     // TAAC 1 ms
    put(csd_, 103, 96, 0x32);                      // TRAN_SPEED 25 MHz
    put(csd_, 95, 84, no_switch_ ? 0x1B5 : 0x5B5); // command classes (10: switch)
    put(csd_, 83, 80, 9);                          // READ_BL_LEN 512
    put(csd_, 25, 22, 9);                          // WRITE_BL_LEN 512
    if (kind_ == CardKind::Sdhc) {
        put(csd_, 127, 126, 1);
        // Capacity counts in units of 512 KiB, and a remainder below that is not addressable. A 1
        // GiB image has 2048 units, so C_SIZE is 2047 and blocks_ is 2048 x 1024 = 2097152. An
        // image under one unit still encodes C_SIZE 0, but blocks_ becomes 0 and data commands are
        // out of range.
        uint64_t units = size / (512 * 1024);
        uint64_t c_size = units ? units - 1 : 0;
        if (c_size > 0x3FFFFF)
            c_size = 0x3FFFFF;
        // With this value the product is exactly 2^32, so blocks_ also wraps to 0 here and the
        // card refuses data commands as out of range.
        if (csd_fault == "zero")
            c_size = 0x3FFFFF; // (C_SIZE + 1) x 1024 overflows 32 bits
        put(csd_, 69, 48, c_size);
        blocks_ = units ? uint32_t((c_size + 1) * 1024) : 0;
    } else {
        // (C_SIZE + 1) x 2^(C_SIZE_MULT + 2) x 2^READ_BL_LEN: the largest size not above the image
        uint64_t best = 0;
        // Tries each block length and multiplier and keeps the largest capacity that fits; on a
        // tie the first found stays. For 1 GiB, length 9 and multiplier 7 give a 256 KiB unit and
        // exactly 4096 units. For 2 GiB the same pair needs 8192 units, so the search moves on to
        // length 10.
        unsigned bl = 9, mult = 0, csize = 0;
        for (unsigned b = 9; b <= 11; ++b)
            for (unsigned m = 0; m <= 7; ++m) {
                uint64_t unit = 1ull << (m + 2 + b);
                uint64_t c = size / unit;
                // C_SIZE has 12 bits and stores the count less one, so 4096 units is the most it
                // can express.
                if (c > 4096)
                    continue;
                if (c >= 1 && c * unit > best) {
                    best = c * unit;
                    bl = b, mult = m, csize = unsigned(c - 1);
                }
            }
        // The CSD cannot express this size, so the true one comes from the sector count in
        // EXT_CSD, and blocks_ is taken from the image size instead of the search result.
        if (kind_ == CardKind::MmcHc) {
            bl = 9, mult = 7, csize = 0xFFF; // the "larger than 2 GB" marker
        }
        put(csd_, 127, 126, sd() ? 0 : 3);
        if (!sd())
            put(csd_, 125, 122, 4); // SPEC_VERS 4
        put(csd_, 83, 80, bl);
        put(csd_, 73, 62, csize);
        put(csd_, 49, 47, mult);
        // All three fields at zero describe 1 x 4 x 1 = 4 bytes, which is 0 blocks of 512. Unlike
        // in the SDHC branch, blocks_ keeps its real value.
        if (csd_fault == "zero")
            put(csd_, 73, 62, 0), put(csd_, 49, 47, 0), put(csd_, 83, 80, 0);
        blocks_ = kind_ == CardKind::MmcHc ? uint32_t(size / 512) : uint32_t(best / 512);
    }
    if (csd_fault == "bad") { // undefined fields; the card itself keeps its true size
        put(csd_, 127, 126, sd() ? 3 : 2);
        // The SDHC value claims 0x3FFFFF x 1024 = 4294966272 blocks, just below what 32 bits hold.
        // The other cards claim 32768-byte read blocks instead.
        if (kind_ == CardKind::Sdhc)
            put(csd_, 69, 48, 0x3FFFFE);
        else
            put(csd_, 83, 80, 0xF);
    }
    // Sealed after the faults are applied, so a damaged CSD still has a matching CRC and can be
    // told only by its contents.
    seal(csd_);

    // SCR: SD 2.0 (SDHC), 1.10 (standard capacity with CMD6) or 1.0x; 1-bit and 4-bit buses
    put(scr_, 59, 56, kind_ == CardKind::Sdhc ? 2 : no_switch_ ? 0 : 1);
    put(scr_, 54, 52, kind_ == CardKind::Sdhc ? 3 : 2);
    put(scr_, 51, 48, no_4bit ? 0x1 : 0x5);
    put(scr_, 47, 47, 1);

    // SD status
    put(sd_status_, 509, 509, 0);          // not secured
    put(sd_status_, 479, 448, 0x00020000); // protected area
    put(sd_status_, 447, 440, 4);          // speed class 10
    put(sd_status_, 439, 432, 0);
    put(sd_status_, 431, 428, 9); // AU 4 MiB
    put(sd_status_, 423, 408, 0x0100);
    put(sd_status_, 407, 402, 0x1A);
    put(sd_status_, 401, 400, 1);
    put(sd_status_, 399, 396, speed_grade);
    put(sd_status_, 395, 392, speed_grade ? 9 : 0);

    // EXT_CSD
    if (!sd()) {
        // The sector count is stored least significant byte first: a 4 GiB image has 0x00800000
        // sectors, so byte 214 is 0x80 and the other three are 0.
        uint32_t sec = uint32_t(size / 512);
        ext_csd_[212] = uint8_t(sec), ext_csd_[213] = uint8_t(sec >> 8);
        ext_csd_[214] = uint8_t(sec >> 16), ext_csd_[215] = uint8_t(sec >> 24);
        ext_csd_[192] = 5;                                      // EXT_CSD_REV
        // Bit 2 also decides whether CMD6 accepts the DDR bus widths, so this byte is both what
        // the host reads and what the card enforces.
        ext_csd_[196] = kind_ == CardKind::MmcHc ? 0x07 : 0x03; // HS26, HS52 (+ DDR52)
        ext_csd_[202] = 0x21; // PWR_CL_52_360: class 1 at 4 bits, 2 at 8 bits
        ext_csd_[203] = 0x21; // PWR_CL_26_360
        ext_csd_[238] = 0x21; // PWR_CL_DDR_52_360
    }
}

// The numeric value of state_ goes out in bits 12..9, so reordering CardState would change what
// the host reads. Dead has no code of its own and reads as 0.
uint32_t SdCard::status() const {
    uint32_t s = uint32_t(state_ == CardState::Dead ? 0 : unsigned(state_)) << 9;
    if (state_ == CardState::Tran || state_ == CardState::Rcv)
        s |= kReadyForData;
    if (locked_)
        s |= kCardIsLocked;
    if (app_)
        s |= kAppCmd;
    return s | status_errors_;
}

// Takes the status first and then clears the errors, so each error is reported in one R1 only. The
// state shown is the one at the time of the call: callers that change state_ before calling report
// the new state, the others the old one.
CardResponse SdCard::r1(uint8_t index, Time busy) {
    CardResponse r;
    r.format = CardResponse::Short;
    r.index = index;
    r.r[0] = status();
    r.busy = busy;
    status_errors_ = 0;
    return r;
}

// The power-up time runs from the first CMD1 or ACMD41 after a CMD0, not from insertion, so a host
// has to repeat the command until the time has passed. Later calls do not restart the clock.
bool SdCard::powered_up(Time ready_after) {
    if (!powerup_started_) {
        powerup_started_ = true;
        powerup_start_ = now();
    }
    return !never_ready_ && now() - powerup_start_ >= ready_after;
}

// The OCR reply has no command index and no valid CRC, hence 63 and no_crc. It carries no status,
// so pending errors stay for the next R1.
CardResponse SdCard::r3(uint32_t ocr) {
    CardResponse r;
    r.format = CardResponse::Short;
    r.index = 63;
    r.no_crc = true;
    r.r[0] = ocr;
    return r;
}

// An empty response means the card stays silent. The host sees a command timeout, and the error
// bit shows up in the next R1 instead.
CardResponse SdCard::illegal() {
    status_errors_ |= kIllegalCommand;
    return {};
}

CardResponse SdCard::start_data(uint8_t index, uint32_t arg, CardResponse::Data dir, bool multi) {
    if (state_ != CardState::Tran)
        return illegal();
    if (locked_) {
        status_errors_ |= kIllegalCommand;
        return {};
    }
    // High-capacity cards are addressed in blocks, the others in bytes: byte 4096 is argument 8
    // for the first and 4096 for the second. A byte address must be a multiple of 512.
    uint64_t pos = high_capacity() ? uint64_t(arg) * 512 : arg;
    if (!high_capacity() && (arg % 512) != 0) {
        status_errors_ |= kAddressError;
        return r1(index);
    }
    // Checks the first block only; a multi-block transfer that runs past the end is stopped later
    // by read_block() or write_block(). On an address error the card answers but stays in Tran,
    // with no data phase.
    if (pos / 512 >= blocks_) {
        status_errors_ |= kOutOfRange;
        return r1(index);
    }
    // Built before state_ changes, so the reply still shows Tran and ready for data.
    CardResponse r = r1(index);
    source_ = Source::Image;
    byte_pos_ = pos;
    multi_ = multi;
    block_in_transfer_ = 0;
    state_ = dir == CardResponse::Read ? CardState::Data : CardState::Rcv;
    r.data = dir;
    ++transfers_;
    return r;
}

CardResponse SdCard::command(uint8_t index, uint32_t arg) {
    // The CMD55 prefix holds for one command: it is remembered here and app_ is cleared below,
    // before the command is carried out.
    const bool app = app_;
    log_.push_back({index, arg, app});
    // Nothing brings a dead card back, not even CMD0, though the commands it ignores are still
    // logged.
    if (state_ == CardState::Dead)
        return {};
    const bool data_cmd = index == 17 || index == 18 || index == 24 || index == 25;
    // transfers_ counts data commands that were accepted, not blocks, and register reads are left
    // out. With 0 the first data command already kills the card; with 2 the third does.
    if (die_after_ >= 0 && long(transfers_) >= die_after_ && data_cmd) {
        state_ = CardState::Dead;
        return {};
    }
    // Programming ends here, when the first command after prg_until_ arrives. With the busy fault
    // it does not end by time, and only CMD0 leaves the state.
    if (state_ == CardState::Prg && now() >= prg_until_ && !stuck_busy_)
        state_ = CardState::Tran;
    app_ = false;
    const bool addressed = (arg >> 16) == rca_;

    if (app && sd()) {
        switch (index) {
        case 6:
            if (state_ != CardState::Tran)
                return illegal();
            bus_width_ = (arg & 3) == 2 ? 4 : 1;
            return r1(index);
        case 13:
        case 51:
            if (state_ != CardState::Tran)
                return illegal();
            {
                CardResponse r = r1(index);
                source_ = Source::Register;
                if (index == 13)
                    reg_data_.assign(sd_status_.begin(), sd_status_.end());
                else
                    reg_data_.assign(scr_.begin(), scr_.end());
                // The bus width can change with ACMD6, so its field is refreshed at each read, and
                // the SD status is copied after that to carry the current width.
                put(sd_status_, 511, 510, bus_width_ == 4 ? 2 : 0);
                if (index == 13)
                    reg_data_.assign(sd_status_.begin(), sd_status_.end());
                state_ = CardState::Data;
                multi_ = false;
                r.data = CardResponse::Read;
                return r;
            }
        case 41: {
            // Ready is accepted too, so a host may poll once more after the card has reported
            // itself ready.
            if (state_ != CardState::Idle && state_ != CardState::Ready)
                return illegal();
            uint32_t ocr = 0x00FF8000;
            if (powered_up(20 * kMs)) {
                ocr |= 1u << 31;
                // High capacity is announced only to a host that set bit 30 in its argument, and
                // only together with the ready bit 31.
                if (kind_ == CardKind::Sdhc && (arg & (1u << 30)))
                    ocr |= 1u << 30;
                state_ = CardState::Ready;
            }
            return r3(ocr);
        }
        default:
            break; // an unknown application command is taken as the plain command
        }
    }

    switch (index) {
    // Forgets address, bus width, speed, pending errors and the power-up clock, so the next CMD1
    // or ACMD41 waits the full time again. data_block_ and transfers_ go on counting, which keeps
    // the fault positions relative to insertion.
    case 0:
        state_ = CardState::Idle;
        rca_ = 0;
        bus_width_ = 1;
        high_speed_ = false;
        powerup_started_ = false;
        status_errors_ = 0;
        return {};
    case 1: {
        if (sd() || state_ != CardState::Idle)
            return illegal();
        uint32_t ocr = 0x00FF8080;
        if (powered_up(10 * kMs)) {
            ocr |= (1u << 31) | (kind_ == CardKind::MmcHc ? (1u << 30) : 0);
            state_ = CardState::Ready;
        }
        return r3(ocr);
    }
    case 2: {
        if (state_ != CardState::Ready)
            return illegal();
        state_ = CardState::Ident;
        CardResponse r;
        r.format = CardResponse::Long;
        r.index = 63;
        // Packs the register with its first byte on top: for the SD card, r[0] is 0x1B534D56, made
        // of the manufacturer, "SM" and the "V" of the name.
        for (int i = 0; i < 4; ++i)
            r.r[i] = uint32_t(cid_[4 * i]) << 24 | cid_[4 * i + 1] << 16 | cid_[4 * i + 2] << 8 |
                     cid_[4 * i + 3];
        return r;
    }
    case 3:
        // An SD card proposes its own address and may be asked again in Stby; an MMC takes the
        // address the host gives and accepts this only in Ident.
        if (state_ != CardState::Ident && !(sd() && state_ == CardState::Stby))
            return illegal();
        state_ = CardState::Stby;
        if (sd()) {
            rca_ = kSdRca;
            CardResponse r;
            r.format = CardResponse::Short;
            r.index = 3;
            // The reply has room for 16 status bits: bits 23, 22 and 19 move to 15, 14 and 13, and
            // bits 12..0 stay in place. A pending illegal command therefore reads as 0x4000. The
            // errors are not cleared here, as r1() would do.
            uint32_t s = status();
            r.r[0] =
                uint32_t(rca_) << 16 | ((s >> 8) & 0xC000) | ((s >> 6) & 0x2000) | (s & 0x1FFF);
            return r;
        }
        rca_ = uint16_t(arg >> 16);
        return r1(index);
    case 6:
        if (sd())
            return switch_function(arg);
        if (state_ != CardState::Tran)
            return illegal();
        {
            // The MMC form of CMD6 writes one EXT_CSD byte. Argument 0x03B70100 means access 3
            // (write byte), index 183 and value 1, which selects the 4-bit bus. Other access modes
            // and indexes end in a switch error.
            unsigned access = (arg >> 24) & 3, idx = (arg >> 16) & 0xFF, value = (arg >> 8) & 0xFF;
            bool ok = access == 3 && (idx == 183 || idx == 185 || idx == 187);
            if (idx == 183 && !(value == 0 || value == 1 || value == 2 || value == 5 || value == 6))
                ok = false;
            if (idx == 183 && (value == 5 || value == 6) && !(ext_csd_[196] & 0x04))
                ok = false;
            if (!ok) {
                status_errors_ |= kSwitchError;
                return r1(index);
            }
            ext_csd_[idx] = uint8_t(value);
            // The low two bits give the width for single and double data rate alike: 1 and 5 mean
            // 4 bits, 2 and 6 mean 8 bits, 0 means 1 bit.
            if (idx == 183)
                bus_width_ = (value & 3) == 1 ? 4 : (value & 3) == 2 ? 8 : 1;
            state_ = CardState::Prg;
            prg_until_ = now() + 1 * kMs;
            CardResponse r = r1(index, 1 * kMs);
            return r;
        }
    case 7:
        if (addressed && rca_ != 0 && state_ == CardState::Stby) {
            state_ = CardState::Tran;
            return r1(index, 50 * kUs);
        }
        // Any other address, 0 included, deselects the card, and this also abandons a read in
        // progress. A card in Prg or Rcv treats it as illegal.
        if (!addressed && (state_ == CardState::Tran || state_ == CardState::Data)) {
            state_ = CardState::Stby;
            return {}; // deselected cards do not answer
        }
        return illegal();
    case 8:
        // The same index has two meanings. An idle SDHC card echoes the low 12 bits, so 0x1AA
        // comes back as 0x1AA; a standard-capacity SD card stays silent, which tells the host its
        // generation. A selected MMC sends its EXT_CSD as a data block.
        if (kind_ == CardKind::Sdhc && state_ == CardState::Idle) {
            CardResponse r;
            r.format = CardResponse::Short;
            r.index = 8;
            r.r[0] = arg & 0xFFF;
            return r;
        }
        if (!sd() && state_ == CardState::Tran) {
            CardResponse r = r1(index);
            source_ = Source::Register;
            reg_data_.assign(ext_csd_.begin(), ext_csd_.end());
            state_ = CardState::Data;
            multi_ = false;
            r.data = CardResponse::Read;
            return r;
        }
        return illegal();
    case 9:
        if (state_ != CardState::Stby || !addressed)
            return illegal();
        {
            CardResponse r;
            r.format = CardResponse::Long;
            r.index = 63;
            for (int i = 0; i < 4; ++i)
                r.r[i] = uint32_t(csd_[4 * i]) << 24 | csd_[4 * i + 1] << 16 |
                         csd_[4 * i + 2] << 8 | csd_[4 * i + 3];
            return r;
        }
    case 12:
        // Needed after a multi-block transfer, or after a block that failed and left the card in
        // Data or Rcv. A single block that went through has already left that state, so CMD12 is
        // then illegal. Stopping a write starts the programming time.
        if (state_ == CardState::Data) {
            state_ = CardState::Tran;
            return r1(index);
        }
        if (state_ == CardState::Rcv) {
            state_ = CardState::Prg;
            prg_until_ = now() + write_busy();
            return r1(index, write_busy());
        }
        return illegal();
    case 13:
        if (!addressed || state_ == CardState::Idle || state_ == CardState::Ready ||
            state_ == CardState::Ident)
            return illegal();
        return r1(index);
    case 16:
        if (state_ != CardState::Tran)
            return illegal();
        block_len_ = arg;
        return r1(index);
    case 17:
    case 18:
        return start_data(index, arg, CardResponse::Read, index == 18);
    case 24:
    case 25:
        return start_data(index, arg, CardResponse::Write, index == 25);
    case 55:
        // An idle card has no address yet, so the argument is checked only in later states. app_
        // is set before r1() so that this reply shows the application command bit.
        if (state_ == CardState::Ident || (state_ != CardState::Idle && !addressed))
            return illegal();
        app_ = true;
        return r1(index);
    default:
        return illegal();
    }
}

// CMD6 of an SD card: arg bit 31 is the mode (0 check, 1 switch), bits 4g+3..4g the function
// wanted in group g+1 (0xF: keep the current one). Group 1 (access mode) has default speed (0) and
// high speed (1); the other groups only their default. The 512-bit status goes out on the data
// lines; a group whose request cannot be met reads 0xF, and then nothing is switched.
CardResponse SdCard::switch_function(uint32_t arg) {
    // Argument 0x80FFFFF1 asks to switch group 1 to function 1 and keep the rest, giving sel = {1,
    // 0, 0, 0, 0, 0}. With sd.fault.no_hs, sel[0] becomes 0xF, ok is false and high_speed_ keeps
    // its value.
    if (no_switch_ || state_ != CardState::Tran)
        return illegal();
    const bool set = arg >> 31;
    unsigned sel[6];
    bool ok = true;
    for (unsigned g = 0; g < 6; ++g) {
        unsigned f = (arg >> (4 * g)) & 0xFu;
        if (f == 0xF)
            f = g == 0 && high_speed_ ? 1 : 0;
        const bool supported = f == 0 || (g == 0 && f == 1 && !no_hs_);
        sel[g] = supported ? f : 0xF;
        ok = ok && supported;
    }
    std::array<uint8_t, 64> st{};
    put(st, 511, 496, sel[0] == 1 ? 200 : 100); // mA the selection draws
    for (unsigned g = 0; g < 6; ++g) {
        // The support field has one bit per function number: 0x8003 lists functions 0, 1 and 15,
        // where 15 is the "keep" request. Group 1 sits lowest, and each further group is 16 bits
        // higher here and 4 bits higher in the selection field.
        put(st, 415 + 16 * g, 400 + 16 * g, g == 0 && !no_hs_ ? 0x8003 : 0x8001);
        put(st, 379 + 4 * g, 376 + 4 * g, sel[g]);
    }
    put(st, 375, 368, 1); // status layout with busy bits (all clear: nothing is busy)
    if (set && ok)
        high_speed_ = sel[0] == 1;
    CardResponse r = r1(6);
    source_ = Source::Register;
    reg_data_.assign(st.begin(), st.end());
    state_ = CardState::Data;
    multi_ = false;
    r.data = CardResponse::Read;
    return r;
}

// The faulty range is half open: N = 5 with a repeat of 3 hits blocks 5, 6 and 7. A retry takes a
// new block number, so it can fall into the range as well.
bool SdCard::hits(unsigned block, long fault_block) const {
    return fault_block >= 0 && long(block) >= fault_block &&
           long(block) < fault_block + fault_repeat_;
}

// MMC cards have no clock limit here. For SD cards the limit follows high_speed_, and each block
// tried above it is counted.
bool SdCard::clock_ok(uint32_t clock_hz) {
    if (!sd() || clock_hz <= (high_speed_ ? kHighSpeedHz : kDefaultSpeedHz))
        return true;
    ++overclocked_;
    return false;
}

// False means no block arrives, while true with crc_bad set means it arrives damaged. After a
// false from a fault or the card's end, the state stays Data and the host has to stop the transfer
// with CMD12.
bool SdCard::read_block(uint8_t* out, size_t len, uint32_t clock_hz, bool* crc_bad) {
    *crc_bad = false;
    if (state_ != CardState::Data)
        return false;
    const bool clock_fine = clock_ok(clock_hz);
    // Register reads return before data_block_ is counted, so the fault block numbers refer to
    // image blocks only. Bytes beyond the register's length read as zero.
    if (source_ == Source::Register) {
        *crc_bad = !clock_fine;
        std::memset(out, 0, len);
        std::memcpy(out, reg_data_.data(), std::min(len, reg_data_.size()));
        state_ = CardState::Tran;
        return true;
    }
    // Counted before the fault checks, so a block that fails uses up its number too.
    const unsigned n = data_block_++;
    if (hits(n, timeout_block_))
        return false;
    *crc_bad = hits(n, crc_block_) || !clock_fine;
    if (byte_pos_ / 512 >= blocks_) {
        status_errors_ |= kOutOfRange;
        return false;
    }
    std::memset(out, 0, len);
    if (byte_pos_ < image_size_) {
        ssize_t got = ::pread(fd_, out, len, off_t(byte_pos_));
        (void)got; // a sparse hole or the image end reads as zeros
    }
    byte_pos_ += len;
    ++block_in_transfer_;
    // A multi-block read stays in Data for the next call until CMD12 arrives.
    if (!multi_)
        state_ = CardState::Tran;
    return true;
}

// On any failure nothing reaches the image, byte_pos_ does not move and the card stays in Rcv. A
// block refused for its clock is not counted in data_block_, unlike one refused by a fault.
bool SdCard::write_block(const uint8_t* in, size_t len, uint32_t clock_hz) {
    if (state_ != CardState::Rcv || !clock_ok(clock_hz))
        return false;
    const unsigned n = data_block_++;
    if (hits(n, timeout_block_) || hits(n, crc_block_))
        return false;
    if (byte_pos_ / 512 >= blocks_) {
        status_errors_ |= kOutOfRange;
        return false;
    }
    ssize_t put_n = ::pwrite(fd_, in, len, off_t(byte_pos_));
    (void)put_n;
    byte_pos_ += len;
    ++block_in_transfer_;
    // A single block starts programming at once; a multi-block write does so only when CMD12 ends
    // it.
    if (!multi_) {
        state_ = CardState::Prg;
        prg_until_ = now() + write_busy();
    }
    return true;
}

// Assumed, like the card's other times (sources: sim/core/src/cost_model.h).
Time SdCard::write_busy() const {
    return stuck_busy_ ? 3600 * kSec : 250 * kUs;
}

} // namespace sim
