// Batched passes: the band sum over several bands a pass and the scale programs into
// several bands a pass give the very bytes of one pass per band, for every split of
// the terms over passes, and draw far fewer passes.
#include <cstring>
#include <string>
#include <tuple>

#include "common/eager_fills.h"
#include "paint_fixture.h"
#include "processor_fixture.h"

namespace {

// One step of an edit session, carried out on both Processors.
struct Step {
    const char* name;
    void (*run)(Processor&, int width, int height);
};

void paintAndIncrease(Processor& p, int w, int h) {
    p.brushAddToMask(BRUSH_PAINT, w * 0.4f, h * 0.5f, w * 0.2f, 0.5f, 1.0f);
    p.brushAddToMask(BRUSH_PAINT, w * 0.6f, h * 0.4f, w * 0.2f, 0.5f, 1.0f);
    p.setFloatParam(FLOAT_BAND_SCALE_MIN, 2.0f);
    p.setFloatParam(FLOAT_BAND_SCALE_MAX, 64.0f);
    p.brushApplyMask(APPLY_INCREASE);
}
void decreaseOtherBands(Processor& p, int, int) {
    p.setFloatParam(FLOAT_BAND_SCALE_MIN, 1.0f);
    p.setFloatParam(FLOAT_BAND_SCALE_MAX, 3.0f);
    p.brushApplyMask(APPLY_DECREASE);
}
// Scales at the top of the half range: the sums overflow and are held at 65504.
void hugeStrength(Processor& p, int, int) {
    p.setFloatParam(FLOAT_BAND_SCALE_MIN, 1.0f);
    p.setFloatParam(FLOAT_BAND_SCALE_MAX, 4096.0f);
    p.setFloatParam(FLOAT_BRUSH_STRENGTH, 1e5f);
    p.brushApplyMask(APPLY_INCREASE);
}
void commitAndRestore(Processor& p, int w, int h) {
    p.setFloatParam(FLOAT_BRUSH_STRENGTH, 1.0f);
    p.brushClearMask(MASK_COMMIT);
    p.brushAddToMask(BRUSH_PAINT, w * 0.5f, h * 0.5f, w * 0.3f, 0.3f, 0.7f);
    p.brushApplyMask(APPLY_RESTORE);
}
void discardAndApplyElsewhere(Processor& p, int w, int h) {
    p.brushClearMask(MASK_DISCARD);
    p.brushAddToMask(BRUSH_PAINT, w * 0.2f, h * 0.8f, w * 0.1f, 0.5f, 1.0f);
    p.brushApplyMask(APPLY_INCREASE);
}

const Step steps[] = {
    {"input", nullptr},
    {"paint and increase", paintAndIncrease},
    {"decrease other bands", decreaseOtherBands},
    {"huge strength", hugeStrength},
    {"commit and restore", commitAndRestore},
    {"discard and apply elsewhere", discardAndApplyElsewhere},
};

// (width, height, HDR input, terms per band-sum pass at most: 0 for the device's room,
// 32-bit storage)
using Case = std::tuple<int, int, bool, int, bool>;

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    const Case& c = info.param;
    return std::to_string(std::get<0>(c)) + "x" + std::to_string(std::get<1>(c)) +
           (std::get<2>(c) ? "_hdr" : "_ldr") + "_terms" + std::to_string(std::get<3>(c)) +
           (std::get<4>(c) ? "_float32" : "_float16");
}

class BatchedPasses : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { ASSERT_TRUE(GpuOps::init(0)) << "no OpenGL device"; }

    static bool loadInto(Processor& p, int w, int h, bool hdr) {
        if (!hdr) {
            const std::vector<uint8_t> pixels = proc_test::patternImage(w, h);
            return p.setLdrImage(pixels.data(), w, h);
        }
        // A range of about 10^18: sums far from 1 and partial sums in the tiny steps.
        const std::string path = proc_test::writeFile(
            "batched_" + std::to_string(w) + "x" + std::to_string(h) + ".hdr",
            radiance::file(w, h, proc_test::rgbePattern(w, h, 100, 160), true));
        return p.loadHdrImage(path.c_str());
    }
};

