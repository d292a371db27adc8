// The plain reconstruction's sum: a start (the normalised log luminance) plus band x
// (scale - 1) for the bands it is given, as a chain of one multiply-add pass per band, or batched, as many terms a pass as the device's texture
// units allow (see pass_batching.h). The batched sum is used only once the device was
// seen to give the chain's very bits.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernel/array.h"
#include "kernel/device.h"
#include "kernel/kernel.h"
#include "kernel/queue.h"
#include "kernel/shader.h"
#include "processor/processor.h"
#include "processor/shaders/band_sum.glsl.h"

namespace {

// A float of the probe: sign, the significant bits of the storage (11 for half floats,
// 24 for floats), exponent in [low, high], at most the largest half for half floats.
float probeValue(uint32_t& seed, int low, int high, bool signed_, bool half) {
    seed = seed * 1664525u + 1013904223u;
    const uint32_t r = seed >> 8;
    seed = seed * 1664525u + 1013904223u;
    const uint32_t bits = half ? (r & 1023u) : (seed >> 9);  // 10 or 23 fraction bits
    const float mantissa = 1.0f + float(bits) / (half ? 1024.0f : 8388608.0f);
    const int exponent = low + int((r >> 10) % uint32_t(high - low + 1));
    const float v = half ? std::min(std::ldexp(mantissa, exponent), 65504.0f) : std::ldexp(mantissa, exponent);
    return signed_ && (r >> 20) & 1u ? -v : v;
}

}  // namespace

void Processor::sumBands(Array* const* band, Array* const* scale, int n, const Rect& r, Array* start,
                         Array* target, Array* spare) {
    if (n > 0 && batching.enabled && batchedSumsAgree())
        sumBandsBatched(band, scale, n, r, start, target, spare);
    else
        sumBandsChain(band, scale, n, r, start, target, spare);
}

void Processor::sumBandsChain(Array* const* band, Array* const* scale, int n, const Rect& r, Array* start,
                              Array* target, Array* spare) {
    // copyQueue: sum = copied; multiplyAddQueue: sum = partialSum + term * (termScale - 1).
    Array* const copied = in0;
    Array* const partialSum = in0;
    Array* const term = in1;
    Array* const termScale = in2;
    Array* const sum = out0;
    if (n < 1) {
        copied->alias(start);
        sum->alias(target);
        copyQueue->executeOver(r);
        return;
    }
    // The writes alternate between the two buffers, the last one into target.
    Array* previous = start;
    for (int k = 0; k < n; ++k) {
        Array* written = (n - 1 - k) % 2 == 0 ? target : spare;
        partialSum->alias(previous);
        term->alias(band[k]);
        termScale->alias(scale[k]);
        sum->alias(written);
        multiplyAddQueue->executeOver(r);
        previous = written;
    }
}

int Processor::sumTermsPerPass() const {
    const int units = std::min(KernelDevice::maxShaderInputs(), int(PassBatching::MaxInputs));
    int terms = std::min((units - 1) / 2, int(MaxBands));
    if (batching.sumTermLimit > 0) terms = std::min(terms, batching.sumTermLimit);
    return terms;
}

Shader* Processor::bandSumShader(int terms, bool fromPartial) {
    if (terms < 1 || terms > MaxBands || !kernel) return nullptr;
    Shader*& shader = batching.bandSumShaders[fromPartial ? 1 : 0][terms];
    if (shader) return shader;
    const PassBatching::Names& n = PassBatching::names();
    shader = kernel->createShader(n.sumSource[fromPartial ? 1 : 0][terms].c_str());
    if (!shader) return nullptr;
    shader->readsOwnPixelOnly = true;  // every term at the fragment's own pixel
    int slot = 0;
    if (fromPartial) shader->bindArraySlot(glsl::partialSumName, &batching.inputs[slot++]);
    for (int k = 0; k < terms; ++k) {
        shader->bindArraySlot(n.band[k].c_str(), &batching.inputs[slot++]);
        shader->bindArraySlot(n.bandScale[k].c_str(), &batching.inputs[slot++]);
    }
    shader->setOutputSlot(0, &batching.outputs[0]);
    return shader;
}

