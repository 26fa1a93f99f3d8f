// Embedded flash model (see flash_model.h).
#include "models/flash/flash_model.h"

#include "board/schematic.h"
#include "models/common/reg_access.h"
#include "models/rcc/rcc_model.h"
#include "stm32u5/flash.h"

#include <sim/cpu.h>
#include <sim/trace.h>
#include <sim/settings.h>

#include <array>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <functional>
#include <tuple>
#include <fstream>
#include <memory>
#include <string>

namespace sim::flash {
namespace {

// Simulates the flash controller and its memory behind three bus faces that share one FlashModel.
// Register stores go through reg_write; stores to the array or OTP go through program_store, which
// collects words into a unit for take_unit. Erases, programming and option writes run through
// begin(), which sets BSY, numbers the operation and changes memory only when its timed event ends
// without an error. The constructor prepares the persistent memory before install_flash maps the
// faces. The free functions at the end inspect the model or arm faults.
#define OFF(reg) static_cast<uint32_t>(offsetof(FLASH_TypeDef, reg))

constexpr uint32_t kInfoBase = FLASH_OTP_BASE;
constexpr uint32_t kInfoSize = 0x800;
constexpr uint32_t kUidOff = UID_BASE - kInfoBase;
constexpr uint32_t kSizeOff = FLASHSIZE_BASE - kInfoBase;
constexpr uint32_t kPackageOff = PACKAGE_BASE - kInfoBase;
// Besides being clearable, these flags block programming: program_store refuses a word while one
// of them is set, so the firmware has to clear an old error before its next write.
constexpr uint32_t kErrorFlags = FLASH_NSSR_OPERR | FLASH_NSSR_PROGERR | FLASH_NSSR_WRPERR |
                                 FLASH_NSSR_PGAERR | FLASH_NSSR_SIZERR | FLASH_NSSR_PGSERR |
                                 FLASH_NSSR_OPTWERR;
// BSY and WDW are left out because the model alone sets and clears them; a store to NSSR must not
// end an operation.
constexpr uint32_t kClearable = FLASH_NSSR_EOP | kErrorFlags;
// OPTR as a new part leaves the factory (PA15_PUPEN, bit 28, set), and as the production line
// leaves it once this firmware has cleared that bit.
constexpr uint32_t kFactoryOptr = 0x1FEFF8AAu;
constexpr uint32_t kProvisionedOptr = 0x0FEFF8AAu;
constexpr uint32_t kNoWrp = 0x000000FFu; // start above end: nothing protected
constexpr uint32_t kOptionsMagic = 0x0B7E5A11u;
// Unlock keys of the reference manual, as literals: a wrong key in the shared header must not
// agree with itself.
constexpr uint32_t kKey1 = 0x45670123u, kKey2 = 0xCDEF89ABu;
constexpr uint32_t kOptKey1 = 0x08192A3Bu, kOptKey2 = 0x4C5D6E7Fu;
constexpr uint32_t kNsKeyrAddress = 0x40022008u; // reported as the faulting address
constexpr uint32_t kOptKeyrAddress = 0x40022010u;
// Operation times; their sources: sim/core/src/cost_model.h.
constexpr Time kPageEraseTypical =
    1500 * kUs;                           // datasheet typical; flash.page_erase_us up to its max
constexpr Time kBankErase = 10 * kMs;     // assumed
constexpr Time kQuadWord = 118 * kUs;     // assumed (datasheet typical as recalled)
constexpr Time kBurst = 330 * kUs;        // assumed (datasheet typical as recalled)
constexpr Time kOptionProgram = 15 * kMs; // assumed
// Default identity of a device that was never provisioned.
constexpr uint8_t kDefaultUid[12] = {
    0x37, 0x35, 0x38, 0x39, 0x0E, 0x51, 0x33, 0x31, 0x41, 0x00, 0x29, 0x00};

// This is the layout of flash_options.bin, so moving or resizing a field would misread existing
// folders. Eight 32-bit words put the 64-bit field at offset 32 without padding, which matters
// because provision() compares two copies with memcmp.
struct Options {
    uint32_t magic, optr, bootadd0, bootadd1, wrp1a, wrp1b, wrp2a, wrp2b;
    uint64_t provisioned; // digest of the provisioning settings last applied (0: none)
};

// FNV-1a: stable from run to run, unlike a seeded hash.
uint64_t digest(const std::string& text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text)
        h = (h ^ c) * 1099511628211ull;
    // Zero marks a folder without applied provisioning, so a hash of 0 becomes 1.
    return h ? h : 1;
}

// Provisioning keys: applied once, to a new state folder.
const char* const kProvisioningKeys[] = {
    "flash.size_kib",
    "flash.size_word",
    "flash.optr",
    "otp.file",
    "otp.block.1",
    "otp.block.2",
    "otp.block.3",
    "otp.block.4",
    "uid"};

SettingDecl otp_block(const char* key) {
    return setting_bytes_decl(
        key, 1, 128, "one OTP block (1 to 4, 128 bytes each) as hex digits, first byte first");
}

SettingDecl hex_word(const char* key, uint64_t max, std::string help) {
    SettingDecl d = setting_number_decl(key, 0, max, "", std::move(help));
    d.show_hex = true;
    return d;
}

SettingDecl hex_pair(const char* key, std::string help) {
    SettingDecl d = setting_pair_decl(key, UINT32_MAX, std::move(help));
    d.show_hex = true;
    return d;
}

SettingDecl flash_size_kib() {
    SettingDecl d = setting_number_decl(
        "flash.size_kib",
        32,
        4096,
        "",
        "flash-size word in KiB (2048 for the smaller part; a new part has 4096)");
    // Matches the constructor, which refuses a capacity that is not a multiple of 32 KiB.
    d.step = 32;
    return d;
}

const SettingsTable kSettings{
    flash_size_kib(),
    hex_word("flash.size_word", 0xFFFF, "raw flash-size word (e.g. 0xFFFF)"),
    hex_word("flash.optr", 0xFFFFFFFF, "option bytes OPTR"),
    setting_path_decl("otp.file", "OTP contents from a file of up to 512 bytes"),
    otp_block("otp.block.1"),
    otp_block("otp.block.2"),
    otp_block("otp.block.3"),
    otp_block("otp.block.4"),
    setting_bytes_decl("uid", 12, 12, "unique ID, 24 hex digits, most significant byte first"),
    setting_flag_decl(
        "flash.provisioned",
        "a fresh state folder starts with the production line's option bytes (OPTR 0x0FEFF8AA, "
        "PA15_PUPEN clear) instead of a new part's (0x1FEFF8AA: the first boot clears "
        "PA15_PUPEN and resets through the option-byte load); boots without `--state` always "
        "start so"),
    setting_number_decl(
        "flash.page_erase_us",
        1,
        1000000,
        "1500",
        "one page erase takes N us (1500 is the datasheet's typical figure; slower parts take "
        "longer)"),
    setting_flag_decl(
        "flash.latency_fail", "the flash wait states (ACR LATENCY) never take a new value"),
    setting_number_decl(
        "flash.fault.stuck", 0, UINT32_MAX, "0", "the K-th flash operation never ends; 0: none"),
    setting_number_decl(
        "flash.fault.untaken",
        0,
        UINT32_MAX,
        "0",
        "the K-th flash write is never taken (write window stays open); 0: none"),
    hex_pair("flash.fault.error", "the K-th flash operation ends with the error flags MASK"),
    hex_pair("flash.fault.hold", "from the K-th unlock on (0: power-on), BSY/WDW read set (MASK)"),
};

class FlashModel;

// The three mapped faces share the one model.
struct RegFace : Device {
    // Not owned: each face is a member of the model it points to, so the pointer stays valid as
    // long as the face does.
    FlashModel* m;
    explicit RegFace(FlashModel* model) : m(model) {}
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
};
struct ArrayFace : Device {
    FlashModel* m;
    explicit ArrayFace(FlashModel* model) : m(model) {}
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    uint8_t* memory(uint32_t offset) override;
    const Device* event_owner() const override; // a burst's end shows in the registers
};
struct InfoFace : Device {
    FlashModel* m;
    explicit InfoFace(FlashModel* model) : m(model) {}
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    uint8_t* memory(uint32_t offset) override;
    const Device* event_owner() const override;
};

// Builds the value byte by byte, lowest address first, so host alignment and byte order do not
// matter: the bytes 0x34, 0x12 give 0x1234 for size 2.
uint32_t load(const uint8_t* p, unsigned size) {
    uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}

// One instance stands for one boot. Registers, lock state, counters and logs start afresh with it,
// while the info, option and array bytes come from state_file.
class FlashModel {
  public:
    FlashModel() : regs_(this), array_face_(this), info_face_(this) {
        info_ = state_file("flash_info.bin", kInfoSize, 0xFF);
        // opts_ points into the persistent memory, so a store through it changes what the next
        // option load brings back. The registers in r_ are the working copy that the firmware
        // edits.
        opts_ = reinterpret_cast<Options*>(state_file("flash_options.bin", sizeof(Options), 0));
        // The magic is written last, so a boot killed while it sets up a new folder leaves it new.
        bool fresh = opts_->magic != kOptionsMagic;
        // A fresh state folder is a new part. Without a folder nothing persists, so an option
        // change could never take (the first boot's option load would repeat for ever); a run
        // without --state stands for a device out of the factory. Those, and folders with
        // flash.provisioned=1, start from the provisioned bytes.
        const bool provisioned =
            !has_state_dir() || boot_options().state_temporary || setting_flag("flash.provisioned");
        if (fresh) {
            *opts_ = Options{
                0,
                provisioned ? kProvisionedOptr : kFactoryOptr,
                0x08000000u,
                0x0BF90000u,
                kNoWrp,
                kNoWrp,
                kNoWrp,
                kNoWrp,
                0};
            std::memset(info_, 0xFF, kInfoSize);
            std::memcpy(info_ + kUidOff, kDefaultUid, sizeof kDefaultUid);
            put16(kSizeOff, FLASH_SIZE_DEFAULT_KIB);
            put16(kPackageOff, 0x0011);
        }
        // Runs after the defaults so that settings overwrite them, and before the size word and
        // the option bytes are read below, since flash.size_word and flash.optr change those.
        provision(fresh);
        if (fresh) {
            // Keeps the compiler from moving the magic store above the writes that fill the
            // folder. Only a killed process matters here, not another thread, so a signal fence is
            // enough.
            std::atomic_signal_fence(std::memory_order_seq_cst);
            opts_->magic = kOptionsMagic;
        }
        uint32_t word = load(info_ + kSizeOff, 2);
        // An explicit flash.size_kib fixes the capacity even when flash.size_word makes the
        // firmware read another value. Without it the stored word decides, and 0 or 0xFFFF falls
        // back to the default.
        size_kib_ = size_setting_ ? size_setting_
                                  : (word == 0 || word == 0xFFFF ? FLASH_SIZE_DEFAULT_KIB : word);
        if (size_kib_ < 32 || size_kib_ > 4096 || size_kib_ % 32)
            end_boot(
                EndReason::Error, "flash.size_kib: unsupported size " + std::to_string(size_kib_));
        array_ = state_file("flash.bin", size_kib_ * 1024u, 0xFF);

        latency_fail_ = setting_flag("flash.latency_fail");
        page_erase_ = setting_number("flash.page_erase_us") * kUs;
        stuck_op_ = unsigned(setting_number("flash.fault.stuck"));
        untaken_op_ = unsigned(setting_number("flash.fault.untaken"));
        if (setting_given("flash.fault.error")) {
            const auto [op, mask] = setting_pair("flash.fault.error");
            error_op_ = unsigned(op);
            error_mask_ = uint32_t(mask);
        }
        if (setting_given("flash.fault.hold")) {
            const auto [unlock, mask] = setting_pair("flash.fault.hold");
            hold_unlock_ = unsigned(unlock);
            hold_mask_ = uint32_t(mask);
            hold_armed_ = true;
        }

        // Both locks start closed, so the firmware has to pass key(), and for the option bytes
        // opt_key() after it.
        r_[OFF(NSCR) / 4] = FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK;
        if (setting_flag("rcc.entry_pll1"))
            r_[0] = 4; // the wait states an image that ran at 160 MHz left in ACR
        load_options();
        // An unlock count of 0 is already reached here, so a hold meant for power-on is active
        // before the first register read.
        check_hold();
    }

