// Drawing: write masks, clipping, several outputs.
#include <GL/glew.h>

#include "gpu_fixture.h"

namespace {

using GpuOps::Rect;

// Checks every texel of a width-wide single-channel image against `expected(i, j)`.
template <typename F>
void expectImage(const std::vector<float>& values, int width, F expected) {
    // The texels come row by row: in an image 16 wide, k = 35 is i = 3, j = 2. A failed ASSERT
    // leaves this helper at the first wrong texel, but the calling test goes on.
    for (size_t k = 0; k < values.size(); ++k) {
        const int i = static_cast<int>(k) % width, j = static_cast<int>(k) / width;
        ASSERT_EQ(values[k], expected(i, j)) << "texel (" << i << ", " << j << ")";
    }
}

// Gives each test a zeroed 16 x 16 target and a new mask of the same size, so neither texels nor
// marks carry over from one test to another.
class GpuDrawRegion : public GpuTest {
protected:
    static constexpr int size = 16;
    void SetUp() override {
        GpuTest::SetUp();
        target = GpuOps::createTexture(size, size, GpuOps::FormatFloat32x1);
        ASSERT_NE(target, nullptr);
        fill(target, 0.0f, Rect::sized(0, 0, size, size));
        mask = GpuOps::createMaskStorage(size, size);
        ASSERT_NE(mask, nullptr);
    }
    void TearDown() override {
        GpuOps::deleteMaskStorage(mask);
        GpuOps::deleteTexture(target);
    }
    // Null from the start because gtest runs TearDown even when an ASSERT has ended SetUp early.
    GpuOps::GpuTexture* target = nullptr;
    GpuOps::MaskStorage* mask = nullptr;
    // A covers columns and rows 4 to 7 and lies wholly inside B, which covers 2 to 11. A draw of B
    // therefore meets both marked and unmarked pixels.
    const Rect a = Rect::sized(4, 4, 4, 4);
    const Rect b = Rect::sized(2, 2, 10, 10);
};

TEST_F(GpuDrawRegion, FirstDrawThroughNewMaskWritesWholeRegion) {
    // The mask has not been cleared by the test, so this also shows that a new one starts with
    // nothing marked.
    fill(target, 1.0f, b, mask, true);
    expectImage(readFloats(target), size, [&](int i, int j) { return b.contains(i, j) ? 1.0f : 0.0f; });
}

TEST_F(GpuDrawRegion, MarkedPixelsRefuseLaterDrawsUntilCleared) {
    // Whether the second draw marks must not change what it may write: both ways, the 16 texels of
    // A keep 1 and the other 84 of B become 2.
    for (bool secondMark : {true, false}) {
        SCOPED_TRACE(secondMark ? "second draw marks" : "second draw does not mark");
        // The marks and values of the round before would otherwise decide the outcome of this one.
        GpuOps::clearMaskStorage(mask);
        fill(target, 0.0f, Rect::sized(0, 0, size, size));
        fill(target, 1.0f, a, mask, true);
        fill(target, 2.0f, b, mask, secondMark);
        expectImage(readFloats(target), size, [&](int i, int j) {
            return a.contains(i, j) ? 1.0f : b.contains(i, j) ? 2.0f : 0.0f;
        });
    }
    // A clear takes effect at the next draw: the whole of B is written again.
    GpuOps::clearMaskStorage(mask);
    // The clear is only noted here; the draw below carries it out and resets the note.
    EXPECT_EQ(mask->clearPending, 1);
    fill(target, 3.0f, b, mask, true);
    EXPECT_EQ(mask->clearPending, 0);
    expectImage(readFloats(target), size, [&](int i, int j) { return b.contains(i, j) ? 3.0f : 0.0f; });
}

TEST_F(GpuDrawRegion, DrawWithoutMarkMarksNothing) {
    // Had this draw marked its pixels, the next one would be refused and the texels would stay 1.
    fill(target, 1.0f, a, mask, false);
    fill(target, 2.0f, a, mask, false);
    expectImage(readFloats(target), size, [&](int i, int j) { return a.contains(i, j) ? 2.0f : 0.0f; });
}

GLint attachedName(GLenum attachment) {
    // Starts at -1 so that a query which writes nothing is not mistaken for 0, the value expected
    // below when nothing is attached.
    GLint name = -1;
    glGetFramebufferAttachmentParameterivEXT(GL_FRAMEBUFFER_EXT, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME_EXT,
                                             &name);
    return name;
}

// A draw leaves its outputs and mask attached for the next one; the next draw has
// exactly its own attached: a smaller target without a mask is written whole, not
// cut to the mask's size, and a texture deleted while attached (its name free for
// reuse) does not stand in for a new one.
TEST_F(GpuDrawRegion, EachDrawHasExactlyItsOwnTargetsAttached) {
    // Sets up the state the rounds below must not inherit: a larger colour target and a mask, both
    // still attached after the draw.
    fill(target, 1.0f, Rect::sized(0, 0, 4, 4), mask, true);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(attachedName(GL_COLOR_ATTACHMENT0_EXT), GLint(target->name));
    EXPECT_EQ(attachedName(GL_DEPTH_ATTACHMENT_EXT), GLint(mask->renderbuffer));

    // The second round creates its texture after the first has deleted one that was attached, so
    // OpenGL may hand out the same name again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        GpuOps::GpuTexture* small = GpuOps::createTexture(size / 2, size / 2, GpuOps::FormatFloat32x1);
        ASSERT_NE(small, nullptr);
        fill(small, 0.0f, Rect::sized(0, 0, size / 2, size / 2));
        // The region is twice the target's size each way, so every texel must become 4, with the
        // rest clipped.
        fill(small, 4.0f, Rect::sized(0, 0, size, size));
        EXPECT_EQ(attachedName(GL_DEPTH_ATTACHMENT_EXT), 0);
        EXPECT_EQ(attachedName(GL_COLOR_ATTACHMENT0_EXT), GLint(small->name));
        GLint drawBuffer1 = -1;
        glGetIntegerv(GL_DRAW_BUFFER1, &drawBuffer1);
        // One output was given, so the second draw buffer must be off.
        EXPECT_EQ(drawBuffer1, GL_NONE);
        expectImage(readFloats(small), size / 2, [](int, int) { return 4.0f; });
        GpuOps::deleteTexture(small);  // attached after the read-back
    }
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
    EXPECT_NE(bound, 0) << "the framebuffer object stays bound";
}

