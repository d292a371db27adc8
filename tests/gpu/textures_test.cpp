// Textures: creation rules, every format's host round trip, mask storages, accounting.
#include <GL/glew.h>

#include <sched.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/process_status.h"
#include "gpu_fixture.h"

namespace {

using namespace GpuOps;

TEST_F(GpuTest, ZeroSizeCreatesNothing) {
    const LiveObjects before = liveObjects();
    GLuint probe = 0;
    glGenTextures(1, &probe);
    EXPECT_EQ(createTexture(0, 5, FormatFloat32x1), nullptr);
    EXPECT_EQ(createTexture(5, 0, FormatRgba8), nullptr);
    GLuint next = 0;
    glGenTextures(1, &next);
    EXPECT_EQ(next, probe + 1) << "no GL texture name was taken";
    glDeleteTextures(1, &probe);
    glDeleteTextures(1, &next);
    EXPECT_EQ(liveObjects().textures, before.textures);
}

TEST_F(GpuTest, TextureStateAtCreation) {
    GpuTexture* t = createTexture(3, 2, FormatFloat16x4);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, 3);
    EXPECT_EQ(t->height, 2);
    EXPECT_EQ(t->format, FormatFloat16x4);
    GLint bound = 0, value = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE_ARB, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), t->name) << "left bound to the active unit";
    const GLenum nearestClamp[][2] = {{GL_TEXTURE_MIN_FILTER, GL_NEAREST},
                                      {GL_TEXTURE_MAG_FILTER, GL_NEAREST},
                                      {GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE},
                                      {GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE}};
    for (const auto& p : nearestClamp) {
        glGetTexParameteriv(GL_TEXTURE_RECTANGLE_ARB, p[0], &value);
        EXPECT_EQ(value, static_cast<GLint>(p[1]));
    }
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &value);
    EXPECT_EQ(value, GL_REPLACE);
    deleteTexture(t);
}

struct FormatCase {
    int code;
    int channels;        // host values per texel
    float tolerance;     // relative
    GLint internal;      // storage actually made
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << "format code " << c.code; }

class GpuFormatRoundTrip : public GpuTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(GpuFormatRoundTrip, UploadThenDownloadGivesTheData) {
    const FormatCase c = GetParam();
    constexpr int w = 7, h = 5;  // odd sizes: rows are still 4-byte aligned in every format
    GpuTexture* t = createTexture(w, h, c.code);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(transferBytesPerTexel(c.code), c.code == FormatRgba8 ? 4 : 4 * c.channels);
    EXPECT_EQ(textureFormat(c.code).channels, c.channels);
    EXPECT_EQ(textureFormat(c.code).halfFloat, c.tolerance > 0.0f) << "half floats are the formats that round";

    const int n = w * h * c.channels;
    if (c.code == FormatRgba8) {
        std::vector<unsigned char> in(n), out(n, 0);
        for (int k = 0; k < n; ++k) in[k] = static_cast<unsigned char>(k * 37 + 11);
        uploadTexture(t, w, h, in.data());
        downloadTexture(t, w, h, out.data());
        EXPECT_EQ(in, out);
    } else {
        std::vector<float> in(n), out(n, -1.0f);
        for (int k = 0; k < n; ++k) in[k] = (k % 2 ? -1.0f : 1.0f) * (0.001f + k * 13.37f);
        uploadTexture(t, w, h, in.data());
        downloadTexture(t, w, h, out.data());
        for (int k = 0; k < n; ++k)
            ASSERT_NEAR(out[k], in[k], std::fabs(in[k]) * c.tolerance) << "value " << k;
    }
    // The storage as made for the data (a software renderer makes it at the first use).
    GLint internal = 0;
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, t->name);
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE_ARB, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    EXPECT_EQ(internal, c.internal);
    deleteTexture(t);
}

