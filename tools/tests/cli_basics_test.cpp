// Help, version and usage errors, and info on the bundled sample and on a PNG.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include <stb/stb_image_write.h>

#include "cli_test_util.h"
#include "lumabrush.h"

namespace {

using namespace clitest;

// Each test starts the built tool as a child process through runTool and checks its exit status,
// standard output and standard error. Tests of info build small inputs in a TempDir, run the tool
// inside it and pick single values out of the output with field(). Some also call the library in
// the test process, so that the tool's answer is compared with the library's for the same file.
TEST(CliBasics, VersionAndHelp) {
    const RunResult v = runTool({"--version"});
    EXPECT_EQ(v.exitCode, 0);
    // An exact match, so an extra line or a missing newline fails as well as a wrong version.
    EXPECT_EQ(v.out, "lumabrush " LUMABRUSH_VERSION "\n");

    const RunResult h = runTool({"--help"});
    EXPECT_EQ(h.exitCode, 0);
    for (const char* word : {"render", "edit", "info", "--quiet", "--verbose", "saturation"})
        EXPECT_NE(h.out.find(word), std::string::npos) << word;

    const struct {
        const char* sub;
        std::vector<const char*> words;
    } subs[] = {{"render", {"--output", "--gray", "--set"}},
                {"edit", {"--output-dir", "--input", "--set"}},
                {"info", {"input"}}};
    for (const auto& s : subs) {
        const RunResult r = runTool({s.sub, "--help"});
        EXPECT_EQ(r.exitCode, 0) << s.sub;
        for (const char* word : s.words) EXPECT_NE(r.out.find(word), std::string::npos) << s.sub << " " << word;
    }
}

TEST(CliBasics, UsageErrorsExitWithTwo) {
    // Status 2 is kept for command lines that are wrong in themselves; inputs that are refused
    // give 1 in the tests below.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"paint"}, {"render", "in.hdr"}, {"edit"}, {"info"}, {"--quiet", "--verbose", "info", "x.hdr"}}) {
        const RunResult r = runTool(args);
        // The empty argument list has no args[0] to print, hence the separate label.
        EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "(no arguments)" : args[0]);
        EXPECT_FALSE(r.err.empty());
    }
}

// Value of "key: value" in info's output, or an empty string.
std::string field(const std::string& text, const std::string& key) {
    // The leading newline ties the key to the start of a line, so "size" cannot match the end of a
    // longer key. The text gets one too, so that its first line can match.
    const std::string k = "\n" + key + ": ";
    const size_t at = ("\n" + text).find(k);
    if (at == std::string::npos) return {};
    // at counts in the text with the added newline, one more than in text itself, hence the - 1.
    // For "size: 6 x 8\n", k has 7 characters and at is 0, so start is 6, the index of the "6".
    const size_t start = at + k.size() - 1;
    // Without a closing newline find gives npos, and substr then stops at the end of the text.
    return text.substr(start, text.find('\n', start) - start);
}

TEST(Info, GeneratedSample) {
    const RunResult r = runTool({"info", LUMABRUSH_SAMPLE_PATH});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(field(r.out, "size"), "768 x 512");
    EXPECT_EQ(field(r.out, "format"), "Radiance RGBE (#?RADIANCE)");
    EXPECT_EQ(field(r.out, "exposure"), "1 (no EXPOSURE line)");
    EXPECT_EQ(field(r.out, "gamma"), "none (no GAMMA line)");
    // The smaller side decides L; bandCount is L - 1 and levels L - 2.
    EXPECT_EQ(field(r.out, "bandCount"), "8");  // L = floor(log2(512) + 0.5) = 9
    EXPECT_EQ(field(r.out, "levels"), "7");
    // The library's own informational line stays off the results.
    EXPECT_EQ(r.out.find("stonits value"), std::string::npos);

    // The mean luminance is the library's, for this file.
    ASSERT_EQ(InitLibrary(), 1);
    ASSERT_EQ(LoadInputHDR(LUMABRUSH_SAMPLE_PATH), 1);
    char expected[64];
    // The comparison is of text, so the number needs the tool's own formatting: %g, six
    // significant digits.
    std::snprintf(expected, sizeof expected, "%g", GetFloatParam(FLOAT_MEAN_LUMINANCE));
    EXPECT_EQ(field(r.out, "mean luminance"), expected);
    // Two zeros would also compare equal above; this rules that out.
    EXPECT_GT(GetFloatParam(FLOAT_MEAN_LUMINANCE), 1.0f);
}

