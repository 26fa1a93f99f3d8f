// A memory card in the SD slot, backed by an image file that is used in place (sparse, any size;
// what the firmware writes survives resets and runs). Four kinds: SD 1.x standard capacity (no
// answer to CMD8, byte addresses), SDHC (CMD8, block addresses), MMC low capacity (byte
// addresses) and MMC high capacity (sector addresses, size in the EXT_CSD). CID, CSD, SCR,
// SD status and EXT_CSD are built from the image size as the card standards lay them out.
//
// The card has its own state machine (idle, ready, ident, stby, tran, data, rcv, prg): a command
// that is illegal in the current state gets no response (the host sees a time-out) and sets
// ILLEGAL_COMMAND in the next status. The peripheral model asks it for a response per command and
// moves data blocks through read_block / write_block.
//
// Faults (settings): sd.fault.timeout_block=N and sd.fault.crc_block=N (the card never sends, or
// sends with a bad CRC, data block N counted from insertion; with sd.fault.repeat=R the R blocks
// from N on, so that a host's retries of the block fail too), sd.fault.locked=1 (CARD_IS_LOCKED),
// sd.fault.die_after=N (the data command after N data transfers gets no answer, nor does anything
// after it), sd.fault.no_4bit=1 (the SCR lists 1-bit only), sd.fault.csd=bad|zero (an undefined CSD
// structure claiming far more blocks than the card has, or a size field that gives 0 blocks),
// sd.fault.never_ready=1 (power-up never ends), sd.fault.busy=1 (the card stays in programming
// after every write), sd.speed_grade=N (UHS speed grade in the SD status), sd.fault.no_switch=1 (an
// SD 1.0x card: no CMD6, which it answers as an illegal command), sd.fault.no_hs=1 (CMD6 works but
// the card has no high-speed function: a switch to it reports 0xF for group 1).
//
// Bus speed: an SD card takes data at most at 25 MHz in default speed and 50 MHz after a CMD6
// switch to high speed (UHS rates need 1.8 V signalling, which this slot never has). A data block
// moved with a faster SDMMC_CK arrives with a bad CRC in either direction (read: the host sees
// DCRCFAIL; write: the card answers a CRC status error), as an overclocked card's data does. The
// command line is not checked. MMC cards are not limited here.
#pragma once

#include <sim/core.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class CardKind { Sdsc, Sdhc, Mmc, MmcHc };

enum class CardState : uint8_t {
    Idle = 0,
    Ready = 1,
    Ident = 2,
    Stby = 3,
    Tran = 4,
    Data = 5,
    Rcv = 6,
    Prg = 7,
    Dead = 15, // not part of the card standard: the card no longer answers
};

struct CardResponse {
    enum Format { None, Short, Long } format = None;
    std::array<uint32_t, 4> r{}; // r[0] = bits 127..96 of a long response, or the short one
    uint8_t index = 0;           // the index field of the response (63 for R2 and R3)
    bool no_crc = false;         // R3: the card sends all ones where the CRC goes
    Time busy = 0;               // R1b: D0 held low this long after the response
    enum Data { NoData, Read, Write } data = NoData;
};

struct CommandLogEntry {
    uint8_t index;
    uint32_t arg;
    bool app;
};

class SdCard {
  public:
    SdCard(CardKind kind, const std::string& image_path);
    ~SdCard();

    CardResponse command(uint8_t index, uint32_t arg);
    // Data of the current read (data block `n` of the transfer); false when the card sends
    // nothing. crc_bad: the block arrives with a wrong CRC.
    // clock_hz: SDMMC_CK while the block moves.
    bool read_block(uint8_t* out, size_t len, uint32_t clock_hz, bool* crc_bad);
    // A block received in the receiving state; false: the card gives a CRC status error.
    bool write_block(const uint8_t* in, size_t len, uint32_t clock_hz);
    // Time the card holds D0 busy after a written block.
    Time write_busy() const;

    // ---- control face ----
    CardKind kind() const { return kind_; }
    CardState state() const { return state_; }
    uint32_t blocks() const { return blocks_; } // capacity the registers give
    const std::vector<CommandLogEntry>& log() const { return log_; }
    unsigned data_transfers() const { return transfers_; }
    unsigned bus_width() const { return bus_width_; }
    const std::array<uint8_t, 16>& cid() const { return cid_; }
    const std::array<uint8_t, 16>& csd() const { return csd_; }
    std::array<uint8_t, 512>& ext_csd() { return ext_csd_; }
    uint64_t image_size() const { return image_size_; }
    bool high_speed() const { return high_speed_; }              // switched by CMD6
    unsigned overclocked_blocks() const { return overclocked_; } // refused for the bus clock

  private:
    bool sd() const { return kind_ == CardKind::Sdsc || kind_ == CardKind::Sdhc; }
    bool high_capacity() const { return kind_ == CardKind::Sdhc || kind_ == CardKind::MmcHc; }
    uint32_t status() const;
    CardResponse r1(uint8_t index, Time busy = 0);
    // The first CMD1/ACMD41 starts the card's power-up; true once ready_after has passed since
    // (never with sd.fault.never_ready).
    bool powered_up(Time ready_after);
    // An R3: the OCR, without a valid CRC.
    CardResponse r3(uint32_t ocr);
    CardResponse illegal();
    CardResponse start_data(uint8_t index, uint32_t arg, CardResponse::Data dir, bool multi);
    CardResponse switch_function(uint32_t arg);
    bool clock_ok(uint32_t clock_hz);
    // The fault at fault_block (-1: none) hits this data block.
    bool hits(unsigned block, long fault_block) const;
    void build_registers();

    CardKind kind_;
    int fd_ = -1;
    uint64_t image_size_ = 0;
    uint32_t blocks_ = 0;
    CardState state_ = CardState::Idle;
    bool app_ = false;
    uint32_t status_errors_ = 0; // error bits reported once in the next R1
    uint16_t rca_ = 0;
    Time powerup_start_ = 0;
    bool powerup_started_ = false;
    unsigned bus_width_ = 1;
    uint32_t block_len_ = 512;
    bool high_speed_ = false;
    unsigned overclocked_ = 0;

    // data transfer in progress
    enum class Source { Image, Register } source_ = Source::Image;
    std::vector<uint8_t> reg_data_;
    uint64_t byte_pos_ = 0;
    bool multi_ = false;
    unsigned block_in_transfer_ = 0;
    unsigned transfers_ = 0;
    Time prg_until_ = 0;

    std::array<uint8_t, 16> cid_{}, csd_{};
    std::array<uint8_t, 8> scr_{};
    std::array<uint8_t, 64> sd_status_{};
    std::array<uint8_t, 512> ext_csd_{};
    std::vector<CommandLogEntry> log_;

    // faults
    long timeout_block_ = -1, crc_block_ = -1, die_after_ = -1, fault_repeat_ = 1;
    bool locked_ = false, never_ready_ = false, stuck_busy_ = false, no_switch_ = false,
         no_hs_ = false;
    unsigned data_block_ = 0; // data blocks moved since insertion (fault positions count these)
};

} // namespace sim
