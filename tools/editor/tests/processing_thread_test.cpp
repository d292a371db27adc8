// The processing thread with the real library: opening, parameter changes reaching
// the script, undo by replay, and saving.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <cstdlib>
#include <functional>
#include <random>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "brush_input.h"
#include "common/child_process.h"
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
    // Leaves the worker with a textured PNG open and its first rendering done. The ASSERT macros
    // return from this helper only, so a caller must look at HasFatalFailure before it goes on.
    void openInput() {
        ASSERT_FALSE(dir.path().empty());
        input = dir.path() / "in.png";
        const auto rgba = editortest::texturedImage(kWidth, kHeight);
        std::string error;
        ASSERT_TRUE(cli::writeOutputImage(input, rgba.data(), kWidth, kHeight, false, error)) << error;
        // params is still the default set here, so the values that the test later changes and
        // sends differ from what the worker holds.
        worker.start(params);
        worker.open(input);
        ASSERT_TRUE(settle());
        ASSERT_TRUE(worker.status().deviceReady);
        ASSERT_EQ(worker.status().width, kWidth);
    }

    // Lets brush input and the worker run until both are idle; false on a timeout.
    bool settle() {
        // The limit covers one settle, not the whole test: a worker that hangs gives a false
        // return instead of a test that never ends.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            // This loop stands in for the input thread. pump may return false while the gate is
            // held or the last batch is unprocessed, so it is tried again each round, and the
            // worker is woken only when something was queued.
            if (brush.pump()) worker.brushQueued();
            // All three conditions are needed: brush events may still wait in the input, a request
            // or parameter change may wait in the worker, and events already handed to the library
            // may not yet have been processed.
            if (brush.idle() && worker.idle() && gate.queuedSinceProcess.load() == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    std::vector<uint8_t> pixels() {
        // The copy keeps its values when the worker later publishes another frame. Before the
        // first rendering the result is empty.
        const auto f = worker.frame();
        return f ? f->pixels : std::vector<uint8_t>{};
    }

    // One stroke across row y, applied and committed.
    void editRow(float y) {
        // Stroke, apply and commit each take their own action number and so make three steps of
        // the history. They are queued together and settled once.
        BrushSettings b;
        b.radius = 6;
        brush.press(BRUSH_PAINT, b, 8.5f, y, ++action);
        for (float x = 10.5f; x < 60.0f; x += 1.0f) brush.drag(b, x, y);
        brush.release();
        brush.apply(APPLY_INCREASE, true, ++action);
        brush.commit(true, ++action);
        ASSERT_TRUE(settle());
    }

    // A small image keeps the many replays quick: 72 x 48 is 3456 pixels, or 13824 bytes in a
    // rendering.
    static constexpr int kWidth = 72;
    static constexpr int kHeight = 48;
    editortest::TempDir dir;
    std::filesystem::path input;
    LibraryParams params;
    LibraryGate gate;
    ScriptRecorder recorder;
    BrushInput brush{gate, recorder};
    // The worker and brush hold references to gate and recorder, so they are declared after them.
    // Members are destroyed in reverse order, which ends the thread while both still exist and
    // before the temporary folder goes.
    ProcessingThread worker{gate, recorder};
    // Incremented before each use, so the first action is 1; 0 is kept for ops that belong to no
    // action.
    ActionId action = 0;
};

TEST_F(ProcessingThreadTest, UndoAndRedoStepByStepReturnToEachEarlierRendering) {
    expectInFreshProcess([this] {
        openInput();
        if (HasFatalFailure()) return;
        BrushSettings b;
        b.radius = 6;
        // frames[k] is the rendering after k steps, and frames[0] the image as opened. Undo and
        // redo are compared with this table.
        std::vector<std::vector<uint8_t>> frames = {pixels()};
        // Every edit is settled before its frame is taken, since otherwise the frame could show an
        // earlier step. The assertion leaves only this lambda, and the frame is then not stored.
        auto step = [&](const std::function<void()>& edit) {
            edit();
            ASSERT_TRUE(settle());
            frames.push_back(pixels());
        };
        auto stroke = [&](float y) {
            brush.press(BRUSH_PAINT, b, 8.5f, y, ++action);
            for (float x = 10.5f; x < 60.0f; x += 1.0f) brush.drag(b, x, y);
            brush.release();
        };
        step([&] {
            params.brushStrength = 4.0f;
            worker.setParams(params, ++action);
        });
        step([&] { stroke(12.5f); });
        step([&] { brush.apply(APPLY_INCREASE, true, ++action); });
        // The commit ends the live apply mode, so the stroke of step 5 only paints the mask and
        // the picture waits for the apply of step 6.
        step([&] { brush.commit(true, ++action); });
        step([&] { stroke(34.5f); });
        step([&] { brush.apply(APPLY_DECREASE, true, ++action); });
        step([&] { stroke(24.5f); });  // applied live
        step([&] {
            params.displayLogMax = 2.0f;
            worker.setParams(params, ++action);
        });
        const size_t n = frames.size() - 1;
        // Eight edits must make exactly eight steps. The stroke of step 7 and the live apply that
        // follows it count as one, otherwise the indices of frames and steps would drift apart.
        ASSERT_EQ(recorder.stepsDone(), n);
        // These two checks show that the apply and the live stroke really change the picture; with
        // equal neighbouring frames the undo checks below would prove little.
        EXPECT_NE(frames[6], frames[5]);
        EXPECT_NE(frames[7], frames[6]);

        // The decrement comes inside the condition because k is unsigned: with n = 8 the body sees
        // 7 down to 0 and the loop then ends without comparing against a negative number.
        for (size_t k = n; k-- > 0;) {
            worker.undo();
            ASSERT_TRUE(settle());
            EXPECT_EQ(pixels(), frames[k]) << "undo to step " << k;
            LibraryParams shown;
            worker.adoptedParams(shown);
            // The range was changed in step 8, so the first undo, at k = 7, already brings back
            // the default. The value is read through adoptedParams because that is how the
            // window's controls learn of it.
            EXPECT_EQ(shown.displayLogMax, k >= 8 ? 2.0f : LibraryParams{}.displayLogMax) << k;
        }
        // One undo more than there are steps is not an error: it leaves a message and the status
        // stays good.
        worker.undo();
        ASSERT_TRUE(settle());
        EXPECT_FALSE(worker.status().error);
        EXPECT_NE(worker.status().message.find("nothing to undo"), std::string::npos);
        // Redo walks the same table upwards, so each step must give the same bytes whether it was
        // reached by editing, by undo or by redo.
        for (size_t k = 1; k <= n; ++k) {
            worker.redo();
            ASSERT_TRUE(settle());
            EXPECT_EQ(pixels(), frames[k]) << "redo to step " << k;
        }
        EXPECT_EQ(recorder.stepsUndone(), 0u);
    });
}

// The window's pixels after any mix of edits, undos and redos equal what
// `lumabrush edit` makes of the saved script: a table of sessions, random but fixed,
// for each way a replay can start: saved edit states with room to spare, with room for
// only a few (released and thinned as the session goes, some replays falling back to
// the older ways), and none (from the last commit or the input).
struct ReplayWays {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must differ between entries.
    const char* name;
    long long undoMemory;  // bytes; a 72 x 48 array of 16-bit storage is 6912
    // Entries with the same seed play the same session, so that only the memory for saved states
    // differs between them.
    unsigned seed;
};

class ProcessingThreadReplays : public ProcessingThreadTest, public ::testing::WithParamInterface<ReplayWays> {};

TEST_P(ProcessingThreadReplays, EveryUndoAndRedoEqualsTheToolsReplayOfTheScript) {
    expectInFreshProcess([this] {
        const ReplayWays ways = GetParam();
        // The budget has to be set before the thread starts, and openInput starts it.
        worker.setUndoMemory(ways.undoMemory);
        openInput();
        if (HasFatalFailure()) return;
        // The generator's numbers are fixed by the standard, but those of the distributions are
        // left to the library, so a seed gives a repeatable session on one platform and perhaps
        // another one elsewhere.
        std::mt19937 random(ways.seed);
        auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
        int checks = 0;
        // Compares two routes to the same state: the picture the editor exports after its own
        // replays, and the one the command-line tool makes from the saved script in a separate
        // process, starting at the input.
        auto check = [&](const std::string& label) {
            ++checks;
            // Every check writes under its own number, so the files of one check are never
            // mistaken for those of another: check 3 uses shown3.png, s3.json and the folder
            // replay3.
            const auto png = dir.path() / ("shown" + std::to_string(checks) + ".png");
            const auto script = dir.path() / ("s" + std::to_string(checks) + ".json");
            worker.exportImage(png);
            worker.saveScript(script);
            ASSERT_TRUE(settle());
            ASSERT_FALSE(worker.status().error) << worker.status().message;
            const auto out = dir.path() / ("replay" + std::to_string(checks));
            const std::string cmd = std::string(LUMABRUSH_CLI_PATH) + " -q edit \"" + script.string() + "\" -o \"" +
                                    out.string() + "\"";
            ASSERT_EQ(testsupport::systemRetryingLeakCheckerCrash(cmd), 0) << cmd;
            cli::LdrImage a, b;
            std::string error;
            ASSERT_TRUE(cli::readLdrImage(png, a, error)) << error;
            // The script's output op is named after the script, and -o puts it in the given
            // folder, so s3.json ends up as replay3/s3.png.
            ASSERT_TRUE(cli::readLdrImage(out / script.filename().replace_extension(".png"), b, error)) << error;
            // Both sides are read back from PNG files, so byte order cannot differ between them.
            // The label lists the edits so far, which is enough to see how a failing session came
            // about.
            EXPECT_EQ(a.rgba, b.rgba) << label << " (check " << checks << ", " << worker.status().message << ")";
        };
        std::string log;
        int fromSaved = 0, fromCommit = 0, fromInput = 0;
        for (int i = 0; i < 36; ++i) {
            // Both ends are included, so there are twelve equally likely values: three draw a
            // stroke, four go to undo and redo, and the other five take one action each.
            const int what = std::uniform_int_distribution<int>(0, 11)(random);
            BrushSettings b;
            b.radius = 3 + static_cast<int>(uniform(0, 8));
            b.softness = uniform(0.1f, 0.9f);
            switch (what) {
                case 0:
                case 1:
                case 2: {
                    // The base row lies between 4 and 44 and the points stray up to 6 from it, so
                    // some can fall just outside the 48 rows and the edges of the image are tried
                    // as well.
                    const float y = uniform(4, kHeight - 4);
                    brush.press(what == 2 ? BRUSH_ERASE : BRUSH_PAINT, b, uniform(0, 20), y, ++action);
                    for (int k = 0; k < 30; ++k) brush.drag(b, uniform(0, kWidth), y + uniform(-6, 6));
                    brush.release();
                    log += what == 2 ? "e" : "s";
                    break;
                }
                case 3: brush.apply(APPLY_INCREASE, uniform(0, 1) < 0.7f, ++action); log += "I"; break;
                case 4: brush.apply(APPLY_DECREASE, true, ++action); log += "D"; break;
                case 5: brush.commit(uniform(0, 1) < 0.8f, ++action); log += "C"; break;
                case 6: brush.discard(++action); log += "X"; break;
                case 7:
                    params.brushStrength = uniform(0.5f, 6.0f);
                    // A halo scale other than 0 and the compression mode are mixed in now and then
                    // because they leave traces in the library that a replay has to reproduce: a
                    // saved state keeps the halo scale of the last apply for this reason.
                    params.haloScale = uniform(0, 1) < 0.3f ? uniform(-0.6f, 0.0f) : 0.0f;
                    params.compressionMode = uniform(0, 1) < 0.15f;
                    params.contrastCompression = uniform(0, 1);
                    worker.setParams(params, ++action);
                    // The action number is not advanced here, so the repeated live apply joins the
                    // parameter change in a single step and one undo takes back both.
                    brush.reapplyLive(action);
                    log += "t";
                    break;
                case 8:
                case 9:
                    // Early in a session there may be nothing to undo, just as redo has nothing to
                    // bring back after a new edit. The message then names no starting point, and
                    // the check still runs on the unchanged state.
                    worker.undo();
                    log += "u";
                    break;
                default:
                    worker.redo();
                    log += "r";
                    break;
            }
            ASSERT_TRUE(settle());
            size_t states = 0;
            long long bytes = 0;
            worker.undoMemory(states, bytes);
            // The two states used last are kept even when they alone exceed the budget, hence the
            // second condition. With 6 x 6912 = 41472 bytes, a third state may stay only if all of
            // them fit.
            EXPECT_TRUE(bytes <= ways.undoMemory || states <= 2) << bytes << " bytes in " << states << " states";
            if (what >= 8) {
                // The message has to be read before check runs, because the export and the script
                // save replace it with their own.
                const std::string message = worker.status().message;
                fromSaved += message.find("from the saved state") != std::string::npos;
                fromCommit += message.find("from the last commit") != std::string::npos;
                fromInput += message.find("from the input") != std::string::npos;
                check(log);
            }
        }
        // The session may end with edits after its last undo or redo, and these would otherwise go
        // uncompared.
        check(log);
        // Guards against a session that draws hardly any undo or redo and would pass without
        // testing much.
        EXPECT_GE(checks, 6);
        if (ways.undoMemory > 0) {
            // With memory at hand, at least one replay must have started from a saved state;
            // otherwise the entry would only repeat the one without saved states.
            EXPECT_GT(fromSaved, 0) << log;
        } else {
            // Both ways of replaying without saved states were taken.
            EXPECT_EQ(fromSaved, 0) << log;
            EXPECT_GT(fromCommit, 0) << log;
            EXPECT_GT(fromInput, 0) << log;
        }
    });
}

// The prefix is left empty and the generator returns the entry's own name, so a test's name ends
// in, for example, /few_saved_states.
INSTANTIATE_TEST_SUITE_P(, ProcessingThreadReplays,
                         ::testing::Values(ReplayWays{"saved_states", 1ll << 30, 20261221},
                                           ReplayWays{"few_saved_states", 6 * 6912, 20261221},
                                           ReplayWays{"few_saved_states_other_session", 6 * 6912, 7},
                                           ReplayWays{"no_saved_states", 0, 20261221}),
                         [](const ::testing::TestParamInfo<ReplayWays>& info) { return info.param.name; });

TEST_F(ProcessingThreadTest, DiscardShowsTheCommittedStateAtOnce) {
    expectInFreshProcess([this] {
        openInput();
        if (HasFatalFailure()) return;
        editRow(12.5f);
        const std::vector<uint8_t> committed = pixels();
        BrushSettings b;
        b.radius = 6;
        brush.press(BRUSH_PAINT, b, 20.5f, 34.5f, ++action);
        brush.drag(b, 50.5f, 34.5f);
        brush.release();
        brush.apply(APPLY_INCREASE, true, ++action);
        ASSERT_TRUE(settle());
        // Makes sure that the stroke was visible, so that the equality after the discard shows
        // something was taken back.
        ASSERT_NE(pixels(), committed);
        brush.discard(++action);
        ASSERT_TRUE(settle());
        EXPECT_EQ(pixels(), committed);
        // Discard also ends the live mode; a later stroke then waits for an explicit apply.
        EXPECT_EQ(brush.liveMode(), 0);
    });
}

TEST_F(ProcessingThreadTest, ParameterChangesAreRecordedBeforeTheProcessThatUsesThem) {
    expectInFreshProcess([this] {
        openInput();
        if (HasFatalFailure()) return;
        params.saturation = 0.25f;
        params.compressionMode = true;
        worker.setParams(params, ++action);
        ASSERT_TRUE(settle());
        // The order of the ops is the order in which the calls reached the library, so the script
        // shows that both parameters were set before the Process that renders with them.
        const std::vector<cli::Op> ops = recorder.ops();
        ASSERT_EQ(ops.size(), 4u);  // the first process, two sets, process
        EXPECT_EQ(ops[0].kind, cli::OpKind::Process);
        EXPECT_EQ(ops[1].kind, cli::OpKind::Set);
        EXPECT_STREQ(ops[1].param.info->name, "saturation");
        // Set values are compared as floats, the type of the parameter itself; 0.25 has an exact
        // binary form, so equality is sound.
        EXPECT_EQ(static_cast<float>(ops[1].param.value), 0.25f);
        EXPECT_STREQ(ops[2].param.info->name, "compression_mode");
        EXPECT_EQ(ops[3].kind, cli::OpKind::Process);
    });
}

TEST_F(ProcessingThreadTest, SavesPngAndScriptThatTheToolAccepts) {
    expectInFreshProcess([this] {
        openInput();
        if (HasFatalFailure()) return;
        editRow(20.5f);
        // The folder out does not exist yet, so the export has to create it.
        const auto png = dir.path() / "out" / "render.png";
        const auto script = dir.path() / "session.json";
        worker.exportImage(png);
        worker.saveScript(script);
        ASSERT_TRUE(settle());
        ASSERT_FALSE(worker.status().error) << worker.status().message;

        cli::LdrImage saved;
        std::string error;
        ASSERT_TRUE(cli::readLdrImage(png, saved, error)) << error;
        // The frame is taken after the export and the script save have settled, so the comparison
        // also shows that neither of them changed the edited picture.
        const std::vector<uint8_t> shown = pixels();
        ASSERT_EQ(saved.rgba.size(), shown.size());
        EXPECT_EQ(saved.rgba, shown);  // an 8-bit input keeps its byte order; alpha is 255 in both

        cli::EditScript parsed;
        ASSERT_TRUE(cli::loadEditScript(script.string(), {}, parsed, error)) << error;
        // The script names its input relative to its own folder, and loading turns that back into
        // the full path.
        EXPECT_EQ(parsed.input, input);
        ASSERT_FALSE(parsed.ops.empty());
        EXPECT_EQ(parsed.ops.back().kind, cli::OpKind::Output);
        EXPECT_EQ(parsed.ops.back().path, dir.path() / "session.png");
        // A Process must stand right before the output, so that the tool writes a picture with
        // every edit in it.
        EXPECT_EQ(parsed.ops[parsed.ops.size() - 2].kind, cli::OpKind::Process);

        // A failed open has to leave the current image and its size in place, with only the status
        // reporting the error.
        worker.open(dir.path() / "missing.png");
        ASSERT_TRUE(settle());
        EXPECT_TRUE(worker.status().error);
        EXPECT_EQ(worker.status().width, kWidth);  // the previous image stays
    });
}


TEST_F(ProcessingThreadTest, SessionReopensWithItsStepsAndPixels) {
    expectInFreshProcess([this] {
        openInput();
        if (HasFatalFailure()) return;
        // Edits a user makes one after the other, each processed before the next.
        BrushSettings b;
        b.radius = 6;
        for (float y : {12.5f, 34.5f}) {
            brush.press(BRUSH_PAINT, b, 8.5f, y, ++action);
            brush.drag(b, 60.5f, y);
            brush.release();
            ASSERT_TRUE(settle());
            brush.apply(APPLY_INCREASE, true, ++action);
            ASSERT_TRUE(settle());
            brush.commit(true, ++action);
            ASSERT_TRUE(settle());
        }
        const std::vector<uint8_t> edited = pixels();
        // Six steps: stroke, apply and commit for each of the two rows.
        const size_t steps = recorder.stepsDone();
        // The script goes into a subfolder so that the relative path to the input has to climb one
        // level, which the text search below looks for.
        const auto script = dir.path() / "sessions" / "s.json";
        worker.saveScript(script);
        ASSERT_TRUE(settle());
        ASSERT_FALSE(recorder.unsaved());
        std::ifstream in(script);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("\"input\": \"../in.png\""), std::string::npos) << text.substr(0, 60);

        // Opening an image starts a new history and drops the edits, so the pixels that come back
        // afterwards can only stem from the script.
        worker.open(dir.path() / "in.png");  // another input, then the session again
        ASSERT_TRUE(settle());
        EXPECT_NE(pixels(), edited);
        worker.open(script);
        ASSERT_TRUE(settle());
        ASSERT_FALSE(worker.status().error) << worker.status().message;
        EXPECT_EQ(pixels(), edited);
        // The steps are rebuilt by grouping the ops of the file, and the grouping must give as
        // many steps as the session had when it was saved.
        EXPECT_EQ(recorder.stepsDone(), steps);
        EXPECT_FALSE(recorder.unsaved());
        worker.undo();  // back through the loaded steps
        ASSERT_TRUE(settle());
        EXPECT_EQ(recorder.stepsDone(), steps - 1);
        // The saved position is the last step, so moving back by one already counts as an unsaved
        // change.
        EXPECT_TRUE(recorder.unsaved());
    });
}

