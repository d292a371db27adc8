// Bad input across the whole interface, as tables: each row is one thing a careless or
// hostile host does, and what it must get. Every row starts from the same edited image
// (an input, a committed apply, an uncommitted one over a fresh stroke) and is judged
// by what the host sees next:
//   Same     - the next renderings (colour, grey, mask view) are byte-identical to
//              those of the same session given the row's reference action instead
//              (none by default), and a discard afterwards shows the committed state:
//              the image and its edits are intact;
//   MaskOnly - an accepted brush point: colour and grey are unchanged, the mask may
//              not be; an apply over it still leaves every array finite;
//   Finite   - an extreme but legal setting: the renderings are written and, where
//              the arrays can be read, no array holds a NaN or an infinity.
// Built twice: against the shared library, and with internal access, where every
// array of the kernel is read back after each row.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "host.h"
#include "array_checks.h"
#include "lumabrush.h"

using namespace rel;

namespace {

// Drives the library through its C interface and judges it by what a host can read back. Most
// tests build a table of Row closures and hand it to BadInput::run(), which rebuilds the session
// with establish(), runs the row's act, takes a view() and compares bytes with renderings made
// from the same session. The library's state is shared by the whole process, so a row must start
// with establish() to be independent of the row before it. Tests on inputs that must be accepted
// load, paint and check directly, and the last test mixes calls at random while tracking the
// expected image size.
const int W = 64;
// The resolution strings "-Y 48 +X 64" in the tables repeat W and H as text, so they must change
// together with these constants. W also has to fit the low byte of a scanline marker.
const int H = 48;

// The size, opacity and finiteness checks in run() apply to all three kinds; the kind only selects
// the comparisons added to them. Finite rows skip the check of the committed state, because they
// commit edits of their own.
enum Kind { Same, MaskOnly, Finite };

// The closures run only inside run(), after the whole table is built. What they capture by
// reference must outlive that call, and loop variables have to be captured by value.
struct Row {
    std::string name;
    Kind kind;
    std::function<void()> act;
    // An empty function makes run() compare with the renderings that SetUp() stored.
    std::function<void()> reference;  // for Same: what the row must amount to (nothing by default)
};

// The session every row starts from.
void establish() {
    // Parameters go first, so that settings left by an earlier row do not influence the edits made
    // here. The new input then replaces whatever image size that row ended with.
    resetParameters();
    const Bytes image = patternImage(W, H);
    SetInputLDRImage(FORMAT_LDR_INPUT, W, H, image.data());
    SetFloatParam(FLOAT_BAND_SCALE_MIN, 1.0f);
    SetFloatParam(FLOAT_BAND_SCALE_MAX, 8.0f);
    BrushAddToMask(BRUSH_PAINT, 20.0f, 20.0f, 8, 0.5f, 1.0f);
    BrushAddToMask(BRUSH_PAINT, 30.5f, 24.0f, 8, 0.5f, 1.0f);
    BrushApplyMask(APPLY_INCREASE);
    // The commit makes the first increase the state a discard returns to. The decrease below stays
    // uncommitted, so edited and committed renderings differ and both can be checked.
    BrushClearMask(MASK_COMMIT);
    BrushAddToMask(BRUSH_PAINT, 44.0f, 30.0f, 6, 0.3f, 0.8f);
    BrushApplyMask(APPLY_DECREASE);
    // The queued brush events are carried out here, so a row begins with none of the session's
    // events waiting.
    Process(0.0f);
}

// A discard changes the display only at the next reconstruction: an apply right after
// it (over the now empty mask) shows the committed state.
Bytes committedState() {
    // This throws the uncommitted edit away, so callers that also need the edited view must take
    // it before calling this function.
    BrushClearMask(MASK_DISCARD);
    BrushApplyMask(APPLY_INCREASE);
    Process(0.0f);
    return render(FORMAT_COLOR);
}

// Holds the two reference renderings of the untouched session. They are made again for each test,
// since SetUp() runs before each one, and run() only reads them.
class BadInput : public ::testing::Test {
protected:
    void SetUp() override {
        // The library is initialised again before each test in the same process, and each of these
        // calls must return 1.
        ASSERT_EQ(InitLibrary(), 1);
        establish();
        ASSERT_EQ(GetIntParam(INT_IMAGE_WIDTH), W);
        // The session itself must be finite at the start; otherwise a non-finite value reported
        // after a row could not be blamed on that row. Without internal access the report is an
        // empty string and this passes.
        ASSERT_TRUE(nonFiniteArrays().empty()) << nonFiniteArrays();
        edited = view();
        ASSERT_TRUE(opaque(edited.colour) && opaque(edited.grey) && opaque(edited.mask));
        // Must come after view(), because committedState() discards the edit that view() has to
        // show.
        committed = committedState();
        // If both renderings were equal, the check after a discard in run() could not tell a kept
        // edit from a discarded one.
        ASSERT_NE(committed, edited.colour) << "the uncommitted edit must show";
    }

    // Runs each row on a session of its own. The EXPECT checks let the remaining rows run after a
    // failure, and the trace adds the row's name to each message.
    void run(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            View expected = edited;
            Bytes expectedCommitted = committed;
            // A row with a reference needs the session twice: once with the reference action to
            // render what is expected, then from the start again for the act. Both paths use the
            // same sequence of view() and committedState(), so they differ only in the action
            // under test.
            if (row.kind == Same && row.reference) {
                establish();
                row.reference();
                expected = view();
                expectedCommitted = committedState();
            }
            establish();
            row.act();
            const View seen = view();
            EXPECT_EQ(seen.width, W);
            EXPECT_EQ(seen.height, H);
            EXPECT_TRUE(opaque(seen.colour) && opaque(seen.grey) && opaque(seen.mask)) << "a rendering was not written";
            EXPECT_EQ(nonFiniteArrays(), "");
            if (row.kind == Same) {
                EXPECT_EQ(differingBytes(seen.colour, expected.colour), 0u) << "colour";
                EXPECT_EQ(differingBytes(seen.grey, expected.grey), 0u) << "grey";
                EXPECT_EQ(differingBytes(seen.mask, expected.mask), 0u) << "mask view";
            } else if (row.kind == MaskOnly) {
                // Compared with the fixture's own rendering rather than with expected: a MaskOnly
                // row has no reference, and its brush point must not reach the picture before an
                // apply.
                EXPECT_EQ(differingBytes(seen.colour, edited.colour), 0u) << "colour";
                EXPECT_EQ(differingBytes(seen.grey, edited.grey), 0u) << "grey";
                // An apply brings the mask into the scales, so a bad value hidden in the mask
                // would now spread to other arrays, where nonFiniteArrays() can find it. Process()
                // is needed to carry the queued calls out.
                BrushApplyMask(APPLY_INCREASE);
                BrushApplyMask(APPLY_RESTORE);  // coalesced: the increase runs
                Process(0.0f);
                EXPECT_TRUE(opaque(render(FORMAT_COLOR)));
                EXPECT_EQ(nonFiniteArrays(), "") << "after an apply";
            }
            // This goes last because committedState() discards the edit and so ends the session of
            // this row.
            if (row.kind != Finite) {
                EXPECT_EQ(differingBytes(committedState(), expectedCommitted), 0u) << "committed state after a discard";
            }
        }
    }

    View edited;
    Bytes committed;
};

// --- LoadInputHDR ----------------------------------------------------------------------

Row refusedFile(const std::string& name, const Bytes& bytes) {
    // The file is written while the table is being built, not when the row runs, and name is also
    // its file name. Two rows of one table with the same name would share a file, and both would
    // load the later contents.
    const std::string path = writeFile(name, bytes);
    return {"LoadInputHDR " + name, Same, [path] { EXPECT_EQ(LoadInputHDR(path.c_str()), 0); }, nullptr};
}

