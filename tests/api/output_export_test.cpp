// Process and GetOutput through the public header: what is written, when nothing is,
// and the layout of the block.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "common/fresh_process.h"
#include "lumabrush.h"

namespace {

const int W = 24;
const int H = 16;

// Bright first row, dark last row, a ramp between; colour bytes differ per channel.
std::vector<uint8_t> rampImage() {
    std::vector<uint8_t> pixels(size_t(W) * H * 4);
    for (int j = 0; j < H; ++j) {
        for (int i = 0; i < W; ++i) {
            uint8_t* px = &pixels[(size_t(j) * W + i) * 4];
            const int v = 250 - j * 15;
            px[0] = uint8_t(v);
            px[1] = uint8_t(v * 4 / 5);
            px[2] = uint8_t(v / 2);
            px[3] = 0;
        }
    }
    return pixels;
}

TEST(OutputExport, NothingIsWrittenBeforeAnInput) {
    expectInFreshProcess([] {
        std::vector<uint8_t> bytes(size_t(W) * H * 4, 7);
        EXPECT_EQ(Process(0.0f), 0);
        GetOutput(FORMAT_COLOR, bytes.data());
        GetOutput(FORMAT_GRAY, bytes.data());
        EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 7));
    });
}

TEST(OutputExport, ColourAndGreyBlocksRowZeroFirstAndOpaque) {
    ASSERT_EQ(InitLibrary(), 1);
    const std::vector<uint8_t> input = rampImage();
    SetInputLDRImage(FORMAT_LDR_INPUT, W, H, input.data());
    ASSERT_EQ(GetIntParam(INT_IMAGE_WIDTH), W);
    EXPECT_EQ(Process(123.0f), 0);

    const std::vector<uint8_t> untouched(size_t(W) * H * 4, 7);
    std::vector<uint8_t> bytes = untouched;
    GetOutput(FORMAT_LDR_INPUT, bytes.data());
    GetOutput(0x2FFF, bytes.data());
    EXPECT_EQ(bytes, untouched);
    GetOutput(FORMAT_COLOR, nullptr);  // writes nothing, does not crash
    GetOutput(FORMAT_GRAY, nullptr);

    for (int format : {FORMAT_COLOR, FORMAT_GRAY}) {
        SCOPED_TRACE(format);
        bytes = untouched;
        GetOutput(format, bytes.data());
        for (size_t k = 3; k < bytes.size(); k += 4) ASSERT_EQ(bytes[k], 255);
        // The brightest input row is row 0 of the block; the darkest the last.
        EXPECT_GE(bytes[0], 250);
        EXPECT_LE(bytes[(size_t(H - 1) * W) * 4], 30);
        for (int j = 1; j < H; ++j) EXPECT_LE(bytes[size_t(j) * W * 4], bytes[size_t(j - 1) * W * 4]);
    }
    // Colour keeps the input's byte order: first byte brightest.
    bytes = untouched;
    GetOutput(FORMAT_COLOR, bytes.data());
    const size_t mid = (size_t(H / 2) * W) * 4;
    EXPECT_GT(bytes[mid], bytes[mid + 1]);
    EXPECT_GT(bytes[mid + 1], bytes[mid + 2]);
}

}  // namespace

namespace {

// An infinite upper band end edits every band from the lower end up: the same
// rendering as an end beyond the largest band.
TEST(OutputExport, AnInfiniteBandEndEditsEveryBandAbove) {
    ASSERT_EQ(InitLibrary(), 1);
    const std::vector<uint8_t> input = rampImage();
    std::vector<uint8_t> results[2];
    for (int k = 0; k < 2; ++k) {
        SetInputLDRImage(FORMAT_LDR_INPUT, W, H, input.data());
        SetFloatParam(FLOAT_BAND_SCALE_MIN, 2.0f);
        SetFloatParam(FLOAT_BAND_SCALE_MAX, k == 0 ? std::numeric_limits<float>::infinity() : 1e30f);
        BrushAddToMask(BRUSH_PAINT, 12.5f, 8.5f, 9, 0.5f, 1.0f);
        BrushApplyMask(APPLY_INCREASE);
        Process(0.0f);
        results[k].assign(size_t(W) * H * 4, 0);
        GetOutput(FORMAT_GRAY, results[k].data());
    }
    SetFloatParam(FLOAT_BAND_SCALE_MIN, 0.0f);
    SetFloatParam(FLOAT_BAND_SCALE_MAX, 0.0f);
    EXPECT_EQ(results[0], results[1]);
    SetInputLDRImage(FORMAT_LDR_INPUT, W, H, input.data());
    Process(0.0f);
    std::vector<uint8_t> unedited(size_t(W) * H * 4, 0);
    GetOutput(FORMAT_GRAY, unedited.data());
    EXPECT_NE(results[0], unedited);  // the edit shows
}

}  // namespace

namespace {

// MASK_DISCARD puts the committed state back, and the rendering shows it after the
// next apply: until then it still shows the discarded edit.
TEST(OutputExport, ADiscardShowsAfterTheNextApply) {
    ASSERT_EQ(InitLibrary(), 1);
    const std::vector<uint8_t> input = rampImage();
    SetInputLDRImage(FORMAT_LDR_INPUT, W, H, input.data());
    Process(0.0f);
    std::vector<uint8_t> unedited(size_t(W) * H * 4), edited = unedited, discarded = unedited, applied = unedited;
    GetOutput(FORMAT_GRAY, unedited.data());
    SetFloatParam(FLOAT_BAND_SCALE_MIN, 1.0f);
    SetFloatParam(FLOAT_BAND_SCALE_MAX, 8.0f);
    BrushAddToMask(BRUSH_PAINT, 12.5f, 8.5f, 9, 0.5f, 1.0f);
    BrushApplyMask(APPLY_INCREASE);
    Process(0.0f);
    GetOutput(FORMAT_GRAY, edited.data());
    BrushClearMask(MASK_DISCARD);
    Process(0.0f);
    GetOutput(FORMAT_GRAY, discarded.data());
    BrushApplyMask(APPLY_INCREASE);  // with the mask empty: the committed state, rebuilt
    Process(0.0f);
    GetOutput(FORMAT_GRAY, applied.data());
    SetFloatParam(FLOAT_BAND_SCALE_MIN, 0.0f);
    SetFloatParam(FLOAT_BAND_SCALE_MAX, 0.0f);
    EXPECT_NE(edited, unedited);
    EXPECT_EQ(discarded, edited);
    EXPECT_EQ(applied, unedited);
}

}  // namespace
