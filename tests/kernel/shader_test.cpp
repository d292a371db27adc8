// Shader objects: name hashing, bindings by array and slot, uniforms read at every
// run, outputs through slots and aliases, regions, compile retries and capacities.
#include <cstring>
#include <string>
#include <vector>

#include "kernel/shader.h"
#include "kernel_fixture.h"

namespace {

// output 0 = src.r * gain
const char* const scaleSource = R"glsl(
uniform sampler2DRect src;
uniform float gain;
void main() {
    gl_FragData[0] = vec4(texture2DRect(src, gl_TexCoord[0].st).r * gain);
}
)glsl";

// output 0 = a.r + 10 b.r, output 1 = -a.r
const char* const twoOutputSource = R"glsl(
uniform sampler2DRect a;
uniform sampler2DRect b;
void main() {
    float x = texture2DRect(a, gl_TexCoord[0].st).r;
    gl_FragData[0] = vec4(x + 10.0 * texture2DRect(b, gl_TexCoord[0].st).r);
    gl_FragData[1] = vec4(-x);
}
)glsl";

// Takes its vector by value, so the caller's stays as it was. The tests compare with exact
// equality, which holds because small whole numbers times 2, 3, -1 or -3 are exact in a float.
std::vector<float> scaled(std::vector<float> v, float factor) {
    for (float& x : v) x *= factor;
    return v;
}

// The hash folds in one byte at a time as h * 65599 + byte. For "ab" that is 97 * 65599 + 98 =
// 6363201, still below 2^32, so it takes the long name to exercise the wrap.
TEST(NameHash, MultipliesBy65599ModuloTwoToThe32) {
    EXPECT_EQ(nameHash(""), 0u);
    EXPECT_EQ(nameHash("a"), 97u);
    EXPECT_EQ(nameHash("ab"), 97u * 65599u + 98u);
    uint64_t h = 0;
    // The last byte is 0xff: taken as a signed char it would add -1 instead of 255 and give
    // another hash.
    const char* longName = "inputTextureWithAVeryLongName\xff";
    // Reducing at each step keeps h below 2^32, so the product stays below 2^49 and the 64-bit sum
    // cannot overflow.
    for (const char* p = longName; *p; ++p) h = (h * 65599u + static_cast<unsigned char>(*p)) % (1ull << 32);
    EXPECT_EQ(nameHash(longName), static_cast<uint32_t>(h)) << "bytes taken as unsigned";
}

class ShaderTest : public KernelTest {
protected:
    // A new shader goes to the head of the kernel's list, which is what the check relies on. Tests
    // need not remove it themselves: TearDown removes the shaders that were not there at SetUp.
    Shader* shader(const char* source) {
        Shader* s = kernel->createShader(source);
        EXPECT_EQ(kernel->shaderRoot, s);
        return s;
    }
};

TEST_F(ShaderTest, CreationCompilesNothingAndRunsCompileOnce) {
    // Counts are compared with this starting value, not with zero, because programs made earlier
    // in the process may still be live.
    const int programs = GpuOps::liveObjects().programs;
    Shader* s = shader(scaleSource);
    EXPECT_EQ(s->program, nullptr);
    EXPECT_EQ(s->kernel, kernel);
    EXPECT_EQ(GpuOps::liveObjects().programs, programs);
    GpuArray* in = ramp(4, 3);
    GpuArray* out = make1(4, 3);
    // The binding keeps the address of gain, not its value, so the variable has to live until the
    // last run.
    const float gain = 2.0f;
    s->bindArray("src", in);
    s->bindFloat("gain", &gain);
    s->setOutput(0, out);
    // The output has to be set first: the full region is taken from its size, and without an
    // output the region stays as it is.
    s->setFullRegion();
    s->run();
    // The second run must reuse the program of the first, so the live count rises by one, not two,
    // and falls back once the shader is removed.
    s->run();
    EXPECT_EQ(GpuOps::liveObjects().programs, programs + 1);
    EXPECT_EQ(readFloats(out), scaled(rampValues(12), 2.0f));
    kernel->removeShader(s);
    EXPECT_EQ(GpuOps::liveObjects().programs, programs);
}