// Hands the path on as it is and writes nothing, so a row can point at a directory, a device or a
// missing file.
Row refusedPath(const std::string& name, const std::string& path) {
    return {"LoadInputHDR " + name, Same, [path] { EXPECT_EQ(LoadInputHDR(path.c_str()), 0); }, nullptr};
}

// Keeps the first keep bytes. The size check stops resize() from padding a short block with zeros:
// a block of 10 bytes cut to 4 has 4, cut to 20 it still has 10.
Bytes cut(Bytes b, size_t keep) {
    b.resize(keep < b.size() ? keep : b.size());
    return b;
}

// Many rows start from a complete file and spoil one thing, or pad the payload to full length, so
// that the refusal comes from the named defect and not from missing data.
TEST_F(BadInput, LoadInputHdrRefusalsChangeNothing) {
    const Bytes pixels = rgbePattern(W, H);
    const Bytes rle = radiance::file(W, H, pixels, true);
    const Bytes flat = radiance::file(W, H, pixels, false);
    // Another size than the session's: if the load changed the image size before it failed, the
    // width and height checks in run() would notice.
    const Bytes otherRle = radiance::file(70, 50, rgbePattern(70, 50), true);
    // An uncompressed file is its header followed by the raw pixels, so the difference is the
    // header length. It is applied to the run-length file too, which relies on both having the
    // same header.
    const size_t headerBytes = flat.size() - pixels.size();
    const std::string sig = "#?RADIANCE\n";
    const std::string fmt = "FORMAT=32-bit_rle_rgbe\n";

    std::vector<Row> rows = {
        {"LoadInputHDR null", Same, [] { EXPECT_EQ(LoadInputHDR(nullptr), 0); }, nullptr},
        refusedPath("empty path", ""),
        refusedPath("missing file", tempPath("does_not_exist.hdr")),
        refusedPath("directory", testing::TempDir()),
        refusedPath("root directory", "/"),
        refusedPath("/dev/null", "/dev/null"),
        refusedPath("/dev/zero", "/dev/zero"),
        refusedPath("/dev/urandom", "/dev/urandom"),
        refusedPath("/proc/self/maps", "/proc/self/maps"),
        refusedPath("path of 5000 characters", std::string(5000, 'a')),
        refusedPath("path through a file", writeFile("plain.txt", text("x")) + "/image.hdr"),
        refusedPath("symbolic link loop", [] {
            const std::string a = tempPath("loop_a.hdr"), b = tempPath("loop_b.hdr");
            // symlink() fails when the name exists, so links left by an earlier run have to go
            // first. The two links then point at each other, and opening either of them cannot end
            // at a file.
            unlink(a.c_str());
            unlink(b.c_str());
            EXPECT_EQ(symlink(b.c_str(), a.c_str()), 0);
            EXPECT_EQ(symlink(a.c_str(), b.c_str()), 0);
            return a;
        }()),
        refusedPath("a sparse file of 3 GiB after a valid header", [&] {
            const std::string path = writeFile("sparse.hdr", rle);
            // truncate() lengthens the file with zeros that need not take disk space. The shift
            // works on off_t because 3 << 30 is 3221225472, more than an int holds.
            EXPECT_EQ(truncate(path.c_str(), off_t(3) << 30), 0);
            return path;
        }()),
        refusedFile("empty", {}),
        refusedFile("signature only", text(sig)),
        refusedFile("no blank line", text(sig + fmt)),
        refusedFile("no resolution line", text(sig + fmt + "\n")),
        refusedFile("no signature", text(fmt + "\n-Y 48 +X 64\n")),
        refusedFile("other format", [&] {
            // The header is complete and the pixels follow in full, so only the FORMAT value
            // differs from a file that loads.
            Bytes b = text(sig + "FORMAT=32-bit_rle_xyze\n\n-Y 48 +X 64\n");
            b.insert(b.end(), pixels.begin(), pixels.end());
            return b;
        }()),
        refusedFile("NUL bytes in the header", [&] {
            Bytes b = text(sig);
            b.insert(b.end(), 300, 0);
            return b;
        }()),
        refusedFile("one header line of 1 MiB", [&] {
            Bytes b = text(sig);
            // There is no newline among these bytes, so a reader that collects a whole line before
            // judging it would have to hold 1 MiB.
            b.insert(b.end(), 1 << 20, 'A');
            return b;
        }()),
        refusedFile("100000 header lines", text(sig + [] {
                        std::string s;
                        // Four bytes a line make 400000 bytes, and no blank line ends the header.
                        for (int i = 0; i < 100000; ++i) s += "X=1\n";
                        return s;
                    }())),
        // Resolution lines
        refusedFile("zero height", radiance::fileWithResolution("-Y 0 +X 64", pixels)),
        refusedFile("zero width", radiance::fileWithResolution("-Y 48 +X 0", pixels)),
        refusedFile("negative height", radiance::fileWithResolution("-Y -48 +X 64", pixels)),
        refusedFile("negative width", radiance::fileWithResolution("-Y 48 +X -64", pixels)),
        refusedFile("enormous", radiance::fileWithResolution("-Y 100000 +X 100000", pixels)),
        refusedFile("INT_MAX square", radiance::fileWithResolution("-Y 2147483647 +X 2147483647", pixels)),
        refusedFile("beyond int", radiance::fileWithResolution("-Y 99999999999 +X 64", pixels)),
        refusedFile("INT_MIN", radiance::fileWithResolution("-Y -2147483648 +X 64", pixels)),
        refusedFile("1 x 1", radiance::fileWithResolution("-Y 1 +X 1", Bytes{128, 128, 128, 128})),
        refusedFile("5 x 500", radiance::file(500, 5, rgbePattern(500, 5), false)),
        refusedFile("500 x 5", radiance::file(5, 500, rgbePattern(5, 500), false)),
        refusedFile("5 x 5 run-length", radiance::file(5, 5, rgbePattern(5, 5), true)),
        refusedFile("120000 x 6", radiance::fileWithResolution("-Y 6 +X 120000", Bytes(64, 1))),
        refusedFile("no numbers", radiance::fileWithResolution("-Y +X", pixels)),
        refusedFile("height only", radiance::fileWithResolution("-Y 48", pixels)),
        refusedFile("garbage resolution", radiance::fileWithResolution("\x01\x02\x03", pixels)),
        // Pixel data
        refusedFile("no pixels", cut(rle, headerBytes)),
        refusedFile("run-length cut in the middle", cut(rle, headerBytes + (rle.size() - headerBytes) / 2)),
        refusedFile("run-length cut one byte short", cut(rle, rle.size() - 1)),
        refusedFile("run-length cut in a scanline marker", cut(rle, headerBytes + 2)),
        refusedFile("flat cut one byte short", cut(flat, flat.size() - 1)),
        refusedFile("other size cut in the middle", cut(otherRle, otherRle.size() / 2)),
        refusedFile("scanline marker of another width", [&] {
            Bytes b = rle;
            // A scanline starts with 2, 2 and its width as high and low byte, 0 and 64 here. The
            // low byte becomes 63, which contradicts the resolution line.
            b[headerBytes + 3] = uint8_t(W - 1);
            return b;
        }()),
        refusedFile("run of zero length", [&] {
            // The marker is right for a width of 64, and the count byte after it is 0, which moves
            // neither the input nor the output forward. The zeros added below keep the file from
            // ending early.
            Bytes b = radiance::fileWithResolution("-Y 48 +X 64", Bytes{2, 2, 0, W, 0});
            b.resize(b.size() + pixels.size(), 0);
            return b;
        }()),
        refusedFile("run longer than the scanline", [&] {
            Bytes payload;
            for (int y = 0; y < H; ++y) {
                // A count byte above 128 repeats the next byte count - 128 times, so 255 asks for
                // 127 copies in a scanline of 64. This is done once for each of the four channels.
                const uint8_t s[] = {2, 2, 0, uint8_t(W), 128 + 127, 200, 128 + 127, 200, 128 + 127, 200, 128 + 127, 130};
                payload.insert(payload.end(), s, s + sizeof s);
            }
            // The 48 scanlines take only 576 bytes. Padding them to 12352 rules out a refusal for
            // a short file.
            payload.resize(pixels.size() + 64, 0);
            return radiance::fileWithResolution("-Y 48 +X 64", payload);
        }()),
        refusedFile("literal run past the scanline", [&] {
            // A count byte up to 128 announces that many literal bytes, so 127 runs past the 64 of
            // the scanline. The padding supplies more than enough bytes to read.
            Bytes payload = {2, 2, 0, uint8_t(W), 127};
            payload.resize(pixels.size() * 2, 0x80);
            return radiance::fileWithResolution("-Y 48 +X 64", payload);
        }()),
        // Exposure that gives no finite, positive luminance scale
        refusedFile("EXPOSURE=0", radiance::file(W, H, pixels, true, "EXPOSURE=0\n")),
        refusedFile("EXPOSURE=-1", radiance::file(W, H, pixels, true, "EXPOSURE=-1\n")),
        refusedFile("EXPOSURE=1e-45", radiance::file(W, H, pixels, true, "EXPOSURE=1e-45\n")),
        refusedFile("EXPOSURE=1e-39", radiance::file(W, H, pixels, true, "EXPOSURE=1e-39\n")),
        refusedFile("EXPOSURE=nan", radiance::file(W, H, pixels, true, "EXPOSURE=nan\n")),
        refusedFile("EXPOSURE=inf", radiance::file(W, H, pixels, true, "EXPOSURE=inf\n")),
        refusedFile("EXPOSURE=-inf", radiance::file(W, H, pixels, true, "EXPOSURE=-inf\n")),
        refusedFile("EXPOSURE=1e39", radiance::file(W, H, pixels, true, "EXPOSURE=1e39\n")),
        refusedFile("last EXPOSURE 0", radiance::file(W, H, pixels, true, "EXPOSURE=2\nEXPOSURE=0\n")),
    };
    // Fixed seeds give the same files in each run, between 1489 and 8328 bytes long. The noise
    // behind a signature uses seeds 101 to 108, apart from those of the plain random files.
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        rows.push_back(refusedFile("random " + std::to_string(seed), randomBytes(512 + 977 * seed, seed)));
        Bytes afterSignature = text(sig);
        const Bytes noise = randomBytes(2048, 100 + seed);
        afterSignature.insert(afterSignature.end(), noise.begin(), noise.end());
        rows.push_back(refusedFile("random after the signature " + std::to_string(seed), afterSignature));
    }
    run(rows);
    // The rows open their files by path when they act, so the large file can be removed only after
    // run() has returned.
    unlink(tempPath("sparse.hdr").c_str());
}

