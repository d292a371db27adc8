// Stores into half-float arrays keep the nearest half (ties to even, saturated at
// +-65504) whatever the device's own conversion does: a sweep of float values drawn
// by a hand-written program and by a generated one, compared with the compiler's
// IEEE conversion to _Float16.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "kernel/queue.h"
#include "kernel/shader.h"
#include "kernel/store_rounding.h"
#include "kernel_fixture.h"

namespace {

// The half nearest v, ties to even, with magnitudes above the largest half saturated.
float referenceHalf(float v) {
    const float clamped = std::fmax(-65504.0f, std::fmin(65504.0f, v));
    return static_cast<float>(static_cast<_Float16>(clamped));
}

uint32_t bitsOf(float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

float halfFromBits(uint16_t bits) {
    _Float16 h;
    std::memcpy(&h, &bits, sizeof h);
    return static_cast<float>(h);
}

// Every finite half, the midpoints between neighbours (the ties) and the floats just
// beside them, both signs; the range above the largest half; float subnormals; and
// random bit patterns of finite floats.
std::vector<float> sweepValues() {
    std::vector<float> v;
    for (uint16_t bits = 0; bits < 0x7BFF; ++bits) {
        const float low = halfFromBits(bits), high = halfFromBits(uint16_t(bits + 1));
        const float middle = 0.5f * (low + high);  // exact: one more bit than a half has
        for (float x : {low, middle, std::nextafter(middle, 0.0f), std::nextafter(middle, 1e9f)}) {
            v.push_back(x);
            v.push_back(-x);
        }
    }
    const float inf = std::numeric_limits<float>::infinity();
    for (float x : {65504.0f, 65519.0f, 65519.996f, 65520.0f, 65535.0f, 65536.0f, 1e5f, 1e10f, 3e38f, inf, 1e-40f,
                    1e-45f, 2.9802322e-08f, 2.9802326e-08f, 8.940697e-08f})
        for (float s : {1.0f, -1.0f}) v.push_back(s * x);
    uint32_t seed = 12345u;
    while (v.size() % 1024 != 0 || v.size() < 300000) {
        seed = seed * 1664525u + 1013904223u;
        float x;
        std::memcpy(&x, &seed, sizeof x);
        if (std::isfinite(x) && bitsOf(x) != 0x80000000u) v.push_back(x);
    }
    // -0 gives +0 here, unlike a conversion.
    v.erase(std::remove_if(v.begin(), v.end(), [](float x) { return bitsOf(x) == 0x80000000u; }), v.end());
    v.resize(v.size() / 1024 * 1024);
    return v;
}

class StoreRounding : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        values = sweepValues();
        width = 1024;
        height = int(values.size() / 1024);
        source = make1(width, height);
        ASSERT_TRUE(writeAllFloats(source, values));
    }

    // Mismatches between a stored half and the reference, with the first few named.
    void expectNearestHalves(const std::vector<float>& stored, const char* what) {
        ASSERT_EQ(stored.size(), values.size()) << what;
        int mismatches = 0;
        for (size_t i = 0; i < values.size(); ++i) {
            const float want = referenceHalf(values[i]);
            // A device may read a float subnormal as zero of either sign.
            const bool signOfZeroOpen = std::fpclassify(values[i]) == FP_SUBNORMAL && stored[i] == 0.0f;
            if (bitsOf(stored[i]) != bitsOf(want) && !signOfZeroOpen && mismatches++ < 5)
                ADD_FAILURE() << what << ": " << std::hexfloat << values[i] << " stored as " << stored[i]
                              << ", nearest half " << want;
        }
        EXPECT_EQ(mismatches, 0) << what << " over " << values.size() << " values";
    }

    std::vector<float> values;
    int width = 0, height = 0;
    GpuArray* source = nullptr;
};

const char* const copySource = R"glsl(
uniform sampler2DRect src;
void main() { gl_FragData[0] = texture2DRect(src, gl_TexCoord[0].xy); }
)glsl";

TEST_F(StoreRounding, HandWrittenProgramStoresTheNearestHalf) {
    Shader* s = kernel->createShader(copySource);
    s->bindArray("src", source);
    GpuArray* half = make1(width, height, true);
    s->setOutput(0, half);
    s->setFullRegion();
    s->run();
    expectNearestHalves(readFloats(half), "Float16x1");

    // The same program into a 32-bit array stores every value as it is.
    GpuArray* full = make1(width, height, false);
    s->setOutput(0, full);
    s->run();
    EXPECT_EQ(readFloats(full), values);
    kernel->removeShader(s);
}