TEST_P(BatchedPasses, GiveTheBytesOfOnePassPerBand) {
    const auto [w, h, hdr, limit, storage32] = GetParam();
    Processor batched;
    Processor reference;
    reference.batching.enabled = false;
    batched.setIntParam(INT_STORAGE_32BIT, storage32);
    reference.setIntParam(INT_STORAGE_32BIT, storage32);
    batched.batching.sumTermLimit = limit;
    std::vector<uint8_t> shownBatched(size_t(w) * h * 4), shownReference(shownBatched.size());

    for (const Step& step : steps) {
        if (step.run) {
            step.run(batched, w, h);
            step.run(reference, w, h);
        } else {
            ASSERT_TRUE(loadInto(batched, w, h, hdr));
            ASSERT_TRUE(loadInto(reference, w, h, hdr));
            ASSERT_EQ(static_cast<GpuArray*>(batched.resultLuminance)->format(), storage32 ? Float32x1 : Float16x1);
            ASSERT_TRUE(batched.batchedSumsAgree()) << "this device's band sums differ from the chain's";
        }
        batched.process();
        reference.process();
        EXPECT_EQ(readAllBytes(batched.resultLuminance), readAllBytes(reference.resultLuminance)) << step.name;
        for (int i = 0; i < batched.bandCount; ++i)
            EXPECT_EQ(readAllBytes(batched.currentScales->arrays[i]), readAllBytes(reference.currentScales->arrays[i]))
                << step.name << ", band " << i;
        batched.renderColor(shownBatched.data());
        reference.renderColor(shownReference.data());
        EXPECT_EQ(shownBatched, shownReference) << step.name;
    }
}

INSTANTIATE_TEST_SUITE_P(, BatchedPasses,
                         ::testing::Values(Case{96, 80, false, 0, false}, Case{96, 80, true, 0, false},
                                           Case{96, 80, true, 1, false}, Case{96, 80, false, 2, false},
                                           Case{61, 37, true, 3, false}, Case{640, 480, true, 0, false},
                                           Case{640, 480, false, 4, false}, Case{96, 80, true, 0, true},
                                           Case{61, 37, true, 3, true}, Case{640, 480, false, 4, true}),
                         caseName);

class BatchedPassCounts : public EditTest {};

// Bands 4 to 64 of a 640x480 image (8 in all): five scale programs in two passes, the
// sum of their five terms in one; the chain draws one pass per band for both. Without the device's
// agreement the chain is used.
TEST_F(BatchedPassCounts, AnApplyDrawsTheScalesFourBandsAPassAndTheSumInOne) {
    // The apply's own passes, without the fills of the input held back until it.
    const ScopedEagerFills eager;
    load(640, 480);
    ASSERT_EQ(p.bandCount, 8);
    p.setFloatParam(FLOAT_BAND_SCALE_MIN, 4.0f);
    p.setFloatParam(FLOAT_BAND_SCALE_MAX, 64.0f);
    paint(300.0f, 200.0f, 40.0f);
    process();
    // Without the decomposition and bands the first apply makes, and the device's
    // one check of the batched sum.
    p.decomposition->requireAll();
    ASSERT_TRUE(p.batchedSumsAgree());
    ASSERT_TRUE(p.brushApplyMask(APPLY_INCREASE));
    // And, at this first edit of the input, the copy that gives the result storage of its
    // own (until then it shows the normalised log luminance).
    EXPECT_EQ(process(), 2u + 1u + 1u);

    // The sum has a term for each of the five scaled bands only.
    p.batching.sumCheck[1] = -1;
    p.setFloatParam(FLOAT_BRUSH_STRENGTH, 2.0f);
    p.brushApplyMask(APPLY_INCREASE);
    EXPECT_EQ(process(), 2u + 5u) << "the sum falls back to one pass per band";

    p.batching.enabled = false;
    p.setFloatParam(FLOAT_BRUSH_STRENGTH, 3.0f);
    p.brushApplyMask(APPLY_INCREASE);
    EXPECT_EQ(process(), 5u + 5u);
}

}  // namespace
