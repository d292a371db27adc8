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

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

const cli::ParamInfo& param(const char* name) {
    const cli::ParamInfo* info = cli::findParam(name);
    EXPECT_NE(info, nullptr) << name;
    return *info;
}

cli::ParamSetting setting(const char* name, double value) {
    cli::ParamSetting s;
    s.info = &param(name);
    s.value = value;
    return s;
}

TEST(ScriptRecorder, ReadsBackThroughTheToolsParserBitForBit) {
    editortest::TempDir dir;
    const auto input = dir.path() / "in.png";
    std::ofstream(input) << "x";  // the parser only checks that the input can be opened

    LibraryParams initial;
    initial.saturation = 0.7f;
    initial.bandScaleMin = 3.3333333f;
    initial.displayLogMax = 2.30103f;
    initial.showMaskOutline = false;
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
    r.stroke(BRUSH_PAINT, brush, points);
    r.apply(APPLY_INCREASE);
    r.process();
    r.stroke(BRUSH_ERASE, brush, {points[1]});
    r.apply(APPLY_DECREASE);
    r.apply(APPLY_RESTORE);
    r.set(setting("brush_strength", static_cast<double>(2.7182817f)));
    r.set(setting("show_mask", 1));
    r.commit();
    r.discard();
    r.process();

    cli::EditScript parsed;
    std::string error;
    ASSERT_TRUE(cli::parseEditScript("session.json", r.toJson(FORMAT_GRAY, "session.png"), dir.path(), {}, parsed,
                                     error))
        << error;
    EXPECT_EQ(parsed.input, r.input());

    // The params block holds every control's value.
    LibraryParams back;
    for (const cli::ParamSetting& s : parsed.params) ASSERT_TRUE(assign(back, s)) << s.info->name;
    EXPECT_TRUE(changedSettings(initial, back).empty());
    EXPECT_TRUE(sameBits(back.bandScaleMin, 3.3333333f));

    const std::vector<cli::Op> ops = r.ops();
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

TEST(ScriptRecorder, DropLastCommitKeepsEverythingUpToTheCommitBefore) {
    using K = cli::OpKind;
    struct Case {
        const char* name;
        std::vector<K> ops;
        bool dropped;
        std::vector<K> left;
    };
    const BrushSettings brush;
    const std::vector<Case> cases = {
        {"no commit", {K::Process, K::Stroke, K::Apply, K::Process}, false,
         {K::Process, K::Stroke, K::Apply, K::Process}},
        {"one commit", {K::Process, K::Stroke, K::Apply, K::Commit, K::Process}, true, {}},
        {"two commits",
         {K::Process, K::Stroke, K::Apply, K::Commit, K::Process, K::Stroke, K::Apply, K::Commit, K::Process},
         true,
         {K::Process, K::Stroke, K::Apply, K::Commit}},
        {"a discard right behind the commit before stays with it",
         {K::Stroke, K::Commit, K::Discard, K::Process, K::Stroke, K::Commit, K::Discard}, true,
         {K::Stroke, K::Commit, K::Discard}},
        {"uncommitted work after the last commit goes too",
         {K::Stroke, K::Commit, K::Process, K::Stroke, K::Commit, K::Stroke, K::Apply}, true, {K::Stroke, K::Commit}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptRecorder r;
        r.reset("in.png", LibraryParams{});
        for (K k : c.ops) {
            switch (k) {
                case K::Stroke: r.stroke(BRUSH_PAINT, brush, {{1.5f, 2.5f}}); break;
                case K::Apply: r.apply(APPLY_INCREASE); break;
                case K::Commit: r.commit(); break;
                case K::Discard: r.discard(); break;
                default: r.process(); break;
            }
        }
        EXPECT_EQ(r.dropLastCommit(), c.dropped);
        std::vector<K> left;
        for (const cli::Op& op : r.ops()) left.push_back(op.kind);
        EXPECT_EQ(left, c.left);
    }
}

}  // namespace
}  // namespace editor
