// The front matrix (72 x 16 RGB): three LED driver chips in a chain on OCTOSPI1 and the row
// shift registers on SPI2, behaviour level.
//
// LED driver chain. Two lines from OCTOSPI1 in dual mode: in each byte the even bits are the
// serial data (IO0) and the odd bits the latch (IO1) of four clocks, most significant pair first.
// Every clock shifts the data bit into the chain's 144-bit register (48 bits a chip; the data
// enters the first chip and leaves its top bit into the next). The number of clocks the latch
// stays high is the command, carried out when it falls (or the transfer ends): 1 data latch (each
// chip stores its 48 bits, blue, green, red from the oldest word, at its write position, which
// then advances and wraps after 16 x scan lines entries), 3 VSYNC (the write position back to
// 0), 4/6/8/10 write configuration 1..4 (chip c takes bits 16c + 15..16c of its own register),
// 12 enable and 13 disable operation, 14 pre-activation; the writes and 12/13 are taken only
// straight after a pre-activation, otherwise refused and counted, as are unknown counts and bytes
// in another line mode. The other commands are counted and change nothing. The chips lose
// everything while the panel supply (PE3) is low.
// Row drivers: SPI2's bytes shift in; the scan timer's channel 2 rising edge latches the last
// one onto the lines; 0x20 lights no line.
// What the matrix shows: with the supply on, a chip in operation, the grayscale clock running
// and a line pattern other than 0x20 latched, each chip's first 384 entries through the panel's
// wiring (entry e: column 24 c + e / 16, channel e mod 16 on row 15 - ch for ch < 8, else ch - 8)
// as 16-bit PWM values; else black. No per-pulse PWM emulation: the picture is the frame memory.
// The picture is re-evaluated at every data frame end, VSYNC, line pattern and supply change;
// picture_changes() counts the times it differed from the last.
// Control face: the picture (16-bit and 8-bit linear RGB), configuration registers, counts of
// commands, refusals, latched line patterns. Setting front_panel.supply_stuck=low|high: PE3 is
// held at that level whatever drives it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sim::front_panel {

constexpr unsigned kWidth = 72, kHeight = 16;

struct Pwm {
    uint16_t r = 0, g = 0, b = 0;
    bool operator==(const Pwm&) const = default;
};

// What the matrix shows, row-major (index y * 72 + x).
const std::array<Pwm, kWidth * kHeight>& picture();
// The same as 8-bit R, G, B bytes, PWM value / 257 rounded (light is linear in the PWM value).
std::vector<uint8_t> picture_rgb8();
uint64_t picture_changes();
// Device time of the last change (0: none yet).
uint64_t picture_changed_at();
bool lit();

bool powered();
bool operating(unsigned chip);
uint16_t config(unsigned chip, unsigned reg); // reg 1..4
unsigned commands(unsigned latch_clocks);     // how often that command came
unsigned refused();
uint64_t gclk_pulses();
unsigned row_latches();
// The line patterns latched, the last 24, oldest first.
std::vector<uint8_t> row_patterns();

} // namespace sim::front_panel
