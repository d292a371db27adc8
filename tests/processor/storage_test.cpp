// The storage of the per-image arrays: INT_STORAGE_32BIT is read when an input is
// taken, every array of the luminance chain follows it, a refused input keeps the
// current image's storage, and a first rendering makes storage only for what it uses.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "gpu/gpu_ops.h"
#include "gpu/storage_workers.h"
#include "lumabrush.h"
#include "processor_fixture.h"

namespace {

class Storage : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(GpuOps::init(0)) << "no OpenGL device"; }

    bool load(int w, int h) {
        const proc_test::Bytes pixels = proc_test::patternImage(w, h);
        return p.setLdrImage(pixels.data(), w, h);
    }

    // Every per-image float array of the Processor and of its transform, with the
    // format each should have: one-channel or four-channel in the chosen storage.
    void expectStorage(bool storage32) {
        const int one = storage32 ? Float32x1 : Float16x1;
        const int four = storage32 ? Float32x4 : Float16x4;
        auto formatOf = [](Array* a) { return static_cast<GpuArray*>(a)->format(); };
        for (Array* a : {p.alphaMap, p.committedAlphaMap, p.originalAverage, p.resultLuminance, p.redRatio,
                         p.greenRatio, p.blueRatio, p.logLuminance, p.resultSpare, p.originalAverageSpare, p.brushMask,
                         p.brushMaskSpare})
            EXPECT_EQ(formatOf(a), one);
        for (ArrayStack* stack : {p.bands, p.currentScales, p.committedScales, p.effectiveScales})
            for (int i = 0; i < stack->count; ++i) EXPECT_EQ(formatOf(stack->arrays[i]), one);
        WaveletTransform* t = p.waveletTransform;
        for (ImagePyramid* pyramid : {t->blackDetails, t->yellowDetails, t->redApprox, t->blueApprox})
            for (int i = 0; i < pyramid->count; ++i) EXPECT_EQ(formatOf(pyramid->arrays[i]), one);
        for (ImagePyramid* pyramid : {t->blackWeights, t->yellowWeights})
            for (int i = 0; i < pyramid->count; ++i) EXPECT_EQ(formatOf(pyramid->arrays[i]), four);
        for (Array* a : {t->residual, t->redAlphaMap, t->levelAlphaMap}) EXPECT_EQ(formatOf(a), one);
    }

    Processor p;
};

TEST_F(Storage, TheFlagTakesEffectAtTheNextInputOfAnySize) {
    EXPECT_EQ(p.getIntParam(INT_STORAGE_32BIT), 0);
    ASSERT_TRUE(load(40, 24));
    expectStorage(false);

    p.setIntParam(INT_STORAGE_32BIT, 1);
    EXPECT_EQ(p.getIntParam(INT_STORAGE_32BIT), 1);
    expectStorage(false);  // the current image keeps its arrays
    ASSERT_TRUE(load(40, 24));  // same size: new arrays all the same
    expectStorage(true);
    ASSERT_TRUE(load(48, 30));
    expectStorage(true);

    // A refused input changes nothing, the storage of the current image included.
    p.setIntParam(INT_STORAGE_32BIT, 0);
    EXPECT_FALSE(p.setLdrImage(nullptr, 48, 30));
    expectStorage(true);
    ASSERT_TRUE(load(48, 30));
    expectStorage(false);
}

