// The C library's memory and string functions as firmware calls them. On the host the firmware
// libraries' calls are renamed to these (cmake/vela.cmake), which charge what the device's
// library would take for the call (cost_model.h) through the basic-block callback, then do the
// work with the host's function. Through the callback, the charge also counts toward the next
// look at the CPU's state, like any other firmware work.
#include "cost_model.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" void vela_block_charge(uint32_t cycles);
// The watched range of the access points (access_points.cpp).
extern "C" uintptr_t vela_watch_begin, vela_watch_size;
extern "C" void vela_watch_hit(void);

namespace {

using namespace sim::detail;

void charge(uint64_t cycles) {
    constexpr uint64_t kChunk = 1u << 30;
    for (; cycles > kChunk; cycles -= kChunk)
        vela_block_charge(static_cast<uint32_t>(kChunk));
    vela_block_charge(static_cast<uint32_t>(cycles));
}

// A call that handles bytes at per16 cycles for every 16 (a part of 16 counting as 16).
void charge_per_16(size_t bytes, uint64_t per16) {
    charge(kLibCallCycles + per16 * (bytes / 16) + (bytes % 16 ? per16 : 0));
}

void charge_copy(size_t bytes) {
    charge_per_16(bytes, kLibCopyCyclesPer16Bytes);
}

// A write of n bytes at p, after its charge and before it lands.
void write_range(const void* p, size_t n) {
    if (n && reinterpret_cast<uintptr_t>(p) + n - 1 - vela_watch_begin < vela_watch_size + n - 1)
        vela_watch_hit();
}

void charge_scan(size_t bytes) {
    charge(kLibCallCycles + kLibScanCyclesPerByte * static_cast<uint64_t>(bytes));
}
// A search for a byte (the terminator or a character) over bytes, a part of 4 counting as 4.
void charge_search(size_t bytes) {
    charge(kLibCallCycles + kLibSearchCyclesPer4Bytes * ((static_cast<uint64_t>(bytes) + 3) / 4));
}

// Bytes a comparison reads: up to and including the first difference (or the end).
size_t compared(const unsigned char* a, const unsigned char* b, size_t n, bool stop_at_nul) {
    size_t i = 0;
    while (i < n && a[i] == b[i] && !(stop_at_nul && a[i] == 0))
        i++;
    return i < n ? i + 1 : n;
}

} // namespace

extern "C" {

void* vela_fw_memcpy(void* target, const void* source, size_t n) {
    charge_copy(n);
    write_range(target, n);
    return memcpy(target, source, n);
}

void* vela_fw_memmove(void* target, const void* source, size_t n) {
    charge_copy(n);
    write_range(target, n);
    return memmove(target, source, n);
}

void* vela_fw_memset(void* target, int value, size_t n) {
    charge_per_16(n, kLibFillCyclesPer16Bytes);
    write_range(target, n);
    return memset(target, value, n);
}

int vela_fw_memcmp(const void* a, const void* b, size_t n) {
    charge_scan(compared(
        static_cast<const unsigned char*>(a), static_cast<const unsigned char*>(b), n, false));
    return memcmp(a, b, n);
}

int vela_fw_strcmp(const char* a, const char* b) {
    charge_scan(compared(
        reinterpret_cast<const unsigned char*>(a),
        reinterpret_cast<const unsigned char*>(b),
        SIZE_MAX,
        true));
    return strcmp(a, b);
}

int vela_fw_strncmp(const char* a, const char* b, size_t n) {
    charge_scan(compared(
        reinterpret_cast<const unsigned char*>(a),
        reinterpret_cast<const unsigned char*>(b),
        n,
        true));
    return strncmp(a, b, n);
}

size_t vela_fw_strlen(const char* s) {
    const size_t n = strlen(s);
    charge_search(n + 1);
    return n;
}

size_t vela_fw_strnlen(const char* s, size_t max) {
    const size_t n = strnlen(s, max);
    charge_search(n < max ? n + 1 : n);
    return n;
}

char* vela_fw_strchr(const char* s, int c) {
    char* found = strchr(const_cast<char*>(s), c);
    charge_search(found ? static_cast<size_t>(found - s) + 1 : strlen(s) + 1);
    return found;
}

char* vela_fw_strrchr(const char* s, int c) {
    charge_search(strlen(s) + 1);
    return strrchr(const_cast<char*>(s), c);
}

char* vela_fw_strstr(const char* haystack, const char* needle) {
    char* found = strstr(const_cast<char*>(haystack), needle);
    const size_t read =
        found ? static_cast<size_t>(found - haystack) + strlen(needle) : strlen(haystack) + 1;
    charge_scan(read);
    return found;
}

} // extern "C"
