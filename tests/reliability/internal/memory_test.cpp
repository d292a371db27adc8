// Repeated use: 200 inputs of three alternating sizes, each with strokes, applies,
// commits, discards, a changed edge exponent and both reconstructions, through the
// exported functions. Once warmed up, every input of a size leaves exactly as many
// GPU objects (textures, programs, renderbuffers) and kernel objects (arrays,
// shaders, queues, write masks) alive as the first of that size did, and the
// resident memory stays flat.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gpu/gpu_ops.h"
#include "host.h"
#include "array_checks.h"
#include "kernel/array.h"
#include "kernel/kernel.h"
#include "kernel/queue.h"
#include "kernel/shader.h"
#include "kernel/write_mask.h"
#include "lumabrush.h"

#if defined(__SANITIZE_ADDRESS__)
#define LUMABRUSH_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMABRUSH_UNDER_ASAN 1
#endif
#endif

using namespace rel;

namespace {

struct Census {
    int textures = 0, programs = 0, renderbuffers = 0;
    int arrays = 0, shaders = 0, queues = 0, writeMasks = 0;
    bool operator==(const Census& o) const {
        return textures == o.textures && programs == o.programs && renderbuffers == o.renderbuffers &&
               arrays == o.arrays && shaders == o.shaders && queues == o.queues && writeMasks == o.writeMasks;
    }
    std::string text() const {
        char s[200];
        std::snprintf(s, sizeof s, "textures %d, programs %d, renderbuffers %d, arrays %d, shaders %d, queues %d, masks %d",
                      textures, programs, renderbuffers, arrays, shaders, queues, writeMasks);
        return s;
    }
};

template <typename T>
int chainLength(T* first) {
    int n = 0;
    for (T* o = first; o; o = o->next) ++n;
    return n;
}

Census census() {
    Census c;
    const GpuOps::LiveObjects live = GpuOps::liveObjects();
    c.textures = live.textures;
    c.programs = live.programs;
    c.renderbuffers = live.renderbuffers;
    GpuKernel* k = getKernel();
    c.arrays = chainLength(k->arrayRoot);
    c.shaders = chainLength(k->shaderRoot);
    c.queues = chainLength(k->queueRoot);
    c.writeMasks = chainLength(k->writeMaskRoot);
    return c;
}

double residentMiB() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0.0;
    const int n = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    if (n != 2) return 0.0;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// One cycle's edits: strokes, applies of every kind, commits and discards, the edge
// exponent changed (a rebuilt decomposition), compression on every other cycle, and
// renderings of every view.
void edit(int cycle, int w, int h) {
    SetFloatParam(FLOAT_BAND_SCALE_MIN, 1.0f);
    SetFloatParam(FLOAT_BAND_SCALE_MAX, 8.0f);
    SetIntParam(INT_COMPRESSION_MODE, cycle % 2);
    SetFloatParam(FLOAT_CONTRAST_COMPRESSION, 0.5f);
    SetFloatParam(FLOAT_HALO_SCALE, -0.1f * float(cycle % 4));
    for (int k = 0; k < 12; ++k)
        BrushAddToMask(BRUSH_PAINT, float((k * 7 + cycle) % w), float((k * 5) % h), 4 + k % 5, 0.5f, 1.0f);
    BrushApplyMask(APPLY_INCREASE);
    BrushClearMask(MASK_COMMIT);
    BrushAddToMask(BRUSH_ERASE, float(w / 2), float(h / 2), 6, 0.5f, 1.0f);
    BrushAddToMask(BRUSH_PAINT, float(w / 3), float(h / 3), 5, 0.2f, 0.8f);
    BrushApplyMask(cycle % 3 == 0 ? APPLY_RESTORE : APPLY_DECREASE);
    Process(0.0f);
    if (cycle % 5 == 0) {
        BrushClearMask(MASK_DISCARD);
        BrushApplyMask(APPLY_INCREASE);
    } else {
        BrushClearMask(MASK_COMMIT);
    }
    Process(0.0f);
    Bytes out(size_t(w) * h * 4);
    GetOutput(FORMAT_COLOR, out.data());
    GetOutput(FORMAT_GRAY, out.data());
    SetIntParam(INT_SHOW_MASK_OUTLINE, 1);
    Process(0.0f);
    GetOutput(FORMAT_COLOR, out.data());
    GetOutput(FORMAT_GRAY, out.data());
    SetIntParam(INT_SHOW_MASK_OUTLINE, 0);
    SetIntParam(INT_SHOW_MASK, 1);
    Process(0.0f);
    GetOutput(FORMAT_COLOR, out.data());
    SetIntParam(INT_SHOW_MASK, 0);
    EXPECT_TRUE(opaque(out)) << "cycle " << cycle;
}

TEST(RepeatedUse, TwoHundredInputsLeakNothing) {
    ASSERT_EQ(InitLibrary(), 1);
    const int sizes[3][2] = {{64, 48}, {96, 64}, {80, 80}};
#ifdef LUMABRUSH_UNDER_ASAN
    const int cycles = 60;
#else
    const int cycles = 200;
#endif
    // Radiance files of each size, loaded on some cycles in place of the 8-bit block,
    // and one that fails to load.
    std::vector<std::string> hdr;
    for (const auto& s : sizes) hdr.push_back(writeFile("mem" + std::to_string(s[0]) + ".hdr",
                                                        radiance::file(s[0], s[1], rgbePattern(s[0], s[1]), true)));
    const std::string broken = writeFile("broken.hdr", text(radiance::header(96, 64) + "\2\2"));

    std::vector<Census> counts;
    std::vector<double> rss;
    testing::internal::CaptureStderr();  // one reinitData line per input
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const int w = sizes[cycle % 3][0], h = sizes[cycle % 3][1];
        if (cycle % 7 == 3) {
            ASSERT_EQ(LoadInputHDR(hdr[cycle % 3].c_str()), 1);
        } else {
            const Bytes image = patternImage(w, h, cycle);
            SetInputLDRImage(FORMAT_LDR_INPUT, w, h, image.data());
        }
        ASSERT_EQ(GetIntParam(INT_IMAGE_WIDTH), w);
        if (cycle % 11 == 5) {
            EXPECT_EQ(LoadInputHDR(broken.c_str()), 0);
        }
        const Bytes tiny(5 * 5 * 4, 9);
        SetInputLDRImage(FORMAT_LDR_INPUT, 5, 5, tiny.data());  // refused
        SetInputLDRImage(FORMAT_LDR_INPUT, w, h, nullptr);      // refused
        edit(cycle, w, h);
        counts.push_back(census());
        rss.push_back(residentMiB());
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(nonFiniteArrays(), "");

    // Warmed up after two rounds of the three sizes (every generated program built).
    const int warm = 6;
    for (int cycle = warm; cycle < cycles; ++cycle)
        EXPECT_TRUE(counts[cycle] == counts[warm + cycle % 3])
            << "cycle " << cycle << ": " << counts[cycle].text() << " against " << counts[warm + cycle % 3].text();
    for (int cycle : {0, 1, 2, warm, cycles - 1}) std::printf("cycle %3d: %s\n", cycle, counts[cycle].text().c_str());

    std::printf("resident MiB by cycle:");
    for (int cycle = 0; cycle < cycles; cycle += cycle < 10 ? 3 : 25) std::printf(" %d: %.1f", cycle, rss[cycle]);
    std::printf(" %d: %.1f\n", cycles - 1, rss[cycles - 1]);
    const int from = cycles - 150 > 1 ? cycles - 150 : 1;
    double peak = 0.0;
    for (int cycle = from; cycle < cycles; ++cycle) peak = rss[cycle] > peak ? rss[cycle] : peak;
    std::printf("resident MiB: after cycle 0 %.1f, after cycle %d %.1f, peak since %.1f, last %.1f (growth %.2f)\n",
                rss[0], from - 1, rss[from - 1], peak, rss[cycles - 1], peak - rss[from - 1]);
#ifdef LUMABRUSH_UNDER_ASAN
    std::printf("resident memory not judged under AddressSanitizer\n");
#else
    EXPECT_LT(peak - rss[from - 1], 16.0) << "resident memory grew over the last " << cycles - from << " cycles";
#endif
}

}  // namespace
