// Programs: the compile and link reports, the tracked current program and unit numbering.
#include <GL/glew.h>

#include <string>

#include "gpu/device_state.h"
#include "gpu_fixture.h"

namespace {

using namespace GpuOps;

// The rule between the source and the log in both error reports. The tests compare that text
// exactly, so its length is part of the expected output.
const std::string hyphens(38, '-');

TEST_F(GpuTest, CompileFailureReportsSourceAndLog) {
    // The missing semicolon before the closing brace is the syntax error. The source ends in a
    // newline and the report adds another, so an empty line precedes the hyphens.
    const char* source = "void main() { gl_FragColor = vec4(1.0) }\n";
    const LiveObjects before = liveObjects();
    testing::internal::CaptureStderr();
    EXPECT_EQ(createProgram(source), nullptr);
    const std::string out = testing::internal::GetCapturedStderr();
    const std::string head = "\nGLSL program compiler error:\n" + std::string(source) + "\n" + hyphens + "\n";
    // This has to be an ASSERT: if the report were shorter than the head, the substr() below would
    // start past its end and throw.
    ASSERT_EQ(out.substr(0, head.size()), head);
    const std::string log = out.substr(head.size());
    // The report ends with a newline of its own, so an empty log would still leave one character.
    // Only a size above 1 proves that there is log text.
    EXPECT_GT(log.size(), 1u) << "the compiler's log follows";
    EXPECT_EQ(log, std::string(detail::infoLogBuffer()) + "\n");
    EXPECT_EQ(liveObjects().programs, before.programs);
}

TEST_F(GpuTest, LinkFailureReportsSourceAndLog) {
    // This compiles, so the failure is left to the link step, which has its own heading in the
    // report.
    const char* source = "uniform float value;\nfloat helper() { return value; }\n";  // no main
    testing::internal::CaptureStderr();
    EXPECT_EQ(createProgram(source), nullptr);
    const std::string out = testing::internal::GetCapturedStderr();
    const std::string head = "\nGLSL program link error:\n" + std::string(source) + "\n" + hyphens + "\n";
    ASSERT_EQ(out.substr(0, head.size()), head);
    EXPECT_EQ(out.substr(head.size()), std::string(detail::infoLogBuffer()) + "\n");
    EXPECT_GT(out.size(), head.size() + 1);
}

TEST_F(GpuTest, GoodProgramReportsNothing) {
    testing::internal::CaptureStderr();
    GpuProgram* p = createProgram("void main() { gl_FragColor = vec4(0.25); }\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->nextUnit, 0);
    deleteProgram(p);
}

// Holds a program with three samplers, an input texture for each and one output. The helpers ask
// GL itself for sampler values and bindings, so the tests check what really reached the driver and
// not only the tracked numbers.
class GpuTextureUnits : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // The shader reads all three samplers because a linker may drop unused uniforms, and a
        // dropped one has no location to query.
        program = createProgram(R"glsl(
uniform sampler2DRect first;
uniform sampler2DRect second;
uniform sampler2DRect third;
void main()
{
    gl_FragColor = texture2DRect(first, gl_TexCoord[0].st) + texture2DRect(second, gl_TexCoord[0].st)
                 + texture2DRect(third, gl_TexCoord[0].st);
}
)glsl");
        ASSERT_NE(program, nullptr);
        for (auto& t : inputs) t = floatTexture(2, 2, {1, 2, 3, 4});
        output = createTexture(2, 2, FormatFloat32x1);
    }
    void TearDown() override {
        deleteProgram(program);
        for (auto* t : inputs) deleteTexture(t);
        deleteTexture(output);
    }
    GLint samplerValue(const char* name) {
        // GL leaves v untouched when the name has no location, so -1 means "no such sampler" and
        // can't be mistaken for a unit.
        GLint v = -1;
        glGetUniformiv(program->program, glGetUniformLocation(program->program, name), &v);
        return v;
    }
    GLuint boundOn(int unit) {
        GLint name = 0;
        // The queried unit stays the active one afterwards, so a test that binds directly through
        // GL must select its unit again.
        glActiveTexture(GL_TEXTURE0 + unit);
        glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE_ARB, &name);
        return static_cast<GLuint>(name);
    }
    GpuProgram* program = nullptr;
    GpuTexture* inputs[3] = {};
    GpuTexture* output = nullptr;
};

