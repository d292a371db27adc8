/*
 * Gives the benchmarks their shared inputs and measures. The synthetic images depend only on their
 * size, so every run works on the same pixels. The copy pass is a yardstick: its textures and
 * program are made once per size, and its median time is what report() divides by. A Meter takes
 * one start() and stop() pair per iteration, sums the differences of the device counters, and
 * report() then turns the sums into per-iteration figures.
 */
#include "support.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "common/radiance_writer.h"
#include "lumabrush.h"
#include "kernel/kernel.h"

namespace bench {

// The labels are matched by --sizes and key the side-by-side results, so they must differ; the
// default options take both entries by index.
const Size sizes[2] = {{1024, 1024, "1MP"}, {4000, 3000, "12MP"}};

std::vector<uint8_t> ldrImage(int width, int height) {
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            uint8_t* px = &pixels[(size_t(j) * width + i) * 4];
            // The ramp gives 30 to 209, and the two patterns below keep v within 15 to 250, so the
            // casts never wrap. Pixel (0, 0) goes 30, then 15, then 255 - 5 = 250, and is stored
            // as 250, 218, 187.
            int v = 30 + (180 * (i + j)) / (width + height);
            if (((i / 37) + (j / 23)) % 3 == 0) v = v / 2;
            if (((i / 5) ^ (j / 7)) % 13 == 0) v = 255 - v / 3;
            px[0] = uint8_t(v);
            px[1] = uint8_t(v * 7 / 8);
            px[2] = uint8_t(v * 3 / 4);
            px[3] = 255;
        }
    }
    return pixels;
}

namespace {

// A smooth sky with a sun, a saturated white patch, textured ground with fine
// noise, in proportion to the size; each pixel converted to RGBE the usual way.
std::vector<uint8_t> encodeImage(int width, int height) {
    const std::string header = radiance::header(width, height, "# benchmark image\nEXPOSURE=1\n");
    std::vector<uint8_t> out(header.begin(), header.end());
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * 4);
    unsigned state = 12345;
    // The squared radius grows with the square of the width, so the sun covers the same share of
    // the picture: 20000 at width 4000, about 1311 at 1024.
    const float sunX = 0.65f * width, sunY = 0.3f * height, sunR2 = 20000.0f * (float(width) / 4000.0f) *
                                                                   (float(width) / 4000.0f);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Unsigned arithmetic wraps, which the generator relies on. It steps for every pixel,
            // including those that ignore the noise, so the sequence depends only on the pixel's
            // position.
            state = state * 1664525u + 1013904223u;
            // The upper 24 bits divided by 2^24, which a float holds exactly, give noise from -0.5
            // up to but not including 0.5.
            const float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
            float rgb[3];
            if (y < height / 2) {
                const float dx = x - sunX, dy = y - sunY;
                const float sun = 5000.0f * std::exp(-(dx * dx + dy * dy) / sunR2);
                const float sky = 0.3f + 1.5f * static_cast<float>(y) / height;
                rgb[0] = sky * 0.6f + sun;
                rgb[1] = sky * 0.8f + sun * 0.9f;
                rgb[2] = sky * 1.2f + sun * 0.7f;
            } else if (x > width / 13 && x < width * 9 / 40 && y < height * 7 / 10) {
                // Only rows from height / 2 down get here. At 4000 x 3000 the patch covers x 308
                // to 899 and y 1500 to 2099.
                rgb[0] = rgb[1] = rgb[2] = 1.0f;
            } else {
                // The lowest possible value is 0.05 - 0.04 - 0.005 = 0.005, so the ground stays
                // positive.
                const float tex = 0.05f + 0.04f * std::sin(x * 0.05f) * std::cos(y * 0.03f) + 0.01f * noise;
                rgb[0] = tex * 1.1f;
                rgb[1] = tex;
                rgb[2] = tex * 0.8f;
            }
            radiance::toRgbe(rgb[0], rgb[1], rgb[2], &pixels[static_cast<size_t>(x) * 4]);
        }
        const std::vector<uint8_t> line = radiance::encodeScanline(pixels.data(), width);
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

const char* const copyShaderSource = R"glsl(
uniform sampler2DRect src;
void main() {
    gl_FragData[0] = vec4(texture2DRect(src, gl_TexCoord[0].st).r);
}
)glsl";

// The copy pass of one size, straight on the device layer (not through the kernel's
// Shader, which adds its own rounding and bookkeeping): two half-float textures and
// the program, kept for the run.
struct CopyPass {
    GpuOps::GpuTexture* source = nullptr;
    GpuOps::GpuTexture* dest = nullptr;
    GpuOps::GpuProgram* program = nullptr;
    bool built = false;  // drawn once, untimed: the first draw builds the program's code
};

}  // namespace

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes a copy because it sorts. An even count averages the middle two, so {4, 1, 3, 2} gives 2.5;
// an empty list gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n & 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

const std::string& rgbeFile(int width, int height) {
    static std::map<std::pair<int, int>, std::string> paths;
    // Map nodes never move, so the returned reference stays valid when other sizes are added.
    std::string& path = paths[{width, height}];
    if (!path.empty()) return path;
    const std::string p =
        "/tmp/lumabrush-bench-rgbe-" + std::to_string(width) + "x" + std::to_string(height) + "-v3.hdr";
    struct stat info;
    // An existing file is used as it is, so a change to encodeImage takes effect only once the
    // file name changes too.
    if (stat(p.c_str(), &info) != 0) {
        const std::vector<uint8_t> data = encodeImage(width, height);
        // Written under a temporary name and then renamed within the same directory, so a process
        // that finds the final name finds a complete file.
        const std::string tmp = p + ".part" + std::to_string(static_cast<long>(nowNs() % 1000000));
        FILE* f = std::fopen(tmp.c_str(), "wb");
        if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0 ||
            std::rename(tmp.c_str(), p.c_str()) != 0)
            std::abort();
    }
    path = p;
    return path;
}

