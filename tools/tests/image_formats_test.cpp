// Image files through the tool: every input format, written by OpenImageIO at test
// time, renders exactly like the same pixels handed to the library directly; outputs
// have the depth they claim when OpenImageIO reads them back; bad files get one line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include <OpenImageIO/imageio.h>
#include <stb/stb_image.h>

#include "cli_test_util.h"
#include "lumabrush.h"

namespace {

using namespace clitest;
namespace oiio = OIIO;

constexpr int kW = 64, kH = 48;

// A linear scene of about six decades with colour and detail, R, G, B floats.
std::vector<float> scene() {
    std::vector<float> px(static_cast<size_t>(kW) * kH * 3);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const float base = std::pow(10.0f, -3.0f + 6.0f * x / (kW - 1)) * (1.0f + 0.3f * std::sin(0.9f * y));
            float* p = &px[(static_cast<size_t>(y) * kW + x) * 3];
            p[0] = base * (1.0f + 0.5f * ((x + y) % 3 == 0));
            p[1] = base * 0.8f;
            p[2] = base * (0.4f + 0.05f * (y % 7));
        }
    return px;
}

// The scene as display values in [0, 1] (for integer files).
std::vector<float> display(const std::vector<float>& linear) {
    std::vector<float> out(linear.size());
    for (size_t i = 0; i < linear.size(); ++i) out[i] = std::min(1.0f, std::log10(1.0f + linear[i] * 9.0f) / 3.0f);
    return out;
}

// Writes rgb floats (3 a pixel) with channels of them (1: the first, 4: alpha 0.5 added).
void writeImage(const fs::path& path, const std::vector<float>& rgb, int channels, oiio::TypeDesc type) {
    std::vector<float> data(static_cast<size_t>(kW) * kH * channels);
    for (size_t i = 0; i < static_cast<size_t>(kW) * kH; ++i)
        for (int c = 0; c < channels; ++c) data[i * channels + c] = c < 3 ? rgb[i * 3 + (channels == 1 ? 0 : c)] : 0.5f;
    oiio::ImageSpec header(kW, kH, channels, type);
    if (channels == 1) header.channelnames = {"Y"};
    auto out = oiio::ImageOutput::create(path.string());
    ASSERT_TRUE(out) << path;
    ASSERT_TRUE(out->open(path.string(), header)) << out->geterror();
    ASSERT_TRUE(out->write_image(oiio::TypeDesc::FLOAT, data.data())) << out->geterror();
    ASSERT_TRUE(out->close());
}

// What the file stores, as floats (OpenImageIO's conversion of its samples), and its header.
std::vector<float> readBack(const fs::path& path, oiio::ImageSpec& header) {
    oiio::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);  // the samples as stored, alpha not multiplied in
    auto in = oiio::ImageInput::open(path.string(), &config);
    EXPECT_TRUE(in) << path;
    if (!in) return {};
    header = in->spec();
    std::vector<float> data(static_cast<size_t>(header.width) * header.height * header.nchannels);
    EXPECT_TRUE(in->read_image(0, 0, 0, header.nchannels, oiio::TypeDesc::FLOAT, data.data()));
    in->close();
    return data;
}

float srgbToLinear(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }

std::vector<uint8_t> renderInProcess() {
    Process(0.0f);
    std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 4);
    GetOutput(FORMAT_COLOR, out.data());
    return out;
}

struct InputCase {
    const char* name;
    const char* file;
    int channels;
    oiio::TypeDesc type;
    bool integer;         // display values, sRGB-encoded
    const char* depth;    // info's depth line
};

const InputCase kInputs[] = {
    {"exr_half_rgb", "in.exr", 3, oiio::TypeDesc::HALF, false, "16-bit half float"},
    {"exr_float_rgba", "in.exr", 4, oiio::TypeDesc::FLOAT, false, "32-bit float"},
    {"exr_half_y", "in.exr", 1, oiio::TypeDesc::HALF, false, "16-bit half float"},
    {"tiff_float", "in.tif", 3, oiio::TypeDesc::FLOAT, false, "32-bit float"},
    {"tiff_16", "in.tif", 3, oiio::TypeDesc::UINT16, true, "16-bit"},
    {"png_16", "in.png", 3, oiio::TypeDesc::UINT16, true, "16-bit"},
    {"png_16_gray", "in.png", 1, oiio::TypeDesc::UINT16, true, "16-bit"},
    {"tiff_8", "in.tif", 3, oiio::TypeDesc::UINT8, true, "8-bit"},
    {"png_8_rgba", "in.png", 4, oiio::TypeDesc::UINT8, true, "8-bit"},
    {"png_8_gray", "in.png", 1, oiio::TypeDesc::UINT8, true, "8-bit"},
};

