/* A first-order low-pass filter and small square image kernels over 4-byte pixels (bilinear
 * sub-pixel translation and its fixed-point application). Pure. Arguments outside the stated
 * ranges are our own code's mistakes and fail vela_check. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t* first_pixel;
    size_t width;
    size_t stride; /* pixels per row in memory */
    size_t height;
    size_t channels; /* bytes per pixel */
} DspImageBuffer;

/* alpha * prev_output + (1 - alpha) * input */
float dsp_low_pass(float input, float prev_output, float alpha);

/* The n x n entries sum to 1 within 0.001. */
bool dsp_2d_kernel_is_normalized(size_t n, const float* kernel);

/* A bilinear kernel moving the image by (x, y) pixels; n odd and >= 3, |x|, |y| < n - 1. Callers
 * pass x and y in (-1, 0] (floor(v) - v), which puts the neighbours to the right and below. */
void dsp_2d_kernel_subpixel_translate(size_t n, float* kernel, float x, float y);

/* dst = src filtered by the kernel (8.8 fixed point, each byte kept to 8 bits), the window of
 * destination pixel (x, y) centred on source pixel (x + offs_x, y + offs_y). The caller makes sure
 * that every window stays inside the source memory. */
void dsp_2d_kernel_apply(
    size_t n,
    const float* kernel,
    const DspImageBuffer* src,
    DspImageBuffer* dst,
    int32_t offs_x,
    int32_t offs_y);

#ifdef __cplusplus
}
#endif