void Processor::sumBandsBatched(Array* const* band, Array* const* scale, int n, const Rect& r, Array* start,
                                Array* target, Array* spare) {
    const int perPass = sumTermsPerPass();
    if (n < 1 || perPass < 1) return;
    const int passes = (n + perPass - 1) / perPass;
    Array* previous = start;
    for (int p = 0; p < passes; ++p) {
        const int first = p * perPass;
        const int terms = std::min(perPass, n - first);
        Shader* shader = bandSumShader(terms, true);
        if (!shader) return;
        int slot = 0;
        batching.inputs[slot++] = previous;
        for (int k = 0; k < terms; ++k) {
            batching.inputs[slot++] = band[first + k];
            batching.inputs[slot++] = scale[first + k];
        }
        // The last pass writes target; the ones before alternate back from it.
        Array* written = (passes - 1 - p) % 2 == 0 ? target : spare;
        batching.outputs[0] = written;
        shader->runOver(r);
        previous = written;
    }
    batching.clearSlots();
}

bool Processor::batchedSumsAgree() {
    int& check = batching.sumCheck[halfStorage ? 1 : 0];
    if (check != 0) return check > 0;
    check = -1;
    // The device's own room, whatever limit a caller set for its sums.
    const int limit = batching.sumTermLimit;
    batching.sumTermLimit = 0;
    const int room = deviceReady() ? sumTermsPerPass() : 0;
    if (room < 2 || !resultLuminance) {
        batching.sumTermLimit = limit;
        return false;
    }

    // Values over the whole half-float range (for 32-bit storage, full floats over a
    // range as wide), so that the partial sums pass through tiny steps, every rounding
    // case and, for half floats, the top of the range.
    const int w = 67, h = 23, n = 6;
    const Rect whole = Rect::whole(w, h);
    Array* made[2 * n + 7] = {};
    bool ok = true;
    for (Array*& a : made) {
        a = kernel->createArray1(w, h, halfStorage);
        ok = ok && a && a->hostData();
    }
    Array* const* band = made;
    Array* const* scale = made + n;
    Array* const* result = made + 2 * n;
    Array* start = made[2 * n + 6];
    uint32_t seed = 20261221u;
    for (int j = 0; ok && j <= 2 * n; ++j) {
        Array* a = j < 2 * n ? made[j] : start;
        auto* data = static_cast<float*>(a->hostData());
        for (int i = 0; i < w * h; ++i)
            data[i] = j < n || j == 2 * n ? probeValue(seed, -26, 3, true, halfStorage)
                                          : probeValue(seed, -14, 16, false, halfStorage);
        a->commitHostData();
    }
    if (ok) {
        sumBandsChain(band, scale, n, whole, start, result[0], result[1]);
        sumBandsBatched(band, scale, n, whole, start, result[2], result[3]);
        // Several passes, each continuing the partial sum of the one before.
        batching.sumTermLimit = 4;
        sumBandsBatched(band, scale, n, whole, start, result[4], result[5]);
        // Every band-sum program made so far built.
        for (const auto& byTerms : batching.bandSumShaders)
            for (Shader* s : byTerms) ok = ok && (!s || s->program);
        const size_t bytes = size_t(w) * h * sizeof(float);
        const void* reference = result[0]->hostData();
        ok = ok && reference && result[2]->hostData() && result[4]->hostData() &&
             std::memcmp(reference, result[2]->hostData(), bytes) == 0 &&
             std::memcmp(reference, result[4]->hostData(), bytes) == 0;
    }
    batching.sumTermLimit = limit;
    // The placeholders pointed into the probe's arrays: point them at a live one.
    for (Array* placeholder : {in0, in1, in2, out0, out1}) placeholder->alias(resultLuminance);
    for (Array* a : made)
        if (a) kernel->removeArray(a);
    check = ok ? 1 : -1;
    return ok;
}

