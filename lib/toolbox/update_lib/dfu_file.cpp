#include "dfu_file.h"

#include <core/check.h>
#include <core/log.h>
#include <crc32_calc.h>
#include <stdlib.h>
#include <string.h>
#include <vela_hal_flash.h>

#define TAG "DfuFile"

// The structs are filled straight from file bytes, so a padding byte would shift every later
// field. The prefix, for example, is 5 + 1 + 4 + 1 = 11 bytes. Integers are not byte-swapped,
// which ties the code to a little-endian CPU.
static_assert(sizeof(DfuPrefix) == DFU_PREFIX_SIZE, "prefix layout");
static_assert(sizeof(TargetPrefix) == DFU_TARGET_PREFIX_SIZE, "target prefix layout");
static_assert(sizeof(ImageElementHeader) == DFU_ELEMENT_HEADER_SIZE, "element header layout");
static_assert(sizeof(DfuSuffix) == DFU_SUFFIX_SIZE, "suffix layout");

namespace {

// Whole sectors from the file's start: one multi-block card command per piece.
constexpr size_t kCrcChunk = 8192;
constexpr uint16_t kBcdDfu = 0x011A;
// Highest index that fits the uint8_t page_index of DfuPageTaskCb.
constexpr size_t kMaxPageIndex = 255;

// A short read counts as a failure. The position may have moved by then, so callers give up
// instead of trying again.
bool read_exact(const DfuSource* file, void* data, size_t size) {
    return file->read(file->context, static_cast<uint8_t*>(data), size) == size;
}

void report(const DfuUpdateTask* task, uint8_t percent) {
    if (task->progress_cb)
        task->progress_cb(percent, task->context);
}

DfuUpdateBlockResult perform_element(
    const DfuUpdateTask* task,
    const DfuSource* file,
    const ImageElementHeader* header,
    DfuPageTaskProgressCb progress_cb,
    void* progress_context);

// The product is formed in 64 bits because done * 100 would overflow 32 bits from about 43 MB on.
// A total of 0 gives 100, which also avoids the division by zero. Callers keep done at or below
// total, so the result stays within 100.
uint8_t percent_of(uint64_t done, uint64_t total) {
    return total ? static_cast<uint8_t>(done * 100u / total) : 100u;
}

} // namespace

bool dfu_file_validate_crc(
    const DfuSource* file, DfuPageTaskProgressCb progress_cb, void* context) {
    vela_check(file);
    const size_t size = file->size(file->context);
    if (!file->seek(file->context, 0))
        return false;
    uint8_t* buffer = static_cast<uint8_t*>(malloc(kCrcChunk));
    uint32_t crc = 0;
    size_t done = 0;
    bool ok = true;
    while (done < size) {
        // A file of 1300 bytes is read as 512, 512 and 276 bytes and reports 39, 78 and 100.
        const size_t want = size - done < kCrcChunk ? size - done : kCrcChunk;
        const size_t got = file->read(file->context, buffer, want);
        // The size came from the source itself, so fewer bytes than asked for means a read fault
        // and not a normal end. Leaving by break still frees the buffer.
        if (got != want) {
            ok = false;
            break;
        }
        crc = crc32_calc_buffer(crc, buffer, got);
        done += got;
        if (progress_cb)
            progress_cb(percent_of(done, size), context);
    }
    free(buffer);
    // DFU stores its CRC without the final inversion. Running the sum over those four bytes as
    // well brings the register to 0, which the final inversion turns into 0xFFFFFFFF. An empty
    // file leaves crc at 0 and is refused.
    return ok && crc == 0xFFFFFFFFu;
}

