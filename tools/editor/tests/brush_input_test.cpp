// Brush input against the real library: thinning, batches that never overrun the
// library's queue, strokes that stay joined across batches, live applies, and the
// gate that keeps batches and Process calls apart.
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "brush_input.h"
#include "editor_test_util.h"
#include "lumabrush.h"

namespace editor {
namespace {

TEST(StrokeThinner, KeepsPointsAtLeastTheSpacingApart) {
    struct Case {
        float x, y;
        bool kept;
    };
    StrokeThinner t;
    t.begin(10.0f, 10.0f);
    const float spacing = thinningSpacing(16);  // 4 pixels
    ASSERT_EQ(spacing, 4.0f);
    const Case cases[] = {
        {11.0f, 10.0f, false}, {13.9f, 10.0f, false}, {14.0f, 10.0f, true},   // exactly the spacing: kept
        {16.0f, 12.0f, false}, {16.9f, 12.9f, true},  {16.9f, 16.8f, false},  // measured from the last kept point
    };
    for (const Case& c : cases) EXPECT_EQ(t.accept(c.x, c.y, spacing), c.kept) << c.x << "," << c.y;
    EXPECT_EQ(thinningSpacing(1), 1.0f);  // never below a pixel
}

class BrushInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(InitLibrary(), 1);
        const auto rgba = editortest::texturedImage(kWidth, kHeight);
        SetInputLDRImage(FORMAT_LDR_INPUT, kWidth, kHeight, rgba.data());
        ASSERT_EQ(GetIntParam(INT_IMAGE_WIDTH), kWidth);
        recorder.reset("in.png", LibraryParams{});
    }

    // What the processing thread does: Process under the gate, recorded.
    void process() {
        std::lock_guard<std::mutex> lock(gate.mutex);
        recorder.process();
        Process(0.0f);
        gate.queuedSinceProcess.store(0);
    }

    // Pumps and processes until the input has nothing left; returns the batch sizes.
    std::vector<int> drain() {
        std::vector<int> batches;
        for (int guard = 0; guard < 1000 && !input.idle(); ++guard) {
            if (input.pump()) batches.push_back(gate.queuedSinceProcess.load());
            process();
        }
        EXPECT_TRUE(input.idle());
        return batches;
    }

    static constexpr int kWidth = 96;
    static constexpr int kHeight = 64;
    LibraryGate gate;
    ScriptRecorder recorder;
    BrushInput input{gate, recorder};
    BrushSettings brush;
    ActionId action = 0;
};

TEST_F(BrushInputTest, LongStrokeGoesInBatchesThatStayJoinedAndWithinTheQueue) {
    brush.radius = 8;  // spacing 2 pixels
    testing::internal::CaptureStderr();
    input.press(BRUSH_PAINT, brush, 4.5f, 4.5f, ++action);
    // 1200 positions 0.25 pixels apart, back and forth across the image: about 150 kept.
    StrokeThinner reference;
    reference.begin(4.5f, 4.5f);
    size_t expectedKept = 1;
    float x = 4.5f, y = 4.5f, dir = 0.25f;
    for (int i = 0; i < 1200; ++i) {
        x += dir;
        if (x > kWidth - 4.0f || x < 4.0f) {
            dir = -dir;
            y += 2.0f;
        }
        input.drag(brush, x, y);
        expectedKept += reference.accept(x, y, thinningSpacing(brush.radius));
    }
    ASSERT_GT(expectedKept, 140u);
    input.release();
    const std::vector<int> batches = drain();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.find("brush queue full"), std::string::npos) << errors;

    ASSERT_GE(batches.size(), 2u);  // so many points cannot go in one batch
    for (int n : batches) EXPECT_LE(n, kMaxEventsPerProcess);

    // Each run after the first starts where the previous one ended; runs and
    // Process calls alternate.
    const std::vector<cli::Op> ops = recorder.ops();
    size_t kept = 0;
    const cli::StrokePoint* last = nullptr;
    for (size_t i = 0; i < ops.size(); ++i) {
        if (ops[i].kind != cli::OpKind::Stroke) continue;
        ASSERT_LT(i + 1, ops.size());
        EXPECT_EQ(ops[i + 1].kind, cli::OpKind::Process);
        const std::vector<cli::StrokePoint>& pts = ops[i].points;
        if (last) {
            EXPECT_EQ(pts.front().x, last->x);
            EXPECT_EQ(pts.front().y, last->y);
        }
        kept += pts.size() - (last ? 1 : 0);
        for (size_t k = 1; k < pts.size(); ++k)
            EXPECT_GE(std::hypot(pts[k].x - pts[k - 1].x, pts[k].y - pts[k - 1].y), 2.0f - 1e-4f);
        last = &pts.back();
    }
    EXPECT_EQ(kept, expectedKept);
}

