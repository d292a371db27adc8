// SetInputHDRImage through the public header: a Radiance file's pixels handed over as
// floats render like the file itself, refused inputs change nothing, and the rule for
// components that are not finite or below zero.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "imageio/rgbe_reader.h"
#include "lumabrush.h"

namespace {

// Left at 0 x 0 with no pixels when decoding fails, since the reader's result is copied in only
// after every read has succeeded.
struct Decoded {
    int width = 0, height = 0;
    std::vector<float> rgb;  // 3 floats a pixel
};

// The library's own reader; each pixel as its input program decodes it: mantissa / 255
// times 2^(exponent - 128), red first.
bool decodeRadiance(const std::string& path, Decoded& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    RgbeHeader header;
    std::vector<uint8_t> bytes;
    // The reader takes the file once, in beginRgbeRead, and the later calls pass no handle, so the
    // order begin, header, pixels must hold. The && chain stops at the first nonzero status.
    bool ok = beginRgbeRead(f) == 0 && readRgbeHeader(&header) == 0;
    if (ok) {
        bytes.resize(size_t(header.width) * header.height * 4);
        ok = readRgbePixels(&header, bytes.data()) == 0;
    }
    // Runs on failure too, and before fclose, so the reader is finished with the file while the
    // handle is still open.
    endRgbeRead();
    std::fclose(f);
    if (!ok) return false;
    out.width = header.width;
    out.height = header.height;
    out.rgb.resize(size_t(out.width) * out.height * 3);
    for (size_t i = 0; i < size_t(out.width) * out.height; ++i) {
        // The shared exponent is biased by 128: an exponent byte of 129 gives a scale of 2, so a
        // mantissa byte of 51 decodes to 51 / 255 * 2 = 0.4.
        const float scale = std::ldexp(1.0f, int(bytes[i * 4 + 3]) - 128);
        for (int c = 0; c < 3; ++c) out.rgb[i * 3 + c] = bytes[i * 4 + c] / 255.0f * scale;
    }
    return true;
}

// GetOutput is given no size, so width and height must be those of the current input, at 4 bytes a
// pixel. The buffer starts at zero, so bytes that are not written compare as 0.
std::vector<uint8_t> output(int format, int width, int height) {
    std::vector<uint8_t> out(size_t(width) * height * 4, 0);
    GetOutput(format, out.data());
    return out;
}

// Buffers of different sizes give at least 256, more than two bytes can differ by (255), so a size
// mismatch fails every tolerance check. The loop still stops at the shorter buffer.
int largestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int worst = a.size() == b.size() ? 0 : 256;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// A stroke and an apply, so that the comparison covers an edited rendering too.
void edit(int width, int height) {
    SetFloatParam(FLOAT_BAND_SCALE_MIN, 2.0f);
    SetFloatParam(FLOAT_BAND_SCALE_MAX, 16.0f);
    // Positions scale with the image so that the same edit fits samples of any size; height / 4 is
    // an integer division, 128 for a height of 512.
    BrushAddToMask(BRUSH_PAINT, width * 0.3f, height * 0.4f, height / 4, 0.5f, 1.0f);
    BrushAddToMask(BRUSH_PAINT, width * 0.6f, height * 0.5f, height / 4, 0.5f, 1.0f);
    BrushApplyMask(APPLY_INCREASE);
    Process(0.0f);
    // Back to the defaults for whatever runs next.
    SetFloatParam(FLOAT_BAND_SCALE_MIN, 0.0f);
    SetFloatParam(FLOAT_BAND_SCALE_MAX, 0.0f);
}

TEST(HdrInput, RadiancePixelsAsFloatsRenderLikeTheFile) {
    ASSERT_EQ(InitLibrary(), 1);
    std::vector<std::string> files = {std::string(LUMABRUSH_BINARY_DIR) + "/examples/sample.hdr",
                                      std::string(LUMABRUSH_SHARED_DIR) + "/samples/sunset_1024x512.hdr",
                                      std::string(LUMABRUSH_SHARED_DIR) + "/samples/workshop_512x256.hdr"};
    // Counts the files really compared. Unreadable samples are passed over, and if none is left
    // the test reports itself as skipped instead of passing without a comparison.
    int compared = 0;
    for (const std::string& file : files) {
        Decoded d;
        if (!decodeRadiance(file, d)) {
            std::printf("skipped (not readable): %s\n", file.c_str());
            continue;
        }
        ASSERT_EQ(LoadInputHDR(file.c_str()), 1) << file;
        Process(0.0f);
        // All reference values must be taken here, before the float input below replaces the
        // file's image. The plain renderings and the mean come before edit(), which changes the
        // image.
        const std::vector<uint8_t> fileColour = output(FORMAT_COLOR, d.width, d.height);
        const std::vector<uint8_t> fileGray = output(FORMAT_GRAY, d.width, d.height);
        const float fileMean = GetFloatParam(FLOAT_MEAN_LUMINANCE);
        edit(d.width, d.height);
        const std::vector<uint8_t> fileEdited = output(FORMAT_COLOR, d.width, d.height);

        ASSERT_EQ(SetInputHDRImage(FORMAT_HDR_RGB_F32, d.width, d.height, d.rgb.data()), 1) << file;
        Process(0.0f);
        // The decoded floats take a different input path from the file's bytes, so one level of
        // difference per channel is accepted, here and after the edit.
        const int colour = largestDifference(output(FORMAT_COLOR, d.width, d.height), fileColour);
        const int gray = largestDifference(output(FORMAT_GRAY, d.width, d.height), fileGray);
        std::printf("%s: largest difference %d (colour), %d (grey)\n", file.c_str(), colour, gray);
        EXPECT_LE(colour, 1) << file;
        EXPECT_LE(gray, 1) << file;
        // The tolerance is relative, 0.1 % of the file's mean: for a mean of 0.5 the two may
        // differ by 0.0005.
        EXPECT_NEAR(GetFloatParam(FLOAT_MEAN_LUMINANCE), fileMean, fileMean * 1e-3f) << file;
        edit(d.width, d.height);
        EXPECT_LE(largestDifference(output(FORMAT_COLOR, d.width, d.height), fileEdited), 1) << file;
        ++compared;
    }
    if (compared == 0) GTEST_SKIP() << "no Radiance sample found";
}

// A float image of its own: 4 floats a pixel take the fourth as nothing.
std::vector<float> floatImage(int width, int height, int channels, float fourth) {
    // Every colour component is finite and above zero, so none falls under the replacement rule
    // unless a test overwrites it. At width 20 and height 14, pixel 45 is column 5, row 2: 0.01 +
    // 3 * 5 / 20 = 0.76, 0.02 + 5 * 2 / 14 = about 0.73, and 0.5 + 45 % 7 = 3.5.
    std::vector<float> px(size_t(width) * height * channels);
    for (int i = 0; i < width * height; ++i) {
        px[size_t(i) * channels + 0] = 0.01f + 3.0f * float(i % width) / width;
        px[size_t(i) * channels + 1] = 0.02f + 5.0f * float(i / width) / height;
        px[size_t(i) * channels + 2] = 0.5f + float(i % 7);
        if (channels == 4) px[size_t(i) * channels + 3] = fourth;
    }
    return px;
}

TEST(HdrInput, ThreeAndFourFloatsAPixelGiveTheSameImage) {
    ASSERT_EQ(InitLibrary(), 1);
    const int w = 20, h = 14;
    const std::vector<float> rgb = floatImage(w, h, 3, 0.0f);
    ASSERT_EQ(SetInputHDRImage(FORMAT_HDR_RGB_F32, w, h, rgb.data()), 1);
    Process(0.0f);
    const std::vector<uint8_t> three = output(FORMAT_COLOR, w, h);
    // NaN spreads through arithmetic, so a fourth float that entered the rendering would be likely
    // to show. The colours equal those of the 3-float image, hence the exact comparison below.
    const std::vector<float> rgba = floatImage(w, h, 4, std::numeric_limits<float>::quiet_NaN());
    ASSERT_EQ(SetInputHDRImage(FORMAT_HDR_RGBA_F32, w, h, rgba.data()), 1);
    Process(0.0f);
    EXPECT_EQ(output(FORMAT_COLOR, w, h), three);
    EXPECT_EQ(GetIntParam(INT_IMAGE_WIDTH), w);
    EXPECT_EQ(GetIntParam(INT_IMAGE_HEIGHT), h);
}

TEST(HdrInput, ARefusedInputChangesNothingAndReturnsZero) {
    ASSERT_EQ(InitLibrary(), 1);
    const int w = 16, h = 12;
    const std::vector<float> px = floatImage(w, h, 4, 1.0f);
    ASSERT_EQ(SetInputHDRImage(FORMAT_HDR_RGBA_F32, w, h, px.data()), 1);
    // The edit gives the image a state that its pixels alone do not determine, so the final
    // comparison also notices an input that was quietly reloaded or reset.
    BrushAddToMask(BRUSH_PAINT, 8.5f, 6.5f, 4, 0.5f, 1.0f);
    BrushApplyMask(APPLY_INCREASE);
    Process(0.0f);
    const std::vector<uint8_t> before = output(FORMAT_COLOR, w, h);

    // Holds 16384 floats, enough for the 32 x 32 rows (4096 at most) but far too few for the
    // oversized ones, which therefore have to be refused before any pixel is read. In the last row
    // 0x10000 * 0x10000 is 2^32, which wraps to 0 in 32 bits.
    const std::vector<float> big(size_t(64) * 64 * 4, 1.0f);
    struct Row {
        const char* name;
        int format, width, height;
        const float* pixels;
    } rows[] = {
        {"null pixels", FORMAT_HDR_RGB_F32, w, h, nullptr},
        {"8-bit format code", FORMAT_LDR_INPUT, 32, 32, big.data()},
        {"output format code", FORMAT_COLOR, 32, 32, big.data()},
        {"unknown format code", FORMAT_HDR_RGBA_F32 + 1, 32, 32, big.data()},
        {"zero width", FORMAT_HDR_RGB_F32, 0, 32, big.data()},
        {"negative height", FORMAT_HDR_RGB_F32, 32, -6, big.data()},
        {"side below the minimum", FORMAT_HDR_RGBA_F32, LUMABRUSH_MIN_SIDE - 1, 32, big.data()},
        {"more than the maximum pixels", FORMAT_HDR_RGB_F32, 16000, 7000, big.data()},
        {"a side above the texture limit", FORMAT_HDR_RGB_F32, 100000, 8, big.data()},
        {"overflowing product", FORMAT_HDR_RGB_F32, 0x10000, 0x10000, big.data()},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(SetInputHDRImage(r.format, r.width, r.height, r.pixels), 0) << r.name;
        // Apart from the null-pixel row, each row's size differs from 16 x 12, so a refused call
        // that had already stored its size would show here.
        EXPECT_EQ(GetIntParam(INT_IMAGE_WIDTH), w) << r.name;
        EXPECT_EQ(GetIntParam(INT_IMAGE_HEIGHT), h) << r.name;
    }
    Process(0.0f);
    EXPECT_EQ(output(FORMAT_COLOR, w, h), before);  // the edit stayed too
}

TEST(HdrInput, ReplacedComponentsAreCountedInOneLine) {
    ASSERT_EQ(InitLibrary(), 1);
    const int w = 8, h = 8;
    std::vector<float> px = floatImage(w, h, 3, 0.0f);
    // Four different pixels get one bad component each, out of 8 * 8 * 3 = 192. Minus infinity
    // counts as negative, which makes two with the -1; only plus infinity counts as infinite.
    px[0] = -1.0f;
    px[4] = -std::numeric_limits<float>::infinity();
    px[7] = std::numeric_limits<float>::quiet_NaN();
    px[11] = std::numeric_limits<float>::infinity();
    testing::internal::CaptureStderr();
    EXPECT_EQ(SetInputHDRImage(FORMAT_HDR_RGB_F32, w, h, px.data()), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    // A substring search, so other text on stderr does not matter, but the wording, the counts and
    // the line end must match exactly. The input is still accepted with 1: bad components are
    // replaced, not refused.
    EXPECT_NE(err.find("4 of 192 components replaced: 2 negative, 1 NaN, 1 infinite\n"), std::string::npos) << err;

    // A new capture, so the first call's message cannot be found again; an image with nothing to
    // replace must not print the line.
    testing::internal::CaptureStderr();
    const std::vector<float> clean = floatImage(w, h, 3, 0.0f);
    EXPECT_EQ(SetInputHDRImage(FORMAT_HDR_RGB_F32, w, h, clean.data()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("replaced"), std::string::npos);
}

}  // namespace
