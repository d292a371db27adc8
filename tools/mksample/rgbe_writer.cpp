/*
 * Turns rows of float RGB into shared-exponent bytes and writes them as a Radiance picture, one
 * scanline at a time. writeRadiance converts a row into interleaved pixels, then gathers each of
 * the four components in turn and has its runs appended to one buffer. That buffer is emptied for
 * each row and written in a single call.
 */
#include "rgbe_writer.h"

#include <algorithm>
#include <cmath>

namespace mksample {

void toRgbe(float r, float g, float b, uint8_t out[4]) {
    const float v = std::max({r, g, b});
    if (!(v >= 1e-32f)) {  // also catches NaN
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    int e = 0;
    const float m = std::frexp(v, &e);  // v = m * 2^e, m in [0.5, 1)
    // Equals 2^(8-e), which puts the largest component in 128 to 255. For v = 1, frexp gives m =
    // 0.5 and e = 1, so scale is 128 and the stored bytes are 128 for that component and 129 for
    // the exponent.
    const float scale = m * 256.0f / v;
    out[0] = static_cast<uint8_t>(std::max(r, 0.0f) * scale);
    out[1] = static_cast<uint8_t>(std::max(g, 0.0f) * scale);
    out[2] = static_cast<uint8_t>(std::max(b, 0.0f) * scale);
    out[3] = static_cast<uint8_t>(std::clamp(e + 128, 0, 255));
}

void encodeRuns(const uint8_t* data, int count, std::vector<uint8_t>& out) {
    constexpr int kMinRun = 3;  // shorter repeats cost more as a run than as literals
    int i = 0;
    while (i < count) {
        // Find the next run of at least kMinRun equal bytes starting at or after i.
        int runStart = i, runLength = 0;
        while (runStart < count) {
            runLength = 1;
            // The limit of 127 keeps 128 + runLength within a byte. 130 equal bytes become a run
            // of 127 and, on the next pass, a run of 3.
            while (runStart + runLength < count && runLength < 127 && data[runStart + runLength] == data[runStart])
                ++runLength;
            if (runLength >= kMinRun) break;
            runStart += runLength;
            runLength = 0;
        }
        // Literals up to the run, at most 128 at a time.
        while (i < runStart) {
            const int n = std::min(128, runStart - i);
            out.push_back(static_cast<uint8_t>(n));
            out.insert(out.end(), data + i, data + i + n);
            i += n;
        }
        // When the search reaches the end without a run, runLength is 0 and the literals above
        // have already taken i to count.
        if (runLength >= kMinRun) {
            out.push_back(static_cast<uint8_t>(128 + runLength));
            out.push_back(data[runStart]);
            i = runStart + runLength;
        }
    }
}

bool writeRadiance(std::FILE* file, const std::vector<float>& rgb, int width, int height,
                   const std::vector<std::string>& comments) {
    std::fprintf(file, "#?RADIANCE\n");
    for (const std::string& c : comments) std::fprintf(file, "# %s\n", c.c_str());
    std::fprintf(file, "FORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n", height, width);
    const bool rle = width >= 8 && width <= 32767;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * 4);
    std::vector<uint8_t> component(static_cast<size_t>(width));
    std::vector<uint8_t> encoded;
    for (int y = 0; y < height; ++y) {
        const float* row = rgb.data() + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) toRgbe(row[3 * x], row[3 * x + 1], row[3 * x + 2], &pixels[4 * x]);
        encoded.clear();
        if (rle) {
            // The scanline's marker, then its width with the high byte first: 768 gives 2, 2, 3,
            // 0.
            encoded = {2, 2, static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width & 0xff)};
            for (int c = 0; c < 4; ++c) {
                for (int x = 0; x < width; ++x) component[x] = pixels[4 * x + c];
                encodeRuns(component.data(), width, encoded);
            }
        } else {
            encoded = pixels;
        }
        if (std::fwrite(encoded.data(), 1, encoded.size(), file) != encoded.size()) return false;
    }
    return std::fflush(file) == 0 && !std::ferror(file);
}

}  // namespace mksample
