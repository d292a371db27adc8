// Draws into an array whose whole fill is held back: the fill stays held outside what
// the draws reached, is written where their bounding box leaves gaps, and the array
// ends with the very bytes it ends with when the fill is drawn at once; a draw that may
// leave texels of its region (a write mask, a discarding program) gets the whole fill
// first, and so does a read that is not at each fragment's own pixel within the
// drawn part.
#include <cstring>
#include <string>
#include <vector>

#include "common/eager_fills.h"
#include "kernel/queue.h"
#include "kernel_fixture.h"

namespace {

// output 0 = src.r * 2 in every channel
const char* const doubleSource = R"glsl(
uniform sampler2DRect src;
void main() {
    gl_FragData[0] = vec4(texture2DRect(src, gl_TexCoord[0].st).r * 2.0);
}
)glsl";

const int W = 9, H = 7;

struct RegionCase {
    const char* name;
    Rect region;
};
void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.name; }

const RegionCase regionCases[] = {
    {"TopLeftCorner", Rect::corners(0, 0, 3, 2)},
    {"BottomRightCorner", Rect::corners(5, 4, W, H)},
    {"TopRightCorner", Rect::corners(6, 0, W, 3)},
    {"BottomLeftCorner", Rect::corners(0, 5, 4, H)},
    {"Inside", Rect::corners(2, 1, 7, 5)},
    {"FullRows", Rect::corners(0, 2, W, 4)},
    {"Whole", Rect::whole(W, H)},
    {"BeyondEveryEdge", Rect::corners(-4, -3, W + 5, H + 2)},
    {"HalfOutside", Rect::corners(6, -2, W + 3, 3)},
    {"Empty", Rect()},
    {"Outside", Rect::corners(W + 1, 0, W + 4, H)},
};

// The formats with the value filled: 0.1 is no half, so the half array keeps its
// nearest half; a four-channel array is filled by a draw rather than a clear.
struct FormatCase {
    int format;
    float value;
};
const FormatCase formatCases[] = {{Float32x1, 0.1f}, {Float16x1, 0.1f}, {Float32x4, -3.25f}, {Float16x4, 1e-3f}};

enum Writer { ByShader, ByQueue, ByDiscardingQueue, ByMaskedQueue };

class HeldFillDraw : public KernelTest, public ::testing::WithParamInterface<RegionCase> {
protected:
    // The bytes of a W x H array of format filled with value, then drawn over region.
    std::vector<uint8_t> drawnBytes(const FormatCase& f, Writer writer, const Rect& region, bool held,
                                    uint64_t* texelsWritten) {
        ScopedSwitch deferred(GpuArray::deferConstantFills, held);
        auto* out = static_cast<GpuArray*>(kernel->createArrayOf(W, H, f.format));
        GpuArray* src = ramp(W, H, 0.5f);
        out->fill(f.value);
        EXPECT_EQ(out->holdsConstant(nullptr), held);
        GpuOps::resetCounters();
        if (writer == ByShader) {
            Shader* s = kernel->createShader(doubleSource);
            s->bindArray("src", src);
            s->setOutput(0, out);
            s->setRegion(region);
            s->run();
        } else {
            static const float two = 2.0f, four = 4.0f;
            Queue* q = kernel->createQueue(out, nullptr, nullptr, nullptr);
            q->region = region;
            if (writer == ByDiscardingQueue) q->discardLT(src, &four);  // keeps the ramp's first values
            q->addParam(outArrays[0], src, &two);
            WriteMask* mask = nullptr;
            if (writer == ByMaskedQueue) {
                mask = kernel->createWriteMask(W, H);
                mask->clear();
                q->writeMask = mask;
            }
            q->execute();
        }
        const auto* data = static_cast<const uint8_t*>(out->hostData());
        *texelsWritten = GpuOps::counters().texelsWritten;
        EXPECT_FALSE(out->holdsConstant(nullptr));
        return data ? std::vector<uint8_t>(data, data + out->hostBytes()) : std::vector<uint8_t>();
    }

    // A W x H array filled with value and drawn over first, then over second; then
    // copied over read by a program that reads its own pixel only. The bytes of the
    // array, then of the copy.
    // With fillFirst the first is a fill of part of the array rather than a draw; with
    // drawnOnly the read is by a program that says it reads only what draws wrote.
    // keptHeld: whether the fill was still held outside what was written after the read.
    std::vector<uint8_t> twoDrawsAndARead(bool held, const Rect& first, const Rect& second, const Rect& read,
                                          bool fillFirst = false, bool drawnOnly = false, bool* keptHeld = nullptr) {
        ScopedSwitch deferred(GpuArray::deferConstantFills, held);
        GpuArray* out = make1(W, H, true);
        GpuArray* copy = make1(W, H);
        GpuArray* src = ramp(W, H, 0.5f);
        copy->fill(-1.0f);
        copy->materialise();
        out->fill(0.1f);
        Shader* s = kernel->createShader(doubleSource);
        s->bindArray("src", src);
        s->setOutput(0, out);
        if (fillFirst) out->fillRect(5.0f, first.x0, first.y0, first.width(), first.height());
        for (const Rect& r : {first, second}) {
            if (fillFirst && r == first) continue;
            s->setRegion(r);
            s->run();
        }
        Shader* c = kernel->createShader(doubleSource);
        c->readsOwnPixelOnly = !drawnOnly;
        c->readsDrawnTexelsOnly = drawnOnly;
        c->bindArray("src", out);
        c->setOutput(0, copy);
        c->setRegion(read);
        c->run();
        if (keptHeld) *keptHeld = out->constantPending;
        std::vector<uint8_t> bytes;
        for (GpuArray* a : {out, copy}) {
            const auto* data = static_cast<const uint8_t*>(a->hostData());
            EXPECT_NE(data, nullptr);
            if (data) bytes.insert(bytes.end(), data, data + a->hostBytes());
        }
        return bytes;
    }
};