TEST_F(ProcessingThreadTest, MaskBeforeAndAutoRangeComeFromTheLibrarysRenderings) {
    expectInFreshProcess([this] {
        openInput();
        if (HasFatalFailure()) return;
        params.saturation = 0.3f;
        worker.setParams(params, ++action);
        ASSERT_TRUE(settle());
        // Taken at saturation 0.3 before any edit; the later rendering of the unedited image is
        // compared with it.
        const std::vector<uint8_t> unedited = pixels();

        // The mask, read back from the mask view: full under the stroke, empty far from it.
        worker.setMaskWanted(true);
        BrushSettings b;
        b.radius = 6;
        b.softness = 0.2f;
        brush.press(BRUSH_PAINT, b, 8.5f, 12.5f, ++action);
        brush.drag(b, 60.5f, 12.5f);
        brush.release();
        brush.apply(APPLY_INCREASE, true, ++action);
        ASSERT_TRUE(settle());
        const auto f = worker.frame();
        ASSERT_EQ(f->mask.size(), static_cast<size_t>(kWidth * kHeight));
        // Pixel (30, 12) has its centre at (30.5, 12.5), exactly on the stroke, while row 40 lies
        // 28 pixels below it, far beyond the radius of 6. The bound of 250 leaves a little room
        // for rounding.
        EXPECT_GE(f->mask[12 * kWidth + 30], 250);
        EXPECT_EQ(f->mask[40 * kWidth + 30], 0);
        EXPECT_NE(pixels(), unedited);
        // Each histogram entry is a share of the pixels, so the entries add up to 1 for any image
        // size.
        float sum = 0.0f;
        for (float v : f->histogram) sum += v;
        EXPECT_NEAR(sum, 1.0f, 1e-4f);

        // The unedited image with the display settings of now: rendered again on request.
        params.saturation = 0.7f;
        worker.setParams(params, ++action);
        // Going to 0.7 and back makes the settings change twice yet end where unedited was taken,
        // so the bytes can be compared directly.
        params.saturation = 0.3f;
        worker.setParams(params, ++action);
        ASSERT_TRUE(settle());
        worker.renderBefore();
        ASSERT_TRUE(settle());
        ASSERT_TRUE(worker.before());
        EXPECT_EQ(worker.before()->pixels, unedited);
        // Rendering the unedited image must not disturb the edited one: the current frame still
        // has to differ from it.
        const std::vector<uint8_t> edited = pixels();
        EXPECT_NE(edited, unedited);

        // Auto range: the display ends at the 0.1 % and 99.9 % points, as one step.
        const size_t steps = recorder.stepsDone();
        worker.autoRange(++action);
        ASSERT_TRUE(settle());
        LibraryParams range;
        worker.adoptedParams(range);
        // Auto range changes both ends of the display range under one action, so the history grows
        // by one step and not by two.
        EXPECT_EQ(recorder.stepsDone(), steps + 1);
        EXPECT_LT(range.displayLogMin, range.displayLogMax);
        EXPECT_GT(range.displayLogMin, -0.1f);  // an 8-bit input spans about 0 to 2.3 in the library's units
        EXPECT_LT(range.displayLogMax, 2.4f);
        worker.setGray(true);
        ASSERT_TRUE(settle());
        const std::vector<uint8_t> gray = pixels();
        size_t white = 0, below = 0;
        // The grey byte of a value 2.3 decades below white at gamma 2.2: 10^-2.3 is about 0.005,
        // its 1/2.2 power about 0.09, and 255 times that rounds to 23. Pixels under 22 count as
        // below the range.
        const int black = static_cast<int>(std::lround(255.0 * std::pow(std::pow(10.0, -2.3), 1 / 2.2)));
        for (size_t i = 0; i < gray.size(); i += 4) {
            white += gray[i] == 255;
            below += gray[i] < black - 1;
        }
        const size_t n = gray.size() / 4;
        // Each end should cut off about 0.1 % of the 3456 pixels, or 3 to 4. The bound is three
        // times that plus one, 3456 x 3 / 1000 + 1 = 11, to allow for coarse percentile steps.
        EXPECT_LE(white, n * 3 / 1000 + 1);
        EXPECT_LE(below, n * 3 / 1000 + 1);
        // Switching to grey takes no action number and makes no step, so this undo reaches the
        // range change.
        worker.undo();  // the range goes back with one undo
        ASSERT_TRUE(settle());
        worker.adoptedParams(range);
        // The test's own params never took over the automatic range, so they still hold the value
        // from before it.
        EXPECT_EQ(range.displayLogMax, params.displayLogMax);
    });
}


