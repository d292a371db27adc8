// render and edit end to end through the library: decodable outputs of the right
// size, byte orders, the literal replay of scripts (compared with the same calls
// made in-process), long strokes, output paths and parameter overrides.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include <stb/stb_image_write.h>

#include "cli_test_util.h"
#include "common/fresh_process.h"
#include "lumabrush.h"

namespace {

using namespace clitest;

// Size of each generated picture: a raw dump is 192 * 128 * 4 = 98304 bytes, and fixed coordinates
// in the tests assume it, such as row 64 as the middle.
constexpr int kW = 192, kH = 128;

// Each test gets its own temporary folder holding a freshly generated small.hdr. The tool is run
// with that folder as its working directory, so scripts and arguments can use bare names, while
// in-process calls and the helpers need dir / name.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const RunResult r = run(MKSAMPLE_PATH, {"small.hdr", std::to_string(kW), std::to_string(kH)}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    // Tests that call the library in-process leave its parameters at the documented
    // defaults, so that the next test, in any order, starts from them.
    void TearDown() override {
        // The library takes these without a handle, so they are state of the whole process and
        // outlive the fixture. The list covers the parameters set in-process below; a test that
        // sets another one must add it here.
        SetFloatParam(FLOAT_SATURATION, 0.7f);
        SetFloatParam(FLOAT_BRUSH_STRENGTH, 1.0f);
        SetFloatParam(FLOAT_BAND_SCALE_MIN, 0.0f);
        SetFloatParam(FLOAT_BAND_SCALE_MAX, 0.0f);
    }

    // Runs the tool in the test's folder and expects success.
    RunResult ok(const std::vector<std::string>& args) {
        RunResult r = runTool(args, dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r;
    }

    std::vector<uint8_t> rgba(const std::string& name) {
        std::vector<uint8_t> b = readBytes(dir / name);
        EXPECT_EQ(b.size(), static_cast<size_t>(kW) * kH * 4) << name;
        return b;
    }

    Png png(const std::string& name) {
        Png p;
        EXPECT_TRUE(decodePng(dir / name, p)) << name;
        EXPECT_EQ(p.width, kW);
        EXPECT_EQ(p.height, kH);
        EXPECT_EQ(p.channels, 3);
        return p;
    }

    // An 8-bit test picture: red on the left, blue on the right, with texture;
    // written as PNG or, for a .jpg name, as JPEG.
    void writeLdrPicture(const std::string& name) {
        std::vector<uint8_t> rgb(static_cast<size_t>(kW) * kH * 3);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                uint8_t* p = &rgb[(static_cast<size_t>(y) * kW + x) * 3];
                // t stays within 40 to 89, so the 200 of the dominant channel leads the others by
                // at least 111 before rendering.
                const uint8_t t = static_cast<uint8_t>(40 + (x * 13 + y * 7) % 50);
                p[0] = x < kW / 2 ? 200 : t;
                p[1] = t;
                p[2] = x < kW / 2 ? t : 200;
            }
        const std::string path = (dir / name).string();
        const bool jpeg = fs::path(name).extension() == ".jpg";
        ASSERT_NE(jpeg ? stbi_write_jpg(path.c_str(), kW, kH, 3, rgb.data(), 90)
                       : stbi_write_png(path.c_str(), kW, kH, 3, rgb.data(), kW * 3),
                  0);
    }

    // body follows the comma after the input field, so it has to start with a field of its own and
    // must not be empty.
    std::string script(const std::string& body) { return R"({"input": "small.hdr", )" + body + "}"; }

    TempDir dir;
};

