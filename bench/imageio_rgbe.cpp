// Radiance reader: decoding a run-length file of 1 and 12 megapixels (written once by
// the suite into /tmp, support.h), next to stb_image's stbi_loadf of the same file.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/rgbe_reader.h"
#include "support.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_HDR
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

// A failed stat yields 0, so a missing file turns the reported byte rate into zero rather than
// stopping the run.
size_t fileSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<size_t>(info.st_size) : 0;
}

// Our decode, begin to end, of the RGBE bytes; optionally turned into RGB floats the way
// stbi_loadf does, for a like-for-like comparison.
bool decode(const std::string& path, int kWidth, int kHeight, std::vector<uint8_t>& bytes,
            std::vector<float>* floats) {
    // The file is opened and closed again on each call, so the benchmarks time file access along
    // with the decoding.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    RgbeHeader h;
    // The chain stops at the first failure, and each reader call signals success with 0. The size
    // check has to precede readRgbePixels: bytes holds exactly kWidth * kHeight * 4 bytes, and a
    // file of another size would not match it.
    bool ok = beginRgbeRead(f) == 0 && readRgbeHeader(&h) == 0 && h.width == kWidth && h.height == kHeight &&
              readRgbePixels(&h, bytes.data()) == 0;
    // Runs whether or not the chain succeeded, and before fclose, because the reader was handed f
    // by beginRgbeRead.
    endRgbeRead();
    std::fclose(f);
    if (ok && floats) {
        const size_t n = static_cast<size_t>(kWidth) * kHeight;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = &bytes[i * 4];
            float* o = &(*floats)[i * 3];
            if (p[3] != 0) {
                // The shared exponent is biased by 128, and the further 8 divides the 8-bit
                // mantissa by 256. With exponent byte 129 and red 128, f1 is 2^-7 and red becomes
                // 128 / 128 = 1.0.
                float f1 = static_cast<float>(std::ldexp(1.0f, p[3] - (128 + 8)));
                o[0] = p[0] * f1;
                o[1] = p[1] * f1;
                o[2] = p[2] * f1;
            } else {
                // A zero exponent byte marks black, whatever the three mantissas hold.
                o[0] = o[1] = o[2] = 0.0f;
            }
        }
    }
    return ok;
}

void BM_RgbeDecode(benchmark::State& state, int kWidth, int kHeight) {
    const std::string& path = bench::rgbeFile(kWidth, kHeight);
    // Allocated once outside the loop, so no iteration pays for the buffer.
    std::vector<uint8_t> bytes(static_cast<size_t>(kWidth) * kHeight * 4);
    for (auto _ : state) {
        if (!decode(path, kWidth, kHeight, bytes, nullptr)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(bytes.data());
    }
    // Counts the bytes of the run-length file, not the decoded pixels, so the rate depends on how
    // well the image compresses.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileSize(path)));
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                                                    benchmark::Counter::kIsRate);
}

// The same decode plus the float conversion. Both buffers are reused between iterations, whereas
// stbi_loadf returns a new one each time.
void BM_RgbeDecodeToFloat(benchmark::State& state, int kWidth, int kHeight) {
    const std::string& path = bench::rgbeFile(kWidth, kHeight);
    std::vector<uint8_t> bytes(static_cast<size_t>(kWidth) * kHeight * 4);
    std::vector<float> floats(static_cast<size_t>(kWidth) * kHeight * 3);
    for (auto _ : state) {
        if (!decode(path, kWidth, kHeight, bytes, &floats)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(floats.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileSize(path)));
}

void BM_RgbeStbLoadf(benchmark::State& state, int kWidth, int kHeight) {
    const std::string& path = bench::rgbeFile(kWidth, kHeight);
    for (auto _ : state) {
        int w, h, n;
        // Asking for 3 channels gives RGB floats, the same layout that decode writes into floats.
        float* data = stbi_loadf(path.c_str(), &w, &h, &n, 3);
        // data is tested first because w and h are not set when loading fails.
        if (!data || w != kWidth || h != kHeight) state.SkipWithError("stbi_loadf failed");
        benchmark::DoNotOptimize(data);
        // Freed inside the loop, so the timing includes stb_image's allocation and release.
        stbi_image_free(data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileSize(path)));
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                                                    benchmark::Counter::kIsRate);
}

// Real time is used so that waiting on the file counts too, in the rates as well as the times.
void registerFigures() {
    for (const bench::Size& s : bench::sizes) {
        const std::string at = std::string("/") + s.label;
        benchmark::RegisterBenchmark(("rgbe_decode" + at).c_str(), BM_RgbeDecode, s.width, s.height)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("rgbe_decode_to_float" + at).c_str(), BM_RgbeDecodeToFloat, s.width, s.height)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("rgbe_stbi_loadf" + at).c_str(), BM_RgbeStbLoadf, s.width, s.height)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

// Initialising this constant registers the figures before main runs; the comma expression discards
// the void result and yields true.
const bool registered = (registerFigures(), true);

}  // namespace
