// Test helpers for every layer: read an array's values back to the host, or set them
// from the host, through the array's host copy.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/array.h"

namespace testing_readback {

// Channels per element of an ArrayFormat code (Rgba8 counts as 4).
inline int channelsOf(int format) { return GpuOps::textureFormat(format).channels; }

}  // namespace testing_readback

// All channels of a float array, interleaved, row 0 first (downloads when the GPU copy
// is newer). Empty for a null or zero-size array, an Rgba8 array, or no host copy.
inline std::vector<float> readAllFloats(Array* array) {
    auto* gpuArray = dynamic_cast<GpuArray*>(array);
    if (!gpuArray || gpuArray->format() == Rgba8) return {};
    const int channels = testing_readback::channelsOf(gpuArray->format());
    const float* data = static_cast<const float*>(gpuArray->hostData());
    if (!data) return {};
    const size_t count = static_cast<size_t>(array->width) * array->height * channels;
    return std::vector<float>(data, data + count);
}

// Every byte of an array's host copy as it is stored (downloads when the GPU copy is
// newer); empty when the array has no host copy.
inline std::vector<uint8_t> readAllBytes(Array* array) {
    auto* gpuArray = static_cast<GpuArray*>(array);
    const uint8_t* data = static_cast<const uint8_t*>(gpuArray->hostData());
    return data ? std::vector<uint8_t>(data, data + gpuArray->hostBytes()) : std::vector<uint8_t>();
}

// One channel (default the first) of a float array, width x height values, row 0 first.
inline std::vector<float> readFloats(Array* array, int channel = 0) {
    auto* gpuArray = dynamic_cast<GpuArray*>(array);
    if (!gpuArray) return {};
    const int channels = testing_readback::channelsOf(gpuArray->format());
    if (channel < 0 || channel >= channels) return {};
    const std::vector<float> all = readAllFloats(array);
    std::vector<float> values;
    values.reserve(all.size() / channels);
    for (size_t i = channel; i < all.size(); i += channels) values.push_back(all[i]);
    return values;
}

// The bytes of an Rgba8 array, 4 per element, row 0 first.
inline std::vector<uint8_t> readBytes(Array* array) {
    auto* gpuArray = dynamic_cast<GpuArray*>(array);
    if (!gpuArray || gpuArray->format() != Rgba8) return {};
    const uint8_t* data = static_cast<const uint8_t*>(gpuArray->hostData());
    if (!data) return {};
    return std::vector<uint8_t>(data, data + static_cast<size_t>(array->width) * array->height * 4);
}

// Writes all channels (interleaved, row 0 first) into the host copy and commits them, so
// that the next GPU use uploads. False when the count does not match or there is no copy.
inline bool writeAllFloats(Array* array, const std::vector<float>& values) {
    auto* gpuArray = dynamic_cast<GpuArray*>(array);
    if (!gpuArray || gpuArray->format() == Rgba8) return false;
    const size_t count = static_cast<size_t>(array->width) * array->height *
                         testing_readback::channelsOf(gpuArray->format());
    if (values.size() != count) return false;
    void* data = gpuArray->hostData();
    if (!data) return false;
    std::memcpy(data, values.data(), count * sizeof(float));
    gpuArray->commitHostData();
    return true;
}

// The same for the 4 bytes per element of an Rgba8 array.
inline bool writeBytes(Array* array, const std::vector<uint8_t>& bytes) {
    auto* gpuArray = dynamic_cast<GpuArray*>(array);
    if (!gpuArray || gpuArray->format() != Rgba8) return false;
    if (bytes.size() != static_cast<size_t>(array->width) * array->height * 4) return false;
    void* data = gpuArray->hostData();
    if (!data) return false;
    std::memcpy(data, bytes.data(), bytes.size());
    gpuArray->commitHostData();
    return true;
}