    // Provisioning is a factory step, applied to a new state folder. A later run may repeat the
    // settings last applied (not applied again: the firmware may have changed the option bytes
    // or programmed OTP since) or give settings that change nothing; a setting that would change
    // what the folder holds is refused before anything is written.
    void provision(bool fresh) {
        std::string all;
        for (const char* key : kProvisioningKeys) {
            std::string v = setting_text(key);
            if (!v.empty())
                all += std::string(key) + "=" + v + "\n";
        }
        // Read before the early return below: a repeated setting is not applied again, but it
        // still has to fix the capacity of this boot.
        if (setting_given("flash.size_kib"))
            size_setting_ = uint32_t(setting_number("flash.size_kib"));
        if (all.empty() || digest(all) == opts_->provisioned)
            return;
        // Keys are applied in table order and later ones win on a new folder: flash.size_word
        // replaces the word from flash.size_kib, and an otp.block key replaces its 128 bytes of
        // otp.file.
        for (const char* key : kProvisioningKeys) {
            if (!setting_given(key))
                continue;
            if (fresh) {
                apply(key, info_, *opts_);
                continue;
            }
            // On a used folder the setting is tried on copies. Only a different result counts, so
            // a setting that matches the present contents is accepted even if it was not given
            // before.
            std::vector<uint8_t> info(info_, info_ + kInfoSize);
            Options opts = *opts_;
            apply(key, info.data(), opts);
            if (std::memcmp(info.data(), info_, kInfoSize) != 0 ||
                std::memcmp(&opts, opts_, sizeof opts) != 0) {
                end_boot(
                    EndReason::Error,
                    "setting " + std::string(key) + "=" + setting_text(key) +
                        " would change the device already in the state folder " +
                        boot_options().state_dir +
                        "; provisioning is for a new folder: remove it or use another");
            }
        }
        if (fresh)
            opts_->provisioned = digest(all);
    }