TEST_F(ShaderTest, SamplerBoundTwiceKeepsOneBindingAndOneUnit) {
    Shader* s = shader(scaleSource);
    GpuArray* first = ramp(3, 3, 1.0f);
    GpuArray* second = ramp(3, 3, 20.0f);
    GpuArray* out = make1(3, 3);
    const float gain = 1.0f;
    s->bindArray("src", first);
    // A second binding under the same name replaces the array in the existing entry. The result 20
    // to 28 shows that the later array is the one sampled.
    s->bindArray("src", second);
    s->bindFloat("gain", &gain);
    EXPECT_EQ(s->samplerCount, 1);
    s->setOutput(0, out);
    s->setFullRegion();
    s->run();
    ASSERT_NE(s->program, nullptr);
    EXPECT_EQ(s->program->nextUnit, 1) << "one texture unit taken";
    EXPECT_EQ(readFloats(out), rampValues(9, 20.0f));
}

TEST_F(ShaderTest, DirectArrayWinsOverALaterSlot) {
    Shader* s = shader(scaleSource);
    GpuArray* direct = ramp(3, 2, 1.0f);
    // Declared as Array*, since a slot is the address of an Array* and the address of a GpuArray*
    // would not convert to it.
    Array* slotted = ramp(3, 2, 40.0f);
    GpuArray* out = make1(3, 2);
    const float gain = 1.0f;
    s->bindArray("src", direct);
    s->bindArraySlot("src", &slotted);
    s->bindFloat("gain", &gain);
    EXPECT_EQ(s->samplerCount, 1);
    // The slot is remembered in the same entry although the direct array hides it, which is why
    // clearing the direct array below is enough to bring it into use.
    EXPECT_EQ(s->samplerSlots[0], &slotted);
    s->setOutput(0, out);
    s->setFullRegion();
    s->run();
    EXPECT_EQ(readFloats(out), rampValues(6, 1.0f));

    s->bindArray("src", nullptr);  // now the slot is read, at run time
    s->run();
    EXPECT_EQ(readFloats(out), rampValues(6, 40.0f));
    Array* third = ramp(3, 2, 7.0f);
    // Only the variable changes, with no new binding: the shader holds its address and follows it
    // at the run.
    slotted = third;
    s->run();
    EXPECT_EQ(readFloats(out), rampValues(6, 7.0f));
}

TEST_F(ShaderTest, UniformKeepsItsFirstTypeAndTakesTheNewPointer) {
    Shader* s = shader(scaleSource);
    const float gain = 2.0f;
    const float pair[2] = {3.0f, 100.0f};
    s->bindFloat("gain", &gain);
    // Binding the name again as another type replaces the pointer but leaves the recorded type and
    // count. The run therefore reads one float, 3, and the 100 beside it has no effect.
    s->bindVec2("gain", pair);
    ASSERT_EQ(s->uniformCount, 1);
    EXPECT_EQ(s->uniformTypes[0], 0);
    EXPECT_EQ(s->uniformValues[0], pair);
    EXPECT_EQ(s->uniformCounts[0], 1);
    GpuArray* in = ramp(2, 2);
    GpuArray* out = make1(2, 2);
    s->bindArray("src", in);
    s->setOutput(0, out);
    s->setFullRegion();
    s->run();
    EXPECT_EQ(readFloats(out), scaled(rampValues(4), 3.0f)) << "set as a float from pair[0]";
}

TEST_F(ShaderTest, BoundFloatIsReadAtEveryRun) {
    Shader* s = shader(scaleSource);
    float gain = 1.0f;
    GpuArray* in = ramp(5, 2);
    GpuArray* out = make1(5, 2);
    s->bindArray("src", in);
    s->bindFloat("gain", &gain);
    s->setOutput(0, out);
    s->setFullRegion();
    s->run();
    EXPECT_EQ(readFloats(out), rampValues(10));
    // No call tells the shader of the change. The second run has to fetch the value through the
    // bound pointer, giving -3, -6 and so on to -30.
    gain = -3.0f;
    s->run();
    EXPECT_EQ(readFloats(out), scaled(rampValues(10), -3.0f));
}

