/*
 * Sets up the parameters and gives the host access to them by numeric code. Setters write live,
 * while rendering works from settings, copied from live as each process() starts, so a changed
 * value shows after the next step. The 32-bit storage flag differs: input loading reads it
 * straight from live. A setter drops a value or code it does not take without reporting it, and a
 * getter answers 0 for a code it does not know.
 */
#include "processor/processor.h"

#include <cmath>

#include "kernel/array.h"
#include "lumabrush.h"

// The default range runs from 0 to about 2.301, which gives a lumScale of about 0.9996 and a
// lumMin of 0. settings has to be filled first, since the mapping is computed from it.
Processor::Processor() {
    live = Parameters::defaults();
    settings = live;
    // The display mapping of the default settings, so that an output before the first
    // process() already shows the image.
    lumScale = 2.3f / (settings.displayLogMax - settings.displayLogMin);
    lumMin = settings.displayLogMin;
}

// Both sizes read 0 until a first input has been adopted.
int Processor::imageWidth() const { return inputImage ? inputImage->width : 0; }
int Processor::imageHeight() const { return inputImage ? inputImage->height : 0; }

void Processor::setFloatParam(int code, float value) {
    // A NaN is never taken. An infinite end of the band range means every band beyond
    // it (the band weights take it as such); anywhere else infinity is refused.
    if (std::isnan(value)) return;
    // An infinite saturation, for example, leaves the previous value in place, while an infinite
    // band limit is stored as it is.
    if (std::isinf(value) && code != FLOAT_BAND_SCALE_MIN && code != FLOAT_BAND_SCALE_MAX) return;
    switch (code) {
        case FLOAT_SPARE_A: live.spareA = value; break;
        case FLOAT_SATURATION: live.saturation = value; break;
        case FLOAT_BRUSH_STRENGTH: live.brush.brushStrength = value; break;
        case FLOAT_HALO_SCALE: live.brush.haloScale = value; break;
        case FLOAT_BAND_SCALE_MIN: live.brush.bandScaleMin = value; break;
        case FLOAT_BAND_SCALE_MAX: live.brush.bandScaleMax = value; break;
        case FLOAT_DISPLAY_LOG_MIN: live.displayLogMin = value; break;
        case FLOAT_DISPLAY_LOG_MAX: live.displayLogMax = value; break;
        case FLOAT_CONTRAST_COMPRESSION: live.brush.contrastCompression = value; break;
        default: break;  // read-only, reserved and unknown codes
    }
}

float Processor::getFloatParam(int code) const {
    switch (code) {
        case FLOAT_SPARE_A: return live.spareA;
        case FLOAT_SATURATION: return live.saturation;
        case FLOAT_BRUSH_STRENGTH: return live.brush.brushStrength;
        case FLOAT_HALO_SCALE: return live.brush.haloScale;
        // Both codes read the one field that decomposeInput fills for each input; the setter has
        // no case for either, so a host cannot overwrite it.
        case FLOAT_MEAN_LUMINANCE:
        case FLOAT_MEAN_LUMINANCE_B: return live.meanLuminance;
        case FLOAT_BAND_SCALE_MIN: return live.brush.bandScaleMin;
        case FLOAT_BAND_SCALE_MAX: return live.brush.bandScaleMax;
        case FLOAT_DISPLAY_LOG_MIN: return live.displayLogMin;
        case FLOAT_DISPLAY_LOG_MAX: return live.displayLogMax;
        case FLOAT_CONTRAST_COMPRESSION: return live.brush.contrastCompression;
        default:
            // Both ends of the range are included, and the offset from the first code is the index
            // into debug, so the codes must span no more than DebugEntries.
            if (code >= FLOAT_DEBUG_FIRST && code <= FLOAT_DEBUG_LAST) return debug[code - FLOAT_DEBUG_FIRST].value;
            return 0.0f;
    }
}

void Processor::setIntParam(int code, int value) {
    // Any positive value switches a flag on: 1 and 7 both set it, 0 and -1 both clear it.
    const bool flag = value > 0;
    switch (code) {
        case INT_SPARE_FLAG_A: live.spareFlagA = flag; break;
        case INT_COMPRESSION_MODE: live.brush.compressionMode = flag; break;
        case INT_SHOW_MASK_OUTLINE: live.showMaskOutline = flag; break;
        case INT_SHOW_MASK: live.showMask = flag; break;
        case INT_SPARE_FLAG_B: live.brush.spareFlagB = flag; break;
        case INT_STORAGE_32BIT: live.storage32Bit = flag; break;
        default: break;
    }
}

int Processor::getIntParam(int code) const {
    switch (code) {
        case INT_IMAGE_WIDTH: return imageWidth();
        case INT_IMAGE_HEIGHT: return imageHeight();
        case INT_SPARE_FLAG_A: return live.spareFlagA ? 1 : 0;
        case INT_COMPRESSION_MODE: return live.brush.compressionMode ? 1 : 0;
        case INT_GPU_PROCESSING: return 1;
        case INT_SHOW_MASK_OUTLINE: return live.showMaskOutline ? 1 : 0;
        case INT_SHOW_MASK: return live.showMask ? 1 : 0;
        case INT_SPARE_FLAG_B: return live.brush.spareFlagB ? 1 : 0;
        // This is the storage asked for, which may differ from what the current image uses;
        // halfStorage records that.
        case INT_STORAGE_32BIT: return live.storage32Bit ? 1 : 0;
        default: return 0;
    }
}

const char* Processor::debugVarName(int code) const {
    // The last code has a fixed name, so the name in its table entry is not used, though
    // getFloatParam still reads its value there. Other entries give null until a name is set.
    if (code == FLOAT_DEBUG_LAST) return "2nd Gen Wavelets";
    if (code >= FLOAT_DEBUG_FIRST && code < FLOAT_DEBUG_LAST) return debug[code - FLOAT_DEBUG_FIRST].name;
    return nullptr;
}
