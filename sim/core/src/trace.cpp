// The trace file of a boot (sim/trace.h). Written through stdio and flushed at the end of the
// boot; a boot that dies outright loses at most its buffered tail.
#include <sim/deferred.h>
#include "internal.h"

#include <sim/trace.h>

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace sim {
namespace detail {
namespace {
FILE* g_trace = nullptr;
} // namespace

bool trace_open(const std::string& path) {
    trace_close();
    if (path.empty())
        return true;
    g_trace = std::fopen(path.c_str(), "ab");
    return g_trace != nullptr;
}

void trace_close() {
    if (g_trace)
        std::fclose(g_trace);
    g_trace = nullptr;
}

} // namespace detail

bool trace_on() {
    return detail::g_trace != nullptr;
}

void trace(const char* source, const char* format, ...) {
    FILE* f = detail::g_trace;
    if (!f)
        return;
    // firmware code's present (an exception taken where the clock has not caught up with the
    // blocks run since the last look at the CPU's state is taken at its true time)
    const Time t = firmware_now();
    std::fprintf(
        f,
        "%llu.%09llu %s ",
        static_cast<unsigned long long>(t / kSec),
        static_cast<unsigned long long>(t % kSec),
        source);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(f, format, ap);
    va_end(ap);
    std::fputc('\n', f);
}

TraceBatch::TraceBatch(std::string source, const char* direction)
    : source_(std::move(source)), direction_(direction) {
    on_boot_end([this] { flush(); });
}

void TraceBatch::add(uint8_t byte, Time gap) {
    if (!trace_on())
        return;
    const Time t = now();
    if (count_ && (t - last_ > gap || count_ == 256))
        flush();
    if (!count_) {
        first_ = t;
        digest_ = 2166136261u;
    }
    digest_ = (digest_ ^ byte) * 16777619u;
    last_ = t;
    ++count_;
}

void TraceBatch::flush() {
    if (!count_)
        return;
    trace(
        source_.c_str(),
        "%s %u bytes from %llu.%09llu digest 0x%08X",
        direction_,
        count_,
        static_cast<unsigned long long>(first_ / kSec),
        static_cast<unsigned long long>(first_ % kSec),
        digest_);
    count_ = 0;
}

} // namespace sim
