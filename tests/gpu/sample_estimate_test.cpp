// The per-fragment sample estimate behind the texelsRead counter: calls in main, calls
// of helper functions followed, comments skipped; and the counter it feeds.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/gpu_ops.h"
#include "gpu_fixture.h"

namespace {

// One shader source and the number of texture calls expected for a fragment.
struct Case {
    const char* what;
    const char* source;
    int samples;
};

// The estimate is taken from the text, not from a run. A helper's calls count each time it is
// called: cross4() makes four calls to e() and main one more, giving 5. Both sides of a branch are
// added, 1 + 2 = 3, although a fragment takes only one of them.
const Case cases[] = {
    {"no sampling", "uniform float v; void main() { gl_FragColor.r = v; }", 0},
    {"one call", "uniform sampler2DRect a; void main() { gl_FragColor = texture2DRect(a, gl_TexCoord[0].st); }", 1},
    {"helper called twice",
     "uniform sampler2DRect a;\n"
     "float at(vec2 p) { return texture2DRect(a, p).r; }\n"
     "void main() { gl_FragColor.r = at(gl_TexCoord[0].st) + at(gl_TexCoord[0].st + 1.0); }",
     2},
    {"nested helpers",
     "uniform sampler2DRect a;\n"
     "float e(float x, float y) { return texture2DRect(a, vec2(x, y)).r; }\n"
     "vec4 cross4(float x, float y) { return vec4(e(x, y - 1.0), e(x - 1.0, y), e(x + 1.0, y), e(x, y + 1.0)); }\n"
     "void main() { gl_FragColor = cross4(1.0, 2.0) - e(1.0, 2.0); }",
     5},
    {"both sides of a branch",
     "uniform sampler2DRect a;\n"
     "void main() { float v; if (gl_TexCoord[0].x > 1.0) v = texture2DRect(a, vec2(0.5)).r;\n"
     " else v = texture2DRect(a, vec2(1.5)).r + texture2DRect(a, vec2(2.5)).r; gl_FragColor.r = v; }",
     3},
    {"comments and unused helpers",
     "uniform sampler2DRect a;\n"
     "// texture2DRect(a, p) in a comment\n"
     "float unused(vec2 p) { return texture2DRect(a, p).r; }\n"
     "/* texture2DRect(a, p) */ void main() { gl_FragColor = texture2D(a, vec2(0.5)); }",
     1},
    {"no main", "float f() { return 1.0; }", 0},
};

// A plain TEST without the fixture, since the estimate works on source text and needs no device.
TEST(SampleEstimate, CountsTheSamplesMainTakes) {
    for (const Case& c : cases) EXPECT_EQ(GpuOps::estimateSamplesPerFragment(c.source), c.samples) << c.what;
    // A null source is allowed and counts as no samples.
    EXPECT_EQ(GpuOps::estimateSamplesPerFragment(nullptr), 0);
}

TEST_F(GpuTest, DrawsCountSamplesReadAndEveryOutputWritten) {
    using namespace GpuOps;
    GpuProgram* program = createProgram(
        "uniform sampler2DRect a;\n"
        "float at(vec2 p) { return texture2DRect(a, p).r; }\n"
        "void main() { gl_FragData[0] = vec4(at(gl_TexCoord[0].st) + at(gl_TexCoord[0].st + 1.0));\n"
        "              gl_FragData[1] = vec4(1.0); }");
    ASSERT_NE(program, nullptr);
    // The source has one texture call, but main calls the helper around it twice.
    EXPECT_EQ(program->samplesPerFragment, 2);
    GpuTexture* source = createTexture(8, 8, FormatFloat32x1);
    GpuTexture* first = createTexture(8, 8, FormatFloat32x1);
    GpuTexture* second = createTexture(8, 8, FormatFloat32x1);
    useProgram(program);
    resetTextureUnits();
    bindTexture("a", source);
    // Reset after all the setup, so that the counters hold this one draw.
    resetCounters();
    // The region spans x from 2 to 12, but the outputs are 8 wide, so only the part inside may be
    // counted.
    drawRegion(OutputList{{first, second, nullptr, nullptr}}, nullptr, false, Rect::sized(2, 2, 10, 3));  // 6 x 3 inside
    const Counters c = counters();
    // Written counts each of the 18 fragments once, whatever the number of outputs. Stored
    // multiplies by the two outputs and read by the two samples, so both give 36.
    EXPECT_EQ(c.texelsWritten, 18u);
    EXPECT_EQ(c.texelsStored, 36u);
    EXPECT_EQ(c.texelsRead, 36u);
    EXPECT_EQ(c.texelsTransferred, 0u);
    std::vector<float> host(8 * 8, 0.5f);
    uploadTexture(source, 8, 8, host.data());
    // A read-back smaller than the texture counts only the 4 x 2 = 8 texels asked for, on top of
    // the 64 uploaded. There was no reset in between, so the zero checked above is the starting
    // point.
    downloadTexture(first, 4, 2, host.data());
    EXPECT_EQ(counters().texelsTransferred, 64u + 8u) << "uploads and read-backs count their texels";
    deleteTexture(source);
    deleteTexture(first);
    deleteTexture(second);
    deleteProgram(program);
}

}  // namespace
