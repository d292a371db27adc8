// The kernel's reductions by code, against the same sums and extremes on the host.
#include <cmath>
#include <vector>

#include "kernel_fixture.h"

namespace {

class ReduceTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the lines below would go on to use a kernel that may not exist.
        if (HasFatalFailure()) return;
        // Values are multiples of 1/16 and 1/32, which floats hold exactly, so minimum and maximum
        // can be compared with EXPECT_EQ. In av the column adds 1/8 and the row 1/16: it runs from
        // 0.25 at i = 0 to 0.25 + 1.0 + 0.375 = 1.625 at i = 62.
        for (int i = 0; i < 9 * 7; ++i) {
            av.push_back(0.25f + 0.125f * static_cast<float>(i % 9) + 0.0625f * static_cast<float>(i / 9));
            bv.push_back(2.0f - 0.03125f * static_cast<float>(i));
        }
        a = kernel->createArray(9, 7);
        b = kernel->createArray(9, 7);
        // Host copies committed but not uploaded: reduce uploads them itself.
        ASSERT_TRUE(writeAllFloats(a, av));
        ASSERT_TRUE(writeAllFloats(b, bv));
    }
    std::vector<float> av, bv;
    Array* a = nullptr;
    Array* b = nullptr;
};

TEST_F(ReduceTest, EveryCodeMatchesTheHost) {
    double sum = 0, squares = 0, dot = 0, logs = 0, lo = 1e30, hi = -1e30;
    for (size_t i = 0; i < av.size(); ++i) {
        sum += av[i];
        squares += static_cast<double>(av[i]) * av[i];
        dot += static_cast<double>(av[i]) * bv[i];
        // The 1e-5 keeps the logarithm finite for a zero value. It is not subtracted after the
        // exp2 below, so the kernel's result has to include the same offset.
        logs += std::log2(av[i] + 1e-5);
        lo = std::min<double>(lo, av[i]);
        hi = std::max<double>(hi, av[i]);
    }
    EXPECT_NEAR(kernel->reduce(ReduceSum, a, nullptr), sum, 1e-4);
    EXPECT_NEAR(kernel->reduce(ReduceSumOfSquares, a, nullptr), squares, 1e-4);
    EXPECT_NEAR(kernel->reduce(ReduceDot, a, b), dot, 1e-4);
    EXPECT_NEAR(kernel->reduce(ReduceLogAverage, a, nullptr), std::exp2(logs / av.size()), 1e-5);
    EXPECT_EQ(kernel->reduce(ReduceMin, a, nullptr), static_cast<float>(lo));
    EXPECT_EQ(kernel->reduce(ReduceMax, a, b), static_cast<float>(hi)) << "b is ignored";
}

TEST_F(ReduceTest, UnlistedCodesAndMissingOperandsGiveZero) {
    const uint64_t draws = GpuOps::counters().draws;
    EXPECT_EQ(kernel->reduce(-1, a, nullptr), 0.0f);
    EXPECT_EQ(kernel->reduce(GpuOps::ReductionKindCount, a, b), 0.0f);
    EXPECT_EQ(GpuOps::counters().draws, draws) << "no reduction pass";
    // The first call passed null for b, so it was the second one, with its unlisted code, that
    // cleared HostNewer here.
    EXPECT_EQ(static_cast<GpuArray*>(b)->flags & GpuArray::HostNewer, 0) << "but the operands were uploaded";

    EXPECT_EQ(kernel->reduce(ReduceDot, a, nullptr), 0.0f);
    EXPECT_EQ(kernel->reduce(ReduceSum, nullptr, nullptr), 0.0f);
    EXPECT_EQ(kernel->reduce(ReduceMax, kernel->createArray(0, 0), nullptr), 0.0f);
}

}  // namespace
