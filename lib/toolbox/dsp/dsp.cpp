/*
 * Smooths a value over time, and shifts or filters images with small square kernels. A kernel is n
 * * n floats in row order; the apply function turns it into integers once, then computes each
 * destination pixel from those. Nothing is kept between calls, so the caller holds the filter's
 * previous output and the kernel's memory.
 */
#include "dsp.h"

#include <core/check.h>

#include <math.h>
#include <string.h>

// Largest kernel side the fixed-point copy on the stack holds.
#define DSP_KERNEL_MAX_N 15

float dsp_low_pass(float input, float prev_output, float alpha) {
    return alpha * prev_output + (1.0f - alpha) * input;
}

bool dsp_2d_kernel_is_normalized(size_t n, const float* kernel) {
    vela_check(kernel);
    float sum = 0;
    for (size_t i = 0; i < n * n; i++)
        sum += kernel[i];
    return fabsf(sum - 1.0f) < 0.001f;
}

void dsp_2d_kernel_subpixel_translate(size_t n, float* kernel, float x, float y) {
    vela_check(kernel);
    vela_check(n % 2 == 1 && n >= 3);
    vela_check(fabsf(x) < float(n) - 1.0f + 0.001f && fabsf(y) < float(n) - 1.0f + 0.001f);
    memset(kernel, 0, n * n * sizeof(float));
    int c = int(n / 2);
    // A shift of 0 would give col = c, and a later store would overwrite the centre weight with 0;
    // c + 1 keeps the cells apart. For x = -0.25 and y = 0, floorf(x) is -1, so the centre weighs
    // 0.75 and its right neighbour 0.25.
    int col = fabsf(x) > 0.001f ? c - int(floorf(x)) : c + 1;
    int row = fabsf(y) > 0.001f ? c - int(floorf(y)) : c + 1;
    float fx = fabsf(x);
    float fy = fabsf(y);
    kernel[c * n + c] = (1 - fx) * (1 - fy);
    kernel[c * n + col] = fx * (1 - fy);
    kernel[row * n + c] = (1 - fx) * fy;
    kernel[row * n + col] = fx * fy;
}

namespace {

// One destination pixel: the 4 bytes of each source pixel of the window, weighted.
void dsp_2d_kernel_iteration(
    size_t n,
    const int32_t* fixed,
    const DspImageBuffer* src,
    int32_t sx,
    int32_t sy,
    uint8_t* out) {
    int32_t half = int32_t(n / 2);
    for (size_t ch = 0; ch < 4; ch++) {
        int32_t acc = 0;
        for (int32_t ky = 0; ky < int32_t(n); ky++) {
            const uint8_t* row =
                src->first_pixel + (ptrdiff_t(sy + ky - half) * ptrdiff_t(src->stride)) * 4;
            for (int32_t kx = 0; kx < int32_t(n); kx++)
                acc += int32_t(row[(sx + kx - half) * 4 + int32_t(ch)]) * fixed[ky * n + kx];
        }
        // 256 stands for 1.0. Weights 0.7 and 0.3 truncate to 179 and 76, so a flat 255 comes out
        // as 65025 >> 8 = 254.
        out[ch] = uint8_t(acc >> 8);
    }
}

} // namespace

void dsp_2d_kernel_apply(
    size_t n,
    const float* kernel,
    const DspImageBuffer* src,
    DspImageBuffer* dst,
    int32_t offs_x,
    int32_t offs_y) {
    vela_check(kernel && src && dst);
    vela_check(n % 2 == 1 && n <= DSP_KERNEL_MAX_N);
    vela_check(dst->width <= src->width && dst->height <= src->height);
    vela_check(src->channels == 4 && dst->channels == 4);
    int32_t fixed[DSP_KERNEL_MAX_N * DSP_KERNEL_MAX_N];
    for (size_t i = 0; i < n * n; i++)
        fixed[i] = int32_t(kernel[i] * 256.0f); // truncated toward zero
    // Destination pixels whose centre falls outside the source are skipped below and keep this
    // zero.
    for (size_t y = 0; y < dst->height; y++)
        memset(dst->first_pixel + y * dst->stride * 4, 0, dst->width * 4);
    // A source 100 wide with offs_x = 10 limits a destination 95 wide to w = 90.
    int32_t w = int32_t(dst->width);
    if (int32_t(src->width) - offs_x < w)
        w = int32_t(src->width) - offs_x;
    int32_t h = int32_t(dst->height);
    if (int32_t(src->height) - offs_y < h)
        h = int32_t(src->height) - offs_y;
    for (int32_t y = 0; y < h; y++) {
        if (y + offs_y < 0)
            continue;
        for (int32_t x = 0; x < w; x++) {
            if (x + offs_x < 0)
                continue;
            dsp_2d_kernel_iteration(
                n,
                fixed,
                src,
                x + offs_x,
                y + offs_y,
                dst->first_pixel + (size_t(y) * dst->stride + size_t(x)) * 4);
        }
    }
}
