/* Animation files (".anim", signature "bicycle1"): a 34-byte header, a table of named sections
 * and frames stored as deltas (a mask of the changed pixels and their new values, raw, RLE or
 * QOI-chunk coded, in Gray4, BGR888 or BGRA8888). An AnimFile keeps its source open for its whole
 * life, reads one frame per anim_file_frame call and writes its changed pixels into the caller's
 * 32-bit frame buffer (bytes blue, green, red, alpha), sequencing frames within sections (play
 * once, loop, switch at the end of the current one). A player calls anim_file_frame once per tick.
 *
 * Not thread-safe: one thread uses an AnimFile. Bad file contents are never a crash: opening
 * returns null and a frame returns AnimFileFrameFlagError, each after the error line
 * "Error! Enable ANIM_FILE_DETAILED_ERRORS for detail" (tag "AnimFile"; the detail goes to the
 * debug level). Misuse crashes through vela_check: a null AnimFile or buffer, an output buffer
 * of another size than the animation's without AnimFileOptionIntermediateInternalBuffer, a frame
 * asked for before the output buffer was set, an option at or above AnimFileOptionMAX. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Storage Storage;
typedef struct AnimFile AnimFile;

#define ANIM_FILE_SIGNATURE "bicycle1"
#define ANIM_FILE_HEADER_SIZE 34U
#define ANIM_FILE_FRAME_HEADER_SIZE 5U
/* Bytes of a section record besides its name: start, end, frame_offs and the terminator. */
#define ANIM_FILE_SECTION_FIXED_SIZE 13U
#define ANIM_FILE_DEFAULT_SECTION "default"

typedef enum {
    AnimFileColorFormatBgr888 = 0,
    AnimFileColorFormatGray4 = 1,
    AnimFileColorFormatBgra8888 = 2,
} AnimFileColorFormat;

typedef enum {
    AnimFileMaskEncodingFullyBlack = 0,
    AnimFileMaskEncodingFullyWhite = 1,
    AnimFileMaskEncodingRleFirstBlack = 2,
    AnimFileMaskEncodingRleFirstWhite = 3,
    AnimFileMaskEncodingBitmap = 4,
} AnimFileMaskEncoding;

typedef enum {
    AnimFilePixelEncodingRaw = 0,
    AnimFilePixelEncodingRle = 1,
    AnimFilePixelEncodingQoiLike = 2,
} AnimFilePixelEncoding;

/* No flag is defined; a file's flags must be 0. */
typedef enum {
    AnimFileFlagNone = 0,
} AnimFileFlag;

/* Little-endian, no padding: the file's first 34 bytes. */
typedef struct __attribute__((packed)) {
    char signature[8];
    uint8_t flags;
    uint8_t width;
    uint8_t height;
    uint8_t color_format;
    uint16_t max_mask_length;  /* bits, the largest mask_length of any frame */
    uint16_t max_pixel_length; /* bytes, the largest pixel_length of any non-raw frame */
    uint8_t fps;
    uint8_t _unused;
    uint32_t sections_chunk_length;
    uint32_t frames_chunk_length;
    uint32_t section_count;
    uint32_t frame_count;
} AnimFileHeader;

/* A section record: these 12 bytes, then the NUL-terminated name. */
typedef struct __attribute__((packed)) {
    uint32_t start;      /* index of the first frame */
    uint32_t end;        /* index of the last frame, inclusive */
    uint32_t frame_offs; /* file offset of frame start */
} AnimFileSection;

/* Before each frame's mask (ceil(mask_length / 8) bytes) and pixel data (pixel_length bytes). */
typedef struct __attribute__((packed)) {
    uint8_t joint_encoding; /* high nibble: mask encoding, low nibble: pixel encoding */
    uint16_t mask_length;   /* bits */
    uint16_t pixel_length;  /* bytes */
} AnimFileFrameHeader;

typedef enum {
    AnimFileOptionNone = 0,
    /* Compose frames in an internal buffer and cut them into an output buffer of any size at
     * the offset of anim_file_set_offset. */
    AnimFileOptionIntermediateInternalBuffer = 1,
    AnimFileOptionMAX = 2,
} AnimFileOption;

typedef enum {
    AnimFilePlayFlagNone = 0,
    AnimFilePlayFlagFinishCurrent = 1, /* switch once the active section has played out */
    AnimFilePlayFlagLoop = 2,
} AnimFilePlayFlag;

typedef enum {
    AnimFileFrameFlagNone = 0,
    AnimFileFrameFlagError = 1,
    AnimFileFrameFlagLast = 2,     /* the last frame of the active section */
    AnimFileFrameFlagFinished = 4, /* nothing rendered: the section has played out */
    AnimFileFrameFlagLooping = 8,
    AnimFileFrameFlagSwitchToRequested = 16,
    AnimFileFrameFlagNoChange = 32,
} AnimFileFrameFlag;

typedef struct {
    size_t width;
    size_t height;
    size_t fps;
    size_t frames;
} AnimFileInfo;

typedef struct {
    uint32_t flags; /* AnimFileFrameFlag bits */
    size_t index;   /* the frame now in the output buffer */
} AnimFileFrameInfo;

/* Where an AnimFile reads from. seek is from the start; close releases the context. */
typedef struct {
    bool (*seek)(void* context, uint32_t offset);
    size_t (*read)(void* context, void* buffer, size_t size);
    uint64_t (*size)(void* context);
    void (*close)(void* context);
} AnimFileSourceApi;

/* Opens path read-only on the storage service and validates it; null (after the error line)
 * when the file is missing, unreadable or malformed. */
AnimFile* anim_file_alloc(Storage* storage, const char* path, AnimFileOption options);
/* The same over any source; the source is closed when this fails or at anim_file_free. */
AnimFile*
anim_file_alloc_source(const AnimFileSourceApi* api, void* context, AnimFileOption options);
/* Over bytes in memory that outlive the AnimFile (tools, tests). */
AnimFile* anim_file_alloc_memory(const uint8_t* data, size_t size, AnimFileOption options);
void anim_file_free(AnimFile* anim);

AnimFileInfo anim_file_info(const AnimFile* anim);
/* width * height * 4 bytes, not owned; the work buffers are allocated on the first call. */
void anim_file_set_out_buf(AnimFile* anim, size_t width, size_t height, void* buffer);
/* With AnimFileOptionIntermediateInternalBuffer: the animation pixel shown at the output's
 * top-left corner. */
void anim_file_set_offset(AnimFile* anim, int x, int y);
/* False when no section has that name (the last record of that name counts). */
bool anim_file_set_section(AnimFile* anim, AnimFilePlayFlag flags, const char* name);
/* Advances and renders the next frame into the output buffer. */
AnimFileFrameInfo anim_file_frame(AnimFile* anim);

#ifdef __cplusplus
}
#endif