    static void apply(const std::string& key, uint8_t* info, Options& opts) {
        auto put = [info](uint32_t off, uint32_t x) {
            info[off] = static_cast<uint8_t>(x);
            info[off + 1] = static_cast<uint8_t>(x >> 8);
        };
        if (key == "flash.size_kib" || key == "flash.size_word") {
            put(kSizeOff, uint32_t(setting_number(key)));
        } else if (key == "flash.optr") {
            opts.optr = uint32_t(setting_number(key));
        } else if (key == "otp.file") {
            const std::string v = setting_text(key);
            std::ifstream f(v, std::ios::binary);
            if (!f)
                end_boot(EndReason::Error, "otp.file: cannot read " + v);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
            if (bytes.size() > FLASH_OTP_SIZE)
                end_boot(EndReason::Error, "otp.file: larger than 512 bytes");
            // Fills the whole OTP area first, so a file shorter than 512 bytes leaves the rest
            // unprogrammed at 0xFF.
            std::memset(info, 0xFF, FLASH_OTP_SIZE);
            std::memcpy(info, bytes.data(), bytes.size());
        } else if (key.rfind("otp.block.", 0) == 0) {
            unsigned n = static_cast<unsigned>(key.back() - '0');
            const std::vector<uint8_t> bytes = setting_bytes(key);
            // Block 3 starts at 128 * 2 = 256. If fewer than 128 bytes are given, the rest of the
            // block stays 0xFF.
            std::memset(info + 128 * (n - 1), 0xFF, 128);
            std::memcpy(info + 128 * (n - 1), bytes.data(), bytes.size());
        } else if (key == "uid") {
            const std::vector<uint8_t> bytes = setting_bytes("uid");
            // The setting starts with the most significant byte and the memory with the least, so
            // the order is reversed: the last pair of digits lands at the lowest address.
            for (unsigned i = 0; i < 12; ++i)
                info[kUidOff + i] = bytes[11 - i];
        }
    }

