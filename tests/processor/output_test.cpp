// Output rendering on the real device: the display mapping, colour and saturation,
// the displayed range, the mask view and the outline, and what is never written.
#include <algorithm>
#include <cmath>

#include "kernel/kernel.h"
#include "processor/paint_fixture.h"

namespace {

// Tests load a synthetic input, change fields of p.live, call process() and then read the result
// through colour() or grey(). Changed view flags have no effect on a rendering until process()
// runs. The expected bytes come from a host-side model that uses the Processor's own lumMin and
// lumScale.
class OutputTest : public EditTest {
protected:
    std::vector<uint8_t> colour() { return render(true); }
    std::vector<uint8_t> grey() { return render(false); }

    std::vector<uint8_t> render(bool inColour) {
        // The fill value 7 is neither the opaque alpha 255 nor pure black, so bytes a renderer
        // skips fail the checks. The size follows the last load().
        std::vector<uint8_t> bytes(size_t(width) * height * 4, 7);
        if (inColour)
            p.renderColor(bytes.data());
        else
            p.renderGray(bytes.data());
        return bytes;
    }

    // Host model of the display: 8-bit value of a linear value before the gamma.
    static int toByte(double linear) {
        // Clamping comes before the power, so linear values above 1 become 255 and the root never
        // sees a negative number.
        const double x = std::pow(std::min(std::max(linear, 0.0), 1.0), 1.0 / 2.2);
        return int(std::lround(x * 255.0));
    }
    double display(float v) const {
        // At v == lumMin the exponent is -2.3, so the linear value is about 0.005 and toByte gives
        // 23. White is reached where (v - lumMin) * lumScale is 2.3.
        return std::pow(10.0, (double(v) - p.lumMin) * p.lumScale - 2.3);
    }

