// A Radiance load that fails leaves everything as it was: the input pixels, the bands,
// the edited result, the scales, stonits, the waiting brush events and the renderings
// (a file of the current size is decoded into the 8-bit output's array).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "gpu/gpu_ops.h"
#include "lumabrush.h"
#include "processor_fixture.h"

using namespace proc_test;

namespace {

struct Snapshot {
    Bytes input;
    std::vector<std::vector<float>> bands;
    std::vector<std::vector<float>> scales;
    std::vector<float> result;
    Bytes colour;  // the 8-bit colour rendering
    std::vector<float> scene;  // the edited scene
    float stonits;
    int width, height, queued;
};

Snapshot snapshot(Processor& p) {
    Snapshot s;
    s.input = readBytes(p.inputImage);
    for (int i = 0; i < p.bandCount; ++i) {
        s.bands.push_back(readFloats(builtBand(p, i)));
        s.scales.push_back(readFloats(p.currentScales->arrays[i]));
    }
    s.result = readFloats(p.resultLuminance);
    s.colour.resize(size_t(p.imageWidth()) * p.imageHeight() * 4);
    EXPECT_TRUE(p.renderView(true, false, s.colour.data()));
    s.scene.resize(size_t(p.imageWidth()) * p.imageHeight() * 4);
    p.renderScene(s.scene.data());
    s.stonits = p.stonits;
    s.width = p.imageWidth();
    s.height = p.imageHeight();
    s.queued = p.brushQueue.size();
    return s;
}

void expectSame(const Snapshot& a, const Snapshot& b, const std::string& name) {
    EXPECT_EQ(a.input, b.input) << name;
    EXPECT_EQ(a.bands, b.bands) << name;
    EXPECT_EQ(a.scales, b.scales) << name;
    EXPECT_EQ(a.result, b.result) << name;
    EXPECT_EQ(a.colour, b.colour) << name;
    EXPECT_EQ(a.scene, b.scene) << name;
    EXPECT_EQ(a.stonits, b.stonits) << name;
    EXPECT_EQ(a.width, b.width) << name;
    EXPECT_EQ(a.height, b.height) << name;
    EXPECT_EQ(a.queued, b.queued) << name;
}

class InputFailureTest : public ProcessorTest {};

TEST_F(InputFailureTest, AFailedLoadReturnsFalseAndChangesNothing) {
    // The current image: a 16 x 12 Radiance file with an edit and a waiting event.
    const int w = 16, h = 12;
    const Bytes pixels = rgbePattern(w, h, 110, 140);
    const Bytes good = radiance::file(w, h, pixels, true, "EXPOSURE=2\n");
    ASSERT_TRUE(p.loadHdrImage(writeFile("good.hdr", good).c_str()));
    p.currentScales->arrays[0]->fill(1.5f);
    p.reconstruct();
    ASSERT_TRUE(p.brushApplyMask(APPLY_INCREASE));
    const Snapshot before = snapshot(p);

    Bytes truncated = good;  // same size as the current image: decoded aside
    truncated.resize(truncated.size() - 40);
    Bytes truncatedOther = radiance::file(20, 12, rgbePattern(20, 12, 110, 140), true);  // another size
    truncatedOther.resize(truncatedOther.size() - 3);
    Bytes overshoot = good;  // the first red run of the last scanline claims 127 of 16 pixels
    const size_t lastScanline = good.size() - radiance::encodeScanline(&pixels[size_t(h - 1) * w * 4], w).size();
    overshoot[lastScanline + 4] = 128 + 127;
    const std::string hugeHeader = radiance::header(16384, 16384);
    Bytes huge(hugeHeader.begin(), hugeHeader.end());
    huge.resize(100, 0x55);
    const std::string bigHeader = radiance::header(9000, 9000);
    Bytes big(bigHeader.begin(), bigHeader.end());  // within every size limit: refused for its length
    big.resize(100, 0x55);
    Bytes shortFlat = radiance::file(7, 7, rgbePattern(7, 7, 120, 130), false);
    shortFlat.resize(shortFlat.size() - 1);  // 7 x 7 flat is 196 bytes: one missing

    struct Case {
        const char* name;
        Bytes file;  // empty: no file at all
    };
    const Case cases[] = {
        {"missing file", {}},
        {"not a Radiance file", Bytes{'P', '6', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 0, 0, 0}},
        {"no format line", Bytes{'#', '?', 'R', 'A', 'D', 'I', 'A', 'N', 'C', 'E', '\n', '\n', '-', 'Y', ' ', '7', ' ', '+',
                                 'X', ' ', '7', '\n'}},
        {"truncated run-length pixels, same size", truncated},
        {"truncated run-length pixels, other size", truncatedOther},
        {"malformed run", overshoot},
        {"a 100-byte file claiming 16384 x 16384", huge},
        {"a 100-byte file claiming 9000 x 9000", big},
        {"flat pixels one byte short", shortFlat},
        {"short side below 6", radiance::file(5, 9, rgbePattern(5, 9, 120, 130), false)},
        {"exposure too small for a finite scale", radiance::file(7, 7, rgbePattern(7, 7, 120, 130), false, "EXPOSURE=1e-39\n")},
        {"last exposure 0", radiance::file(7, 7, rgbePattern(7, 7, 120, 130), false, "EXPOSURE=2\nEXPOSURE=0\n")},
        {"last exposure negative", radiance::file(7, 7, rgbePattern(7, 7, 120, 130), false, "EXPOSURE=-1\n")},
        {"last exposure 1e-45", radiance::file(7, 7, rgbePattern(7, 7, 120, 130), false, "EXPOSURE=1e-45\n")},
        {"last exposure nan", radiance::file(7, 7, rgbePattern(7, 7, 120, 130), false, "EXPOSURE=nan\n")},
        {"last exposure inf", radiance::file(7, 7, rgbePattern(7, 7, 120, 130), false, "EXPOSURE=inf\n")},
    };
    for (const Case& c : cases) {
        const std::string path = c.file.empty() ? testing::TempDir() + "/does-not-exist.hdr" : writeFile("bad.hdr", c.file);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(p.loadHdrImage(path.c_str())) << c.name;
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, "") << c.name;  // no stonits line for a failed load
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
        expectSame(snapshot(p), before, c.name);
    }
    EXPECT_FALSE(p.loadHdrImage(nullptr));
    expectSame(snapshot(p), before, "null path");

