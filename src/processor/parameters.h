// The host-visible parameters. The brush settings block is compared as a whole by
// the apply step to decide whether a repeated apply can be skipped.
#pragma once

struct BrushSettings {
    float brushStrength = 0.0f;
    float haloScale = 0.0f;
    float bandScaleMin = 0.0f;
    float bandScaleMax = 0.0f;
    float contrastCompression = 0.0f;
    bool spareFlagB = false;
    bool compressionMode = false;

    // Field by field, floats compared as floats (a NaN never matches).
    bool operator==(const BrushSettings& o) const {
        return brushStrength == o.brushStrength && haloScale == o.haloScale &&
               bandScaleMin == o.bandScaleMin && bandScaleMax == o.bandScaleMax &&
               contrastCompression == o.contrastCompression && spareFlagB == o.spareFlagB &&
               compressionMode == o.compressionMode;
    }
    bool operator!=(const BrushSettings& o) const { return !(*this == o); }
};

struct Parameters {
    float spareA = 0.0f;
    float saturation = 0.0f;
    float meanLuminance = 0.0f;
    float displayLogMin = 0.0f;
    float displayLogMax = 0.0f;
    bool spareFlagA = false;
    bool showMaskOutline = false;
    bool showMask = false;
    bool storage32Bit = false;  // the per-image arrays of the next input in 32-bit floats
    BrushSettings brush;

    // The defaults of a newly loaded library.
    static Parameters defaults();
};

struct DebugEntry {
    const char* name = nullptr;
    float value = 0.0f;
};
