// Every operation code executed on the GPU over small arrays of odd size, compared
// with the same arithmetic done on the host.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kernel/queue.h"
#include "kernel_fixture.h"

namespace {

// Odd sizes make the rounding visible: the half-size output is 4 x 3 and the double-size one 14 x
// 10. Differing width and height also reveal swapped axes.
const int W = 7, H = 5;
// Both sources are positive everywhere, so a copied element can't be mistaken for one that was
// never written.
const float sentinel = -7.0f;

// Host copies of the sources; reads outside clamp to the nearest edge element, as the
// GPU's sampling does.
struct Image {
    // The values are stored row by row, so v must hold width * height elements before at is
    // called.
    int width = 0, height = 0;
    std::vector<float> v;
    // With the 7 x 5 images, at(7, 4) is clamped to (6, 4) and reads element 4 * 7 + 6 = 34. An
    // empty image has no valid element to clamp to.
    float at(int x, int y) const {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return v[static_cast<size_t>(y) * width + x];
    }
};

// Holds both sides of a comparison: the arrays the queue reads and the host images with the same
// values. The queue is given the addresses of p and threshold, so this object must outlive the
// execution.
struct Operands {
    Array* a;  // 0.5 + 0.25 x + 0.37 y: positive, with one element exactly 1.5
    Array* b;  // 1.5 - 0.1 x + 0.2 y: positive
    Image ha, hb;
    float p = 0.75f;
    float threshold = 0.0f;  // a value that a holds at (2, 1), for the discards
    // Four unequal taps, so that a mirrored or shifted kernel gives a different mean. The three
    // taps are symmetric and cover the odd count.
    float taps4[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    float taps3[3] = {1.0f, 2.0f, 1.0f};
};

// The normalised weighted mean along one axis with the region's bounds.
double mean1d(const Image& img, int x, int y, const float* w, int n, bool alongX) {
    // Four taps run from -2 to 1 and three from -1 to 1, so w[i + h] covers exactly the indexes 0
    // to n - 1.
    const int h = n >> 1, lo = -h, hi = (n & 1) ? h : h - 1;
    double sum = 0, wsum = 0;
    for (int i = lo; i <= hi; ++i) {
        const int sx = alongX ? x + i : x, sy = alongX ? y : y + i;
        // A tap outside the image drops out of both sums instead of reading the clamped edge. At x
        // = 0 with four taps only i = 0 and i = 1 remain, which gives (3 * v0 + 4 * v1) / 7.
        if (sx < 0 || sx >= W || sy < 0 || sy >= H) continue;
        sum += img.at(sx, sy) * w[i + h];
        wsum += w[i + h];
    }
    // The divisor can't be zero for the taps used here: the one at i = 0 is always inside, and its
    // weight is 3 or 2.
    return sum / wsum;
}

// The same taps serve both axes, and an element's weight is the product of its row tap and its
// column tap. In the top left corner with three taps the weights 4, 2, 2 and 1 remain, so the sum
// is divided by 9.
double mean2d(const Image& img, int x, int y, const float* w, int n) {
    const int h = n >> 1, lo = -h, hi = (n & 1) ? h : h - 1;
    double sum = 0, wsum = 0;
    for (int i = lo; i <= hi; ++i)
        for (int j = lo; j <= hi; ++j) {
            if (x + j < 0 || x + j >= W || y + i < 0 || y + i >= H) continue;
            const double weight = static_cast<double>(w[i + h]) * w[j + h];
            sum += img.at(x + j, y + i) * weight;
            wsum += weight;
        }
    return sum / wsum;
}

// Size of the output relative to the W x H sources; the test turns it into numbers.
enum OutputSize { Same, Half, Double };

// One row of the table: record puts the items into the queue, and expect computes the host's value
// for one output element. Its x and y are output coordinates, so cases that resample convert them
// to source coordinates themselves.
struct OpCase {
    const char* name;
    OutputSize size;
    void (*record)(Queue& q, Operands& o);
    double (*expect)(const Operands& o, int x, int y);
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const OpCase& c, std::ostream* os) { *os << c.name; }

// Called from inside the record lambdas, so the symbols are looked up when a test runs. The table
// itself is initialised at program start and must not store them.
Array* const* T() { return tempArrays; }
Array* O() { return outArrays[0]; }

// Expands to a use of a variable called o, so a lambda using A or B has to name its Operands
// parameter that way. Both macros are undefined again after the table.
#define A(x, y) o.ha.at(x, y)
#define B(x, y) o.hb.at(x, y)

// The names become part of the test names, so they must be unique and consist of letters, digits
// or underscores.
const OpCase opCases[] = {
    {"Code00Copy", Same, [](Queue& q, Operands& o) { q.copy(O(), o.a); },
     [](const Operands& o, int x, int y) -> double { return A(x, y); }},
    {"Code01SetParam", Same, [](Queue& q, Operands& o) { q.setParam(O(), &o.p); },
     [](const Operands& o, int, int) -> double { return o.p; }},
    {"Code02SetConst", Same, [](Queue& q, Operands&) { q.setConst(O(), 2.5f); },
     [](const Operands&, int, int) -> double { return 2.5; }},
    {"Code03Reciprocal", Same, [](Queue& q, Operands& o) { q.reciprocal(O(), o.a); },
     [](const Operands& o, int x, int y) -> double { return 1.0 / A(x, y); }},
    {"Code04Abs", Same,
     [](Queue& q, Operands& o) {
         // Since a is positive, abs on it directly would look like a copy. Subtracting 1.5 first
         // gives both signs: a is 0.5 at (0, 0), which becomes -1 and then 1.
         q.subConst(T()[0], o.a, 1.5f);
         q.abs(O(), T()[0]);
     },
     [](const Operands& o, int x, int y) -> double { return std::fabs(A(x, y) - 1.5f); }},
    {"Code05Exp2", Same, [](Queue& q, Operands& o) { q.exp2(O(), o.a); },
     [](const Operands& o, int x, int y) -> double { return std::exp2(A(x, y)); }},
    {"Code06PowParam", Same, [](Queue& q, Operands& o) { q.powParam(O(), o.a, &o.p); },
     [](const Operands& o, int x, int y) -> double { return std::pow(A(x, y), o.p); }},
    {"Code07PowConst", Same, [](Queue& q, Operands& o) { q.powConst(O(), o.a, 1.7f); },
     [](const Operands& o, int x, int y) -> double { return std::pow(A(x, y), 1.7f); }},
    {"Code08Log2", Same, [](Queue& q, Operands& o) { q.log2(O(), o.a); },
     [](const Operands& o, int x, int y) -> double { return std::log2(A(x, y)); }},
    {"Code09Log", Same, [](Queue& q, Operands& o) { q.log(O(), o.a); },
     [](const Operands& o, int x, int y) -> double { return std::log(A(x, y)); }},
    {"Code10LogBase", Same, [](Queue& q, Operands& o) { q.logBase(O(), o.a, 10.0f); },
     [](const Operands& o, int x, int y) -> double { return std::log10(A(x, y)); }},
    {"Code11Add", Same, [](Queue& q, Operands& o) { q.add(O(), o.a, o.b); },
     [](const Operands& o, int x, int y) -> double { return A(x, y) + B(x, y); }},
    {"Code12AddParam", Same, [](Queue& q, Operands& o) { q.addParam(O(), o.a, &o.p); },
     [](const Operands& o, int x, int y) -> double { return A(x, y) + o.p; }},
    {"Code13AddConst", Same, [](Queue& q, Operands& o) { q.addConst(O(), o.a, 0.3f); },
     [](const Operands& o, int x, int y) -> double { return A(x, y) + 0.3f; }},
    {"Code14Sub", Same, [](Queue& q, Operands& o) { q.sub(O(), o.a, o.b); },
     [](const Operands& o, int x, int y) -> double { return A(x, y) - B(x, y); }},
    {"Code15SubParam", Same, [](Queue& q, Operands& o) { q.subParam(O(), o.a, &o.p); },
     [](const Operands& o, int x, int y) -> double { return A(x, y) - o.p; }},
    {"Code16SubConst", Same, [](Queue& q, Operands& o) { q.subConst(O(), o.a, 0.3f); },
     [](const Operands& o, int x, int y) -> double { return A(x, y) - 0.3f; }},
    {"Code17Mul", Same, [](Queue& q, Operands& o) { q.mul(O(), o.a, o.b); },
     [](const Operands& o, int x, int y) -> double { return A(x, y) * B(x, y); }},
    {"Code18MulParam", Same, [](Queue& q, Operands& o) { q.mulParam(O(), o.a, &o.p); },
     [](const Operands& o, int x, int y) -> double { return A(x, y) * o.p; }},
    {"Code19MulConst", Same, [](Queue& q, Operands& o) { q.mulConst(O(), o.a, -0.3f); },
     [](const Operands& o, int x, int y) -> double { return A(x, y) * -0.3f; }},
    {"Code20Div", Same, [](Queue& q, Operands& o) { q.div(O(), o.a, o.b); },
     [](const Operands& o, int x, int y) -> double { return A(x, y) / B(x, y); }},
    {"Code21DivOnePlus", Same, [](Queue& q, Operands& o) { q.divOnePlus(O(), o.a, o.b); },
     [](const Operands& o, int x, int y) -> double { return A(x, y) / (1.0 + B(x, y)); }},
    {"Code22DiffX", Same, [](Queue& q, Operands& o) { q.diffX(O(), o.a); },
     [](const Operands& o, int x, int y) -> double { return x + 1 < W ? A(x + 1, y) - A(x, y) : 0.0; }},
    {"Code23DiffY", Same, [](Queue& q, Operands& o) { q.diffY(O(), o.a); },
     [](const Operands& o, int x, int y) -> double { return y + 1 < H ? A(x, y + 1) - A(x, y) : 0.0; }},
    {"Code24ConvolveXFourTaps", Same, [](Queue& q, Operands& o) { q.convolveX(O(), o.a, o.taps4, 4); },
     [](const Operands& o, int x, int y) { return mean1d(o.ha, x, y, o.taps4, 4, true); }},
    {"Code24ConvolveXThreeTaps", Same, [](Queue& q, Operands& o) { q.convolveX(O(), o.a, o.taps3, 3); },
     [](const Operands& o, int x, int y) { return mean1d(o.ha, x, y, o.taps3, 3, true); }},
    {"Code25ConvolveYFourTaps", Same, [](Queue& q, Operands& o) { q.convolveY(O(), o.a, o.taps4, 4); },
     [](const Operands& o, int x, int y) { return mean1d(o.ha, x, y, o.taps4, 4, false); }},
    {"Code25ConvolveYThreeTaps", Same, [](Queue& q, Operands& o) { q.convolveY(O(), o.a, o.taps3, 3); },
     [](const Operands& o, int x, int y) { return mean1d(o.ha, x, y, o.taps3, 3, false); }},
    {"Code26DiscardLE", Same,
     [](Queue& q, Operands& o) {
         // A discarded element keeps the sentinel the output was filled with. The threshold is the
         // value a holds at (2, 1), so that element is discarded here but copied by the LT case.
         q.discardLE(o.a, &o.threshold);
         q.copy(O(), o.a);
     },
     [](const Operands& o, int x, int y) -> double { return A(x, y) <= o.threshold ? sentinel : A(x, y); }},
    {"Code27DiscardLT", Same,
     [](Queue& q, Operands& o) {
         // Strictly less: the element at (2, 1) equals the threshold and must be copied, which is
         // what separates this code from discardLE.
         q.discardLT(o.a, &o.threshold);
         q.copy(O(), o.a);
     },
     [](const Operands& o, int x, int y) -> double { return A(x, y) < o.threshold ? sentinel : A(x, y); }},
    {"Code28DiscardGT", Same,
     [](Queue& q, Operands& o) {
         // The element equal to the threshold is copied here, while discardGE drops it.
         q.discardGT(o.a, &o.threshold);
         q.copy(O(), o.a);
     },
     [](const Operands& o, int x, int y) -> double { return A(x, y) > o.threshold ? sentinel : A(x, y); }},
    {"Code29DiscardGE", Same,
     [](Queue& q, Operands& o) {
         // The element equal to the threshold is discarded here, so (2, 1) keeps the sentinel.
         q.discardGE(o.a, &o.threshold);
         q.copy(O(), o.a);
     },
     [](const Operands& o, int x, int y) -> double { return A(x, y) >= o.threshold ? sentinel : A(x, y); }},
    {"Code30ParamPow", Same, [](Queue& q, Operands& o) { q.paramPow(O(), o.a, &o.p); },
     [](const Operands& o, int x, int y) -> double { return std::pow(o.p, A(x, y)); }},
    {"Code31ConstPow", Same, [](Queue& q, Operands& o) { q.expBase(O(), o.a, 10.0f); },
     [](const Operands& o, int x, int y) -> double { return std::pow(10.0, A(x, y)); }},
    {"Code32ConvolveXYFourTaps", Same, [](Queue& q, Operands& o) { q.convolveXY(O(), o.a, o.taps4, 4); },
     [](const Operands& o, int x, int y) { return mean2d(o.ha, x, y, o.taps4, 4); }},
    {"Code32ConvolveXYThreeTaps", Same, [](Queue& q, Operands& o) { q.convolveXY(O(), o.a, o.taps3, 3); },
     [](const Operands& o, int x, int y) { return mean2d(o.ha, x, y, o.taps3, 3); }},
    {"Code33Exp", Same, [](Queue& q, Operands& o) { q.exp(O(), o.a); },
     [](const Operands& o, int x, int y) -> double { return std::exp(A(x, y)); }},
    {"Code34Min", Same, [](Queue& q, Operands& o) { q.min(O(), o.a, o.b); },
     [](const Operands& o, int x, int y) -> double { return std::min(A(x, y), B(x, y)); }},
    {"Code35MinParam", Same, [](Queue& q, Operands& o) { q.minParam(O(), o.a, &o.threshold); },
     [](const Operands& o, int x, int y) -> double { return std::min(A(x, y), o.threshold); }},
    {"Code36MinConst", Same, [](Queue& q, Operands& o) { q.minConst(O(), o.a, 1.6f); },
     [](const Operands& o, int x, int y) -> double { return std::min(A(x, y), 1.6f); }},
    {"Code37Max", Same, [](Queue& q, Operands& o) { q.max(O(), o.a, o.b); },
     [](const Operands& o, int x, int y) -> double { return std::max(A(x, y), B(x, y)); }},
    {"Code38MaxParam", Same, [](Queue& q, Operands& o) { q.maxParam(O(), o.a, &o.threshold); },
     [](const Operands& o, int x, int y) -> double { return std::max(A(x, y), o.threshold); }},
    {"Code39MaxConst", Same, [](Queue& q, Operands& o) { q.maxConst(O(), o.a, 1.6f); },
     [](const Operands& o, int x, int y) -> double { return std::max(A(x, y), 1.6f); }},
    {"Code40Sign", Same,
     [](Queue& q, Operands& o) {
         // The shift by 1.5 produces all three results: a is exactly 1.5 at (4, 0), which gives 0,
         // with smaller and larger elements around it.
         q.subConst(T()[0], o.a, 1.5f);
         q.sign(O(), T()[0]);
     },
     [](const Operands& o, int x, int y) -> double {
         const float d = A(x, y) - 1.5f;
         return d > 0 ? 1.0 : d < 0 ? -1.0 : 0.0;
     }},
    // Half of 7 x 5 rounded up: the last column and row of the means take the clamped
    // edge element twice.
    {"Code41DownsampleBox", Half, [](Queue& q, Operands& o) { q.downsample(O(), o.a); },
     [](const Operands& o, int x, int y) -> double {
         // For the output corner (3, 2) all four reads clamp to the source element (6, 4), so the
         // mean is that element itself.
         return (A(2 * x, 2 * y) + A(2 * x + 1, 2 * y) + A(2 * x, 2 * y + 1) + A(2 * x + 1, 2 * y + 1)) * 0.25;
     }},
    {"Code42DownsamplePoint", Half, [](Queue& q, Operands& o) { q.downsamplePoint(O(), o.a); },
     [](const Operands& o, int x, int y) -> double { return A(2 * x, 2 * y); }},
    {"Code43Upsample", Double, [](Queue& q, Operands& o) { q.upsample(O(), o.a); },
     [](const Operands& o, int x, int y) -> double { return A(x / 2, y / 2); }},
    // The resampling codes copy a symbol's value unchanged.
    {"Code41To43CopySymbols", Same,
     [](Queue& q, Operands& o) {
         // Only the first item reads an array. The three resampling codes then work on symbols,
         // which have no neighbours to sample, so the output has the size of the source and equals
         // it.
         q.copy(T()[0], o.a);
         q.downsample(T()[1], T()[0]);
         q.downsamplePoint(T()[2], T()[1]);
         q.upsample(O(), T()[2]);
     },
     [](const Operands& o, int x, int y) -> double { return A(x, y); }},
    // An array first read by a resampling code is seen resampled by later items too.
    {"FirstReadingCodeDecidesSampling", Half,
     [](Queue& q, Operands& o) {
         // downsamplePoint reads a first, so add gets the element at (2x, 2y) for its direct use
         // of a too. Both operands are therefore equal and the sum is twice that element.
         q.downsamplePoint(T()[0], o.a);
         q.add(O(), T()[0], o.a);
     },
     [](const Operands& o, int x, int y) -> double { return 2.0 * A(2 * x, 2 * y); }},
    {"OutputWrittenTwiceDeliversSecondValue", Same,
     [](Queue& q, Operands& o) {
         // b is written to the output symbol first and must leave no trace: the expected value
         // depends on a alone.
         q.copy(O(), o.b);
         q.mulConst(O(), o.a, 2.0f);
     },
     [](const Operands& o, int x, int y) -> double { return A(x, y) * 2.0f; }},
    {"LogBaseThenExpBaseGivesTheSourceBack", Same,
     [](Queue& q, Operands& o) {
         // Uses a temporary to pass the logarithm on, so it also checks that both codes treat the
         // base alike: 10 to the power log10(a) is a again.
         q.logBase(T()[3], o.a, 10.0f);
         q.expBase(O(), T()[3], 10.0f);
     },
     [](const Operands& o, int x, int y) -> double { return A(x, y); }},
};

#undef A
#undef B

// Builds new operands for each test, on the host and on the GPU. SetUp does not call GetParam, so
// the plain TEST_F tests at the end can use this fixture too.
class QueueOps : public KernelTest, public ::testing::WithParamInterface<OpCase> {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so it has to be
        // checked here before the kernel is used.
        if (HasFatalFailure()) return;
        o.ha = {W, H, {}};
        o.hb = {W, H, {}};
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // x runs in the inner loop because at expects rows one after another. The values
                // are computed as float, the type that is uploaded, so plain copies can be
                // compared exactly.
                o.ha.v.push_back(0.5f + 0.25f * static_cast<float>(x) + 0.37f * static_cast<float>(y));
                o.hb.v.push_back(1.5f - 0.1f * static_cast<float>(x) + 0.2f * static_cast<float>(y));
            }
        // Read back from the filled image, not written as the literal 1.37, so that it equals the
        // stored element exactly and the discard cases can tell strict from non-strict
        // comparisons.
        o.threshold = o.ha.at(2, 1);
        o.a = kernel->createArray(W, H);
        o.b = kernel->createArray(W, H);
        ASSERT_TRUE(writeAllFloats(o.a, o.ha.v));
        ASSERT_TRUE(writeAllFloats(o.b, o.hb.v));
    }
    // A member and not a local of the test, because queues keep using the addresses of p and
    // threshold when they execute.
    Operands o;
};

