// How close an unedited rendering comes to the exact display mapping of the input's
// luminance, through the public header: half-float storage rounded to nearest loses
// at most a level on average, wherever the device's own conversion rounds; 32-bit
// storage a tenth of one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lumabrush.h"

namespace {

const int W = 1024;
const int H = 1024;

// Every byte value in every channel, in smooth gradients and fine detail, with white.
std::vector<uint8_t> testImage() {
    std::vector<uint8_t> pixels(size_t(W) * H * 4);
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i) {
            uint8_t* px = &pixels[(size_t(j) * W + i) * 4];
            const int base = (i / 4 + j / 8) % 256;
            px[0] = uint8_t(base);
            px[1] = uint8_t((base + (i % 7) * 9) % 256);
            px[2] = uint8_t(255 - (j * 255) / (H - 1));
            px[3] = 255;
        }
    pixels[0] = pixels[1] = pixels[2] = 255;
    return pixels;
}

// The grey level (0 to 255, unrounded) of each pixel under the default display range,
// computed in double precision from the input bytes.
std::vector<double> exactGrey(const std::vector<uint8_t>& pixels) {
    const size_t n = size_t(W) * H;
    std::vector<double> logY(n);
    for (size_t k = 0; k < n; ++k) {
        double y = 0.0;
        const double weights[3] = {0.2126, 0.7152, 0.0722};
        for (int c = 0; c < 3; ++c)
            y += weights[c] * std::max(std::pow(pixels[k * 4 + c] / 255.0, 2.2), 0.00001);
        logY[k] = std::log10(std::max(y, 0.000001));
    }
    const double m = *std::min_element(logY.begin(), logY.end());
    const double M = *std::max_element(logY.begin(), logY.end());
    const double top = std::log10(200.0);
    std::vector<double> grey(n);
    for (size_t k = 0; k < n; ++k) {
        const double v = (logY[k] - m) * top / (M - m);
        const double d = std::pow(10.0, v * 2.3 / top - 2.3);
        grey[k] = 255.0 * std::pow(std::min(std::max(d, 0.0), 1.0), 1.0 / 2.2);
    }
    return grey;
}

// (32-bit storage, least brightest level, largest mean difference in levels)
struct Bound {
    bool storage32;
    int brightest;
    double mean;
};

class StoragePrecision : public ::testing::TestWithParam<Bound> {};

TEST_P(StoragePrecision, UnEditedGreyRenderingFollowsTheExactMapping) {
    const Bound bound = GetParam();
    ASSERT_EQ(InitLibrary(), 1);
    SetIntParam(INT_STORAGE_32BIT, bound.storage32 ? 1 : 0);
    const std::vector<uint8_t> input = testImage();
    SetInputLDRImage(FORMAT_LDR_INPUT, W, H, input.data());
    ASSERT_EQ(GetIntParam(INT_IMAGE_WIDTH), W);
    Process(0.0f);
    std::vector<uint8_t> out(size_t(W) * H * 4);
    GetOutput(FORMAT_GRAY, out.data());

    const std::vector<double> exact = exactGrey(input);
    double sum = 0.0, worst = 0.0;
    int brightest = 0;
    for (size_t k = 0; k < exact.size(); ++k) {
        const double d = out[k * 4] - exact[k];
        sum += d;
        worst = std::max(worst, std::fabs(d));
        brightest = std::max(brightest, int(out[k * 4]));
    }
    const double mean = sum / double(exact.size());
    std::printf("%s storage, %dx%d: brightest %d, mean difference %.3f levels, worst %.2f\n",
                bound.storage32 ? "32-bit" : "16-bit", W, H, brightest, mean, worst);
    EXPECT_GE(brightest, bound.brightest);
    EXPECT_LE(std::fabs(mean), bound.mean);
    SetIntParam(INT_STORAGE_32BIT, 0);
}

INSTANTIATE_TEST_SUITE_P(, StoragePrecision, ::testing::Values(Bound{false, 253, 1.0}, Bound{true, 255, 0.1}),
                         [](const ::testing::TestParamInfo<Bound>& info) {
                             return std::string(info.param.storage32 ? "float32" : "float16");
                         });

}  // namespace
