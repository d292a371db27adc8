/*
 * Builds Radiance RGBE data in layers: a text header, 4-byte shared-exponent pixels, and
 * run-length scanlines in which the four components follow one another. Whole files are put
 * together in memory by appending pixel bytes to a header. The stream path converts, encodes and
 * writes one row at a time, so it never holds the encoded image whole. The in-memory functions
 * leave the choice of flat or run-length data to the caller and do not check it against the width,
 * whereas the stream path makes that choice itself.
 */
#include "common/radiance_writer.h"

#include <algorithm>
#include <cmath>

namespace radiance {

std::string headerWithResolution(const std::string& resolution, const std::string& headerLines) {
    return "#?RADIANCE\n" + headerLines + "FORMAT=32-bit_rle_rgbe\n\n" + resolution + "\n";
}

std::string header(int width, int height, const std::string& headerLines) {
    return headerWithResolution("-Y " + std::to_string(height) + " +X " + std::to_string(width), headerLines);
}

void toRgbe(float r, float g, float b, uint8_t out[4]) {
    const float v = std::max({r, g, b});
    if (!(v >= 1e-32f)) {  // also catches NaN
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    int e = 0;
    const float m = std::frexp(v, &e);  // v = m * 2^e, m in [0.5, 1)
    // Since v = m * 2^e, this is the power of two 2^(8 - e), and the largest component lands in
    // 128 to 255. For r = 1: m = 0.5, e = 1, scale = 128, so the stored byte is 128 and the
    // exponent byte 129.
    const float scale = m * 256.0f / v;
    out[0] = static_cast<uint8_t>(std::max(r, 0.0f) * scale);
    out[1] = static_cast<uint8_t>(std::max(g, 0.0f) * scale);
    out[2] = static_cast<uint8_t>(std::max(b, 0.0f) * scale);
    // Floats of 2^127 and more have e = 128; 256 would wrap to 0 in a byte, which reads as black,
    // so the exponent stops at 255.
    out[3] = static_cast<uint8_t>(std::clamp(e + 128, 0, 255));
}

Bytes toRgbe(const float* rgb, size_t count) {
    Bytes out(count * 4);
    for (size_t i = 0; i < count; ++i) toRgbe(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], &out[4 * i]);
    return out;
}

void encodeRuns(const uint8_t* data, int count, Bytes& out) {
    constexpr int kMinRun = 3;  // shorter repeats cost more as a run than as literals
    int i = 0;
    while (i < count) {
        // Find the next run of at least kMinRun equal bytes starting at or after i.
        int runStart = i, runLength = 0;
        // Steps over repeats that are too short, which become part of the literals. The bytes 5 5
        // 7 7 7 7 give runStart = 2 and runLength = 4, and are written as 2 5 5 132 7. Without a
        // long enough run, runStart reaches count and the rest is literals.
        while (runStart < count) {
            runLength = 1;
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
        if (runLength >= kMinRun) {
            out.push_back(static_cast<uint8_t>(128 + runLength));
            out.push_back(data[runStart]);
            i = runStart + runLength;
        }
    }
}

Bytes encodeScanline(const uint8_t* pixels, int width) {
    // The width goes high byte first: 1000 is stored as 3, 232.
    Bytes out = {2, 2, static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width & 0xff)};
    Bytes component(static_cast<size_t>(width));
    // Taking one component at a time puts equal neighbours, such as the exponents of an even area,
    // next to each other, where they form runs.
    for (int c = 0; c < 4; ++c) {
        for (int x = 0; x < width; ++x) component[static_cast<size_t>(x)] = pixels[4 * static_cast<size_t>(x) + c];
        encodeRuns(component.data(), width, out);
    }
    return out;
}

Bytes encodePixels(const Bytes& pixels, int width, int height, bool runLength) {
    if (!runLength) return pixels;
    Bytes out;
    for (int y = 0; y < height; ++y) {
        const Bytes line = encodeScanline(pixels.data() + static_cast<size_t>(y) * width * 4, width);
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

Bytes fileWithResolution(const std::string& resolution, const Bytes& payload, const std::string& headerLines) {
    const std::string head = headerWithResolution(resolution, headerLines);
    Bytes out(head.begin(), head.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes file(int width, int height, const Bytes& pixels, bool runLength, const std::string& headerLines) {
    const std::string head = header(width, height, headerLines);
    Bytes out(head.begin(), head.end());
    const Bytes payload = encodePixels(pixels, width, height, runLength);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

bool runLengthWidth(int width) { return width >= 8 && width <= 32767; }

bool write(std::FILE* stream, const std::vector<float>& rgb, int width, int height, const std::string& headerLines) {
    const std::string head = header(width, height, headerLines);
    if (std::fwrite(head.data(), 1, head.size(), stream) != head.size()) return false;
    const bool rle = runLengthWidth(width);
    for (int y = 0; y < height; ++y) {
        const Bytes pixels = toRgbe(rgb.data() + static_cast<size_t>(y) * width * 3, static_cast<size_t>(width));
        const Bytes encoded = rle ? encodeScanline(pixels.data(), width) : pixels;
        if (std::fwrite(encoded.data(), 1, encoded.size(), stream) != encoded.size()) return false;
    }
    // Flushing brings out errors of bytes still held in the stream's buffer, which fwrite has
    // already counted as written.
    return std::fflush(stream) == 0 && !std::ferror(stream);
}

}  // namespace radiance