uint8_t dfu_file_validate_headers(const DfuSource* file, const DfuValidationParams* params) {
    vela_check(file);
    vela_check(params);
    const size_t size = file->size(file->context);
    if (size < DFU_PREFIX_SIZE + DFU_SUFFIX_SIZE)
        return 0;
    DfuPrefix prefix;
    if (!file->seek(file->context, 0) || !read_exact(file, &prefix, sizeof(prefix)))
        return 0;
    if (memcmp(prefix.szSignature, "DfuSe", 5) != 0 || prefix.bVersion != 1 ||
        prefix.DFUImageSize != size - DFU_SUFFIX_SIZE)
        return 0;
    DfuSuffix suffix;
    if (!file->seek(file->context, size - DFU_SUFFIX_SIZE) ||
        !read_exact(file, &suffix, sizeof(suffix)))
        return 0;
    if (suffix.bLength != DFU_SUFFIX_SIZE || suffix.bcdDFU != kBcdDfu ||
        suffix.ucDfuSignature_U != 'U' || suffix.ucDfuSignature_F != 'F' ||
        suffix.ucDfuSignature_D != 'D')
        return 0;
    if (suffix.idVendor != params->vendor || suffix.idProduct != params->product ||
        suffix.bcdDevice != params->device)
        return 0;
    return prefix.bTargets;
}

namespace {

// Progress of a whole walk: each element's percentage is mapped onto its share of the bytes of
// all elements, so the walk's report never goes back when the next element starts at 0.
struct WalkProgress {
    const DfuUpdateTask* task;
    uint64_t total;
    uint64_t before; // bytes of the elements already walked
    // Set before each element starts, because walk_progress scales that element's percentage by
    // it.
    uint32_t element_size;
};

void walk_progress(uint8_t percent, void* context) {
    auto* w = static_cast<WalkProgress*>(context);
    // With 3000 bytes before, an element of 1000 bytes at 50 percent and a total of 4000, done is
    // 3500 and the report is 87.
    const uint64_t done = w->before + uint64_t(w->element_size) * percent / 100u;
    report(w->task, percent_of(done, w->total));
}

// Reads every target prefix and element header once, skipping the data: the sum of the element
// sizes, or false when the layout does not fit the file (a short header, a target without its
// "Target" signature, a dwTargetSize other than its element headers and data, an element past
// the end, targets that end before the suffix). Nothing is handed to a page task before the whole
// layout has been read.
bool scan_layout(const DfuSource* file, uint8_t n_targets, uint64_t* total) {
    const size_t size = file->size(file->context);
    const size_t data_end = size >= DFU_SUFFIX_SIZE ? size - DFU_SUFFIX_SIZE : 0;
    *total = 0;
    if (!file->seek(file->context, DFU_PREFIX_SIZE))
        return false;
    for (uint8_t t = 0; t < n_targets; ++t) {
        TargetPrefix target;
        if (!read_exact(file, &target, sizeof(target)) ||
            memcmp(target.szSignature, "Target", sizeof(target.szSignature)) != 0)
            return false;
        const size_t start = file->tell(file->context);
        for (uint32_t e = 0; e < target.dwNbElements; ++e) {
            ImageElementHeader header;
            if (!read_exact(file, &header, sizeof(header)))
                return false;
            const size_t here = file->tell(file->context);
            if (here > data_end || header.dwElementSize > data_end - here)
                return false;
            if (!file->seek(file->context, here + header.dwElementSize))
                return false;
            *total += header.dwElementSize;
        }
        if (file->tell(file->context) - start != target.dwTargetSize)
            return false;
    }
    return file->tell(file->context) == data_end;
}

} // namespace

bool dfu_file_process_targets(const DfuUpdateTask* task, const DfuSource* file, uint8_t n_targets) {
    vela_check(task && task->task_cb);
    vela_check(file);
    uint64_t total = 0;
    if (!scan_layout(file, n_targets, &total)) {
        vela_log_print_format(VelaLogLevelError, TAG, "Element layout does not fit the file");
        return false;
    }
    WalkProgress progress = {task, total, 0, 0};
    // The layout scan left the position behind the last element, so the second pass has to go back
    // to the first target prefix.
    if (!file->seek(file->context, DFU_PREFIX_SIZE))
        return false;
    for (uint8_t t = 0; t < n_targets; ++t) {
        TargetPrefix target;
        // A short header means the walk cannot visit every element: the pass fails.
        if (!read_exact(file, &target, sizeof(target)))
            return false;
        for (uint32_t e = 0; e < target.dwNbElements; ++e) {
            ImageElementHeader header;
            if (!read_exact(file, &header, sizeof(header)))
                return false;
            progress.element_size = header.dwElementSize;
            // A skipped element does not stop the walk. After a failure, pages already handed to
            // the task are not taken back.
            if (perform_element(task, file, &header, walk_progress, &progress) ==
                UpdateBlockResult_Failed)
                return false;
            // Added only after the element is finished; earlier, walk_progress would count its
            // bytes twice.
            progress.before += header.dwElementSize;
        }
    }
    return true;
}