TEST_F(EndToEnd, RadiancePngHasRedAndBlueOfTheRawBytesExchanged) {
    ok({"render", "small.hdr", "-o", "a.png"});
    ok({"render", "small.hdr", "-o", "a.rgba"});
    const Png p = png("a.png");
    const std::vector<uint8_t> raw = rgba("a.rgba");
    ASSERT_EQ(p.rgb.size() / 3, raw.size() / 4);
    size_t differentRedBlue = 0;
    for (size_t i = 0; i < p.rgb.size() / 3; ++i) {
        ASSERT_EQ(p.rgb[3 * i + 0], raw[4 * i + 2]) << "pixel " << i;
        ASSERT_EQ(p.rgb[3 * i + 1], raw[4 * i + 1]) << "pixel " << i;
        ASSERT_EQ(p.rgb[3 * i + 2], raw[4 * i + 0]) << "pixel " << i;
        differentRedBlue += raw[4 * i] != raw[4 * i + 2];
    }
    // raw.size() / 40 is 2457, a tenth of the 24576 pixels. A grey picture would pass the loop in
    // either channel order.
    EXPECT_GT(differentRedBlue, raw.size() / 40) << "the picture has colour, so the exchange shows";
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.png", "a.rgba", "small.hdr"}));
}

TEST_F(EndToEnd, RawOutputIsExactlyTheLibraryOutput) {
    // The same calls in-process start, as the tool does, from a fresh library.
    expectInFreshProcess([this] {
        ok({"render", "small.hdr", "-o", "a.rgba", "--set", "saturation=1.2"});
        ASSERT_EQ(InitLibrary(), 1);
        ASSERT_EQ(LoadInputHDR((dir / "small.hdr").c_str()), 1);
        SetFloatParam(FLOAT_SATURATION, 1.2f);
        Process(0.0f);
        std::vector<uint8_t> expected(static_cast<size_t>(kW) * kH * 4);
        GetOutput(FORMAT_COLOR, expected.data());
        EXPECT_EQ(rgba("a.rgba"), expected);
    });
}

TEST_F(EndToEnd, EightBitInputsKeepTheirChannelOrder) {
    for (const std::string input : {"in.png", "in.jpg"}) {
        SCOPED_TRACE(input);
        writeLdrPicture(input);
        ok({"render", input, "-o", "b.png", "--set", "saturation=1"});
        ok({"render", input, "-o", "b.rgba", "--set", "saturation=1"});
        const Png p = png("b.png");
        const std::vector<uint8_t> raw = rgba("b.rgba");
        // Unlike the Radiance case above, PNG and raw bytes agree channel for channel here, with
        // nothing exchanged.
        for (size_t i = 0; i < p.rgb.size() / 3; ++i)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(p.rgb[3 * i + c], raw[4 * i + c]) << "pixel " << i;
        // Row 64 at x = 20 and x = 172, well inside the halves that meet at x = 96. The loop above
        // shows that the two outputs agree; these two pixels show that they agree on the right
        // order.
        const uint8_t* left = &p.rgb[(64 * kW + 20) * 3];
        const uint8_t* right = &p.rgb[(64 * kW + kW - 20) * 3];
        EXPECT_GT(left[0], left[2] + 40) << "red stays red";
        EXPECT_GT(right[2], right[0] + 40) << "blue stays blue";
    }
}

TEST_F(EndToEnd, GrayRenderingHasEqualChannels) {
    ok({"render", "small.hdr", "-o", "g.png", "--gray"});
    const Png p = png("g.png");
    int distinct = 0;
    for (size_t i = 0; i < p.rgb.size(); i += 3) {
        ASSERT_EQ(p.rgb[i], p.rgb[i + 1]);
        ASSERT_EQ(p.rgb[i], p.rgb[i + 2]);
        distinct += p.rgb[i] != p.rgb[0];
    }
    EXPECT_GT(distinct, 0) << "not a flat picture";
}

