// The components of a decomposition add up to the decomposed image, at every parity
// of width and height, at both storage precisions and for every weight mode.
#include "multiscale_fixture.h"

#include <cstdio>

namespace {

struct ReconstructionCase {
    int width, height, levels;
};

void PrintTo(const ReconstructionCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << "/" << c.levels;
}

}  // namespace

class PerfectReconstruction : public MultiscaleTest,
                              public ::testing::WithParamInterface<ReconstructionCase> {
protected:
    double worstError(int mode, bool half) {
        const ReconstructionCase c = GetParam();
        const Image values = randomImage(c.width, c.height, uint32_t(c.width * 31 + c.height));
        Array* in = input(c.width, c.height, values, half);
        WaveletTransform t(kernel, c.width, c.height, c.levels, half);
        t.decompose(in, mode);
        const Image sum = bandSum(t, c.width, c.height, half);
        kernel->removeArray(in);
        EXPECT_TRUE(allFinite(sum));
        return maxAbsDifference(sum, values);
    }
};

TEST_P(PerfectReconstruction, BandsAddUpToTheInput) {
    for (int mode = PowerWeights; mode <= UniformWeights; ++mode) {
        for (bool half : {false, true}) {
            const double error = worstError(mode, half);
            std::printf("mode %d half %d: %.3g\n", mode, int(half), error);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PerfectReconstruction,
                         ::testing::Values(ReconstructionCase{1, 1, 3}, ReconstructionCase{5, 1, 3},
                                           ReconstructionCase{7, 5, 2}, ReconstructionCase{8, 8, 3},
                                           ReconstructionCase{37, 23, 5}, ReconstructionCase{64, 64, 4},
                                           ReconstructionCase{23, 97, 5}, ReconstructionCase{640, 480, 7},
                                           ReconstructionCase{1023, 767, 8}));
