// The back display: an SSD1320 OLED controller (160 x 160 pixels of 4-bit memory) driving an
// 80-row, 160-column glass, on SPI1 with its chip select, D/C (PD3), panel supply enable (PD1)
// and frame-sync output FR (PD4), at behaviour level.
//
// Bus face: a byte with D/C low is a command byte or one of its parameters; with D/C high a
// memory byte, written at the window's address pointer, which then advances (horizontal mode:
// column first, vertical: row first) and wraps inside the window. Commands: addressing mode,
// column and row windows, segment remap, start line, display offset, multiplex ratio, COM scan
// direction, contrast, grey table (and the linear one), all-on and inverse modes, display on
// and off, command lock; the others are taken and stored without effect on the picture.
// Refused and counted, as the controller drops them: every byte while the logic supply is off
// (setting back_panel.fault=no_vdd), a byte clocked faster than kMaxSckHz, an unknown command
// byte, and every command but the unlock while the command lock is on.
// Glass: glass row g sits on COM 40 + g, glass column x on segment 159 - x (how this board
// mounts it): with the firmware's set-up (offset 0x78, 80 rows, segment remap on) memory row r
// and pixel p show at row r, column p. The scan reads each memory row as it passes it, so a write
// racing the scan shows as it would on the glass. Dark without the panel supply (PD1 high; not
// with back_panel.fault=vcc_stuck_low) or with the display off.
// FR: while the display is on, a pulse of one row time at the start of every frame, at
// back_panel.frame_hz (not with back_panel.fault=no_fr).
// Control face: the memory, the picture the glass shows (4-bit levels and RGB), the counts of
// refused bytes, frames started, the bytes taken and the first commands.
#pragma once

#include "board/schematic.h"
#include "models/spi/spi_model.h"

#include <sim/core.h>
#include <sim/panel.h>

#include <array>
#include <cstdint>
#include <vector>

namespace sim::back_panel {

constexpr unsigned kRamColumns = 80; // bytes per memory row, two pixels each
constexpr unsigned kRamRows = 160;
constexpr unsigned kGlassWidth = 160;
constexpr unsigned kGlassHeight = 80;
constexpr unsigned kGlassFirstCom = 40;
// Recalled, not read from a datasheet at hand: the controller's serial clock cycle is 100 ns at
// the least, so 10 MHz at most.
constexpr uint32_t kMaxSckHz = 10000000;

enum class Fault { None, NoFr, VccStuckLow, NoVdd };

struct Refusals {
    unsigned unpowered = 0;  // bytes while the logic supply is off
    unsigned too_fast = 0;   // bytes clocked above kMaxSckHz
    unsigned unknown = 0;    // command bytes the controller does not know
    unsigned locked = 0;     // commands while the command lock is on
    unsigned bad_window = 0; // column or row windows outside the memory, or reversed
};

class Ssd1320 : public SpiDevice, public Panel {
  public:
    struct Wiring {
        BoardPin cs, dc, vcc_en, fr;
    };
    Ssd1320(Wiring wiring, Fault fault, uint32_t frame_hz);

    uint16_t spi_transfer(uint16_t mosi, unsigned bits) override;

    const char* panel_name() const override { return "back"; }
    unsigned panel_width() const override { return kGlassWidth; }
    unsigned panel_height() const override { return kGlassHeight; }
    PanelStyle panel_style() const override { return PanelStyle::Pixels; }
    std::vector<uint8_t> panel_picture() const override;

    // ---- control face ----
    uint8_t ram(unsigned column, unsigned row) const { return ram_[row][column]; }
    // The 4-bit level of every glass pixel as shown (0 where dark), rows top to bottom.
    std::vector<uint8_t> shown_levels() const;
    const Refusals& refusals() const { return refusals_; }
    uint64_t frames_started() const { return frames_; }
    // The first kKeptCommands commands decoded since power-on, each with its parameters.
    static constexpr size_t kKeptCommands = 1024;
    const std::vector<std::vector<uint8_t>>& commands() const { return commands_; }
    uint64_t data_bytes() const { return data_bytes_; }
    uint64_t command_bytes() const { return command_bytes_; }
    bool display_on() const { return display_on_; }
    bool supply_on() const;
    uint8_t contrast() const { return contrast_; }
    Time frame_period() const { return frame_period_; }

  private:
    void command_byte(uint8_t byte);
    void run_command();
    void data_byte(uint8_t byte);
    void set_display(bool on);
    void start_frame();
    void catch_up_scan();
    unsigned scan_row_of_glass_row(unsigned g) const;
    unsigned ram_row_of_scan_row(unsigned k) const { return (k + start_line_) % kRamRows; }
    uint8_t level_at(
        const std::array<std::array<uint8_t, kRamColumns>, kRamRows>& mem,
        unsigned x,
        unsigned g) const;
    void changed();

    Wiring wiring_;
    Fault fault_;
    Time frame_period_;

    std::array<std::array<uint8_t, kRamColumns>, kRamRows> ram_{};
    std::array<std::array<uint8_t, kRamColumns>, kRamRows> seen_{}; // as the scan read it
    // command decoding
    std::vector<uint8_t> command_;
    std::vector<std::vector<uint8_t>> commands_;
    unsigned params_left_ = 0;
    // state (power-on values)
    bool vertical_ = false;
    unsigned col_start_ = 0, col_end_ = kRamColumns - 1, row_start_ = 0, row_end_ = kRamRows - 1;
    unsigned col_ = 0, row_ = 0;
    bool seg_remap_ = false, com_remap_ = false;
    unsigned start_line_ = 0, offset_ = 0, mux_ = kRamRows;
    uint8_t contrast_ = 0x7F;
    std::array<uint8_t, 15> grey_{};
    bool all_on_ = false, inverse_ = false, display_on_ = false, locked_ = false;
    // scan
    Time frame_start_ = 0;
    unsigned scanned_rows_ = 0; // scan rows of the current frame already read
    EventId frame_event_ = 0;
    bool picture_changed_ = false;
    uint64_t frames_ = 0;
    uint64_t data_bytes_ = 0, command_bytes_ = 0;
    Refusals refusals_;
};

Ssd1320* model(); // the board's panel of this boot, or nullptr before install

} // namespace sim::back_panel
