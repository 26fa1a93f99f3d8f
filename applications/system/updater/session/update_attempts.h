/* The count of consecutive attempts at one update package, kept on the card beside the package
 * ("/ext/.update_attempts": the package's identity as 8 hexadecimal digits, a blank, the count
 * in decimal, LF), so that a package whose installation crashes the device is not tried on every
 * boot for ever. The persistent record in backup SRAM is shared with the loader and the other
 * images and is not touched. A record that is absent, unreadable as text, or names another
 * package counts as no attempt. Runs on a thread that may call the storage service; a null
 * storage is a failed check. */
#pragma once

#include <storage.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_ATTEMPTS_FILE_PATH "/ext/.update_attempts"
/* Attempts at one package before the updater stops trying it. */
#define UPDATE_ATTEMPTS_MAX 3u

/* Attempts recorded for package_id into *attempts; false when the card could not be read (a
 * record that exists but cannot be read). */
bool update_attempts_get(Storage* storage, uint32_t package_id, uint32_t* attempts);
/* Writes the record and closes it, so it is on the card before the attempt starts; false when
 * that failed. */
bool update_attempts_set(Storage* storage, uint32_t package_id, uint32_t attempts);
/* Removes the record: FSE_OK, also when there is none, or the storage's error. */
FS_Error update_attempts_delete(Storage* storage);

#ifdef __cplusplus
}
#endif
