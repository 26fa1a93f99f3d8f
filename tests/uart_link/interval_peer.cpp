// A UART peer that keeps its own time: it takes two bytes from its standard input and answers
// with the wall-clock milliseconds between their arrivals, as decimal text and a line feed.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

double wall_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

bool read_one() {
    char c;
    return read(0, &c, 1) == 1;
}

} // namespace

int main() {
    if (!read_one())
        return 1;
    double first = wall_ms();
    if (!read_one())
        return 1;
    double gap = wall_ms() - first;
    char line[32];
    int n = std::snprintf(line, sizeof line, "%ld\n", long(gap));
    return write(1, line, size_t(n)) == n ? 0 : 1;
}
