// The calibration file through the storage service: open, read with the common checks, close.
#include "power_soc.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <storage.h>

#define TAG "PowerSoc"

namespace {

// Adapts the storage call to the reader's callback; the context is the open file. A count below
// size makes the reader refuse the file.
size_t read_file(void* context, void* buffer, size_t size) {
    return storage_file_read(static_cast<File*>(context), buffer, size);
}

} // namespace

PowerBatCalibration* power_load_bat_calibration(const char* path) {
    vela_check(path);
    Storage* storage = static_cast<Storage*>(vela_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    PowerBatCalibration* cal = NULL;
    if (storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING))
        cal = power_read_bat_calibration(read_file, file, path);
    else
        vela_log_print_format(VelaLogLevelError, TAG, "Failed to open file: %s", path);
    // Reached on success and failure alike. The file goes before the record, since it was
    // allocated from that storage.
    storage_file_free(file);
    vela_record_close(RECORD_STORAGE);
    return cal;
}
