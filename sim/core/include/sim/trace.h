// A trace of what the models do, for runs compared byte for byte: one line per happening (an
// interrupt raised or taken, a card command, a DMA block, a batch of UART bytes, a flash
// operation, the start and end of a boot), stamped with device time. Off unless the boot's
// BootOptions::trace_file names a file; the boots of a run append to it.
//
// Contract: host code of the simulated device only (models, the core); never firmware. A line
// holds device facts only (no host pointers, paths or wall time), so the same inputs give the
// same trace. trace() with the trace off costs one test.
#pragma once

#include <sim/core.h>

#include <cstdint>
#include <string>

namespace sim {

bool trace_on();
// One line: "S.NNNNNNNNN SOURCE TEXT" (device time in seconds with nanoseconds).
void trace(const char* source, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Bytes on a wire, traced in batches: one line per run of bytes that follow each other within
// `gap` (or at most 256 of them), with the first byte's time, the count and an FNV-1a digest of
// the bytes. The open batch is written when the boot ends. Create it during a boot (in a model's
// install); it must outlive the boot.
class TraceBatch {
  public:
    TraceBatch(std::string source, const char* direction);
    void add(uint8_t byte, Time gap);
    void flush();

  private:
    std::string source_;
    const char* direction_;
    Time first_ = 0, last_ = 0;
    unsigned count_ = 0;
    uint32_t digest_ = 0;
};

} // namespace sim
