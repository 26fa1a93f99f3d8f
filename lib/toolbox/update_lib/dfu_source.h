/* A readable, seekable byte source for the DfuSe walker: an open file of the storage service on
 * the device, a memory buffer in tests and fuzzing. Every operation may fail (a card that dies);
 * the walker turns a failure into a refused file, never a crash. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    /* Bytes read into data (fewer at the end or on a fault). */
    size_t (*read)(void* context, uint8_t* data, size_t size);
    /* Absolute position; false when it cannot be reached. */
    bool (*seek)(void* context, size_t offset);
    size_t (*tell)(void* context);
    size_t (*size)(void* context);
    void* context;
} DfuSource;

/* A source over a buffer that stays alive as long as the source. */
typedef struct {
    const uint8_t* data;
    size_t size;
    size_t position;
} DfuMemorySource;

void dfu_memory_source_init(
    DfuSource* source, DfuMemorySource* memory, const uint8_t* data, size_t size);

#ifdef __cplusplus
}
#endif
