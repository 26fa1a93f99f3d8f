/* A colour passed by value to the modules: 8-bit blue, green, red and an opacity (255 opaque). */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
    uint8_t a;
} Color;

#ifdef __cplusplus
static_assert(sizeof(Color) == 4, "Color is four bytes");
}
#else
_Static_assert(sizeof(Color) == 4, "Color is four bytes");
#endif