    // A 32-bit float array of the input's size holding the given values.
    Array* floatArray(const std::vector<float>& values) {
        Array* a = p.kernel->createArray1(width, height, false);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(writeAllFloats(a, values));
        return a;
    }
};

// Before any Process: the mapping of the default settings already shows the image.
TEST_F(OutputTest, BrightestRendersWhiteAndDarkestAboutTwentyThreeWithTheDefaults) {
    load(64, 64);
    const std::vector<float> v = readFloats(p.resultLuminance);
    const size_t brightest = std::max_element(v.begin(), v.end()) - v.begin();
    const size_t darkest = std::min_element(v.begin(), v.end()) - v.begin();
    const std::vector<uint8_t> c = colour();
    const std::vector<uint8_t> g = grey();
    for (int k = 0; k < 3; ++k) {
        // 16-bit bands, each rounded towards zero, sum to a little below log10(200)
        // (about 2.293 here): at least 250 (253 on llvmpipe) rather than 255.
        EXPECT_GE(c[brightest * 4 + k], 250);
        EXPECT_NEAR(c[darkest * 4 + k], 23, 1);
        // Grey and colour agree here because load() without the coloured flag gives every pixel
        // three equal bytes.
        EXPECT_EQ(g[brightest * 4 + k], c[brightest * 4 + k]);
        EXPECT_EQ(g[darkest * 4 + k], c[darkest * 4 + k]);
    }
    // Not a flat grey.
    EXPECT_GT(*std::max_element(g.begin(), g.end()) - *std::min_element(g.begin(), g.end()), 200);
}

// The whole formula on 32-bit arrays: luminance values across and beyond the range,
// ratios from 0 up, several saturations.
TEST_F(OutputTest, ColourAndGreyFollowTheDisplayFormulaOnFloatArrays) {
    load(32, 32);
    std::vector<float> lum(size_t(width) * height), ratios[3];
    for (auto& r : ratios) r.resize(lum.size());
    const float ratioValues[] = {0.0f, 1e-6f, 0.25f, 0.5f, 1.0f, 1.5f, 3.0f};
    for (size_t k = 0; k < lum.size(); ++k) {
        // Runs evenly from -0.4 to 2.6, which gives values below the displayed range and above it.
        lum[k] = -0.4f + 3.0f * float(k) / float(lum.size() - 1);
        // The three channels step through the table at different speeds, so a pixel mixes ratios:
        // k = 3 picks entries 2, 3 and 4, which are 0.25, 0.5 and 1.0.
        for (int c = 0; c < 3; ++c) ratios[c][k] = ratioValues[(k * (c + 2) / 3) % 7];
    }
    // The even steps need not hit the top of the range, so one pixel is set to it and must come
    // out as exactly 255 below.
    lum[17] = std::log10(200.0f);
    // The output programs follow these fields; the Processor's own arrays are given
    // back in their place.
    for (Array* own : {p.resultLuminance, p.redRatio, p.greenRatio, p.blueRatio}) p.kernel->removeArray(own);
    p.resultLuminance = floatArray(lum);
    p.redRatio = floatArray(ratios[0]);
    p.greenRatio = floatArray(ratios[1]);
    p.blueRatio = floatArray(ratios[2]);

    for (float saturation : {0.0f, 0.7f, 1.0f, 2.0f}) {
        SCOPED_TRACE(saturation);
        p.live.saturation = saturation;
        process();
        const std::vector<uint8_t> c = colour();
        const std::vector<uint8_t> g = grey();
        for (size_t k = 0; k < lum.size(); ++k) {
            const double d = display(lum[k]);
            ASSERT_NEAR(g[k * 4], toByte(d), 1) << k;
            ASSERT_EQ(g[k * 4 + 1], g[k * 4]);
            ASSERT_EQ(g[k * 4 + 2], g[k * 4]);
            for (int ch = 0; ch < 3; ++ch) {
                // The floor keeps a zero ratio positive for the power. Saturation 0 still gives a
                // factor of 1, while 0.7 gives about 1e-21, which is black.
                const double ratio = std::max(double(ratios[ch][k]), 1e-30);
                ASSERT_NEAR(c[k * 4 + ch], toByte(std::pow(ratio, saturation) * d), 1) << k << " " << ch;
            }
            ASSERT_EQ(c[k * 4 + 3], 255);
            ASSERT_EQ(g[k * 4 + 3], 255);
        }
        EXPECT_EQ(g[17 * 4], 255);  // the top of the range
    }
}

// Any ratio to the power 0 is 1, so each channel is left with the bare display value, which is
// what the grey output shows.
TEST_F(OutputTest, SaturationZeroEqualsTheGreyOutput) {
    load(48, 32, true);
    p.live.saturation = 0.0f;
    process();
    EXPECT_EQ(colour(), grey());
}

// At saturation 1 the three channels share one display factor, which cancels in a quotient of two
// channels. The coloured input has green near 0.6 and blue near 0.25 of red, and these quotients
// must survive the tone mapping.
TEST_F(OutputTest, SaturationOneKeepsTheHueOfAnEightBitInput) {
    load(48, 32, true);
    const std::vector<uint8_t> input = testImage(48, 32, true);
    p.live.saturation = 1.0f;
    process();
    const std::vector<uint8_t> c = colour();
    int checked = 0;
    for (size_t k = 0; k < size_t(width) * height; ++k) {
        const uint8_t* out = &c[k * 4];
        const uint8_t* in = &input[k * 4];
        // Red is the largest channel and clips first; blue is the smallest and suffers most from
        // rounding. Blue of at least 40 means red is around 160 or more.
        if (out[0] >= 250 || out[2] < 40) continue;  // clipped, or too coarse on 8 bits
        EXPECT_NEAR(double(out[1]) / out[0], double(in[1]) / in[0], 0.03) << k;
        EXPECT_NEAR(double(out[2]) / out[0], double(in[2]) / in[0], 0.03) << k;
        ++checked;
    }
    // Without a minimum count the test would also pass if the filter skipped every pixel.
    EXPECT_GT(checked, 50);
}

TEST_F(OutputTest, ANarrowerRangeDarkensBelowAndWhitensAbove) {
    load(64, 64);
    p.live.displayLogMin = 0.5f;
    p.live.displayLogMax = 1.5f;
    process();
    const std::vector<float> v = readFloats(p.resultLuminance);
    const std::vector<uint8_t> g = grey();
    int below = 0, above = 0;
    for (size_t k = 0; k < v.size(); ++k) {
        if (v[k] < 0.5f) {
            ASSERT_LE(g[k * 4], 23) << k;  // below 0.005 before the gamma
            ++below;
        } else if (v[k] >= 1.5f) {
            ASSERT_EQ(g[k * 4], 255) << k;
            ++above;
        }
    }
    // Both sides must occur in the image, or the assertions in the loop would prove nothing.
    EXPECT_GT(below, 0);
    EXPECT_GT(above, 0);
}

// Equal ends: a hard threshold at the lower end, every value finite.
TEST_F(OutputTest, AnEmptyRangeShowsAThreshold) {
    load(64, 64);
    p.live.displayLogMin = 1.0f;
    p.live.displayLogMax = 1.0f;
    process();
    EXPECT_EQ(p.lumScale, 1e6f);
    const std::vector<float> v = readFloats(p.resultLuminance);
    const std::vector<uint8_t> c = colour();
    for (size_t k = 0; k < v.size(); ++k) {
        // With a scale of 1e6, a value 0.001 above the threshold raises the exponent by 1000 and
        // one below lowers it as far. A value of exactly 1.0 keeps the exponent -2.3 and shows 23.
        const int expected = v[k] < 1.0f ? 0 : v[k] > 1.0f ? 255 : 23;
        ASSERT_NEAR(c[k * 4], expected, 1) << k << " " << v[k];
    }
}

TEST_F(OutputTest, TheMaskViewIsTheSameInBothFormatsAndWinsOverTheOutline) {
    load(64, 64, true);
    // Softness 0.5 gives a core of exactly 1 where the squared distance is at most 72, a fade up
    // to 144 and 0 beyond, so both exact cases below occur.
    paint(32.5f, 32.5f, 12.0f, 0.5f, 1.0f);
    process();
    const std::vector<uint8_t> plainGrey = grey();
    p.live.showMask = true;
    process();
    const std::vector<uint8_t> view = colour();
    EXPECT_EQ(grey(), view);
    p.live.showMaskOutline = true;
    process();
    EXPECT_EQ(colour(), view);
    EXPECT_EQ(grey(), view);

    const std::vector<float> m = mask();
    for (size_t k = 0; k < m.size(); ++k) {
        if (m[k] == 1.0f) {
            ASSERT_EQ(view[k * 4], 0);
            ASSERT_EQ(view[k * 4 + 1], 255);
            ASSERT_EQ(view[k * 4 + 2], 0);
        } else if (m[k] == 0.0f) {
            // Unpainted pixels show the grey rendering even through colour(), although the input
            // is coloured.
            for (int ch = 0; ch < 3; ++ch) ASSERT_NEAR(view[k * 4 + ch], plainGrey[k * 4], 1) << k;
        }
        ASSERT_EQ(view[k * 4 + 3], 255);
    }
}

TEST_F(OutputTest, ADiscOutlineIsExactlyTheThresholdCrossings) {
    load(64, 64);
    paint(30.5f, 33.5f, 12.0f, 1.0f, 1.0f);  // mask > 0.1 where d^2 < 129.6
    process();
    const std::vector<uint8_t> plainColour = colour();
    p.live.showMaskOutline = true;
    process();
    const std::vector<uint8_t> g = grey();
    const std::vector<uint8_t> c = colour();

    const std::vector<float> m = mask();
    auto inside = [&](int i, int j) {
        // Neighbours past the right or bottom edge are clamped to the pixel itself, so the image
        // border alone creates no crossing.
        return at(m, std::min(i, width - 1), std::min(j, height - 1)) > 0.1f;
    };
    int outline = 0;
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            const size_t k = size_t(j) * width + i;
            // A crossing belongs to the pixel with the smaller index, whichever side is inside. In
            // row 33 the pixels 19 to 41 are inside, so 18 and 41 are drawn.
            const bool expected = inside(i, j) != inside(i + 1, j) || inside(i, j) != inside(i, j + 1);
            const bool drawn = g[k * 4] == 0 && g[k * 4 + 2] == 0;  // plain grey is at least 23
            ASSERT_EQ(drawn, expected) << i << "," << j;
            for (int ch = 0; ch < 3; ++ch) {
                const int plain = plainColour[k * 4 + ch];
                if (expected) {
                    const double x = plain / 255.0;
                    // The outline inverts the plain value with fourfold contrast: 23 becomes 255,
                    // 200 becomes 0 and 128 about 125. The slope of 4 also magnifies the rounding
                    // of the plain byte, hence the wider tolerance.
                    const double flipped = std::min(std::max((0.5 - x) * 4.0 + 0.5, 0.0), 1.0) * 255.0;
                    ASSERT_NEAR(c[k * 4 + ch], flipped, 5.0) << i << "," << j;
                } else {
                    ASSERT_EQ(c[k * 4 + ch], plain) << i << "," << j;
                }
            }
            outline += expected;
        }
    }
    // One closed ring: about the circumference of a disc of radius sqrt(129.6).
    EXPECT_GT(outline, 60);
    // A filled disc would count about 407 pixels, so the upper bound tells a ring from an area.
    EXPECT_LT(outline, 110);
}

