/* The storage service's shared vocabulary: result codes, access and open modes, file information.
 * Pure definitions and two pure functions; any thread may use them. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Access to a file: bit set. */
typedef enum {
    FSAM_READ = (1 << 0),
    FSAM_WRITE = (1 << 1),
    FSAM_READ_WRITE = FSAM_READ | FSAM_WRITE,
} FS_AccessMode;

/* How to open a file: bit set. The low five bits go to the file system; FSOM_NONBLOCKING only
 * makes the client give up at once on a conflicting open instead of waiting for a close. */
typedef enum {
    FSOM_OPEN_EXISTING = 1,
    FSOM_OPEN_ALWAYS = 2,
    FSOM_OPEN_APPEND = 4,
    FSOM_CREATE_NEW = 8,
    FSOM_CREATE_ALWAYS = 16,
    FSOM_NONBLOCKING = 32,
} FS_OpenMode;

/* Result of every storage operation (one byte on the wire). */
typedef enum {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
} FS_Error;

/* FileInfo.flags */
#define FSF_DIRECTORY (1 << 0)

typedef struct {
    uint8_t flags;
    uint64_t size;
} FileInfo;

/* The text of a result ("unknown error" outside the table). */
const char* filesystem_api_error_get_desc(FS_Error error_id);

/* The directory bit of flags; a null pointer is a failed check. */
bool file_info_is_dir(const FileInfo* file_info);

#ifdef __cplusplus
}
#endif