    void put16(uint32_t off, uint16_t v) {
        info_[off] = static_cast<uint8_t>(v);
        info_[off + 1] = static_cast<uint8_t>(v >> 8);
    }

    // Overwrites the option registers with the stored bytes, which discards values the firmware
    // put there but did not program.
    void load_options() {
        r_[OFF(OPTR) / 4] = opts_->optr;
        r_[OFF(NSBOOTADD0R) / 4] = opts_->bootadd0;
        r_[OFF(NSBOOTADD1R) / 4] = opts_->bootadd1;
        r_[OFF(WRP1AR) / 4] = opts_->wrp1a;
        r_[OFF(WRP1BR) / 4] = opts_->wrp1b;
        r_[OFF(WRP2AR) / 4] = opts_->wrp2a;
        r_[OFF(WRP2BR) / 4] = opts_->wrp2b;
    }

    // ---- registers ----
    uint32_t& nssr() { return r_[OFF(NSSR) / 4]; }
    uint32_t& nscr() { return r_[OFF(NSCR) / 4]; }
    bool locked() const { return r_[OFF(NSCR) / 4] & FLASH_NSCR_LOCK; }
    bool opt_locked() const { return r_[OFF(NSCR) / 4] & FLASH_NSCR_OPTLOCK; }

    uint32_t reg_read(uint32_t o) const {
        if (o / 4 >= r_.size())
            return 0;
        uint32_t v = r_[o / 4];
        // The held flags exist only in the value read. busy() looks at r_ directly, so a held BSY
        // keeps the firmware waiting but does not make the model refuse an operation.
        if (o == OFF(NSSR) && hold_active_)
            v |= hold_mask_;
        return v;
    }

    void reg_write(uint32_t o, uint32_t v) {
        if (o / 4 >= r_.size())
            return;
        switch (o) {
        case OFF(ACR):
            // Keeps the old wait states and takes the other bits, so firmware that reads LATENCY
            // back does not see the value it asked for.
            if (latency_fail_)
                v = (v & ~FLASH_ACR_LATENCY) | (r_[0] & FLASH_ACR_LATENCY);
            r_[0] = v;
            rcc::check_limits(); // fewer wait states under a fast HCLK
            break;
        case OFF(NSKEYR):
            key(v);
            break;
        case OFF(OPTKEYR):
            opt_key(v);
            break;
        case OFF(NSSR):
            nssr() &= ~(v & kClearable);
            break;
        case OFF(NSCR):
            control(v);
            break;
        case OFF(OPTR):
        case OFF(NSBOOTADD0R):
        case OFF(NSBOOTADD1R):
        case OFF(WRP1AR):
        case OFF(WRP1BR):
        case OFF(WRP2AR):
        case OFF(WRP2BR):
            // This changes the working register only; the value reaches the state folder when
            // OPTSTRT completes. A store while locked or busy is dropped without an error flag.
            if (!opt_locked() && !(nssr() & FLASH_NSSR_BSY))
                r_[o / 4] = v;
            break;
        default:
            r_[o / 4] = v;
        }
    }

    // Unlocking takes kKey1 and then kKey2 while LOCK is set, with key_stage_ remembering the
    // first. A second kKey1 at stage 1 is an error like any other wrong value. After an error even
    // the right keys are ignored until the next boot builds a new model.
    void key(uint32_t v) {
        if (key_lockout_)
            return;
        if (locked() && key_stage_ == 0 && v == kKey1) {
            key_stage_ = 1;
        } else if (locked() && key_stage_ == 1 && v == kKey2) {
            key_stage_ = 0;
            nscr() &= ~FLASH_NSCR_LOCK;
            ++unlocks_;
            check_hold();
        } else { // wrong key, wrong order or already unlocked: locked until reset
            ++key_errors_;
            key_lockout_ = true;
            opt_lockout_ = true;
            nscr() |= FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK;
            key_bus_error(kNsKeyrAddress);
        }
    }

    // The option lock opens only while the main lock is open. A wrong key here closes just the
    // option bytes for the rest of the boot, whereas an error in key() shuts out both.
    void opt_key(uint32_t v) {
        if (opt_lockout_)
            return;
        if (!locked() && opt_locked() && opt_stage_ == 0 && v == kOptKey1) {
            opt_stage_ = 1;
        } else if (!locked() && opt_locked() && opt_stage_ == 1 && v == kOptKey2) {
            opt_stage_ = 0;
            nscr() &= ~FLASH_NSCR_OPTLOCK;
        } else {
            ++key_errors_;
            opt_lockout_ = true;
            nscr() |= FLASH_NSCR_OPTLOCK;
            key_bus_error(kOptKeyrAddress);
        }
    }

