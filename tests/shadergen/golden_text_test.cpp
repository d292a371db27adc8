// The generated program text, byte for byte, for small queues.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_arrays.h"

namespace {

// Builds one queue entry. The arguments after dest may be left off, so a case spells out just the
// operands its code reads. Since value comes last, a constant needs nullptr, nullptr, 0 in front
// of it. Only the address in param is stored, so the caller's numbers must outlive the generation.
QueueItem item(int op, Array* dest, Array* src = nullptr, Array* src2 = nullptr, const float* param = nullptr,
               int paramCount = 0, float value = 0.0f) {
    QueueItem it;
    it.op = op;
    it.dest = dest;
    it.src = src;
    it.src2 = src2;
    it.param = param;
    it.paramCount = paramCount;
    it.value = value;
    return it;
}

// GoogleTest constructs a new fixture for each test, so symbols, queue and generator start fresh
// and no test depends on another. Tests fill items, then call generate() and compare the whole
// text.
class GoldenText : public ::testing::Test {
protected:
    // Their numbers are nonzero, and the text turns them into variables instead of samplers:
    // number 1 prints as temp0, number -1 as outvalue0.
    Symbols sym;
    // These keep the default symbol number 0, so reading one makes the generator declare a sampler
    // for it.
    NamedArray a, b, output0, output1;
    // Just slot 0 is filled, so a written out[0] ends in a gl_FragData[0] line while other
    // outvalue variables stay local to the program. A test that needs another slot fills it first.
    Array* outputs[4] = {&output0, nullptr, nullptr, nullptr};
    std::vector<QueueItem> items;
    ShaderGenerator generator{namedArraySymbol};