TEST_F(OutputTest, ViewFlagsWithoutAProcessStepStillGiveThePlainRendering) {
    load(48, 48, true);
    paint(24.5f, 24.5f, 8.0f);
    process();
    const std::vector<uint8_t> plain = colour();
    p.live.showMaskOutline = true;
    // The painted mask is already processed, so only the missing process() keeps the outline from
    // showing.
    EXPECT_EQ(colour(), plain);
    p.live.showMask = true;
    EXPECT_EQ(colour(), plain);
}

TEST_F(OutputTest, EveryRenderingIsOpaque) {
    load(32, 32, true);
    paint(16.5f, 16.5f, 6.0f);
    // Each pair is outline, then mask view. Both flags are set on each pass, so none carries over
    // from the previous one.
    const bool views[][2] = {{false, false}, {true, false}, {false, true}};
    for (const auto& view : views) {
        p.live.showMaskOutline = view[0];
        p.live.showMask = view[1];
        process();
        for (bool inColour : {true, false}) {
            const std::vector<uint8_t> bytes = render(inColour);
            // The input's fourth byte is 0 and the buffer starts at 7, so 255 can only come from
            // the rendering itself.
            for (size_t k = 3; k < bytes.size(); k += 4) ASSERT_EQ(bytes[k], 255) << k;
        }
    }
}

// A suite of its own, since GoogleTest does not allow TEST and TEST_F in one suite; the device is
// therefore initialised here.
TEST(OutputWithoutInput, WritesNothing) {
    ASSERT_TRUE(GpuOps::init(0));
    Processor p;
    std::vector<uint8_t> bytes(64, 7);
    p.renderColor(bytes.data());
    p.renderGray(bytes.data());
    EXPECT_EQ(bytes, std::vector<uint8_t>(64, 7));
}

TEST_F(OutputTest, ANullDestinationWritesNothing) {
    load(16, 16);
    // With no buffer to inspect, the download counter stands in: it must not move, so nothing was
    // read back from the device.
    const uint64_t downloads = GpuOps::counters().downloads;
    p.renderColor(nullptr);
    p.renderGray(nullptr);
    EXPECT_EQ(GpuOps::counters().downloads, downloads);
}

}  // namespace