// Runs one table row: make an output of the right size, record, execute, then compare each element
// with what expect returns for its position.
TEST_P(QueueOps, MatchesTheHost) {
    const OpCase& c = GetParam();
    // Half adds one before dividing, so width 7 gives 4 and not 3; the height below likewise goes
    // from 5 to 3.
    const int ow = c.size == Same ? W : c.size == Half ? (W + 1) / 2 : 2 * W;
    const int oh = c.size == Same ? H : c.size == Half ? (H + 1) / 2 : 2 * H;
    Array* out = kernel->createArray(ow, oh);
    // The discard cases expect this value wherever nothing is drawn; in the other cases it exposes
    // elements the draw missed.
    out->fill(sentinel);
    // The queue takes its region from this output, so the array must already have its final size.
    Queue* q = kernel->createQueue(out, nullptr, nullptr, nullptr);
    ASSERT_NE(q, nullptr);
    c.record(*q, o);

    ::testing::internal::CaptureStderr();
    q->execute();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the program compiles";

    const std::vector<float> got = readFloats(out);
    // Stops before the loop if the read came back short, since got is indexed without a check.
    ASSERT_EQ(got.size(), static_cast<size_t>(ow * oh));
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            const double want = c.expect(o, x, y);
            // The tolerance has a fixed part for results near 0 and a relative part for large
            // ones. An expected 0 permits 2e-6, while 10 to the power 3.48, about 3020, permits
            // about 0.012.
            EXPECT_NEAR(got[y * ow + x], want, 2e-6 + 4e-6 * std::fabs(want)) << "at (" << x << ", " << y << ")";
        }
}

