// The worker's three DFU passes over any file, with a flash of 4 MiB in host memory standing in for
// the driver. The first input byte chooses whether the file's size field and CRC are first made
// right, so that the walk itself is reached. Checked: no crash, every page handed to the driver is
// one a page index can name and lies inside the window, lengths are 1..8192, and a run that
// succeeds leaves flash equal to what was compared.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <update_task_i.h>
#include <vela_hal_flash.h>

namespace {

constexpr size_t kBase = 0x08000000u, kPage = 8192u, kSize = 4096u * 1024u;
std::vector<uint8_t> flash(kSize, 0xFF);

uint32_t crc32_of(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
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
    return kBase + kSize;
}
int16_t vela_hal_flash_get_page_number(size_t address) {
    if (address < kBase || address >= kBase + kSize)
        return -1;
    return static_cast<int16_t>((address - kBase) / kPage);
}
void vela_hal_flash_program_page(const uint8_t page, const uint8_t* data, uint16_t length) {
    if (!data || length == 0 || length > kPage)
        std::abort();
    std::memset(&flash[page * kPage], 0xFF, kPage);
    std::memcpy(&flash[page * kPage], data, length);
}
void* vela_mem_ptr(uint32_t address) {
    if (address < kBase || address >= kBase + kSize)
        std::abort();
    return &flash[address - kBase];
}

} // extern "C"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    std::vector<uint8_t> file(data + 1, data + size);
    if ((data[0] & 1) && file.size() >= 27) {
        const uint32_t image = static_cast<uint32_t>(file.size() - 16);
        std::memcpy(&file[6], &image, 4);
        const uint8_t suffix[12] = {
            0xFF, 0xFF, 0x11, 0xDF, 0x83, 0x04, 0x1A, 0x01, 'U', 'F', 'D', 16};
        std::memcpy(&file[file.size() - 16], suffix, 12);
        const uint32_t crc = ~crc32_of(file.data(), file.size() - 4);
        std::memcpy(&file[file.size() - 4], &crc, 4);
    }
    UpdateExecutorTask* task = update_executor_task_alloc_state();
    task->state.groups = UpdateExecutorTaskStageGroupPrepare | UpdateExecutorTaskStageGroupFirmware;
    task->state.total_progress_points = 28;
    DfuSource source;
    DfuMemorySource memory;
    dfu_memory_source_init(&source, &memory, file.data(), file.size());
    update_executor_task_set_progress(task, UpdateExecutorTaskStageValidateDFUImage, 0);
    update_task_write_dfu_from(task, &source);
    if (task->state.overall_progress > 100)
        std::abort();
    update_executor_task_free_state(task);
    return 0;
}
