/* DfuSe files (the DFU 1.1 file format with its multi-element extension): whole-file CRC, prefix
 * and suffix checks, and the walk over targets and image elements that hands element data page by
 * page to a page task. The file comes through a DfuSource; nothing here writes flash itself.
 *
 * Contract: a null task, source or parameter block is a failed check. Everything read from the
 * file is untrusted: a bad file yields false / 0 / UpdateBlockResult_Failed, never a crash. Page
 * indexes are 8 bits wide, so an element that reaches a page at index 256 or above is refused
 * before any of its pages is handed on. */
#pragma once

#include "dfu_source.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DFU_PREFIX_SIZE 11u
#define DFU_TARGET_PREFIX_SIZE 274u
#define DFU_ELEMENT_HEADER_SIZE 8u
#define DFU_SUFFIX_SIZE 16u

typedef struct __attribute__((packed)) {
    char szSignature[5];
    uint8_t bVersion;
    uint32_t DFUImageSize;
    uint8_t bTargets;
} DfuPrefix;

typedef struct __attribute__((packed)) {
    char szSignature[6];
    uint8_t bAlternateSetting;
    uint8_t bTargetNamed;
    uint8_t _pad[3];
    char szTargetName[255];
    uint32_t dwTargetSize;
    uint32_t dwNbElements;
} TargetPrefix;

typedef struct __attribute__((packed)) {
    uint32_t dwElementAddress;
    uint32_t dwElementSize;
} ImageElementHeader;

typedef struct __attribute__((packed)) {
    uint16_t bcdDevice;
    uint16_t idProduct;
    uint16_t idVendor;
    uint16_t bcdDFU;
    uint8_t ucDfuSignature_U;
    uint8_t ucDfuSignature_F;
    uint8_t ucDfuSignature_D;
    uint8_t bLength;
    uint32_t dwCRC;
} DfuSuffix;

typedef struct {
    uint16_t vendor;
    uint16_t product;
    uint16_t device;
} DfuValidationParams;

typedef bool (*DfuPageTaskCb)(
    uint8_t page_index, const uint8_t* data, uint16_t length, void* context);
typedef void (*DfuPageTaskProgressCb)(uint8_t percent, void* context);
typedef bool (*DfuAddressValidationCb)(size_t address);

typedef struct {
    DfuPageTaskCb task_cb;
    DfuPageTaskProgressCb progress_cb;
    DfuAddressValidationCb address_cb; /* may be null */
    void* context;
} DfuUpdateTask;

typedef enum {
    UpdateBlockResult_Unknown = 0,
    UpdateBlockResult_OK = 1,
    UpdateBlockResult_Skipped = 2,
    UpdateBlockResult_Failed = 3,
} DfuUpdateBlockResult;

/* CRC-32 (IEEE 802.3) over the whole file, suffix included, must be 0xFFFFFFFF. Progress every
 * 512 bytes (bytes done x 100 / file size). progress_cb may be null. */
bool dfu_file_validate_crc(const DfuSource* file, DfuPageTaskProgressCb progress_cb, void* context);

/* Prefix and suffix rules; the number of targets, 0 when the file is refused. */
uint8_t dfu_file_validate_headers(const DfuSource* file, const DfuValidationParams* params);

/* Walks n_targets targets from offset 11; false when an element fails or a header is short. */
bool dfu_file_process_targets(const DfuUpdateTask* task, const DfuSource* file, uint8_t n_targets);

/* One element; the file stands at the element's data. */
DfuUpdateBlockResult dfu_file_perform_task_for_update_pages(
    const DfuUpdateTask* task, const DfuSource* file, const ImageElementHeader* header);

#ifdef __cplusplus
}
#endif
