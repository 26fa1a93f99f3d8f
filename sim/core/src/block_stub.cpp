// Weak stand-in for the basic-block callback, for host programs that link firmware libraries
// without the simulated CPU (unit tests of pure code): there, computation costs nothing. The
// simulated CPU's own definition (time.cpp) replaces it wherever the simulator is linked.
extern "C" __attribute__((weak)) void __sanitizer_cov_trace_pc(void) {}