TEST_F(ShaderTest, OutputsThroughSlotsAndAliasesMarkTheTargets) {
    Shader* s = shader(twoOutputSource);
    GpuArray* a = ramp(4, 4, 1.0f);
    GpuArray* b = make1(4, 4);
    // With b at 1 throughout, output 0 is x + 10, so 1 to 16 becomes 11 to 26.
    b->fill(1.0f);
    GpuArray* target0 = make1(4, 4);
    GpuArray* target1 = make1(4, 4);
    // Made without a size, these get their texture from the targets they alias. The full region
    // must then cover 4 x 4 texels for the sums below to match.
    GpuArray* out0 = make1(0, 0);
    GpuArray* out1 = make1(0, 0);
    out0->alias(target0);
    out1->alias(target1);
    Array* slot1 = out1;
    s->bindArray("a", a);
    s->bindArray("b", b);
    s->setOutput(0, out0);
    s->setOutputSlot(1, &slot1);
    s->setFullRegion();
    s->run();
    for (GpuArray* x : {out0, out1, target0, target1})
        EXPECT_TRUE(x->flags & GpuArray::GpuNewer);
    // The array was only sampled, so the run must not mark it as changed on the GPU.
    EXPECT_EQ(a->flags, 0);
    std::vector<float> sum = rampValues(16, 11.0f);
    EXPECT_EQ(readFloats(target0), sum);
    EXPECT_EQ(readFloats(target1), scaled(rampValues(16), -1.0f));
}

TEST_F(ShaderTest, SamplersAreUploadedBeforeTheDraw) {
    Shader* s = shader(scaleSource);
    const float gain = 1.0f;
    GpuArray* in = make1(3, 1);
    // Unlike ramp(), this leaves the values on the host without an upload. The run has to send
    // them before it samples, and the cleared flags afterwards show that it did.
    ASSERT_TRUE(writeAllFloats(in, {4.0f, 5.0f, 6.0f}));
    GpuArray* out = make1(3, 1);
    s->bindArray("src", in);
    s->bindFloat("gain", &gain);
    s->setOutput(0, out);
    s->setFullRegion();
    s->run();
    EXPECT_EQ(in->flags, 0);
    EXPECT_EQ(readFloats(out), (std::vector<float>{4.0f, 5.0f, 6.0f}));
}

TEST_F(ShaderTest, RegionLimitsTheDraw) {
    Shader* s = shader(scaleSource);
    const float gain = 0.0f;
    GpuArray* in = ramp(4, 4);
    GpuArray* out = ramp(4, 4);
    s->bindArray("src", in);
    s->bindFloat("gain", &gain);
    s->setOutput(0, out);
    // Column 1, row 2, two texels each way. In a row of 4 the index is y * 4 + x, so the draw
    // covers 9, 10, 13 and 14. Gain 0 makes those texels 0, a value the ramp does not contain.
    s->setRegion(Rect::sized(1, 2, 2, 2));
    s->run();
    std::vector<float> expected = rampValues(16);
    expected[9] = expected[10] = expected[13] = expected[14] = 0.0f;
    EXPECT_EQ(readFloats(out), expected);
}

// An output with committed host values: those go up before the draw, so the draw is
// neither undone by the next upload nor loses them outside its region.
TEST_F(ShaderTest, CommittedOutputValuesGoUpBeforeTheDraw) {
    Shader* s = shader(scaleSource);
    const float gain = 0.0f;
    GpuArray* in = ramp(3, 3);
    GpuArray* out = make1(3, 3);
    ASSERT_TRUE(writeAllFloats(out, rampValues(9, 10.0f)));
    s->bindArray("src", in);
    s->bindFloat("gain", &gain);
    s->setOutput(0, out);
    s->setRegion(Rect::sized(0, 0, 3, 1));
    s->run();
    // Equality, not a bit test: no flag for waiting host values may be left beside GpuNewer, or
    // the upload below could put the old row over the drawn one.
    EXPECT_EQ(out->flags, GpuArray::GpuNewer);
    out->upload();
    out->download();
    // The host values were 10 to 18. The drawn first row becomes 0 and the two rows outside the
    // region must still hold 13 to 18.
    std::vector<float> expected = rampValues(9, 10.0f);
    expected[0] = expected[1] = expected[2] = 0.0f;
    EXPECT_EQ(readFloats(out), expected);
}

