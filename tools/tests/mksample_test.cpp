// The sample generator: its run-length Radiance files decode, with the project's
// own reader, to exactly the pixels that were encoded; the scene is deterministic
// and has a real dynamic range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "cli_test_util.h"
#include "common/radiance_writer.h"
#include "imageio/rgbe_reader.h"
#include "scene.h"

namespace {

using namespace clitest;

// Both statuses start at -1 and the tests compare them with 0, so a file that would not open, or a
// stage that was not reached, counts as a failure.
struct Decoded {
    int header = -1;
    int pixels = -1;
    RgbeHeader info{};
    std::vector<uint8_t> rgbe;
};

Decoded decode(const fs::path& path) {
    Decoded d;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return d;
    if (beginRgbeRead(f) == 0) {
        d.header = readRgbeHeader(&d.info);
        if (d.header == 0) {
            // Sized from the header just read, four bytes per pixel. The cast comes first so that
            // the product is formed in size_t and not in int.
            d.rgbe.assign(static_cast<size_t>(d.info.width) * d.info.height * 4, 0);
            d.pixels = readRgbePixels(&d.info, d.rgbe.data());
        }
    }
    endRgbeRead();
    std::fclose(f);
    return d;
}

// The RGBE bytes the writer should produce for rgb.
std::vector<uint8_t> expectedRgbe(const std::vector<float>& rgb) {
    // Uses the same namespace's conversion, so the round trips cannot show an error shared by both
    // sides; SharedExponentEncoding checks the conversion against fixed numbers.
    return radiance::toRgbe(rgb.data(), rgb.size() / 3);
}

Decoded writeAndDecode(const TempDir& dir, const std::vector<float>& rgb, int w, int h, size_t* fileSize = nullptr) {
    const fs::path p = dir / "t.hdr";
    std::FILE* f = std::fopen(p.c_str(), "wb");
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // Decoded cannot do.
    EXPECT_TRUE(radiance::write(f, rgb, w, h, "# test\n"));
    std::fclose(f);
    if (fileSize) *fileSize = fs::file_size(p);
    return decode(p);
}

TEST(RgbeWriter, RunsAndLiteralsRoundTrip) {
    // Rows that exercise every run boundary: long constant runs (more than 127),
    // literal stretches longer than 128, runs of exactly 2 and 3, and a mix.
    const int w = 300, h = 6;
    std::vector<float> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float v = 1.0f;
            switch (y) {
                case 0: v = 3.0f; break;                                   // one value
                // Adding 37 modulo 101 changes the value at each step: 0.5, 37.5, 74.5, 10.5. The
                // sequence repeats after 101 pixels, but no two neighbours are equal.
                case 1: v = 0.5f + static_cast<float>((x * 37) % 101); break;  // all different
                case 2: v = static_cast<float>((x / 2) % 7 + 1); break;    // pairs
                case 3: v = static_cast<float>((x / 3) % 5 + 1); break;    // triples
                case 4: v = x < 150 ? 2.0f : static_cast<float>(x % 13 + 1); break;
                // Spikes at x = 0, 129 and 258 leave 128 zeros between them, one more than a run
                // of 127 can hold, and a tail of 41.
                default: v = x % 129 == 0 ? 9.0f : 0.0f; break;           // zeros with spikes
            }
            float* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = v;
            p[1] = v * 0.5f;
            p[2] = v * 0.25f;
        }
    TempDir dir;
    size_t size = 0;
    const Decoded d = writeAndDecode(dir, rgb, w, h, &size);
    ASSERT_EQ(d.header, 0);
    EXPECT_EQ(d.info.width, w);
    EXPECT_EQ(d.info.height, h);
    ASSERT_EQ(d.pixels, 0);
    EXPECT_EQ(d.rgbe, expectedRgbe(rgb));
    EXPECT_LT(size, static_cast<size_t>(w) * h * 4) << "run-length encoding should beat flat pixels here";
}

