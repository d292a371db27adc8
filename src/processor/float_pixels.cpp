/*
 * Cleans host float pixels into four-float ones; without a given maximum it reads the image twice,
 * as the largest finite component must be known before the first +infinity is replaced.
 */
#include "processor/float_pixels.h"

#include <cmath>

float largestFiniteComponent(const float* in, int channels, size_t pixels) {
    float largest = 0.0f;
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) {
            const float v = in[i * channels + c];
            if (std::isfinite(v) && v > largest) largest = v;
        }
    return largest;
}

FloatPixelCounts copyFloatPixels(const float* in, int channels, size_t pixels, float* out) {
    return copyFloatPixels(in, channels, pixels, largestFiniteComponent(in, channels, pixels), out);
}

FloatPixelCounts copyFloatPixels(const float* in, int channels, size_t pixels, float largest, float* out) {
    FloatPixelCounts counts;
    for (size_t i = 0; i < pixels; ++i) {
        const float* px = in + i * channels;
        float* o = out + i * 4;
        for (int c = 0; c < 3; ++c) {
            const float v = px[c];
            // NaN fails both later tests and would reach the plain copy; -infinity is taken by v <
            // 0, leaving only +infinity to isinf.
            if (std::isnan(v)) {
                ++counts.nan;
                o[c] = 0.0f;
            } else if (v < 0.0f) {
                ++counts.negative;
                o[c] = 0.0f;
            } else if (std::isinf(v)) {
                ++counts.infinite;
                // With largest 8, the pixel (-2, +infinity, 0.5) becomes (0, 8, 0.5, 1).
                o[c] = largest;
            } else {
                o[c] = v == 0.0f ? 0.0f : v;  // -0 as well
            }
        }
        o[3] = 1.0f;
    }
    return counts;
}