INSTANTIATE_TEST_SUITE_P(
    GpuEveryFormat, GpuFormatRoundTrip,
    ::testing::Values(FormatCase{FormatFloat32x1, 1, 0.0f, GL_R32F},
                      FormatCase{FormatFloat32x2, 2, 0.0f, GL_RG32F},
                      FormatCase{FormatFloat32x4, 4, 0.0f, GL_RGBA32F},
                      FormatCase{FormatFloat16x1, 1, 1.0f / 1024, GL_R16F},
                      FormatCase{FormatFloat16x2, 2, 1.0f / 1024, GL_RG16F},
                      FormatCase{FormatFloat16x4, 4, 1.0f / 1024, GL_RGBA16F},
                      FormatCase{FormatRgba8, 4, 0.0f, GL_RGBA8},
                      FormatCase{7, 1, 0.0f, GL_R32F},     // unknown codes act as Float32x1
                      FormatCase{-1, 1, 0.0f, GL_R32F}),
    [](const ::testing::TestParamInfo<FormatCase>& info) {
        return info.param.code < 0 ? std::string("CodeMinus1") : "Code" + std::to_string(info.param.code);
    });

TEST_F(GpuTest, LiveObjectsFollowCreateAndDelete) {
    const LiveObjects before = liveObjects();
    GpuTexture* t = createTexture(4, 4, FormatFloat32x2);
    MaskStorage* m = createMaskStorage(4, 4);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->clearPending, 1);
    GLint depthSize = 0;
    glGetRenderbufferParameterivEXT(GL_RENDERBUFFER_EXT, GL_RENDERBUFFER_DEPTH_SIZE_EXT, &depthSize);
    EXPECT_GT(depthSize, 0);
    LiveObjects now = liveObjects();
    EXPECT_EQ(now.textures, before.textures + 1);
    EXPECT_EQ(now.renderbuffers, before.renderbuffers + 1);
    deleteTexture(t);
    deleteMaskStorage(m);
    deleteTexture(nullptr);
    deleteMaskStorage(nullptr);
    clearMaskStorage(nullptr);
    now = liveObjects();
    EXPECT_EQ(now.textures, before.textures);
    EXPECT_EQ(now.renderbuffers, before.renderbuffers);
}

// A deleted texture is kept and comes back for the next texture of its format and
// size only; kept textures are not live, and releasing the pool deletes them.
TEST_F(GpuTest, DeletedTexturesComeBackForTheSameFormatAndSizeOnly) {
    releasePooledTextures();
    const int live = liveObjects().textures;
    // Live storage far above the small textures', so that the budget holds them all.
    GpuTexture* large = createTexture(256, 256, FormatFloat32x4);
    ASSERT_NE(large, nullptr);
    GpuTexture* t = createTexture(7, 5, FormatFloat16x1);
    ASSERT_NE(t, nullptr);
    const GLuint name = t->name;
    deleteTexture(t);
    EXPECT_EQ(liveObjects().textures, live + 1) << "kept, not live";
    EXPECT_EQ(pooledTextures().textures, 1);
    EXPECT_EQ(pooledTextures().bytes, 7u * 5u * 2u);
    EXPECT_LE(pooledTextures().bytes, pooledTextures().budget);
    GpuTexture* others[] = {createTexture(5, 7, FormatFloat16x1), createTexture(7, 5, FormatFloat32x1),
                            createTexture(7, 6, FormatFloat16x1)};
    for (GpuTexture* o : others) {
        ASSERT_NE(o, nullptr);
        EXPECT_NE(o->name, name);
    }
    GpuTexture* again = createTexture(7, 5, FormatFloat16x1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->name, name);
    EXPECT_EQ(again->width, 7);
    EXPECT_EQ(again->format, FormatFloat16x1);
    EXPECT_EQ(pooledTextures().textures, 0);
    EXPECT_EQ(liveObjects().textures, live + 5);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE_ARB, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), name) << "left bound to the active unit, as a new one";
    for (GpuTexture* o : others) deleteTexture(o);
    deleteTexture(again);
    deleteTexture(large);
    EXPECT_EQ(pooledTextures().textures, 5);
    releasePooledTextures();
    EXPECT_EQ(pooledTextures().textures, 0);
    EXPECT_FALSE(glIsTexture(name));
    EXPECT_EQ(liveObjects().textures, live);
}