TEST_F(GpuTextureUnits, NumberingFollowsBindOrderAndSurvivesDraws) {
    useProgram(program);
    resetTextureUnits();
    bindTexture("first", inputs[0]);
    bindTexture("second", inputs[1]);
    EXPECT_EQ(samplerValue("first"), 0);
    EXPECT_EQ(samplerValue("second"), 1);
    EXPECT_EQ(boundOn(0), inputs[0]->name);
    EXPECT_EQ(boundOn(1), inputs[1]->name);
    drawRegion({{output, nullptr, nullptr, nullptr}}, nullptr, false, Rect::whole(2, 2));
    EXPECT_EQ(boundOn(0), 0u) << "a draw unbinds the program's units";
    EXPECT_EQ(boundOn(1), 0u);
    EXPECT_EQ(program->nextUnit, 2) << "a draw does not reset the numbering";
    // Making the program current again keeps the count as well: units 0 and 1 were taken before
    // the draw, so "third" gets unit 2.
    useProgram(program);
    bindTexture("third", inputs[2]);
    EXPECT_EQ(samplerValue("third"), 2);
    EXPECT_EQ(boundOn(2), inputs[2]->name);
    // A name the program lacks still takes a unit.
    bindTexture("missing", inputs[0]);
    // Four binds since the last reset, the missing name included, took units 0 to 3, so the next
    // one is 4.
    EXPECT_EQ(program->nextUnit, 4);
    resetTextureUnits();
    EXPECT_EQ(program->nextUnit, 0);
}

TEST_F(GpuTextureUnits, DeletingCurrentProgramLeavesNoneCurrent) {
    useProgram(program);
    EXPECT_EQ(currentProgram(), program);
    bindTexture("first", inputs[0]);
    deleteProgram(program);
    // TearDown() passes this pointer to deleteProgram(), so it must not keep pointing at the freed
    // record.
    program = nullptr;
    EXPECT_EQ(currentProgram(), nullptr);
    // Without a current program these do nothing (and must not touch the freed record).
    resetTextureUnits();
    bindTexture("first", inputs[1]);
    // Four floats, because one element for setUniform4fv() is a whole vec4.
    const float v[4] = {1, 2, 3, 4};
    setUniform1fv("x", v, 1);
    setUniform4fv("x", v, 1);
    EXPECT_EQ(currentProgram(), nullptr);
}

TEST_F(GpuTest, UniformSettersReachTheProgram) {
    GpuProgram* p = createProgram(R"glsl(
uniform float a;
uniform vec2 b;
uniform vec3 c;
uniform vec4 d;
uniform float list[2];
void main()
{
    gl_FragColor = vec4(a + list[0] + list[1], b.x + b.y, c.x + c.y + c.z, d.x + d.y + d.z + d.w);
}
)glsl");
    ASSERT_NE(p, nullptr);
    // Four channels, so that a single pixel brings back one sum for each kind of setter, with both
    // floats in the first.
    GpuTexture* out = createTexture(1, 1, FormatFloat32x4);
    useProgram(p);
    // The values differ so that a lost or swapped uniform changes a sum. The setters' last
    // argument counts elements, not floats: "b" passes two floats as 1 element, "list" passes two
    // floats as 2.
    const float one = 1.0f, two[2] = {2, 3}, three[3] = {4, 5, 6}, four[4] = {7, 8, 9, 10}, list[2] = {100, 200};
    setUniform1fv("a", &one, 1);
    setUniform2fv("b", two, 1);
    setUniform3fv("c", three, 1);
    setUniform4fv("d", four, 1);
    setUniform1fv("list", list, 2);
    drawRegion({{out, nullptr, nullptr, nullptr}}, nullptr, false, Rect::whole(1, 1));
    std::vector<float> px = readFloats(out, 4);
    // 1 + 100 + 200 = 301, 2 + 3 = 5, 4 + 5 + 6 = 15 and 7 + 8 + 9 + 10 = 34.
    EXPECT_EQ(px, (std::vector<float>{301, 5, 15, 34}));
    deleteProgram(p);
    deleteTexture(out);
}

}  // namespace
