// The float outputs through the public header: the 8-bit renderings are the float ones
// quantised, the channel order of each kind of input, and the scene-referred image
// (the input times its luminance change, consistent with the grey rendering).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "lumabrush.h"

namespace {

const int W = 40;
const int H = 28;

std::vector<uint8_t> bytesOf(int format) {
    std::vector<uint8_t> out(size_t(W) * H * 4, 0);
    GetOutput(format, out.data());
    return out;
}

std::vector<float> floatsOf(int format) {
    std::vector<float> out(size_t(W) * H * 4, -1.0f);
    GetOutput(format, out.data());
    return out;
}

// Linear floats, R > G > B everywhere, a wide range of luminance.
std::vector<float> floatImage() {
    std::vector<float> px(size_t(W) * H * 3);
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i) {
            const float y = std::pow(10.0f, -2.0f + 4.0f * float(i + j * W) / (W * H));
            float* p = &px[(size_t(j) * W + i) * 3];
            p[0] = y * 1.5f;
            p[1] = y * (0.8f + 0.01f * float(j % 5));
            p[2] = y * 0.3f;
        }
    return px;
}

std::vector<uint8_t> ldrImage() {
    std::vector<uint8_t> px(size_t(W) * H * 4);
    for (size_t i = 0; i < size_t(W) * H; ++i) {
        px[i * 4 + 0] = uint8_t(40 + (i * 7) % 200);
        px[i * 4 + 1] = uint8_t((i * 13) % 150);
        px[i * 4 + 2] = uint8_t((i * 3) % 90);
        px[i * 4 + 3] = 0;
    }
    return px;
}

void paintAndApply() {
    SetFloatParam(FLOAT_BAND_SCALE_MIN, 1.0f);
    SetFloatParam(FLOAT_BAND_SCALE_MAX, 8.0f);
    BrushAddToMask(BRUSH_PAINT, 12.5f, 10.5f, 7, 0.5f, 1.0f);
    BrushAddToMask(BRUSH_PAINT, 26.5f, 16.5f, 7, 0.5f, 1.0f);
    BrushApplyMask(APPLY_INCREASE);
    Process(0.0f);
    // Back to the defaults for whatever runs next.
    SetFloatParam(FLOAT_BAND_SCALE_MIN, 0.0f);
    SetFloatParam(FLOAT_BAND_SCALE_MAX, 0.0f);
}

void resetView() {
    SetIntParam(INT_SHOW_MASK, 0);
    SetIntParam(INT_SHOW_MASK_OUTLINE, 0);
    SetFloatParam(FLOAT_SATURATION, 0.7f);
}

// Every 8-bit rendering is its float rendering quantised: floor(255 x + 0.5) of each
// channel, the channels in the 8-bit output's order (blue first for Radiance and float
// inputs, whose float renderings are R, G, B).
TEST(FloatOutput, EightBitRenderingsAreTheFloatOnesQuantised) {
    ASSERT_EQ(InitLibrary(), 1);
    const std::vector<float> floats = floatImage();
    const std::vector<uint8_t> ldr = ldrImage();
    struct View {
        const char* name;
        int mask, outline;
    } views[] = {{"plain", 0, 0}, {"outline", 0, 1}, {"mask view", 1, 0}};
    for (bool isLdr : {false, true}) {
        resetView();
        if (isLdr)
            SetInputLDRImage(FORMAT_LDR_INPUT, W, H, ldr.data());
        else
            ASSERT_EQ(SetInputHDRImage(FORMAT_HDR_RGB_F32, W, H, floats.data()), 1);
        Process(0.0f);
        for (bool edited : {false, true}) {
            if (edited) paintAndApply();
            for (const View& v : views) {
                SetIntParam(INT_SHOW_MASK, v.mask);
                SetIntParam(INT_SHOW_MASK_OUTLINE, v.outline);
                Process(0.0f);
                for (int format : {FORMAT_COLOR, FORMAT_GRAY}) {
                    // Bytes before and after the floats, so that each sees the other's target used last.
                    const std::vector<uint8_t> bytes = bytesOf(format);
                    const std::vector<float> f = floatsOf(format == FORMAT_COLOR ? FORMAT_COLOR_F32 : FORMAT_GRAY_F32);
                    ASSERT_EQ(bytesOf(format), bytes);
                    int mismatches = 0;
                    for (size_t i = 0; i < size_t(W) * H; ++i)
                        for (int c = 0; c < 4; ++c) {
                            const float x = f[i * 4 + (isLdr || c == 3 ? c : 2 - c)];
                            mismatches += !(x >= 0.0f && x <= 1.0f);
                            mismatches += int(std::floor(x * 255.0f + 0.5f)) != bytes[i * 4 + c];
                        }
                    EXPECT_EQ(mismatches, 0) << (isLdr ? "8-bit" : "float") << " input, " << v.name
                                             << (edited ? ", edited, " : ", unedited, ")
                                             << (format == FORMAT_COLOR ? "colour" : "grey");
                }
            }
        }
    }
    resetView();
}

