// An input of a size seen before takes its textures back from the device's pool, with
// whatever an earlier image left in them. Every session on such textures renders the
// same bytes, and leaves the same result array, as on fresh textures; an image of
// another size in between (smaller or larger) changes nothing of that.
#include <map>
#include <tuple>

#include "common/fresh_process.h"
#include "paint_fixture.h"

namespace {

struct Rendering {
    std::vector<uint8_t> colour, gray, outline;
    std::vector<float> result;
    bool operator==(const Rendering& o) const {
        return colour == o.colour && gray == o.gray && outline == o.outline && result == o.result;
    }
};

class TextureReuseTest : public EditTest {
protected:
    static Rendering session(Processor& p, int w, int h, int variant);
};

// Loads an image of w x h and edits it; variant picks the picture and the edits.
Rendering TextureReuseTest::session(Processor& p, int w, int h, int variant) {
    const std::vector<uint8_t> pixels = testImage(w, h, variant % 2 == 0);
    EXPECT_TRUE(p.setLdrImage(pixels.data(), w, h));
    p.setFloatParam(FLOAT_BAND_SCALE_MIN, 1.0f);
    p.setFloatParam(FLOAT_BAND_SCALE_MAX, 8.0f);
    p.setFloatParam(FLOAT_HALO_SCALE, variant == 1 ? -0.2f : 0.0f);
    p.setIntParam(INT_COMPRESSION_MODE, variant == 2 ? 1 : 0);
    p.brushAddToMask(BRUSH_PAINT, w * 0.3f, h * 0.4f, 9.0f + variant, 0.5f, 1.0f);
    p.brushApplyMask(variant == 1 ? APPLY_DECREASE : APPLY_INCREASE);
    p.brushClearMask(MASK_COMMIT);
    p.brushAddToMask(BRUSH_PAINT, w * 0.7f, h * 0.6f, 6.0f, 0.3f, 0.8f);
    p.brushApplyMask(APPLY_INCREASE);
    p.process();
    Rendering r;
    for (std::vector<uint8_t>* out : {&r.colour, &r.gray, &r.outline}) out->resize(size_t(w) * h * 4);
    p.renderColor(r.colour.data());
    p.renderGray(r.gray.data());
    p.setIntParam(INT_SHOW_MASK_OUTLINE, 1);
    p.process();
    p.renderColor(r.outline.data());
    p.setIntParam(INT_SHOW_MASK_OUTLINE, 0);
    r.result = readAllFloats(p.resultLuminance);
    return r;
}

TEST_F(TextureReuseTest, RecycledTexturesRenderAsFreshOnes) {
    // The pool keeps storage within a budget that follows the most ever live in the
    // process: the counts below hold for this sequence alone, in a fresh process.
    expectInFreshProcess([this] {
        struct Step {
            int w, h, variant;
        };
        const Step steps[] = {{96, 64, 0}, {40, 30, 1}, {96, 64, 1}, {40, 30, 0}, {96, 64, 2},
                              {40, 30, 2}, {96, 64, 0}, {64, 96, 1}, {40, 30, 1}};
        // Each step on fresh textures: a new Processor after the pool is emptied.
        std::map<std::tuple<int, int, int>, Rendering> fresh;
        for (const Step& s : steps) {
            Rendering& r = fresh[{s.w, s.h, s.variant}];
            if (!r.colour.empty()) continue;
            GpuOps::releasePooledTextures();
            Processor q;
            r = session(q, s.w, s.h, s.variant);
        }
        GpuOps::releasePooledTextures();
        int reused = 0;
        for (size_t k = 0; k < std::size(steps); ++k) {
            const Step& s = steps[k];
            SCOPED_TRACE(testing::Message() << "step " << k << ": " << s.w << " x " << s.h << ", variant " << s.variant);
            // Counted by what was taken from the pool: a new input's storage is made
            // before the previous image's is given back to it, so the count kept may grow.
            const uint64_t takenBefore = GpuOps::pooledTextures().taken;
            const Rendering r = session(p, s.w, s.h, s.variant);
            ASSERT_FALSE(r.result.empty());
            EXPECT_TRUE((r == fresh[std::make_tuple(s.w, s.h, s.variant)]));
            if (GpuOps::pooledTextures().taken > takenBefore) ++reused;
        }
        EXPECT_GE(reused, 4) << "the sizes seen before took their textures back";
        const GpuOps::PooledTextures pool = GpuOps::pooledTextures();
        EXPECT_GT(pool.textures, 0);
        GpuOps::releasePooledTextures();
        EXPECT_EQ(GpuOps::pooledTextures().textures, 0);
        EXPECT_EQ(GpuOps::pooledTextures().bytes, 0u);
    });
}

}  // namespace