// 32-bit storage keeps what half floats cannot: the bands sum to the log luminance
// within float rounding, where half floats hold it to a few half steps (2^-10 around
// 2). The unedited result is the log luminance itself in both.
TEST_F(Storage, ThirtyTwoBitStorageHoldsTheLogLuminanceToFloatPrecision) {
    for (bool storage32 : {false, true}) {
        p.setIntParam(INT_STORAGE_32BIT, storage32);
        ASSERT_TRUE(load(64, 40));
        p.process();
        const std::vector<float> log = readFloats(p.logLuminance);
        EXPECT_EQ(readFloats(p.resultLuminance), log);
        const std::vector<float> result = proc_test::bandSum(p);
        ASSERT_EQ(log.size(), result.size());
        double worst = 0.0;
        bool beyondHalfGrid = false;
        for (size_t i = 0; i < log.size(); ++i) {
            worst = std::max(worst, double(std::fabs(log[i] - result[i])));
            beyondHalfGrid = beyondHalfGrid || log[i] != float(_Float16(log[i]));
        }
        if (storage32) {
            EXPECT_LT(worst, 2e-5) << "32-bit storage";
            EXPECT_TRUE(beyondHalfGrid) << "the log luminance holds values no half float holds";
        } else {
            EXPECT_LT(worst, 1e-2) << "16-bit storage";
            EXPECT_GT(worst, 1e-4) << "16-bit storage rounds";
        }
    }
}

// A software renderer makes a texture's storage at its first use. A first rendering
// uses the input, its colour ratios and log luminance (resultSpare), the normalised log
// luminance and the 8-bit output: every other array of the image (the bands, the scale
// stacks, the transform, the brush mask, the exponent maps, the working buffers) is made
// for it without storage, until an edit first uses it. The result, unedited, shows the
// normalised log luminance: its storage is made by the first edit, which changes the
// result only where it draws.
TEST_F(Storage, AFirstRenderingMakesStorageOnlyForTheArraysItUses) {
    GpuOps::releasePooledTextures();  // no kept texture whose storage is made
    GpuOps::GpuTexture* probe = GpuOps::createTexture(5, 5, GpuOps::FormatFloat16x1);
    const bool deferred = probe && !GpuOps::storageMade(probe);
    GpuOps::deleteTexture(probe);
    if (!deferred) GTEST_SKIP() << "this device makes storage at creation";
    auto made = [](Array* a) { return GpuOps::storageMade(static_cast<GpuArray*>(a)->texture); };
    for (bool radiance : {false, true}) {
        SCOPED_TRACE(radiance ? "Radiance input" : "8-bit input");
        GpuOps::releasePooledTextures();
        const int w = radiance ? 53 : 61, h = radiance ? 37 : 29;  // sizes no other test here uses
        if (radiance) {
            testing::internal::CaptureStdout();
            ASSERT_TRUE(p.loadHdrImage(
                proc_test::writeFile("first.hdr", radiance::file(w, h, proc_test::rgbePattern(w, h, 110, 140), true))
                    .c_str()));
            testing::internal::GetCapturedStdout();
        } else {
            ASSERT_TRUE(load(w, h));
        }
        p.process();
        std::vector<uint8_t> shown(size_t(w) * h * 4);
        ASSERT_TRUE(p.renderView(true, false, shown.data()));
        for (Array* a : {p.inputImage, p.redRatio, p.greenRatio, p.blueRatio, p.resultSpare, p.logLuminance,
                         p.outputImage})
            EXPECT_TRUE(made(a));
        std::vector<Array*> unused = {p.resultLuminance, p.alphaMap, p.committedAlphaMap, p.originalAverage,
                                      p.originalAverageSpare, p.brushMask, p.brushMaskSpare};
        for (ArrayStack* stack : {p.bands, p.currentScales, p.committedScales, p.effectiveScales})
            unused.insert(unused.end(), stack->arrays, stack->arrays + stack->count);
        WaveletTransform* t = p.waveletTransform;
        for (ImagePyramid* pyramid : {t->blackDetails, t->yellowDetails, t->redApprox, t->blueApprox, t->blackWeights,
                                      t->yellowWeights})
            unused.insert(unused.end(), pyramid->arrays, pyramid->arrays + pyramid->count);
        for (Array* a : {t->residual, t->redAlphaMap, t->levelAlphaMap}) unused.push_back(a);
        for (size_t i = 0; i < unused.size(); ++i) EXPECT_FALSE(made(unused[i])) << "array " << i;
        EXPECT_EQ(readFloats(p.resultLuminance), readFloats(p.logLuminance));
        EXPECT_FALSE(made(p.resultLuminance)) << "read";

        // An edit near a corner: the result has its own storage, the edit near the corner
        // and the normalised log luminance far from it.
        const std::vector<float> normalised = readFloats(p.logLuminance);
        p.setFloatParam(FLOAT_BAND_SCALE_MIN, 1.0f);
        p.setFloatParam(FLOAT_BAND_SCALE_MAX, 16.0f);
        p.setFloatParam(FLOAT_BRUSH_STRENGTH, 2.0f);
        ASSERT_TRUE(p.brushAddToMask(BRUSH_PAINT, 4.0f, 4.0f, 4.0f, 0.5f, 1.0f));
        ASSERT_TRUE(p.brushApplyMask(APPLY_INCREASE));
        p.process();
        EXPECT_TRUE(made(p.resultLuminance));
        const std::vector<float> result = readFloats(p.resultLuminance);
        EXPECT_EQ(readFloats(p.logLuminance), normalised);
        size_t changed = 0, far = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * w + x;
                if (x < 10 && y < 10) changed += result[i] != normalised[i];
                else if (x > w / 2 && y > h / 2) far += result[i] != normalised[i];
            }
        EXPECT_GT(changed, 0u);
        EXPECT_EQ(far, 0u);
    }
}