// Numbers in the resolution line are decimal, leading zeros or not; other spellings
// of the orientation are refused.
TEST_F(BadInput, ResolutionLinesAreReadAsDecimal) {
    // Read as octal, 010 and 064 would be 8 and 52. The checks for 10 rows and 64 columns
    // therefore show a decimal reading.
    const Bytes pixels = rgbePattern(64, 10);
    ASSERT_EQ(LoadInputHDR(writeFile("zeros.hdr", radiance::fileWithResolution("-Y 010 +X 064", pixels)).c_str()), 1);
    EXPECT_EQ(GetIntParam(INT_IMAGE_WIDTH), 64);
    EXPECT_EQ(GetIntParam(INT_IMAGE_HEIGHT), 10);
    EXPECT_EQ(nonFiniteArrays(), "");
    // run() sets the session up again for each row, so the 64 x 10 image loaded above does not
    // matter here. The hexadecimal row spells 48 and 64 correctly, so a reader that understood
    // hexadecimal would load it and fail the row.
    run({
        refusedFile("hexadecimal size", radiance::fileWithResolution("-Y 0x30 +X 0x40", rgbePattern(W, H))),
        refusedFile("rows upwards", radiance::fileWithResolution("+Y 48 +X 64", rgbePattern(W, H))),
        refusedFile("columns leftwards", radiance::fileWithResolution("-Y 48 -X 64", rgbePattern(W, H))),
        refusedFile("columns first", radiance::fileWithResolution("+X 64 -Y 48", rgbePattern(W, H))),
    });
}

// A failed load keeps the events that were waiting: they are carried out next.
TEST_F(BadInput, FailedInputsKeepWaitingEvents) {
    const std::string truncated = writeFile("cut.hdr", cut(radiance::file(W, H, rgbePattern(W, H), true), 3000));
    // No Process() in here: the events must still be waiting when the refused inputs arrive. The
    // same closure serves as the reference, so the rows pass only if the point and the apply
    // survive and take effect once.
    const auto queue = [] {
        BrushAddToMask(BRUSH_PAINT, 10.0f, 40.0f, 7, 0.5f, 1.0f);
        BrushApplyMask(APPLY_RESTORE);
    };
    // 16 bytes are a complete 2 x 2 image, so that call is refused for its size and not for
    // missing pixels.
    const Bytes tiny(16, 1);
    run({
        {"waiting events through a failed load", Same,
         [&] {
             queue();
             EXPECT_EQ(LoadInputHDR(truncated.c_str()), 0);
             EXPECT_EQ(LoadInputHDR(nullptr), 0);
         },
         queue},
        {"waiting events through refused 8-bit blocks", Same,
         [&] {
             queue();
             SetInputLDRImage(FORMAT_LDR_INPUT, 2, 2, tiny.data());
             SetInputLDRImage(FORMAT_LDR_INPUT, W, H, nullptr);
             SetInputLDRImage(FORMAT_COLOR, W, H, patternImage(W, H, 3).data());
         },
         queue},
    });
}