TEST(FloatOutput, ChannelOrderOfEachKindOfInput) {
    ASSERT_EQ(InitLibrary(), 1);
    resetView();
    SetFloatParam(FLOAT_SATURATION, 1.0f);
    const std::vector<float> floats = floatImage();  // R > G > B
    ASSERT_EQ(SetInputHDRImage(FORMAT_HDR_RGB_F32, W, H, floats.data()), 1);
    Process(0.0f);
    std::vector<float> colour = floatsOf(FORMAT_COLOR_F32);
    std::vector<uint8_t> bytes = bytesOf(FORMAT_COLOR);
    const size_t mid = size_t(W) * H / 2;  // not clamped at 1
    EXPECT_GT(colour[mid * 4 + 0], colour[mid * 4 + 1]);
    EXPECT_GT(colour[mid * 4 + 1], colour[mid * 4 + 2]);
    EXPECT_EQ(colour[mid * 4 + 3], 1.0f);
    EXPECT_LT(bytes[mid * 4 + 0], bytes[mid * 4 + 2]);  // bytes: blue first, as for a Radiance file
    const std::vector<float> scene = floatsOf(FORMAT_SCENE_F32);
    EXPECT_GT(scene[mid * 4 + 0], scene[mid * 4 + 1]);
    EXPECT_GT(scene[mid * 4 + 1], scene[mid * 4 + 2]);
    EXPECT_EQ(scene[mid * 4 + 3], 1.0f);

    // An 8-bit input keeps its own order in every output.
    std::vector<uint8_t> ldr(size_t(W) * H * 4);
    for (size_t i = 0; i < size_t(W) * H; ++i) {
        ldr[i * 4 + 0] = 60;
        ldr[i * 4 + 1] = 120;
        ldr[i * 4 + 2] = uint8_t(150 + i % 100);
    }
    SetInputLDRImage(FORMAT_LDR_INPUT, W, H, ldr.data());
    Process(0.0f);
    colour = floatsOf(FORMAT_COLOR_F32);
    EXPECT_LT(colour[mid * 4 + 0], colour[mid * 4 + 1]);
    EXPECT_LT(colour[mid * 4 + 1], colour[mid * 4 + 2]);
    const std::vector<float> ldrScene = floatsOf(FORMAT_SCENE_F32);
    EXPECT_LT(ldrScene[mid * 4 + 0], ldrScene[mid * 4 + 1]);
    EXPECT_LT(ldrScene[mid * 4 + 1], ldrScene[mid * 4 + 2]);
    resetView();
}

// The rendering's luminance weights on R, G, B (the first of the pipeline, blue for a
// float input, weighs 0.2126).
float luminance(const float* rgb) { return 0.0722f * rgb[0] + 0.7152f * rgb[1] + 0.2126f * rgb[2]; }

