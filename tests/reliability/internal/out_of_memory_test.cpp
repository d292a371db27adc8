// Running out of memory while taking an input: every checked allocation of an input
// (array records, textures, host copies, pyramid and stack tables, the transform and
// the stacks) made to fail in turn, through each input call and both storages. Each
// refusal is one line that says so, and the previous image, its edits, its renderings
// and the number of live objects are exactly as they were. The estimate of what an
// input needs is compared with what one takes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gpu/gpu_ops.h"
#include "host.h"
#include "kernel/allocation_check.h"
#include "kernel/array.h"
#include "kernel/kernel.h"
#include "lumabrush.h"
#include "processor/processor.h"

using namespace rel;

namespace {

const int W = 64, H = 48;      // the image that must survive
const int NW = 96, NH = 72;    // the input that runs out of memory

int liveArrays() {
    int n = 0;
    for (Array* a = getKernel()->arrayRoot; a; a = a->next) ++n;
    return n;
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct InputPath {
    const char* name;
    bool storage32;
};
void PrintTo(const InputPath& c, std::ostream* os) { *os << c.name << (c.storage32 ? "/32-bit" : "/16-bit"); }

class OutOfMemory : public testing::TestWithParam<InputPath> {
protected:
    void SetUp() override {
        ASSERT_EQ(InitLibrary(), 1);
        resetParameters();
        file = writeFile("oom_input.hdr", radiance::file(NW, NH, rgbePattern(NW, NH), true));
        ldr = patternImage(NW, NH, 5);
        floats.assign(size_t(NW) * NH * 3, 0.0f);
        for (size_t i = 0; i < floats.size(); ++i) floats[i] = 0.01f * float(i % 997);
    }
    void TearDown() override {
        AllocationCheck::failAt(0);
        SetIntParam(INT_STORAGE_32BIT, 0);
        std::remove(file.c_str());
    }

    // The surviving image with edits: a committed stroke and apply, then a stroke in
    // progress.
    void previousImage() {
        const Bytes image = patternImage(W, H, 2);
        SetInputLDRImage(FORMAT_LDR_INPUT, W, H, image.data());
        SetFloatParam(FLOAT_BAND_SCALE_MIN, 1.0f);
        SetFloatParam(FLOAT_BAND_SCALE_MAX, 8.0f);
        for (int i = 0; i < 6; ++i) BrushAddToMask(BRUSH_PAINT, 10.5f + 4 * i, 20.5f, 6, 0.5f, 1.0f);
        BrushApplyMask(APPLY_INCREASE);
        BrushClearMask(MASK_COMMIT);
        BrushAddToMask(BRUSH_PAINT, 40.5f, 30.5f, 8, 0.3f, 0.7f);
        BrushApplyMask(APPLY_DECREASE);
        Process(0.0f);
    }

    // The input under test, through the call this case names; true when taken.
    bool tryInput() {
        const std::string path = GetParam().name;
        if (path == "LoadInputHDR") return LoadInputHDR(file.c_str()) == 1;
        if (path == "SetInputHDRImage") return SetInputHDRImage(FORMAT_HDR_RGB_F32, NW, NH, floats.data()) == 1;
        SetInputLDRImage(FORMAT_LDR_INPUT, NW, NH, ldr.data());
        return GetIntParam(INT_IMAGE_WIDTH) == NW;
    }

    std::string file;
    Bytes ldr;
    std::vector<float> floats;
};

TEST_P(OutOfMemory, EveryAllocationOfAnInputFailsCleanly) {
    previousImage();
    SetIntParam(INT_STORAGE_32BIT, GetParam().storage32 ? 1 : 0);
    const View before = view();
    const int texturesBefore = GpuOps::liveObjects().textures, arraysBefore = liveArrays();
    long site = 1;
    for (;; ++site) {
        SCOPED_TRACE(testing::Message() << "allocation " << site << " fails");
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        AllocationCheck::failAt(site);
        const bool taken = tryInput();
        const long seen = AllocationCheck::sitesSeen();
        AllocationCheck::failAt(0);
        const std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        if (seen < site) {
            // Fewer allocations than site: nothing failed, the input was taken.
            EXPECT_TRUE(taken) << err;
            EXPECT_EQ(GetIntParam(INT_IMAGE_WIDTH), NW);
            break;
        }
        if (taken) {
            // The failure came after everything the input needs (the first check of
            // the device's batched sums, which falls back to plain passes): every site
            // of the input itself has been failed by now.
            EXPECT_EQ(GetIntParam(INT_IMAGE_WIDTH), NW);
            break;
        }
        EXPECT_EQ(countOf(err, "out of memory"), 1) << err;
        EXPECT_EQ(countOf(err, "\n"), 1) << "one line:\n" << err;
        EXPECT_EQ(GpuOps::liveObjects().textures, texturesBefore) << "nothing made for the input stays";
        EXPECT_EQ(liveArrays(), arraysBefore);
        ASSERT_TRUE(view() == before) << "the previous image, its edits and renderings are as they were";
        if (HasFailure()) break;
    }
    // Every array of the input, its transform's pyramids and the stacks: well over a
    // hundred allocations for this size.
    EXPECT_GT(site, 100);
    // After all that, the library works on: the new input takes edits.
    BrushAddToMask(BRUSH_PAINT, 30.5f, 30.5f, 8, 0.5f, 1.0f);
    BrushApplyMask(APPLY_INCREASE);
    Process(0.0f);
    EXPECT_TRUE(opaque(render(FORMAT_COLOR)));
}

INSTANTIATE_TEST_SUITE_P(Inputs, OutOfMemory,
                         testing::Values(InputPath{"LoadInputHDR", false}, InputPath{"SetInputLDRImage", false},
                                         InputPath{"SetInputHDRImage", false}, InputPath{"SetInputLDRImage", true}),
                         [](const testing::TestParamInfo<InputPath>& info) {
                             return std::string(info.param.name) + (info.param.storage32 ? "32" : "16");
                         });

// The estimate counts the texture storage an input makes (within a few percent; the
// rest is small per-level arrays) for both storages.
TEST(InputMemoryEstimate, MatchesTheStorageAnInputMakes) {
    ASSERT_EQ(InitLibrary(), 1);
    const Bytes small = patternImage(16, 12);
    for (bool storage32 : {false, true}) {
        SCOPED_TRACE(storage32 ? "32-bit" : "16-bit");
        SetIntParam(INT_STORAGE_32BIT, storage32 ? 1 : 0);
        SetInputLDRImage(FORMAT_LDR_INPUT, 16, 12, small.data());
        GpuOps::releasePooledTextures();
        const uint64_t before = GpuOps::liveTextureBytes();
        const int w = 640, h = 480;
        const Bytes image = patternImage(w, h);
        testing::internal::CaptureStderr();
        SetInputLDRImage(FORMAT_LDR_INPUT, w, h, image.data());
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(GetIntParam(INT_IMAGE_WIDTH), w);
        // The small image's storage was given back to the pool, not counted as live.
        const double made = double(GpuOps::liveTextureBytes() - before);
        const double estimate = double(Processor::inputBytesEstimate(w, h, !storage32, Processor::LdrInput));
        EXPECT_NEAR(estimate / made, 1.0, 0.05) << "estimate " << estimate << ", made " << made;
        const double perPixel = estimate / (double(w) * h);
        EXPECT_GT(perPixel, storage32 ? 200.0 : 100.0);
        EXPECT_LT(perPixel, storage32 ? 260.0 : 140.0);
    }
    SetIntParam(INT_STORAGE_32BIT, 0);
}

}  // namespace
