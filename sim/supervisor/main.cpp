// vela-sim: the simulated device on the command line.
#include "supervisor.h"

int main(int argc, char** argv) {
    return sim::supervisor_main(argc, argv);
}
