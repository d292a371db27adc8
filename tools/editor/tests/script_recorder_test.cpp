// The recorded script must read back, through the command-line tool's own parser,
// as exactly the calls that the editor made: same order, same float bits.
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "edit_script.h"
#include "editor_test_util.h"
#include "lumabrush.h"
#include "script_recorder.h"

namespace editor {
namespace {

// Compares the bytes because == is too lenient for a round trip: it takes 0.0 and -0.0 as equal,
// and it would never accept a NaN.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

const cli::ParamInfo& param(const char* name) {
    const cli::ParamInfo* info = cli::findParam(name);
    EXPECT_NE(info, nullptr) << name;
    return *info;
}

// Stores the address of the tool's own table entry. The parser's settings point into the same
// table, so the read-back test can compare info pointers instead of names.
cli::ParamSetting setting(const char* name, double value) {
    cli::ParamSetting s;
    s.info = &param(name);
    s.value = value;
    return s;
}

// Records every kind of op once or more, writes the script, parses it and compares op by op with
// what the recorder holds. The initial parameters differ from the defaults, so that a value left
// out of the file cannot go unnoticed.
TEST(ScriptRecorder, ReadsBackThroughTheToolsParserBitForBit) {
    editortest::TempDir dir;
    const auto input = dir.path() / "in.png";
    std::ofstream(input) << "x";  // the parser only checks that the input can be opened

    LibraryParams initial;
    initial.saturation = 0.7f;
    initial.bandScaleMin = 3.3333333f;
    initial.displayLogMax = 2.30103f;
    initial.compressionMode = true;

    // Floats with long decimal expansions, tiny and large magnitudes.
    const std::vector<cli::StrokePoint> points = {
        {0.1f, 0.2f}, {1.0f / 3.0f, 123456.789f}, {1e-7f, -0.5f}, {76.575439453125f, 93.19298553466797f}};
    BrushSettings brush;
    brush.radius = 7;
    brush.softness = 0.3f;
    brush.intensity = 0.9f;

    ScriptRecorder r;
    r.reset(input, initial);
    r.process();
    r.stroke(1, BRUSH_PAINT, brush, points);
    r.apply(1, APPLY_INCREASE);
    r.process();
    r.stroke(2, BRUSH_ERASE, brush, {points[1]});
    r.apply(3, APPLY_DECREASE);
    r.apply(4, APPLY_RESTORE);
    // Widening a float to double is exact, so the setting still carries the float's own bits when
    // it is narrowed again for the comparison.
    r.set(5, setting("brush_strength", static_cast<double>(2.7182817f)));
    r.set(5, setting("compression_mode", 0));
    r.commit(6);
    r.discard(6);
    r.process();

    // The input is written relative to the script's folder, so that both can move.
    const std::string text = r.toJson(FORMAT_GRAY, "session.png", dir.path());
    EXPECT_NE(text.find("\"input\": \"in.png\""), std::string::npos) << text.substr(0, 80);
    cli::EditScript parsed;
    std::string error;
    ASSERT_TRUE(cli::parseEditScript("session.json", text, dir.path(), {}, parsed, error)) << error;
    EXPECT_EQ(parsed.input, r.input());

    // The params block holds every control's value.
    LibraryParams back;
    for (const cli::ParamSetting& s : parsed.params) ASSERT_TRUE(assign(back, s)) << s.info->name;
    // `back` started from the defaults, so every match here was read from the file. The block
    // holds the values at the start of the session: compression_mode is still on in it, although a
    // later set turns it off.
    EXPECT_TRUE(changedSettings(initial, back).empty());
    EXPECT_TRUE(sameBits(back.bandScaleMin, 3.3333333f));

    const std::vector<cli::Op> ops = r.ops();
    // The script has one op more than the recorder, the Output that toJson() appends for the
    // rendering.
    ASSERT_EQ(parsed.ops.size(), ops.size() + 1);
    for (size_t i = 0; i < ops.size(); ++i) {
        SCOPED_TRACE("op " + std::to_string(i));
        const cli::Op& a = ops[i];
        const cli::Op& b = parsed.ops[i];
        ASSERT_EQ(static_cast<int>(a.kind), static_cast<int>(b.kind));
        if (a.kind == cli::OpKind::Stroke || a.kind == cli::OpKind::Apply) {
            EXPECT_EQ(a.code, b.code);
        }
        if (a.kind == cli::OpKind::Stroke) {
            EXPECT_EQ(a.radius, b.radius);
            EXPECT_TRUE(sameBits(a.softness, b.softness));
            EXPECT_TRUE(sameBits(a.intensity, b.intensity));
            ASSERT_EQ(a.points.size(), b.points.size());
            for (size_t k = 0; k < a.points.size(); ++k) {
                EXPECT_TRUE(sameBits(a.points[k].x, b.points[k].x)) << k;
                EXPECT_TRUE(sameBits(a.points[k].y, b.points[k].y)) << k;
            }
        }
        if (a.kind == cli::OpKind::Set) {
            EXPECT_EQ(a.param.info, b.param.info);
            EXPECT_TRUE(sameBits(static_cast<float>(a.param.value), static_cast<float>(b.param.value)));
        }
    }
    const cli::Op& output = parsed.ops.back();
    EXPECT_EQ(output.kind, cli::OpKind::Output);
    EXPECT_EQ(output.code, FORMAT_GRAY);
    EXPECT_EQ(output.path, dir.path() / "session.png");
}

// A history as a string of op letters: s stroke, a apply, c commit, d discard,
// t set, p process; each letter an op of the action given by its digit (0: none).
std::string kinds(const std::vector<cli::Op>& ops) {
    std::string out;
    for (const cli::Op& op : ops) {
        switch (op.kind) {
            case cli::OpKind::Stroke: out += 's'; break;
            case cli::OpKind::Apply: out += 'a'; break;
            case cli::OpKind::Commit: out += 'c'; break;
            case cli::OpKind::Discard: out += 'd'; break;
            case cli::OpKind::Set: out += 't'; break;
            case cli::OpKind::Process: out += 'p'; break;
            case cli::OpKind::Output: out += 'o'; break;
        }
    }
    return out;
}

// Reads the string in pairs, a letter and one digit, so actions go up to 9 and an empty string
// records nothing. A letter without a case of its own is a process, whose digit is ignored.
void record(ScriptRecorder& r, const std::string& script) {
    const BrushSettings brush;
    for (size_t i = 0; i + 1 < script.size(); i += 2) {
        const ActionId a = static_cast<ActionId>(script[i + 1] - '0');
        switch (script[i]) {
            case 's': r.stroke(a, BRUSH_PAINT, brush, {{1.5f, 2.5f}}); break;
            case 'a': r.apply(a, APPLY_INCREASE); break;
            case 'c': r.commit(a); break;
            case 'd': r.discard(a); break;
            case 't': r.set(a, setting("brush_strength", 2.0)); break;
            default: r.process(); break;
        }
    }
}

// Each case records a history, moves through it, records more, and compares the remaining ops and
// both step counts. In the two-redo case four steps become one after three undos and three after
// two redos, which leaves "psapcdpsap" with one step undone. Where the cut falls between two
// strokes of one batch, undoing s2a2 leaves "ps", and the missing process must be added before s3,
// giving "pspsp".
TEST(ScriptRecorder, StepsFollowTheActionsAndUndoRedoMoveBetweenThem) {
    struct Case {
        const char* name;
        const char* recorded;   // letter and action digit per op
        int undos;
        int redos;
        const char* then;       // recorded after the moves
        const char* ops;        // ops() at the end
        size_t done;
        size_t undone;
    };
    const std::vector<Case> cases = {
        {"nothing to undo", "p0", 1, 0, "", "p", 0, 0},
        {"a stroke with its live applies over several batches is one step", "p0s1a1p0s1a1p0", 1, 0, "", "p", 0, 1},
        {"undo stops at the step before", "p0s1a1p0s2a2p0c3d3p0", 1, 0, "", "psapsap", 2, 1},
        {"three undos, two redos", "p0s1a1p0c2d2p0s3a3p0t4p0", 3, 2, "", "psapcdpsap", 3, 1},
        {"redo past the end does nothing", "p0s1p0", 1, 5, "", "psp", 1, 0},
        {"a new step after an undo drops the undone ones", "p0s1p0s2p0s3p0", 2, 0, "s4p0", "pspsp", 2, 0},
        {"events the replay processed at the cut get their process", "p0s1s2a2p0", 1, 0, "s3p0", "pspsp", 2, 0},
        {"the same action later in time is still one step", "p0t1p0t1p0", 1, 0, "", "p", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptRecorder r;
        r.reset("in.png", LibraryParams{});
        record(r, c.recorded);
        for (int i = 0; i < c.undos; ++i) r.undo();
        for (int i = 0; i < c.redos; ++i) r.redo();
        record(r, c.then);
        EXPECT_EQ(kinds(r.ops()), c.ops);
        // The count must agree with the list after undos too, so it may not include ops of undone
        // steps.
        EXPECT_EQ(r.opCount(), r.ops().size());
        EXPECT_EQ(r.stepsDone(), c.done);
        EXPECT_EQ(r.stepsUndone(), c.undone);
    }
}

TEST(ScriptRecorder, UnsavedUntilSavedAndAgainAfterAMove) {
    ScriptRecorder r;
    r.reset("in.png", LibraryParams{});
    r.process();
    EXPECT_FALSE(r.unsaved());  // processes alone change nothing
    record(r, "s1a1p0");
    EXPECT_TRUE(r.unsaved());
    // The saved mark belongs to a place in the history: undo moves away from it, redo returns to
    // it, and a new step leaves it again.
    r.markSaved();
    EXPECT_FALSE(r.unsaved());
    r.undo();
    EXPECT_TRUE(r.unsaved());
    r.redo();
    EXPECT_FALSE(r.unsaved());  // back where it was saved
    record(r, "c2d2p0");
    EXPECT_TRUE(r.unsaved());
}

// Ops from a file carry no action ids, so load() has to find the steps from the ops themselves.
// The second stroke starts at (5,1), where the first ended, and joins it; the one from (1,9) does
// not. The five steps are the joined strokes, the new stroke, its later apply, the two sets, and
// the commit with its discard.
TEST(ScriptRecorder, LoadedScriptGroupsItsOpsIntoTheStepsAUserMade) {
    const BrushSettings brush;
    auto stroke = [&](std::vector<cli::StrokePoint> pts) {
        cli::Op op;
        op.kind = cli::OpKind::Stroke;
        op.code = BRUSH_PAINT;
        op.radius = brush.radius;
        op.softness = brush.softness;
        op.intensity = brush.intensity;
        op.points = std::move(pts);
        return op;
    };
    // Every op gets an apply code, though only an Apply has a use for it here.
    auto simple = [](cli::OpKind k) {
        cli::Op op;
        op.kind = k;
        op.code = APPLY_INCREASE;
        return op;
    };
    cli::Op set = simple(cli::OpKind::Set);
    set.param = setting("brush_strength", 3.0);
    const std::vector<cli::Op> ops = {
        simple(cli::OpKind::Process),
        stroke({{1, 1}, {5, 1}}), simple(cli::OpKind::Apply), simple(cli::OpKind::Process),
        stroke({{5, 1}, {9, 1}}), simple(cli::OpKind::Apply), simple(cli::OpKind::Process),  // goes on: one step
        stroke({{1, 9}, {9, 9}}), simple(cli::OpKind::Process),                              // a new stroke
        simple(cli::OpKind::Apply), simple(cli::OpKind::Process),                            // an apply given later
        set, simple(cli::OpKind::Process), set, simple(cli::OpKind::Process),                // one drag
        simple(cli::OpKind::Commit), simple(cli::OpKind::Discard), simple(cli::OpKind::Process),
        simple(cli::OpKind::Output)};
    ScriptRecorder r;
    r.load("in.png", LibraryParams{}, ops);
    EXPECT_EQ(r.stepsDone(), 5u);
    EXPECT_FALSE(r.unsaved());
    // The closing Output is not part of the history, so no 'o' appears. Each undo then removes a
    // whole step: "cdp" first, then both sets as "tptp", then the separate "ap".
    EXPECT_EQ(kinds(r.ops()), "psapsapspaptptpcdp");
    r.undo();
    EXPECT_EQ(kinds(r.ops()), "psapsapspaptptp");
    r.undo();
    EXPECT_EQ(kinds(r.ops()), "psapsapspap");
    r.undo();
    EXPECT_EQ(kinds(r.ops()), "psapsapsp");
}

}  // namespace
}  // namespace editor
