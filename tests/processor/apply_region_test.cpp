// An apply redraws only the mask's region (and where a discard left the result behind):
// after every step the result and the current scales hold exactly what rebuilding
// them everywhere gives, and an apply draws fewer texels than the image.
#include <cstring>

#include <string>

#include "paint_fixture.h"

namespace {

// Run in both storages of the per-image arrays (the parameter: 32-bit floats).
class ApplyRegionTest : public EditTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        EditTest::SetUp();
        p.setIntParam(INT_STORAGE_32BIT, GetParam());
    }

    // The result as it is, then rebuilt everywhere from the current scales: equal bytes.
    void expectResultAsIfRebuilt(const char* step) {
        const std::vector<uint8_t> kept = readAllBytes(p.resultLuminance);
        p.reconstruct();
        EXPECT_EQ(kept, readAllBytes(p.resultLuminance)) << step;
    }

    // Every current scale equals the committed one outside the mask's region.
    void expectScalesCommittedOutsideMask(const char* step) {
        for (int i = 0; i < p.bandCount; ++i) {
            const std::vector<float> current = readFloats(p.currentScales->arrays[i]);
            const std::vector<float> committed = readFloats(p.committedScales->arrays[i]);
            const Rect r = p.editRegions.mask();
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1) continue;
                    const size_t k = size_t(y) * width + x;
                    ASSERT_EQ(current[k], committed[k]) << step << " band " << i << " at " << x << "," << y;
                }
        }
    }
};

TEST_P(ApplyRegionTest, ResultAndScalesEqualAFullRebuildAfterEveryStep) {
    load(96, 80);
    p.setFloatParam(FLOAT_BAND_SCALE_MIN, 2.0f);
    p.setFloatParam(FLOAT_BAND_SCALE_MAX, 16.0f);
    paint(20.0f, 20.0f, 8.0f);
    paint(30.0f, 24.0f, 8.0f);
    ASSERT_TRUE(p.brushApplyMask(APPLY_INCREASE));
    p.process();
    expectResultAsIfRebuilt("first apply");
    expectScalesCommittedOutsideMask("first apply");

    // A discard leaves the old region stale; the next apply elsewhere rebuilds both.
    p.brushClearMask(MASK_DISCARD);
    paint(70.0f, 60.0f, 6.0f);
    p.brushApplyMask(APPLY_INCREASE);
    p.process();
    expectResultAsIfRebuilt("apply after a discard");

    // Another band range: the bands leaving it go back to the committed scales.
    p.setFloatParam(FLOAT_BAND_SCALE_MIN, 8.0f);
    p.setFloatParam(FLOAT_BAND_SCALE_MAX, 64.0f);
    p.brushApplyMask(APPLY_DECREASE);
    p.process();
    expectResultAsIfRebuilt("other bands");
    expectScalesCommittedOutsideMask("other bands");

    p.brushClearMask(MASK_COMMIT);
    paint(10.0f, 70.0f, 5.0f);
    p.brushApplyMask(APPLY_RESTORE);
    p.process();
    expectResultAsIfRebuilt("restore after a commit");
    expectScalesCommittedOutsideMask("restore after a commit");
}

TEST_P(ApplyRegionTest, AnApplyDrawsOnlyAroundTheMask) {
    load(128, 96);
    p.setFloatParam(FLOAT_BAND_SCALE_MIN, 2.0f);
    p.setFloatParam(FLOAT_BAND_SCALE_MAX, 16.0f);
    paint(30.0f, 30.0f, 6.0f);
    p.brushApplyMask(APPLY_INCREASE);
    p.process();
    p.setFloatParam(FLOAT_BRUSH_STRENGTH, 1.5f);
    p.brushApplyMask(APPLY_INCREASE);
    const uint64_t before = GpuOps::counters().texelsWritten;
    p.process();
    const uint64_t written = GpuOps::counters().texelsWritten - before;
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, uint64_t(width) * height) << "every pass of the apply stays near the mask";
    expectResultAsIfRebuilt("second apply");
}

// After a compression-mode commit the committed scales may lie outside the range the
// scale programs keep; applies then draw everywhere, and still match a full rebuild.
TEST_P(ApplyRegionTest, CompressionCommitsKeepTheResultExact) {
    load(80, 64);
    p.setIntParam(INT_COMPRESSION_MODE, 1);
    p.setFloatParam(FLOAT_CONTRAST_COMPRESSION, 1.0f);
    p.setFloatParam(FLOAT_BAND_SCALE_MIN, 1.0f);
    p.setFloatParam(FLOAT_BAND_SCALE_MAX, 32.0f);
    paint(40.0f, 32.0f, 20.0f);
    p.setFloatParam(FLOAT_BRUSH_STRENGTH, 6.0f);
    p.brushApplyMask(APPLY_INCREASE);
    p.brushClearMask(MASK_COMMIT);
    p.process();
    p.setIntParam(INT_COMPRESSION_MODE, 0);
    p.brushClearMask(MASK_DISCARD);
    paint(10.0f, 10.0f, 4.0f);
    p.setFloatParam(FLOAT_BRUSH_STRENGTH, 1.0f);
    p.brushApplyMask(APPLY_INCREASE);
    p.process();
    expectResultAsIfRebuilt("plain apply after a compression commit");
}

INSTANTIATE_TEST_SUITE_P(, ApplyRegionTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "float32" : "float16");
                         });

}  // namespace
