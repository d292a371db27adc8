// Header and resolution-line parsing.
#include <cmath>
#include <string>

#include "imageio/rgbe_files.h"

using namespace rgbe_test;

namespace {

// Runs small header texts through readRgbeHeader and compares the result code and the parsed
// fields with a table. In that table 0 means accepted, 1 that the file ended too early, 3 a
// missing signature or an unacceptable resolution line, and 4 that the header closed without a
// recognised format line. Each case becomes a real file that passes through begin, parse and end,
// since the reader keeps its open file as shared state. The tests after the table cover the gamma
// value, how far a refused parse reads, and where the pixels start.
struct HeaderCase {
    const char* name;
    std::string text;
    int result;
    int flags;       // checked when result is 0
    float exposure;  // checked when result is 0
    int width, height;
};

// Ends with its own newline, so adding "\n" after it in a case produces the blank line that closes
// the header.
const std::string kFormat = "FORMAT=32-bit_rle_rgbe\n";
// The height comes first in the text, so this line gives width 10 and height 3, listed as 10, 3 in
// the table.
const std::string kRes = "-Y 3 +X 10\n";

std::string repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

// Several lengths sit around the piece size: a 128-byte buffer holds 127 characters and a
// terminator. '#' with 125 letters and a newline fills one piece exactly; with 126 letters the
// newline falls into a second piece. With 253 letters two pieces are full and the third holds only
// the newline. Keys count only in the first piece of a line, so text after a 127-character comment
// piece must not be parsed even if it looks like EXPOSURE or FORMAT.
std::vector<HeaderCase> headerCases() {
    // Sizes are limited by width * height * 4 fitting an int: 536870911 pixels need 2147483644
    // bytes and pass, one more needs 2147483648 and is refused. The larger sizes would slip
    // through in narrower arithmetic: 65536 x 65536 x 4 wraps to 0 in 32 bits, and 4294967299
    // truncates to 3. In the CRLF cases "\r\n" is not a blank line, so the search runs on to a
    // bare newline (4) or to the end of the file (1).
    return {
        {"plain", "#?RADIANCE\n" + kFormat + "\n" + kRes, 0, 0, 1.0f, 10, 3},
        {"bare signature", "#?\n" + kFormat + "\n" + kRes, 0, 0, 1.0f, 10, 3},
        {"other program name", "#?RGBE\n" + kFormat + "\n" + kRes, 0, 0, 1.0f, 10, 3},
        {"comments and other keys skipped",
         "#?RADIANCE\n# made by hand\nSOFTWARE=test\nFORMAT=32-bit_rle_xyze\nPRIMARIES=0 0 0 0 0 0 0 0\n" + kFormat +
             "VIEW= -vtv\n\n" + kRes,
         0, 0, 1.0f, 10, 3},
        {"format line after other lines", "#?RADIANCE\nEXPOSURE=2\n" + kFormat + "\n" + kRes, 0, RgbeHasExposure,
         2.0f, 10, 3},
        {"last exposure wins", "#?RADIANCE\nEXPOSURE=2.5\n" + kFormat + "EXPOSURE=0.25\n\n" + kRes, 0,
         RgbeHasExposure, 0.25f, 10, 3},
        {"gamma sets bit 0", "#?RADIANCE\nGAMMA=2.2\n" + kFormat + "\n" + kRes, 0, RgbeHasGamma, 1.0f, 10, 3},
        {"gamma and exposure", "#?RADIANCE\nGAMMA=1\nEXPOSURE=4\n" + kFormat + "\n" + kRes, 0,
         RgbeHasGamma | RgbeHasExposure, 4.0f, 10, 3},
        {"a zero exposure is reported as written",
         "#?RADIANCE\nEXPOSURE=3\nEXPOSURE=-1\nEXPOSURE=0\n" + kFormat + "\n" + kRes, 0, RgbeHasExposure, 0.0f, 10, 3},
        {"a negative exposure is reported as written",
         "#?RADIANCE\nEXPOSURE=3\nEXPOSURE=-1\n" + kFormat + "\n" + kRes, 0, RgbeHasExposure, -1.0f, 10, 3},
        {"extra text after the resolution", "#?RADIANCE\n" + kFormat + "\n-Y 3 +X 10 trailing\n", 0, 0, 1.0f, 10, 3},
        {"largest accepted size", "#?RADIANCE\n" + kFormat + "\n-Y 16384 +X 16384\n", 0, 0, 1.0f, 16384, 16384},
        {"one row of 536870911", "#?RADIANCE\n" + kFormat + "\n-Y 1 +X 536870911\n", 0, 0, 1.0f, 536870911, 1},

        // Lines longer than one 128-byte piece are one line.
        {"127-byte comment", "#?RADIANCE\n#" + repeat('c', 126) + "\n" + kFormat + "\n" + kRes, 0, 0, 1.0f, 10, 3},
        {"126-byte comment", "#?RADIANCE\n#" + repeat('c', 125) + "\n" + kFormat + "\n" + kRes, 0, 0, 1.0f, 10, 3},
        {"long comment of three pieces", "#?RADIANCE\n#" + repeat('c', 300) + "\n" + kFormat + "\n" + kRes, 0, 0, 1.0f,
         10, 3},
        {"comment of exactly two pieces", "#?RADIANCE\n#" + repeat('c', 253) + "\n" + kFormat + "\n" + kRes, 0, 0,
         1.0f, 10, 3},
        {"127-byte signature line", "#?" + repeat('R', 125) + "\n" + kFormat + "\n" + kRes, 0, 0, 1.0f, 10, 3},
        {"keys in a continuation piece are not keys",
         "#?RADIANCE\n#" + repeat('c', 126) + "EXPOSURE=8\n" + kFormat + "\n" + kRes, 0, 0, 1.0f, 10, 3},
        {"long exposure line keeps its value",
         "#?RADIANCE\nEXPOSURE=2" + repeat(' ', 200) + "\n" + kFormat + "\n" + kRes, 0, RgbeHasExposure, 2.0f, 10, 3},
        {"long resolution line", "#?RADIANCE\n" + kFormat + "\n-Y 3 +X 10" + repeat(' ', 300) + "\n", 0, 0, 1.0f, 10,
         3},
        {"format in a continuation piece is not a format line",
         "#?RADIANCE\n#" + repeat('c', 126) + kFormat + "\n" + kRes, 4, 0, 0, 0, 0},
        {"format line with more text", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe" + repeat(' ', 200) + "\n\n" + kRes, 4, 0,
         0, 0, 0},

        // Refusals.
        {"no signature", "RADIANCE\n" + kFormat + "\n" + kRes, 3, 0, 0, 0, 0},
        {"signature not at the start", " #?RADIANCE\n" + kFormat + "\n" + kRes, 3, 0, 0, 0, 0},
        {"exposure but no format line", "#?RADIANCE\nEXPOSURE=2\n\n" + kRes, 4, 0, 0, 0, 0},
        {"crlf header", "#?RADIANCE\r\nFORMAT=32-bit_rle_rgbe\r\n\r\n-Y 3 +X 10\r\n\n", 4, 0, 0, 0, 0},
        {"crlf header without a bare newline", "#?RADIANCE\r\nFORMAT=32-bit_rle_rgbe\r\n\r\n-Y 3 +X 10\r\n", 1, 0, 0,
         0, 0},
        {"plus y", "#?RADIANCE\n" + kFormat + "\n+Y 3 +X 10\n", 3, 0, 0, 0, 0},
        {"minus x", "#?RADIANCE\n" + kFormat + "\n-Y 3 -X 10\n", 3, 0, 0, 0, 0},
        {"x first", "#?RADIANCE\n" + kFormat + "\n+X 10 -Y 3\n", 3, 0, 0, 0, 0},
        {"one number", "#?RADIANCE\n" + kFormat + "\n-Y 3\n", 3, 0, 0, 0, 0},
        {"not numbers", "#?RADIANCE\n" + kFormat + "\n-Y three +X ten\n", 3, 0, 0, 0, 0},
        {"zero width", "#?RADIANCE\n" + kFormat + "\n-Y 3 +X 0\n", 3, 0, 0, 0, 0},
        {"zero height", "#?RADIANCE\n" + kFormat + "\n-Y 0 +X 10\n", 3, 0, 0, 0, 0},
        {"negative width", "#?RADIANCE\n" + kFormat + "\n-Y 3 +X -10\n", 3, 0, 0, 0, 0},
        {"negative height", "#?RADIANCE\n" + kFormat + "\n-Y -3 +X 10\n", 3, 0, 0, 0, 0},
        {"pixel bytes beyond the limit", "#?RADIANCE\n" + kFormat + "\n-Y 1 +X 536870912\n", 3, 0, 0, 0, 0},
        {"pixel bytes beyond 32 bits", "#?RADIANCE\n" + kFormat + "\n-Y 65536 +X 65536\n", 3, 0, 0, 0, 0},
        {"largest int sizes", "#?RADIANCE\n" + kFormat + "\n-Y 2147483647 +X 2147483647\n", 3, 0, 0, 0, 0},
        {"height beyond int", "#?RADIANCE\n" + kFormat + "\n-Y 4294967299 +X 10\n", 3, 0, 0, 0, 0},
        {"width beyond long", "#?RADIANCE\n" + kFormat + "\n-Y 3 +X 99999999999999999999999\n", 3, 0, 0, 0, 0},

        // The file ends first.
        {"empty file", "", 1, 0, 0, 0, 0},
        {"signature without newline", "#?RADIANCE", 1, 0, 0, 0, 0},
        {"no blank line", "#?RADIANCE\n" + kFormat, 1, 0, 0, 0, 0},
        {"no resolution line", "#?RADIANCE\n" + kFormat + "\n", 1, 0, 0, 0, 0},
        {"resolution without newline", "#?RADIANCE\n" + kFormat + "\n-Y 3 +X 10", 1, 0, 0, 0, 0},
        {"long line cut off", "#?RADIANCE\n#" + repeat('c', 200), 1, 0, 0, 0, 0},
    };
}

TEST(RgbeHeader, Cases) {
    TempDir dir;
    for (const HeaderCase& c : headerCases()) {
        SCOPED_TRACE(c.name);
        // The same file name is rewritten for each case; opening it for writing truncates it, so
        // no tail of a longer earlier text remains.
        std::string path = dir.write("h.hdr", c.text);
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // This must succeed for the empty text too: an empty regular file opens normally, and only
        // the header parse reports its end.
        ASSERT_EQ(beginRgbeRead(f), 0);
        RgbeHeader h{};
        // -7 is neither a valid size nor the 0 left by a failed parse, so the checks below can
        // tell untouched fields from cleared ones.
        h.width = h.height = -7;
        EXPECT_EQ(readRgbeHeader(&h), c.result);
        if (c.result == 0) {
            EXPECT_EQ(h.width, c.width);
            EXPECT_EQ(h.height, c.height);
            EXPECT_EQ(h.flags, c.flags);
            // Exact comparison works because the exposures expected in the table, such as 2.5 and
            // 0.25, have exact binary values.
            EXPECT_EQ(h.exposure, c.exposure);
            // Accepted texts stop at the newline of the resolution line, so a leftover byte would
            // mean that a piece of a long line was not read.
            EXPECT_EQ(rgbeRemainingBytes(), 0u) << "the header must be consumed exactly";
        } else if (c.text.rfind("#?", 0) == 0 && c.text.find('\n') != std::string::npos) {
            // Past the signature line a failed parse leaves no usable size behind.
            EXPECT_EQ(h.width, 0);
            EXPECT_EQ(h.height, 0);
        } else {
            // Also reached by "#?RADIANCE" without a newline: the unfinished line is lost, so its
            // signature is never seen.
            EXPECT_EQ(h.width, -7) << "nothing is parsed before the signature";
        }
        endRgbeRead();
        std::fclose(f);
    }
}

TEST(RgbeHeader, GammaValueAndExposureDefault) {
    TempDir dir;
    std::string path = dir.write("g.hdr", "#?RADIANCE\nGAMMA=2.2\n" + kFormat + "\n" + kRes);
    // The file has no pixel data, so only the header result is checked and the pixel result is
    // left aside.
    Decoded d = decodeFile(path);
    ASSERT_EQ(d.header, 0);
    EXPECT_EQ(d.info.flags, RgbeHasGamma);
    EXPECT_FLOAT_EQ(d.info.gamma, 2.2f);
    // Without an EXPOSURE line the value is 1, the same as for a written EXPOSURE=1; only the flag
    // tells the two apart.
    EXPECT_EQ(d.info.exposure, 1.0f);
}

// The text after the first line is a valid format line, blank line and resolution, so a parser
// that kept looking would use up more than the 23 bytes of that line.
TEST(RgbeHeader, NoSignatureStopsAfterTheFirstLine) {
    TempDir dir;
    std::string first = "P6 not a radiance file\n";
    std::string path = dir.write("n.hdr", first + kFormat + "\n" + kRes);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_EQ(beginRgbeRead(f), 0);
    // Taken before parsing, so that the difference afterwards is exactly what the refused parse
    // read.
    uint64_t before = rgbeRemainingBytes();
    RgbeHeader h{};
    EXPECT_EQ(readRgbeHeader(&h), 3);
    EXPECT_EQ(rgbeRemainingBytes(), before - first.size());
    endRgbeRead();
    std::fclose(f);
}

TEST(RgbeHeader, PixelsFollowALongResolutionLine) {
    TempDir dir;
    Bytes file;
    // The resolution line is 210 bytes long, one piece of 127 and another of 83. If the parser
    // stopped after the first piece, the remaining spaces would be taken for pixels.
    append(file, "#?RADIANCE\n" + kFormat + "\n-Y 1 +X 4" + repeat(' ', 200) + "\n");
    // Four pixels of four bytes, all values different, so a start that is off by even one byte
    // changes the comparison.
    Bytes px = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    append(file, px);
    Decoded d = decodeFile(dir.write("r.hdr", file));
    ASSERT_EQ(d.header, 0);
    EXPECT_EQ(d.pixels, 0);
    EXPECT_EQ(d.px, px);
}

}  // namespace