TEST_F(EndToEnd, ReplayIsTheLiteralSequenceOfLibraryCalls) {
    // The same calls in-process start, as the tool does, from a fresh library.
    expectInFreshProcess([this] {
        writeText(dir / "s.json", script(R"(
            "params": {"band_scale_min": 1, "band_scale_max": 16, "brush_strength": 2},
            "ops": [
              {"op": "stroke", "mode": "paint", "radius": 20, "softness": 0.4, "intensity": 0.8,
               "points": [[40.5, 40.5], [90, 60], [140, 50]]},
              {"op": "apply", "mode": "increase"},
              {"op": "commit"},
              {"op": "stroke", "mode": "erase", "radius": 8, "points": [[90, 60], [100, 62]]},
              {"op": "set", "param": "brush_strength", "value": 5},
              {"op": "apply", "mode": "decrease"},
              {"op": "process"},
              {"op": "output", "format": "gray", "path": "g.rgba"},
              {"op": "output", "format": "color", "path": "c.rgba"}
            ])"));
        ok({"edit", "s.json"});

        ASSERT_EQ(InitLibrary(), 1);
        ASSERT_EQ(LoadInputHDR((dir / "small.hdr").c_str()), 1);
        SetFloatParam(FLOAT_BAND_SCALE_MIN, 1);
        SetFloatParam(FLOAT_BAND_SCALE_MAX, 16);
        SetFloatParam(FLOAT_BRUSH_STRENGTH, 2);
        // One call per point, each with the stroke's own radius, softness and intensity, then one
        // MASK_END_STROKE: three points make four calls. The erase stroke follows the same
        // pattern.
        BrushAddToMask(BRUSH_PAINT, 40.5f, 40.5f, 20, 0.4f, 0.8f);
        BrushAddToMask(BRUSH_PAINT, 90, 60, 20, 0.4f, 0.8f);
        BrushAddToMask(BRUSH_PAINT, 140, 50, 20, 0.4f, 0.8f);
        BrushClearMask(MASK_END_STROKE);
        BrushApplyMask(APPLY_INCREASE);
        BrushClearMask(MASK_COMMIT);
        BrushAddToMask(BRUSH_ERASE, 90, 60, 8, 0.5f, 1.0f);  // the documented defaults
        BrushAddToMask(BRUSH_ERASE, 100, 62, 8, 0.5f, 1.0f);
        BrushClearMask(MASK_END_STROKE);
        // The set op acts at its place in the list: the strength is 2 at the first apply and 5 at
        // the second. Moving it to the params would lose that difference.
        SetFloatParam(FLOAT_BRUSH_STRENGTH, 5);
        BrushApplyMask(APPLY_DECREASE);
        Process(0.0f);
        std::vector<uint8_t> gray(static_cast<size_t>(kW) * kH * 4), color(gray.size());
        GetOutput(FORMAT_GRAY, gray.data());
        GetOutput(FORMAT_COLOR, color.data());
        EXPECT_EQ(rgba("g.rgba"), gray);
        EXPECT_EQ(rgba("c.rgba"), color);

        // And the edit did something: the unedited rendering differs.
        ok({"render", "small.hdr", "-o", "plain.rgba", "--gray"});
        // Rendered with --gray to be comparable with gray. Without this check, a tool and a
        // library that both ignored the edit would still match.
        EXPECT_NE(rgba("plain.rgba"), gray);
    });
}

TEST_F(EndToEnd, OutputBeforeAnyProcessShowsTheUneditedImage) {
    writeText(dir / "s.json", script(R"(
        "params": {"band_scale_min": 1, "band_scale_max": 64, "brush_strength": 3},
        "ops": [
          {"op": "output", "format": "color", "path": "first.rgba"},
          {"op": "stroke", "mode": "paint", "radius": 60, "points": [[96, 64]]},
          {"op": "apply", "mode": "increase"},
          {"op": "process"},
          {"op": "output", "format": "color", "path": "edited.rgba"}
        ])"));
    ok({"edit", "s.json"});
    ok({"render", "small.hdr", "-o", "plain.rgba"});
    // The params block has already set the band scales and a strength of 3, so this also shows
    // that they change nothing in the picture before a stroke is applied.
    EXPECT_EQ(rgba("first.rgba"), rgba("plain.rgba"));
    EXPECT_NE(rgba("edited.rgba"), rgba("plain.rgba"));
}

TEST_F(EndToEnd, StrokeOfThreeHundredPointsIsProcessedWhole) {
    // A thin horizontal stroke across the picture, shown through the mask view:
    // painted pixels come out green (0, 255, 0), the rest grey.
    std::string points;
    for (int i = 0; i < 300; ++i) {
        char buf[48];
        // The last point is 6.5 + 299 * 179 / 299 = 185.5. Points lie about 0.6 pixels apart, far
        // less than the radius of 3, so a gap in the result means lost points. The longest text,
        // with its comma, takes 17 characters of the 48.
        std::snprintf(buf, sizeof buf, "%s[%.3f, 64.5]", i ? ", " : "", 6.5 + i * (179.0 / 299.0));
        points += buf;
    }
    writeText(dir / "s.json", script(R"("params": {"show_mask": 1}, "ops": [
          {"op": "stroke", "mode": "paint", "radius": 3, "softness": 0, "points": [)" + points + R"(]},
          {"op": "process"},
          {"op": "output", "format": "color", "path": "mask.rgba"}])"));
    const RunResult r = ok({"-v", "edit", "s.json"});
    // The two messages work as a pair: no point met a full queue, and the tool ran at least one
    // Process of its own to make room.
    EXPECT_EQ(r.err.find("queue full"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("process (automatic"), std::string::npos) << "300 points need more than one queue";
    const std::vector<uint8_t> m = rgba("mask.rgba");
    // Stays within the ends of the stroke at 6.5 and 185.5 and checks 178 pixels in a row, so that
    // a hole anywhere along it fails.
    for (int x = 7; x <= 184; ++x) {
        const uint8_t* p = &m[(64 * kW + x) * 4];
        EXPECT_LE(p[0], 10) << "x " << x;
        EXPECT_GE(p[1], 245) << "x " << x;
    }
    const uint8_t* off = &m[(20 * kW + 100) * 4];
    EXPECT_EQ(off[0], off[1]) << "unpainted pixels stay grey";
}

TEST_F(EndToEnd, RelativeOutputsGoUnderTheScriptFolderOrTheOutputDir) {
    fs::create_directories(dir / "scripts");
    // The input climbs out of scripts, so it has to be resolved against the script's folder and
    // not against the working directory, which is the parent.
    writeText(dir / "scripts" / "s.json", R"({"input": "../small.hdr", "ops": [
          {"op": "process"},
          {"op": "output", "format": "color", "path": "a.png"},
          {"op": "output", "format": "gray", "path": "deep/er/b.png"},
          {"op": "output", "format": "gray", "path": ")" + (dir / "abs.png").string() + R"("}]})");
    ok({"-q", "edit", "scripts/s.json"});
    EXPECT_TRUE(fs::exists(dir / "scripts" / "a.png"));
    EXPECT_TRUE(fs::exists(dir / "scripts" / "deep" / "er" / "b.png"));
    EXPECT_TRUE(fs::exists(dir / "abs.png"));
    // Removed so that the second run has to write it again; the old file would otherwise satisfy
    // the check that follows.
    fs::remove(dir / "abs.png");

    // out is taken from the working directory, so it lands beside scripts. It moves the relative
    // outputs; the absolute one stays where it was.
    ok({"-q", "edit", "scripts/s.json", "-o", "out"});
    EXPECT_TRUE(fs::exists(dir / "out" / "a.png"));
    EXPECT_TRUE(fs::exists(dir / "out" / "deep" / "er" / "b.png"));
    EXPECT_TRUE(fs::exists(dir / "abs.png"));
    png("out/deep/er/b.png");
    for (const std::string& name : dir.entries())
        EXPECT_EQ(fs::path(name).filename().string().rfind(".", 0), std::string::npos) << "left behind: " << name;
}

TEST_F(EndToEnd, SetArgumentsApplyAfterTheScriptParams) {
    // Saturation 0 makes the colour rendering the grey one.
    writeText(dir / "s.json", script(R"("params": {"saturation": 1}, "ops": [
          {"op": "process"},
          {"op": "output", "format": "color", "path": "c.rgba"},
          {"op": "output", "format": "gray", "path": "g.rgba"}])"));
    ok({"edit", "s.json"});
    // Shows that a saturation of 1 tells the two formats apart. If --set came before the params,
    // the second run would end at 1 again and fail below.
    EXPECT_NE(rgba("c.rgba"), rgba("g.rgba"));
    ok({"edit", "s.json", "--set", "saturation=0"});
    const std::vector<uint8_t> c = rgba("c.rgba"), g = rgba("g.rgba");
    // Alpha, each fourth byte, is left out of the comparison. The bytes are promoted to int before
    // the subtraction, so a negative difference reaches abs intact; 1 allows for rounding.
    for (size_t i = 0; i < c.size(); ++i)
        if (i % 4 != 3) {
            ASSERT_LE(std::abs(c[i] - g[i]), 1) << "byte " << i;
        }
}

TEST_F(EndToEnd, QuietPrintsNothingAndVerboseTimesEachStep) {
    const RunResult q = ok({"-q", "render", "small.hdr", "-o", "q.png"});
    EXPECT_EQ(q.out, "");
    EXPECT_EQ(q.err.find("wrote"), std::string::npos) << q.err;
    EXPECT_EQ(q.err.find("stonits"), std::string::npos) << q.err;

    const RunResult v = ok({"-v", "render", "small.hdr", "-o", "v.png"});
    EXPECT_EQ(v.out, "");
    for (const char* step : {"init: ", "load: ", "decompose: ", "process: ", "output: render "})
        EXPECT_NE(v.err.find(step), std::string::npos) << step << " in " << v.err;
}

TEST_F(EndToEnd, WithoutADeviceOneClearErrorAndNoOutput) {
    // An EGL vendor list that names no vendor: no display, InitLibrary returns 0.
    writeText(dir / "s.json", script(R"("ops": [{"op": "output", "format": "color", "path": "o.png"}])"));
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"render", "small.hdr", "-o", "o.png"}, {"edit", "s.json"}, {"info", "small.hdr"}}) {
        const RunResult r = run(LUMABRUSH_CLI_PATH, args, dir.path(), {"__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json"});
        EXPECT_EQ(r.exitCode, 1) << args[0];
        // Takes the last line. size() - 2 steps over the final newline: for "a\nb\n" the search
        // starts at index 2, finds index 1 and keeps "b\n". With a single line, npos + 1 wraps to
        // 0 and the whole text is kept.
        const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
        EXPECT_EQ(last.rfind("lumabrush: cannot initialise the GPU device", 0), 0u) << r.err;
        EXPECT_FALSE(fs::exists(dir / "o.png"));
        EXPECT_EQ(r.out, "");
    }
}

