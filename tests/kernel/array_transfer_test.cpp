// Arrays: creation per format, host copies and the transfers the staleness flags allow.
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel_fixture.h"

namespace {

using GpuOps::counters;

// Checks how arrays move values between host copy and texture, and when. The creator table runs
// the same tests over each way of making an array; the remaining tests steer the HostNewer and
// GpuNewer flags through commits, fills and reads, and compare the transfer counters with what
// those flags permit. Counters are reset after the setup steps, so they show only the calls under
// test. The last tests cover size limits, host copy padding and rows written without a host copy.
struct CreatorCase {
    const char* name;
    Array* (*create)(GpuKernel*, int, int);
    int format;
    int elementBytes;
};
// GoogleTest finds this overload by argument lookup and prints the creator's name, not the raw
// bytes of the struct.
void PrintTo(const CreatorCase& c, std::ostream* os) { *os << c.name; }

// The lambdas capture nothing, so they convert to the plain function pointer and give creators
// with different parameters one signature. Half formats have the same element size as full ones,
// because host copies hold 32-bit floats for both: two channels take 8 bytes either way.
const CreatorCase creators[] = {
    {"createArray", [](GpuKernel* k, int w, int h) { return k->createArray(w, h); }, Float32x1, 4},
    {"createArray1", [](GpuKernel* k, int w, int h) { return k->createArray1(w, h, false); },
     Float32x1, 4},
    {"createArray2", [](GpuKernel* k, int w, int h) { return k->createArray2(w, h, false); },
     Float32x2, 8},
    {"createArray4", [](GpuKernel* k, int w, int h) { return k->createArray4(w, h, false); },
     Float32x4, 16},
    {"createArray1 half", [](GpuKernel* k, int w, int h) { return k->createArray1(w, h, true); },
     Float16x1, 4},
    {"createArray2 half", [](GpuKernel* k, int w, int h) { return k->createArray2(w, h, true); },
     Float16x2, 8},
    {"createArray4 half", [](GpuKernel* k, int w, int h) { return k->createArray4(w, h, true); },
     Float16x4, 16},
    {"createImageArray", [](GpuKernel* k, int w, int h) { return k->createImageArray(w, h); },
     Rgba8, 4},
};

class ArrayCreators : public KernelTest, public ::testing::WithParamInterface<CreatorCase> {};

TEST_P(ArrayCreators, MakeTheFormatAndCloneKeepsIt) {
    const CreatorCase c = GetParam();
    auto* a = static_cast<GpuArray*>(c.create(kernel, 5, 3));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(kernel->arrayRoot, a) << "inserted at the head";
    EXPECT_EQ(a->format(), c.format);
    ASSERT_NE(a->texture, nullptr);
    EXPECT_EQ(a->texture->format, c.format);
    EXPECT_EQ(a->elementBytes(), c.elementBytes);
    EXPECT_EQ(a->hostBytes(), static_cast<size_t>(5 * 3 * c.elementBytes));
    EXPECT_EQ(a->flags, 0);
    EXPECT_EQ(a->symbolId, 0);
    EXPECT_EQ(a->hostCopy, nullptr) << "no host copy until first needed";

    auto* copy = static_cast<GpuArray*>(a->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, a);
    EXPECT_EQ(copy->format(), c.format);
    EXPECT_EQ(copy->texture->format, c.format);
    EXPECT_EQ(copy->width, 5);
    EXPECT_EQ(copy->height, 3);
    // A clone sharing the texture would let a write to one array change the other.
    EXPECT_NE(copy->texture, a->texture);
    EXPECT_EQ(kernel->arrayRoot, copy);
}

// Every format's host copy goes up and comes back whole: the element size matches
// what the texture transfers.
TEST_P(ArrayCreators, HostValuesSurviveUploadAndDownload) {
    const CreatorCase c = GetParam();
    auto* a = static_cast<GpuArray*>(c.create(kernel, 7, 5));
    ASSERT_NE(a, nullptr);
    const size_t bytes = a->hostBytes();
    auto* host = static_cast<uint8_t*>(a->hostData());
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(host) % 16, 0u);
    // The patterns must survive each format exactly. The bytes for Rgba8 wrap at 256, so element
    // 37 is 259 - 256 = 3. The floats are multiples of 0.25 up to 34.75 (140 values in the
    // four-channel case), which 16 bits represent without rounding.
    std::vector<uint8_t> expected(bytes);
    if (c.format == Rgba8) {
        for (size_t i = 0; i < bytes; ++i) expected[i] = static_cast<uint8_t>(i * 7);
    } else {
        std::vector<float> values(bytes / 4);
        for (size_t i = 0; i < values.size(); ++i) values[i] = 0.25f * static_cast<float>(i);
        std::memcpy(expected.data(), values.data(), bytes);
    }
    std::memcpy(host, expected.data(), bytes);
    EXPECT_EQ(a->commitHostData(), 1);
    a->upload();
    EXPECT_EQ(a->flags, 0);
    // Overwriting the host copy ensures that the comparison below can pass only with values
    // fetched from the texture.
    std::memset(host, 0xAB, bytes);
    a->download();
    EXPECT_EQ(std::memcmp(host, expected.data(), bytes), 0);
}

