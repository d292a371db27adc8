// Radiance reader: decoding a 12-megapixel (4000 x 3000) run-length file, next to
// stb_image's stbi_loadf of the same file. The file is written once by the small encoder
// below into /tmp and reused.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/rgbe_reader.h"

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

const int kWidth = 4000;
const int kHeight = 3000;

// Runs of 3 or more equal bytes as runs (at most 127), the rest as literals (at most 128).
void encodeComponent(std::vector<uint8_t>& out, const uint8_t* v, int n) {
    int x = 0;
    while (x < n) {
        int run = 1;
        while (x + run < n && run < 127 && v[x + run] == v[x]) ++run;
        if (run >= 3) {
            out.push_back(static_cast<uint8_t>(128 + run));
            out.push_back(v[x]);
            x += run;
            continue;
        }
        int start = x;
        while (x < n && x - start < 128 && !(x + 2 < n && v[x] == v[x + 1] && v[x] == v[x + 2])) ++x;
        out.push_back(static_cast<uint8_t>(x - start));
        out.insert(out.end(), v + start, v + x);
    }
}

// A photograph-like image: a smooth sky with a sun, a saturated white patch, textured
// ground with fine noise; each pixel converted to RGBE the usual way.
std::vector<uint8_t> encodeImage() {
    std::vector<uint8_t> out;
    std::string header = "#?RADIANCE\n# benchmark image\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=1\n\n-Y " +
                         std::to_string(kHeight) + " +X " + std::to_string(kWidth) + "\n";
    out.insert(out.end(), header.begin(), header.end());
    std::vector<uint8_t> planes(static_cast<size_t>(kWidth) * 4);
    unsigned state = 12345;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            state = state * 1664525u + 1013904223u;
            float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
            float rgb[3];
            if (y < kHeight / 2) {
                float dx = static_cast<float>(x - 2600), dy = static_cast<float>(y - 900);
                float sun = 5000.0f * std::exp(-(dx * dx + dy * dy) / 20000.0f);
                float sky = 0.3f + 1.5f * static_cast<float>(y) / kHeight;
                rgb[0] = sky * 0.6f + sun;
                rgb[1] = sky * 0.8f + sun * 0.9f;
                rgb[2] = sky * 1.2f + sun * 0.7f;
            } else if (x > 300 && x < 900 && y < 2100) {
                rgb[0] = rgb[1] = rgb[2] = 1.0f;
            } else {
                float tex = 0.05f + 0.04f * std::sin(x * 0.05f) * std::cos(y * 0.03f) + 0.01f * noise;
                rgb[0] = tex * 1.1f;
                rgb[1] = tex;
                rgb[2] = tex * 0.8f;
            }
            float m = std::fmax(rgb[0], std::fmax(rgb[1], rgb[2]));
            uint8_t px[4] = {0, 0, 0, 0};
            if (m > 1e-32f) {
                int e;
                float scale = std::frexp(m, &e) * 256.0f / m;
                for (int c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>(rgb[c] * scale);
                px[3] = static_cast<uint8_t>(e + 128);
            }
            for (int c = 0; c < 4; ++c) planes[static_cast<size_t>(c) * kWidth + x] = px[c];
        }
        out.insert(out.end(), {2, 2, static_cast<uint8_t>(kWidth >> 8), static_cast<uint8_t>(kWidth & 0xff)});
        for (int c = 0; c < 4; ++c) encodeComponent(out, &planes[static_cast<size_t>(c) * kWidth], kWidth);
    }
    return out;
}

// The benchmark file, written on first use (through a rename, so that it is whole) and
// reused from then on.
const std::string& benchFile() {
    static std::string path;
    if (!path.empty()) return path;
    std::string p = "/tmp/lumabrush-bench-rgbe-4000x3000-v1.hdr";
    struct stat info;
    if (stat(p.c_str(), &info) != 0) {
        std::vector<uint8_t> data = encodeImage();
        std::string tmp = p + ".part";
        FILE* f = std::fopen(tmp.c_str(), "wb");
        if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0 ||
            std::rename(tmp.c_str(), p.c_str()) != 0)
            std::abort();
    }
    path = p;
    return path;
}

size_t fileSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<size_t>(info.st_size) : 0;
}

// Our decode, begin to end, of the RGBE bytes; optionally turned into RGB floats the way
// stbi_loadf does, for a like-for-like comparison.
bool decode(const std::string& path, std::vector<uint8_t>& bytes, std::vector<float>* floats) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    RgbeHeader h;
    bool ok = beginRgbeRead(f) == 0 && readRgbeHeader(&h) == 0 && h.width == kWidth && h.height == kHeight &&
              readRgbePixels(&h, bytes.data()) == 0;
    endRgbeRead();
    std::fclose(f);
    if (ok && floats) {
        const size_t n = static_cast<size_t>(kWidth) * kHeight;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = &bytes[i * 4];
            float* o = &(*floats)[i * 3];
            if (p[3] != 0) {
                float f1 = static_cast<float>(std::ldexp(1.0f, p[3] - (128 + 8)));
                o[0] = p[0] * f1;
                o[1] = p[1] * f1;
                o[2] = p[2] * f1;
            } else {
                o[0] = o[1] = o[2] = 0.0f;
            }
        }
    }
    return ok;
}

void BM_RgbeDecode(benchmark::State& state) {
    const std::string& path = benchFile();
    std::vector<uint8_t> bytes(static_cast<size_t>(kWidth) * kHeight * 4);
    for (auto _ : state) {
        if (!decode(path, bytes, nullptr)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileSize(path)));
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RgbeDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RgbeDecodeToFloat(benchmark::State& state) {
    const std::string& path = benchFile();
    std::vector<uint8_t> bytes(static_cast<size_t>(kWidth) * kHeight * 4);
    std::vector<float> floats(static_cast<size_t>(kWidth) * kHeight * 3);
    for (auto _ : state) {
        if (!decode(path, bytes, &floats)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(floats.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileSize(path)));
}
BENCHMARK(BM_RgbeDecodeToFloat)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RgbeStbLoadf(benchmark::State& state) {
    const std::string& path = benchFile();
    for (auto _ : state) {
        int w, h, n;
        float* data = stbi_loadf(path.c_str(), &w, &h, &n, 3);
        if (!data || w != kWidth || h != kHeight) state.SkipWithError("stbi_loadf failed");
        benchmark::DoNotOptimize(data);
        stbi_image_free(data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileSize(path)));
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RgbeStbLoadf)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