// A texture still attached from the last draw takes a clear and an upload like any
// other: the next draw that reads it sees them.
TEST_F(GpuDrawRegion, ClearAndUploadOfTheLastTargetTakeEffect) {
    // Each step uses a value of its own, so a wrong read-back tells which of the draw, the clear
    // or the upload was lost.
    fill(target, 1.0f, Rect::sized(0, 0, size, size));
    ASSERT_TRUE(GpuOps::clearRegion(target, Rect::sized(0, 0, size, size), 2.0f));
    expectImage(readFloats(target), size, [](int, int) { return 2.0f; });
    fill(target, 3.0f, Rect::sized(0, 0, size, size));
    const std::vector<float> fives(size * size, 5.0f);
    GpuOps::uploadTexture(target, size, size, fives.data());
    expectImage(readFloats(target), size, [](int, int) { return 5.0f; });
}

TEST_F(GpuDrawRegion, RegionBeyondOutputIsClippedToViewport) {
    GpuOps::resetCounters();
    // Columns 13 to 22 and rows 14 to 23 leave 3 x 2 texels inside the target; the next fill, from
    // -4 to 1 both ways, leaves 2 x 2.
    fill(target, 5.0f, Rect::sized(size - 3, size - 2, 10, 10));
    fill(target, 6.0f, Rect::sized(-4, -4, 6, 6));
    const Rect corner = Rect::sized(size - 3, size - 2, 3, 2), origin = Rect::sized(0, 0, 2, 2);
    expectImage(readFloats(target), size, [&](int i, int j) {
        return corner.contains(i, j) ? 5.0f : origin.contains(i, j) ? 6.0f : 0.0f;
    });
    const GpuOps::Counters c = GpuOps::counters();
    EXPECT_EQ(c.draws, 2u);
    // Texels are counted after clipping: 10 here, where the regions as given would make 100 + 36.
    EXPECT_EQ(c.texelsWritten, 3u * 2u + 2u * 2u);
    EXPECT_EQ(c.downloads, 1u);
}

TEST_F(GpuTest, ThreeOutputsThenDownloadThroughAttachmentZero) {
    constexpr int w = 8, h = 4;
    GpuOps::GpuTexture* out[3];
    for (auto& t : out) {
        t = GpuOps::createTexture(w, h, GpuOps::FormatFloat32x4);
        ASSERT_NE(t, nullptr);
    }
    GpuOps::GpuProgram* program = GpuOps::createProgram(R"glsl(
void main()
{
    vec2 p = gl_TexCoord[0].st;
    gl_FragData[0] = vec4(p, 1.0, 0.0);
    gl_FragData[1] = vec4(p * 2.0, 2.0, 0.0);
    gl_FragData[2] = vec4(p * 3.0, 3.0, 0.0);
}
)glsl");
    ASSERT_NE(program, nullptr);
    GpuOps::useProgram(program);
    // The fourth output slot is null, as the program writes three.
    GpuOps::drawRegion({{out[0], out[1], out[2], nullptr}}, nullptr, false, Rect::sized(0, 0, w, h));
    // Read in an order other than that of the outputs, so that a download which took whatever was
    // at attachment zero would return the wrong texture.
    for (int k : {2, 0, 1}) {
        std::vector<float> texels = readFloats(out[k], 4);
        for (int j = 0; j < h; ++j) {
            for (int i = 0; i < w; ++i) {
                const float* t = &texels[(j * w + i) * 4];
                const float factor = static_cast<float>(k + 1);
                // The texture coordinates are texel centres in texel units, and these small
                // multiples of 0.5 are exact in a float, so plain equality works. Output 2 at (3,
                // 1) holds 10.5, 4.5 and 3.
                ASSERT_EQ(t[0], (i + 0.5f) * factor) << "output " << k << " (" << i << "," << j << ")";
                ASSERT_EQ(t[1], (j + 0.5f) * factor);
                ASSERT_EQ(t[2], factor);
            }
        }
    }
    GpuOps::deleteProgram(program);
    for (auto* t : out) GpuOps::deleteTexture(t);
}

}  // namespace