    // The part answers a wrong key sequence with a bus error on the write: a store through the
    // write buffer, so imprecise; without BusFault enabled it escalates to HardFault.
    void key_bus_error(uint32_t address) {
        (void)address;
        // -11 is the CMSIS number of BusFault. BFSR occupies bits 8 to 15 of CFSR, so its bit 2,
        // IMPRECISERR, is bit 10 here.
        cpu_fault(-11, 1u << 10, 0); // BFSR.IMPRECISERR
    }

    // Once active, the hold stays through later locks and unlocks; only fault_hold() can drop it.
    void check_hold() {
        if (hold_armed_ && unlocks_ >= hold_unlock_)
            hold_active_ = true;
    }

    void control(uint32_t v) {
        uint32_t old = nscr();
        // While locked, a store can add OPTLOCK and nothing else: a start bit is ignored, and LOCK
        // can be cleared only through the key register.
        if (locked()) {
            nscr() |= v & FLASH_NSCR_OPTLOCK;
            return;
        }
        constexpr uint32_t kSelf = FLASH_NSCR_STRT | FLASH_NSCR_OPTSTRT | FLASH_NSCR_OBL_LAUNCH;
        // STRT and OPTSTRT in NSCR show running operations, so their old state is kept here and
        // the stored bits only trigger the actions below. OPTLOCK can be set but not cleared: an
        // old 1 survives a stored 0.
        uint32_t nv = (v & ~(kSelf | FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK)) | (old & kSelf) |
                      (old & FLASH_NSCR_OPTLOCK) | (v & FLASH_NSCR_OPTLOCK);
        if (v & FLASH_NSCR_LOCK) {
            nv |= FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK;
            // Locking forgets a half-entered key sequence, so the next unlock starts again with
            // the first key.
            key_stage_ = opt_stage_ = 0;
        }
        // Stored before the actions below because start_erase() takes the mode, bank and page from
        // NSCR; one store can therefore select a page and start its erase.
        nscr() = nv;
        // A unit held back by the untaken fault is complete, not half-written, so clearing PG then
        // raises no error and leaves WDW set.
        if ((old & FLASH_NSCR_PG) && !(nv & FLASH_NSCR_PG) && unit_count_ > 0 && !unit_untaken_) {
            nssr() |= FLASH_NSSR_PGSERR; // half-written unit dropped
            drop_unit();
        }
        if (v & FLASH_NSCR_STRT)
            start_erase();
        if ((v & FLASH_NSCR_OPTSTRT) && !opt_locked())
            start_option_program();
        if ((v & FLASH_NSCR_OBL_LAUNCH) && !opt_locked()) {
            ++option_loads_;
            load_options();
            end_boot(EndReason::Reset, "option byte loading (FLASH NSCR.OBL_LAUNCH)");
        }
    }

    bool busy() const { return r_[OFF(NSSR) / 4] & FLASH_NSSR_BSY; }

    // Begins an operation: BSY now, `done` after dt unless a fault says otherwise.
    void begin(Time dt, std::function<void(bool ok)> done) {
        // Numbers start at 1 and are shared by erases, writes and option programming, so a fault
        // number of 0 matches nothing. A stuck operation keeps BSY set and never calls done: the
        // memory stays as it was, and later starts fail with PGSERR.
        unsigned op = ++ops_;
        nssr() |= FLASH_NSSR_BSY;
        trace("flash", "operation %u begins, NSCR 0x%08X", op, nscr());
        if (op == stuck_op_)
            return;
        // Looked up at the start, so a fault armed while an operation runs can only hit a later
        // one. With errors set, done(false) leaves the memory unchanged.
        uint32_t errors = op == error_op_ ? error_mask_ : 0;
        after(dt, [this, op, errors, done] {
            trace("flash", "operation %u ends, errors 0x%08X", op, errors);
            nssr() &= ~FLASH_NSSR_BSY;
            nssr() |= errors;
            // EOP appears only when EOPIE is set; firmware that polls without it has to watch BSY
            // and the error flags.
            if (!errors && (nscr() & FLASH_NSCR_EOPIE))
                nssr() |= FLASH_NSSR_EOP;
            done(errors == 0);
        });
    }

    // A bank is half the flash and a page is 8 KiB, so 4096 KiB gives 4096 / 16 = 256 pages per
    // bank and 2048 KiB gives 128.
    unsigned pages_per_bank() const { return size_kib_ / 16; }

    // Each bank has two ranges, with the first page in bits 0 to 7 and the last, inclusive, in
    // bits 16 to 23. 0x00050002 protects pages 2 to 5; kNoWrp reads as start 255 and end 0, which
    // matches no page.
    bool protected_page(unsigned bank, unsigned page) const {
        for (uint32_t o : bank == 1 ? std::array<uint32_t, 2>{OFF(WRP1AR), OFF(WRP1BR)}
                                    : std::array<uint32_t, 2>{OFF(WRP2AR), OFF(WRP2BR)}) {
            uint32_t w = r_[o / 4];
            unsigned start = w & 0xFFu, end = (w >> 16) & 0xFFu;
            if (start <= end && page >= start && page <= end)
                return true;
        }
        return false;
    }

