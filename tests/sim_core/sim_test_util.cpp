#include "sim_test_util.h"

namespace sim {
// These tests run the CPU core alone: no peripheral models on the board.
void board_install() {}
} // namespace sim

namespace simtest {

std::array<Handler, kVectors> vectors{};

sim::BootResult boot(std::function<void()> body, sim::BootOptions options) {
    options.entry = [body] {
        sim_cpu_set_vector_table(vectors.data(), vectors.size());
        body();
    };
    return sim::boot_run(options);
}

} // namespace simtest