TEST_F(ShaderTest, FullRegionTakesTheFirstOutputPresent) {
    Shader* s = shader(scaleSource);
    s->setRegion(Rect::sized(1, 2, 3, 4));
    s->setFullRegion();
    EXPECT_EQ(s->region.x0, 1) << "no output: unchanged";
    EXPECT_EQ(s->region.height(), 4);
    // A slot that points to a null array counts as no output, so the search goes on to slot 1.
    Array* none = nullptr;
    Array* sized = make1(7, 5);
    s->setOutputSlot(0, &none);
    s->setOutputSlot(1, &sized);
    s->setFullRegion();
    EXPECT_EQ(s->region.x0, 0);
    EXPECT_EQ(s->region.y0, 0);
    EXPECT_EQ(s->region.width(), 7);
    EXPECT_EQ(s->region.height(), 5);
    s->setOutput(2, make1(2, 3));
    s->setFullRegion();
    EXPECT_EQ(s->region.width(), 7) << "slot 1 comes before output 2";
}

TEST_F(ShaderTest, FailedCompileIsRetriedAtTheNextRun) {
    // The shader keeps the pointer to this buffer, not a copy of the text, so rewriting the buffer
    // changes what the next run compiles. The first text lacks a semicolon.
    char source[512];
    std::strcpy(source, "uniform float gain; void main() { gl_FragData[0] = vec4(gain) }");
    Shader* s = shader(source);
    const float gain = 6.0f;
    GpuArray* out = make1(2, 2);
    out->fill(0.0f);
    // Clears what the fill marked, so that a flag found after the failed run could only come from
    // that run.
    out->markClean();
    s->bindFloat("gain", &gain);
    s->setOutput(0, out);
    s->setFullRegion();
    testing::internal::CaptureStderr();
    s->run();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("GLSL program compiler error:"), std::string::npos) << log;
    EXPECT_EQ(s->program, nullptr);
    EXPECT_EQ(out->flags, 0) << "nothing drawn";

    std::strcpy(source, "uniform float gain; void main() { gl_FragData[0] = vec4(gain); }");
    s->run();
    ASSERT_NE(s->program, nullptr);
    EXPECT_EQ(readFloats(out), std::vector<float>(4, 6.0f));
}

TEST_F(ShaderTest, NoOutputWithATextureMeansNoDraw) {
    Shader* s = shader(scaleSource);
    GpuOps::resetCounters();
    s->run();  // no output at all
    // An array of size 0 x 0 has no texture to draw into, so it is treated like a missing output.
    s->setOutput(0, make1(0, 0));
    s->run();
    EXPECT_EQ(GpuOps::counters().draws, 0u);
}