INSTANTIATE_TEST_SUITE_P(AllFormats, ArrayCreators, ::testing::ValuesIn(creators));

TEST_F(KernelTest, HostDataDownloadsOnlyAfterAGpuWrite) {
    GpuArray* a = make1(6, 4);
    GpuOps::resetCounters();
    // The pointer is kept because later calls must return the same allocation, even after a
    // download has refreshed it.
    void* first = a->hostData();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(a->hostData(), first);
    EXPECT_EQ(counters().downloads, 0u) << "a fresh array has nothing newer on the GPU";

    a->fill(2.5f);
    EXPECT_EQ(a->flags, GpuArray::GpuNewer);
    void* second = a->hostData();
    EXPECT_EQ(second, first);
    EXPECT_EQ(counters().downloads, 1u);
    EXPECT_EQ(a->flags, 0);
    EXPECT_EQ(a->hostData(), first);
    EXPECT_EQ(counters().downloads, 1u) << "the second call after the write transfers nothing";
    // Index 23 is the last of the 6 x 4 elements, so the download reached the end of the array.
    EXPECT_EQ(static_cast<float*>(first)[23], 2.5f);
}

TEST_F(KernelTest, CommitThenFillUploadsBeforeFilling) {
    GpuArray* a = make1(4, 4);
    ASSERT_TRUE(writeAllFloats(a, rampValues(16)));
    EXPECT_EQ(a->flags, GpuArray::HostNewer);
    GpuOps::resetCounters();
    // The rectangle covers only part of the array, so the pending host values must reach the
    // texture first; otherwise the 12 elements outside it would be lost.
    a->fillRect(-1.0f, 0, 0, 2, 2);
    EXPECT_EQ(counters().uploads, 1u);
    EXPECT_EQ(a->flags, GpuArray::GpuNewer);
    std::vector<float> expected = rampValues(16);
    // In rows of 4, the 2 x 2 corner is indexes 0 and 1 of the first row and 4 and 5 of the
    // second.
    expected[0] = expected[1] = expected[4] = expected[5] = -1.0f;
    EXPECT_EQ(readFloats(a), expected) << "the committed values outside the rectangle remain";
}

TEST_F(KernelTest, UploadTransfersOnlyWhenTheHostIsNewer) {
    GpuArray* a = make1(3, 3);
    GpuOps::resetCounters();
    a->upload();
    // Asking for the host copy does not count as changing it; only commitHostData() makes the next
    // upload() transfer.
    ASSERT_NE(a->hostData(), nullptr);
    a->upload();
    EXPECT_EQ(counters().uploads, 0u);
    a->commitHostData();
    a->upload();
    a->upload();
    EXPECT_EQ(counters().uploads, 1u);
}

TEST_F(KernelTest, DownloadAlwaysTransfersAndMarkCleanClearsBothFlags) {
    GpuArray* a = make1(3, 3);
    GpuOps::resetCounters();
    a->download();
    a->download();
    EXPECT_EQ(counters().downloads, 2u);
    EXPECT_NE(a->hostCopy, nullptr);
    a->commitHostData();
    a->fill(1.0f);
    // A commit after a fill adds HostNewer without clearing GpuNewer, which is how both flags come
    // to be set together.
    a->commitHostData();
    EXPECT_EQ(a->flags, GpuArray::HostNewer | GpuArray::GpuNewer);
    a->markClean();
    EXPECT_EQ(a->flags, 0);
}

