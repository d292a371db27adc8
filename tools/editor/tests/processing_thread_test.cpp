// The processing thread with the real library: opening, parameter changes reaching
// the script, undo by replay, and saving.
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "brush_input.h"
#include "common/fresh_process.h"
#include "edit_script.h"
#include "editor_test_util.h"
#include "image_file.h"
#include "lumabrush.h"
#include "processing_thread.h"

namespace editor {
namespace {

// The library's GL context belongs to the first thread that brings the device up, and
// that must be the worker's: each test runs in a fresh process (the other tests of this
// program use the library from the main thread) and opens its input there first.
class ProcessingThreadTest : public ::testing::Test {
protected:
    void openInput() {
        ASSERT_FALSE(dir.path().empty());
        input = dir.path() / "in.png";
        const auto rgba = editortest::texturedImage(kWidth, kHeight);
        std::string error;
        ASSERT_TRUE(cli::writeOutputImage(input, rgba.data(), kWidth, kHeight, false, error)) << error;
        worker.start(params);
        worker.open(input);
        ASSERT_TRUE(settle());
        ASSERT_TRUE(worker.status().deviceReady);
        ASSERT_EQ(worker.status().width, kWidth);
    }

    // Lets brush input and the worker run until both are idle; false on a timeout.
    bool settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (brush.pump()) worker.brushQueued();
            if (brush.idle() && worker.idle() && gate.queuedSinceProcess.load() == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    std::vector<uint8_t> pixels() {
        const auto f = worker.frame();
        return f ? f->pixels : std::vector<uint8_t>{};
    }

    // One stroke across row y, applied and committed.
    void editRow(float y) {
        BrushSettings b;
        b.radius = 6;
        brush.press(BRUSH_PAINT, b, 8.5f, y);
        for (float x = 10.5f; x < 60.0f; x += 1.0f) brush.drag(b, x, y);
        brush.release();
        brush.apply(APPLY_INCREASE, true);
        brush.commit(true);
        ASSERT_TRUE(settle());
    }

    static constexpr int kWidth = 72;
    static constexpr int kHeight = 48;
    editortest::TempDir dir;
    std::filesystem::path input;
    LibraryParams params;
    LibraryGate gate;
    ScriptRecorder recorder;
    BrushInput brush{gate, recorder};
    ProcessingThread worker{gate, recorder};
};

TEST_F(ProcessingThreadTest, UndoReplaysToTheStateOfTheCommitBefore) {
    expectInFreshProcess([this] {
        openInput();
        if (HasFatalFailure()) return;
        params.brushStrength = 4.0f;
        worker.setParams(params);
        ASSERT_TRUE(settle());
        const std::vector<uint8_t> unedited = pixels();

        editRow(12.5f);
        const std::vector<uint8_t> first = pixels();
        EXPECT_NE(first, unedited);
        editRow(34.5f);
        const std::vector<uint8_t> second = pixels();
        EXPECT_NE(second, first);
        EXPECT_EQ(recorder.commitCount(), 2u);

        worker.undo();
        ASSERT_TRUE(settle());
        EXPECT_EQ(pixels(), first);
        EXPECT_EQ(recorder.commitCount(), 1u);

        worker.undo();
        ASSERT_TRUE(settle());
        EXPECT_EQ(pixels(), unedited);  // the strength set before the edits stays
        EXPECT_EQ(recorder.commitCount(), 0u);

        worker.undo();
        ASSERT_TRUE(settle());
        EXPECT_TRUE(worker.status().error);
        EXPECT_NE(worker.status().message.find("nothing to undo"), std::string::npos);
        EXPECT_EQ(pixels(), unedited);
    });
}

TEST_F(ProcessingThreadTest, DiscardShowsTheCommittedStateAtOnce) {
    expectInFreshProcess([this] {
        openInput();
        if (HasFatalFailure()) return;
        editRow(12.5f);
        const std::vector<uint8_t> committed = pixels();
        BrushSettings b;
        b.radius = 6;
        brush.press(BRUSH_PAINT, b, 20.5f, 34.5f);
        brush.drag(b, 50.5f, 34.5f);
        brush.release();
        brush.apply(APPLY_INCREASE, true);
        ASSERT_TRUE(settle());
        ASSERT_NE(pixels(), committed);
        brush.discard();
        ASSERT_TRUE(settle());
        EXPECT_EQ(pixels(), committed);
        EXPECT_EQ(brush.liveMode(), 0);
    });
}

TEST_F(ProcessingThreadTest, ParameterChangesAreRecordedBeforeTheProcessThatUsesThem) {
    expectInFreshProcess([this] {
        openInput();
        if (HasFatalFailure()) return;
        params.saturation = 0.25f;
        params.showMask = true;
        worker.setParams(params);
        ASSERT_TRUE(settle());
        const std::vector<cli::Op> ops = recorder.ops();
        ASSERT_EQ(ops.size(), 4u);  // the first process, two sets, process
        EXPECT_EQ(ops[0].kind, cli::OpKind::Process);
        EXPECT_EQ(ops[1].kind, cli::OpKind::Set);
        EXPECT_STREQ(ops[1].param.info->name, "saturation");
        EXPECT_EQ(static_cast<float>(ops[1].param.value), 0.25f);
        EXPECT_STREQ(ops[2].param.info->name, "show_mask");
        EXPECT_EQ(ops[3].kind, cli::OpKind::Process);
    });
}

TEST_F(ProcessingThreadTest, SavesPngAndScriptThatTheToolAccepts) {
    expectInFreshProcess([this] {
        openInput();
        if (HasFatalFailure()) return;
        editRow(20.5f);
        const auto png = dir.path() / "out" / "render.png";
        const auto script = dir.path() / "session.json";
        worker.savePng(png);
        worker.saveScript(script);
        ASSERT_TRUE(settle());
        ASSERT_FALSE(worker.status().error) << worker.status().message;

        cli::LdrImage saved;
        std::string error;
        ASSERT_TRUE(cli::readLdrImage(png, saved, error)) << error;
        const std::vector<uint8_t> shown = pixels();
        ASSERT_EQ(saved.rgba.size(), shown.size());
        EXPECT_EQ(saved.rgba, shown);  // an 8-bit input keeps its byte order; alpha is 255 in both

        cli::EditScript parsed;
        ASSERT_TRUE(cli::loadEditScript(script.string(), {}, parsed, error)) << error;
        EXPECT_EQ(parsed.input, input);
        ASSERT_FALSE(parsed.ops.empty());
        EXPECT_EQ(parsed.ops.back().kind, cli::OpKind::Output);
        EXPECT_EQ(parsed.ops.back().path, dir.path() / "session.png");
        EXPECT_EQ(parsed.ops[parsed.ops.size() - 2].kind, cli::OpKind::Process);

        worker.open(dir.path() / "missing.png");
        ASSERT_TRUE(settle());
        EXPECT_TRUE(worker.status().error);
        EXPECT_EQ(worker.status().width, kWidth);  // the previous image stays
    });
}

}  // namespace
}  // namespace editor