// A Radiance file whose exponents are at the top of their range, with and without
// mantissas, and a tiny exposure that drives the scale to its limit: it loads, and
// nothing in the pipeline becomes infinite.
TEST_F(BadInput, ExtremeRadianceValuesStayFinite) {
    Bytes zeroMantissas = rgbePattern(W, H);
    Bytes fullMantissas = rgbePattern(W, H);
    Bytes mixed = rgbePattern(W, H);
    // One step is one pixel: three mantissa bytes, then the exponent.
    for (size_t i = 0; i < zeroMantissas.size(); i += 4) {
        zeroMantissas[i] = zeroMantissas[i + 1] = zeroMantissas[i + 2] = 0;
        zeroMantissas[i + 3] = 255;
        // By the usual RGBE formula this is 255 * 2^(255 - 136), about 1.7e38 and close to the
        // largest float, so adding up a few such pixels already overflows.
        fullMantissas[i] = fullMantissas[i + 1] = fullMantissas[i + 2] = 255;
        fullMantissas[i + 3] = 255;
        if ((i / 4) % 3 == 0) mixed[i + 3] = 255;
        // This runs after the exponent change and wins where both apply. Pixel 3 gets exponent
        // 255, pixel 5 becomes all zero, and pixel 15, divisible by both, ends up all zero.
        if ((i / 4) % 5 == 0) mixed[i] = mixed[i + 1] = mixed[i + 2] = mixed[i + 3] = 0;
    }
    struct Case {
        std::string name;
        Bytes file;
    };
    const Case cases[] = {
        {"exponent 255, zero mantissas", radiance::file(W, H, zeroMantissas, true)},
        {"exponent 255, full mantissas", radiance::file(W, H, fullMantissas, true)},
        {"exponent 255 and 0 mixed", radiance::file(W, H, mixed, false)},
        {"full mantissas, EXPOSURE=1e-30", radiance::file(W, H, fullMantissas, true, "EXPOSURE=1e-30\n")},
        {"mixed, EXPOSURE=1e30", radiance::file(W, H, mixed, true, "EXPOSURE=1e30\n")},
        {"all zero bytes", radiance::file(W, H, Bytes(size_t(W) * H * 4, 0), false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        establish();
        // The same file name serves all cases, because each file is loaded before the next one is
        // written. The tables, which write all their files first, could not do this.
        ASSERT_EQ(LoadInputHDR(writeFile("extreme.hdr", c.file).c_str()), 1);
        BrushAddToMask(BRUSH_PAINT, 32.0f, 24.0f, 12, 0.5f, 1.0f);
        BrushApplyMask(APPLY_INCREASE);
        // Compression is switched on after the apply, so the renderings pass through the
        // compressed reconstruction with scales that have just been edited.
        SetIntParam(INT_COMPRESSION_MODE, 1);
        SetFloatParam(FLOAT_CONTRAST_COMPRESSION, 0.7f);
        const View v = view();
        EXPECT_TRUE(opaque(v.colour) && opaque(v.grey) && opaque(v.mask));
        EXPECT_EQ(nonFiniteArrays(), "");
        EXPECT_TRUE(std::isfinite(GetFloatParam(FLOAT_MEAN_LUMINANCE)));
    }
}

// --- SetInputLDRImage -------------------------------------------------------------------

TEST_F(BadInput, SetInputLdrImageRefusalsChangeNothing) {
    // Blocks that end at an unreadable page: a size that were wrongly taken would
    // read past them and fault.
    static GuardedBlock tiny(64);
    // 64 bytes hold 16 pixels, so a 6 x 5 image, which needs 120 bytes, would already run into the
    // unreadable page. The block is static, so the row closures can use it without capturing it.
    std::memset(tiny.data(), 0x55, tiny.bytes());
    // A complete block of the right size, so the rows with a wrong format have no other reason to
    // be refused. Its pattern differs from the session's image, so taking it would show in the
    // colours.
    const Bytes other = patternImage(W, H, 5);
    std::vector<Row> rows = {
        {"null pixels", Same, [] { SetInputLDRImage(FORMAT_LDR_INPUT, W, H, nullptr); }, nullptr},
        {"null pixels 6x6", Same, [] { SetInputLDRImage(FORMAT_LDR_INPUT, 6, 6, nullptr); }, nullptr},
        {"null pixels 0x0", Same, [] { SetInputLDRImage(FORMAT_LDR_INPUT, 0, 0, nullptr); }, nullptr},
    };
    // Several pairs defeat a check of the product alone: -1 x -1 gives 1, 65536 x 65536 is 0 in 32
    // bits, and 46341 x 46341 is 2147488281, just above INT_MAX. Each side has to be judged on its
    // own and the product in a wider type.
    const int sizes[][2] = {{0, 0},         {-1, -1},       {-W, H},          {W, -H},          {5, 500},
                            {500, 5},       {1, 1},         {5, 5},           {6, 5},           {INT_MAX, INT_MAX},
                            {INT_MAX, 1},   {1, INT_MAX},   {INT_MIN, INT_MIN}, {INT_MIN, -1},  {65536, 65536},
                            {46341, 46341}, {10001, 10001}, {100000, 1000},   {1000000, 6},     {6, 1000000},
                            {-65536, -65536}};
    for (const auto& s : sizes) {
        // Copied into locals that the closure captures by value, since it runs after this loop has
        // ended.
        const int w = s[0], h = s[1];
        rows.push_back({"size " + std::to_string(w) + " x " + std::to_string(h), Same,
                        [w, h] { SetInputLDRImage(FORMAT_LDR_INPUT, w, h, tiny.data()); }, nullptr});
    }
    for (int format : {0, -1, 1, FORMAT_COLOR, FORMAT_GRAY, 0x3003, 0x2002, INT_MIN, INT_MAX}) {
        rows.push_back({"format " + std::to_string(format), Same,
                        [format, &other] { SetInputLDRImage(format, W, H, other.data()); }, nullptr});
    }
    run(rows);
}

// The smallest accepted input and one whose block ends at an unreadable page.
TEST_F(BadInput, SmallestInputsAreReadWithinTheirBlocks) {
    for (const auto& s : {std::pair<int, int>{6, 6}, {6, 200}, {200, 6}, {7, 9}, {W, H}}) {
        SCOPED_TRACE(std::to_string(s.first) + "x" + std::to_string(s.second));
        // The block holds exactly the image, 144 bytes for 6 x 6, so reading one byte more faults.
        GuardedBlock in(size_t(s.first) * s.second * 4);
        const Bytes image = patternImage(s.first, s.second, 2);
        std::memcpy(in.data(), image.data(), in.bytes());
        SetInputLDRImage(FORMAT_LDR_INPUT, s.first, s.second, in.data());
        // Must hold before the outputs are fetched: out is sized for this image, and a refused
        // input would leave the larger one of the session in place.
        ASSERT_EQ(GetIntParam(INT_IMAGE_WIDTH), s.first);
        ASSERT_EQ(GetIntParam(INT_IMAGE_HEIGHT), s.second);
        SetFloatParam(FLOAT_BAND_SCALE_MIN, 0.0f);
        SetFloatParam(FLOAT_BAND_SCALE_MAX, 1000.0f);
        BrushAddToMask(BRUSH_PAINT, 3.0f, 3.0f, 3, 0.5f, 1.0f);
        BrushApplyMask(APPLY_INCREASE);
        Process(0.0f);
        GuardedBlock out(in.bytes());
        GetOutput(FORMAT_COLOR, out.data());
        EXPECT_TRUE(opaque(Bytes(out.data(), out.data() + out.bytes())));
        // The pixels are not compared here. The call is made for the end of the block, where
        // writing too much would fault.
        GetOutput(FORMAT_GRAY, out.data());
        EXPECT_EQ(nonFiniteArrays(), "");
    }
}

// Images with no range or the widest one: constant black or white, one odd pixel, a
// checkerboard of black and white. Each loads, edits and renders with every array
// finite.
TEST_F(BadInput, DegenerateImagesStayFinite) {
    struct Case {
        std::string name;
        Bytes pixels;
    };
    std::vector<Case> cases = {{"black", Bytes(size_t(W) * H * 4, 0)}, {"white", Bytes(size_t(W) * H * 4, 255)}};
    Bytes odd(size_t(W) * H * 4, 0);
    // Byte 2600 is the first channel of the pixel at column 10, row 10. The rest of the image is
    // zero.
    odd[4 * (W * 10 + 10)] = 255;
    cases.push_back({"one bright pixel", odd});
    Bytes checker(size_t(W) * H * 4);
    for (int i = 0; i < W * H; ++i)
        for (int c = 0; c < 4; ++c) checker[size_t(i) * 4 + c] = ((i % W) + (i / W)) % 2 ? 255 : 0;
    cases.push_back({"checkerboard", checker});
    Bytes pure(size_t(W) * H * 4, 0);
    // Pixel 0 sets its byte 0, pixel 1 its byte 1, pixel 2 its byte 2, and pixel 3 starts again at
    // byte 0. The fourth byte of a pixel stays 0.
    for (size_t i = 0; i < pure.size(); i += 4) pure[i + (i / 4) % 3] = 255;
    cases.push_back({"pure primaries", pure});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int compression : {0, 1}) {
            // The session is set up again for each mode, so the run with compression does not
            // inherit the edits of the run without it.
            establish();
            SetInputLDRImage(FORMAT_LDR_INPUT, W, H, c.pixels.data());
            SetIntParam(INT_COMPRESSION_MODE, compression);
            SetFloatParam(FLOAT_CONTRAST_COMPRESSION, 1.0f);
            SetFloatParam(FLOAT_HALO_SCALE, -0.5f);
            SetFloatParam(FLOAT_SATURATION, 1.0f);
            BrushAddToMask(BRUSH_PAINT, 20.0f, 20.0f, 15, 0.5f, 1.0f);
            BrushApplyMask(APPLY_INCREASE);
            // The commit separates the two strokes, so the restore below works on scales that an
            // earlier apply has already changed and committed.
            BrushClearMask(MASK_COMMIT);
            BrushAddToMask(BRUSH_PAINT, 40.0f, 20.0f, 15, 0.5f, 1.0f);
            BrushApplyMask(APPLY_RESTORE);
            const View v = view();
            EXPECT_TRUE(opaque(v.colour) && opaque(v.grey) && opaque(v.mask));
            EXPECT_EQ(nonFiniteArrays(), "");
            EXPECT_TRUE(std::isfinite(GetFloatParam(FLOAT_MEAN_LUMINANCE)));
        }
    }
}