using testsupport::processStatus;

// On the software renderer a texture's storage is host memory made at its first use:
// textures never used take no memory, only reserved address space, and every
// reservation goes back with its texture (deleted or dropped from the pool).
TEST_F(GpuTest, SoftwareStorageIsMadeAtFirstUseAndReservationsGoBack) {
    if (!std::strstr(rendererName(), "llvmpipe")) GTEST_SKIP() << "storage made at creation on " << rendererName();
    releasePooledTextures();
    constexpr int side = 2048;  // 64 MB a texture of four floats
    constexpr long textureKb = side * side * 16 / 1024;
    // The host buffers live through the whole test, so that the address space counted
    // is the textures' only (a sanitizer's allocator keeps freed blocks mapped).
    std::vector<float> image(size_t(side) * side * 4, 0.25f), back(image.size(), 0.0f);
    const long size0 = processStatus("VmSize"), rss0 = processStatus("VmRSS");
    ASSERT_GT(size0, 0);
    GpuTexture* t[4];
    for (GpuTexture*& x : t) {
        x = createTexture(side, side, FormatFloat32x4);
        ASSERT_NE(x, nullptr);
    }
    EXPECT_GE(processStatus("VmSize") - size0, 4 * textureKb) << "the storage is reserved";
    EXPECT_LT(processStatus("VmRSS") - rss0, textureKb / 2) << "no page of an unused texture is touched";
    // Used: made, and it holds what it is given.
    uploadTexture(t[1], side, side, image.data());
    downloadTexture(t[1], side, side, back.data());
    EXPECT_EQ(back, image);
    for (GpuTexture* x : t) deleteTexture(x);
    releasePooledTextures();
    // The driver may hold on to the storage it last read pixels from (one texture's).
    EXPECT_LT(processStatus("VmSize") - size0, textureKb + textureKb / 2) << "every reservation went back";
}

// New storage of the software renderer holds zeros, so a fill of 0 that comes next can
// be left out; storage taken over from a kept texture holds what it held and must not
// count as zero, whichever way it is taken (the kept record itself, or its storage
// handed to a new texture).
TEST_F(GpuTest, OnlyStorageMadeJustNowCountsAsZeroed) {
    if (!std::strstr(rendererName(), "llvmpipe")) GTEST_SKIP() << "storage made at creation on " << rendererName();
    releasePooledTextures();
    const int w = 64, h = 32;
    const std::vector<float> fives(size_t(w) * h, 5.0f);
    std::vector<float> back(fives.size(), -1.0f);

    GpuTexture* fresh = createTexture(w, h, FormatFloat32x1);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(makeZeroedStorage(fresh));
    EXPECT_FALSE(makeZeroedStorage(fresh)) << "made already";
    downloadTexture(fresh, w, h, back.data());
    EXPECT_EQ(back, std::vector<float>(back.size(), 0.0f));

    uploadTexture(fresh, w, h, fives.data());
    deleteTexture(fresh);  // kept, holding fives
    GpuTexture* kept = createTexture(w, h, FormatFloat32x1);
    ASSERT_NE(kept, nullptr);
    EXPECT_FALSE(makeZeroedStorage(kept)) << "the kept texture itself";
    downloadTexture(kept, w, h, back.data());
    EXPECT_EQ(back, fives);

    deleteTexture(kept);
    GpuTexture* takenBack = createTexture(w, h, FormatFloat32x1);  // untouched, with the fives
    GpuTexture* other = createTexture(w, h, FormatFloat32x1);      // only a reservation
    ASSERT_TRUE(takenBack && other);
    EXPECT_FALSE(makeZeroedStorage(other)) << "given the untouched one's storage";
    downloadTexture(other, w, h, back.data());
    EXPECT_EQ(back, fives);
    EXPECT_TRUE(makeZeroedStorage(takenBack)) << "left with the reservation, made now";
    deleteTexture(takenBack);
    deleteTexture(other);
    releasePooledTextures();
}

