// The worker's DFU stages: CRC and header checks, then the programming walk and the compare walk
// over internal flash, each element inside the flash window.
#include "update_task_i.h"

#include <core/check.h>
#include <core/log.h>
#include <string.h>
#include <vela_hal_flash.h>
#include <vela_reg.h>

// Checks a DFU file, writes it to internal flash and reads it back for comparison. Programming
// starts only after the CRC and the headers have passed. The same walk then runs twice over the
// same targets, first with the programming callback and then with the comparing one, and a false
// result from either walk fails the update. The caller keeps the source open throughout.
#define TAG "UpdExecTask"

namespace {

constexpr DfuValidationParams kDevice = {0x0483, 0xDF11, 0xFFFF};

size_t page_address(uint8_t page) {
    return vela_hal_flash_get_base() + static_cast<size_t>(page) * vela_hal_flash_get_page_size();
}

} // namespace

// The end address is excluded, so an address equal to it is refused while the base itself is
// accepted. Only the address passed in is tested, not a length.
bool check_address_boundaries(size_t address) {
    const size_t base = vela_hal_flash_get_base();
    const size_t end = vela_hal_flash_get_free_end_address();
    vela_log_print_format(
        VelaLogLevelDebug,
        TAG,
        "Checking address 0x%08X against boundaries: 0x%08X - 0x%08X",
        (unsigned)address,
        (unsigned)base,
        (unsigned)end);
    return address >= base && address < end;
}

// This returns true for each page, so differing flash content is found by the compare walk. The
// signature matches the compare callback because both fill the same slot of the walk.
bool update_task_flash_program_page(
    uint8_t page, const uint8_t* data, uint16_t length, void* task) {
    vela_log_print_format(
        VelaLogLevelDebug,
        TAG,
        "Programming flash page %u at address 0x%08X with update block of length %u",
        page,
        (unsigned)page_address(page),
        length);
    vela_hal_flash_program_page(page, data, length);
    return true;
}

bool update_task_compare_flash(uint8_t page, const uint8_t* data, uint16_t length, void* task) {
    vela_log_print_format(
        VelaLogLevelDebug,
        TAG,
        "Comparing flash page %u at address 0x%08X with update block of length %u",
        page,
        (unsigned)page_address(page),
        length);
    const void* flash = vela_mem_ptr(static_cast<uint32_t>(page_address(page)));
    // Only the given length is compared, so the rest of a partly filled page is not looked at. A
    // null mapping counts as a mismatch.
    return flash && memcmp(flash, data, length) == 0;
}

bool update_task_write_dfu_from(UpdateExecutorTask* task, const DfuSource* file) {
    vela_check(task && file);
    if (!dfu_file_validate_crc(file, update_task_file_progress, task))
        return false;
    const uint8_t targets = dfu_file_validate_headers(file, &kDevice);
    vela_log_print_format(VelaLogLevelInfo, TAG, "DFU targets: %u", targets);
    // Zero targets ends the update while the flash is still untouched.
    if (targets == 0)
        return false;

    DfuUpdateTask walk = {
        update_task_flash_program_page, update_task_file_progress, check_address_boundaries, task};
    update_executor_task_set_progress(task, UpdateExecutorTaskStageFlashWrite, 0);
    if (!dfu_file_process_targets(&walk, file, targets))
        return false;

    // Only the page callback changes, so the second walk covers the same elements with the same
    // address check.
    walk.task_cb = update_task_compare_flash;
    update_executor_task_set_progress(task, UpdateExecutorTaskStageFlashValidate, 0);
    return dfu_file_process_targets(&walk, file, targets);
}