    void start_erase() {
        uint32_t cr = nscr();
        bool mass = cr & (FLASH_NSCR_MER1 | FLASH_NSCR_MER2);
        // Refused when busy, in programming mode or without an erase mode selected. Such a start
        // is not logged and uses no operation number.
        if (busy() || (cr & FLASH_NSCR_PG) || !((cr & FLASH_NSCR_PER) || mass)) {
            nssr() |= FLASH_NSSR_PGSERR;
            return;
        }
        if (mass) {
            for (unsigned bank : {1u, 2u}) {
                if (!(cr & (bank == 1 ? FLASH_NSCR_MER1 : FLASH_NSCR_MER2)))
                    continue;
                erases_.push_back({bank, 0, true, now(), false});
            }
            // Index of the first entry just added: with three entries before and both banks
            // selected, the size is 5 and 5 - 2 = 3. Both banks then share one operation and one
            // erase time.
            size_t first =
                erases_.size() - ((cr & FLASH_NSCR_MER1) && (cr & FLASH_NSCR_MER2) ? 2 : 1);
            nscr() |= FLASH_NSCR_STRT;
            begin(kBankErase, [this, first](bool ok) {
                for (size_t i = first; i < erases_.size(); ++i) {
                    erases_[i].ok = ok;
                    if (ok)
                        std::memset(
                            array_ + (erases_[i].bank - 1) * bank_bytes(), 0xFF, bank_bytes());
                }
                nscr() &= ~FLASH_NSCR_STRT;
            });
            return;
        }
        unsigned bank = (cr & FLASH_NSCR_BKER) ? 2 : 1;
        unsigned page = (cr & FLASH_NSCR_PNB) >> FLASH_NSCR_PNB_Pos;
        // The limit follows the configured size: page 200 exists at 4096 KiB but not at 2048 KiB,
        // where a bank has 128 pages. The attempt is logged with ok false and takes no time.
        if (page >= pages_per_bank()) {
            nssr() |= FLASH_NSSR_PGSERR;
            erases_.push_back({bank, page, false, now(), false});
            return;
        }
        if (protected_page(bank, page)) {
            nssr() |= FLASH_NSSR_WRPERR;
            erases_.push_back({bank, page, false, now(), false});
            return;
        }
        // The callback keeps an index because a reference into the vector would dangle if the log
        // were reallocated.
        size_t idx = erases_.size();
        erases_.push_back({bank, page, false, now(), false});
        nscr() |= FLASH_NSCR_STRT;
        begin(page_erase_, [this, idx, bank, page](bool ok) {
            erases_[idx].ok = ok;
            // The page keeps its old bytes until this moment, and keeps them after an injected
            // error.
            if (ok)
                std::memset(
                    array_ + (bank - 1) * bank_bytes() + page * FLASH_PAGE_SIZE,
                    0xFF,
                    FLASH_PAGE_SIZE);
            nscr() &= ~FLASH_NSCR_STRT;
        });
    }

    // Half of size_kib_ * 1024: 4096 KiB gives 2 MiB, which is also the offset of bank 2 in the
    // array.
    uint32_t bank_bytes() const { return size_kib_ * 512u; }

    void start_option_program() {
        if (busy()) {
            nssr() |= FLASH_NSSR_PGSERR;
            return;
        }
        nscr() |= FLASH_NSCR_OPTSTRT;
        Options next{
            kOptionsMagic,
            r_[OFF(OPTR) / 4],
            r_[OFF(NSBOOTADD0R) / 4],
            r_[OFF(NSBOOTADD1R) / 4],
            r_[OFF(WRP1AR) / 4],
            r_[OFF(WRP1BR) / 4],
            r_[OFF(WRP2AR) / 4],
            r_[OFF(WRP2BR) / 4]};
        begin(kOptionProgram, [this, next](bool ok) {
            if (ok) {
                // No register holds the provisioning digest, so next carries it as 0. Putting the
                // old one back lets a later run repeat the same settings without their being
                // checked as new ones.
                uint64_t provisioned = opts_->provisioned;
                *opts_ = next;
                opts_->provisioned = provisioned;
            }
            nscr() &= ~FLASH_NSCR_OPTSTRT;
        });
    }

