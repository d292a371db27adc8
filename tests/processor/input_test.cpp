// Image input and decomposition: conversion, normalisation, bands, sizes, messages,
// and the reset of every edit at a new input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lumabrush.h"
#include "processor/float_pixels.h"
#include "processor_fixture.h"

using namespace proc_test;

namespace {

// Loads byte images and Radiance files into a Processor and reads its arrays back to check each
// stage of the input path. Pixels become linear luminance and colour ratios, the log luminance is
// stretched to the range 0 to kLogTop, and that is split into bands whose sum gives the result.
// Further tests cover what a new input resets or reuses, and what a refused one must leave alone.
// Most comparisons carry a tolerance, and those on band sums take theirs from the band count.
TEST(ProcessorSizes, ExponentBandCountAndLevelsFollowTheShorterSide) {
    struct Case {
        // Adding 0.5 before the floor moves the steps between powers of two: 11 gives 3.46 + 0.5,
        // so 3, while 12 gives 3.58 + 0.5, so 4. A short side of 6 is the smallest that reaches 3.
        int w, h, exponent;
    };
    // L = floor(log2(min) + 0.5); bandCount L - 1; the transform gets L - 2 levels.
    for (const Case& c : {Case{8, 8, 3}, Case{1024, 768, 10}, Case{768, 1024, 10}, Case{6, 6, 3}, Case{7, 100, 3},
                          Case{11, 11, 3}, Case{12, 40, 4}, Case{16, 16, 4}, Case{23, 23, 5}, Case{4000, 3000, 12},
                          Case{16384, 16384, 14}})
        EXPECT_EQ(Processor::pyramidExponent(c.w, c.h), c.exponent) << c.w << "x" << c.h;
}

class InputTest : public ProcessorTest {};

// The luminance of each pixel, from the log10 of it that the input programs leave in
// resultSpare (exact to a float's precision in 32-bit storage).
std::vector<float> inputLuminance(Processor& p) {
    std::vector<float> y = values(p.resultSpare);
    for (float& v : y) v = static_cast<float>(std::pow(10.0, double(v)));
    return y;
}

TEST_F(InputTest, BandsSumToTheNormalisedLogLuminanceAndTheResultShowsIt) {
    // The shorter sides 8, 23 and 48 give exponents 3, 5 and 6, so 2, 4 and 5 bands; 37 x 23 also
    // covers odd sides.
    for (const auto& size : {std::pair<int, int>{8, 8}, {37, 23}, {64, 48}}) {
        const int w = size.first, h = size.second;
        setLdr(patternImage(w, h), w, h);
        EXPECT_EQ(p.imageWidth(), w);
        EXPECT_EQ(p.imageHeight(), h);
        EXPECT_EQ(p.bandCount, Processor::pyramidExponent(w, h) - 1);
        EXPECT_EQ(p.bandCount, Processor::bandCountFor(w, h)) << "the band count GetBandCount gives";
        EXPECT_EQ(p.waveletTransform->levels + 1, p.bandCount);

        const std::vector<float> logLum = values(p.logLuminance);
        EXPECT_NEAR(minOf(logLum), 0.0f, 1e-3f);
        EXPECT_NEAR(maxOf(logLum), kLogTop, 2e-3f);
        const std::vector<float> sum = bandSum(p);
        // The decomposition must lose nothing: adding all bands gives the log luminance back,
        // within rounding.
        EXPECT_LT(maxAbsDifference(sum, logLum), halfChainTolerance(p.bandCount)) << w << "x" << h;
        // With every scale at 1 the reconstruction is the plain sum of the bands.
        EXPECT_LT(maxAbsDifference(values(p.resultLuminance), sum), halfChainTolerance(p.bandCount)) << w << "x" << h;
        // Not trivially: the finest band carries the steps of the pattern.
        EXPECT_GT(maxOf(values(builtBand(p, 0))), 0.05f);
        for (int i = 0; i < p.bandCount; ++i) {
            EXPECT_EQ(minOf(values(p.currentScales->arrays[i])), 1.0f);
            EXPECT_EQ(maxOf(values(p.committedScales->arrays[i])), 1.0f);
        }
        EXPECT_EQ(maxOf(values(p.brushMask)), 0.0f);
    }
}

TEST_F(InputTest, A1024x768InputHasTenExponentNineBandsAndEightLevels) {
    if (smallTestsOnly()) GTEST_SKIP() << "LUMABRUSH_SMALL_TESTS: no 1024 x 768 input";
    testing::internal::CaptureStderr();
    setLdr(patternImage(1024, 768), 1024, 768);
    // The level number in the message is the band count, 9, and not the 8 levels of the transform.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Processor::reinitData(): 1024x768 base image, 9 level pyramid\n");
    EXPECT_EQ(p.bandCount, 9);
    EXPECT_EQ(p.bands->count, 9);
    EXPECT_EQ(p.waveletTransform->levels, 8);
    EXPECT_LT(maxAbsDifference(bandSum(p), values(p.logLuminance)), halfChainTolerance(9));
    EXPECT_LT(maxAbsDifference(values(p.resultLuminance), bandSum(p)), halfChainTolerance(9));
}

TEST_F(InputTest, ReinitMessageAndNewArraysOnlyWhenTheSizeChanges) {
    testing::internal::CaptureStderr();
    setLdr(patternImage(8, 8), 8, 8);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Processor::reinitData(): 8x8 base image, 2 level pyramid\n");
    EXPECT_EQ(p.waveletTransform->levels, 1);
    // These pointers and the texture count below are taken after the first load, so that any
    // reallocation by the second one shows.
    Array* const result = p.resultLuminance;
    Array* const mask = p.brushMask;
    WaveletTransform* const transform = p.waveletTransform;

    const int textures = GpuOps::liveObjects().textures;
    testing::internal::CaptureStderr();
    setLdr(uniformImage(8, 8, 10, 20, 30), 8, 8);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(GpuOps::liveObjects().textures, textures);  // nothing reallocated
    EXPECT_EQ(p.resultLuminance, result);
    EXPECT_EQ(p.brushMask, mask);
    EXPECT_EQ(p.waveletTransform, transform);

    testing::internal::CaptureStderr();
    // The shorter side is still 8 and the pyramid still has 2 levels, so the changed width alone
    // must bring the message and the new arrays.
    setLdr(patternImage(16, 8), 16, 8);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Processor::reinitData(): 16x8 base image, 2 level pyramid\n");
    EXPECT_EQ(p.resultLuminance->width, 16);
    EXPECT_EQ(p.bands->arrays[0]->width, 16);
}

TEST_F(InputTest, WhiteGivesLuminanceOneAndBlackTheFloorWithUnitRatios) {
    Bytes pixels = uniformImage(8, 8, 255, 255, 255);
    for (int i = 0; i < 4; ++i) pixels[size_t(i) * 4] = pixels[size_t(i) * 4 + 1] = pixels[size_t(i) * 4 + 2] = 0;
    p.setIntParam(INT_STORAGE_32BIT, 1);
    setLdr(pixels, 8, 8);
    const std::vector<float> y = inputLuminance(p);
    const std::vector<float> r = values(p.redRatio), g = values(p.greenRatio), b = values(p.blueRatio);
    EXPECT_NEAR(y[0], 0.00001f, 1e-10f);
    EXPECT_NEAR(y[63], 1.0f, 1e-6f);
    for (int i : {0, 63}) {
        EXPECT_NEAR(r[i], 1.0f, 1e-3f) << i;
        EXPECT_NEAR(g[i], 1.0f, 1e-3f) << i;
        EXPECT_NEAR(b[i], 1.0f, 1e-3f) << i;
    }
    // log10 of the range 1e-5 .. 1 stretched to 0 .. log10(200).
    const std::vector<float> logLum = values(p.logLuminance);
    EXPECT_NEAR(logLum[0], 0.0f, 1e-3f);
    EXPECT_NEAR(logLum[63], kLogTop, 2e-3f);
}

TEST_F(InputTest, AColouredPixelKeepsItsByteOrderInTheRatios) {
    p.setIntParam(INT_STORAGE_32BIT, 1);
    setLdr(uniformImage(8, 8, 255, 64, 0), 8, 8);
    const float r = std::pow(1.0f, 2.2f), g = std::pow(64.0f / 255.0f, 2.2f), b = 0.00001f;
    const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    EXPECT_NEAR(inputLuminance(p)[10], y, 1e-5f);
    EXPECT_NEAR(values(p.redRatio)[10], r / y, 5e-3f);
    EXPECT_NEAR(values(p.greenRatio)[10], g / y, 1e-3f);
    EXPECT_NEAR(values(p.blueRatio)[10], b / y, 1e-6f);
}

// One luminance everywhere: no range to stretch. Every value stays finite and the
// image sits at the top of the range.
TEST_F(InputTest, ConstantLuminanceGivesFiniteValuesAtTheTopOfTheRange) {
    for (uint8_t level : {uint8_t(0), uint8_t(128), uint8_t(255)}) {
        setLdr(uniformImage(12, 9, level, level, level), 12, 9);
        for (Array* a : {p.logLuminance, p.resultLuminance, p.resultSpare, p.redRatio, p.greenRatio, p.blueRatio})
            EXPECT_TRUE(allFinite(values(a))) << int(level);
        for (int i = 0; i < p.bandCount; ++i) EXPECT_TRUE(allFinite(values(builtBand(p, i))));
        EXPECT_NEAR(minOf(values(p.logLuminance)), kLogTop, 2e-3f);
        EXPECT_NEAR(maxOf(values(p.resultLuminance)), kLogTop, 5e-3f);
        EXPECT_NEAR(p.getFloatParam(FLOAT_MEAN_LUMINANCE), 200.0f, 1.0f);
    }
}

TEST_F(InputTest, MeanLuminanceIsTenToTheMeanLogLuminance) {
    setLdr(patternImage(32, 16), 32, 16);
    // Summed in double so that the expected value adds no rounding error of its own.
    double sum = 0.0;
    for (float v : values(p.logLuminance)) sum += v;
    // The power is taken after averaging, which makes this a geometric mean; averaging the
    // luminances themselves would give a larger number.
    const float expected = float(std::pow(10.0, sum / (32 * 16)));
    EXPECT_NEAR(p.getFloatParam(FLOAT_MEAN_LUMINANCE), expected, expected * 2e-3f);
    EXPECT_EQ(p.getFloatParam(FLOAT_MEAN_LUMINANCE_B), p.getFloatParam(FLOAT_MEAN_LUMINANCE));
}

// A new input of the same size starts unedited: scales, mask, edge exponents and the
// settings of the last apply are all reset, and waiting events are dropped.
TEST_F(InputTest, ANewInputStartsFromTheUneditedImage) {
    setLdr(patternImage(16, 16), 16, 16);
    // Everything that must be reset is first given a value different from its default, and a
    // different one per stack, so a forgotten reset cannot pass unnoticed.
    for (int i = 0; i < p.bandCount; ++i) {
        p.currentScales->arrays[i]->fill(3.0f);
        p.committedScales->arrays[i]->fill(2.0f);
        p.effectiveScales->arrays[i]->fill(2.5f);
    }
    p.alphaMap->fill(0.3f);
    p.committedAlphaMap->fill(0.2f);
    p.brushMask->fill(1.0f);
    p.stroke.lastAppliedSettings.haloScale = -0.5f;
    p.stroke.lastAppliedSettings.brushStrength = 2.0f;
    p.stroke.segments = 5;
    p.stroke.dlength = 3.0f;
    // Both events stay queued, because process() is not called before the next input.
    ASSERT_TRUE(p.brushAddToMask(BRUSH_PAINT, 5.0f, 5.0f, 3.0f, 1.0f, 1.0f));
    ASSERT_TRUE(p.brushApplyMask(APPLY_INCREASE));

    // The same size again, so the arrays are reused and their old contents have to be overwritten;
    // fresh allocations would not test that.
    setLdr(patternImage(16, 16), 16, 16);
    EXPECT_EQ(p.brushQueue.size(), 0);
    for (int i = 0; i < p.bandCount; ++i) {
        for (ArrayStack* s : {p.currentScales, p.committedScales, p.effectiveScales}) {
            EXPECT_EQ(minOf(values(s->arrays[i])), 1.0f);
            EXPECT_EQ(maxOf(values(s->arrays[i])), 1.0f);
        }
    }
    // 0.8 has no exact binary form, unlike the 1 and 0 checked around it, hence the tolerance.
    for (Array* a : {p.alphaMap, p.committedAlphaMap}) {
        EXPECT_NEAR(minOf(values(a)), 0.8f, 1e-3f);
        EXPECT_NEAR(maxOf(values(a)), 0.8f, 1e-3f);
    }
    EXPECT_EQ(maxOf(values(p.brushMask)), 0.0f);
    EXPECT_TRUE(p.stroke.lastAppliedSettings == BrushSettings());
    EXPECT_EQ(p.stroke.lastApplyMode, -1);
    EXPECT_EQ(p.stroke.segments, 0);
    EXPECT_LT(p.stroke.dlength, 0.0f);
    // With the edits gone, the result is the new image's own log luminance again.
    EXPECT_LT(maxAbsDifference(values(p.resultLuminance), values(p.logLuminance)), halfChainTolerance(p.bandCount));
}

TEST_F(InputTest, StrokesQueuedBeforeANewInputAreNeverDrawn) {
    setLdr(patternImage(16, 16), 16, 16);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(p.brushAddToMask(BRUSH_PAINT, 8.0f, 8.0f, 6.0f, 1.0f, 1.0f));
    setLdr(patternImage(16, 16), 16, 16);
    // An event still in the queue would be drawn here, so an empty mask afterwards shows that the
    // new input dropped all five.
    p.process();
    EXPECT_EQ(maxOf(values(p.brushMask)), 0.0f);
    EXPECT_EQ(p.stroke.segments, 0);
}

TEST_F(InputTest, RefusedInputsChangeNothingAndSayWhyOnOneLine) {
    setLdr(patternImage(16, 16), 16, 16);
    Array* const image = p.inputImage;
    const Bytes before = readBytes(image);
    const std::vector<float> result = values(p.resultLuminance);
    const int maxSide = GpuOps::maxTextureSize();
    ASSERT_GT(maxSide, 0);
    // Only 64 bytes, far fewer than the larger cases claim, so the size has to be refused before
    // any pixel is read.
    const Bytes pixels(64, 7);  // never read for a refused size
    struct Case {
        const char* name;
        int w, h;
        const void* data;
    };
    // Each case breaks one rule and keeps clear of the others where it can: the over-long side,
    // for example, is paired with 6, which is still an accepted short side.
    for (const Case& c : {Case{"short side 5", 5, 100, pixels.data()}, Case{"width 0", 0, 10, pixels.data()},
                          Case{"negative height", 8, -3, pixels.data()}, Case{"null pixels", 16, 16, nullptr},
                          Case{"side above the device limit", maxSide + 1, 6, pixels.data()},
                          Case{"too many pixels", 12000, 9000, pixels.data()}}) {
        // With a smaller device limit this case would be refused for its width and would say
        // nothing about the limit on the pixel count.
        if (c.w == 12000 && maxSide < 12000) continue;  // the side limit would answer first
        testing::internal::CaptureStderr();
        EXPECT_FALSE(p.setLdrImage(c.data, c.w, c.h)) << c.name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
        // rfind with position 0 matches only at the start, so this checks the prefix of the
        // message.
        EXPECT_EQ(err.rfind("Processor::", 0), 0u) << err;
        EXPECT_EQ(p.inputImage, image) << c.name;
        EXPECT_EQ(p.imageWidth(), 16);
        EXPECT_EQ(p.imageHeight(), 16);
    }
    // The loop compares only the pointer and the size; the contents are read back once, after all
    // the refusals.
    EXPECT_EQ(readBytes(p.inputImage), before);
    EXPECT_EQ(values(p.resultLuminance), result);
}

// A float image wide enough to go up in several bands of rows: every band is written,
// and +infinity in a late band becomes the largest component of the whole image, not
// of its own band.
TEST_F(InputTest, AFloatImageGoesUpWholeInBandsOfRowsUnderOneRule) {
    const int w = 8192, h = 70;  // bands of 32 rows: 32 + 32 + 6
    std::vector<float> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = 0.01f * float(i % 1013) + 0.5f;
    auto at = [&](int x, int y, int c) -> float& { return rgb[(size_t(y) * w + x) * 3 + c]; };
    at(7, 1, 0) = 5000.0f;  // the largest, in the first band
    at(100, 5, 1) = -2.0f;
    at(w - 1, 40, 2) = std::nanf("");
    at(3, h - 1, 1) = INFINITY;  // in the last band
    std::vector<float> expected(size_t(w) * h * 4);
    const FloatPixelCounts counts = copyFloatPixels(rgb.data(), 3, size_t(w) * h, expected.data());
    ASSERT_EQ(counts.replaced(), 3u);
    ASSERT_EQ(expected[(size_t(h - 1) * w + 3) * 4 + 1], 5000.0f);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(p.setHdrImage(rgb.data(), 3, w, h));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("3 of 1720320 components replaced: 1 negative, 1 NaN, 1 infinite"),
              std::string::npos);
    EXPECT_EQ(readAllFloats(p.inputImage), expected);
}

