// Saved edit states: after a restore, everything that follows (strokes, applies,
// commits, discards, renderings) gives the very bytes that a replay of the session up to
// the saved point gives; a restore that cannot be exact is refused and changes nothing;
// copies are shared and constants cost nothing.
#include <functional>
#include <string>
#include <tuple>

#include "processor/edit_snapshot.h"
#include "processor_fixture.h"

namespace {

using Edit = std::function<void(Processor&, int w, int h)>;

void stroke(Processor& p, int mode, float x0, float y0, float x1, float y1, float r, float softness, float intensity) {
    for (int k = 0; k <= 6; ++k)
        p.brushAddToMask(mode, x0 + (x1 - x0) * k / 6.0f, y0 + (y1 - y0) * k / 6.0f, r, softness, intensity);
    p.brushClearMask(MASK_END_STROKE);
}

// The steps of the sessions; each ends with a Process.
const std::pair<const char*, Edit> kSteps[] = {
    {"paint, increase",
     [](Processor& p, int w, int h) {
         p.setFloatParam(FLOAT_BAND_SCALE_MIN, 2.0f);
         p.setFloatParam(FLOAT_BAND_SCALE_MAX, 32.0f);
         stroke(p, BRUSH_PAINT, w * 0.2f, h * 0.3f, w * 0.7f, h * 0.4f, w * 0.12f, 0.5f, 1.0f);
         p.brushApplyMask(APPLY_INCREASE);
     }},
    {"erase part, decrease other bands",
     [](Processor& p, int w, int h) {
         stroke(p, BRUSH_ERASE, w * 0.4f, h * 0.2f, w * 0.5f, h * 0.6f, w * 0.05f, 0.3f, 0.6f);
         p.setFloatParam(FLOAT_BAND_SCALE_MIN, 1.0f);
         p.setFloatParam(FLOAT_BAND_SCALE_MAX, 4.0f);
         p.brushApplyMask(APPLY_DECREASE);
     }},
    {"commit, discard", [](Processor& p, int, int) {
         p.brushClearMask(MASK_COMMIT);
         p.brushClearMask(MASK_DISCARD);
     }},
    {"paint, restore", [](Processor& p, int w, int h) {
         stroke(p, BRUSH_PAINT, w * 0.5f, h * 0.7f, w * 0.8f, h * 0.5f, w * 0.1f, 0.2f, 0.8f);
         p.brushApplyMask(APPLY_RESTORE);
     }},
    {"half a stroke", [](Processor& p, int w, int h) {
         p.brushAddToMask(BRUSH_PAINT, w * 0.1f, h * 0.9f, w * 0.08f, 0.5f, 1.0f);
         p.brushAddToMask(BRUSH_PAINT, w * 0.3f, h * 0.8f, w * 0.08f, 0.5f, 1.0f);
     }},
    {"rest of the stroke, compression on, increase, commit", [](Processor& p, int w, int h) {
         p.brushAddToMask(BRUSH_PAINT, w * 0.5f, h * 0.85f, w * 0.08f, 0.5f, 1.0f);
         p.brushClearMask(MASK_END_STROKE);
         p.setIntParam(INT_COMPRESSION_MODE, 1);
         p.setFloatParam(FLOAT_CONTRAST_COMPRESSION, 0.6f);
         p.setFloatParam(FLOAT_BRUSH_STRENGTH, 3.0f);
         p.brushApplyMask(APPLY_INCREASE);
         p.brushClearMask(MASK_COMMIT);
     }},
    {"discard under compression, compression off, paint, increase", [](Processor& p, int w, int h) {
         p.brushClearMask(MASK_DISCARD);
         p.setIntParam(INT_COMPRESSION_MODE, 0);
         stroke(p, BRUSH_PAINT, w * 0.1f, h * 0.1f, w * 0.9f, h * 0.2f, w * 0.06f, 0.6f, 1.0f);
         p.brushApplyMask(APPLY_INCREASE);
     }},
};
constexpr int kStepCount = sizeof kSteps / sizeof kSteps[0];

// What follows the restore (and the replay it is compared with): every kind of event.
void continuation(Processor& p, int w, int h) {
    p.setFloatParam(FLOAT_BRUSH_STRENGTH, 2.0f);
    p.setFloatParam(FLOAT_BAND_SCALE_MIN, 2.0f);
    p.setFloatParam(FLOAT_BAND_SCALE_MAX, 16.0f);
    stroke(p, BRUSH_PAINT, w * 0.3f, h * 0.6f, w * 0.6f, h * 0.1f, w * 0.1f, 0.4f, 0.9f);
    p.brushApplyMask(APPLY_INCREASE);
    p.process();
    p.brushClearMask(MASK_COMMIT);
    p.brushClearMask(MASK_DISCARD);
    stroke(p, BRUSH_PAINT, w * 0.7f, h * 0.2f, w * 0.2f, h * 0.9f, w * 0.15f, 0.5f, 1.0f);
    p.brushApplyMask(APPLY_DECREASE);
    p.process();
}

// (width, height, 32-bit storage)
using Case = std::tuple<int, int, bool>;

class EditSnapshotsTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { ASSERT_TRUE(GpuOps::init(0)) << "no OpenGL device"; }

