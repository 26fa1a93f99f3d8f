/* Tar archives on the SD card: open a plain, gzip-compressed or heatshrink-compressed archive
 * (or detect which from its first bytes), and unpack it into a folder entry by entry, with an
 * optional per-entry filter callback (which callers also use for progress) and name converter.
 *
 * Files, folders and hard links (copies of their target, which an earlier entry extracted) are
 * extracted; other entry types are skipped with a warning. A leading "/" is removed, with a
 * warning. A compressed archive succeeds only when its stream ends cleanly after the archive's
 * end records (gzip: every member's CRC-32 and length match).
 * Archives are outside input: a broken archive ends the run with false and a log line, never a
 * crash, and nothing is written outside the destination (entries whose names or link targets
 * climb out with ".." are refused with a warning and skipped). Entries already extracted stay
 * after a failure.
 * Null handles fail vela_check. One archive per thread; the caller's thread does the work, each
 * file operation one request to the storage service. */
#pragma once

#include <storage.h>

#include <core/vela_string.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TarArchive TarArchive;

typedef enum {
    TarOpenModeRead = 'r',
    TarOpenModeWrite = 'w',
    TarOpenModeReadHeatshrink = 'h',
    TarOpenModeReadGzip = 'g',
    TarOpenModeReadAuto = 'a',
} TarOpenMode;

/* Called for every entry before it is extracted; false skips the entry. */
typedef bool (*tar_unpack_file_cb)(const char* name, bool is_directory, void* context);
/* Called after each file (a hard link's copy too) is written and closed: its name relative to
 * the destination (after the converter), the bytes written and their MD5, taken as the data
 * passes to the card, so the caller can check the files without reading them again. */
typedef void (*TarArchiveWrittenCallback)(
    const char* name, uint32_t size, const uint8_t md5[16], void* context);
/* May rewrite an entry's file name before it is joined to the destination. */
typedef void (*TarArchiveNameConverter)(VelaString* name);

TarArchive* tar_archive_alloc(Storage* storage);
bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);
/* Closes the archive if open, then frees it. */
void tar_archive_free(TarArchive* archive);
void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context);
void tar_archive_set_written_callback(
    TarArchive* archive, TarArchiveWrittenCallback callback, void* context);
/* For an archive open for reading: position and size of the archive file (the compressed file
 * for a compressed archive); either pointer may be null. */
bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed, int32_t* total);
/* Unpacks every entry into destination, creating missing folders; converter may be null. */
bool tar_archive_unpack_to(
    TarArchive* archive, const char* destination, TarArchiveNameConverter converter);

#ifdef __cplusplus
}
#endif
