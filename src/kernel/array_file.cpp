// Array files: an array written to and read from a file of floats.
//
// An array file is little-endian: int32 H (the height), int32 N (the width times the
// channel count), then N records of H float32 each; record j holds value j of every
// host-copy row, row 0 first. The file is the host copy stored column by column, so
// its size is exactly 8 + 4 * H * N bytes.
//
// The reader accepts only files whose two counts are positive, agree with the file's
// size, and give an array this device can hold; anything else yields no array.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu_ops.h"
#include "kernel/array.h"
#include "kernel/kernel.h"

namespace {

const long headerBytes = 8;

void putUint32(unsigned char* out, uint32_t value) {
    out[0] = static_cast<unsigned char>(value);
    out[1] = static_cast<unsigned char>(value >> 8);
    out[2] = static_cast<unsigned char>(value >> 16);
    out[3] = static_cast<unsigned char>(value >> 24);
}

uint32_t getUint32(const unsigned char* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
           static_cast<uint32_t>(in[3]) << 24;
}

void putFloat(unsigned char* out, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    putUint32(out, bits);
}

float getFloat(const unsigned char* in) {
    const uint32_t bits = getUint32(in);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Writes the whole file; false on any write error.
bool writeRecords(FILE* file, const float* data, int height, int records) {
    unsigned char counts[8];
    putUint32(counts, static_cast<uint32_t>(height));
    putUint32(counts + 4, static_cast<uint32_t>(records));
    if (std::fwrite(counts, 1, sizeof counts, file) != sizeof counts) return false;

    const size_t recordBytes = static_cast<size_t>(height) * 4;
    auto* record = static_cast<unsigned char*>(std::malloc(recordBytes));
    if (!record) return false;
    bool ok = true;
    for (int j = 0; ok && j < records; ++j) {
        for (int r = 0; r < height; ++r)
            putFloat(record + static_cast<size_t>(r) * 4, data[j + static_cast<size_t>(r) * records]);
        ok = std::fwrite(record, 1, recordBytes, file) == recordBytes;
    }
    std::free(record);
    return ok;
}

bool readRecords(FILE* file, float* data, int height, int records) {
    const size_t recordBytes = static_cast<size_t>(height) * 4;
    auto* record = static_cast<unsigned char*>(std::malloc(recordBytes));
    if (!record) return false;
    bool ok = true;
    for (int j = 0; ok && j < records; ++j) {
        ok = std::fread(record, 1, recordBytes, file) == recordBytes;
        for (int r = 0; ok && r < height; ++r)
            data[j + static_cast<size_t>(r) * records] = getFloat(record + static_cast<size_t>(r) * 4);
    }
    std::free(record);
    return ok;
}

// The byte size of the open file, or -1.
long fileSize(FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(file);
    if (std::fseek(file, 0, SEEK_SET) != 0) return -1;
    return size;
}

}  // namespace

void GpuKernel::writeArrayFile(const char* path, Array* array) {
    if (!path || !array) return;
    auto* gpuArray = static_cast<GpuArray*>(array);
    // Without a texture there is no format to go by; Rgba8 elements are not floats.
    if (!gpuArray->texture || gpuArray->format() == Rgba8) return;

    const int height = array->height;
    const int64_t records = static_cast<int64_t>(array->width) * GpuOps::textureFormat(gpuArray->format()).channels;
    if (height <= 0 || records <= 0 || records > INT32_MAX) return;
    const auto* data = static_cast<const float*>(array->hostData());
    if (!data) return;

    FILE* file = std::fopen(path, "wb");
    if (!file) return;
    const bool written = writeRecords(file, data, height, static_cast<int>(records));
    // A partial file would read back as something else: leave none.
    if (std::fclose(file) != 0 || !written) std::remove(path);
}

Array* GpuKernel::readArrayFile(const char* path, int format) {
    if (!path) return nullptr;
    FILE* file = std::fopen(path, "rb");
    if (!file) return nullptr;

    Array* array = nullptr;
    unsigned char counts[8];
    const long size = fileSize(file);
    if (size >= headerBytes && std::fread(counts, 1, sizeof counts, file) == sizeof counts) {
        const int32_t height = static_cast<int32_t>(getUint32(counts));
        const int32_t records = static_cast<int32_t>(getUint32(counts + 4));
        // Both counts below 2^31, so 8 + 4 * H * N cannot wrap in 64 bits.
        const uint64_t expected = height > 0 && records > 0
                                      ? static_cast<uint64_t>(headerBytes) +
                                            4 * static_cast<uint64_t>(height) * static_cast<uint64_t>(records)
                                      : 0;
        if (expected != 0 && expected == static_cast<uint64_t>(size)) {
            // Records group into elements of the channels of a float format, when they
            // divide evenly; otherwise (and for Rgba8) each record is one element.
            const GpuOps::TextureFormatFacts& facts = GpuOps::textureFormat(format);
            const int wanted = facts.floatData ? facts.channels : 1;
            const int channels = records % wanted == 0 ? wanted : 1;
            const int width = records / channels;
            const int maxSize = GpuOps::maxTextureSize();
            const bool fitsDevice = maxSize <= 0 || (width <= maxSize && height <= maxSize);
            if (fitsDevice) {
                array = channels == 2   ? createArray2(width, height, false)
                        : channels == 4 ? createArray4(width, height, false)
                                        : createArray(width, height);
            }
            if (array) {
                auto* data = static_cast<float*>(array->hostData());
                if (data && readRecords(file, data, height, records)) {
                    array->commitHostData();
                } else {
                    removeArray(array);
                    array = nullptr;
                }
            }
        }
    }
    std::fclose(file);
    return array;
}