// The grey byte the default display range gives a luminance, with the input's
// normalisation from its least and greatest log luminance.
int greyByte(float y, double logMin, double logMax) {
    const double v = (std::log10(std::max(double(y) * 179.0, 1e-6)) - logMin) / (logMax - logMin) * std::log10(200.0);
    const double d = std::pow(10.0, v * 2.3 / std::log10(200.0) - 2.3);
    return int(std::floor(std::pow(std::min(std::max(d, 0.0), 1.0), 1.0 / 2.2) * 255.0 + 0.5));
}

TEST(FloatOutput, SceneImageKeepsTheInputsColourAndAgreesWithTheGreyRendering) {
    ASSERT_EQ(InitLibrary(), 1);
    resetView();
    const std::vector<float> in = floatImage();
    double logMin = 1e30, logMax = -1e30;
    for (size_t i = 0; i < size_t(W) * H; ++i) {
        const double l = std::log10(std::max(double(luminance(&in[i * 3])) * 179.0, 1e-6));
        logMin = std::min(logMin, l);
        logMax = std::max(logMax, l);
    }
    ASSERT_EQ(SetInputHDRImage(FORMAT_HDR_RGB_F32, W, H, in.data()), 1);
    Process(0.0f);
    for (bool edited : {false, true}) {
        if (edited) paintAndApply();
        const std::vector<float> scene = floatsOf(FORMAT_SCENE_F32);
        const std::vector<uint8_t> grey = bytesOf(FORMAT_GRAY);
        int offLevel = 0, offColour = 0, changed = 0;
        for (size_t i = 0; i < size_t(W) * H; ++i) {
            const float* s = &scene[i * 4];
            const float* x = &in[i * 3];
            const float k = s[1] / x[1];
            offColour += std::fabs(s[0] / x[0] - k) > 1e-5f * k || std::fabs(s[2] / x[2] - k) > 1e-5f * k;
            changed += std::fabs(k - 1.0f) > 0.01f;
            offLevel += std::abs(greyByte(luminance(s), logMin, logMax) - grey[i * 4]) > 1;
        }
        EXPECT_EQ(offColour, 0) << (edited ? "edited" : "unedited");
        EXPECT_EQ(offLevel, 0) << (edited ? "edited" : "unedited");
        // The unedited result is the input's own log luminance: the scene comes back
        // unchanged. The edit shows (about 40 pixels of the two discs change by more
        // than 1 % on this smooth ramp).
        if (edited) {
            EXPECT_GT(changed, 25);
        } else {
            EXPECT_EQ(changed, 0);
        }
    }
}

TEST(FloatOutput, AnImageOfOneLuminanceComesBackAsItsInput) {
    ASSERT_EQ(InitLibrary(), 1);
    std::vector<float> in(size_t(W) * H * 4);
    for (size_t i = 0; i < size_t(W) * H; ++i) {
        in[i * 4 + 0] = 2.0f;
        in[i * 4 + 1] = 0.5f;
        in[i * 4 + 2] = 0.25f;
        in[i * 4 + 3] = 123.0f;  // ignored
    }
    ASSERT_EQ(SetInputHDRImage(FORMAT_HDR_RGBA_F32, W, H, in.data()), 1);
    paintAndApply();
    const std::vector<float> scene = floatsOf(FORMAT_SCENE_F32);
    for (size_t i = 0; i < size_t(W) * H; ++i) in[i * 4 + 3] = 1.0f;
    EXPECT_EQ(scene, in);
}

