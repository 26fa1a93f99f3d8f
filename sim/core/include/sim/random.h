// Random draws for models: a sequence fixed by this code alone (SplitMix64), so a seed replays
// the same run with any C++ standard library (whose distributions are not specified).
#pragma once

#include <cstdint>

namespace sim {

class SimRandom {
  public:
    explicit SimRandom(uint64_t seed) : state_(seed) {}

    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // A draw in [0, n), n > 0: the high half scaled by n (no division, no loop).
    uint32_t below(uint32_t n) { return uint32_t(((next() >> 32) * n) >> 32); }

  private:
    uint64_t state_;
};

} // namespace sim