    // The queue still holds the apply, and a good file loads afterwards.
    BrushEvent e;
    ASSERT_TRUE(p.popEvent(e));
    EXPECT_EQ(e.kind, BrushApply);
    ASSERT_TRUE(p.loadHdrImage(writeFile("good.hdr", good).c_str()));
}

// A file of the current size is decoded a band of about 4 MB at a time into the 8-bit
// output's array: one that fails after its first band leaves the renderings as they were.
TEST_F(InputFailureTest, AFileOfTheCurrentSizeFailingAfterItsFirstBandKeepsTheRenderings) {
    const int w = 2048, h = 520;  // bands of 512 rows
    const Bytes good = radiance::file(w, h, rgbePattern(w, h, 110, 140), true);
    ASSERT_TRUE(p.loadHdrImage(writeFile("wide.hdr", good).c_str()));
    const Snapshot before = snapshot(p);
    Bytes truncated = radiance::file(w, h, rgbePattern(w, h, 90, 150), true);  // other pixels
    truncated.resize(truncated.size() - 40);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(p.loadHdrImage(writeFile("wide-truncated.hdr", truncated).c_str()));
    testing::internal::GetCapturedStderr();
    expectSame(snapshot(p), before, "truncated in its second band");
}

// A first input has no image to keep: the arrays of its size are made before its file
// decodes. When the file then fails, in any band, they are given back, the one line says
// why, and the next file loads and renders as in a Processor that never saw the bad one.
TEST(InputFailureFirst, AFirstFileFailingInItsBandsLeavesNothingBehind) {
    ASSERT_TRUE(GpuOps::init(0)) << "no OpenGL device";
    const int w = 2048, h = 1100;  // three bands of 512 rows
    const Bytes good = radiance::file(w, h, rgbePattern(w, h, 110, 140), true);
    const std::string goodPath = writeFile("first-good.hdr", good);
    for (size_t cut : {good.size() - 40, good.size() / 2, size_t(200)}) {
        SCOPED_TRACE(cut);
        Bytes truncated = good;
        truncated.resize(cut);
        const int textures = GpuOps::liveObjects().textures;
        Processor p;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(p.loadHdrImage(writeFile("first-truncated.hdr", truncated).c_str()));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(p.outputImage, nullptr);
        EXPECT_EQ(p.inputImage, nullptr);
        EXPECT_EQ(GpuOps::liveObjects().textures, textures);

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(p.loadHdrImage(goodPath.c_str()));
        Processor fresh;
        ASSERT_TRUE(fresh.loadHdrImage(goodPath.c_str()));
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(readBytes(p.inputImage), readBytes(fresh.inputImage));
        Bytes shown(size_t(w) * h * 4), expected(size_t(w) * h * 4);
        ASSERT_TRUE(p.renderView(true, false, shown.data()));
        ASSERT_TRUE(fresh.renderView(true, false, expected.data()));
        EXPECT_EQ(shown, expected);
    }
}

}  // namespace
