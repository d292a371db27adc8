// The library parameters that the editor's controls change, held as one plain
// record, and the brush settings that travel with every stroke point.
#pragma once

#include <vector>

#include "params.h"

namespace editor {

struct LibraryParams {
    float saturation = 0.7f;
    float brushStrength = 1.0f;
    float haloScale = 0.0f;
    float bandScaleMin = 2.0f;   // pixels
    float bandScaleMax = 32.0f;  // pixels
    float displayLogMin = 0.0f;
    float displayLogMax = 2.30103f;
    float contrastCompression = 0.0f;
    bool compressionMode = false;
};

// The library's own mask views stay off: the editor draws the outline and the mask
// over the rendering itself, so that no saved picture contains them.

// Every field of p as settings named like the edit scripts name them, in a fixed order.
std::vector<cli::ParamSetting> allSettings(const LibraryParams& p);

// The settings of `to` whose values differ from `from` (floats compared bit for bit).
std::vector<cli::ParamSetting> changedSettings(const LibraryParams& from, const LibraryParams& to);

// Stores one setting into p; false when p has no field of that name.
bool assign(LibraryParams& p, const cli::ParamSetting& s);

// Keeps the display range usable: the two ends at least this far apart.
constexpr float kMinDisplayRange = 0.01f;

struct BrushSettings {
    int radius = 24;          // pixels of the input image
    float softness = 0.5f;    // [0, 1]
    float intensity = 1.0f;   // (0, 1]
};

bool operator==(const BrushSettings& a, const BrushSettings& b);
inline bool operator!=(const BrushSettings& a, const BrushSettings& b) { return !(a == b); }

}  // namespace editor