TEST(Examples, EveryExampleScriptRunsOnTheBundledSample) {
    TempDir dir;
    int scripts = 0;
    for (const auto& e : fs::directory_iterator(fs::path(LUMABRUSH_SOURCE_DIR) / "examples")) {
        if (e.path().extension() != ".json") continue;
        ++scripts;
        // Each script gets an output folder named after its stem, so equal output names in two
        // examples do not overwrite each other.
        const RunResult r = runTool({"-q", "edit", e.path().string(), "--input", LUMABRUSH_SAMPLE_PATH, "-o",
                                     (dir / e.path().stem().string()).string()});
        EXPECT_EQ(r.exitCode, 0) << e.path() << ": " << r.err;
    }
    // Guards against a folder without scripts, with which the loop would pass without running
    // anything.
    EXPECT_GE(scripts, 3);
    int pictures = 0;
    for (const std::string& name : dir.entries()) {
        if (fs::path(name).extension() != ".png") continue;
        Png p;
        ASSERT_TRUE(decodePng(dir / name, p)) << name;
        EXPECT_EQ(p.width, 768);
        EXPECT_EQ(p.height, 512);
        ++pictures;
    }
    // A total and not a count per script: a script with two pictures can hide one with none.
    EXPECT_GE(pictures, scripts);
}

TEST(SharedPhotograph, RendersTheWorkshop) {
    const fs::path photo = fs::path(LUMABRUSH_SHARED_DIR) / "samples" / "workshop_512x256.hdr";
    // The shared samples are optional; where they are absent the test is reported as skipped, not
    // as failed or passed.
    if (!fs::exists(photo)) GTEST_SKIP() << "no shared samples at " << photo;
    TempDir dir;
    const RunResult r = runTool({"render", photo.string(), "-o", "w.png"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Png p;
    ASSERT_TRUE(decodePng(dir / "w.png", p));
    EXPECT_EQ(p.width, 512);
    EXPECT_EQ(p.height, 256);
}

}  // namespace
