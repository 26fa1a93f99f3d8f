// The GUI service on the simulated device, with the storage and power services it opens and
// two recording display services in place of the panels: they publish the records
// "front_display" and "back_display" and keep every frame the GUI hands them.
#pragma once

#include <gui.h>
#include <storage_harness.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace gui_test {

constexpr int kFrontWidth = 72, kFrontHeight = 16;
constexpr int kBackWidth = 160, kBackHeight = 80;
constexpr size_t kFrontFrameBytes = 3456; // 72 x 16 x 3
constexpr size_t kBackFrameBytes = 12800; // 160 x 80

using Frame = std::vector<uint8_t>;
// The frames handed over so far, oldest first (read them on the device, inside the body).
const std::vector<Frame>& front_frames();
const std::vector<Frame>& back_frames();

// Boots storage and power, starts the recording displays and the service "gui" on a thread
// "Gui" as its table row would, waits for the record and runs body with it.
vela_test::Result boot_gui(std::function<void(Gui*)> body, const storage_test::BootSpec& spec = {});

// Heap the GUI took from its start to its published record (thread and stack included).
size_t heap_taken_by_start();

// Waits (device time) until the GUI has handed over a new frame on each display.
void wait_for_frames(Gui* gui);

} // namespace gui_test
