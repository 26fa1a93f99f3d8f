// The DfuSe walker (CRC, header checks, the walk with the worker's address rule) against a reading
// of the same file written here from the file layout alone: byte offsets, little-endian fields and
// zlib's CRC-32, none of the walker's structs or helpers. Any disagreement aborts: one accepts
// what the other refuses, or the pages handed on differ in index, length or bytes.
//
// Input: byte 0 chooses which fields are first made right (so the fuzzer reaches the walk) and
// the end of the flash window; the rest is the file.
//   bit 0 suffix device fields (bcdDevice, idProduct, idVendor, bcdDFU, bLength)
//   bit 1 suffix signature "UFD"      bit 2 DFUImageSize      bit 3 the CRC (done last)
//   bits 4-5 window end: 256 KiB, 1 MiB, 2 MiB or 4 MiB above the flash base
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dfu_file.h>
#include <update_task_i.h>
#include <vela_hal_flash.h>

namespace {

constexpr uint32_t kBase = 0x08000000u, kPage = 8192u;
constexpr uint32_t kWindows[4] = {256u * 1024u, 1024u * 1024u, 2048u * 1024u, 4096u * 1024u};
constexpr uint16_t kDevice = 0xFFFF, kProduct = 0xDF11, kVendor = 0x0483, kBcdDfu = 0x011A;
uint32_t window_end = kBase + kWindows[3];

uint32_t get32(const std::vector<uint8_t>& f, size_t o) {
    return uint32_t(f[o]) | uint32_t(f[o + 1]) << 8 | uint32_t(f[o + 2]) << 16 |
           uint32_t(f[o + 3]) << 24;
}
uint16_t get16(const std::vector<uint8_t>& f, size_t o) {
    return static_cast<uint16_t>(f[o] | f[o + 1] << 8);
}
void put32(std::vector<uint8_t>& f, size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        f[o + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(std::vector<uint8_t>& f, size_t o, uint16_t v) {
    f[o] = static_cast<uint8_t>(v);
    f[o + 1] = static_cast<uint8_t>(v >> 8);
}

struct Element {
    uint32_t address;
    uint32_t size;
    size_t offset; // of the data in the file
};

// The layout: prefix "DfuSe", version 1, DFUImageSize = everything before the suffix, bTargets;
// per target "Target", alternate setting, named flag (4 bytes), name (255), dwTargetSize = its
// element headers and data, dwNbElements; per element address, size, data; the targets end where
// the suffix starts. Suffix: bcdDevice, idProduct, idVendor, bcdDFU 0x011A, "UFD", bLength 16,
// dwCRC = the CRC-32 register (not inverted) over everything before it.
bool read_layout(const std::vector<uint8_t>& f, std::vector<Element>* out, const char** why) {
    const size_t n = f.size();
    *why = "too short";
    if (n < 11 + 16)
        return false;
    const size_t end = n - 16;
    *why = "prefix";
    if (std::memcmp(f.data(), "DfuSe", 5) != 0 || f[5] != 1 || get32(f, 6) != end)
        return false;
    *why = "suffix";
    if (get16(f, end) != kDevice || get16(f, end + 2) != kProduct || get16(f, end + 4) != kVendor ||
        get16(f, end + 6) != kBcdDfu || f[end + 8] != 'U' || f[end + 9] != 'F' ||
        f[end + 10] != 'D' || f[end + 11] != 16)
        return false;
    *why = "crc";
    if (static_cast<uint32_t>(~crc32(0L, f.data(), static_cast<uInt>(n - 4))) != get32(f, n - 4))
        return false;
    *why = "no target";
    const unsigned targets = f[10];
    if (targets == 0)
        return false;
    size_t pos = 11;
    for (unsigned t = 0; t < targets; ++t) {
        *why = "target prefix";
        if (end - pos < 274 || std::memcmp(&f[pos], "Target", 6) != 0)
            return false;
        const uint32_t target_size = get32(f, pos + 266);
        const uint32_t count = get32(f, pos + 270);
        pos += 274;
        const size_t start = pos;
        for (uint32_t e = 0; e < count; ++e) {
            *why = "element";
            if (end - pos < 8)
                return false;
            const Element el{get32(f, pos), get32(f, pos + 4), pos + 8};
            pos += 8;
            if (el.size > end - pos)
                return false;
            pos += el.size;
            out->push_back(el);
        }
        *why = "target size";
        if (pos - start != target_size)
            return false;
    }
    *why = "bytes between the last target and the suffix";
    return pos == end;
}

struct Call {
    uint8_t page;
    uint32_t length;
    size_t offset;
};

// The device's rules over a readable layout: an element must start on a page; one with an end
// outside [base, free end) is stepped over (its end, one past its last byte, counts, so an element
// that ends exactly at the free end is stepped over too); pages above 255 refuse the element.
bool plan_pages(const std::vector<Element>& elements, std::vector<Call>* calls) {
    for (const Element& e : elements) {
        if (e.address % kPage)
            return false;
        const uint64_t first = e.address, past = uint64_t(e.address) + e.size;
        if (first < kBase || first >= window_end || past < kBase || past >= window_end)
            continue;
        if (e.size && (past - 1 - kBase) / kPage > 255)
            return false;
        for (uint32_t done = 0; done < e.size; done += kPage) {
            const uint32_t length = e.size - done < kPage ? e.size - done : kPage;
            calls->push_back(
                {static_cast<uint8_t>((first + done - kBase) / kPage), length, e.offset + done});
        }
    }
    return true;
}

struct Walk {
    const std::vector<uint8_t>* file;
    const std::vector<Call>* expected;
    const char* why; // the independent reading's verdict when it refuses
    size_t next = 0;
    int last_percent = 0;
};

[[noreturn]] void disagree(const char* what, const char* why) {
    std::fprintf(stderr, "dfuse disagreement: %s (independent reading: %s)\n", what, why);
    std::abort();
}

bool on_page(uint8_t page, const uint8_t* data, uint16_t length, void* context) {
    auto* w = static_cast<Walk*>(context);
    if (w->next >= w->expected->size())
        disagree("a page handed on that the layout does not name", w->why);
    const Call& c = (*w->expected)[w->next++];
    if (page != c.page || length != c.length ||
        std::memcmp(data, w->file->data() + c.offset, length) != 0)
        disagree("a page handed on differs in index, length or bytes", w->why);
    return true;
}

void on_progress(uint8_t percent, void* context) {
    auto* w = static_cast<Walk*>(context);
    if (percent > 100 || percent < w->last_percent)
        disagree("progress above 100 % or going back", w->why);
    w->last_percent = percent;
}

} // namespace

extern "C" {

size_t vela_hal_flash_get_base(void) {
    return kBase;
}
size_t vela_hal_flash_get_page_size(void) {
    return kPage;
}
size_t vela_hal_flash_get_free_end_address(void) {
    return window_end;
}
int16_t vela_hal_flash_get_page_number(size_t address) {
    if (address < kBase || address >= kBase + kWindows[3])
        return -1;
    return static_cast<int16_t>((address - kBase) / kPage);
}
// The walk under test hands pages to on_page, never to the worker's flash tasks.
void vela_hal_flash_program_page(const uint8_t, const uint8_t*, uint16_t) {
    std::abort();
}
void* vela_mem_ptr(uint32_t) {
    std::abort();
}

} // extern "C"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const uint8_t fix = data[0];
    window_end = kBase + kWindows[(fix >> 4) & 3];
    std::vector<uint8_t> file(data + 1, data + size);
    const size_t n = file.size();
    if (n >= 27) {
        const size_t s = n - 16;
        if (fix & 1) {
            put16(file, s, kDevice);
            put16(file, s + 2, kProduct);
            put16(file, s + 4, kVendor);
            put16(file, s + 6, kBcdDfu);
            file[s + 11] = 16;
        }
        if (fix & 2)
            std::memcpy(&file[s + 8], "UFD", 3);
        if (fix & 4)
            put32(file, 6, static_cast<uint32_t>(s));
        if (fix & 8)
            put32(file, n - 4, static_cast<uint32_t>(~crc32(0L, file.data(), uInt(n - 4))));
    }

    std::vector<Element> elements;
    const char* why = "accepted";
    std::vector<Call> expected;
    const bool layout_ok = read_layout(file, &elements, &why);
    const bool model_ok = layout_ok && plan_pages(elements, &expected);
    if (layout_ok && !model_ok)
        why = "an element the device refuses";
    if (!layout_ok)
        expected.clear();

    DfuSource source;
    DfuMemorySource memory;
    dfu_memory_source_init(&source, &memory, file.data(), n);
    Walk walk{&file, &expected, why};
    bool walker_ok = dfu_file_validate_crc(&source, nullptr, nullptr);
    const DfuValidationParams device = {kVendor, kProduct, kDevice};
    const uint8_t targets = walker_ok ? dfu_file_validate_headers(&source, &device) : 0;
    walker_ok = walker_ok && targets > 0;
    if (walker_ok) {
        const DfuUpdateTask task = {on_page, on_progress, check_address_boundaries, &walk};
        walker_ok = dfu_file_process_targets(&task, &source, targets);
    }
    if (walker_ok != model_ok)
        disagree(walker_ok ? "the walker accepts the file" : "the walker refuses the file", why);
    if (walk.next != expected.size())
        disagree("the walker handed on fewer pages than the layout names", why);
    return 0;
}
