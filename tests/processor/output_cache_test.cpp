// GetOutput draws the output again only where something it reads has changed: nothing
// after a stroke point of a plain output, the apply's region after an apply, all of it
// after a changed setting or a write the Processor did not make. Every block equals a
// rendering drawn from scratch.
#include <string>

#include "paint_fixture.h"

namespace {

// Run in both storages of the per-image arrays (the parameter: 32-bit floats).
class OutputCacheTest : public EditTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        EditTest::SetUp();
        p.setIntParam(INT_STORAGE_32BIT, GetParam());
    }

    std::vector<uint8_t> block() { return std::vector<uint8_t>(size_t(width) * height * 4); }

    // Renders colour and returns it, with the draws and texels written on the way.
    std::vector<uint8_t> colour(uint64_t* draws = nullptr, uint64_t* texels = nullptr) {
        std::vector<uint8_t> out = block();
        const GpuOps::Counters before = GpuOps::counters();
        p.renderColor(out.data());
        if (draws) *draws = GpuOps::counters().draws - before.draws;
        if (texels) *texels = GpuOps::counters().texelsWritten - before.texelsWritten;
        return out;
    }

    // The same rendering drawn from scratch.
    std::vector<uint8_t> colourFromScratch() {
        p.renderCache.invalidate();
        return colour();
    }
};

TEST_P(OutputCacheTest, RedrawsOnlyWhatChanged) {
    load(96, 64, true);
    p.process();
    uint64_t draws = 0, texels = 0;
    std::vector<uint8_t> first = colour(&draws);
    EXPECT_EQ(draws, 1u);
    EXPECT_EQ(colour(&draws), first);
    EXPECT_EQ(draws, 0u) << "nothing changed";

    paint(30.0f, 30.0f, 6.0f);
    p.process();
    EXPECT_EQ(colour(&draws), first);
    EXPECT_EQ(draws, 0u) << "the plain colour output does not show the mask";

    p.setFloatParam(FLOAT_BAND_SCALE_MIN, 1.0f);
    p.setFloatParam(FLOAT_BAND_SCALE_MAX, 8.0f);
    p.brushApplyMask(APPLY_INCREASE);
    p.process();
    const std::vector<uint8_t> edited = colour(&draws, &texels);
    EXPECT_EQ(draws, 1u);
    EXPECT_LT(texels, uint64_t(width) * height) << "only around the apply's region";
    EXPECT_NE(edited, first);
    EXPECT_EQ(edited, colourFromScratch());

    // Two applies between outputs: both regions are drawn.
    paint(80.0f, 50.0f, 5.0f);
    p.brushApplyMask(APPLY_INCREASE);
    p.process();
    p.brushClearMask(MASK_DISCARD);
    paint(10.0f, 55.0f, 4.0f);
    p.brushApplyMask(APPLY_DECREASE);
    p.process();
    EXPECT_EQ(colour(), colourFromScratch());
}

TEST_P(OutputCacheTest, SettingsMaskViewsAndOutsideWritesDrawEverything) {
    load(64, 48, true);
    p.process();
    uint64_t draws = 0, texels = 0;
    const std::vector<uint8_t> plain = colour();

    p.setFloatParam(FLOAT_SATURATION, 1.3f);
    p.process();
    const std::vector<uint8_t> saturated = colour(&draws, &texels);
    EXPECT_EQ(texels, uint64_t(width) * height);
    EXPECT_NE(saturated, plain);

    p.setIntParam(INT_SHOW_MASK_OUTLINE, 1);
    p.process();
    colour();
    paint(20.0f, 20.0f, 6.0f);
    p.process();
    const std::vector<uint8_t> outlined = colour(&draws);
    EXPECT_EQ(draws, 1u) << "the outline shows the mask";
    EXPECT_EQ(outlined, colourFromScratch());

    // A write the Processor did not make is seen through the array's content generation.
    std::vector<float> flat(size_t(width) * height, 1.0f);
    ASSERT_TRUE(writeAllFloats(p.resultLuminance, flat));
    const std::vector<uint8_t> rewritten = colour(&draws, &texels);
    EXPECT_EQ(texels, uint64_t(width) * height);
    EXPECT_NE(rewritten, outlined);
    EXPECT_EQ(rewritten, colourFromScratch());

    // The grey output after the colour one is drawn, and again not.
    std::vector<uint8_t> grey = block();
    const uint64_t before = GpuOps::counters().draws;
    p.renderGray(grey.data());
    p.renderGray(grey.data());
    EXPECT_EQ(GpuOps::counters().draws - before, 1u);
}

INSTANTIATE_TEST_SUITE_P(, OutputCacheTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "float32" : "float16");
                         });

}  // namespace
