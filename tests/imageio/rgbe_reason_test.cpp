// Every refusal of the reader leaves one line saying why, the same line whichever
// caller (the library's loader, the tools' probe) meets the file.
#include <sys/stat.h>

#include <string>

#include "rgbe_files.h"

namespace {

using namespace rgbe_test;

// An empty string fails too, so a refusal that leaves no reason is caught here. The cast matters
// where char is signed: bytes from 0x80 up would be negative, compare below 0x20 and be taken for
// control characters.
bool oneLine(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

TEST(RgbeReason, EveryRefusalOfTheProbeSaysWhy) {
    TempDir dir;
    // 256 bytes, exactly 8x8 pixels of 4 bytes. Each row starts with 0x80 rather than 2, so the
    // data has no run-length marker and counts as flat. The "short" case has 4 bytes instead,
    // below even the 8 rows of 12 bytes that run-length data of this width needs.
    const std::string body(8 * 8 * 4, '\x80');
    const struct {
        const char* name;
        std::string text;
        int result;
        const char* reason;
    } cases[] = {
        {"empty", "", 1, "the file ends before the end of its first line"},
        {"no signature", "P6\n8 8\n", 3, "does not begin with \"#?\""},
        {"no format", "#?RADIANCE\nEXPOSURE=1\n\n-Y 8 +X 8\n" + body, 4, "no FORMAT=32-bit_rle_rgbe line"},
        {"crlf", "#?RADIANCE\r\nFORMAT=32-bit_rle_rgbe\r\n\r\n-Y 8 +X 8\r\n" + body, 1, "CR LF"},
        {"ends in header", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", 1, "the file ends inside the header"},
        {"no resolution", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n", 1, "before the resolution line"},
        {"orientation", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n+Y 8 +X 8\n" + body, 3, "\"-Y height +X width\""},
        {"too large", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 100000 +X 100000\n", 3, "is too large"},
        {"exposure 0", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=0\n\n-Y 8 +X 8\n" + body, 3,
         "EXPOSURE=0 is not a usable exposure"},
        {"short", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8 +X 8\n0123", 3, "too short for the 8x8 it declares"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("r.hdr", c.text);
        RgbeHeader header{};
        float scale = 0.0f;
        EXPECT_EQ(probeRgbeFile(path.c_str(), &header, &scale), c.result);
        // Copied before anything else calls the reader, so the checks below see the reason for
        // this file. It is matched by substring, which lets the table hold just the telling part
        // of each line.
        const std::string reason = rgbeFailureReason();
        EXPECT_TRUE(oneLine(reason)) << reason;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
    // A long comment is fine: the reader has no header length limit.
    const std::string path =
        dir.write("ok.hdr", "#?RADIANCE\n# " + std::string(70000, 'c') + "\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=2\n\n-Y 8 +X 8\n" + body);
    RgbeHeader header{};
    float scale = 0.0f;
    ASSERT_EQ(probeRgbeFile(path.c_str(), &header, &scale), 0) << rgbeFailureReason();
    EXPECT_EQ(scale, 89.5f);
    EXPECT_STREQ(header.program, "RADIANCE");
}

// Opening a FIFO for reading normally blocks until a writer appears, so a plain open would hang
// this test rather than fail it. The texts are compared whole; the last one ends in the system's
// own message for a missing file.
TEST(RgbeReason, OnlyRegularFilesAreOpenedAndNothingWaits) {
    TempDir dir;
    const std::string fifo = dir.file("x.hdr");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RgbeHeader header{};
    float scale = 0.0f;
    EXPECT_EQ(probeRgbeFile(fifo.c_str(), &header, &scale), -1);  // returns at once: no writer needed
    EXPECT_STREQ(rgbeFailureReason(), "not a regular file");
    EXPECT_EQ(openRgbeFile(dir.path().c_str()), nullptr);
    EXPECT_STREQ(rgbeFailureReason(), "a folder, not a file");
    EXPECT_EQ(openRgbeFile(dir.file("missing.hdr").c_str()), nullptr);
    EXPECT_STREQ(rgbeFailureReason(), "cannot open: No such file or directory");
}

TEST(RgbeReason, PixelRefusalsSayWhereTheyStopped) {
    TempDir dir;
    const int w = 16, h = 4;
    Bytes file;
    append(file, radiance::header(w, h));
    Bytes pixels = radiance::encodePixels(testPixels(w, h, 3), w, h, true);
    // A row of width 16 takes at least 12 bytes, so dropping 5 cuts inside the fourth row, after
    // its marker. The header still reads as valid and the shortage surfaces in the pixel decode.
    pixels.resize(pixels.size() - 5);
    append(file, pixels);
    const std::string path = dir.write("p.hdr", file);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The calls must run in this order: begin attaches the open file, the header read moves on to
    // the pixel data, and the decode continues from there. The test keeps ownership of the file
    // and closes it after endRgbeRead.
    ASSERT_EQ(beginRgbeRead(f), 0);
    RgbeHeader header{};
    ASSERT_EQ(readRgbeHeader(&header), 0);
    Bytes out(static_cast<size_t>(w) * h * 4);
    EXPECT_EQ(readRgbePixels(&header, out.data()), 1);
    EXPECT_STREQ(rgbeFailureReason(), "the file ends inside the pixels");
    endRgbeRead();
    std::fclose(f);
}

}  // namespace