TEST_P(HeldFillDraw, EndsWithTheBytesOfAnEagerFill) {
    const Rect region = GetParam().region;
    const Rect drawn = region.clipped(Rect::whole(W, H));
    const uint64_t drawnArea = drawn.empty() ? 0 : uint64_t(drawn.width()) * drawn.height();
    for (const FormatCase& f : formatCases)
        for (Writer writer : {ByShader, ByQueue, ByDiscardingQueue, ByMaskedQueue}) {
            SCOPED_TRACE("format " + std::to_string(f.format) + ", writer " + std::to_string(writer));
            uint64_t heldTexels = 0, eagerTexels = 0;
            const std::vector<uint8_t> held = drawnBytes(f, writer, region, true, &heldTexels);
            const std::vector<uint8_t> eager = drawnBytes(f, writer, region, false, &eagerTexels);
            ASSERT_FALSE(held.empty());
            EXPECT_EQ(held, eager);
            EXPECT_EQ(eagerTexels, drawnArea);
            // What the draw leaves is filled, and only that, when the draw writes its
            // whole region; otherwise the whole fill goes first.
            const bool writesWholeRegion = writer == ByShader || writer == ByQueue;
            EXPECT_EQ(heldTexels, uint64_t(W) * H + (writesWholeRegion ? 0 : drawnArea));
        }
}

// The second draw grows what the first reached to their bounding box; the read lies
// within it, or reaches beyond (the whole fill is then written first).
TEST_P(HeldFillDraw, ASecondDrawAndAReadAtTheOwnPixelEndAsWithAnEagerFill) {
    const Rect region = GetParam().region;
    const Rect first = Rect::corners(1, 1, 3, 3);
    for (const Rect& read : {first, region, first.united(region.clipped(Rect::whole(W, H))), Rect::whole(W, H)}) {
        SCOPED_TRACE("read " + std::to_string(read.x0) + "," + std::to_string(read.y0) + " to " +
                     std::to_string(read.x1) + "," + std::to_string(read.y1));
        EXPECT_EQ(twoDrawsAndARead(true, first, region, read), twoDrawsAndARead(false, first, region, read));
    }
}

// A fill of part of the array grows what the draws reached as a draw does; a program
// that reads only what draws wrote (here within their bounding box) reads the array as
// it is, leaving the fill held outside.
TEST_P(HeldFillDraw, APartFillAndAReadOfDrawnTexelsOnlyEndAsWithAnEagerFill) {
    const Rect region = GetParam().region;
    const Rect first = Rect::corners(1, 1, 3, 3);
    const Rect box = first.united(region.clipped(Rect::whole(W, H)));
    for (bool drawnOnly : {false, true}) {
        SCOPED_TRACE(drawnOnly ? "read of drawn texels" : "read at the own pixel");
        bool kept = false;
        const std::vector<uint8_t> held = twoDrawsAndARead(true, first, region, box, true, drawnOnly, &kept);
        EXPECT_EQ(held, twoDrawsAndARead(false, first, region, box, true, drawnOnly));
        if (box != Rect::whole(W, H)) {
            EXPECT_TRUE(kept);
        }
    }
}

// What a second draw adds to the box of what was drawn is not filled where the draw
// itself writes it: only the rest of the box gets the fill (where it leaves one
// rectangle of a side; else that side whole).
TEST_F(KernelTest, ASecondDrawFillsOnlyWhatItLeavesOfTheGrownBox) {
    struct Case {
        const char* name;
        Rect second;
        uint64_t filled;  // texels the fill writes before the second draw
    };
    const Rect first = Rect::corners(1, 1, 3, 3);
    const Case cases[] = {
        {"BesideIt", Rect::corners(3, 1, 6, 3), 0},
        {"Covering", Rect::corners(0, 0, 4, 4), 0},
        {"WithinIt", Rect::corners(1, 1, 2, 2), 0},
        {"BelowAndWider", Rect::corners(0, 3, 5, 5), 6},   // the two sides beside the first
        {"Diagonal", Rect::corners(3, 3, 5, 5), 8},        // the two corners neither reaches
        {"Apart", Rect::corners(5, 4, 7, 6), 18 + 8},      // the rows below: one side whole
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> bytes[2];
        for (bool held : {true, false}) {
            ScopedSwitch deferred(GpuArray::deferConstantFills, held);
            GpuArray* out = make1(W, H);
            GpuArray* src = ramp(W, H, 0.5f);
            out->fill(0.1f);
            Shader* s = kernel->createShader(doubleSource);
            s->bindArray("src", src);
            s->setOutput(0, out);
            s->setRegion(first);
            s->run();
            GpuOps::resetCounters();
            s->setRegion(c.second);
            s->run();
            if (held) {
                EXPECT_EQ(GpuOps::counters().texelsWritten - uint64_t(c.second.width()) * c.second.height(), c.filled);
            }
            bytes[held ? 0 : 1] = readFloats(out);
            kernel->removeArray(out);
            kernel->removeArray(src);
        }
        EXPECT_EQ(bytes[0], bytes[1]);
    }
}

