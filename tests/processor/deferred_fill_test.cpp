// Work held back until first use: random edit sessions (inputs of several sizes and
// kinds, strokes, applies, halo changes, commits, discards, the compression mode, the
// storage) give the very bytes of every rendering, step by step, and of every array
// an edit reads at the end, that doing it at once gives. Held back: fills of whole
// arrays, and the decomposition and bands of an input (made where an edit reads them).
#include <cstdint>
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
};

// What is done at once in the eager run of a session.
enum Eager { EagerFills, EagerDecomposition };

enum Action { LdrInput, HdrInput, Stroke, Erase, EndStroke, Apply, Halo, Commit, Discard, Compression, View, Storage, ActionCount };

void input(Processor& p, Random& r, bool hdr, int session) {
    static const int sizes[][2] = {{96, 80}, {61, 37}, {128, 64}};
    const int* s = sizes[r.below(3)];
    if (!hdr) {
        const std::vector<uint8_t> pixels = proc_test::patternImage(s[0], s[1]);
        ASSERT_TRUE(p.setLdrImage(pixels.data(), s[0], s[1]));
        return;
    }
    const std::string path = proc_test::writeFile(
        "deferred_" + std::to_string(session) + "_" + std::to_string(s[0]) + ".hdr",
        radiance::file(s[0], s[1], proc_test::rgbePattern(s[0], s[1], 110, 150), true));
    ASSERT_TRUE(p.loadHdrImage(path.c_str()));
}

Record runSession(int session, bool eager, Eager what) {
    Record record;
    std::optional<ScopedEagerFills> fills;
    std::optional<ScopedSwitch> decomposition;  // made at every input while set
    if (eager && what == EagerFills) fills.emplace();
    if (eager && what == EagerDecomposition) decomposition.emplace(DecompositionState::onDemand, false);
    {
        Processor p;
        Random r{uint32_t(session) * 7919u + 17u};
        input(p, r, r.below(2) == 1, session);
        const int steps = 14 + r.below(10);
        for (int k = 0; k < steps; ++k) {
            const int w = p.imageWidth(), h = p.imageHeight();
            Action a = Action(r.below(ActionCount));
            // Bands are made over parts of the image by applies over small strokes, as
            // long as no halo change or compression makes them whole: more of those.
            const bool whole = a == Halo || a == Compression || a == View || a == Storage;
            if (what == EagerDecomposition && whole && r.below(3) != 0) a = r.below(2) ? Stroke : Apply;
            std::string name = std::to_string(k) + ":" + std::to_string(int(a));
            switch (a) {
            case LdrInput:
            case HdrInput:
                input(p, r, a == HdrInput, session);
                // An input's first apply with a halo scale of its own makes every band
                // whole: mostly none, so that applies make bands over parts.
                if (what == EagerDecomposition && r.below(4) != 0) p.setFloatParam(FLOAT_HALO_SCALE, 0.0f);
                break;
            case Stroke:
            case Erase:
                if (what == EagerDecomposition) {
                    // Short strokes of small brushes, so that applies draw (and make
                    // bands over) parts of the image, at its edges too.
                    const float x = r.unit() * w, y = r.unit() * h;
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
                p.setFloatParam(FLOAT_BAND_SCALE_MIN, float(r.below(8)));
                p.setFloatParam(FLOAT_BAND_SCALE_MAX, float(4 + r.below(64)));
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