// The rule for components that are not finite or below zero, seen through the scene
// image: each pixel's components scale by one factor from the values the rule gives.
TEST(FloatOutput, ReplacedComponentsFollowTheRule) {
    ASSERT_EQ(InitLibrary(), 1);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> in = floatImage();
    float largest = 0.0f;
    for (float v : in) largest = std::max(largest, v);
    struct Row {
        const char* name;
        float value, becomes;
    } rows[] = {{"negative", -4.0f, 0.0f},      {"NaN", nan, 0.0f},
                {"-infinity", -inf, 0.0f},      {"+infinity", inf, largest},
                {"negative zero", -0.0f, 0.0f}, {"finite", 0.125f, 0.125f}};
    const int n = int(sizeof rows / sizeof rows[0]);
    std::vector<float> expected = in;
    for (int r = 0; r < n; ++r) {
        const size_t i = size_t(r) * 97 + 5;  // the green of a pixel
        in[i * 3 + 1] = rows[r].value;
        expected[i * 3 + 1] = rows[r].becomes;
    }
    ASSERT_EQ(SetInputHDRImage(FORMAT_HDR_RGB_F32, W, H, in.data()), 1);
    Process(0.0f);
    const std::vector<float> scene = floatsOf(FORMAT_SCENE_F32);
    for (int r = 0; r < n; ++r) {
        const size_t i = size_t(r) * 97 + 5;
        const float k = scene[i * 4] / expected[i * 3];
        EXPECT_NEAR(scene[i * 4 + 1], expected[i * 3 + 1] * k, 1e-5f * expected[i * 3 + 1] * k) << rows[r].name;
        EXPECT_FALSE(std::signbit(scene[i * 4 + 1])) << rows[r].name;
        EXPECT_TRUE(std::isfinite(scene[i * 4 + 1])) << rows[r].name;
    }
}

TEST(FloatOutput, NothingIsWrittenWithoutADestination) {
    ASSERT_EQ(InitLibrary(), 1);
    const std::vector<float> in = floatImage();
    ASSERT_EQ(SetInputHDRImage(FORMAT_HDR_RGB_F32, W, H, in.data()), 1);
    Process(0.0f);
    for (int format : {FORMAT_COLOR_F32, FORMAT_GRAY_F32, FORMAT_SCENE_F32}) GetOutput(format, nullptr);
    std::vector<float> untouched(size_t(W) * H * 4, -1.0f);
    std::vector<float> f = untouched;
    GetOutput(FORMAT_SCENE_F32 + 1, f.data());
    GetOutput(FORMAT_HDR_RGB_F32, f.data());
    EXPECT_EQ(f, untouched);
}

}  // namespace

namespace {

// With 32-bit storage an unedited image comes back as its input: within 0.1 % wherever
// its luminance is above 1e-6 of the largest (the luminance chain stores no rounding).
TEST(FloatOutput, UneditedSceneImageIsTheInputIn32BitStorage) {
    ASSERT_EQ(InitLibrary(), 1);
    std::vector<float> in(size_t(W) * H * 3);
    for (size_t i = 0; i < size_t(W) * H; ++i) {
        const float y = std::pow(10.0f, -7.0f + 9.0f * float((i * 37) % (W * H)) / float(W * H));
        in[i * 3 + 0] = y * 1.3f;
        in[i * 3 + 1] = y;
        in[i * 3 + 2] = y * 0.2f;
    }
    SetIntParam(INT_STORAGE_32BIT, 1);
    const int taken = SetInputHDRImage(FORMAT_HDR_RGB_F32, W, H, in.data());
    SetIntParam(INT_STORAGE_32BIT, 0);
    ASSERT_EQ(taken, 1);
    Process(0.0f);
    const std::vector<float> scene = floatsOf(FORMAT_SCENE_F32);
    float largest = 0.0f;
    for (size_t i = 0; i < size_t(W) * H; ++i) largest = std::max(largest, in[i * 3 + 1]);
    int off = 0, compared = 0;
    for (size_t i = 0; i < size_t(W) * H; ++i) {
        if (in[i * 3 + 1] <= 1e-6f * largest) continue;
        ++compared;
        for (int c = 0; c < 3; ++c) off += std::fabs(scene[i * 4 + c] - in[i * 3 + c]) > 1e-3f * in[i * 3 + c];
    }
    EXPECT_GT(compared, W * H / 2);
    EXPECT_EQ(off, 0);
}

}  // namespace