// After an input of another size the arrays get kept textures in any order: the first
// one used takes the storage of one that has it and is not used, instead of making
// its own, and both still hold what they are given.
TEST_F(GpuTest, SoftwareStorageOfAKeptTextureGoesToTheFirstUsed) {
    if (!std::strstr(rendererName(), "llvmpipe")) GTEST_SKIP() << "storage made at creation on " << rendererName();
    releasePooledTextures();
    constexpr int side = 2048;
    constexpr long textureKb = side * side * 16 / 1024;
    std::vector<float> image(size_t(side) * side * 4, 0.5f), back(image.size(), 0.0f);
    GpuTexture* made = createTexture(side, side, FormatFloat32x4);
    GpuTexture* reserved = createTexture(side, side, FormatFloat32x4);
    ASSERT_TRUE(made && reserved);
    uploadTexture(made, side, side, image.data());
    deleteTexture(made);
    deleteTexture(reserved);  // taken back first
    GpuTexture* first = createTexture(side, side, FormatFloat32x4);
    GpuTexture* second = createTexture(side, side, FormatFloat32x4);
    ASSERT_TRUE(first && second);
    const long rss = processStatus("VmRSS");
    image.assign(image.size(), 0.75f);
    uploadTexture(first, side, side, image.data());
    EXPECT_LT(processStatus("VmRSS") - rss, textureKb / 2) << "the storage made before was taken";
    downloadTexture(first, side, side, back.data());
    EXPECT_EQ(back, image);
    EXPECT_NE(first->name, second->name);
    image.assign(image.size(), 0.25f);
    uploadTexture(second, side, side, image.data());
    downloadTexture(second, side, side, back.data());
    EXPECT_EQ(back, image);
    downloadTexture(first, side, side, back.data());
    EXPECT_EQ(back[0], 0.75f) << "the first keeps its own contents";
    deleteTexture(first);
    deleteTexture(second);
    releasePooledTextures();
}

TEST_F(GpuTest, TransfersAreCounted) {
    GpuTexture* t = createTexture(2, 2, FormatFloat32x1);
    float data[4] = {1, 2, 3, 4};
    resetCounters();
    uploadTexture(t, 2, 2, data);
    uploadTexture(t, 2, 2, data);
    downloadTexture(t, 2, 2, data);
    const Counters c = counters();
    EXPECT_EQ(c.uploads, 2u);
    EXPECT_EQ(c.downloads, 1u);
    EXPECT_EQ(c.draws, 0u);
    deleteTexture(t);
}

