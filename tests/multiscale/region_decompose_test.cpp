// The forward transform made in parts: a transform that draws only what the bands of
// a region read (decompositionDraws of bandReads), carried on over further regions and
// bands (drawing only what it lacks, or whole rectangles), holds the whole transform's
// values wherever it says it holds them, makes no level past the coarsest one asked
// for, and gives those bands' values in the region.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "multiscale_fixture.h"

namespace {

// One request: the components of reconstructBandsWithin and the region.
struct Request {
    std::vector<int> bands;
    Rect region;
};

struct Case {
    int width, height, levels;
    bool half;
    std::vector<Request> requests;  // made one after another on one transform
};

std::string where(const Case& c, size_t request) {
    return "parts from " + std::to_string(WaveletTransform::partsFromElements) + ", one-pass stages up to " +
           std::to_string(WaveletTransform::stageInOnePassElements) + ", " + std::to_string(c.width) + "x" + std::to_string(c.height) + " levels " + std::to_string(c.levels) +
           (c.half ? " half" : " float") + ", request " + std::to_string(request);
}

// The arrays of a kind, level by level (Blue: the next grid images, then the residual).
Array* arrayOf(WaveletTransform& t, int kind, int i) {
    switch (kind) {
    case LevelRects::BlackWeights: return t.blackWeights->arrays[i];
    case LevelRects::BlackDetails: return t.blackDetails->arrays[i];
    case LevelRects::Red: return t.redApprox->arrays[i];
    case LevelRects::YellowWeights: return t.yellowWeights->arrays[i];
    case LevelRects::YellowDetails: return t.yellowDetails->arrays[i];
    default: return i == t.levels - 1 ? t.residual : t.blueApprox->arrays[i];
    }
}

// Whether a and b hold the same bytes within r (all channels).
bool sameWithin(Array* a, Array* b, const Rect& r, std::string* first) {
    const std::vector<float> x = readAllFloats(a), y = readAllFloats(b);
    if (x.size() != y.size() || x.empty()) return false;
    const int channels = int(x.size() / (size_t(a->width) * a->height));
    for (int row = r.y0; row < r.y1; ++row)
        for (int col = r.x0; col < r.x1; ++col) {
            const size_t k = (size_t(row) * a->width + col) * channels;
            if (std::memcmp(&x[k], &y[k], channels * sizeof(float)) != 0) {
                *first = std::to_string(col) + "," + std::to_string(row);
                return false;
            }
        }
    return true;
}

bool covers(const Rect& outer, const Rect& inner) { return inner.empty() || inner.clipped(outer) == inner; }

TEST_F(MultiscaleTest, DecompositionInPartsHoldsTheWholeOnesValues) {
    // Fine bands first, then coarser ones and the residual, over regions at corners, edges
    // and inside, at odd sizes; components count from the residual (0) to the finest.
    const Case cases[] = {
        {61, 37, 4, true, {{{4, 3}, Rect::corners(0, 0, 5, 4)}, {{2}, Rect::corners(50, 30, 61, 37)},
                           {{4, 1, 0}, Rect::corners(20, 10, 30, 20)}}},
        {97, 75, 5, true, {{{5}, Rect::corners(40, 30, 43, 33)}, {{5, 4}, Rect::corners(90, 0, 97, 9)},
                           {{3, 2}, Rect::corners(0, 60, 12, 75)}, {{0, 5}, Rect::corners(48, 2, 49, 70)}}},
        {45, 61, 3, false, {{{3, 2}, Rect::corners(10, 50, 30, 61)}, {{1}, Rect::corners(0, 0, 45, 3)}}},
        {130, 33, 4, false, {{{4, 3, 2}, Rect::corners(64, 10, 70, 20)}, {{0}, Rect::corners(125, 28, 130, 33)}}},
    };
    // Arrays drawn in the parts they lack, and (as at these sizes by default) whole.
    // Stages in one pass at every level, at none, and at the small ones (the default).
    const int partsFrom = WaveletTransform::partsFromElements;
    const int inOnePass = WaveletTransform::stageInOnePassElements;
    for (int together : {1 << 30, 0, 600})
    for (int parts : {0, partsFrom})
    for (const Case& c : cases) {
        WaveletTransform::partsFromElements = parts;
        WaveletTransform::stageInOnePassElements = together;
        const Image values = randomImage(c.width, c.height, 23);
        Array* in = input(c.width, c.height, values, c.half);
        WaveletTransform whole(kernel, c.width, c.height, c.levels, c.half);
        WaveletTransform part(kernel, c.width, c.height, c.levels, c.half);
        whole.decompose(in, PowerWeights);
        // What the parts do not draw holds a value no decomposition gives.
        for (ImagePyramid* pyramid : {part.blackWeights, part.blackDetails, part.redApprox, part.yellowWeights,
                                      part.yellowDetails, part.blueApprox})
            for (int i = 0; i < pyramid->count; ++i) pyramid->arrays[i]->fill(-7.5f);
        part.residual->fill(-7.5f);

        // Every component whole from the whole transform.
        std::vector<int> all;
        for (int m = c.levels; m >= 0; --m) all.push_back(m);
        std::vector<Array*> wholeBands(all.size());
        for (size_t k = 0; k < all.size(); ++k) wholeBands[k] = kernel->createArray1(c.width, c.height, c.half);
        whole.reconstructBands(wholeBands.data(), all.data(), int(all.size()));

        LevelRects held;
        int coarsest = -1;  // the coarsest level a request so far reads
        for (size_t q = 0; q < c.requests.size(); ++q) {
            const Request& request = c.requests[q];
            const int n = int(request.bands.size());
            const LevelRects reads = part.bandReads(c.width, c.height, request.bands.data(), n, request.region);
            const LevelRects draws = part.decompositionDraws(reads, held);
            part.decomposeWithin(in, PowerWeights, draws, held);
            held.unite(draws);
            for (int band : request.bands) coarsest = std::max(coarsest, band == 0 ? c.levels - 1 : c.levels - band);

            for (int kind = 0; kind < LevelRects::KindCount; ++kind)
                for (int i = 0; i < c.levels; ++i) {
                    const std::string at = where(c, q) + " kind " + std::to_string(kind) + " level " + std::to_string(i);
                    EXPECT_TRUE(covers(held.at[kind][i], reads.at[kind][i])) << at;
                    // Nothing past the coarsest level asked for; the residual only for it.
                    if (i > coarsest) {
                        EXPECT_TRUE(held.at[kind][i].empty()) << at;
                    }
                    std::string first;
                    EXPECT_TRUE(sameWithin(arrayOf(part, kind, i), arrayOf(whole, kind, i), held.at[kind][i], &first))
                        << at << " first at " << first;
                }

            // The bands of the request from the part-made transform, within the region.
            std::vector<Array*> bands(n);
            for (int k = 0; k < n; ++k) {
                bands[k] = kernel->createArray1(c.width, c.height, c.half);
                bands[k]->fill(3.0f);
            }
            part.reconstructBandsWithin(bands.data(), request.bands.data(), n, request.region);
            const Rect r = request.region.clipped(Rect::whole(c.width, c.height));
            for (int k = 0; k < n; ++k) {
                std::string first;
                EXPECT_TRUE(sameWithin(bands[k], wholeBands[c.levels - request.bands[k]], r, &first))
                    << where(c, q) << " component " << request.bands[k] << " first at " << first;
                kernel->removeArray(bands[k]);
            }
        }
        bool residualAsked = false;
        for (const Request& request : c.requests)
            for (int band : request.bands) residualAsked = residualAsked || band == 0;
        EXPECT_EQ(held.at[LevelRects::Blue][c.levels - 1].empty(), !residualAsked) << where(c, 0);
        for (Array* a : wholeBands) kernel->removeArray(a);
        kernel->removeArray(in);
    }
    WaveletTransform::partsFromElements = partsFrom;
    WaveletTransform::stageInOnePassElements = inOnePass;
}

// Outputs that hold a held fill keep it outside the region: their chains' coarser
// images go into their textures as working storage, so no fill is drawn for them (no
// more draws than for outputs without one), and they end with the bytes of outputs
// without one within the region and the fill's value elsewhere. A second region over
// the first and more (as a later edit makes its bands) keeps that, also where the
// working storage of the second lies inside what the first wrote.
TEST_F(MultiscaleTest, AHeldFillOutputKeepsItOutsideTheRegion) {
    struct Case {
        bool half;
        std::vector<int> bands;
        Rect region, later;
    };
    const int W = 97, H = 75, L = 5;
    const Case cases[] = {
        {true, {5}, Rect::corners(40, 30, 43, 33), Rect::corners(40, 30, 60, 50)},    // the finest details inside
        {false, {0}, Rect::corners(90, 0, 97, 9), Rect::corners(0, 0, 97, 9)},        // the residual at a corner
        {true, {3, 2, 0}, Rect::corners(0, 60, 12, 75), Rect::corners(0, 0, 12, 75)}, // several chains at an edge
        {false, {4, 1}, Rect::corners(0, 0, 20, 16), Rect::corners(0, 0, 50, 40)},    // the corner the chains use
        {true, {4, 1}, Rect::corners(-5, -5, W + 5, H + 5), Rect()},                  // beyond every edge: whole
    };
    const Image values = randomImage(W, H, 5);
    const float fill = 3.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bands.size()) + " bands from " + std::to_string(c.bands[0]) +
                     (c.half ? ", half" : ", float"));
        Array* in = input(W, H, values, c.half);
        WaveletTransform t(kernel, W, H, L, c.half);
        t.decompose(in, PowerWeights);
        const int n = int(c.bands.size());
        uint64_t draws[2] = {};
        std::vector<std::vector<float>> bytes[2];
        for (int held : {1, 0}) {
            std::vector<Array*> outputs(n);
            for (Array*& a : outputs) {
                a = kernel->createArray1(W, H, c.half);
                a->fill(fill);
                if (!held) static_cast<GpuArray*>(a)->materialise();
            }
            GpuOps::resetCounters();
            t.reconstructBandsWithin(outputs.data(), c.bands.data(), n, c.region);
            if (!c.later.empty()) t.reconstructBandsWithin(outputs.data(), c.bands.data(), n, c.later);
            draws[held] = GpuOps::counters().draws;
            for (Array* a : outputs) {
                bytes[held].push_back(readAllFloats(a));
                kernel->removeArray(a);
            }
        }
        EXPECT_LE(draws[1], draws[0]);
        const Rect kept = c.region.united(c.later).clipped(Rect::whole(W, H));
        for (int k = 0; k < n; ++k)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const size_t at = size_t(y) * W + x;
                    const bool inside = x >= kept.x0 && x < kept.x1 && y >= kept.y0 && y < kept.y1;
                    const float expected = inside ? bytes[0][k][at] : fill;
                    ASSERT_EQ(std::memcmp(&bytes[1][k][at], &expected, sizeof expected), 0)
                        << "band " << c.bands[k] << " at " << x << "," << y;
                }
        kernel->removeArray(in);
    }
}

}  // namespace