class InputFormats : public ::testing::TestWithParam<InputCase> {};

// The tool's rendering of the file equals the library's rendering of the file's own
// samples handed over directly: bytes for 8-bit files, linear floats otherwise.
TEST_P(InputFormats, RenderLikeThePixelsHandedOverDirectly) {
    const InputCase& c = GetParam();
    TempDir dir;
    const std::vector<float> linear = scene();
    writeImage(dir / c.file, c.integer ? display(linear) : linear, c.channels, c.type);
    RunResult r = runTool({"-q", "render", c.file, "-o", "out.rgba"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = runTool({"info", c.file}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("depth: " + std::string(c.depth) + "\n"), std::string::npos) << r.out;

    oiio::ImageSpec header;
    const std::vector<float> stored = readBack(dir / c.file, header);
    ASSERT_EQ(header.nchannels, c.channels);
    const size_t n = static_cast<size_t>(kW) * kH;
    ASSERT_EQ(InitLibrary(), 1);
    if (c.type == oiio::TypeDesc::UINT8) {
        std::vector<uint8_t> rgba(n * 4);
        for (size_t i = 0; i < n; ++i)
            for (int k = 0; k < 4; ++k) {
                const int from = c.channels == 1 ? 0 : k;
                const float v = k == 3 && c.channels < 4 ? 1.0f : stored[i * c.channels + from];
                rgba[i * 4 + k] = static_cast<uint8_t>(std::lround(v * 255.0f));
            }
        SetInputLDRImage(FORMAT_LDR_INPUT, kW, kH, rgba.data());
    } else {
        std::vector<float> rgb(n * 3);
        for (size_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) {
                const float v = stored[i * c.channels + (c.channels == 1 ? 0 : k)];
                rgb[i * 3 + k] = c.integer ? srgbToLinear(v) : v;
            }
        ASSERT_EQ(SetInputHDRImage(FORMAT_HDR_RGB_F32, kW, kH, rgb.data()), 1);
    }
    EXPECT_EQ(readBytes(dir / "out.rgba"), renderInProcess());
}

INSTANTIATE_TEST_SUITE_P(Table, InputFormats, ::testing::ValuesIn(kInputs),
                         [](const ::testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

// PFM (OpenImageIO reads it but does not write it) and JPEG (decoded by stb_image, the
// tool's decoder for 8-bit JPEGs, so that renderings stay what they were).
TEST(InputFiles, PfmAndJpeg) {
    TempDir dir;
    const std::vector<float> linear = scene();
    std::string pfm = "PF\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n-1.0\n";
    for (int y = kH - 1; y >= 0; --y)  // bottom row first
        pfm.append(reinterpret_cast<const char*>(&linear[static_cast<size_t>(y) * kW * 3]), kW * 3 * sizeof(float));
    writeText(dir / "in.pfm", pfm);
    RunResult r = runTool({"-q", "render", "in.pfm", "-o", "pfm.rgba"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(InitLibrary(), 1);
    ASSERT_EQ(SetInputHDRImage(FORMAT_HDR_RGB_F32, kW, kH, linear.data()), 1);
    EXPECT_EQ(readBytes(dir / "pfm.rgba"), renderInProcess());

    writeImage(dir / "in.jpg", display(linear), 3, oiio::TypeDesc::UINT8);
    r = runTool({"-q", "render", "in.jpg", "-o", "jpg.rgba"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    int w = 0, h = 0, ch = 0;
    stbi_uc* px = stbi_load((dir / "in.jpg").c_str(), &w, &h, &ch, 4);
    ASSERT_NE(px, nullptr);
    SetInputLDRImage(FORMAT_LDR_INPUT, w, h, px);
    stbi_image_free(px);
    EXPECT_EQ(readBytes(dir / "jpg.rgba"), renderInProcess());
}

// A file of several images (OpenEXR parts, TIFF pages): the first is rendered, as a file
// of that image alone would be, and both info and the rendering say that the others are
// not read.
TEST(InputFiles, OnlyTheFirstOfSeveralImagesIsReadAndThatIsSaid) {
    TempDir dir;
    const std::vector<float> first = scene();
    std::vector<float> second(first.size(), 0.25f);
    for (const char* ext : {".exr", ".tif"}) {
        SCOPED_TRACE(ext);
        const std::string several = std::string("several") + ext, alone = std::string("alone") + ext;
        writeImage(dir / alone, first, 3, oiio::TypeDesc::FLOAT);
        {
            const oiio::ImageSpec specs[2] = {oiio::ImageSpec(kW, kH, 3, oiio::TypeDesc::FLOAT),
                                              oiio::ImageSpec(kW, kH, 3, oiio::TypeDesc::FLOAT)};
            auto out = oiio::ImageOutput::create((dir / several).string());
            ASSERT_TRUE(out && out->supports("multiimage"));
            ASSERT_TRUE(out->open((dir / several).string(), 2, specs)) << out->geterror();
            ASSERT_TRUE(out->write_image(oiio::TypeDesc::FLOAT, first.data())) << out->geterror();
            ASSERT_TRUE(out->open((dir / several).string(), specs[1], oiio::ImageOutput::AppendSubimage));
            ASSERT_TRUE(out->write_image(oiio::TypeDesc::FLOAT, second.data())) << out->geterror();
            ASSERT_TRUE(out->close());
        }
        RunResult r = runTool({"info", several}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("images: 2 (only the first is read)\n"), std::string::npos) << r.out;
        r = runTool({"info", alone}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out.find("images:"), std::string::npos) << r.out;
        r = runTool({"render", several, "-o", "several.rgba"}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("\"" + several + "\": 2 images in the file; only the first is read"), std::string::npos)
            << r.err;
        r = runTool({"-q", "render", alone, "-o", "alone.rgba"}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(readBytes(dir / "several.rgba"), readBytes(dir / "alone.rgba"));
    }
}

// 8-bit renderings in every image format hold the library's bytes (red first), as
// OpenImageIO reads them back, with the depth asked for.
TEST(OutputFiles, EightBitRenderingsInEveryFormat) {
    TempDir dir;
    writeImage(dir / "in.exr", scene(), 3, oiio::TypeDesc::FLOAT);
    RunResult r = runTool({"-q", "render", "in.exr", "-o", "out.rgba"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<uint8_t> raw = readBytes(dir / "out.rgba");
    for (const char* name : {"out.png", "out.tif", "out.jpg"}) {
        r = runTool({"-q", "render", "in.exr", "-o", name, "--quality", "100"}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        oiio::ImageSpec header;
        const std::vector<float> back = readBack(dir / name, header);
        EXPECT_EQ(header.format, oiio::TypeDesc::UINT8) << name;
        ASSERT_EQ(header.nchannels, 3) << name;
        long worst = 0, total = 0;
        for (size_t i = 0; i < static_cast<size_t>(kW) * kH; ++i)
            for (int c = 0; c < 3; ++c) {
                const int expected = raw[i * 4 + (2 - c)];  // the library gives blue first for a float input
                const long d = std::abs(static_cast<int>(std::lround(back[i * 3 + c] * 255.0f)) - expected);
                worst = std::max(worst, d);
                total += d;
            }
        if (std::string(name) == "out.jpg")
            EXPECT_LT(total, 4L * kW * kH * 3) << "a JPEG at quality 100 (colour subsampled) within 4 levels on average";
        else
            EXPECT_EQ(worst, 0) << name;
    }
}

// Every output opens in OpenImageIO with the depth it should have; a 16-bit rendering is
// the 8-bit one with more bits (the same values within half a level of 8 bits).
TEST(OutputFiles, DepthsAsOpenImageIoReadsThem) {
    TempDir dir;
    writeImage(dir / "in.exr", scene(), 3, oiio::TypeDesc::FLOAT);
    const struct {
        std::vector<std::string> args;
        const char* file;
        oiio::TypeDesc type;
        const char* format;
    } cases[] = {
        {{}, "r8.png", oiio::TypeDesc::UINT8, "png"},
        {{"--depth", "16"}, "r16.png", oiio::TypeDesc::UINT16, "png"},
        {{}, "r8.tif", oiio::TypeDesc::UINT8, "tiff"},
        {{"--depth", "16"}, "r16.tif", oiio::TypeDesc::UINT16, "tiff"},
        {{"--float"}, "scene.tif", oiio::TypeDesc::FLOAT, "tiff"},
        {{}, "scene_half.exr", oiio::TypeDesc::HALF, "openexr"},
        {{"--float"}, "scene_float.exr", oiio::TypeDesc::FLOAT, "openexr"},
        {{}, "scene.hdr", oiio::TypeDesc::FLOAT, "hdr"},  // RGBE, read as floats
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-q", "render", "in.exr", "-o", c.file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = runTool(args, dir.path());
        ASSERT_EQ(r.exitCode, 0) << c.file << ": " << r.err;
        auto in = oiio::ImageInput::open((dir / c.file).string());
        ASSERT_TRUE(in) << c.file;
        EXPECT_EQ(in->spec().format, c.type) << c.file;
        EXPECT_EQ(in->spec().nchannels, 3) << c.file;
        EXPECT_STREQ(in->format_name(), c.format) << c.file;
        in->close();
    }
    oiio::ImageSpec a, b;
    const std::vector<float> eight = readBack(dir / "r8.png", a), sixteen = readBack(dir / "r16.png", b);
    ASSERT_EQ(eight.size(), sixteen.size());
    float worst = 0.0f;
    bool finer = false;
    for (size_t i = 0; i < eight.size(); ++i) {
        worst = std::max(worst, std::fabs(eight[i] - sixteen[i]) * 255.0f);
        finer = finer || std::fmod(sixteen[i] * 65535.0f, 257.0f) > 0.5f;
    }
    EXPECT_LE(worst, 0.5f);
    EXPECT_TRUE(finer) << "the 16-bit PNG holds values between the 8-bit levels";

    // Options that do not suit the output are refused before anything runs.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"-o", "x.jpg", "--depth", "16"},
                                                std::vector<std::string>{"-o", "x.png", "--float"},
                                                std::vector<std::string>{"-o", "x.exr", "--gray"}}) {
        std::vector<std::string> args = {"render", "in.exr"};
        args.insert(args.end(), bad.begin(), bad.end());
        const RunResult r = runTool(args, dir.path());
        EXPECT_EQ(r.exitCode, 1) << bad[1];
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        EXPECT_FALSE(fs::exists(dir / bad[1]));
    }
}

// An unedited EXR written back as EXR (float samples, 32-bit storage: the default for a
// scene-referred output) holds the input's values within 0.1 %.
TEST(SceneOutput, UneditedExrRoundTripWithinATenthOfAPercent) {
    TempDir dir;
    writeImage(dir / "in.exr", scene(), 3, oiio::TypeDesc::FLOAT);
    const RunResult r = runTool({"-q", "render", "in.exr", "-o", "out.exr", "--float"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    oiio::ImageSpec a, b;
    const std::vector<float> in = readBack(dir / "in.exr", a), out = readBack(dir / "out.exr", b);
    ASSERT_EQ(in.size(), out.size());
    double worst = 0.0;
    for (size_t i = 0; i < in.size(); ++i) worst = std::max(worst, std::fabs(out[i] - in[i]) / double(in[i]));
    EXPECT_LT(worst, 1e-3);
    RecordProperty("worst_relative_error", std::to_string(worst));

    // An EXR whose pixels sit inside a larger display window, off its origin (a crop or
    // a render region): the edited image keeps both windows, in half and float files,
    // so that it lands where the input was in a composite.
    {
        const std::vector<float> px = scene();
        oiio::ImageSpec header(kW, kH, 3, oiio::TypeDesc::FLOAT);
        header.x = 10;
        header.y = -5;
        header.full_x = -2;
        header.full_y = 0;
        header.full_width = 200;
        header.full_height = 150;
        auto file = oiio::ImageOutput::create((dir / "window.exr").string());
        ASSERT_TRUE(file->open((dir / "window.exr").string(), header) && file->write_image(oiio::TypeDesc::FLOAT, px.data()));
        file->close();
    }
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, std::vector<std::string>{"--float"}}) {
        std::vector<std::string> args = {"-q", "render", "window.exr", "-o", "window_out.exr"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_EQ(runTool(args, dir.path()).exitCode, 0);
        oiio::ImageSpec got;
        readBack(dir / "window_out.exr", got);
        EXPECT_EQ((std::vector<int>{got.x, got.y, got.width, got.height, got.full_x, got.full_y, got.full_width,
                                    got.full_height}),
                  (std::vector<int>{10, -5, kW, kH, -2, 0, 200, 150}))
            << (extra.empty() ? "half" : "float");
    }
}

// The mask view and outline are overlays of a rendering: a scene-referred output never
// shows them, while the PNG of the same moment does.
TEST(SceneOutput, OverlaysNeverReachIt) {
    TempDir dir;
    writeImage(dir / "in.exr", scene(), 3, oiio::TypeDesc::FLOAT);
    const std::string ops = R"({"op": "stroke", "mode": "paint", "radius": 9, "points": [[20, 20], [40, 25]]},
        {"op": "apply", "mode": "increase"}, {"op": "process"},
        {"op": "output", "format": "color", "path": "plain.exr", "float": true},
        {"op": "output", "format": "color", "path": "plain.png"},
        {"op": "set", "param": "show_mask", "value": 1}, {"op": "set", "param": "show_mask_outline", "value": 1},
        {"op": "process"},
        {"op": "output", "format": "color", "path": "masked.exr", "float": true},
        {"op": "output", "format": "color", "path": "masked.png"})";
    writeText(dir / "s.json", R"({"input": "in.exr", "params": {"band_scale_min": 1, "band_scale_max": 8, "brush_strength": 3},
        "ops": [)" + ops + "]}");
    const RunResult r = runTool({"-q", "edit", "s.json"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    oiio::ImageSpec header;
    EXPECT_EQ(readBack(dir / "plain.exr", header), readBack(dir / "masked.exr", header));
    EXPECT_NE(readBack(dir / "plain.png", header), readBack(dir / "masked.png", header));
    EXPECT_NE(readBack(dir / "plain.exr", header), readBack(dir / "in.exr", header)) << "the edit shows";
}

// Output fields of a script: depth, quality, float; refused where they do not fit.
TEST(SceneOutput, ScriptOutputFields) {
    TempDir dir;
    writeImage(dir / "in.exr", scene(), 3, oiio::TypeDesc::HALF);
    writeText(dir / "s.json", R"({"input": "in.exr", "params": {"precision": 16}, "ops": [{"op": "process"},
        {"op": "output", "format": "gray", "path": "g16.png", "depth": 16},
        {"op": "output", "format": "color", "path": "q.jpg", "quality": 40},
        {"op": "output", "format": "color", "path": "half.exr"}]})");
    RunResult r = runTool({"-q", "edit", "s.json"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    oiio::ImageSpec header;
    readBack(dir / "g16.png", header);
    EXPECT_EQ(header.format, oiio::TypeDesc::UINT16);
    readBack(dir / "half.exr", header);
    EXPECT_EQ(header.format, oiio::TypeDesc::HALF);
    const struct {
        const char* output;
        const char* expected;
    } bad[] = {
        {R"({"op": "output", "format": "gray", "path": "g.exr"})", "b.json: ops[0].format: the scene-referred image"},
        {R"({"op": "output", "format": "color", "path": "a.png", "float": true})", "float samples are for .exr and .tif"},
        {R"({"op": "output", "format": "color", "path": "a.jpg", "depth": 16})", "depth 16 is for .png and .tif"},
        {R"({"op": "output", "format": "color", "path": "a.jpg", "quality": 0})", "b.json: ops[0].quality: expected 1 to 100"},
    };
    for (const auto& c : bad) {
        writeText(dir / "b.json", std::string(R"({"input": "in.exr", "ops": [)") + c.output + "]}");
        r = runTool({"-q", "edit", "b.json"}, dir.path());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    }
    writeText(dir / "p.json", R"({"input": "in.exr", "params": {"precision": 24}, "ops": [{"op": "output", "format": "color", "path": "x.png"}]})");
    r = runTool({"-q", "edit", "p.json"}, dir.path());
    EXPECT_NE(r.err.find("p.json: params.precision: expected 16 or 32"), std::string::npos) << r.err;
}

// The HDR workflow page's script, on the sample as a float EXR: every output it names,
// at the depth the page says.
TEST(SceneOutput, WorkflowExampleWritesWhatThePageShows) {
    TempDir dir;
    oiio::ImageSpec header;
    const std::vector<float> sample = readBack(LUMABRUSH_SAMPLE_PATH, header);
    ASSERT_EQ(header.nchannels, 3);
    {
        oiio::ImageSpec exr(header.width, header.height, 3, oiio::TypeDesc::FLOAT);
        auto out = oiio::ImageOutput::create((dir / "room.exr").string());
        ASSERT_TRUE(out->open((dir / "room.exr").string(), exr));
        ASSERT_TRUE(out->write_image(oiio::TypeDesc::FLOAT, sample.data()));
        out->close();
    }
    const std::string script = std::string(LUMABRUSH_SOURCE_DIR) + "/examples/hdr_workflow.json";
    const RunResult r = runTool({"-q", "edit", script, "--input", "room.exr", "-o", "out"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const struct {
        const char* file;
        oiio::TypeDesc type;
    } outputs[] = {{"out/room_edited.exr", oiio::TypeDesc::FLOAT},
                   {"out/room_edited.png", oiio::TypeDesc::UINT16},
                   {"out/before.jpg", oiio::TypeDesc::UINT8},
                   {"out/after.jpg", oiio::TypeDesc::UINT8},
                   {"out/mask.jpg", oiio::TypeDesc::UINT8}};
    for (const auto& o : outputs) {
        readBack(dir / o.file, header);
        EXPECT_EQ(header.format, o.type) << o.file;
        EXPECT_EQ(header.width, 768) << o.file;
    }
}

// The default PNG level is a fast one; --png-compression 9 gives a smaller file of the
// same pixels.
TEST(OutputFiles, PngCompressionLevels) {
    TempDir dir;
    writeImage(dir / "in.exr", scene(), 3, oiio::TypeDesc::FLOAT);
    RunResult r = runTool({"-q", "render", "in.exr", "-o", "fast.png"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = runTool({"-q", "render", "in.exr", "-o", "small.png", "--png-compression", "9"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_LT(fs::file_size(dir / "small.png"), fs::file_size(dir / "fast.png"));
    oiio::ImageSpec a, b;
    EXPECT_EQ(readBack(dir / "fast.png", a), readBack(dir / "small.png", b));
    r = runTool({"-q", "render", "in.exr", "-o", "x.png", "--png-compression", "10"}, dir.path());
    EXPECT_EQ(r.exitCode, 2);
}

// A file name of the longest length the folder takes is written like any other (the
// temporary file beside it must not be longer).
TEST(OutputFiles, ANameOfTheLongestLength) {
    TempDir dir;
    writeImage(dir / "in.exr", scene(), 3, oiio::TypeDesc::FLOAT);
    const long nameMax = pathconf(dir.path().c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 16);
    for (const char* ext : {".png", ".exr"}) {
        const std::string name = std::string(static_cast<size_t>(nameMax) - 4, 'n') + ext;
        const RunResult r = runTool({"-q", "render", "in.exr", "-o", name}, dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(fs::exists(dir / name)) << ext;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2) << ext;
        fs::remove(dir / name);
    }
}

// A write that fails part way (a full disk; here the process's file size limit, which
// fails the same writes) is one line and a non-zero exit in every output format, and
// leaves nothing: the earlier file stays as it was and no temporary file is left.
TEST(OutputFiles, AWriteThatFailsPartWayLeavesNothing) {
    TempDir dir;
    fs::copy_file(LUMABRUSH_SAMPLE_PATH, dir / "in.hdr");
    const std::vector<std::vector<std::string>> outputs = {
        {"kept.png"}, {"kept.png", "--depth", "16"}, {"kept.jpg"}, {"kept.tif"},
        {"kept.exr"}, {"kept.hdr"}, {"kept.rgba"}};
    for (const std::vector<std::string>& output : outputs) {
        const std::string name = output[0];
        writeText(dir / name, "an earlier output");
        // Ignoring SIGXFSZ turns a write past the limit into a failing write (EFBIG).
        std::string command = "trap '' XFSZ; ulimit -f 8; exec " + shellQuote(LUMABRUSH_CLI_PATH) +
                              " -q render in.hdr -o";
        for (const std::string& a : output) command += " " + shellQuote(a);
        const RunResult r = run("/bin/sh", {"-c", command}, dir.path());
        EXPECT_EQ(r.exitCode, 1) << name << ": " << r.err;
        EXPECT_EQ(lineCount(r.err), 1u) << name << ": " << r.err;
        EXPECT_EQ(r.err.rfind("lumabrush: cannot write \"" + name + "\": ", 0), 0u) << name << ": " << r.err;
        EXPECT_TRUE(readText(dir / name) == "an earlier output") << name << " was changed";
        size_t files = 0;
        for (const fs::directory_entry& e : fs::directory_iterator(dir.path())) {
            ++files;
            EXPECT_TRUE(e.path().filename() == "in.hdr" || e.path().filename() == name) << name << ": " << e.path();
        }
        EXPECT_EQ(files, 2u) << name;
        fs::remove(dir / name);
    }
}

// Bad files: one line, a non-zero exit, and whatever was written before stays.
TEST(InputFiles, BadFilesOneLineAndNothingLost) {
    TempDir dir;
    writeImage(dir / "good.exr", scene(), 3, oiio::TypeDesc::HALF);
    writeImage(dir / "good.tif", display(scene()), 3, oiio::TypeDesc::UINT16);
    const std::string exr = readText(dir / "good.exr"), tif = readText(dir / "good.tif");
    writeText(dir / "cut.exr", exr.substr(0, exr.size() / 2));
    writeText(dir / "cut.tif", tif.substr(0, tif.size() / 3));
    std::string scrambled = tif;
    for (size_t i = 8; i < scrambled.size(); i += 3) scrambled[i] = static_cast<char>(scrambled[i] ^ 0x5a);
    writeText(dir / "scrambled.tif", scrambled);
    fs::copy_file(dir / "good.tif", dir / "tiff_named.exr");
    writeText(dir / "empty.png", "");
    {
        oiio::ImageSpec header(1, 1, 3, oiio::TypeDesc::HALF);
        auto out = oiio::ImageOutput::create((dir / "tiny.exr").string());
        const float px[3] = {1, 2, 3};
        ASSERT_TRUE(out->open((dir / "tiny.exr").string(), header) && out->write_image(oiio::TypeDesc::FLOAT, px));
        out->close();
    }
    {
        // Within the tool's size limits but wider than the device's textures: the library's
        // refusal becomes part of the tool's one line.
        oiio::ImageSpec header(20000, 6, 3, oiio::TypeDesc::HALF);
        std::vector<float> px(20000 * 6 * 3, 1.0f);
        auto out = oiio::ImageOutput::create((dir / "wide.exr").string());
        ASSERT_TRUE(out->open((dir / "wide.exr").string(), header) && out->write_image(oiio::TypeDesc::FLOAT, px.data()));
        out->close();
    }
    writeText(dir / "kept.png", "an earlier output");
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"cut.exr", "\"cut.exr\": "},
        {"cut.tif", "\"cut.tif\": "},
        {"scrambled.tif", "\"scrambled.tif\": "},
        {"tiff_named.exr", "\"tiff_named.exr\": "},
        {"empty.png", "\"empty.png\": "},
        {"tiny.exr", "\"tiny.exr\": image 1x1 is too small"},
        {"wide.exr", "\"wide.exr\": the library refused the image (20000x6): Processor::setHdrImage(): 20000x6 input "
                     "refused: a side exceeds the device's maximum texture size"},
    };
    for (const auto& c : cases) {
        const RunResult r = runTool({"render", c.input, "-o", "kept.png"}, dir.path());
        EXPECT_EQ(r.exitCode, 1) << c.input << ": " << r.err;
        EXPECT_EQ(lineCount(r.err), 1u) << c.input << ": " << r.err;
        EXPECT_EQ(r.err.find("/proc/self/fd"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.input << ": " << r.err;
        EXPECT_EQ(readText(dir / "kept.png"), "an earlier output") << c.input;
    }
    // An output folder that cannot be written is found before anything runs: one line.
    // (root writes into any folder of a writable file system: /proc/sys is mounted read-only.)
    fs::path locked = "/proc/sys";
    if (geteuid() != 0) {
        locked = dir / "locked";
        fs::create_directories(locked);
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"render", "good.exr", "-o", (locked / "sub/x.png").string()},
          std::vector<std::string>{"render", "good.exr", "cut.tif", "-o", (locked / "out").string() + "/"}}) {
        const RunResult r = runTool(args, dir.path());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("is not writable"), std::string::npos) << r.err;
    }
    if (geteuid() != 0) fs::permissions(locked, fs::perms::owner_all);
}

// Several inputs in one run: one device, one output each; a failing input is reported
// on its own line and skipped, the others are written, and the exit status says so.
TEST(SeveralInputs, RenderAndEditSkipAFailingInput) {
    TempDir dir;
    writeImage(dir / "a.exr", scene(), 3, oiio::TypeDesc::HALF);
    writeImage(dir / "b.png", display(scene()), 3, oiio::TypeDesc::UINT16);
    writeText(dir / "c.tif", "not a TIFF");
    RunResult r = runTool({"-q", "render", "a.exr", "c.tif", "b.png", "-o", "out/"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(lineCount(r.err), 2u) << r.err;  // c.tif's line and the count
    EXPECT_NE(r.err.find("\"c.tif\": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 of 3 inputs failed"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(dir / "out/a.png"));
    EXPECT_TRUE(fs::exists(dir / "out/b.png"));
    EXPECT_FALSE(fs::exists(dir / "out/c.png"));

    // --type takes the extension with or without its dot, and nothing that is not one.
    r = runTool({"-q", "render", "a.exr", "b.png", "-o", "typed", "--type", ".jpg"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "typed/a.jpg") && fs::exists(dir / "typed/b.jpg"));
    for (const char* type : {"x/y.png", "a.png", "", "."}) {
        r = runTool({"-q", "render", "a.exr", "b.png", "-o", "typed2", "--type", type}, dir.path());
        EXPECT_EQ(r.exitCode, 1) << type;
        EXPECT_NE(r.err.find("expected an output extension"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "typed2")) << type;
    }

    // The same renderings one input at a time.
    r = runTool({"-q", "render", "b.png", "-o", "single_b.png"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readBytes(dir / "single_b.png"), readBytes(dir / "out/b.png"));

    writeText(dir / "s.json", R"({"input": "a.exr", "params": {"saturation": 1.3},
        "ops": [{"op": "process"}, {"op": "output", "format": "color", "path": "r.png"},
                {"op": "set", "param": "saturation", "value": 0.2}, {"op": "process"},
                {"op": "output", "format": "gray", "path": "sub/g.rgba"}]})");
    r = runTool({"-q", "edit", "s.json", "--input", "a.exr", "c.tif", "b.png", "-o", "ed"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(lineCount(r.err), 2u) << r.err;
    for (const char* f : {"ed/a/r.png", "ed/a/sub/g.rgba", "ed/b/r.png", "ed/b/sub/g.rgba"})
        EXPECT_TRUE(fs::exists(dir / f)) << f;
    EXPECT_FALSE(fs::exists(dir / "ed/c"));
    // An output path outside each input's folder (absolute, or leaving it) would be
    // written by every input, each replacing the one before: refused before anything runs.
    for (const std::string& shared : {(dir / "all.png").string(), std::string("../all.png")}) {
        writeText(dir / "shared.json", R"({"input": "a.exr", "ops": [{"op": "output", "format": "color", "path": "own.png"},
            {"op": "output", "format": "color", "path": ")" + shared + R"("}]})");
        r = runTool({"-q", "edit", "shared.json", "--input", "a.exr", "b.png", "-o", "sh"}, dir.path());
        EXPECT_EQ(r.exitCode, 1) << shared;
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("\"a.exr\" and \"b.png\" would both write"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "sh") || fs::exists(dir / "all.png")) << shared;
    }

    // Each input starts from the script's params, not from where the previous one ended.
    r = runTool({"-q", "edit", "s.json", "--input", "b.png", "-o", "one"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readBytes(dir / "one/r.png"), readBytes(dir / "ed/b/r.png"));
    EXPECT_EQ(readBytes(dir / "one/sub/g.rgba"), readBytes(dir / "ed/b/sub/g.rgba"));

    // Two inputs that would write the same place are refused before anything runs.
    r = runTool({"-q", "render", "a.exr", "sub/a.png", "-o", "clash/"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("would write the same outputs"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "clash"));

    // Outputs named after the inputs, in the inputs' own folder and of their kind, would
    // replace them: refused before anything runs, every input as it was.
    const std::vector<uint8_t> a = readBytes(dir / "a.exr"), b = readBytes(dir / "b.png");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-q", "render", "a.exr", "b.png", "-o", "."},
          std::vector<std::string>{"-q", "render", "b.png", "a.exr", "-o", dir.path().string(), "--type", "exr"}}) {
        r = runTool(args, dir.path());
        EXPECT_EQ(r.exitCode, 1) << args[5];
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("is the input"), std::string::npos) << r.err;
        EXPECT_TRUE(readBytes(dir / "a.exr") == a && readBytes(dir / "b.png") == b) << args[5];
    }
}

}  // namespace