// Blocks at odd addresses, ending at an unreadable page: the input is read and the
// output written within exactly width x height x 4 bytes, nothing before them.
TEST_F(BadInput, BlocksAtOddAddressesAreUsedExactly) {
    const size_t bytes = size_t(W) * H * 4;
    GuardedBlock in(bytes + 1);
    const Bytes image = patternImage(W, H, 4);
    // The image starts at byte 1 of a block one byte longer, so its last byte is still the last
    // one before the unreadable page.
    std::memcpy(in.data() + 1, image.data(), bytes);
    SetInputLDRImage(FORMAT_LDR_INPUT, W, H, in.data() + 1);
    ASSERT_EQ(GetIntParam(INT_IMAGE_WIDTH), W);
    Process(0.0f);
    const Bytes expected = render(FORMAT_COLOR);
    GuardedBlock out(bytes + 3);
    // Bytes 0 to 2 lie before the output and must still hold 0xA5 afterwards. The comparison at
    // the end covers the rest of the block.
    std::memset(out.data(), 0xA5, out.bytes());
    GetOutput(FORMAT_COLOR, out.data() + 3);
    EXPECT_EQ(out.data()[0], 0xA5);
    EXPECT_EQ(out.data()[1], 0xA5);
    EXPECT_EQ(out.data()[2], 0xA5);
    EXPECT_EQ(Bytes(out.data() + 3, out.data() + out.bytes()), expected);
}

// --- BrushAddToMask ---------------------------------------------------------------------

TEST_F(BadInput, BrushPointsThatAreDroppedChangeNothing) {
    std::vector<Row> rows;
    // The helper captures rows by reference but lets the closures copy their arguments, since
    // these are gone when run() starts.
    const auto dropped = [&rows](const std::string& name, int mode, float x, float y, int r, float s, float i) {
        // A dropped point queues nothing, so an apply right after it is the same apply
        // as without it.
        rows.push_back({name, Same,
                        [=] {
                            BrushAddToMask(mode, x, y, r, s, i);
                            BrushApplyMask(APPLY_INCREASE);
                        },
                        [] { BrushApplyMask(APPLY_INCREASE); }});
    };
    for (float bad : nonFiniteFloats()) {
        const std::string v = std::to_string(bad);
        dropped("x " + v, BRUSH_PAINT, bad, 20.0f, 5, 0.5f, 1.0f);
        dropped("y " + v, BRUSH_PAINT, 20.0f, bad, 5, 0.5f, 1.0f);
        dropped("softness " + v, BRUSH_PAINT, 20.0f, 20.0f, 5, bad, 1.0f);
        dropped("intensity " + v, BRUSH_PAINT, 20.0f, 20.0f, 5, 0.5f, bad);
        dropped("erase x " + v, BRUSH_ERASE, bad, bad, 5, 0.5f, 1.0f);
    }
    // A radius must be at least 1 for the point to count; radius 1 is among the accepted points of
    // the next test.
    for (int r : {0, -1, -100, INT_MIN}) dropped("radius " + std::to_string(r), BRUSH_PAINT, 20.0f, 20.0f, r, 0.5f, 1.0f);
    // Both zeros and any negative intensity drop the point, down to the smallest denormal. Rows
    // may print the same name here, which does no harm because the name is used for messages only.
    for (float i : {0.0f, -0.0f, -1.0f, -kDenorm, -kMax})
        dropped("intensity " + std::to_string(i), BRUSH_PAINT, 20.0f, 20.0f, 5, 0.5f, i);
    dropped("erase intensity -0", BRUSH_ERASE, 20.0f, 20.0f, 5, 0.5f, -0.0f);
    dropped("x 1e30", BRUSH_PAINT, 1e30f, 20.0f, 5, 0.5f, 1.0f);
    dropped("y -1e30", BRUSH_PAINT, 20.0f, -1e30f, 5, 0.5f, 1.0f);
    // 3e9 is finite but beyond the range of int, which ends at 2147483647, and the point is
    // dropped. The next test expects points at 1e9 to be accepted.
    dropped("x 3e9", BRUSH_PAINT, 3e9f, 3e9f, 5, 0.5f, 1.0f);
    dropped("FLT_MAX", BRUSH_PAINT, kMax, -kMax, INT_MAX, kMax, kMax);
    run(rows);
}

