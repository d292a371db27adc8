// The rule for float input components that are not finite or below zero, applied while
// the host's pixels are copied into the input array: NaN, -infinity and negative values
// become 0; +infinity becomes the largest finite component of the image (0 when there
// is none), so that it shows as the brightest value rather than stretching the range.
#pragma once

#include <cstddef>

struct FloatPixelCounts {
    size_t negative = 0;  // finite values below zero and -infinity
    size_t nan = 0;
    size_t infinite = 0;  // +infinity
    size_t replaced() const { return negative + nan + infinite; }
};

// The largest finite component of pixels of channels floats (the fourth not counted),
// 0 when there is none above 0: what +infinity becomes.
float largestFiniteComponent(const float* in, int channels, size_t pixels);
// Copies pixels of channels floats (3 or 4) into out, 4 floats a pixel: the first three
// components under the rule above, +infinity becoming largest (largestFiniteComponent
// of the whole image, when it is copied in parts), the fourth 1. Returns what was
// replaced.
FloatPixelCounts copyFloatPixels(const float* in, int channels, size_t pixels, float largest, float* out);
// The same for a whole image.
FloatPixelCounts copyFloatPixels(const float* in, int channels, size_t pixels, float* out);