    std::string generate() {
        // EXPECT_TRUE is used because ASSERT macros cannot stand in a function that returns a
        // value. A refused queue is recorded as a failure and the caller's text comparison still
        // runs.
        EXPECT_TRUE(generator.generate(outputs, items.data(), static_cast<int>(items.size())));
        return generator.text();
    }
};

// The expected mean of a block of two by two source texels, starting at bftc. Texels 1, 2, 3 and 6
// give 12 * 0.25 = 3. The adjacent literals join into a single line of program text, so the run of
// tabs in the middle is part of what is compared.
const char* const boxMeanOfArray0 =
    "\tfloat tx0 = (texture2DRect(array0, bftc).r + texture2DRect(array0, vec2(bftc.s + 1.0, bftc.t)).r"
    "\t\t\t\t\t\t\t   + texture2DRect(array0, vec2(bftc.s, bftc.t + 1.0)).r"
    " + texture2DRect(array0, vec2(bftc.s + 1.0, bftc.t + 1.0)).r) * 0.25;\n";
// The same expression for the second sampled array, with number 1 in both the variable and the
// sampler name.
const char* const boxMeanOfArray1 =
    "\tfloat tx1 = (texture2DRect(array1, bftc).r + texture2DRect(array1, vec2(bftc.s + 1.0, bftc.t)).r"
    "\t\t\t\t\t\t\t   + texture2DRect(array1, vec2(bftc.s, bftc.t + 1.0)).r"
    " + texture2DRect(array1, vec2(bftc.s + 1.0, bftc.t + 1.0)).r) * 0.25;\n";

// A logarithm of base 10 is written as log2 times 1 / log2(10), which is 0.30103. For an input of
// 100 that is 6.643856 * 0.30103 = 2. The clamp keeps the argument positive, so the lowest result
// is about -6.
TEST_F(GoldenText, ClampThenLogBaseTen) {
    // The second item reads and writes out[0], so its line assigns to outvalue0 without declaring
    // it again and needs no sampler.
    items = {item(OpMaxConst, &sym.out[0], &a, nullptr, nullptr, 0, 0.000001f),
             item(OpLogBase, &sym.out[0], &sym.out[0], nullptr, nullptr, 0, 10.0f)};
    EXPECT_EQ(generate(),
              "uniform float destTexSize[2];\n"
              "uniform sampler2DRect array0;\n"
              "\n"
              "void main(void) {\n"
              "\tfloat tx0 = texture2DRect(array0, gl_TexCoord[0].st).r;\n"
              " float outvalue0 = max(tx0, 1.000000e-06);\n"
              " outvalue0 = log2(outvalue0) * 3.010300e-01;\n"
              " gl_FragData[0].r = outvalue0;\n"
              "}\n");
    EXPECT_EQ(generator.samplerCount(), 1);
    EXPECT_EQ(generator.samplerArray(0), &a);
    EXPECT_EQ(generator.paramCount(), 0);
}

// Slot 0 is present here, but nothing wrote out[0], so main stays empty. The destTexSize uniform
// is declared even when no line uses it.
TEST_F(GoldenText, EmptyQueue) {
    EXPECT_EQ(generate(), "uniform float destTexSize[2];\n\nvoid main(void) {\n}\n");
}

TEST_F(GoldenText, ArrayReadThreeTimesIsSampledOnce) {
    // The first read of a emits the tx0 line, and the two later reads reuse that variable.
    // Although temp0 holds the same value as tx0, the product still names both: the generator does
    // not simplify.
    items = {item(OpCopy, &sym.temp[0], &a), item(OpMul, &sym.temp[1], &a, &sym.temp[0]),
             item(OpAdd, &sym.out[0], &sym.temp[1], &a)};
    EXPECT_EQ(generate(),
              "uniform float destTexSize[2];\n"
              "uniform sampler2DRect array0;\n"
              "\n"
              "void main(void) {\n"
              "\tfloat tx0 = texture2DRect(array0, gl_TexCoord[0].st).r;\n"
              " float temp0 = tx0;\n"
              " float temp1 = tx0 * temp0;\n"
              " float outvalue0 = temp1 + tx0;\n"
              " gl_FragData[0].r = outvalue0;\n"
              "}\n");
}

TEST_F(GoldenText, ParameterUsedTwiceDeclaredOnceWithFirstCount) {
    const float p[3] = {1.0f, 2.0f, 3.0f};
    const float q = 4.0f;
    // Parameters are told apart by address. The first two items pass p, so they share param0, and
    // its declared size stays at the 3 of the first item although the second passes 1. The address
    // of q is new and becomes param1. Uniforms are declared in order of first use, samplers and
    // parameters mixed.
    items = {item(OpMinParam, &sym.temp[0], &a, nullptr, p, 3), item(OpAddParam, &sym.temp[0], &sym.temp[0], nullptr, p, 1),
             item(OpMulParam, &sym.out[0], &b, nullptr, &q, 1)};
    EXPECT_EQ(generate(),
              "uniform float destTexSize[2];\n"
              "uniform sampler2DRect array0;\n"
              "uniform float param0[3];\n"
              "uniform sampler2DRect array1;\n"
              "uniform float param1;\n"
              "\n"
              "void main(void) {\n"
              "\tfloat tx0 = texture2DRect(array0, gl_TexCoord[0].st).r;\n"
              " float temp0 = min(tx0, param0);\n"
              " temp0 = temp0 + param0;\n"
              "\tfloat tx1 = texture2DRect(array1, gl_TexCoord[0].st).r;\n"
              " float outvalue0 = tx1 * param1;\n"
              " gl_FragData[0].r = outvalue0;\n"
              "}\n");
    // An ASSERT, because the checks below index entries 0 and 1 and make no sense if the list is
    // shorter.
    ASSERT_EQ(generator.paramCount(), 2);
    EXPECT_EQ(generator.paramPointer(0), p);
    EXPECT_EQ(generator.paramElements(0), 3);
    EXPECT_EQ(generator.paramPointer(1), &q);
    EXPECT_EQ(generator.paramElements(1), 1);
}

// The coordinate maps a target texel to the first of its two source texels per axis. Target centre
// 3.5 gives 3.5 * 2.0 - 0.5 = 6.5, the centre of source texel 6, and adding 1.0 reaches texel 7.
TEST_F(GoldenText, BoxDownsampleDecidesSamplingAndReassignsCoordinate) {
    // The third item reads a plainly but still gets tx0, the box mean, because the first item to
    // read an array fixes how it is sampled. The second downsample assigns bftc again without
    // vec2, since a repeated declaration would not compile.
    items = {item(OpDownsampleBox, &sym.temp[0], &a), item(OpDownsampleBox, &sym.temp[1], &b),
             item(OpAdd, &sym.out[0], &sym.temp[1], &a)};
    // The std::string is needed for the joins: two character pointers cannot be added with +.
    EXPECT_EQ(generate(), std::string("uniform float destTexSize[2];\n"
                                      "uniform sampler2DRect array0;\n"
                                      "uniform sampler2DRect array1;\n"
                                      "\n"
                                      "void main(void) {\n"
                                      "\tvec2 bftc = gl_TexCoord[0].st * 2.0 - 0.5;\n") +
                              boxMeanOfArray0 + " float temp0 = tx0;\n" +
                              "\tbftc = gl_TexCoord[0].st * 2.0 - 0.5;\n" + boxMeanOfArray1 +
                              " float temp1 = tx1;\n"
                              " float outvalue0 = temp1 + tx0;\n"
                              " gl_FragData[0].r = outvalue0;\n"
                              "}\n");
}

TEST_F(GoldenText, PointDownsampleAndUpsampleLines) {
    // Since a was first read by a copy, its point downsample reuses tx0. The first read of b is a
    // downsample, so the doubled coordinate goes into tx1. As a source, output1 is an ordinary
    // array and becomes array2. The last upsample reads a temporary, which has no texture to
    // sample, so it turns into a plain assignment.
    items = {item(OpCopy, &sym.temp[0], &a), item(OpDownsamplePoint, &sym.temp[1], &a),
             item(OpDownsamplePoint, &sym.temp[2], &b), item(OpUpsample, &sym.out[0], &output1),
             item(OpUpsample, &sym.temp[3], &sym.temp[2])};
    EXPECT_EQ(generate(),
              "uniform float destTexSize[2];\n"
              "uniform sampler2DRect array0;\n"
              "uniform sampler2DRect array1;\n"
              "uniform sampler2DRect array2;\n"
              "\n"
              "void main(void) {\n"
              "\tfloat tx0 = texture2DRect(array0, gl_TexCoord[0].st).r;\n"
              " float temp0 = tx0;\n"
              " float temp1 = tx0;\n"
              "\tfloat tx1 = texture2DRect(array1, gl_TexCoord[0].st * 2.0 - 0.5).r;\n"
              " float temp2 = tx1;\n"
              "\tfloat tx2 = texture2DRect(array2, gl_TexCoord[0].st * 0.5).r;\n"
              " float outvalue0 = tx2;\n"
              " float temp3 = temp2;\n"
              " gl_FragData[0].r = outvalue0;\n"
              "}\n");
}

TEST_F(GoldenText, TemporaryWrittenTwiceDeclaredOnce) {
    // A queue that reads constants and temporaries only declares no samplers. Constants are
    // printed with six decimals and an exponent, so 2.0f must appear as 2.000000e+00.
    items = {item(OpSetConst, &sym.temp[0], nullptr, nullptr, nullptr, 0, 2.0f),
             item(OpMulConst, &sym.temp[0], &sym.temp[0], nullptr, nullptr, 0, 3.0f),
             item(OpCopy, &sym.out[0], &sym.temp[0])};
    EXPECT_EQ(generate(),
              "uniform float destTexSize[2];\n"
              "\n"
              "void main(void) {\n"
              " float temp0 = 2.000000e+00;\n"
              " temp0 = temp0 * 3.000000e+00;\n"
              " float outvalue0 = temp0;\n"
              " gl_FragData[0].r = outvalue0;\n"
              "}\n");
}

TEST_F(GoldenText, OutputLinesOnlyForWrittenSymbolsOfPresentSlots) {
    // Slot 1 is now present but out[1] is never written, while out[2] is written but slot 2 is
    // null. Neither gets a gl_FragData line, which needs both conditions.
    outputs[1] = &output1;
    items = {item(OpSetConst, &sym.out[2], nullptr, nullptr, nullptr, 0, 3.0f),
             item(OpSetConst, &sym.out[0], nullptr, nullptr, nullptr, 0, -1.5f)};
    EXPECT_EQ(generate(),
              "uniform float destTexSize[2];\n"
              "\n"
              "void main(void) {\n"
              " float outvalue2 = 3.000000e+00;\n"
              " float outvalue0 = -1.500000e+00;\n"
              " gl_FragData[0].r = outvalue0;\n"
              "}\n");
}

TEST_F(GoldenText, ParameterAndConstantAsBaseOfPow) {
    const float p = 2.0f;
    // In both codes the array is the exponent: with p = 2 and a sample of 3 the first line gives
    // 8, not 9. The discard item has no destination and passes the same address as the first item,
    // so it shares param0.
    items = {item(OpParamPow, &sym.temp[0], &a, nullptr, &p, 1),
             item(OpConstPow, &sym.out[0], &sym.temp[0], nullptr, nullptr, 0, 10.0f),
             item(OpDiscardGE, nullptr, &sym.out[0], nullptr, &p, 1)};
    EXPECT_EQ(generate(),
              "uniform float destTexSize[2];\n"
              "uniform sampler2DRect array0;\n"
              "uniform float param0;\n"
              "\n"
              "void main(void) {\n"
              "\tfloat tx0 = texture2DRect(array0, gl_TexCoord[0].st).r;\n"
              " float temp0 = pow(param0, tx0);\n"
              " float outvalue0 = pow(1.000000e+01, temp0);\n"
              " if (outvalue0 >= param0) discard;\n"
              " gl_FragData[0].r = outvalue0;\n"
              "}\n");
}

TEST_F(GoldenText, DifferenceTemplates) {
    // These are forward differences, with 0.0 where no next texel exists. For a width of 8 the
    // centre 6.5 is below 7 and gets a difference, while the last centre, 7.5, keeps 0.0. The
    // neighbour is fetched directly, because tx0 holds just the sample at the own position.
    items = {item(OpDiffX, &sym.temp[0], &a), item(OpDiffY, &sym.out[0], &a)};
    EXPECT_EQ(generate(),
              "uniform float destTexSize[2];\n"
              "uniform sampler2DRect array0;\n"
              "\n"
              "void main(void) {\n"
              "\tfloat tx0 = texture2DRect(array0, gl_TexCoord[0].st).r;\n"
              " float temp0 = 0.0;\n"
              " if (gl_TexCoord[0].s < (destTexSize[0] - 1.0)) temp0 = texture2DRect(array0, "
              "vec2(gl_TexCoord[0].s + 1.0, gl_TexCoord[0].t)).r - tx0;\n"
              " float outvalue0 = 0.0;\n"
              " if (gl_TexCoord[0].t < (destTexSize[1] - 1.0)) outvalue0 = texture2DRect(array0, "
              "vec2(gl_TexCoord[0].s, gl_TexCoord[0].t + 1.0)).r - tx0;\n"
              " gl_FragData[0].r = outvalue0;\n"
              "}\n");
}

// An even tap count runs from -h to h - 1; a second item of the same code reuses the
// accumulators; the source is read through its sampler only.
TEST_F(GoldenText, WeightedMeanTemplates) {
    // Four taps give h = 2, so i runs from -2 to 1 and i + 2 indexes 0 to 3. Taps outside the
    // image are skipped, and dividing by wsum makes up for them: at s = 0.5 just the weights 3 and
    // 4 count, and their sum is divided by 7.
    const float four[4] = {1, 2, 3, 4};
    const float three[3] = {1, 2, 1};
    items = {item(OpConvolveX, &sym.temp[0], &a, nullptr, four, 4),
             item(OpConvolveX, &sym.out[0], &b, nullptr, three, 3)};
    EXPECT_EQ(generate(),
              "uniform float destTexSize[2];\n"
              "uniform sampler2DRect array0;\n"
              "uniform float param0[4];\n"
              "uniform sampler2DRect array1;\n"
              "uniform float param1[3];\n"
              "\n"
              "void main(void) {\n"
              " float sum = 0.0;\n float wsum = 0.0;\n for (int i = -2; i <= 1; i++) {\n"
              "  vec2 tc = gl_TexCoord[0].st + vec2(i, 0);\n"
              "  if (tc.s > 0.0 && tc.s < destTexSize[0]) {\n"
              "   float weight = param0[i + 2];\n"
              "   sum += texture2DRect(array0, tc).r * weight;\n"
              "   wsum += weight;\n  }\n }\n float temp0 = sum / wsum;\n"
              " sum = 0.0;\n wsum = 0.0;\n for (int i = -1; i <= 1; i++) {\n"
              "  vec2 tc = gl_TexCoord[0].st + vec2(i, 0);\n"
              "  if (tc.s > 0.0 && tc.s < destTexSize[0]) {\n"
              "   float weight = param1[i + 1];\n"
              "   sum += texture2DRect(array1, tc).r * weight;\n"
              "   wsum += weight;\n  }\n }\n float outvalue0 = sum / wsum;\n"
              " gl_FragData[0].r = outvalue0;\n"
              "}\n");
}

TEST_F(GoldenText, SeparableWeightedMeanTemplate) {
    const float three[3] = {1, 2, 1};
    // Both items pass the same source and the same taps, so one sampler and one parameter serve
    // them. The XY form uses the taps for both axes and multiplies them: with 1, 2, 1 the centre
    // weighs 4, a corner 1, and all nine together 16.
    items = {item(OpConvolveY, &sym.temp[0], &a, nullptr, three, 3),
             item(OpConvolveXY, &sym.out[0], &a, nullptr, three, 3)};
    EXPECT_EQ(generate(),
              "uniform float destTexSize[2];\n"
              "uniform sampler2DRect array0;\n"
              "uniform float param0[3];\n"
              "\n"
              "void main(void) {\n"
              " float sum = 0.0;\n float wsum = 0.0;\n for (int i = -1; i <= 1; i++) {\n"
              "  vec2 tc = gl_TexCoord[0].st + vec2(0, i);\n"
              "  if (tc.t > 0.0 && tc.t < destTexSize[1]) {\n"
              "   float weight = param0[i + 1];\n"
              "   sum += texture2DRect(array0, tc).r * weight;\n"
              "   wsum += weight;\n  }\n }\n float temp0 = sum / wsum;\n"
              " float sum = 0.0;\n float wsum = 0.0;\n for (int i = -1; i <= 1; i++) {\n"
              "  for (int j = -1; j <= 1; j++) {\n"
              "   vec2 tc = gl_TexCoord[0].st + vec2(j, i);\n"
              "   if (tc.s > 0.0 && tc.s < destTexSize[0] && tc.t > 0.0 && tc.t < destTexSize[1]) {\n"
              "    float weight = param0[i + 1] * param0[j + 1];\n"
              "    sum += texture2DRect(array0, tc).r * weight;\n"
              "    wsum += weight;\n   }\n  }\n }\n float outvalue0 = sum / wsum;\n"
              " gl_FragData[0].r = outvalue0;\n"
              "}\n");
}

TEST_F(GoldenText, UnknownCodesAreReportedAndSkipped) {
    // Codes 44 and -1 have no translation. The generation still succeeds, as generate() expects,
    // and the one known item between them comes out normally.
    items = {item(44, &sym.temp[0], &a), item(OpSetConst, &sym.out[0], nullptr, nullptr, nullptr, 0, 1.0f),
             item(-1, &sym.out[0], &a), item(44, &sym.out[0], &a)};
    ::testing::internal::CaptureStderr();
    const std::string text = generate();
    // One message for each skipped item, so code 44 is reported twice.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "no op translation found!\nno op translation found!\nno op translation found!\n");
    EXPECT_EQ(text,
              "uniform float destTexSize[2];\n"
              "\n"
              "void main(void) {\n"
              " float outvalue0 = 1.000000e+00;\n"
              " gl_FragData[0].r = outvalue0;\n"
              "}\n");
    // The skipped items name a as their source, yet no sampler is registered for it.
    EXPECT_EQ(generator.samplerCount(), 0);
}

// A generator is reused for a second generation from scratch: the lists, the bftc
// declaration and the shared body start empty again.
TEST_F(GoldenText, SecondGenerationStartsAfresh) {
    items = {item(OpDownsampleBox, &sym.out[0], &a)};
    generate();
    items = {item(OpDownsampleBox, &sym.out[0], &b)};
    const std::string text = generate();
    // The leading vec2 shows that bftc counts as undeclared again. A flag left over from the first
    // run would have produced a bare assignment to a name this program never declares.
    EXPECT_NE(text.find("\tvec2 bftc = "), std::string::npos);
    // Had a stayed in the list, b would have been numbered array1.
    EXPECT_EQ(text.find("array1"), std::string::npos);
    EXPECT_EQ(generator.samplerCount(), 1);
    EXPECT_EQ(generator.samplerArray(0), &b);
}

}  // namespace