TEST_F(StoreRounding, EveryChannelOfAFourChannelOutputIsRounded) {
    // Four different values a texel: the sweep in quarters.
    const int w = width / 4;
    auto* four = static_cast<GpuArray*>(kernel->createArray4(w, height, false));
    ASSERT_TRUE(writeAllFloats(four, values));
    auto* half = static_cast<GpuArray*>(kernel->createArray4(w, height, true));
    Shader* s = kernel->createShader(copySource);
    s->bindArray("src", four);
    s->setOutput(0, half);
    s->setFullRegion();
    s->run();
    expectNearestHalves(readAllFloats(half), "Float16x4");
    kernel->removeShader(s);
}

TEST_F(StoreRounding, GeneratedProgramStoresTheNearestHalf) {
    GpuArray* half = make1(width, height, true);
    Queue* q = kernel->createQueue(half, nullptr, nullptr, nullptr);
    q->copy(outArrays[0], source);
    q->execute();
    expectNearestHalves(readFloats(half), "queue");
    kernel->removeQueue(q);
}

TEST_F(StoreRounding, HostRoundingAndFillsAgree) {
    std::vector<float> host(values.size());
    for (size_t i = 0; i < values.size(); ++i) host[i] = halfNearestHost(values[i]);
    expectNearestHalves(host, "halfNearestHost");

    // 0.8 lies between two halves; a fill keeps the nearer one on every device.
    GpuArray* half = make1(3, 2, true);
    half->fill(0.8f);
    EXPECT_EQ(readFloats(half), std::vector<float>(6, referenceHalf(0.8f)));
    half->fill(1e6f);
    EXPECT_EQ(readFloats(half), std::vector<float>(6, 65504.0f));
}

TEST_F(StoreRounding, CopiesIntoHalfFloatsRound) {
    GpuArray* half = make1(width, height, true);
    source->copyTo(half);
    expectNearestHalves(readFloats(half), "copyTo");
    // Between half-float arrays the values are copied as they are.
    GpuArray* again = make1(width, height, true);
    half->copyTo(again);
    EXPECT_EQ(readFloats(again), readFloats(half));
}

// The copy's program deleted (as a test's fixture deletes the shaders it made) and
// another shader made, which the allocator is apt to give the same address: the next
// copy makes its own program again instead of running the other one.
TEST_F(StoreRounding, CopyAfterItsProgramWasDeletedMakesItAgain) {
    GpuArray* half = make1(width, height, true);
    source->copyTo(half);
    kernel->removeShader(kernel->convertingCopyShader());
    Shader* other = kernel->createShader(copySource);
    other->bindArray("src", half);
    EXPECT_NE(kernel->convertingCopyShader(), other);
    GpuArray* again = make1(width, height, true);
    source->copyTo(again);
    expectNearestHalves(readFloats(again), "copyTo after the program was deleted");
    kernel->removeShader(other);
}

TEST(StoreRoundingText, RoundsOnlyTheChannelsOfHalfOutputsAfterTheDirectives) {
    const char* source = "#version 330 compatibility\n#extension GL_ARB_x : enable\nvoid main() {}\n";
    // Output 0 one channel, output 2 four channels, 1 and 3 not half-float.
    const std::string text = withStoreRounding(source, 1 | (3 << 4));
    EXPECT_EQ(text.rfind("#version 330 compatibility\n#extension GL_ARB_x : enable\n", 0), 0u) << text;
    EXPECT_NE(text.find("gl_FragData[0].r = halfNearest(gl_FragData[0].r);"), std::string::npos);
    EXPECT_EQ(text.find("gl_FragData[0].g"), std::string::npos);
    EXPECT_EQ(text.find("gl_FragData[1]"), std::string::npos);
    EXPECT_NE(text.find("gl_FragData[2].a = halfNearest(gl_FragData[2].a);"), std::string::npos);
    EXPECT_NE(text.find("float storedInOutput1(float v) { return v; }"), std::string::npos);
    EXPECT_NE(text.find("float storedInOutput2(float v) { return halfNearest(v); }"), std::string::npos);
    // Nothing half-float: the program's own main, no wrapper.
    const std::string plain = withStoreRounding(source, 0);
    EXPECT_EQ(plain.find("programMain"), std::string::npos);
    EXPECT_NE(plain.find("float storedInOutput0(float v) { return v; }"), std::string::npos);
}

}  // namespace
