// GPIO ports A to J.
//
// Firmware face: each port's register block (MODER, OTYPER, OSPEEDR, PUPDR, IDR, ODR, BSRR,
// LCKR, AFR, BRR, HSLVR, SECCFGR), reachable only while the port's clock (RCC AHB2ENR1) is on
// and returned to reset values by its RCC reset bit.
// Pin level: an output drives ODR (open drain: 0 pulls low, 1 releases); an input, analog pin or
// released open-drain output shows what the outside drives, else its pull (a released open-drain
// line with no pull reads high: the board pulls such lines up); a pin in alternate-function mode
// shows what its peripheral model drives, else behaves like an input. IDR reads 0 for analog pins.
// Control face: levels, the last 4096 level changes of each pin with their device time, outside
// drive, and change listeners for other models (EXTI, board devices).
#pragma once

#include <sim/core.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace sim::gpio {

struct Edge {
    Time time;
    bool level;
};
using Listener = std::function<void(char port, unsigned pin, bool level)>;

// port 'A'..'J', pin 0..15
bool level(char port, unsigned pin);
const std::vector<Edge>& history(char port, unsigned pin);
void drive(char port, unsigned pin, bool level); // the outside drives the pin
void release(char port, unsigned pin);           // the outside lets go
// A short: the pin shows `level` whatever drives it, outputs included (nullopt: mended).
void hold(char port, unsigned pin, std::optional<bool> level);
// A peripheral model drives a pin in alternate-function mode (release_af to let go).
void drive_af(char port, unsigned pin, bool level);
void release_af(char port, unsigned pin);
// Called on every level change of the pin (or of any pin).
void on_change(char port, unsigned pin, Listener fn);
void on_any_change(Listener fn);

// Configuration as programmed.
unsigned mode(char port, unsigned pin); // MODER code: 0 input, 1 output, 2 AF, 3 analog
unsigned pull(char port, unsigned pin); // PUPDR code: 0 none, 1 up, 2 down
unsigned af(char port, unsigned pin);   // alternate function number
// A peripheral's signal reaches the pin: alternate-function mode with that function number.
bool routed(char port, unsigned pin, unsigned alt_fn);
bool open_drain(char port, unsigned pin);
unsigned speed(char port, unsigned pin);
uint32_t reg(char port, uint32_t offset); // register view (offsets as in GPIO_TypeDef)

} // namespace sim::gpio