    static void load(Processor& p, int w, int h, bool storage32) {
        p.setIntParam(INT_STORAGE_32BIT, storage32);
        p.setFloatParam(FLOAT_BAND_SCALE_MIN, 0.0f);
        p.setFloatParam(FLOAT_BAND_SCALE_MAX, 0.0f);
        p.setFloatParam(FLOAT_BRUSH_STRENGTH, 1.0f);
        p.setIntParam(INT_COMPRESSION_MODE, 0);
        p.setFloatParam(FLOAT_CONTRAST_COMPRESSION, 0.0f);
        const auto pixels = proc_test::patternImage(w, h);
        ASSERT_TRUE(p.setLdrImage(pixels.data(), w, h));
        p.process();
    }
    // Every array a later step reads or an output shows, and the colour rendering.
    static std::vector<std::vector<uint8_t>> state(Processor& p) {
        std::vector<std::vector<uint8_t>> out = {readAllBytes(p.resultLuminance), readAllBytes(p.brushMask),
                                                 readAllBytes(p.alphaMap), readAllBytes(p.committedAlphaMap)};
        for (ArrayStack* stack : {p.currentScales, p.committedScales})
            for (int i = 0; i < stack->count; ++i) out.push_back(readAllBytes(stack->arrays[i]));
        std::vector<uint8_t> shown(size_t(p.imageWidth()) * p.imageHeight() * 4);
        p.renderColor(shown.data());
        out.push_back(shown);
        return out;
    }
};

TEST_P(EditSnapshotsTest, ARestoredStateContinuesAsAReplayOfTheSessionDoes) {
    const auto [w, h, storage32] = GetParam();
    Processor p;
    EditSnapshots snapshots(p);
    ASSERT_NO_FATAL_FAILURE(load(p, w, h, storage32));
    ASSERT_GE(snapshots.save(0), 0);
    for (int k = 0; k < kStepCount; ++k) {
        kSteps[k].second(p, w, h);
        p.process();
        ASSERT_GE(snapshots.save(k + 1), 0) << kSteps[k].first;
    }
    // Restored in an order that goes back and forth, each followed by new edits.
    for (int k : {3, kStepCount, 0, 5, 1, 4, 2, 6}) {
        SCOPED_TRACE(k == 0 ? std::string("the input") : std::string("after ") + kSteps[k - 1].first);
        Processor replay;
        ASSERT_NO_FATAL_FAILURE(load(replay, w, h, storage32));
        for (int j = 0; j < k; ++j) {
            kSteps[j].second(replay, w, h);
            replay.process();
        }
        // The parameters as the replay has them: a restore leaves them to the host.
        p.live = replay.live;
        ASSERT_TRUE(snapshots.restore(k));
        p.process();
        EXPECT_EQ(state(p), state(replay)) << "right after the restore";
        continuation(p, w, h);
        continuation(replay, w, h);
        EXPECT_EQ(state(p), state(replay)) << "after the edits that follow it";
    }
}