// 16-bit and float files open through the float input and render as the command-line
// tool renders them; every export format writes what it says, and none holds an overlay.
TEST_F(ProcessingThreadTest, OpensFloatFilesAndExportsEveryFormat) {
    expectInFreshProcess([this] {
        openInput();
        if (HasFatalFailure()) return;
        worker.setMaskWanted(true);  // the overlays on: exports must not show them
        std::vector<float> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                float* p = &rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
                const float stripes = ((x / 3 + y / 5) % 2) ? 1.6f : 0.6f;
                // Red climbs to 0.02 x 72 x 1.6 = 2.3 at the right edge, so the scene holds values
                // above 1 that an integer file could not keep.
                p[0] = 0.02f * (1 + x) * stripes;
                p[1] = 0.015f * (1 + y) * stripes;
                p[2] = 0.3f * stripes;
                p[3] = 1.0f;
            }
        std::string error;
        const auto exr = dir.path() / "scene.exr";
        ASSERT_TRUE(cli::writeSceneImage(exr, rgba.data(), kWidth, kHeight, {}, {}, error)) << error;
        std::vector<float> unit(rgba.size());
        // The 16-bit PNG covers 0 to 1 only, so the brighter values are cut there; the EXR keeps
        // them.
        for (size_t i = 0; i < rgba.size(); ++i) unit[i] = std::min(rgba[i], 1.0f);
        const auto png16 = dir.path() / "deep.png";
        cli::OutputOptions deep;
        deep.depth = 16;
        ASSERT_TRUE(cli::writeRendering16(png16, unit.data(), kWidth, kHeight, deep, error)) << error;

        for (const auto& in : {exr, png16}) {
            SCOPED_TRACE(in.filename().string());
            worker.open(in);
            ASSERT_TRUE(settle());
            ASSERT_FALSE(worker.status().error) << worker.status().message;
            EXPECT_EQ(worker.status().imageName, in.filename().string());
            const auto ref = dir.path() / (in.stem().string() + "-ref.png");
            // The tool gets the two band scales on its command line while the editor uses those in
            // params, so the comparison below holds only as long as both sides run with the same
            // values.
            const std::string cmd = std::string(LUMABRUSH_CLI_PATH) + " -q render \"" + in.string() + "\" -o \"" +
                                    ref.string() + "\" --set band_scale_min=2 --set band_scale_max=32";
            ASSERT_EQ(testsupport::systemRetryingLeakCheckerCrash(cmd), 0) << cmd;
            const auto shown = dir.path() / (in.stem().string() + "-shown.png");
            worker.exportImage(shown);
            ASSERT_TRUE(settle());
            cli::LdrImage a, b;
            ASSERT_TRUE(cli::readLdrImage(shown, a, error)) << error;
            ASSERT_TRUE(cli::readLdrImage(ref, b, error)) << error;
            EXPECT_EQ(a.rgba, b.rgba) << "the editor renders the file as `lumabrush render` does";
        }

        // An edit with the mask painted, then every format.
        BrushSettings b;
        // deep.png, the last file of the loop, is still the open input, so this edit and all
        // exports below belong to it.
        b.radius = 8;
        brush.press(BRUSH_PAINT, b, 8.5f, 20.5f, ++action);
        brush.drag(b, 60.5f, 20.5f);
        brush.release();
        brush.apply(APPLY_INCREASE, true, ++action);
        ASSERT_TRUE(settle());
        // Without a mask in the frame, the exports could not show that overlays stay out of them.
        ASSERT_FALSE(worker.frame()->mask.empty());
        // depth and floats are what the export is asked for; bits and floatingPoint are what the
        // written file must then report.
        struct Case {
            const char* name;
            int depth;
            bool floats;
            int bits;
            bool floatingPoint;
        };
        const std::vector<Case> cases = {
            {"out.png", 8, false, 8, false},   {"out16.png", 16, false, 16, false}, {"out.jpg", 8, false, 8, false},
            {"out.tif", 8, false, 8, false},   {"out16.tif", 16, false, 16, false}, {"scene.tif", 8, true, 32, true},
            {"half.exr", 8, false, 16, true},  {"float.exr", 8, true, 32, true},
        };
        // The extension decides the kind of file and the options refine it: an EXR holds 16-bit
        // floats even at depth 8, and 32-bit ones when float samples are asked for.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            cli::OutputOptions o;
            o.depth = c.depth;
            o.floatSamples = c.floats;
            worker.exportImage(dir.path() / c.name, o);
            ASSERT_TRUE(settle());
            ASSERT_FALSE(worker.status().error) << worker.status().message;
            cli::ImageFileInfo info;
            ASSERT_TRUE(cli::probeImageFile(dir.path() / c.name, info, error)) << error;
            EXPECT_EQ(info.width, kWidth);
            EXPECT_EQ(info.bitsPerSample, c.bits);
            EXPECT_EQ(info.floatingPoint, c.floatingPoint);
        }
        // The 8-bit PNG is the rendering the window shows under its overlays, red first.
        cli::LdrImage png;
        ASSERT_TRUE(cli::readLdrImage(dir.path() / "out.png", png, error)) << error;
        const std::vector<uint8_t> shown = pixels();
        ASSERT_EQ(png.rgba.size(), shown.size());
        size_t differing = 0;
        // This frame gives blue first, so bytes 0 and 2 change places in the comparison. Alpha is
        // left out.
        for (size_t i = 0; i < shown.size(); i += 4)
            differing += png.rgba[i] != shown[i + 2] || png.rgba[i + 1] != shown[i + 1] || png.rgba[i + 2] != shown[i];
        EXPECT_EQ(differing, 0u);
        // The lambda is called on the spot to build options with a single field changed.
        worker.exportImage(dir.path() / "bad.png", [] {
            cli::OutputOptions o;
            o.floatSamples = true;
            return o;
        }());
        ASSERT_TRUE(settle());
        EXPECT_TRUE(worker.status().error);  // float samples do not suit a PNG
    });
}

}  // namespace
}  // namespace editor