TEST_F(KernelTest, ReadIntoFollowsTheArraysOwnGpuFlag) {
    GpuArray* a = make1(4, 2);
    // The value -7 is a marker: if it is still there afterwards, readInto() wrote nothing.
    std::vector<float> buffer(8, -7.0f);
    a->readInto(buffer.data());
    EXPECT_EQ(buffer, std::vector<float>(8, -7.0f)) << "no host copy and nothing newer: untouched";

    a->fill(3.0f);
    GpuOps::resetCounters();
    a->readInto(buffer.data());
    EXPECT_EQ(buffer, std::vector<float>(8, 3.0f));
    EXPECT_EQ(counters().downloads, 1u);
    EXPECT_EQ(a->flags, GpuArray::GpuNewer) << "flags stay";
    EXPECT_EQ(a->hostCopy, nullptr) << "straight into the caller's buffer";

    ASSERT_TRUE(writeAllFloats(a, rampValues(8)));
    // Clearing the flags without an upload leaves the ramp in the host copy only, so finding it in
    // the buffer shows where readInto() took it from.
    a->markClean();
    GpuOps::resetCounters();
    a->readInto(buffer.data());
    EXPECT_EQ(buffer, rampValues(8)) << "copied from the host copy";
    EXPECT_EQ(counters().downloads, 0u);
}

TEST_F(KernelTest, HalfFloatArraysHoldHalfPrecisionValues) {
    GpuArray* a = ramp(4, 1, 1.0f, true);
    a->download();
    EXPECT_EQ(readFloats(a), rampValues(4));
    // 65504 is the largest finite half, so it has to come back unchanged.
    ASSERT_TRUE(writeAllFloats(a, {0.1f, 1.0f / 3.0f, 1000.25f, 65504.0f}));
    a->upload();
    a->download();
    const std::vector<float> got = readFloats(a);
    ASSERT_EQ(got.size(), 4u);
    // Halves near 0.1 are about 0.00006 apart and those near 1/3 about 0.00024, so each tolerance
    // is a little over one step and accepts either neighbour.
    EXPECT_NEAR(got[0], 0.1f, 1e-4f);
    EXPECT_NEAR(got[1], 1.0f / 3.0f, 3e-4f);
    EXPECT_NE(got[1], 1.0f / 3.0f) << "stored in 16 bits";
    EXPECT_FLOAT_EQ(got[3], 65504.0f);
}

TEST_F(KernelTest, SizesThatCannotBeCountedAreRefused) {
    // Head and texture count are noted first, since a refused size must leave behind neither a
    // list entry nor storage.
    Array* head = kernel->arrayRoot;
    const int textures = GpuOps::liveObjects().textures;
    EXPECT_EQ(kernel->createArray4(INT_MAX, INT_MAX, false), nullptr);
    EXPECT_EQ(kernel->createArray(-1, 4), nullptr);
    EXPECT_EQ(kernel->createImageArray(4, -1), nullptr);
    EXPECT_EQ(kernel->arrayRoot, head) << "nothing registered";
    EXPECT_EQ(GpuOps::liveObjects().textures, textures);

    struct SizeCase {
        int width, height, elementBytes;
        size_t expected;
    };
    // 65536 x 65536 alone is 2^32 and would wrap to 0 in 32 bits. INT_MAX x INT_MAX x 4 is 2^64 -
    // 2^34 + 4, which just fits a 64-bit size_t, while 16 bytes per element does not. The result 0
    // stands for an empty array as well as for a size that is refused.
    const SizeCase cases[] = {
        {0, 0, 4, 0},
        {3, 5, 16, 240},
        {65536, 65536, 16, size_t{1} << 36},
        {INT_MAX, INT_MAX, 4, size_t{INT_MAX} * INT_MAX * 4},
        {INT_MAX, INT_MAX, 16, 0},  // 2^66: beyond size_t
        {-1, 1, 4, 0},
    };
    for (const SizeCase& c : cases)
        EXPECT_EQ(hostBytesFor(c.width, c.height, c.elementBytes), c.expected)
            << c.width << " x " << c.height << " x " << c.elementBytes;
}