INSTANTIATE_TEST_SUITE_P(, EditSnapshotsTest,
                         ::testing::Values(Case{96, 80, false}, Case{61, 37, false}, Case{96, 80, true},
                                           Case{320, 240, false}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::to_string(std::get<0>(info.param)) + "x" +
                                    std::to_string(std::get<1>(info.param)) +
                                    (std::get<2>(info.param) ? "_float32" : "_float16");
                         });

class EditSnapshotLimits : public proc_test::ProcessorTest {
protected:
    void load(int w, int h) {
        const auto pixels = proc_test::patternImage(w, h);
        setLdr(pixels, w, h);
        p.setFloatParam(FLOAT_BAND_SCALE_MIN, 2.0f);
        p.setFloatParam(FLOAT_BAND_SCALE_MAX, 8.0f);
        p.process();
    }
};

// A changed halo scale rebuilds the decomposition, which no slot holds: the slots saved
// before it are refused (nothing changes), those saved after it restore.
TEST_F(EditSnapshotLimits, ASlotSavedBeforeADecompositionRebuildIsRefused) {
    EditSnapshots snapshots(p);
    load(64, 48);
    stroke(p, BRUSH_PAINT, 10, 10, 50, 30, 8, 0.5f, 1.0f);
    p.brushApplyMask(APPLY_INCREASE);
    p.process();
    ASSERT_GE(snapshots.save(0), 0);
    p.setFloatParam(FLOAT_HALO_SCALE, -0.5f);
    p.brushApplyMask(APPLY_DECREASE);
    p.process();
    ASSERT_GE(snapshots.save(1), 0);
    const std::vector<uint8_t> result = readAllBytes(p.resultLuminance);
    EXPECT_FALSE(snapshots.restore(0));
    EXPECT_EQ(readAllBytes(p.resultLuminance), result);
    EXPECT_TRUE(snapshots.restore(1));
    EXPECT_FALSE(snapshots.restore(2)) << "an empty slot";
    EXPECT_FALSE(snapshots.restore(-1));
    EXPECT_FALSE(snapshots.restore(EditSnapshots::Slots));
    EXPECT_EQ(snapshots.save(EditSnapshots::Slots), -1);
}

TEST_F(EditSnapshotLimits, AnotherImageMakesEverySlotUseless) {
    EditSnapshots snapshots(p);
    EXPECT_EQ(snapshots.save(0), -1) << "no input yet";
    load(64, 48);
    ASSERT_GE(snapshots.save(0), 0);
    load(64, 48);  // the same size: the same arrays, a new image
    EXPECT_FALSE(snapshots.restore(0));
}

// Constants cost nothing, unchanged content is shared, and only what an edit wrote costs
// a copy: right after an input only the result; a stroke with an apply adds the mask,
// the edited bands' current scales and the new result.
TEST_F(EditSnapshotLimits, SlotsHoldOnlyWhatTheEditsWrote) {
    EditSnapshots snapshots(p);
    load(64, 48);
    const long long plane = 64 * 48 * 2;  // one array of 16-bit storage
    EXPECT_EQ(snapshots.save(0), plane) << "the result only";
    EXPECT_EQ(snapshots.save(1), plane) << "the same content again shares the copy";
    stroke(p, BRUSH_PAINT, 10, 10, 50, 30, 8, 0.5f, 1.0f);
    p.brushApplyMask(APPLY_INCREASE);
    p.process();
    int edited = 0;
    for (int i = 0; i < p.bandCount; ++i) edited += p.editRegions.edited(i);
    ASSERT_GT(edited, 0);
    EXPECT_EQ(snapshots.save(2), plane * (1 + 1 + 1 + edited)) << "mask, new result, edited bands";
    EXPECT_EQ(snapshots.release(0), plane * (1 + 1 + 1 + edited)) << "slot 1 still holds the first result";
    EXPECT_EQ(snapshots.release(-1), 0);
}

}  // namespace
