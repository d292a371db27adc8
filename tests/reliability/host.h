// Helpers of the reliability tests, as a host sees the library: small images,
// Radiance files written by hand, special float values, blocks that end exactly at a
// page the process may not touch, and the library's state as the renderings show it.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/radiance_writer.h"
#include "common/temp_dir.h"
#include "lumabrush.h"

namespace rel {

using Bytes = std::vector<uint8_t>;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const float kMax = std::numeric_limits<float>::max();
const float kDenorm = std::numeric_limits<float>::denorm_min();

// Every float a careless or hostile host might pass.
inline std::vector<float> nonFiniteFloats() {
    return {kNaN, -kNaN, std::numeric_limits<float>::signaling_NaN(), kInf, -kInf};
}

// An 8-bit image with smooth ramps and sharp steps; seed shifts the pattern.
inline Bytes patternImage(int width, int height, int seed = 0) {
    Bytes pixels(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
            const bool step = ((x / 5) + (y / 3) + seed) % 2 == 0;
            p[0] = uint8_t(((x + seed) * 255) / (width + seed));
            p[1] = uint8_t(step ? 210 : 25 + (y * 100) / height);
            p[2] = uint8_t((x * y + 31 * seed) % 256);
            p[3] = 255;
        }
    return pixels;
}

// RGBE pixels (red, green, blue mantissa, exponent) over a range of exponents.
inline Bytes rgbePattern(int width, int height, int minExponent = 118, int maxExponent = 136) {
    Bytes pixels(size_t(width) * height * 4);
    const int span = maxExponent - minExponent;
    const int count = width * height > 1 ? width * height - 1 : 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
            p[0] = uint8_t(128 + (x * 7) % 128);
            p[1] = uint8_t(128 + (y * 11) % 128);
            p[2] = uint8_t(128 + ((x + y) * 5) % 128);
            p[3] = uint8_t(minExponent + ((x + y * width) * span) / count);
        }
    return pixels;
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// In this process's own folder: the two test programs run the same tables side by
// side, and a file rewritten by one while the other reads it would fail a load for the
// wrong reason.
inline std::string tempPath(const std::string& name) { return testsupport::processTempDir().file(name); }

inline std::string writeFile(const std::string& name, const Bytes& bytes) {
    return testsupport::processTempDir().write(name, bytes);
}

// Deterministic bytes (xorshift).
inline Bytes randomBytes(size_t n, uint32_t seed) {
    Bytes out(n);
    uint32_t s = seed * 2654435761u + 1u;
    for (uint8_t& b : out) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        b = uint8_t(s >> 24);
    }
    return out;
}

// A block of exactly `bytes` bytes whose end touches a page that may not be read or
// written: a call that reads or writes past the block faults at once, with or without
// a sanitizer.
class GuardedBlock {
public:
    explicit GuardedBlock(size_t bytes) : size(bytes) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t dataPages = (bytes + page - 1) / page;
        mapped = (dataPages + 1) * page;
        void* m = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) {
            base = nullptr;
            return;
        }
        base = static_cast<uint8_t*>(m);
        mprotect(base + dataPages * page, page, PROT_NONE);
        block = base + dataPages * page - bytes;
    }
    ~GuardedBlock() {
        if (base) munmap(base, mapped);
    }
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;
    uint8_t* data() { return block; }
    size_t bytes() const { return size; }

private:
    uint8_t* base = nullptr;
    uint8_t* block = nullptr;
    size_t size = 0;
    size_t mapped = 0;
};

// Sanitizer runs set LUMABRUSH_SMALL_TESTS.
inline bool smallTestsOnly() { return std::getenv("LUMABRUSH_SMALL_TESTS") != nullptr; }

// --- the library's state as a host can see it --------------------------------------------

inline Bytes render(int format) {
    const int w = GetIntParam(INT_IMAGE_WIDTH);
    const int h = GetIntParam(INT_IMAGE_HEIGHT);
    Bytes out(size_t(w) * h * 4, 7);
    if (!out.empty()) GetOutput(format, out.data());
    return out;
}

// Every fourth byte of a written block is 255; a block of all 7s was never written.
inline bool opaque(const Bytes& block) {
    if (block.empty()) return false;
    for (size_t k = 3; k < block.size(); k += 4)
        if (block[k] != 255) return false;
    return true;
}

// The colour and grey renderings and the mask view, without changing what the next
// Process does (the view flags are restored and nothing is queued meanwhile).
struct View {
    int width = 0, height = 0;
    Bytes colour, grey, mask;
    bool operator==(const View& o) const {
        return width == o.width && height == o.height && colour == o.colour && grey == o.grey && mask == o.mask;
    }
};

inline View view() {
    View v;
    v.width = GetIntParam(INT_IMAGE_WIDTH);
    v.height = GetIntParam(INT_IMAGE_HEIGHT);
    Process(0.0f);
    v.colour = render(FORMAT_COLOR);
    v.grey = render(FORMAT_GRAY);
    const int showMask = GetIntParam(INT_SHOW_MASK);
    SetIntParam(INT_SHOW_MASK, 1);
    Process(0.0f);
    v.mask = render(FORMAT_COLOR);
    SetIntParam(INT_SHOW_MASK, showMask);
    Process(0.0f);
    return v;
}

// Number of bytes in which two blocks differ (all of them when the sizes differ).
inline size_t differingBytes(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return a.size() > b.size() ? a.size() : b.size();
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

// Parameter codes and their defaults.
struct FloatCode {
    int code;
    float defaultValue;
};
inline std::vector<FloatCode> writableFloatCodes() {
    return {{FLOAT_SPARE_A, 0.8f},           {FLOAT_SATURATION, 0.7f},
            {FLOAT_BRUSH_STRENGTH, 1.0f},    {FLOAT_HALO_SCALE, 0.0f},
            {FLOAT_BAND_SCALE_MIN, 0.0f},    {FLOAT_BAND_SCALE_MAX, 0.0f},
            {FLOAT_DISPLAY_LOG_MIN, 0.0f},   {FLOAT_DISPLAY_LOG_MAX, float(std::log10(200.0))},
            {FLOAT_CONTRAST_COMPRESSION, 0.0f}};
}
inline std::vector<int> flagCodes() {
    return {INT_SPARE_FLAG_A, INT_COMPRESSION_MODE, INT_SHOW_MASK_OUTLINE, INT_SHOW_MASK, INT_SPARE_FLAG_B,
            INT_STORAGE_32BIT};
}

inline void resetParameters() {
    for (const FloatCode& c : writableFloatCodes()) SetFloatParam(c.code, c.defaultValue);
    for (int code : flagCodes()) SetIntParam(code, 0);
}

}  // namespace rel