std::vector<double> copyPassSamples(int width, int height, int count) {
    static std::map<std::pair<int, int>, CopyPass> passes;
    // Without a device the list is empty, which copyPassMs turns into 0.
    if (!GpuOps::isInitialised()) return {};
    CopyPass& pass = passes[{width, height}];
    const GpuOps::Rect full = GpuOps::Rect::whole(width, height);
    if (!pass.program) {
        pass.source = GpuOps::createTexture(width, height, GpuOps::FormatFloat16x1);
        pass.dest = GpuOps::createTexture(width, height, GpuOps::FormatFloat16x1);
        pass.program = GpuOps::createProgram(copyShaderSource);
        if (!pass.source || !pass.dest || !pass.program) std::abort();
        GpuOps::clearRegion(pass.source, full, 0.25f);  // half-float uploads are slow and not the point
    }
    auto run = [&] {
        GpuOps::useProgram(pass.program);
        GpuOps::resetTextureUnits();
        GpuOps::bindTexture("src", pass.source);
        GpuOps::drawRegion(GpuOps::OutputList{{pass.dest, nullptr, nullptr, nullptr}}, nullptr, false, full);
    };
    if (!pass.built) {
        run();
        GpuOps::finish();
        pass.built = true;
    }
    std::vector<double> ms;
    for (int k = 0; k < count; ++k) {
        const int64_t t0 = nowNs();
        run();
        // Waits for the drawing; otherwise the clock could stop with the pass still queued.
        GpuOps::finish();
        ms.push_back(double(nowNs() - t0) * 1e-6);
    }
    return ms;
}

double copyPassMs(int width, int height) { return median(copyPassSamples(width, height, 9)); }

bool deviceReady(benchmark::State& state) {
    if (GpuOps::init(0) && getKernel()) return true;
    state.SkipWithError("no OpenGL device");
    return false;
}

void Meter::start() {
    // Counters are read before the clock here and after it in stop(), which keeps their cost out
    // of the time.
    begin = GpuOps::counters();
    startNs = nowNs();
}

void Meter::stop() {
    const int64_t end = nowNs();
    const GpuOps::Counters now = GpuOps::counters();
    iterationMs.push_back(double(end - startNs) * 1e-6);
    total.draws += now.draws - begin.draws;
    total.texelsStored += now.texelsStored - begin.texelsStored;
    total.texelsRead += now.texelsRead - begin.texelsRead;
    total.uploads += now.uploads - begin.uploads;
    total.downloads += now.downloads - begin.downloads;
    total.texelsTransferred += now.texelsTransferred - begin.texelsTransferred;
    total.attachmentChanges += now.attachmentChanges - begin.attachmentChanges;
    total.textureAllocations += now.textureAllocations - begin.textureAllocations;
}

void Meter::report(benchmark::State& state, int width, int height) const {
    using benchmark::Counter;
    // With no iterations the divisor is 1, so the figures come out as 0 instead of dividing by
    // zero.
    const double n = iterationMs.empty() ? 1.0 : double(iterationMs.size());
    const double pixels = double(width) * double(height);
    const double written = double(total.texelsStored) / n, read = double(total.texelsRead) / n;
    const double moved = double(total.texelsTransferred) / n;
    state.counters["passes"] = Counter(double(total.draws) / n);
    state.counters["texels_written"] = Counter(written);
    state.counters["texels_read"] = Counter(read);
    state.counters["uploads"] = Counter(double(total.uploads) / n);
    state.counters["downloads"] = Counter(double(total.downloads) / n);
    state.counters["texels_transferred"] = Counter(moved);
    state.counters["attachment_changes"] = Counter(double(total.attachmentChanges) / n);
    state.counters["texture_allocations"] = Counter(double(total.textureAllocations) / n);
    // A copy reads and writes one texel per pixel, hence 2 * pixels. Three full passes with one
    // read each give (3 + 3) / 2 = 3, and one full-size transfer adds 1 more.
    state.counters["traffic_copies"] = Counter((read + written + 2.0 * moved) / (2.0 * pixels));
    // Runs after the last stop(), so the copy's own draws are not in the totals.
    const double copy = copyPassMs(width, height);
    state.counters["copy_ms"] = Counter(copy);
    state.counters["copies"] = Counter(copy > 0.0 ? median(iterationMs) / copy : 0.0);
}

// Puts brush, bands and mask display back to fixed values and discards the mask. Processing and
// finishing here keeps that work out of a timer started next.
void freshEdit() {
    SetFloatParam(FLOAT_BRUSH_STRENGTH, 1.0f);
    SetFloatParam(FLOAT_HALO_SCALE, 0.0f);
    SetFloatParam(FLOAT_BAND_SCALE_MIN, 4.0f);
    SetFloatParam(FLOAT_BAND_SCALE_MAX, 64.0f);
    SetIntParam(INT_SHOW_MASK_OUTLINE, 0);
    SetIntParam(INT_SHOW_MASK, 0);
    BrushClearMask(MASK_DISCARD);
    Process(0.0f);
    GpuOps::finish();
}

}  // namespace bench
