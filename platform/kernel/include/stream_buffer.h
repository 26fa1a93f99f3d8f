/* Stream buffers: a byte FIFO between one writer and one reader. A reader blocks only while the
 * buffer is empty, and is woken once at least the trigger level of bytes is stored (or when its
 * time-out ends); a blocked writer is woken when bytes are read.
 * Capacity: a dynamic buffer holds xBufferSizeBytes bytes; a static buffer's storage area of
 * xBufferSizeBytes bytes holds xBufferSizeBytes - 1 (one byte of the ring stays free). */
#pragma once

#include "FreeRTOS.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

struct StreamBufferDef_t;
typedef struct StreamBufferDef_t* StreamBufferHandle_t;

/* Trigger level 0 counts as 1; it may not exceed the capacity. Message buffers (xIsMessageBuffer)
 * are not supported. */
StreamBufferHandle_t xStreamBufferGenericCreate(
    size_t xBufferSizeBytes, size_t xTriggerLevelBytes, BaseType_t xIsMessageBuffer);
StreamBufferHandle_t xStreamBufferGenericCreateStatic(
    size_t xBufferSizeBytes,
    size_t xTriggerLevelBytes,
    BaseType_t xIsMessageBuffer,
    uint8_t* const pucStreamBufferStorageArea,
    StaticStreamBuffer_t* const pxStaticStreamBuffer);
#define xStreamBufferCreate(xBufferSizeBytes, xTriggerLevelBytes)                                  \
    xStreamBufferGenericCreate((xBufferSizeBytes), (xTriggerLevelBytes), pdFALSE)
#define xStreamBufferCreateStatic(                                                                 \
    xBufferSizeBytes, xTriggerLevelBytes, pucStreamBufferStorageArea, pxStaticStreamBuffer)        \
    xStreamBufferGenericCreateStatic(                                                              \
        (xBufferSizeBytes),                                                                        \
        (xTriggerLevelBytes),                                                                      \
        pdFALSE,                                                                                   \
        (pucStreamBufferStorageArea),                                                              \
        (pxStaticStreamBuffer))
void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer);

/* Copies as many bytes as fit, waiting up to the time-out for room for all of them (for a
 * length above the capacity: until the buffer is empty); returns the number copied. */
size_t xStreamBufferSend(
    StreamBufferHandle_t xStreamBuffer,
    const void* pvTxData,
    size_t xDataLengthBytes,
    TickType_t xTicksToWait);
size_t xStreamBufferSendFromISR(
    StreamBufferHandle_t xStreamBuffer,
    const void* pvTxData,
    size_t xDataLengthBytes,
    BaseType_t* const pxHigherPriorityTaskWoken);
/* Copies up to xBufferLengthBytes of what is stored; when empty, first waits up to the time-out
 * (see above). Returns the number copied (0 on a time-out with nothing stored). */
size_t xStreamBufferReceive(
    StreamBufferHandle_t xStreamBuffer,
    void* pvRxData,
    size_t xBufferLengthBytes,
    TickType_t xTicksToWait);
size_t xStreamBufferReceiveFromISR(
    StreamBufferHandle_t xStreamBuffer,
    void* pvRxData,
    size_t xBufferLengthBytes,
    BaseType_t* const pxHigherPriorityTaskWoken);

BaseType_t xStreamBufferIsFull(StreamBufferHandle_t xStreamBuffer);
BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t xStreamBuffer);
/* Empties the buffer; pdFAIL (nothing done) while a task is blocked on it. */
BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer);
BaseType_t xStreamBufferResetFromISR(StreamBufferHandle_t xStreamBuffer);
size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer);
size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer);
/* pdFAIL when the level exceeds the size; 0 counts as 1. */
BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t xStreamBuffer, size_t xTriggerLevel);
/* Wake a blocked reader (writer) after data was added (removed) by other means. */
BaseType_t xStreamBufferSendCompletedFromISR(
    StreamBufferHandle_t xStreamBuffer, BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xStreamBufferReceiveCompletedFromISR(
    StreamBufferHandle_t xStreamBuffer, BaseType_t* pxHigherPriorityTaskWoken);

#ifdef __cplusplus
}
#endif