INSTANTIATE_TEST_SUITE_P(Regions, HeldFillDraw, ::testing::ValuesIn(regionCases),
                         [](const ::testing::TestParamInfo<RegionCase>& info) { return std::string(info.param.name); });

// Host values committed after the fill are uploaded whole before the draw, as without
// a held fill: nothing of the fill shows through.
TEST_F(KernelTest, HeldFillThenCommittedHostValuesThenAPartialDraw) {
    GpuArray* out = make1(W, H);
    GpuArray* src = ramp(W, H);
    out->fill(7.0f);
    ASSERT_TRUE(out->holdsConstant(nullptr));
    std::vector<float> host(W * H, -1.0f);
    ASSERT_TRUE(out->allocHostCopy());
    std::memcpy(out->hostCopy, host.data(), host.size() * sizeof(float));
    out->commitHostData();
    Shader* s = kernel->createShader(doubleSource);
    s->bindArray("src", src);
    s->setOutput(0, out);
    s->setRegion(Rect::corners(0, 0, 2, 2));
    s->run();
    std::vector<float> expected = host;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) expected[y * W + x] = 2.0f * (1 + y * W + x);
    EXPECT_EQ(readFloats(out), expected);
}

// A held fill of 0 that lands on storage made just then (zero-filled) is not drawn, for
// the whole-array fill and for the texture a sampled held value is shown through; on
// storage taken over from an array given back, which holds that array's values, it is.
TEST_F(KernelTest, AFillOfZeroIsLeftOutOnlyOnNewStorage) {
    GpuOps::releasePooledTextures();
    GpuArray* src = ramp(W, H);
    for (bool half : {false, true}) {
        SCOPED_TRACE(half ? "half" : "float");
        GpuArray* fresh = make1(W, H, half);
        fresh->fill(0.0f);
        GpuOps::resetCounters();
        EXPECT_EQ(readFloats(fresh), std::vector<float>(W * H, 0.0f));
        const uint64_t draws = GpuOps::counters().draws;
        if (std::strstr(GpuOps::rendererName(), "llvmpipe")) {
            EXPECT_EQ(draws, 0u) << "storage new: nothing drawn";
        }

        GpuArray* old = make1(W, H, half);
        src->copyTo(old);
        kernel->removeArray(old);  // kept with the ramp in it
        GpuArray* reused = make1(W, H, half);
        reused->fill(0.0f);
        Shader* s = kernel->createShader(doubleSource);
        GpuArray* out = make1(W, H, half);
        s->bindArray("src", reused);
        s->setOutput(0, out);
        s->setRegion(Rect::whole(W, H));
        s->run();
        EXPECT_EQ(readFloats(out), std::vector<float>(W * H, 0.0f)) << "sampled held value";
        EXPECT_EQ(readFloats(reused), std::vector<float>(W * H, 0.0f)) << "the kept values are covered";
        for (GpuArray* a : {fresh, reused, out}) kernel->removeArray(a);

        // A fill of 0 over part of an array, on new storage and on storage kept with
        // the ramp in it: the part reads 0 either way, drawn only on the kept storage.
        const Rect part = Rect::corners(1, 1, 4, 3);
        for (bool kept : {false, true}) {
            SCOPED_TRACE(kept ? "kept storage" : "new storage");
            if (kept) {
                GpuArray* giver = make1(W, H, half);
                src->copyTo(giver);
                kernel->removeArray(giver);
            } else {
                GpuOps::releasePooledTextures();
            }
            GpuArray* partFill = make1(W, H, half);
            GpuOps::resetCounters();
            partFill->fillRect(0.0f, part.x0, part.y0, part.width(), part.height());
            const uint64_t fillDraws = GpuOps::counters().draws;
            const std::vector<float> got = readFloats(partFill);
            for (int y = part.y0; y < part.y1; ++y)
                for (int x = part.x0; x < part.x1; ++x) EXPECT_EQ(got[size_t(y) * W + x], 0.0f) << x << "," << y;
            if (std::strstr(GpuOps::rendererName(), "llvmpipe")) {
                EXPECT_EQ(fillDraws, kept ? 1u : 0u);
            }
            kernel->removeArray(partFill);
        }
    }
}

}  // namespace
