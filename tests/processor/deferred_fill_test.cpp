// Work held back until first use: random edit sessions (inputs of several sizes and
// kinds, strokes, applies, halo changes, commits, discards, the compression mode, the
// storage) give the very bytes of every rendering, step by step, and of every array
// an edit reads at the end, that doing it at once gives. Held back: fills of whole
// arrays, and the decomposition and bands of an input (made where an edit reads them).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/eager_fills.h"
#include "lumabrush.h"
#include "processor/decomposition_state.h"
#include "processor_fixture.h"

namespace {

struct Random {
    uint32_t state;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    int below(int n) { return int(next() % uint32_t(n)); }
    float unit() { return float(next() & 0xffff) / 65535.0f; }
};

// What one session showed: every rendering after every step, then the arrays; the
// bands apart, with the region each holds its values in.
struct Record {
    std::vector<std::vector<uint8_t>> shown;
    std::vector<std::string> steps;
    std::vector<std::vector<float>> bands;
    std::vector<Rect> built;
    int width = 0;
    // The transform's arrays (kind by kind, level by level), with where they hold the
    // decomposition.
    std::vector<std::vector<float>> transform;
    std::vector<Rect> transformHeld;
    std::vector<int> transformWidth, transformChannels;
};

// What is done at once in the eager run of a session.
enum Eager { EagerFills, EagerDecomposition };

enum Action { LdrInput, HdrInput, Stroke, Erase, EndStroke, Apply, Halo, Commit, Discard, Compression, View, Storage, ActionCount };

void input(Processor& p, Random& r, bool hdr, int session, bool large) {
    // A large size of its own for the decomposition's sessions: one whose coarser levels
    // are made over parts too.
    static const int sizes[][2] = {{96, 80}, {61, 37}, {128, 64}, {253, 190}};
    const int* s = sizes[large && r.below(2) ? 3 : r.below(3)];
    // Low bits of the colour bytes changed at random: no two inputs alike, so that what an
    // earlier image left in the transform's arrays is never what this one gives there.
    auto vary = [noise = Random{r.next()}](std::vector<uint8_t> pixels) mutable {
        for (size_t k = 0; k < pixels.size(); ++k)
            if (k % 4 != 3 && noise.below(3) == 0) pixels[k] = uint8_t(pixels[k] ^ noise.below(16));
        return pixels;
    };
    if (!hdr) {
        const std::vector<uint8_t> pixels = vary(proc_test::patternImage(s[0], s[1]));
        ASSERT_TRUE(p.setLdrImage(pixels.data(), s[0], s[1]));
        return;
    }
    const std::string path = proc_test::writeFile(
        "deferred_" + std::to_string(session) + "_" + std::to_string(s[0]) + ".hdr",
        radiance::file(s[0], s[1], vary(proc_test::rgbePattern(s[0], s[1], 110, 150)), true));
    ASSERT_TRUE(p.loadHdrImage(path.c_str()));
}

Record runSession(int session, bool eager, Eager what) {
    Record record;
    std::optional<ScopedEagerFills> fills;
    std::optional<ScopedSwitch> decomposition;  // made at every input while set
    if (eager && what == EagerFills) fills.emplace();
    if (eager && what == EagerDecomposition) decomposition.emplace(DecompositionState::onDemand, false);
    // The decomposition carried on in the parts it lacks, as it is for large images.
    struct PartsFrom {
        int saved = WaveletTransform::partsFromElements;
        explicit PartsFrom(int value) { WaveletTransform::partsFromElements = value; }
        ~PartsFrom() { WaveletTransform::partsFromElements = saved; }
    } parts(what == EagerDecomposition ? 0 : WaveletTransform::partsFromElements);
    {
        Processor p;
        Random r{uint32_t(session) * 7919u + 17u};
        const bool large = what == EagerDecomposition;
        input(p, r, r.below(2) == 1, session, large);
        int grown = 0;  // applies so far over bands that grow from fine to coarse
        const int home = r.below(4);  // the corner most strokes are near
        const int steps = 14 + r.below(10);
        for (int k = 0; k < steps; ++k) {
            const int w = p.imageWidth(), h = p.imageHeight();
            Action a = Action(r.below(ActionCount));
            // Bands are made over parts of the image by applies over small strokes, as
            // long as no halo change or compression makes them whole: more of those.
            const bool whole = a == Halo || a == Compression || a == View || a == Storage;
            if (what == EagerDecomposition && (whole ? r.below(6) != 0 : r.below(2) == 0)) a = r.below(2) ? Stroke : Apply;
            std::string name = std::to_string(k) + ":" + std::to_string(int(a));
            switch (a) {
            case LdrInput:
            case HdrInput:
                input(p, r, a == HdrInput, session, large);
                // An input's first apply with a halo scale of its own makes every band
                // whole: mostly none, so that applies make bands over parts.
                if (what == EagerDecomposition && r.below(4) != 0) p.setFloatParam(FLOAT_HALO_SCALE, 0.0f);
                break;
            case Stroke:
            case Erase:
                if (what == EagerDecomposition) {
                    // Short strokes of small brushes, so that applies draw (and make
                    // bands and the decomposition over) parts of the image, at its edges
                    // and in its corners too.
                    // Mostly near one corner of the session's, so that the box of what
                    // is made grows over the session rather than at once.
                    const int corner = r.below(4) != 0 ? home : r.below(4);
                    const float dx = r.unit() * 0.2f * w, dy = r.unit() * 0.2f * h;
                    float x = corner & 1 ? w - 1.0f - dx : dx, y = corner & 2 ? h - 1.0f - dy : dy;
                    if (r.below(4) == 0) x = r.unit() * w, y = r.unit() * h;
                    for (int i = 0, n = 1 + r.below(3); i < n; ++i)
                        p.brushAddToMask(a == Stroke ? BRUSH_PAINT : BRUSH_ERASE, x + 6.0f * i, y + 3.0f * i,
                                         1.0f + r.unit() * 5.0f, r.unit(), 0.3f + 0.7f * r.unit());
                    break;
                }
                for (int i = 0, n = 1 + r.below(4); i < n; ++i)
                    p.brushAddToMask(a == Stroke ? BRUSH_PAINT : BRUSH_ERASE, r.unit() * w, r.unit() * h,
                                     2.0f + r.unit() * w * 0.3f, r.unit(), 0.3f + 0.7f * r.unit());
                break;
            case EndStroke:
                p.brushClearMask(MASK_END_STROKE);
                break;
            case Apply: {
                static const int modes[] = {APPLY_INCREASE, APPLY_DECREASE, APPLY_RESTORE};
                if (what == EagerDecomposition && r.below(4) != 0) {
                    // Detail sizes from fine to coarse, so that the decomposition is
                    // carried on level by level.
                    p.setFloatParam(FLOAT_BAND_SCALE_MIN, float(r.below(2)));
                    p.setFloatParam(FLOAT_BAND_SCALE_MAX, float(1 << std::min(1 + grown++ / 2, 7)));
                } else {
                    p.setFloatParam(FLOAT_BAND_SCALE_MIN, float(r.below(8)));
                    p.setFloatParam(FLOAT_BAND_SCALE_MAX, float(4 + r.below(64)));
                }
                p.setFloatParam(FLOAT_BRUSH_STRENGTH, 0.2f + 2.0f * r.unit());
                p.brushApplyMask(modes[r.below(3)]);
                break;
            }
            case Halo:
                p.setFloatParam(FLOAT_HALO_SCALE, r.below(3) == 0 ? 0.0f : r.unit() - 0.5f);
                p.brushApplyMask(APPLY_INCREASE);
                break;
            case Commit:
                p.brushClearMask(MASK_COMMIT);
                break;
            case Discard:
                p.brushClearMask(MASK_DISCARD);
                break;
            case Compression:
                p.setIntParam(INT_COMPRESSION_MODE, r.below(what == EagerDecomposition ? 4 : 2) == 1);
                p.setFloatParam(FLOAT_CONTRAST_COMPRESSION, r.unit());
                break;
            case View:
                p.setIntParam(INT_SHOW_MASK_OUTLINE, r.below(2));
                p.setIntParam(INT_SHOW_MASK, r.below(3) == 0);
                break;
            case Storage:
                p.setIntParam(INT_STORAGE_32BIT, r.below(2));
                break;
            default:
                break;
            }
            p.process();
            const size_t n = size_t(p.imageWidth()) * p.imageHeight();
            std::vector<uint8_t> colour(n * 4), gray(n * 4);
            p.renderColor(colour.data());
            p.renderGray(gray.data());
            record.shown.push_back(colour);
            record.shown.push_back(gray);
            record.steps.push_back(name + " colour");
            record.steps.push_back(name + " gray");
        }
        std::vector<Array*> arrays = {p.resultLuminance, p.alphaMap, p.committedAlphaMap, p.brushMask, p.logLuminance};
        for (ArrayStack* stack : {p.currentScales, p.committedScales, p.effectiveScales})
            for (int i = 0; i < stack->count; ++i) arrays.push_back(stack->arrays[i]);
        for (size_t i = 0; i < arrays.size(); ++i) {
            record.shown.push_back(readAllBytes(arrays[i]));
            record.steps.push_back("array " + std::to_string(i));
        }
        record.width = p.imageWidth();
        for (int i = 0; i < p.bands->count; ++i) {
            record.bands.push_back(readFloats(p.bands->arrays[i]));
            record.built.push_back(p.decomposition->built(i));
        }
        WaveletTransform& t = *p.waveletTransform;
        const LevelRects& held = p.decomposition->decomposed();
        for (int i = 0; i < t.levels; ++i) {
            Array* const arrays[LevelRects::KindCount] = {
                t.blackWeights->arrays[i],  t.blackDetails->arrays[i],  t.redApprox->arrays[i],
                t.yellowWeights->arrays[i], t.yellowDetails->arrays[i], i == t.levels - 1 ? t.residual : t.blueApprox->arrays[i]};
            for (int kind = 0; kind < LevelRects::KindCount; ++kind) {
                record.transform.push_back(readAllFloats(arrays[kind]));
                record.transformHeld.push_back(held.at[kind][i]);
                record.transformWidth.push_back(arrays[kind]->width);
                record.transformChannels.push_back(
                    int(record.transform.back().size() / (size_t(arrays[kind]->width) * arrays[kind]->height)));
            }
        }
    }
    return record;
}

void expectSameSession(int session, Eager what) {
    const Record lazy = runSession(session, false, what);
    const Record eager = runSession(session, true, what);
    ASSERT_EQ(lazy.shown.size(), eager.shown.size());
    for (size_t i = 0; i < lazy.shown.size(); ++i) {
        ASSERT_FALSE(lazy.shown[i].empty()) << lazy.steps[i];
        EXPECT_EQ(lazy.shown[i], eager.shown[i]) << "session " << session << ", step " << lazy.steps[i];
    }
    // Each band where the lazy run made it; a run that makes the decomposition at
    // input made all of every band.
    ASSERT_EQ(lazy.bands.size(), eager.bands.size());
    for (size_t j = 0; j < lazy.bands.size(); ++j) {
        const Rect& e = eager.built[j];
        if (what == EagerDecomposition) {
            EXPECT_TRUE(e.x0 == 0 && e.y0 == 0 && e.x1 == eager.width && size_t(e.x1) * e.y1 == eager.bands[j].size());
        }
        const Rect& r = lazy.built[j];
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x) {
                const size_t k = size_t(y) * lazy.width + x;
                ASSERT_EQ(lazy.bands[j][k], eager.bands[j][k]) << "session " << session << ", band " << j << " at "
                                                               << x << "," << y;
            }
    }
    // The transform's arrays where the lazy run holds the decomposition: bit for bit.
    ASSERT_EQ(lazy.transform.size(), eager.transform.size());
    for (size_t a = 0; a < lazy.transform.size(); ++a) {
        ASSERT_EQ(lazy.transform[a].size(), eager.transform[a].size());
        const Rect& r = lazy.transformHeld[a];
        const size_t c = size_t(lazy.transformChannels[a]);
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x) {
                const size_t k = (size_t(y) * lazy.transformWidth[a] + x) * c;
                ASSERT_EQ(std::memcmp(&lazy.transform[a][k], &eager.transform[a][k], c * sizeof(float)), 0)
                    << "session " << session << ", level " << a / LevelRects::KindCount << " array kind "
                    << a % LevelRects::KindCount << " at " << x << "," << y;
            }
    }
}

class DeferredFills : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { ASSERT_TRUE(GpuOps::init(0)) << "no OpenGL device"; }
};

TEST_P(DeferredFills, GiveTheBytesOfFillingAtOnce) { expectSameSession(GetParam(), EagerFills); }

INSTANTIATE_TEST_SUITE_P(, DeferredFills, ::testing::Range(0, 12));

using DecompositionOnDemand = DeferredFills;

TEST_P(DecompositionOnDemand, GivesTheBytesOfMakingItAtInput) { expectSameSession(GetParam(), EagerDecomposition); }

INSTANTIATE_TEST_SUITE_P(, DecompositionOnDemand, ::testing::Range(0, 24));

}  // namespace