TEST_F(ShaderTest, BindingsBeyondTheCapacitiesAreRefusedWithALine) {
    Shader* s = shader(scaleSource);
    // Static, so that name pointers kept by the shader stay valid until TearDown removes it, after
    // the test's locals are gone. All names are added before the first c_str(), because growth of
    // the vector may move the strings.
    static std::vector<std::string> names;
    names.clear();
    for (int i = 0; i < 40; ++i) names.push_back("name" + std::to_string(i));
    Array* array = make1(1, 1);
    Array* slotValue = array;
    const float value = 1.0f;
    for (int i = 0; i < Shader::MaxSamplers; ++i) s->bindArray(names[i].c_str(), array);
    for (int i = 0; i < Shader::MaxUniforms; ++i) s->bindFloat(names[i].c_str(), &value);

    struct Case {
        const char* line;
        // A plain function pointer: the lambdas capture nothing and get all they use as arguments,
        // even those a case ignores.
        void (*call)(Shader*, const char*, Array*, Array**, const float*);
    };
    const Case cases[] = {
        {"Shader::bindArray(): too many sampler bindings!\n",
         [](Shader* sh, const char* n, Array* a, Array**, const float*) { sh->bindArray(n, a); }},
        {"Shader::bindArraySlot(): too many sampler bindings!\n",
         [](Shader* sh, const char* n, Array*, Array** slot, const float*) {
             sh->bindArraySlot(n, slot);
         }},
        {"Shader::bindUniform(): too many uniform bindings!\n",
         [](Shader* sh, const char* n, Array*, Array**, const float* v) { sh->bindVec2(n, v); }},
        {"Shader::setOutput(): output index out of range!\n",
         [](Shader* sh, const char*, Array* a, Array**, const float*) { sh->setOutput(4, a); }},
        {"Shader::setOutput(): output index out of range!\n",
         [](Shader* sh, const char*, Array* a, Array**, const float*) { sh->setOutput(-1, a); }},
        {"Shader::setOutputSlot(): output index out of range!\n",
         [](Shader* sh, const char*, Array*, Array** slot, const float*) {
             sh->setOutputSlot(4, slot);
         }},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        // names[39] was bound by neither loop, so it needs a new entry in a full table. The whole
        // captured text is compared, so a refusal has to print its one line and nothing more.
        c.call(s, names[39].c_str(), array, &slotValue, &value);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
    EXPECT_EQ(s->samplerCount, Shader::MaxSamplers);
    EXPECT_EQ(s->uniformCount, Shader::MaxUniforms);
    EXPECT_EQ(s->kernel, kernel) << "the fields after the tables are intact";

    // Re-binding a name already present is no overflow.
    testing::internal::CaptureStderr();
    // Both names are already in their tables, so a full table does not matter. Index 3 is the last
    // valid output, next to the refused 4.
    s->bindArray(names[31].c_str(), array);
    s->bindFloat(names[15].c_str(), &value);
    s->setOutput(3, array);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(s->outputs[3], array);
}

}  // namespace

namespace {

// A warm-up compiles the program for the formats of the bound arrays and draws only
// into textures of its own: the arrays keep their contents, a new one keeps its storage
// unmade, the region and the counters stay, no texture stays live, and the next run
// uses the program it compiled.
TEST_F(ShaderTest, WarmUpCompilesForTheFormatsAndTouchesNoArray) {
    GpuOps::releasePooledTextures();  // no kept texture, with storage, for the new arrays
    Shader* s = shader(twoOutputSource);
    // Half-float and 32-bit arrays are mixed among inputs and outputs, so the warm-up has to
    // compile for differing formats.
    GpuArray* a = ramp(5, 4, 1.0f, true);
    GpuArray* b = ramp(5, 4, 100.0f);
    GpuArray* sum = ramp(5, 4, -7.0f, true);
    GpuArray* negated = make1(5, 4);
    s->bindArray("a", a);
    s->bindArray("b", b);
    s->setOutput(0, sum);
    s->setOutput(1, negated);
    s->setRegion(Rect::sized(1, 1, 3, 2));
    const std::vector<float> before = readFloats(sum);
    // The baselines are taken after the arrays were made and read back, so that what changes from
    // here on comes from the warm-up.
    const int programs = GpuOps::liveObjects().programs;
    const int textures = GpuOps::liveObjects().textures;
    const GpuOps::Counters counted = GpuOps::counters();
    s->warmUp();
    GpuOps::GpuProgram* compiled = s->program;
    EXPECT_EQ(GpuOps::liveObjects().programs, programs + 1);
    EXPECT_EQ(GpuOps::liveObjects().textures, textures);
    EXPECT_EQ(GpuOps::counters().draws, counted.draws);
    // The storage check is made on Mesa's software renderer alone; on other devices the test does
    // not look at it.
    if (std::strstr(GpuOps::rendererName(), "llvmpipe")) {
        EXPECT_FALSE(negated->storageMade()) << "a new output's storage is not made";
    }
    EXPECT_EQ(readFloats(sum), before);
    EXPECT_EQ(s->region, Rect::sized(1, 1, 3, 2));
    s->run();
    EXPECT_EQ(GpuOps::liveObjects().programs, programs + 1) << "the run found the program compiled";
    EXPECT_EQ(s->program, compiled);
    // Index 6 is column 1 of row 1 in a row of 5, the first texel of the region. There a holds 7,
    // so the second output gives -7.
    EXPECT_EQ(readFloats(negated)[6], -7.0f);
}

}  // namespace
