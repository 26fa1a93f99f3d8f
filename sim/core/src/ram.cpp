// The device's RAM at its device addresses in the host process: the SRAM block (SRAM1, 2, 3, 5 and
// 6, contiguous from 0x20000000) and SRAM4, each one fixed anonymous mapping in the low 4 GiB, also
// mapped on the bus. Firmware pointers into RAM (the core heap's blocks) are then the device's own
// addresses, the same from run to run, and %p prints what the device would print.
//
// The heap is where the device's link leaves it: the image sits at the bottom of its RAM
// (0x20000000 to 0x20270000, the linker file's RAM), the interrupt stack takes the last kilobyte,
// and the heap ends just below it with the size it has once every service is in the image.
#include "internal.h"

#include <vela_reg_impl.h>

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace sim {
namespace detail {
namespace {

constexpr uint32_t kImageRamTop = 0x20270000u; // end of the linker file's RAM
constexpr uint32_t kInterruptStack = 1024;
constexpr uint32_t kHeapSize = 2066904;
constexpr uint32_t kHeapEnd = kImageRamTop - kInterruptStack;
constexpr uint32_t kHeapStart = kHeapEnd - kHeapSize;
static_assert(kHeapStart % 8 == 0, "the heap starts on an 8-byte boundary");

class Ram final : public Device {
  public:
    Ram(uint32_t base, uint32_t size, const char* name) : base_(base), size_(size), name_(name) {}

    // Maps the block at its address (once per process; later boots get it cleared).
    void install() {
        void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(base_));
        if (!bytes_) {
            void* p = mmap(
                want,
                size_,
                PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE,
                -1,
                0);
            if (p == MAP_FAILED || p != want) {
                int err = errno;
                if (p != MAP_FAILED)
                    munmap(p, size_);
                char b[160];
                std::snprintf(
                    b,
                    sizeof b,
                    "cannot map %s at its device address 0x%08X (%u bytes): %s",
                    name_,
                    base_,
                    size_,
                    p == MAP_FAILED ? std::strerror(err) : "the kernel placed it elsewhere");
                end_boot(EndReason::Error, b);
            }
            bytes_ = static_cast<uint8_t*>(p);
        } else {
#if defined(__SANITIZE_ADDRESS__)
            // The last boot's heap poisoned parts of it.
            __asan_unpoison_memory_region(bytes_, size_);
#endif
            std::memset(bytes_, 0, size_);
        }
        map(base_, size_, this, name_);
    }

    uint32_t read(uint32_t offset, unsigned size) override {
        uint32_t v = 0;
        std::memcpy(&v, bytes_ + offset, size);
        return v;
    }
    void write(uint32_t offset, uint32_t value, unsigned size) override {
        std::memcpy(bytes_ + offset, &value, size);
    }
    uint8_t* memory(uint32_t offset) override {
        return bytes_ + offset;
    }

  private:
    uint32_t base_;
    uint32_t size_;
    const char* name_;
    uint8_t* bytes_ = nullptr;
};

Ram g_sram(0x20000000u, 0x2F0000u, "SRAM");
Ram g_sram4(0x28000000u, 0x4000u, "SRAM4");

} // namespace

void install_ram() {
    g_sram.install();
    g_sram4.install();
}

} // namespace detail
} // namespace sim

extern "C" {

void* vela_mem_heap_start(void) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(sim::detail::kHeapStart));
}

size_t vela_mem_heap_size(void) {
    return sim::detail::kHeapSize;
}

} // extern "C"
