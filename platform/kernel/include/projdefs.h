/* Basic constants and function types of the kernel API. */
#pragma once

/* Supplies the task entry signature, tick conversions and result codes; the macros name TickType_t
   and BaseType_t before portable.h defines them, which works because they expand at the point of
   use. */
typedef void (*TaskFunction_t)(void* pvParameters);

/* Milliseconds to ticks, rounding down (exact at the 1 kHz tick). */
#ifndef pdMS_TO_TICKS
#define pdMS_TO_TICKS(xTimeInMs)                                                                   \
    ((TickType_t)(((uint64_t)(xTimeInMs) * (uint64_t)configTICK_RATE_HZ) / (uint64_t)1000U))
#endif
#ifndef pdTICKS_TO_MS
/* The 64-bit product keeps long times exact: at 1 kHz, 5,000,000 ticks times 1000 passes 32 bits
   before the division. */
#define pdTICKS_TO_MS(xTimeInTicks)                                                                \
    ((TickType_t)(((uint64_t)(xTimeInTicks) * (uint64_t)1000U) / (uint64_t)configTICK_RATE_HZ))
#endif

#define pdFALSE ((BaseType_t)0)
#define pdTRUE ((BaseType_t)1)
#define pdFALSE_SIGNED ((BaseType_t)0)
#define pdTRUE_SIGNED ((BaseType_t)1)
#define pdFALSE_UNSIGNED ((UBaseType_t)0)
#define pdTRUE_UNSIGNED ((UBaseType_t)1)
#define pdPASS (pdTRUE)
#define pdFAIL (pdFALSE)

/* Both equal pdFAIL, so the value alone does not tell empty from full. */
#define errQUEUE_EMPTY ((BaseType_t)0)
#define errQUEUE_FULL ((BaseType_t)0)
/* Negative, hence true in a bare if: compare with pdPASS instead. */
#define errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY (-1)
#define errQUEUE_BLOCKED (-4)
#define errQUEUE_YIELD (-5)