TEST(RgbeWriter, NarrowImagesAreWrittenFlat) {
    // Radiance run-length scanlines need a width of at least 8, so 7 is the widest image that has
    // to be flat.
    const int w = 7, h = 9;
    std::vector<float> rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<float>(i % 17) * 0.3f;
    TempDir dir;
    const Decoded d = writeAndDecode(dir, rgb, w, h);
    ASSERT_EQ(d.header, 0);
    ASSERT_EQ(d.pixels, 0);
    EXPECT_EQ(d.rgbe, expectedRgbe(rgb));
}

TEST(RgbeWriter, SharedExponentEncoding) {
    uint8_t b[4];
    radiance::toRgbe(1.0f, 0.5f, 0.25f, b);  // 1.0 = 0.5 * 2^1
    // Mantissas are the value divided by 2^1, times 256: 0.5 gives 128, 0.25 gives 64, 0.125 gives
    // 32. The exponent byte is 1 + 128 = 129.
    EXPECT_EQ(b[0], 128);
    EXPECT_EQ(b[1], 64);
    EXPECT_EQ(b[2], 32);
    EXPECT_EQ(b[3], 129);
    radiance::toRgbe(0.0f, 0.0f, 0.0f, b);
    EXPECT_EQ(b[0] | b[1] | b[2] | b[3], 0);
    radiance::toRgbe(-1.0f, 2.0f, 0.0f, b);  // negative components clamp to 0
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 128);
}

TEST(Mksample, SceneIsDeterministicWithHighDynamicRange) {
    TempDir dir;
    const RunResult a = run(MKSAMPLE_PATH, {(dir / "a.hdr").string(), "192", "128"}, dir.path());
    const RunResult b = run(MKSAMPLE_PATH, {(dir / "b.hdr").string(), "192", "128"}, dir.path());
    ASSERT_EQ(a.exitCode, 0) << a.err;
    ASSERT_EQ(b.exitCode, 0) << b.err;
    EXPECT_EQ(readBytes(dir / "a.hdr"), readBytes(dir / "b.hdr"));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.hdr", "b.hdr"})) << "no temporary file stays behind";

    const Decoded d = decode(dir / "a.hdr");
    ASSERT_EQ(d.header, 0);
    ASSERT_EQ(d.pixels, 0);
    EXPECT_EQ(d.info.width, 192);
    EXPECT_EQ(d.info.height, 128);
    double lo = 1e30, hi = 0;
    for (size_t i = 0; i < d.rgbe.size(); i += 4) {
        // 136 is the exponent bias of 128 plus 8 for mantissas counted in 256ths: byte 128 with
        // exponent 129 gives 128 * 2^-7 = 1.0.
        const double scale = std::ldexp(1.0, d.rgbe[i + 3] - 136);
        const double y = (0.2126 * d.rgbe[i] + 0.7152 * d.rgbe[i + 1] + 0.0722 * d.rgbe[i + 2]) * scale;
        lo = std::min(lo, y);
        hi = std::max(hi, y);
    }
    // Matters for the ratio below too: a lo of 0 would make hi / lo infinite and that check would
    // pass for nothing.
    EXPECT_GT(lo, 0.0) << "no black pixels: every part of the scene is lit";
    EXPECT_GT(hi / lo, 1e5) << "bright sky and deep shadows";
}

TEST(Mksample, RefusesBadArguments) {
    TempDir dir;
    // Exit code 2 stands for refused arguments: none, a width of 4, a width without a height. The
    // last call is well formed but its folder does not exist, which gives 1.
    EXPECT_EQ(run(MKSAMPLE_PATH, {}, dir.path()).exitCode, 2);
    EXPECT_EQ(run(MKSAMPLE_PATH, {"x.hdr", "4", "100"}, dir.path()).exitCode, 2);
    EXPECT_EQ(run(MKSAMPLE_PATH, {"x.hdr", "100"}, dir.path()).exitCode, 2);
    EXPECT_EQ(run(MKSAMPLE_PATH, {(dir / "missing" / "x.hdr").string()}, dir.path()).exitCode, 1);
    EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