// Makes one test per table row and names it after the row, so a failure points to the operation.
INSTANTIATE_TEST_SUITE_P(EveryCode, QueueOps, ::testing::ValuesIn(opCases),
                         [](const ::testing::TestParamInfo<OpCase>& info) { return std::string(info.param.name); });

// Up to four outputs in one pass, each receiving its own output symbol.
TEST_F(QueueOps, FourOutputsInOnePass) {
    Array* outs[4];
    // The loop variable is a reference to the pointer, so the assignment fills outs itself.
    for (Array*& out : outs) out = kernel->createArray(W, H);
    Queue* q = kernel->createQueue(outs[0], outs[1], outs[2], outs[3]);
    // Output symbol i goes to the array passed as argument i of createQueue. The four values
    // differ, so swapped outputs would be noticed.
    q->copy(outArrays[0], o.a);
    q->copy(outArrays[1], o.b);
    q->add(outArrays[2], o.a, o.b);
    q->setConst(outArrays[3], 4.0f);
    q->execute();
    const std::vector<float> v0 = readFloats(outs[0]), v1 = readFloats(outs[1]);
    const std::vector<float> v2 = readFloats(outs[2]), v3 = readFloats(outs[3]);
    for (int i = 0; i < W * H; ++i) {
        EXPECT_EQ(v0[i], o.ha.v[i]);
        EXPECT_EQ(v1[i], o.hb.v[i]);
        // The sum is computed on both sides, so it may differ by rounding; the copies and the
        // constant must match exactly.
        EXPECT_FLOAT_EQ(v2[i], o.ha.v[i] + o.hb.v[i]);
        EXPECT_EQ(v3[i], 4.0f);
    }
}

// Regions that do not start at the origin: only the region is written, and the
// difference and mean use destTexSize (the region size) as their bound.
TEST_F(QueueOps, RegionLimitsTheWrite) {
    Array* out = kernel->createArray(W, H);
    out->fill(sentinel);
    Queue* q = kernel->createQueue(out, nullptr, nullptr, nullptr);
    q->copy(outArrays[0], o.a);
    // Covers columns 1 to 3 and rows 2 and 3, which is 6 of the 35 elements.
    q->region = Rect::sized(1, 2, 3, 2);
    q->execute();
    const std::vector<float> got = readFloats(out);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool inside = x >= 1 && x < 4 && y >= 2 && y < 4;
            // Inside the region the output must equal a at the same x and y. A copy that sampled
            // relative to the region's corner would deliver the element from (x - 1, y - 2).
            EXPECT_EQ(got[y * W + x], inside ? o.ha.at(x, y) : sentinel) << x << "," << y;
        }
}

}  // namespace