TEST_F(BrushInputTest, LiveApplyFollowsEveryRunAndNeverQueuesTwoAppliesInARow) {
    input.press(BRUSH_PAINT, brush, 20.5f, 20.5f, ++action);
    input.release();
    input.apply(APPLY_INCREASE, true, ++action);
    drain();
    for (int i = 0; i < 3; ++i) {
        input.press(BRUSH_PAINT, brush, 30.5f + 10 * i, 30.5f, ++action);
        input.drag(brush, 40.5f + 10 * i, 30.5f);
        input.release();
        // An explicit apply right behind the live one would be dropped by the library.
        if (i == 1) input.apply(APPLY_RESTORE, true, ++action);
        drain();
    }
    const std::vector<cli::Op> ops = recorder.ops();
    std::vector<int> applyModes;
    for (size_t i = 0; i < ops.size(); ++i) {
        if (ops[i].kind == cli::OpKind::Apply) applyModes.push_back(ops[i].code);
        if (i > 0 && ops[i].kind == cli::OpKind::Apply) {
            EXPECT_NE(ops[i - 1].kind, cli::OpKind::Apply) << i;
        }
    }
    // The first run comes before any apply; then increase, live increase, the restore
    // in place of the live apply of the second run, then live restore.
    EXPECT_EQ(applyModes, (std::vector<int>{APPLY_INCREASE, APPLY_INCREASE, APPLY_RESTORE, APPLY_RESTORE}));
    EXPECT_EQ(input.liveMode(), APPLY_RESTORE);
    input.commit(true, ++action);
    EXPECT_EQ(input.liveMode(), 0);
    drain();
    const std::vector<cli::Op> after = recorder.ops();
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(after[after.size() - 3].kind, cli::OpKind::Commit);
    EXPECT_EQ(after[after.size() - 2].kind, cli::OpKind::Discard);  // the mask starts afresh
}

TEST_F(BrushInputTest, PumpWaitsWhileProcessHoldsTheGateOrTheLastBatchIsUnprocessed) {
    input.press(BRUSH_PAINT, brush, 10.5f, 10.5f, ++action);
    {
        std::unique_lock<std::mutex> held(gate.mutex);
        bool queued = true;
        std::thread other([&] { queued = input.pump(); });
        other.join();
        EXPECT_FALSE(queued);
        EXPECT_TRUE(recorder.ops().empty());
    }
    EXPECT_TRUE(input.pump());
    input.drag(brush, 30.5f, 10.5f);
    EXPECT_FALSE(input.pump());  // the first batch waits for its Process
    EXPECT_FALSE(input.idle());
    process();
    EXPECT_TRUE(input.pump());
    const std::vector<cli::Op> ops = recorder.ops();
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[2].points.size(), 2u);  // joined to the first point
}

TEST_F(BrushInputTest, ANewInputEndsTheStrokeInTheLibrarysView) {
    input.press(BRUSH_PAINT, brush, 10.5f, 10.5f, ++action);
    input.drag(brush, 30.5f, 10.5f);
    drain();
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.epoch.store(gate.epoch.load() + 1);
        recorder.reset("in.png", LibraryParams{});
    }
    input.drag(brush, 50.5f, 10.5f);
    drain();
    const std::vector<cli::Op> ops = recorder.ops();
    ASSERT_EQ(ops.size(), 2u);
    ASSERT_EQ(ops[0].points.size(), 1u);  // no point carried over from before the new input
    EXPECT_EQ(ops[0].points[0].x, 50.5f);
}

}  // namespace
}  // namespace editor