    // ---- programming ----
    void program_store(bool otp, uint32_t offset, uint32_t value, unsigned size) {
        uint32_t address = (otp ? kInfoBase : FLASH_BASE) + offset;
        // Only aligned 32-bit stores program. A wrong size leaves an open unit in place, but its
        // flag makes the next word fail the check below, which drops the unit.
        if (size != 4 || (offset & 3u)) {
            nssr() |= FLASH_NSSR_SIZERR;
            return;
        }
        uint32_t cr = nscr();
        // Checked for every word, not just the first, so a unit already begun is lost when the
        // mode changes or an error flag appears between two words.
        if (locked() || !(cr & FLASH_NSCR_PG) ||
            (cr & (FLASH_NSCR_PER | FLASH_NSCR_MER1 | FLASH_NSCR_MER2)) || (nssr() & kErrorFlags) ||
            busy() || unit_untaken_) {
            nssr() |= FLASH_NSSR_PGSERR;
            drop_unit();
            return;
        }
        // The first word fixes the unit: 128 bytes (32 words) with BWR, otherwise 16 bytes (4
        // words), starting at a multiple of that size. 0x08000010 can start a quad-word but not a
        // burst. OTP takes quad-words only.
        if (unit_count_ == 0) {
            bool burst = cr & FLASH_NSCR_BWR;
            unit_size_ = burst ? 128u : 16u;
            if ((otp && burst) || (address % unit_size_) != 0 ||
                (otp && offset + unit_size_ > FLASH_OTP_SIZE)) {
                nssr() |= FLASH_NSSR_PGAERR;
                return;
            }
            unit_start_ = address;
            unit_otp_ = otp;
            unit_.assign(unit_size_, 0);
            nssr() |= FLASH_NSSR_WDW;
        } else if (address != unit_start_ + 4 * unit_count_ || otp != unit_otp_) {
            // Words must come in rising order without gaps: after a start at 0x08000010 the second
            // belongs at 0x08000014, and repeating the first address loses the unit.
            nssr() |= FLASH_NSSR_PGAERR;
            drop_unit();
            return;
        }
        for (unsigned i = 0; i < 4; ++i)
            unit_[4 * unit_count_ + i] = static_cast<uint8_t>(value >> (8 * i));
        // The count rises before the test, so the fourth word gives 4 * 4 = 16 and completes a
        // quad-word.
        if (++unit_count_ * 4 < unit_size_)
            return;
        take_unit();
    }

    // Forgets the collected words without touching memory. It sets no error flag; callers set the
    // one that fits first.
    void drop_unit() {
        unit_count_ = 0;
        unit_untaken_ = false;
        nssr() &= ~FLASH_NSSR_WDW;
    }

    void take_unit() {
        uint8_t* target =
            unit_otp_ ? info_ + (unit_start_ - kInfoBase) : array_ + (unit_start_ - FLASH_BASE);
        // Logged before the checks, so a refused write shows up too; ok turns true only when the
        // programming completes.
        size_t idx = programs_.size();
        programs_.push_back(
            {unit_size_ == 128 ? Program::Burst : Program::QuadWord,
             unit_start_,
             unit_,
             now(),
             false});
        // Accepted are a target that is still 0xFF throughout or data that is all zeros. Otherwise
        // one used byte anywhere in the unit refuses all of it. In both accepted cases clearing
        // bits gives exactly the new data, so a plain copy at the end is enough.
        bool erased = true, zero = true;
        for (unsigned i = 0; i < unit_size_; ++i) {
            erased &= target[i] == 0xFF;
            zero &= unit_[i] == 0;
        }
        // Pages are counted over both banks and then split: with 256 per bank, page 300 is page 44
        // of bank 2. OTP has no write-protection pages and skips the check.
        unsigned page = unit_otp_ ? 0 : (unit_start_ - FLASH_BASE) / FLASH_PAGE_SIZE;
        unsigned bank = page / pages_per_bank() + 1;
        if (!unit_otp_ && protected_page(bank, page % pages_per_bank())) {
            nssr() |= FLASH_NSSR_WRPERR;
            drop_unit();
            return;
        }
        if (!erased && !zero) {
            nssr() |= FLASH_NSSR_PROGERR;
            drop_unit();
            return;
        }
        // The number begin() would give this write. Erases count too: after one erase, the first
        // write is operation 2. If the chosen number falls on an erase, this fault does not fire.
        unsigned op = ops_ + 1;
        if (op == untaken_op_) {
            // Counted here because begin() is not reached, so BSY stays clear. A further
            // programming store raises PGSERR and drops the waiting unit.
            ++ops_;
            unit_untaken_ = true; // WDW stays set: the data is never taken
            return;
        }
        nssr() &= ~FLASH_NSSR_WDW;
        unit_count_ = 0;
        // The event holds its own copy because unit_ is the buffer for the next unit.
        std::vector<uint8_t> data = unit_;
        begin(unit_size_ == 128 ? kBurst : kQuadWord, [this, idx, target, data](bool ok) {
            programs_[idx].ok = ok;
            if (ok)
                std::memcpy(target, data.data(), data.size());
        });
    }

