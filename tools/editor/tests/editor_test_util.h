// Helpers for the editor's in-process tests: a small textured 8-bit image and a
// private temporary folder.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/temp_dir.h"

namespace editortest {

// R, G, B, A bytes of a width x height image with gradients and fine stripes, so
// that contrast edits show.
inline std::vector<uint8_t> texturedImage(int width, int height) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            const double stripes = ((x / 3 + y / 5) % 2) ? 18.0 : -18.0;
            p[0] = static_cast<uint8_t>(std::lround(std::clamp(60.0 + 120.0 * x / width + stripes, 0.0, 255.0)));
            p[1] = static_cast<uint8_t>(std::lround(std::clamp(80.0 + 100.0 * y / height + stripes, 0.0, 255.0)));
            p[2] = static_cast<uint8_t>(std::lround(std::clamp(140.0 - stripes, 0.0, 255.0)));
            p[3] = 255;
        }
    return rgba;
}

using testsupport::TempDir;

}  // namespace editortest