// A standard output that cannot take the description (a full disk; a closed one) is a
// failure with one line, never a success over a cut-off file.
TEST(Info, AStandardOutputThatFailsIsAnError) {
    for (const char* redirect : {">/dev/full", ">&-"}) {
        // run() already sends standard output to a file, so the redirection has to happen in an
        // inner shell and stays unquoted for it. exec puts the tool in that shell's place, so
        // status and messages are the tool's own.
        const RunResult r = run("/bin/sh", {"-c", std::string("exec ") + shellQuote(LUMABRUSH_CLI_PATH) + " -q info " +
                                                      shellQuote(LUMABRUSH_SAMPLE_PATH) + " " + redirect},
                                    fs::current_path());
        EXPECT_EQ(r.exitCode, 1) << redirect << ": " << r.err;
        EXPECT_EQ(lineCount(r.err), 1u) << redirect << ": " << r.err;
        EXPECT_NE(r.err.find("cannot write the description to standard output"), std::string::npos) << r.err;
    }
}

TEST(Info, RadianceHeaderFields) {
    TempDir dir;
    // A header with GAMMA and two EXPOSURE lines (the last one counts), flat pixels.
    std::string file = "#?RADIANCE\nGAMMA=2.2\nEXPOSURE=4\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=2\n\n-Y 8 +X 6\n";
    // 48 pixels for 8 rows of 6, four bytes each: red 100 to 147, fixed green and blue, then the
    // shared exponent. Radiance's newer run-length scanlines need a width of at least 8, so these
    // are plain pixels.
    for (int i = 0; i < 48; ++i) file += std::string{char(100 + i), char(80), char(60), char(129)};
    writeText(dir / "h.hdr", file);
    const RunResult r = runTool({"info", "h.hdr"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The header gives height first; unequal sides would show a swap.
    EXPECT_EQ(field(r.out, "size"), "6 x 8");
    EXPECT_EQ(field(r.out, "exposure"), "2");
    EXPECT_EQ(field(r.out, "gamma"), "2.2");
    EXPECT_EQ(field(r.out, "stonits"), "89.5");
    // log2(6) is about 2.58; adding 0.5 gives 3.08, rounded down to 3.
    EXPECT_EQ(field(r.out, "bandCount"), "2");  // L = floor(log2(6) + 0.5) = 3
    EXPECT_EQ(field(r.out, "levels"), "1");
}

TEST(Info, RefusesBrokenRadianceHeaders) {
    // Most cases carry no pixels at all, so the header fault must be reported ahead of the missing
    // data. An unusable EXPOSURE is refused even after a good one, and 1e-45 is refused though not
    // zero: it lies below the smallest normal float.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"P6\n", "does not begin with \"#?\""},
        {"#?RADIANCE\nEXPOSURE=1\n\n-Y 8 +X 8\n", "no FORMAT=32-bit_rle_rgbe line"},
        {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n+Y 8 +X 8\n", "is not \"-Y height +X width\""},
        {"#?RADIANCE\r\nFORMAT=32-bit_rle_rgbe\r\n\r\n-Y 8 +X 8\r\n", "CR LF"},
        {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", "ends inside the header"},
        {"#?RADIANCE\nEXPOSURE=2\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=0\n\n-Y 8 +X 8\n", "not a usable exposure"},
        {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8 +X 8\n0123", "too short for the 8x8 it declares"},
        {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=1e-45\n\n-Y 8 +X 8\n", "not a usable exposure"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // Writing truncates the file, so nothing of the previous case remains.
        writeText(dir / "b.hdr", c.text);
        const RunResult r = runTool({"info", "b.hdr"}, dir.path());
        EXPECT_EQ(r.exitCode, 1) << c.text;
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        // The refusal comes before any part of the description is printed.
        EXPECT_EQ(r.out, "");
    }
}

// The tool reads headers with the library's own reader: what one accepts, the other does.
TEST(Info, AcceptsWhatTheLibraryLoads) {
    TempDir dir;
    // The comment line is longer than 65536 bytes, so a reader with a fixed 64 KiB line buffer
    // would lose its place.
    std::string file = "#?RADIANCE\n# " + std::string(70000, 'c') + "\nFORMAT=32-bit_rle_rgbe\n\n-Y 8 +X 6\n";
    for (int i = 0; i < 48; ++i) file += std::string{char(100 + i), char(80), char(60), char(129)};
    writeText(dir / "long.hdr", file);
    ASSERT_EQ(InitLibrary(), 1);
    EXPECT_EQ(LoadInputHDR((dir / "long.hdr").c_str()), 1);
    const RunResult r = runTool({"info", "long.hdr"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(field(r.out, "size"), "6 x 8");
}

// Inputs must be regular files, opened without waiting: a FIFO is refused at once
// by every subcommand (the test runs each under a time limit).
TEST(Inputs, FifoIsRefusedWithoutBlocking) {
    TempDir dir;
    // Nothing ever writes to these FIFOs, so a plain blocking open for reading would wait forever.
    ASSERT_EQ(mkfifo((dir / "x.hdr").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "x.png").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "s.json").c_str(), 0600), 0);
    // s.json is itself a FIFO, while t.json is a regular script whose input is one; both routes
    // must refuse.
    writeText(dir / "t.json", R"({"input": "x.png", "ops": [{"op": "output", "format": "color", "path": "o.png"}]})");
    const std::vector<std::vector<std::string>> commands = {
        {"info", "x.hdr"}, {"info", "x.png"}, {"render", "x.hdr", "-o", "o.png"}, {"render", "x.png", "-o", "o.png"},
        {"edit", "s.json"}, {"edit", "t.json"},
    };
    for (const auto& args : commands) {
        std::vector<std::string> timed = {"10", LUMABRUSH_CLI_PATH};
        timed.insert(timed.end(), args.begin(), args.end());
        const RunResult r = run("timeout", timed, dir.path());
        EXPECT_EQ(r.exitCode, 1) << args[0] << " " << args[1] << ": " << r.err;  // 124: timed out
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("is not a regular file"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "o.png"));
}

TEST(Info, PngInput) {
    TempDir dir;
    std::vector<uint8_t> rgb(192 * 128 * 3);
    // Values run from 0 to 250 and repeat every 251 bytes, out of step with the 576-byte rows, so
    // neighbouring rows differ.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 % 251);
    ASSERT_NE(stbi_write_png((dir / "p.png").c_str(), 192, 128, 3, rgb.data(), 192 * 3), 0);
    const RunResult r = runTool({"info", "p.png"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(field(r.out, "size"), "192 x 128");
    EXPECT_EQ(field(r.out, "format"), "PNG");
    EXPECT_EQ(field(r.out, "depth"), "8-bit");
    EXPECT_EQ(field(r.out, "channels"), "3 (R, G, B)");
    // The file has three channels, yet the library is given four.
    EXPECT_EQ(field(r.out, "input"), "SetInputLDRImage (8-bit R, G, B, A)");
    EXPECT_EQ(field(r.out, "bandCount"), "6");  // L = 7
    EXPECT_EQ(field(r.out, "levels"), "5");
    // field() returns an empty string for an absent key: a PNG has no exposure line.
    EXPECT_EQ(field(r.out, "exposure"), "");
}

TEST(Info, RefusesImagesOutsideTheLibraryLimits) {
    TempDir dir;
    // Only the width can be at fault: 5 is one below the 6 accepted in RadianceHeaderFields. The
    // formula there would give L = 2, leaving no levels.
    std::vector<uint8_t> rgb(5 * 40 * 3, 128);
    ASSERT_NE(stbi_write_png((dir / "thin.png").c_str(), 5, 40, 3, rgb.data(), 5 * 3), 0);
    const RunResult r = runTool({"info", "thin.png"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("too small"), std::string::npos) << r.err;
}

}  // namespace
