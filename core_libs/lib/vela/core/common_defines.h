/* Types and constants every module of the system shares. Any thread or interrupt may use them. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t VelaStatus;
#define VelaStatusOk ((VelaStatus)0)
#define VelaStatusError ((VelaStatus)-1)
#define VelaStatusErrorTimeout ((VelaStatus)-2)
#define VelaStatusErrorResource ((VelaStatus)-3)
#define VelaStatusErrorParameter ((VelaStatus)-4)
#define VelaStatusErrorNoMemory ((VelaStatus)-5)
#define VelaStatusErrorISR ((VelaStatus)-6)
#define VelaStatusReserved ((VelaStatus)0x7FFFFFFF)

#define VelaWaitForever 0xFFFFFFFFU

#ifndef COUNT_OF
#define COUNT_OF(x) (sizeof(x) / sizeof((x)[0]))
#endif
#ifndef UNUSED
#define UNUSED(x) (void)(x)
#endif

#ifdef __cplusplus
}
#endif
