// The front matrix's row scan in batches. A steady scan (TIM5's line, its trigger starting TIM8's
// grayscale burst and the GPDMA channel's byte of the row table into SPI2, the row latch at the
// line's start) would take four events a line. While nobody can see the lines one by one, the
// batch schedules none: it notes when the steady stretch began and, when someone looks, applies
// the whole lines since then in one go and runs the line under way through the models' own
// events, so that every register, flag, count, latched pattern and wire word is what the events
// would have left, at the same device times.
//
// Looking is: a firmware access to TIM5, TIM8, SPI2 or the scan's GPDMA channel (and the GPDMA's
// common registers), a firmware write to another GPDMA channel, RCC, PWR or a GPIO port's mode
// and alternate function registers (clocks and pin routing), a firmware write into the row table
// or the channel's linked-list item, the LED chain's input or supply, and the control faces.
// A stretch begins only at a line's end where the scan is steady: no interrupt of the four
// enabled, every setting loaded, the line's work done before the next, and every row table byte
// lighting the rows or not as the last latched one does (so that no line changes the picture).
// Setting front_panel.scan_batch=0 keeps every line's events (the reference for the batches).
//
// Contract: host code of the simulated device, installed with the front panel model after the
// timer, SPI and GPDMA models.
#pragma once

namespace sim::front_panel {

class Panel;
void scan_batch_install(Panel* panel);

} // namespace sim::front_panel