    // ---- state ----
    RegFace regs_;
    ArrayFace array_face_;
    InfoFace info_face_;
    // Indexed by register offset / 4. reg_read gives 0 beyond the end, and reg_write ignores such
    // a store.
    std::array<uint32_t, 0xC8 / 4> r_{};
    uint8_t* info_ = nullptr;
    uint8_t* array_ = nullptr;
    Options* opts_ = nullptr;
    uint32_t size_kib_ = FLASH_SIZE_DEFAULT_KIB, size_setting_ = 0;
    unsigned key_stage_ = 0, opt_stage_ = 0;
    bool key_lockout_ = false, opt_lockout_ = false;
    unsigned reg_writes_ = 0;
    unsigned key_errors_ = 0, option_loads_ = 0, unlocks_ = 0, ops_ = 0;
    bool latency_fail_ = false;
    Time page_erase_ = kPageEraseTypical;
    unsigned stuck_op_ = 0, untaken_op_ = 0, error_op_ = 0, hold_unlock_ = 0;
    uint32_t error_mask_ = 0, hold_mask_ = 0;
    bool hold_armed_ = false, hold_active_ = false;
    // the quad-word or burst being filled
    std::vector<uint8_t> unit_;
    uint32_t unit_start_ = 0, unit_size_ = 16;
    // Words collected so far. Above 0 a unit is open, which the firmware sees as WDW.
    unsigned unit_count_ = 0;
    bool unit_otp_ = false, unit_untaken_ = false;
    std::vector<Program> programs_;
    std::vector<Erase> erases_;
};

uint32_t RegFace::read(uint32_t offset, unsigned size) {
    return m->reg_read(offset & ~3u) >> (8 * (offset & 3u));
}
void RegFace::write(uint32_t offset, uint32_t value, unsigned size) {
    ++m->reg_writes_;
    // A byte store of 0xAB at offset 1 of a word that reads 0x11223344 passes on 0x1122AB44, since
    // reg_write handles whole words.
    if (size < 4) // narrow stores merge into the word
        value = narrow_write(m->reg_read(offset & ~3u), value, offset, size);
    m->reg_write(offset & ~3u, value);
}
const Device* ArrayFace::event_owner() const {
    return &m->regs_;
}
const Device* InfoFace::event_owner() const {
    return &m->regs_;
}

// Reads do not wait for BSY: during an operation they return the bytes from before it.
uint32_t ArrayFace::read(uint32_t offset, unsigned size) {
    return load(m->array_ + offset, size);
}
void ArrayFace::write(uint32_t offset, uint32_t value, unsigned size) {
    m->program_store(false, offset, value, size);
}
// A write through this pointer would bypass program_store, with its lock, alignment and protection
// checks and its log.
uint8_t* ArrayFace::memory(uint32_t offset) {
    return m->array_ + offset;
}
uint32_t InfoFace::read(uint32_t offset, unsigned size) {
    return load(m->info_ + offset, size);
}
void InfoFace::write(uint32_t offset, uint32_t value, unsigned size) {
    if (offset >= FLASH_OTP_SIZE) { // unique ID, package and size words are factory data
        m->nssr() |= FLASH_NSSR_PGSERR;
        return;
    }
    m->program_store(true, offset, value, size);
}
uint8_t* InfoFace::memory(uint32_t offset) {
    return m->info_ + offset;
}

FlashModel* g_flash = nullptr;

FlashModel& model() {
    if (!g_flash)
        end_boot(EndReason::Error, "flash model not installed");
    return *g_flash;
}

} // namespace

const std::vector<Program>& programs() {
    return model().programs_;
}
const std::vector<Erase>& erases() {
    return model().erases_;
}
void clear_logs() {
    model().programs_.clear();
    model().erases_.clear();
}
unsigned key_errors() {
    return model().key_errors_;
}
unsigned option_loads() {
    return model().option_loads_;
}
uint32_t size_kib() {
    return model().size_kib_;
}
uint8_t* array() {
    return model().array_;
}
uint8_t* otp() {
    return model().info_;
}
// The stored option bytes, not the register: a new OPTR value shows here only after OPTSTRT
// completes, while reg() shows it at once.
uint32_t optr() {
    return model().opts_->optr;
}
uint32_t reg(uint32_t offset) {
    return model().reg_read(offset & ~3u);
}
// Gives 0 when no flash model is installed yet, where the accessors that use model() end the boot.
unsigned wait_states() {
    return g_flash ? g_flash->r_[0] & 0xFu : 0;
}
unsigned register_writes() {
    return model().reg_writes_;
}
// Counts from the start of the boot. A number already used has no effect, and 0 turns the fault
// off.
void fault_stuck(unsigned op) {
    model().stuck_op_ = op;
}
void fault_untaken(unsigned op) {
    model().untaken_op_ = op;
}
void fault_error(unsigned op, uint32_t mask) {
    model().error_op_ = op;
    model().error_mask_ = mask;
}
// A mask of 0 disarms the hold. The active state is dropped and worked out again, so an unlock
// count already reached takes effect at once.
void fault_hold(unsigned unlock, uint32_t mask) {
    model().hold_unlock_ = unlock;
    model().hold_mask_ = mask;
    model().hold_armed_ = mask != 0;
    model().hold_active_ = false;
    model().check_hold();
}
// Replaces the bank's first range and leaves the second alone. Only the register changes, so an
// option load undoes it unless the firmware has programmed the options meanwhile.
void protect(unsigned bank, unsigned first, unsigned last) {
    uint32_t o = bank == 1 ? OFF(WRP1AR) : OFF(WRP2AR);
    model().r_[o / 4] = (first & 0xFFu) | ((last & 0xFFu) << 16);
}

} // namespace sim::flash

namespace sim {
void install_flash() {
    static std::unique_ptr<flash::FlashModel> m;
    m = std::make_unique<flash::FlashModel>();
    // Set once the constructor has returned, so on a first install code run by the constructor
    // cannot use the accessors that go through model().
    flash::g_flash = m.get();
    const board::Peripheral &regs = board::peripheral("FLASH"),
                            &array = board::peripheral("FLASH array"),
                            &info = board::peripheral("FLASH info (OTP, UID, size)");
    map(regs.base, regs.size, &m->regs_, regs.name);
    map(array.base, m->size_kib_ * 1024u, &m->array_face_, array.name); // its size is a setting
    map(info.base, info.size, &m->info_face_, info.name);
}
} // namespace sim