TEST_F(BadInput, AcceptedExtremeBrushPointsKeepTheMaskSound) {
    std::vector<Row> rows;
    // These points queue a change to the mask, so there is no byte-exact reference for the mask
    // view; colour and grey must still match the session.
    const auto point = [&rows](const std::string& name, int mode, float x, float y, int r, float s, float i) {
        rows.push_back({name, MaskOnly, [=] { BrushAddToMask(mode, x, y, r, s, i); }, nullptr});
    };
    for (float s : {0.0f, -0.0f, -1.0f, -kMax, 5.0f, 1e30f, kMax, kDenorm, 1e-30f})
        point("softness " + std::to_string(s), BRUSH_PAINT, 32.0f, 24.0f, 9, s, 1.0f);
    for (float i : {5.0f, 1e30f, kMax, kDenorm, 1e-30f})
        point("intensity " + std::to_string(i), BRUSH_PAINT, 12.0f, 12.0f, 7, 0.5f, i);
    for (float i : {kDenorm, 0.5f, 1e30f}) point("erase intensity " + std::to_string(i), BRUSH_ERASE, 20.0f, 20.0f, 9, 0.5f, i);
    // Adding anything to this radius in int arithmetic would overflow.
    point("radius INT_MAX", BRUSH_PAINT, 32.0f, 24.0f, INT_MAX, 0.5f, 1.0f);
    point("radius INT_MAX, no softness", BRUSH_PAINT, 32.0f, 24.0f, INT_MAX, 0.0f, 0.7f);
    point("radius INT_MAX erase", BRUSH_ERASE, 32.0f, 24.0f, INT_MAX, 1.0f, 0.3f);
    point("radius 1", BRUSH_PAINT, 32.0f, 24.0f, 1, 1.0f, 1.0f);
    point("far outside", BRUSH_PAINT, -1e6f, -1e6f, 10, 0.5f, 1.0f);
    // The centre is about 1.41e8 from the image, further than the radius of 1e8, so the disc does
    // not reach it even though both numbers are huge.
    point("far outside, big radius", BRUSH_PAINT, 1e8f, -1e8f, 100000000, 0.5f, 1.0f);
    // The centre lies 10 to the left of the image and 10 below it, and the radius is 9, so the
    // disc stays outside.
    point("just outside", BRUSH_PAINT, -10.0f, float(H) + 10.0f, 9, 0.5f, 1.0f);
    point("coordinates -0", BRUSH_PAINT, -0.0f, -0.0f, 4, 0.5f, 1.0f);
    point("denormal coordinates", BRUSH_PAINT, kDenorm, -kDenorm, 4, 0.5f, 1.0f);
    // An unknown mode does not drop the point. The row leaves open what the point does to the mask
    // and only demands that the picture stays as it was.
    for (int mode : {0, -1, INT_MIN, INT_MAX, APPLY_INCREASE, MASK_COMMIT})
        point("mode " + std::to_string(mode), mode, 20.0f, 20.0f, 6, 0.5f, 0.6f);
    rows.push_back({"a stroke that jumps across the plane", MaskOnly,
                    [] {
                        BrushAddToMask(BRUSH_PAINT, 10.0f, 10.0f, 5, 0.5f, 1.0f);
                        BrushAddToMask(BRUSH_PAINT, 1e9f, -1e9f, 5, 0.5f, 1.0f);
                        BrushAddToMask(BRUSH_PAINT, -1e9f, 1e9f, 60, 0.0f, 1.0f);
                        BrushAddToMask(BRUSH_PAINT, 30.0f, 30.0f, 5, 0.5f, 1.0f);
                    },
                    nullptr});
    rows.push_back({"a stroke of 5000 points without a Process (the queue overflows)", MaskOnly,
                    [] {
                        // The loop mixes both modes, radii 1 to 9, and positions that stay within
                        // the image. Every fourth point has intensity 0, and the calls go out with
                        // no Process() between them.
                        for (int k = 0; k < 5000; ++k)
                            BrushAddToMask(k % 2 ? BRUSH_PAINT : BRUSH_ERASE, float(k % W), float((k * 7) % H), 1 + k % 9,
                                           float(k % 3) * 0.5f, float(k % 4) * 0.3f);
                    },
                    nullptr});
    run(rows);
}

// --- codes ------------------------------------------------------------------------------

TEST_F(BadInput, UnknownCodesAndNullDestinations) {
    std::vector<Row> rows;
    for (int code : {0, -1, 1, INT_MIN, INT_MAX, 0x4202 + 1, APPLY_INCREASE, BRUSH_PAINT, FORMAT_COLOR})
        rows.push_back({"BrushClearMask " + std::to_string(code), Same, [code] { BrushClearMask(code); }, nullptr});
    // Any apply code but the two named ones lowers the scales: right after the session's
    // own decrease it is the same edit again.
    for (int code : {0, -1, INT_MIN, INT_MAX, 0x4003, BRUSH_PAINT, MASK_COMMIT})
        rows.push_back({"BrushApplyMask " + std::to_string(code), Same,
                        [code] {
                            // The new point gives the apply a changed mask to work on. The
                            // reference adds the same point, so the two sessions differ only in
                            // the apply code.
                            BrushAddToMask(BRUSH_PAINT, 50.0f, 10.0f, 5, 0.5f, 1.0f);
                            BrushApplyMask(code);
                        },
                        [] {
                            BrushAddToMask(BRUSH_PAINT, 50.0f, 10.0f, 5, 0.5f, 1.0f);
                            BrushApplyMask(APPLY_DECREASE);
                        }});
    rows.push_back({"GetOutput null and unknown formats", Same,
                    [] {
                        GetOutput(FORMAT_COLOR, nullptr);
                        GetOutput(FORMAT_GRAY, nullptr);
                        GetOutput(FORMAT_LDR_INPUT, nullptr);
                        GetOutput(INT_MIN, nullptr);
                        // The block is filled with 7 so that an unknown format that writes even
                        // one byte is noticed by the comparison below.
                        Bytes block(size_t(W) * H * 4, 7);
                        for (int format : {0, -1, FORMAT_LDR_INPUT, 0x3003, INT_MIN, INT_MAX, 0x2FFF})
                            GetOutput(format, block.data());
                        EXPECT_EQ(block, Bytes(block.size(), 7));
                    },
                    nullptr});
    rows.push_back({"Process with a NaN, an infinity", Same,
                    [] {
                        // The return value stays 0 for arguments that are not finite, and as a
                        // Same row this also demands that the call leaves the picture alone.
                        EXPECT_EQ(Process(kNaN), 0);
                        EXPECT_EQ(Process(-kInf), 0);
                    },
                    nullptr});
    rows.push_back({"integer parameters: read-only, unknown and extreme values", Same,
                    [] {
                        for (int code : {INT_IMAGE_WIDTH, INT_IMAGE_HEIGHT, INT_GPU_PROCESSING, 0x1004, 0x0FFF, 0x100A,
                                         INT_MIN, INT_MAX, 0, -1, FLOAT_SATURATION})
                            for (int value : {0, 1, -1, INT_MIN, INT_MAX}) SetIntParam(code, value);
                        // These reads follow the attempts to set the same codes, so they show that
                        // the read-only values were kept.
                        EXPECT_EQ(GetIntParam(INT_IMAGE_WIDTH), W);
                        EXPECT_EQ(GetIntParam(INT_IMAGE_HEIGHT), H);
                        EXPECT_EQ(GetIntParam(INT_GPU_PROCESSING), 1);
                        for (int code : {0x1004, 0x0FFF, 0x100A, INT_MIN, INT_MAX, 0, -1}) EXPECT_EQ(GetIntParam(code), 0);
                        for (int code : flagCodes()) {
                            // A flag reads back as 1 or 0, whatever int was given. INT_MIN gives
                            // 0, so a flag is not simply set by any value other than zero. Ending
                            // on INT_MIN leaves the flags at 0, which is what the comparison with
                            // the plain session needs.
                            SetIntParam(code, INT_MAX);
                            EXPECT_EQ(GetIntParam(code), 1);
                            SetIntParam(code, INT_MIN);
                            EXPECT_EQ(GetIntParam(code), 0);
                        }
                    },
                    nullptr});
    rows.push_back({"debug names and values out of range", Same,
                    [] {
                        for (int code : {INT_MIN, -1, 0, 0x20FF, 0x2114, INT_MAX, FORMAT_COLOR}) {
                            EXPECT_EQ(GetDebugVarName(code), nullptr) << code;
                            EXPECT_EQ(GetFloatParam(code), 0.0f) << code;
                        }
                        // In this range only the last code has a name; the ones before it return
                        // null like the codes outside.
                        for (int code = FLOAT_DEBUG_FIRST; code < FLOAT_DEBUG_LAST; ++code)
                            EXPECT_EQ(GetDebugVarName(code), nullptr) << code;
                        EXPECT_STREQ(GetDebugVarName(FLOAT_DEBUG_LAST), "2nd Gen Wavelets");
                    },
                    nullptr});
    run(rows);
}

// --- SetFloatParam ----------------------------------------------------------------------

