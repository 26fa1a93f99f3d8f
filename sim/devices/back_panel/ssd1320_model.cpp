/*
 * Simulates a display controller on the SPI bus, from the bytes it receives to the picture a
 * person would see on the glass. Transfers split by the D/C level into commands, which change
 * settings, and data, which fills the RAM. A repeating frame event models the scan, which copies
 * RAM rows into a second memory, seen_, at the time the panel would read them; the picture is
 * built from that copy. The scan is computed lazily, so code that alters RAM or settings must
 * first call catch_up_scan().
 */
#include "devices/back_panel/ssd1320_model.h"

#include "devices/back_panel/ssd1320_commands.h"
#include "models/gpio/gpio_model.h"

#include <sim/settings.h>
#include <sim/trace.h>

#include <cmath>
#include <memory>

namespace sim::back_panel {
namespace {

// The minimum of 10 for the frame rate also keeps the constructor's division by frame_hz away from
// zero.
const SettingsTable kSettings{
    setting_names_decl(
        "back_panel.fault",
        {"no_fr", "vcc_stuck_low", "no_vdd"},
        "",
        "the back display panel fails: no_fr its frame-sync line never pulses; vcc_stuck_low its "
        "supply enable (PD1) never switches the panel supply on (the controller works, the glass "
        "stays dark); no_vdd the controller has no logic supply (it takes no byte and never "
        "pulses)"),
    setting_number_decl(
        "back_panel.frame_hz",
        10,
        1000,
        "100",
        "the back display panel's refresh rate in frames per second (one frame-sync pulse each)"),
};

// Owns the panel. The SPI model and the panel list receive plain pointers to it, and the
// constructor's pin callback captures its address.
std::unique_ptr<Ssd1320> g_panel;

// The controller's linear grey table (BF): pulse widths growing by the same step.
constexpr std::array<uint8_t, 15> kLinearGrey = {
    4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60};

// A name that matches none of the three faults gives Fault::None.
Fault fault_setting() {
    const std::string f = setting_name("back_panel.fault");
    return f == "no_fr"           ? Fault::NoFr
           : f == "vcc_stuck_low" ? Fault::VccStuckLow
           : f == "no_vdd"        ? Fault::NoVdd
                                  : Fault::None;
}

} // namespace

Ssd1320::Ssd1320(Wiring wiring, Fault fault, uint32_t frame_hz)
    : wiring_(wiring), fault_(fault), frame_period_(kSec / frame_hz), grey_(kLinearGrey) {
    // With the supply stuck low, supply_on() is false whatever the pin does, so an edge changes
    // nothing on the glass and is not reported.
    gpio::on_change(wiring_.vcc_en.port, wiring_.vcc_en.pin, [this](char, unsigned, bool on) {
        if (fault_ == Fault::VccStuckLow)
            return;
        trace("back_panel", "supply %s", on ? "on" : "off");
        changed();
    });
    // FR is a push-pull output of the controller: low until the first frame.
    if (fault_ != Fault::NoVdd)
        gpio::drive(wiring_.fr.port, wiring_.fr.pin, false);
}

bool Ssd1320::supply_on() const {
    return fault_ != Fault::VccStuckLow && fault_ != Fault::NoVdd &&
           gpio::level(wiring_.vcc_en.port, wiring_.vcc_en.pin);
}

// Handles one transfer. Refused transfers return before the decoder, so they neither count as
// parameters nor move the RAM position.
uint16_t Ssd1320::spi_transfer(uint16_t mosi, unsigned bits) {
    const bool data = gpio::level(wiring_.dc.port, wiring_.dc.pin);
    if (fault_ == Fault::NoVdd) {
        // Each refusal is counted but only the first is traced, so a driver that keeps sending
        // does not flood the trace.
        if (refusals_.unpowered++ == 0)
            trace("back_panel", "refused: a byte without logic supply");
        return 0xFFFF;
    }
    const uint32_t sck = spi_model(1)->sck_hz();
    if (bits != 8 || sck > kMaxSckHz) {
        if (refusals_.too_fast++ == 0)
            trace("back_panel", "refused: SCK %u Hz, %u-bit frame", unsigned(sck), bits);
        return 0xFFFF;
    }
    const auto byte = uint8_t(mosi);
    if (data)
        data_byte(byte);
    else
        command_byte(byte);
    return 0xFFFF; // write-only interface: MISO floats
}

// Collects a command across transfers and runs it once its last parameter is in. For 0x21 0x02
// 0x03, the first byte sets params_left_ to 2, the next lowers it to 1, and the third brings it to
// 0 and calls run_command(). While parameters are due, a byte is taken as one even if it equals a
// command code.
void Ssd1320::command_byte(uint8_t byte) {
    ++command_bytes_;
    if (params_left_ > 0) {
        command_.push_back(byte);
        if (--params_left_ == 0)
            run_command();
        return;
    }
    const std::optional<unsigned> params = parameter_count(byte);
    if (!params) {
        ++refusals_.unknown;
        trace("back_panel", "refused: unknown command 0x%02X", byte);
        return;
    }
    command_.assign(1, byte);
    params_left_ = *params;
    if (params_left_ == 0)
        run_command();
}

void Ssd1320::run_command() {
    const uint8_t op = command_[0];
    const auto p = [this](unsigned i) { return command_[1 + i]; };
    // The lock is tested here, not in command_byte(), so a locked command still consumes its
    // parameters and they are not decoded as new commands.
    if (locked_ && op != 0xFD) {
        ++refusals_.locked;
        return;
    }
    if (commands_.size() < kKeptCommands)
        commands_.push_back(command_);
    catch_up_scan();   // what the scan read before this command, it read with the old settings
    bool shows = true; // the command may change what the glass shows
    switch (op) {
    case 0x20:
        vertical_ = (p(0) & 1) != 0;
        shows = false;
        break;
    case 0x21:
    case 0x22: {
        const unsigned limit = op == 0x21 ? kRamColumns : kRamRows;
        // A window is taken whole or not at all: a refused one leaves the old bounds and position.
        // An accepted one moves the write position to its start.
        if (p(0) > p(1) || p(1) >= limit) {
            ++refusals_.bad_window;
            trace("back_panel", "refused: window 0x%02X %u..%u", op, p(0), p(1));
            break;
        }
        if (op == 0x21) {
            col_start_ = col_ = p(0);
            col_end_ = p(1);
        } else {
            row_start_ = row_ = p(0);
            row_end_ = p(1);
        }
        shows = false;
        break;
    }
    case 0x81:
        contrast_ = p(0);
        break;
    case 0xA0:
    case 0xA1:
        seg_remap_ = op == 0xA1;
        break;
    case 0xA2:
        start_line_ = p(0) % kRamRows;
        break;
    case 0xA4:
    case 0xA5:
        all_on_ = op == 0xA5;
        break;
    case 0xA6:
    case 0xA7:
        inverse_ = op == 0xA7;
        break;
    case 0xA8:
        // 16 rows at the least; above the memory's height stays at it
        mux_ = p(0) < 15 ? mux_ : std::min<unsigned>(p(0) + 1u, kRamRows);
        break;
    case 0xAE:
    case 0xAF:
        set_display(op == 0xAF);
        break;
    case 0xBE:
        for (unsigned i = 0; i < grey_.size(); ++i)
            grey_[i] = p(i);
        break;
    case 0xBF:
        grey_ = kLinearGrey;
        break;
    case 0xC0:
    case 0xC8:
        com_remap_ = op == 0xC8;
        break;
    case 0xD3:
        offset_ = p(0) % kRamRows;
        break;
    case 0xFD:
        locked_ = (p(0) & 0x04) != 0; // 0x16 locks, 0x12 unlocks
        break;
    default: // taken, no effect on the picture at this level
        shows = false;
        break;
    }
    if (shows)
        changed();
}

// Writes one byte, two pixels, and steps through the window. With columns 2..3, rows 5..6 and
// horizontal mode, the (row, column) order is (5,2), (5,3), (6,2), (6,3), then (5,2) again.
void Ssd1320::data_byte(uint8_t byte) {
    ++data_bytes_;
    catch_up_scan();
    ram_[row_][col_] = byte;
    auto advance = [](unsigned& a, unsigned start, unsigned end) {
        if (a >= end) {
            a = start;
            return true; // wrapped
        }
        ++a;
        return false;
    };
    if (vertical_) {
        if (advance(row_, row_start_, row_end_))
            advance(col_, col_start_, col_end_);
    } else {
        if (advance(col_, col_start_, col_end_))
            advance(row_, row_start_, row_end_);
    }
}

void Ssd1320::set_display(bool on) {
    // Without this return, a repeated display-on would start a second chain of frame events beside
    // the running one.
    if (on == display_on_)
        return;
    display_on_ = on;
    trace("back_panel", "display %s", on ? "on" : "off");
    if (!on) {
        cancel(frame_event_);
        return;
    }
    // No earlier frame is left to finish: with the count at mux_, the first catch-up in
    // start_frame() reads no rows against the stale frame_start_.
    scanned_rows_ = mux_; // the first frame starts now
    start_frame();
}

void Ssd1320::start_frame() {
    catch_up_scan(); // the previous frame's last rows
    // Changes found during a frame are reported together, once, when the next frame starts.
    if (picture_changed_) {
        picture_changed_ = false;
        changed();
    }
    frame_start_ = now();
    scanned_rows_ = 0;
    ++frames_;
    catch_up_scan();
    if (fault_ != Fault::NoFr) {
        gpio::drive(wiring_.fr.port, wiring_.fr.pin, true);
        // The pulse lasts one row time. Its end event is not kept in frame_event_, so switching
        // the display off in mid-pulse still lets the line fall.
        after(
            frame_period_ / mux_, [this] { gpio::drive(wiring_.fr.port, wiring_.fr.pin, false); });
    }
    frame_event_ = after(frame_period_, [this] { start_frame(); });
}

// The scan reads scan row k of the frame at frame_start_ + k row times.
void Ssd1320::catch_up_scan() {
    if (!display_on_)
        return;
    const Time row_time = frame_period_ / mux_;
    const Time since = now() - frame_start_;
    // Row 0 is due at once, hence the + 1. At 100 Hz with 160 rows a row takes 62.5 us, so 150 us
    // into the frame 150 / 62.5 + 1 gives 3 rows due: 0, 1 and 2. The cap holds when the
    // rounded-down row time leaves a remainder at the frame's end.
    const unsigned due = unsigned(std::min<Time>(since / row_time + 1, mux_));
    for (; scanned_rows_ < due; ++scanned_rows_) {
        const unsigned r = ram_row_of_scan_row(scanned_rows_);
        if (seen_[r] != ram_[r]) {
            seen_[r] = ram_[r];
            picture_changed_ = true;
        }
    }
}

unsigned Ssd1320::scan_row_of_glass_row(unsigned g) const {
    const unsigned com = kGlassFirstCom + g;
    // Scan row k drives COM (k - offset) mod 160, mirrored with the COM remap.
    const unsigned unmirrored = com_remap_ ? kRamRows - 1 - com : com;
    // Inverts the scan's mapping: with offset 10 and no remap, COM 155 is driven by scan row (155
    // + 10) % 160 = 5.
    return (unmirrored + offset_) % kRamRows;
}

uint8_t Ssd1320::level_at(
    const std::array<std::array<uint8_t, kRamColumns>, kRamRows>& mem,
    unsigned x,
    unsigned g) const {
    const unsigned k = scan_row_of_glass_row(g);
    if (k >= mux_)
        return 0; // a COM the scan does not reach
    // Tested before the inversion, so all-on gives 15 in inverse mode too, but after the multiplex
    // test, so unscanned rows stay dark.
    if (all_on_)
        return 15;
    const unsigned seg = kGlassWidth - 1 - x;
    const unsigned pixel = seg_remap_ ? kGlassWidth - 1 - seg : seg;
    const uint8_t byte = mem[ram_row_of_scan_row(k)][pixel / 2];
    // The even pixel is in the low nibble: 0xA3 holds level 3 for pixel 0 and 10 for pixel 1.
    // Inverted, they become 12 and 5.
    const uint8_t level = (pixel & 1) ? byte >> 4 : byte & 0x0F;
    return inverse_ ? uint8_t(15 - level) : level;
}

std::vector<uint8_t> Ssd1320::shown_levels() const {
    std::vector<uint8_t> out(size_t(kGlassWidth) * kGlassHeight, 0);
    if (!display_on_ || !supply_on())
        return out;
    // Reads seen_ rather than ram_, so bytes written after the scan passed their row do not show
    // until it is read again.
    for (unsigned g = 0; g < kGlassHeight; ++g)
        for (unsigned x = 0; x < kGlassWidth; ++x)
            out[size_t(g) * kGlassWidth + x] = level_at(seen_, x, g);
    return out;
}

// A level's light: its grey-table pulse width against the brightest, times the contrast's share
// of the drive current, then the eye's response (gamma 2.2) for a person looking at a PNG.
std::vector<uint8_t> Ssd1320::panel_picture() const {
    const std::vector<uint8_t> levels = shown_levels();
    std::array<uint8_t, 16> grey{};
    // At least 1, so an all-zero grey table does not divide by zero. Level 0 has no table entry
    // and stays black.
    const double top = std::max<uint8_t>(grey_[14], 1);
    for (unsigned l = 1; l < 16; ++l) {
        // With the linear table and contrast 127, level 7 gives 28 / 60 * 128 / 256 = 0.233, which
        // the gamma turns into 132. The min() caps entries larger than the last one.
        const double light = std::min(1.0, grey_[l - 1] / top) * (contrast_ + 1) / 256.0;
        grey[l] = uint8_t(std::lround(255.0 * std::pow(light, 1 / 2.2)));
    }
    std::vector<uint8_t> rgb(levels.size() * 3);
    for (size_t i = 0; i < levels.size(); ++i)
        rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = grey[levels[i]];
    return rgb;
}

void Ssd1320::changed() {
    panel_changed(this);
}

// Null until install_back_panel() has run; the caller does not own the result.
Ssd1320* model() {
    return g_panel.get();
}

} // namespace sim::back_panel

namespace sim {

void install_back_panel() {
    const board::BoardDevice& d = board::device("back panel");
    back_panel::Ssd1320::Wiring w{
        board::line(d, "CS"), board::line(d, "DC"), board::line(d, "VCC_EN"), board::line(d, "FR")};
    back_panel::g_panel = std::make_unique<back_panel::Ssd1320>(
        w, back_panel::fault_setting(), uint32_t(setting_number("back_panel.frame_hz")));
    // Copied by value into the select test, which outlives the local w. The panel is selected
    // while CS is low.
    const BoardPin cs = w.cs;
    spi_model(1)->attach(back_panel::g_panel.get(), [cs] { return !gpio::level(cs.port, cs.pin); });
    panel_add(back_panel::g_panel.get());
}

} // namespace sim