TEST_F(KernelTest, HostCopyIsRoundedUpToSixteenBytes) {
    // 3 x 1 floats are 12 bytes; the allocation covers 16, so the last four can be
    // written (ASan would flag the write otherwise).
    GpuArray* a = make1(3, 1);
    auto* host = static_cast<uint8_t*>(a->hostData());
    ASSERT_NE(host, nullptr);
    // Byte 15 is the last one of the rounded allocation, 3 bytes beyond the first that the floats
    // leave unused.
    host[15] = 1;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(host) % 16, 0u);
}

// Rows written straight into the storage replace what they cover, whatever state the
// array was in (a held-back fill, host changes not uploaded yet, a draw's values), and
// leave the other rows as that state says; no host copy is kept, and the values read
// back are the same as through one.
TEST_F(KernelTest, WrittenRowsReplaceWhatTheyCoverAndKeepTheRest) {
    const int w = 3, h = 4;
    struct Before {
        const char* name;
        void (*set)(GpuArray*);
        float value;  // what every element holds before the rows are written
    };
    // Each state gives all 12 elements one value, so a single number describes the rows that must
    // survive. The drawn case uses a rectangle of the full 3 x 4 size, not fill(), so that it is
    // not a held whole-array fill.
    const Before befores[] = {
        {"held fill", [](GpuArray* a) { a->fill(2.5f); }, 2.5f},
        {"host changes", [](GpuArray* a) { ASSERT_TRUE(writeAllFloats(a, std::vector<float>(12, -4.0f))); }, -4.0f},
        {"drawn", [](GpuArray* a) { a->fillRect(7.0f, 0, 0, 3, 4); }, 7.0f},
    };
    struct Rows {
        int y, count;
    };
    // The ranges are all rows, the middle two, the last and the first, so the rows to keep lie on
    // neither side, both sides, above or below.
    for (const Before& b : befores)
        for (const Rows r : {Rows{0, h}, Rows{1, 2}, Rows{3, 1}, Rows{0, 1}})
            for (bool half : {false, true}) {
                SCOPED_TRACE(testing::Message() << b.name << ", rows " << r.y << "+" << r.count << (half ? ", half" : ""));
                GpuArray* a = make1(w, h, half);
                b.set(a);
                const std::vector<float> rows = rampValues(r.count * w, 10.0f);
                ASSERT_TRUE(a->writeRows(rows.data(), r.y, r.count));
                // Checked before anything is read back, since reading may itself create a host
                // copy.
                EXPECT_EQ(a->hostCopy, nullptr);
                std::vector<float> expected(w * h, b.value);
                // Rows are w elements long: for rows 1+2 the copy starts at index 3 and ends
                // before 9, leaving the first and last rows at the earlier value.
                std::copy(rows.begin(), rows.end(), expected.begin() + r.y * w);
                EXPECT_EQ(readFloats(a), expected);
                kernel->removeArray(a);
            }
}

TEST_F(KernelTest, WrittenRowsOutsideTheArrayAreRefused) {
    GpuArray* a = ramp(2, 3);
    // Eight floats are enough for the longest request, 4 rows of 2, so the source buffer is never
    // the reason for a refusal.
    const std::vector<float> rows(8, 9.0f);
    struct Rows {
        int y, count;
    };
    // The array has 3 rows: the ranges start before it, run past its end from row 2, exceed its
    // height, and contain no rows. An empty range is refused too, not treated as a successful
    // write of nothing.
    for (const Rows r : {Rows{-1, 1}, Rows{2, 2}, Rows{0, 4}, Rows{1, 0}})
        EXPECT_FALSE(a->writeRows(rows.data(), r.y, r.count)) << r.y << "+" << r.count;
    EXPECT_FALSE(a->writeRows(nullptr, 0, 1));
    EXPECT_EQ(readFloats(a), rampValues(6)) << "nothing written";
}

}  // namespace
