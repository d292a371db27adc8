// Queues beyond the generator's fixed capacities, and items without the operands their
// code reads, are refused instead of producing truncated or out-of-bounds text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_arrays.h"

namespace {

class Limits : public ::testing::Test {
protected:
    Symbols sym;
    NamedArray output0;
    Array* outputs[4] = {&output0, nullptr, nullptr, nullptr};
    ShaderGenerator generator{namedArraySymbol};

    bool generate(const std::vector<QueueItem>& items) {
        return generator.generate(outputs, items.data(), static_cast<int>(items.size()));
    }

    static QueueItem copyOf(Array* dest, Array* src) {
        QueueItem it;
        it.op = OpCopy;
        it.dest = dest;
        it.src = src;
        return it;
    }
};

TEST_F(Limits, ThirtyTwoSampledArraysFitThirtyThreeDoNot) {
    std::vector<NamedArray> arrays(33);
    std::vector<QueueItem> items;
    for (int i = 0; i < 32; ++i) items.push_back(copyOf(&sym.out[0], &arrays[i]));
    ASSERT_TRUE(generate(items));
    EXPECT_EQ(generator.samplerCount(), 32);
    EXPECT_NE(std::string(generator.text()).find("uniform sampler2DRect array31;\n"), std::string::npos);

    items.push_back(copyOf(&sym.out[0], &arrays[32]));
    EXPECT_FALSE(generate(items));
    EXPECT_STREQ(generator.text(), "");
    EXPECT_EQ(generator.samplerCount(), 0);
}

TEST_F(Limits, ThirtyThreeParametersDoNotFit) {
    std::vector<float> values(33, 1.0f);
    std::vector<QueueItem> items;
    for (int i = 0; i < 33; ++i) {
        QueueItem it;
        it.op = OpAddParam;
        it.dest = &sym.temp[0];
        it.src = &sym.temp[0];
        it.param = &values[i];
        it.paramCount = 1;
        items.push_back(it);
    }
    items[0].op = OpSetParam;
    items[0].src = nullptr;
    EXPECT_FALSE(generate(items));
    items.pop_back();
    EXPECT_TRUE(generate(items));
    EXPECT_EQ(generator.paramCount(), 32);
}

// Sixty-four separable weighted means need far more than the 4096 bytes of program
// text (and than the 16384 bytes of body): the generation fails instead of overrunning.
TEST_F(Limits, ProgramTextBeyondCapacityIsRefused) {
    NamedArray source;
    const float taps[3] = {1, 2, 1};
    QueueItem it;
    it.op = OpConvolveXY;
    it.dest = &sym.temp[0];
    it.src = &source;
    it.param = taps;
    it.paramCount = 3;
    std::vector<QueueItem> items(10, it);
    EXPECT_TRUE(generate(items));  // about 3.9 KB
    EXPECT_LT(std::string(generator.text()).size(), 4096u);

    items.assign(11, it);
    EXPECT_FALSE(generate(items));
    items.assign(64, it);
    EXPECT_FALSE(generate(items));
    EXPECT_STREQ(generator.text(), "");

    // The shared body is usable again by the next generation.
    EXPECT_TRUE(generate({copyOf(&sym.out[0], &source)}));
    EXPECT_NE(std::string(generator.text()).find(" float outvalue0 = tx0;\n"), std::string::npos);
}

TEST_F(Limits, MissingOperandsAreRefused) {
    NamedArray source;
    const float p = 1.0f;
    struct Case {
        int op;
        Array* dest;
        Array* src;
        Array* src2;
        const float* param;
    } cases[] = {
        {OpCopy, nullptr, &source, nullptr, nullptr},    {OpCopy, &sym.out[0], nullptr, nullptr, nullptr},
        {OpAdd, &sym.out[0], &source, nullptr, nullptr}, {OpAddParam, &sym.out[0], &source, nullptr, nullptr},
        {OpDiscardLT, nullptr, nullptr, nullptr, &p},    {OpDiffX, &sym.out[0], nullptr, nullptr, nullptr},
        {OpConvolveX, &sym.out[0], &source, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        QueueItem it;
        it.op = c.op;
        it.dest = c.dest;
        it.src = c.src;
        it.src2 = c.src2;
        it.param = c.param;
        it.paramCount = c.param ? 1 : 0;
        EXPECT_FALSE(generate({it})) << "code " << c.op;
    }
}

// The buffers' own bound: capacity counts the terminator, and a refused append leaves
// the text as it was.
TEST(TextBufferBound, AppendsStopAtCapacity) {
    TextBuffer buffer(8);
    EXPECT_TRUE(buffer.append("1234"));
    EXPECT_TRUE(buffer.appendf("%i", 567));
    EXPECT_STREQ(buffer.str(), "1234567");
    EXPECT_FALSE(buffer.append("8"));
    EXPECT_FALSE(buffer.appendf("%s", ""));  // stays refused until cleared
    EXPECT_STREQ(buffer.str(), "1234567");
    EXPECT_EQ(buffer.length, 7);

    buffer.clear();
    EXPECT_FALSE(buffer.appendf("%s", "12345678"));
    EXPECT_STREQ(buffer.str(), "");
    buffer.clear();
    TextBuffer other(4);
    other.append("abc");
    EXPECT_TRUE(buffer.appendBuffer(other));
    EXPECT_TRUE(buffer.appendBuffer(other));
    EXPECT_FALSE(buffer.appendBuffer(other));
    EXPECT_STREQ(buffer.str(), "abcabc");
}

}  // namespace
