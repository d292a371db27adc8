// The library's exports plus read access to the Processor's arrays, for comparing
// intermediate results with the numpy model. Built as a separate shared library that
// test scripts load instead of liblumabrush.so; it includes the exports' translation
// unit so that it reaches the same Processor instance.
#include "../../src/api/exports.cpp"

#include <cstring>

#include "common/array_readback.h"
#include "multiscale/pyramid.h"
#include "multiscale/wavelet_transform.h"
#include "processor/decomposition_state.h"

namespace {

Array* level(ImagePyramid* p, int i) { return p && i >= 0 && i < p->count ? p->arrays[i] : nullptr; }
Array* element(ArrayStack* s, int i) { return s && i >= 0 && i < s->count ? s->arrays[i] : nullptr; }

Array* lookup(const char* name, int i) {
    Processor& p = processor();
    WaveletTransform* t = p.waveletTransform;
    // The transform and the bands are made when first read; the model reads all of them.
    if (p.decomposition) p.decomposition->requireAll();
    const struct {
        const char* name;
        Array* array;
    } fixed[] = {
        {"logLuminance", p.logLuminance},
        {"resultLuminance", p.resultLuminance}, {"resultSpare", p.resultSpare},
        {"redRatio", p.redRatio}, {"greenRatio", p.greenRatio}, {"blueRatio", p.blueRatio},
        {"brushMask", p.brushMask}, {"brushMaskSpare", p.brushMaskSpare}, {"alphaMap", p.alphaMap},
        {"committedAlphaMap", p.committedAlphaMap}, {"originalAverage", p.originalAverage},
    };
    for (const auto& f : fixed)
        if (std::strcmp(name, f.name) == 0) return f.array;
    if (std::strcmp(name, "band") == 0) return element(p.bands, i);
    if (std::strcmp(name, "currentScale") == 0) return element(p.currentScales, i);
    if (std::strcmp(name, "committedScale") == 0) return element(p.committedScales, i);
    if (std::strcmp(name, "effectiveScale") == 0) return element(p.effectiveScales, i);
    if (!t) return nullptr;
    if (std::strcmp(name, "blackWeights") == 0) return level(t->blackWeights, i);
    if (std::strcmp(name, "yellowWeights") == 0) return level(t->yellowWeights, i);
    if (std::strcmp(name, "blackDetails") == 0) return level(t->blackDetails, i);
    if (std::strcmp(name, "yellowDetails") == 0) return level(t->yellowDetails, i);
    if (std::strcmp(name, "redApprox") == 0) return level(t->redApprox, i);
    if (std::strcmp(name, "blueApprox") == 0) return level(t->blueApprox, i);
    if (std::strcmp(name, "residual") == 0) return t->residual;
    if (std::strcmp(name, "redAlphaMap") == 0) return t->redAlphaMap;
    if (std::strcmp(name, "levelAlphaMap") == 0) return t->levelAlphaMap;
    return nullptr;
}

}  // namespace

extern "C" {

// Size and channels of a named array (index: band, scale or level); 0 when unknown.
LUMABRUSH_API int ProbeArrayShape(const char* name, int index, int* width, int* height) {
    Array* a = lookup(name, index);
    auto* g = dynamic_cast<GpuArray*>(a);
    if (!g || g->format() == Rgba8) return 0;
    *width = a->width;
    *height = a->height;
    return testing_readback::channelsOf(g->format());
}

// Copies the array's values (all channels interleaved, row 0 first) into out.
LUMABRUSH_API int ProbeArrayRead(const char* name, int index, float* out, int capacity) {
    const std::vector<float> v = readAllFloats(lookup(name, index));
    if (v.empty() || int(v.size()) > capacity) return 0;
    std::memcpy(out, v.data(), v.size() * sizeof(float));
    return int(v.size());
}

// Runs the decomposition again on the current logLuminance (with the exponent map when
// asked), leaving the per-level stores as the forward transform writes them.
LUMABRUSH_API void ProbeDecompose(int withAlphaMap) {
    Processor& p = processor();
    if (!p.waveletTransform) return;
    if (withAlphaMap)
        p.waveletTransform->decomposeWithAlphaMap(p.logLuminance, p.alphaMap);
    else
        p.waveletTransform->decompose(p.logLuminance, 1);
}

LUMABRUSH_API float ProbeFloat(const char* name) {
    Processor& p = processor();
    if (std::strcmp(name, "lumScale") == 0) return p.lumScale;
    if (std::strcmp(name, "lumMin") == 0) return p.lumMin;
    if (std::strcmp(name, "dlength") == 0) return p.stroke.dlength;
    if (std::strcmp(name, "stonits") == 0) return p.stonits;
    if (std::strcmp(name, "levels") == 0) return p.waveletTransform ? float(p.waveletTransform->levels) : -1.0f;
    return -1.0f;
}

}  // extern "C"
