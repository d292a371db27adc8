// Small Radiance files for the reader tests (written with the shared writer into a
// temporary folder), test pixels, and a whole-file decode through the reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/radiance_writer.h"
#include "common/temp_dir.h"
#include "imageio/rgbe_reader.h"

namespace rgbe_test {

using Bytes = std::vector<uint8_t>;

inline void append(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }
inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Pixels with smooth areas, constant stretches and noise, so that both runs and literal
// runs occur; mantissas in 0..255, exponents around 128.
inline Bytes testPixels(int width, int height, unsigned seed) {
    Bytes px(static_cast<size_t>(width) * height * 4);
    unsigned state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * width + x) * 4];
            state = state * 1664525u + 1013904223u;
            int band = (x / 37 + y / 5) % 3;
            if (band == 0) {  // constant stretch
                p[0] = 200; p[1] = 100; p[2] = 50; p[3] = 130;
            } else if (band == 1) {  // gradient
                p[0] = static_cast<uint8_t>(x); p[1] = static_cast<uint8_t>(x / 2 + y);
                p[2] = static_cast<uint8_t>(128 + (x & 7)); p[3] = static_cast<uint8_t>(126 + (x / 64) % 4);
            } else {  // noise
                p[0] = static_cast<uint8_t>(state >> 24); p[1] = static_cast<uint8_t>(state >> 16);
                p[2] = static_cast<uint8_t>(state >> 8); p[3] = static_cast<uint8_t>(120 + (state >> 4) % 16);
            }
        }
    return px;
}

// A temporary folder per test, removed with everything in it.
using TempDir = testsupport::TempDir;

constexpr uint8_t kUntouched = 0xA5;

// A whole-file decode: the results of each step, the header and the pixels (filled with
// kUntouched before decoding). With rowsACall > 0 the pixels are decoded that many
// scanlines a call of readRgbeRows, the cursor checked at each call.
struct Decoded {
    int begin = -2;
    int header = -2;
    int pixels = -2;
    uint64_t payloadBytes = 0;  // rgbeRemainingBytes() after the header
    RgbeHeader info{};
    Bytes px;
};

inline Decoded decodeFile(const std::string& path, int rowsACall = 0) {
    Decoded d;
    FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    if (!f) return d;
    d.begin = beginRgbeRead(f);
    d.header = readRgbeHeader(&d.info);
    if (d.header == 0) {
        d.payloadBytes = rgbeRemainingBytes();
        d.px.assign(static_cast<size_t>(d.info.width) * d.info.height * 4, kUntouched);
        if (rowsACall <= 0) {
            d.pixels = readRgbePixels(&d.info, d.px.data());
        } else {
            RgbeRowCursor cursor;
            d.pixels = 0;
            const size_t rowBytes = static_cast<size_t>(d.info.width) * 4;
            for (int y = 0; y < d.info.height && d.pixels == 0; y += rowsACall) {
                EXPECT_EQ(cursor.row, y);
                d.pixels = readRgbeRows(&d.info, &cursor, rowsACall, d.px.data() + static_cast<size_t>(y) * rowBytes);
            }
            if (d.pixels == 0) {
                EXPECT_EQ(cursor.row, d.info.height);
            }
        }
    }
    endRgbeRead();
    std::fclose(f);
    return d;
}

}  // namespace rgbe_test
