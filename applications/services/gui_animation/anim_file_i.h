// The animation file library's records and the steps between its files (anim_file.h).
#pragma once

#include "anim_file.h"

static_assert(sizeof(AnimFileHeader) == ANIM_FILE_HEADER_SIZE, "the file header is 34 bytes");
static_assert(
    sizeof(AnimFileFrameHeader) == ANIM_FILE_FRAME_HEADER_SIZE, "frame header is 5 bytes");
static_assert(sizeof(AnimFileSection) + 1 == ANIM_FILE_SECTION_FIXED_SIZE, "section record");

#define ANIM_FILE_TAG "AnimFile"

/* The longest section chunk accepted: the chunk is held in memory for the file's life. */
#define ANIM_FILE_MAX_SECTIONS_CHUNK 8192U

typedef enum {
    AnimFileBufferContentUninitialized = 0,
    AnimFileBufferContentFromFile = 1,
    AnimFileBufferContentDecoded = 2,
    AnimFileBufferContentFullColor = 3,
    AnimFileBufferContentDispersed = 4,
    AnimFileBufferContentCut = 5,
} AnimFileBufferContent;

typedef struct {
    uint8_t* data;
    size_t max_bytes;
    size_t filled_bytes;
    AnimFileBufferContent content;
} AnimFileBuffer;

typedef struct {
    AnimFileHeader header;
    AnimFileInfo info;
    uint8_t* sections; /* the section chunk, its last byte 0 */
    AnimFileColorFormat color_format;
} AnimFileMeta;

typedef struct {
    AnimFileBuffer buffer_a;
    AnimFileBuffer buffer_b;
    AnimFileBuffer buffer_persistent; /* the composed frame, with the intermediate option */
    AnimFileBuffer buffer_cutout;     /* the caller's output buffer, not owned */
    int cutout_w;
    int cutout_h;
    int cutout_x;
    int cutout_y;
    float cutout_kernel[3][3];
} AnimFileImg;

typedef struct {
    uint32_t requested_frame_offset;
    uint32_t loaded_frame_offset; /* 0: none rendered yet */
    AnimFileFrameHeader frame_hdr;
    size_t frame_idx;
    size_t last_frame_idx;
    uint32_t external_flags; /* collected until the next frame is returned */
} AnimFileSeq;

typedef struct {
    uint32_t start;
    uint32_t end;
    uint32_t start_offset;
    uint32_t flags; /* AnimFilePlayFlag bits */
} AnimFileRange;

typedef struct {
    AnimFileRange active;
    AnimFileRange pending;
    bool is_pending;
} AnimFileStart;

typedef struct {
    uint8_t* mask_buffer; /* ceil(max_mask_length / 8) bytes, null when that is 0 */
} AnimFileMask;

struct AnimFile {
    const AnimFileSourceApi* source;
    void* source_context;
    AnimFileOption options;
    AnimFileMeta meta;
    AnimFileImg img;
    AnimFileSeq seq;
    AnimFileStart start;
    AnimFileMask mask;
};

/* The error line (and the detail at debug level); always false, for `return anim_file_fail(..)`. */
bool anim_file_fail(const char* detail);

/* Reads exactly size bytes at offset. */
bool anim_file_read_at(AnimFile* anim, uint32_t offset, void* buffer, size_t size);

/* Reads the frame at offset and renders its changes into the output buffer. */
bool anim_file_render_frame(AnimFile* anim, uint32_t offset);

/* Calls run(y, x_begin, x_end) for every run of selected pixels of the loaded frame's mask, in
 * row-major order, rows below the frame left out. False for a mask cut short. */
typedef void (*AnimFileMaskRunCallback)(size_t y, size_t x_begin, size_t x_end, void* context);
bool anim_file_mask_walk(const AnimFile* anim, AnimFileMaskRunCallback run, void* context);

/* QOI chunks (no file header, no end marker) into at most max_pixels pixels of 4 bytes
 * (blue, green, red, alpha). False for a chunk cut short or too many pixels. */
bool anim_file_qoi_decode(
    const uint8_t* src, size_t src_len, uint8_t* dest, size_t max_pixels, size_t* pixels);
