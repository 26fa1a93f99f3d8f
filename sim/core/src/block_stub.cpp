// Weak stand-in for the basic-block callback, for host programs that link firmware libraries
// without the simulated CPU (unit tests of pure code): there, computation costs nothing. The
// simulated CPU's own definition (time.cpp) replaces it wherever the simulator is linked.
#include <cstdint>

extern "C" __attribute__((weak)) void vela_block_charge(uint32_t) {}
