// The file system's disk layer over an image file on the host, for tests that run the file
// system without the simulated device: physical drive 0 is the image. Counts the transfers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ff.h"

namespace host_disk {

struct Transfer {
    bool write;
    uint32_t sector;
    uint32_t count;
};

// Attach an image (opened read-write); false when it cannot be opened.
bool attach(const std::string& path);
void detach();

// Every disk_read/disk_write since the last clear.
const std::vector<Transfer>& transfers();
void clear_transfers();

// Writes to sectors outside [first, first + count) are recorded here (a test asserts none).
void guard(uint32_t first, uint32_t count);
uint32_t writes_outside_guard();

// The drive answers not ready / fails every transfer after this many.
void fail_after(int transfers_left);

// The timestamp get_fattime() reports.
void set_fattime(uint32_t t);

} // namespace host_disk