// Every code, known or not, ignores a value that is not finite; the next apply uses
// the values the parameters had. (The two band-range ends take an infinity, which
// means no limit there: tests/api/params_test.cpp.)
TEST_F(BadInput, NonFiniteFloatsAreIgnoredByEveryCode) {
    const auto setEverything = [] {
        std::vector<int> codes = {INT_MIN, -1, 0, 0x1003, INT_MAX};
        // The range reaches past both ends of the float codes, so known and unknown ones get the
        // same treatment. 305 codes are tried here besides the five above.
        for (int code = 0x1FF0; code <= 0x2120; ++code) codes.push_back(code);
        for (int code : codes) {
            const float before = GetFloatParam(code);
            for (float bad : nonFiniteFloats()) {
                // Only the infinities are left out for these two codes; a NaN is still tried and
                // must be ignored.
                if (std::isinf(bad) && (code == FLOAT_BAND_SCALE_MIN || code == FLOAT_BAND_SCALE_MAX)) continue;
                SetFloatParam(code, bad);
                const float after = GetFloatParam(code);
                // A NaN is not equal to itself, so a parameter that was NaN before and after needs
                // the second condition to count as unchanged.
                EXPECT_TRUE(after == before || (std::isnan(after) && std::isnan(before)))
                    << "code " << code << " took " << bad;
            }
        }
    };
    run({
        {"non-finite values for every code", Same, setEverything, nullptr},
        {"non-finite values, then an apply", Same,
         [&] {
             // Compression and its strength are set to working values first, so a bad value that
             // got through would change the rendering and not just the value read back.
             SetIntParam(INT_COMPRESSION_MODE, 1);
             SetFloatParam(FLOAT_CONTRAST_COMPRESSION, 0.5f);
             setEverything();
             BrushAddToMask(BRUSH_PAINT, 12.0f, 30.0f, 6, 0.5f, 1.0f);
             BrushApplyMask(APPLY_INCREASE);
         },
         [] {
             SetIntParam(INT_COMPRESSION_MODE, 1);
             SetFloatParam(FLOAT_CONTRAST_COMPRESSION, 0.5f);
             BrushAddToMask(BRUSH_PAINT, 12.0f, 30.0f, 6, 0.5f, 1.0f);
             BrushApplyMask(APPLY_INCREASE);
         }},
    });
}

// Extreme finite settings, each with a painted mask, applies, a commit and renderings.
TEST_F(BadInput, ExtremeSettingsKeepEveryArrayFinite) {
    struct Setting {
        std::string name;
        std::vector<std::pair<int, float>> floats;
        bool compression;
    };
    // Some ranges come close to no width without being empty: 1e-40 is a denormal, and 1 + 1e-7
    // rounds to the next float after 1, about 1.00000012. Dividing by such a width gives very
    // large numbers, and an empty range would divide by 0.
    const Setting settings[] = {
        {"strength 1e30", {{FLOAT_BRUSH_STRENGTH, 1e30f}}, false},
        {"strength -1e30", {{FLOAT_BRUSH_STRENGTH, -1e30f}}, false},
        {"strength FLT_MAX, compression", {{FLOAT_BRUSH_STRENGTH, kMax}, {FLOAT_CONTRAST_COMPRESSION, 1.0f}}, true},
        {"compression 5", {{FLOAT_CONTRAST_COMPRESSION, 5.0f}, {FLOAT_BRUSH_STRENGTH, 3.0f}}, true},
        {"compression -5", {{FLOAT_CONTRAST_COMPRESSION, -5.0f}, {FLOAT_BRUSH_STRENGTH, 3.0f}}, true},
        {"compression 1e30, strength 1e30", {{FLOAT_CONTRAST_COMPRESSION, 1e30f}, {FLOAT_BRUSH_STRENGTH, 1e30f}}, true},
        {"compression 1, strength -1e30", {{FLOAT_CONTRAST_COMPRESSION, 1.0f}, {FLOAT_BRUSH_STRENGTH, -1e30f}}, true},
        {"display range 1e-40 wide", {{FLOAT_DISPLAY_LOG_MIN, 0.0f}, {FLOAT_DISPLAY_LOG_MAX, 1e-40f}}, false},
        {"display range 1e-40 wide at 1", {{FLOAT_DISPLAY_LOG_MIN, 1.0f}, {FLOAT_DISPLAY_LOG_MAX, 1.0f + 1e-7f}}, false},
        {"display range empty", {{FLOAT_DISPLAY_LOG_MIN, 0.5f}, {FLOAT_DISPLAY_LOG_MAX, 0.5f}}, false},
        {"display range reversed", {{FLOAT_DISPLAY_LOG_MIN, 2.0f}, {FLOAT_DISPLAY_LOG_MAX, -1.0f}}, false},
        {"display range of all floats", {{FLOAT_DISPLAY_LOG_MIN, -kMax}, {FLOAT_DISPLAY_LOG_MAX, kMax}}, false},
        {"display range far away", {{FLOAT_DISPLAY_LOG_MIN, 1e30f}, {FLOAT_DISPLAY_LOG_MAX, 2e30f}}, false},
        {"saturation 1e30", {{FLOAT_SATURATION, 1e30f}}, false},
        {"saturation -1e30", {{FLOAT_SATURATION, -1e30f}}, false},
        {"saturation 0", {{FLOAT_SATURATION, 0.0f}}, false},
        {"halo scale -1e30", {{FLOAT_HALO_SCALE, -1e30f}}, false},
        {"halo scale 1e30", {{FLOAT_HALO_SCALE, 1e30f}}, false},
        {"halo scale -5, compression 1", {{FLOAT_HALO_SCALE, -5.0f}, {FLOAT_CONTRAST_COMPRESSION, 1.0f}}, true},
        {"band range of all floats", {{FLOAT_BAND_SCALE_MIN, -kMax}, {FLOAT_BAND_SCALE_MAX, kMax}}, false},
        {"band range tiny", {{FLOAT_BAND_SCALE_MIN, 0.0f}, {FLOAT_BAND_SCALE_MAX, kDenorm}}, false},
        {"band range reversed", {{FLOAT_BAND_SCALE_MIN, 64.0f}, {FLOAT_BAND_SCALE_MAX, 2.0f}}, false},
        {"band range far", {{FLOAT_BAND_SCALE_MIN, 1e30f}, {FLOAT_BAND_SCALE_MAX, 1e30f}}, false},
        {"everything at once",
         {{FLOAT_BRUSH_STRENGTH, 1e30f},
          {FLOAT_HALO_SCALE, -1e30f},
          {FLOAT_BAND_SCALE_MIN, 0.0f},
          {FLOAT_BAND_SCALE_MAX, kMax},
          {FLOAT_CONTRAST_COMPRESSION, 5.0f},
          {FLOAT_SATURATION, -1e30f},
          {FLOAT_DISPLAY_LOG_MIN, 0.0f},
          {FLOAT_DISPLAY_LOG_MAX, 1e-40f}},
         true},
    };
    std::vector<Row> rows;
    for (const Setting& s : settings) {
        rows.push_back({s.name, Finite,
                        [s] {
                            // The wide band range is set before the row's own values, so rows that
                            // test the band range can replace it.
                            SetFloatParam(FLOAT_BAND_SCALE_MIN, 0.0f);
                            SetFloatParam(FLOAT_BAND_SCALE_MAX, 1000.0f);
                            for (const auto& f : s.floats) {
                                SetFloatParam(f.first, f.second);
                                // Extreme values are stored as given and read back unchanged: a
                                // compression of 5 reads as 5, so any limit has to be applied
                                // where the value is used.
                                EXPECT_EQ(GetFloatParam(f.first), f.second);
                            }
                            SetIntParam(INT_COMPRESSION_MODE, s.compression ? 1 : 0);
                            BrushAddToMask(BRUSH_PAINT, 32.0f, 24.0f, 14, 0.5f, 1.0f);
                            BrushApplyMask(APPLY_INCREASE);
                            BrushClearMask(MASK_COMMIT);
                            BrushAddToMask(BRUSH_PAINT, 10.0f, 10.0f, 9, 0.0f, 1.0f);
                            BrushApplyMask(APPLY_INCREASE);
                            // Carries out the first half so that its arrays can be read now. The
                            // check in run() sees only the end of the row, after later applies may
                            // have replaced a bad value.
                            Process(0.0f);
                            EXPECT_EQ(nonFiniteArrays(), "") << "after an increase";
                            BrushApplyMask(APPLY_DECREASE);
                            BrushClearMask(MASK_COMMIT);
                            BrushAddToMask(BRUSH_PAINT, 40.0f, 30.0f, 9, 1.0f, 1.0f);
                            BrushApplyMask(APPLY_RESTORE);
                            BrushClearMask(MASK_DISCARD);
                            // The discard shows only at the next reconstruction, which this apply
                            // over the emptied mask brings about.
                            BrushApplyMask(APPLY_INCREASE);
                            SetIntParam(INT_SHOW_MASK_OUTLINE, 1);
                        },
                        nullptr});
    }
    run(rows);
}

}  // namespace