// --- Radiance input ---------------------------------------------------------------------

TEST_F(InputTest, StonitsComesFromTheLastExposureLine) {
    const Bytes pixels = rgbePattern(7, 7, 120, 136);
    struct Case {
        std::string header;
        const char* line;
        float stonits;
    };
    for (const Case& c : {Case{"", "radiance image stonits value: 179.000\n", 179.0f},
                          Case{"EXPOSURE=4\nEXPOSURE=2\n", "radiance image stonits value: 89.500\n", 89.5f}}) {
        const std::string path = writeFile("stonits.hdr", radiance::file(7, 7, pixels, false, c.header));
        testing::internal::CaptureStdout();
        ASSERT_TRUE(p.loadHdrImage(path.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        // Both 179 and 89.5 are exact in a float, so no tolerance is needed.
        EXPECT_EQ(p.stonits, c.stonits);
    }
}

TEST_F(InputTest, RadiancePixelsAreConvertedWithTheBlueMantissaFirst) {
    // One pixel: red 200, green 100, blue 50, exponent 129 (scale 2 / 255 per step).
    Bytes pixels = rgbePattern(7, 7, 110, 130);
    pixels[0] = 200;
    pixels[1] = 100;
    pixels[2] = 50;
    pixels[3] = 129;
    p.setIntParam(INT_STORAGE_32BIT, 1);
    ASSERT_TRUE(p.loadHdrImage(writeFile("order.hdr", radiance::file(7, 7, pixels, false)).c_str()));
    EXPECT_EQ(readBytes(p.inputImage), pixels);
    const float s = 2.0f * 179.0f / 255.0f;
    const float p1 = 50 * s, p2 = 100 * s, p3 = 200 * s;
    const float y = 0.2126f * p1 + 0.7152f * p2 + 0.0722f * p3;
    EXPECT_NEAR(inputLuminance(p)[0], y, y * 1e-4f);
    EXPECT_NEAR(values(p.redRatio)[0], p1 / y, 2e-3f);
    EXPECT_NEAR(values(p.blueRatio)[0], p3 / y, 2e-3f);
}

// A Radiance file of the current size is decoded into the 8-bit output's array, which
// becomes the input's (and the input's the output's): files of one size in turn make no
// new texture and render, in colour and as the scene, as each does in a fresh Processor.
TEST_F(InputTest, RadianceFilesOfOneSizeInTurnRenderAsInAFreshProcessor) {
    const int w = 40, h = 30;
    const std::string a = writeFile("turn-a.hdr", radiance::file(w, h, rgbePattern(w, h, 110, 140), true));
    const std::string b = writeFile("turn-b.hdr", radiance::file(w, h, rgbePattern(w, h, 120, 135), false));
    auto renderings = [&](Processor& q) {
        Bytes colour(size_t(w) * h * 4);
        EXPECT_TRUE(q.renderView(true, false, colour.data()));
        std::vector<float> scene(size_t(w) * h * 4);
        q.renderScene(scene.data());
        return std::make_pair(colour, scene);
    };
    testing::internal::CaptureStdout();
    ASSERT_TRUE(p.loadHdrImage(a.c_str()));
    const auto firstA = renderings(p);
    const int textures = GpuOps::liveObjects().textures;
    for (const std::string& file : {b, a, b}) {
        ASSERT_TRUE(p.loadHdrImage(file.c_str()));
        EXPECT_EQ(GpuOps::liveObjects().textures, textures) << file;
        const auto shown = renderings(p);
        Processor fresh;
        ASSERT_TRUE(fresh.loadHdrImage(file.c_str()));
        const auto expected = renderings(fresh);
        EXPECT_EQ(shown.first, expected.first) << file;
        EXPECT_EQ(shown.second, expected.second) << file;
        if (file == a) {
            EXPECT_EQ(shown.first, firstA.first);
        }
    }
    testing::internal::GetCapturedStdout();
}

// A first Radiance input decodes on a thread of its own into a ring of bands while the
// storage the first rendering needs is made; a later one of the same size decodes band
// by band on the caller's thread. Five bands of 1024 rows (more than the ring holds):
// the input array holds the file's pixels in order either way, and both render alike.
TEST_F(InputTest, AFirstRadianceInputDecodedBesideItsStorageIsTheFileInOrder) {
    const int w = 1024, h = 4 * 1024 + 100;
    const Bytes pixels = rgbePattern(w, h, 100, 150);
    const std::string path = writeFile("bands.hdr", radiance::file(w, h, pixels, true));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(p.loadHdrImage(path.c_str()));
    EXPECT_EQ(readBytes(p.inputImage), pixels);
    Bytes first(size_t(w) * h * 4), second(size_t(w) * h * 4);
    ASSERT_TRUE(p.renderView(true, false, first.data()));
    ASSERT_TRUE(p.loadHdrImage(path.c_str()));
    EXPECT_EQ(readBytes(p.inputImage), pixels);
    ASSERT_TRUE(p.renderView(true, false, second.data()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, second);
}

// Real photographs reach far beyond the half-float range once multiplied by stonits.
TEST_F(InputTest, AVeryBrightRadianceImageNormalisesToFiniteValues) {
    // Exponents up to 128 + 40: about 2^40 * 179, and a few pixels at 255.
    Bytes pixels = rgbePattern(16, 12, 100, 168);
    for (int i : {5, 77, 150}) pixels[size_t(i) * 4 + 3] = 255;
    for (int i : {6, 78}) pixels[size_t(i) * 4] = pixels[size_t(i) * 4 + 1] = pixels[size_t(i) * 4 + 2] = 255;
    ASSERT_TRUE(p.loadHdrImage(writeFile("bright.hdr", radiance::file(16, 12, pixels, true)).c_str()));
    // log10 of the luminance, before the normalisation.
    const std::vector<float> logY = values(p.resultSpare);
    EXPECT_TRUE(allFinite(logY));
    EXPECT_GT(maxOf(logY), 30.0f);  // the 255 exponents, held at 1e38 at most
    EXPECT_GT(logY[191], 12.0f);  // exponent 168
    for (Array* a : {p.logLuminance, p.resultLuminance, p.redRatio, p.greenRatio, p.blueRatio})
        EXPECT_TRUE(allFinite(values(a)));
    const std::vector<float> logLum = values(p.logLuminance);
    EXPECT_NEAR(minOf(logLum), 0.0f, 1e-3f);
    EXPECT_NEAR(maxOf(logLum), kLogTop, 3e-3f);
    EXPECT_LT(maxAbsDifference(bandSum(p), logLum), halfChainTolerance(p.bandCount));
}

TEST_F(InputTest, SamplePhotographDecomposesToItsNormalisedLogLuminance) {
    if (smallTestsOnly()) GTEST_SKIP() << "LUMABRUSH_SMALL_TESTS: no 512 x 256 input";
    const std::string path = std::string(LUMABRUSH_SHARED_DIR) + "/samples/workshop_512x256.hdr";
    if (FILE* f = std::fopen(path.c_str(), "rb"))
        std::fclose(f);
    else
        GTEST_SKIP() << "sample photograph not found: " << path;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(p.loadHdrImage(path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "radiance image stonits value: 179.000\n");
    EXPECT_EQ(p.bandCount, 7);
    const std::vector<float> logY = values(p.resultSpare);  // log10 of the luminance
    EXPECT_TRUE(allFinite(logY));
    EXPECT_GT(maxOf(logY), std::log10(65504.0f));  // peak about 940 times 179
    const std::vector<float> logLum = values(p.logLuminance);
    EXPECT_NEAR(minOf(logLum), 0.0f, 1e-3f);
    EXPECT_NEAR(maxOf(logLum), kLogTop, 3e-3f);
    EXPECT_LT(maxAbsDifference(bandSum(p), logLum), halfChainTolerance(p.bandCount));
    EXPECT_LT(maxAbsDifference(values(p.resultLuminance), logLum), halfChainTolerance(p.bandCount));
}

}  // namespace