namespace {

DfuUpdateBlockResult perform_element(
    const DfuUpdateTask* task,
    const DfuSource* file,
    const ImageElementHeader* header,
    DfuPageTaskProgressCb progress_cb,
    void* progress_context) {
    auto report = [&](uint8_t percent) {
        if (progress_cb)
            progress_cb(percent, progress_context);
    };
    const uint32_t address = header->dwElementAddress;
    const uint32_t size = header->dwElementSize;
    const size_t page_size = vela_hal_flash_get_page_size();
    report(0);
    if (address & (page_size - 1u))
        return UpdateBlockResult_Failed;

    if (task->address_cb &&
        (!task->address_cb(address) || !task->address_cb(static_cast<size_t>(address) + size))) {
        const size_t here = file->tell(file->context);
        // A seek past the end is the same lie as a short element: the next header read fails.
        file->seek(file->context, here + size);
        report(100);
        vela_log_print_format(
            VelaLogLevelWarn,
            TAG,
            "Update task address callback failed for element at 0x%08lX, size %lu, skipping",
            (unsigned long)address,
            (unsigned long)size);
        return UpdateBlockResult_Skipped;
    }

    // The page index handed on is 8 bits wide: an element that reaches past page 255 would have
    // its upper pages written at the wrong index, so none of it is written.
    if (size) {
        const int16_t last =
            vela_hal_flash_get_page_number(static_cast<size_t>(address) + size - 1u);
        if (last > static_cast<int16_t>(kMaxPageIndex)) {
            vela_log_print_format(
                VelaLogLevelError,
                TAG,
                "Element at 0x%08lX, size %lu reaches page %d: pages above %u cannot be addressed",
                (unsigned long)address,
                (unsigned long)size,
                last,
                (unsigned)kMaxPageIndex);
            return UpdateBlockResult_Failed;
        }
    }

    // The card's DMA takes word-aligned buffers only. A page buffer that lies as far past a word
    // as the element's data lies past a word in the file lets the file system read the sectors
    // of each page straight into it, in one command; otherwise every sector goes through the
    // driver's bounce buffer, one command each.
    uint8_t* raw = static_cast<uint8_t*>(malloc(page_size + 3u));
    uint8_t* block = raw + ((file->tell(file->context) - reinterpret_cast<uintptr_t>(raw)) & 3u);
    vela_log_print_format(
        VelaLogLevelDebug,
        TAG,
        "Processing update element at 0x%08lX, size %lu",
        (unsigned long)address,
        (unsigned long)size);
    uint32_t done = 0;
    while (done < size) {
        const size_t want = size - done < page_size ? size - done : page_size;
        const size_t got = file->read(file->context, block, want);
        if (got == 0)
            break;
        const int16_t page = vela_hal_flash_get_page_number(static_cast<size_t>(address) + done);
        if (page < 0)
            break;
        if (!task->task_cb(
                static_cast<uint8_t>(page), block, static_cast<uint16_t>(got), task->context))
            break;
        done += static_cast<uint32_t>(got);
        report(percent_of(done, size));
    }
    free(raw);
    return done == size ? UpdateBlockResult_OK : UpdateBlockResult_Failed;
}

} // namespace

// Runs a single element outside a walk: percentages go directly to the task's callback and refer
// to this element alone.
DfuUpdateBlockResult dfu_file_perform_task_for_update_pages(
    const DfuUpdateTask* task, const DfuSource* file, const ImageElementHeader* header) {
    vela_check(task && task->task_cb);
    vela_check(file && header);
    return perform_element(task, file, header, task->progress_cb, task->context);
}