// --- random call sequences ----------------------------------------------------------------

// Seeded sequences of calls of every kind with arguments drawn from the values that
// break C interfaces. Throughout: a refused input keeps the size, an accepted one
// takes its own, every rendering of an image is written, and at the end of each
// sequence no array holds a NaN or an infinity.
TEST_F(BadInput, RandomCallSequences) {
    // The draws below use % 14 for this table and % 13 for ints, so these numbers must follow when
    // an entry is added or removed.
    const float floats[] = {kNaN, kInf, -kInf, 0.0f, -0.0f, 1e30f, -1e30f, kMax, -kMax, kDenorm, 0.5f, 2.0f, -3.0f, 100.0f};
    const int ints[] = {INT_MIN, -1, 0, 1, 2, 5, 6, 7, 13, 64, 100, INT_MAX, 1 << 16};
    struct File {
        std::string path;
        int width, height;  // 0 for a file that must be refused
    };
    std::vector<File> files = {
        {writeFile("seq_a.hdr", radiance::file(6, 6, rgbePattern(6, 6), false)), 6, 6},
        {writeFile("seq_b.hdr", radiance::file(64, 48, rgbePattern(64, 48), true)), 64, 48},
        {writeFile("seq_c.hdr", radiance::file(33, 17, rgbePattern(33, 17, 0, 255), true, "EXPOSURE=0.001\n")), 33, 17},
        {writeFile("seq_d.hdr", cut(radiance::file(33, 17, rgbePattern(33, 17), true), 900)), 0, 0},
        {writeFile("seq_e.hdr", randomBytes(3000, 9)), 0, 0},
        {writeFile("seq_f.hdr", radiance::file(W, H, rgbePattern(W, H), true, "EXPOSURE=-2\n")), 0, 0},
    };
    // Stands in for the pixels of sizes outside 1 to 100. It holds 16 bytes, so taking one of the
    // huge sizes would fault.
    static GuardedBlock tiny(16);
    const int sequences = smallTestsOnly() ? 3 : 6;
    for (int seed = 1; seed <= sequences; ++seed) {
        SCOPED_TRACE("sequence " + std::to_string(seed));
        establish();
        // The expected size, kept on the test's side. It changes only with inputs that must be
        // accepted and is compared with the library after each call.
        int width = W, height = H;
        // The generator is a xorshift, which would stay at 0 forever if it started there. An odd
        // factor times a small positive seed is not 0 in 32 bits.
        uint32_t s = 0x2545F491u * uint32_t(seed);
        const auto next = [&s] {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            return s;
        };
        for (int call = 0; call < 300; ++call) {
            // The limits below share out 100 values: 40 go to brush points, 12 to float
            // parameters, 10 to new inputs of both kinds, and the rest to the other calls.
            const uint32_t pick = next() % 100;
            if (pick < 6) {
                const int w = ints[next() % 13], h = ints[next() % 13];
                // Three draws in four use the valid format; the others take FORMAT_COLOR or a code
                // next to it, which must be refused.
                const int format = next() % 4 ? FORMAT_LDR_INPUT : int(next() % 3) + FORMAT_COLOR - 1;
                // Real means only that a matching pixel block is built. Sizes such as 5 x 64 are
                // real and still refused, which is why the condition below asks for 6 as well.
                const bool real = w >= 1 && w <= 100 && h >= 1 && h <= 100;
                const Bytes image = real ? patternImage(w, h, call) : Bytes();
                SetInputLDRImage(format, w, h, real ? image.data() : tiny.data());
                if (format == FORMAT_LDR_INPUT && real && w >= 6 && h >= 6) {
                    width = w;
                    height = h;
                }
            } else if (pick < 10) {
                const File& f = files[next() % files.size()];
                EXPECT_EQ(LoadInputHDR(f.path.c_str()), f.width ? 1 : 0) << f.path;
                if (f.width) {
                    width = f.width;
                    height = f.height;
                }
            } else if (pick < 50) {
                // The remainder keeps the radius between -8, from INT_MIN, and 24, from 64, so
                // dropped points are mixed with ones that suit the image.
                BrushAddToMask(next() % 3 ? BRUSH_PAINT : int(next()), next() % 4 ? float(next() % 80) : floats[next() % 14],
                               next() % 4 ? float(next() % 60) : floats[next() % 14], ints[next() % 13] % 40,
                               floats[next() % 14], next() % 2 ? 1.0f : floats[next() % 14]);
            } else if (pick < 58) {
                // Half of the draws use one of three consecutive codes from APPLY_INCREASE on; the
                // others use any int, which still counts as an apply.
                BrushApplyMask(next() % 2 ? int(next() % 3) + APPLY_INCREASE : int(next()));
            } else if (pick < 64) {
                BrushClearMask(next() % 2 ? int(next() % 4) + MASK_DISCARD : int(next()));
            } else if (pick < 76) {
                SetFloatParam(int(next() % 16) + 0x2000, floats[next() % 14]);
            } else if (pick < 82) {
                SetIntParam(int(next() % 10) + 0x1000, ints[next() % 13]);
            } else if (pick < 92) {
                EXPECT_EQ(Process(floats[next() % 14]), 0);
            } else {
                const int format = next() % 4 ? int(next() % 2) + FORMAT_COLOR : int(next());
                // Sized by the expected image, so output written for a larger one would run into
                // the unreadable page.
                GuardedBlock out(size_t(width) * height * 4);
                std::memset(out.data(), 7, out.bytes());
                GetOutput(format, out.data());
                const Bytes block(out.data(), out.data() + out.bytes());
                // Decided by the value and not by the branch that drew it, since a random int may
                // happen to be a valid format.
                if (format == FORMAT_COLOR || format == FORMAT_GRAY)
                    EXPECT_TRUE(opaque(block)) << "call " << call;
                else
                    EXPECT_EQ(block, Bytes(block.size(), 7)) << "call " << call;
            }
            // An ASSERT, because with a wrong size the blocks of the later calls would not fit and
            // the remaining checks would mean nothing.
            ASSERT_EQ(GetIntParam(INT_IMAGE_WIDTH), width) << "call " << call;
            ASSERT_EQ(GetIntParam(INT_IMAGE_HEIGHT), height) << "call " << call;
        }
        // Carries out the events still waiting at the end of the sequence, so that their effect is
        // in the arrays when they are checked.
        Process(0.0f);
        EXPECT_TRUE(opaque(render(FORMAT_COLOR)));
        EXPECT_EQ(nonFiniteArrays(), "");
    }
}