// Storage queued with makeStorageSoon is made by the workers (or taken back here) and
// behaves as storage made at first use: zero-filled and counted so once, holding what
// it is given, drawable. A texture deleted while its job is queued or being made leaves
// nothing behind that a later texture of its kind could take without storage.
TEST_F(GpuTest, StorageMadeAheadIsZeroedUsableAndSettledOnDelete) {
    if (!std::strstr(rendererName(), "llvmpipe")) GTEST_SKIP() << "storage made at creation on " << rendererName();
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
    if (CPU_COUNT(&cpus) > 1 && !std::getenv("LUMABRUSH_STORAGE_WORKERS")) {
        for (int i = 0; i < 500 && storageWorkers() == 0; ++i) usleep(10000);
        EXPECT_GT(storageWorkers(), 0) << "a worker made its context";
    }
    releasePooledTextures();
    const int w = 300, h = 200;
    const int formats[] = {FormatFloat32x1, FormatFloat16x1, FormatRgba8, FormatFloat16x4, FormatFloat32x4,
                           FormatFloat32x1, FormatFloat16x1, FormatFloat32x1};
    std::vector<GpuTexture*> t;
    for (int f : formats) {
        t.push_back(createTexture(w, h, f));
        ASSERT_NE(t.back(), nullptr);
    }
    for (GpuTexture* x : t) makeStorageSoon(x);
    for (GpuTexture* x : t) EXPECT_FALSE(storageMade(x)) << "queued, not settled";
    while (makeQueuedStorage()) {
    }
    // Deleted while queued (or while a worker makes it): a texture of its kind made next
    // must get storage of its own.
    GpuTexture* dropped = createTexture(w, h, FormatFloat32x1);
    ASSERT_NE(dropped, nullptr);
    makeStorageSoon(dropped);
    deleteTexture(dropped);
    for (GpuTexture* x : t) {
        EXPECT_TRUE(makeZeroedStorage(x)) << "new storage, zero-filled";
        EXPECT_TRUE(storageMade(x));
    }
    std::vector<float> back(size_t(w) * h * 4, -1.0f);
    for (GpuTexture* x : {t[0], t[4]}) {
        downloadTexture(x, w, h, back.data());
        const size_t n = size_t(w) * h * (x->format == FormatFloat32x4 ? 4 : 1);
        EXPECT_EQ(std::vector<float>(back.begin(), back.begin() + n), std::vector<float>(n, 0.0f));
    }
    GpuTexture* after = createTexture(w, h, FormatFloat32x1);
    ASSERT_NE(after, nullptr);
    for (GpuTexture* x : {t[5], after}) {
        fill(x, 3.5f, Rect::whole(w, h));
        EXPECT_EQ(readFloats(x), std::vector<float>(size_t(w) * h, 3.5f));
    }
    const std::vector<float> ramp = [&] {
        std::vector<float> v(size_t(w) * h);
        for (size_t i = 0; i < v.size(); ++i) v[i] = float(i % 977);
        return v;
    }();
    uploadTexture(t[7], w, h, ramp.data());
    EXPECT_EQ(readFloats(t[7]), ramp);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    for (GpuTexture* x : t) deleteTexture(x);
    deleteTexture(after);
    releasePooledTextures();
}

// The storage copy: bit for bit over the extent asked, the rest of the target as it
// was; refused (nothing written) for another format or an extent beyond either texture.
TEST_F(GpuTest, CopyTextureCopiesBitsOrRefuses) {
    if (!glCopyImageSubData) GTEST_SKIP() << "no glCopyImageSubData";
    const int w = 37, h = 21;
    std::vector<float> ramp(size_t(w) * h), sevens(ramp.size(), 7.0f);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) * 0.37f - 100.0f;
    GpuTexture* a = floatTexture(w, h, ramp);
    GpuTexture* b = floatTexture(w, h, sevens);
    GpuTexture* half = createTexture(w, h, FormatFloat16x1);
    GpuTexture* small = createTexture(w - 1, h, FormatFloat32x1);
    ASSERT_TRUE(a && b && half && small);
    const Counters before = counters();
    EXPECT_FALSE(copyTexture(a, half, w, h)) << "another format";
    EXPECT_FALSE(copyTexture(a, small, w, h)) << "wider than the target";
    EXPECT_FALSE(copyTexture(small, b, w, h)) << "wider than the source";
    EXPECT_FALSE(copyTexture(a, b, 0, h));
    EXPECT_EQ(counters().draws, before.draws);
    EXPECT_EQ(readFloats(b), sevens);
    fill(b, 2.0f, Rect::whole(w, h));  // b attached to the framebuffer object now
    ASSERT_TRUE(copyTexture(a, b, w, h - 5));
    EXPECT_EQ(counters().draws, before.draws + 2);
    std::vector<float> expected(ramp.begin(), ramp.begin() + size_t(w) * (h - 5));
    expected.resize(ramp.size(), 2.0f);
    EXPECT_EQ(readFloats(b), expected);
    for (GpuTexture* t : {a, b, half, small}) deleteTexture(t);
}

}  // namespace