// What the decomposition will draw for some bands over a region is worked out ahead
// (DecompositionState::prepare) and its storage queued: every array whose storage the
// decomposition and the bands' reconstruction then make was queued (or had storage).
TEST_F(Storage, PreparingADecompositionQueuesEveryArrayItThenDraws) {
    GpuOps::GpuTexture* probe = GpuOps::createTexture(5, 5, GpuOps::FormatFloat16x1);
    const bool deferred = probe && !GpuOps::storageMade(probe);
    GpuOps::deleteTexture(probe);
    if (!deferred) GTEST_SKIP() << "this device makes storage at creation";
    auto texture = [](Array* a) { return static_cast<GpuArray*>(a)->texture; };
    auto made = [&](Array* a) { return GpuOps::storageMade(texture(a)); };
    auto queuedOrMade = [&](Array* a) {
        return made(a) || GpuOps::detail::storageJobOutstanding(texture(a)->name);
    };
    struct Case {
        unsigned bands;
        Rect region;
    };
    const int w = 253, h = 190;  // coarse levels made over parts too
    const Case cases[] = {{0x6u, Rect::sized(3, 4, 20, 16)}, {0x1u | 0x10u, Rect::sized(200, 150, 40, 30)},
                          {0xffu, Rect::sized(100, 0, 30, 190)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bands);
        GpuOps::releasePooledTextures();
        Processor q;  // arrays of its own, none with storage yet
        const proc_test::Bytes pixels = proc_test::patternImage(w, h);
        ASSERT_TRUE(q.setLdrImage(pixels.data(), w, h));
        WaveletTransform* t = q.waveletTransform;
        std::vector<Array*> arrays(q.bands->arrays, q.bands->arrays + q.bands->count);
        for (ImagePyramid* pyramid : {t->blackDetails, t->yellowDetails, t->redApprox, t->blueApprox, t->blackWeights,
                                      t->yellowWeights, t->bandBlue, t->bandRed[0], t->bandRed[1], t->bandRed[2],
                                      t->bandRed[3]})
            if (pyramid) arrays.insert(arrays.end(), pyramid->arrays, pyramid->arrays + pyramid->count);
        arrays.push_back(t->residual);
        q.decomposition->prepare(c.bands, c.region);
        std::vector<bool> ahead;
        for (Array* a : arrays) ahead.push_back(queuedOrMade(a));
        q.decomposition->require(c.bands, c.region);
        int drawn = 0;
        for (size_t i = 0; i < arrays.size(); ++i) {
            drawn += made(arrays[i]) && !ahead[i];
            EXPECT_FALSE(made(arrays[i]) && !ahead[i]) << "array " << i << " was not queued";
        }
        EXPECT_GT(std::count(ahead.begin(), ahead.end(), true), 3);
        EXPECT_EQ(drawn, 0);
    }
}

}  // namespace
