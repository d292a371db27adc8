// Array files: the column-major float dump, byte for byte; reading it back per format;
// files that cannot be opened, are short, or whose counts are inconsistent.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "kernel_fixture.h"

namespace {

// Writes arrays with writeArrayFile(), loads them with readArrayFile(), and checks the bytes in
// between against files assembled by hand with arrayFile(). The file is a header of two 32-bit
// counts, the height and the number of floats per row, followed by the values one column after
// another. All tests share one path in the process's temporary directory, which is emptied before
// and after each of them. Rejected files must also leave the kernel's array list and the texture
// count as they were.
class ArrayFileTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        path = testsupport::processTempDir().file("array_file.raw");
        // A file left at this path would make the fileExists() checks fail for a write that never
        // happened.
        std::remove(path.c_str());
    }
    void TearDown() override {
        std::remove(path.c_str());
        KernelTest::TearDown();
    }

    // Stream-buffer iterators take every byte, including those that formatted input would skip as
    // white space. A missing file gives an empty vector.
    std::vector<uint8_t> fileBytes() const {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Opening for output truncates, so a shorter file leaves no tail of the one written before it.
    void writeBytes(const std::vector<uint8_t>& bytes) const {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    bool fileExists() const { return std::ifstream(path).good(); }

    int registrySize() const {
        int n = 0;
        for (Array* a = kernel->arrayRoot; a; a = a->next) ++n;
        return n;
    }

    std::string path;
};

// Appends the lowest byte first. The shifts are done on the unsigned value, so negative counts are
// well defined: -2 becomes FE FF FF FF.
void putInt(std::vector<uint8_t>& out, int32_t value) {
    const uint32_t u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

// Stores the bit pattern, not a converted number: 1.0f is 0x3F800000 and goes out as 00 00 80 3F.
void putFloat(std::vector<uint8_t>& out, float value) {
    int32_t bits;
    std::memcpy(&bits, &value, 4);
    putInt(out, bits);
}

// The values must already be in column order. The counts are not compared with the number of
// values, which lets BadFilesYieldNoArrayAndLeaveTheRegistryAlone build contradictory files.
std::vector<uint8_t> arrayFile(int32_t h, int32_t n, const std::vector<float>& values) {
    std::vector<uint8_t> bytes;
    putInt(bytes, h);
    putInt(bytes, n);
    for (float v : values) putFloat(bytes, v);
    return bytes;
}

TEST_F(ArrayFileTest, ThreeByTwoIsStoredColumnByColumn) {
    Array* a = kernel->createArray(3, 2);
    ASSERT_TRUE(writeAllFloats(a, {1, 2, 3, 4, 5, 6}));
    kernel->writeArrayFile(path.c_str(), a);
    // The rows are 1 2 3 and 4 5 6, so the columns are (1,4), (2,5) and (3,6), after a header of
    // height 2 and 3 floats per row.
    EXPECT_EQ(fileBytes(), arrayFile(2, 3, {1, 4, 2, 5, 3, 6}));

    Array* back = kernel->readArrayFile(path.c_str(), Float32x1);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->width, 3);
    EXPECT_EQ(back->height, 2);
    EXPECT_EQ(readFloats(back), std::vector<float>({1, 2, 3, 4, 5, 6}));
}

TEST_F(ArrayFileTest, TwoChannelArrayAndItsReadingsByFormat) {
    Array* a = kernel->createArray2(2, 1, false);
    ASSERT_TRUE(writeAllFloats(a, {1, 2, 3, 4}));
    kernel->writeArrayFile(path.c_str(), a);
    // The second count covers channels as well: 2 elements of 2 channels make 4 floats per row.
    EXPECT_EQ(fileBytes(), arrayFile(1, 4, {1, 2, 3, 4}));

    auto* two = static_cast<GpuArray*>(kernel->readArrayFile(path.c_str(), Float32x2));
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->format(), Float32x2);
    EXPECT_EQ(two->width, 2);
    EXPECT_EQ(two->height, 1);
    EXPECT_EQ(readAllFloats(two), std::vector<float>({1, 2, 3, 4}));
    EXPECT_NE(two->flags & GpuArray::HostNewer, 0) << "the next GPU use uploads";

    // The file does not record its channel count, so the same 4 floats become 4 elements of one
    // channel here.
    auto* one = static_cast<GpuArray*>(kernel->readArrayFile(path.c_str(), Float32x1));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->format(), Float32x1);
    EXPECT_EQ(one->width, 4);
    EXPECT_EQ(readFloats(one), std::vector<float>({1, 2, 3, 4}));

    // Four channels would need N to be a multiple of 4 per element: 4 floats are one
    // element of four channels.
    auto* four = static_cast<GpuArray*>(kernel->readArrayFile(path.c_str(), Float16x4));
    ASSERT_NE(four, nullptr);
    // Asking for the half-float format still gives an array of 32-bit floats.
    EXPECT_EQ(four->format(), Float32x4);
    EXPECT_EQ(four->width, 1);
}

TEST_F(ArrayFileTest, GpuWrittenArrayIsDownloadedFirst) {
    Array* a = kernel->createArray1(2, 3, true);
    // The fill happens on the GPU side, so the writer has to fetch the values before it has
    // anything to store. 3.5 is exact in 16 bits, which allows a byte comparison.
    a->fill(3.5f);
    kernel->writeArrayFile(path.c_str(), a);
    EXPECT_EQ(fileBytes(), arrayFile(3, 2, std::vector<float>(6, 3.5f)));
}

TEST_F(ArrayFileTest, ReadBackThenReduceSumsTheValues) {
    writeBytes(arrayFile(2, 3, {1, 4, 2, 5, 3, 6}));
    Array* a = kernel->readArrayFile(path.c_str(), Float32x1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(kernel->reduce(ReduceSum, a, nullptr), 21.0f);
}

TEST_F(ArrayFileTest, UnwritableArraysAndPathsWriteNothing) {
    Array* image = kernel->createImageArray(2, 2);
    kernel->writeArrayFile(path.c_str(), image);
    EXPECT_FALSE(fileExists()) << "Rgba8";
    Array* empty = kernel->createArray(0, 0);
    kernel->writeArrayFile(path.c_str(), empty);
    EXPECT_FALSE(fileExists()) << "no texture";

    // This array could be written, so only the paths are at fault below. Nothing is asserted
    // afterwards: the calls just have to return.
    Array* a = kernel->createArray(2, 2);
    a->fill(1.0f);
    kernel->writeArrayFile((::testing::TempDir() + "no-such-directory/file.raw").c_str(), a);
    kernel->writeArrayFile(::testing::TempDir().c_str(), a);  // a directory
    kernel->writeArrayFile(nullptr, a);
}

TEST_F(ArrayFileTest, BadFilesYieldNoArrayAndLeaveTheRegistryAlone) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> truncatedHeader = arrayFile(2, 3, {});
    // The header takes 8 bytes; 6 leave the second count with half of its own.
    truncatedHeader.resize(6);
    // The two negative counts multiply to 6, the number of values present, so a check of the
    // product alone would accept that file. The last file agrees with its header, leaving its
    // width of 1048576 as the only reason to refuse it.
    const Case cases[] = {
        {"empty file", {}},
        {"header cut short", truncatedHeader},
        {"fewer values than the counts", arrayFile(2, 3, {1, 2, 3, 4, 5})},
        {"more values than the counts", arrayFile(2, 3, {1, 2, 3, 4, 5, 6, 7})},
        {"zero height", arrayFile(0, 3, {})},
        {"zero records", arrayFile(2, 0, {})},
        {"negative height", arrayFile(-2, -3, {1, 2, 3, 4, 5, 6})},
        {"negative records", arrayFile(2, -3, {1, 2, 3, 4, 5, 6})},
        // 4 * H * N wraps to 16 in 32 bits, which would match the file's 16 value bytes.
        {"counts whose product overflows", arrayFile(2, 0x20000002, {1, 2, 3, 4})},
        {"largest counts", arrayFile(0x7fffffff, 0x7fffffff, {1})},
        {"wider than a texture", arrayFile(1, 1 << 20, std::vector<float>(1 << 20, 1.0f))},
    };
    // The head shows an array inserted in front, the size one linked in elsewhere, and the texture
    // count storage that outlived a failed read.
    Array* const head = kernel->arrayRoot;
    const int size = registrySize();
    const int textures = GpuOps::liveObjects().textures;
    for (const Case& c : cases) {
        writeBytes(c.bytes);
        EXPECT_EQ(kernel->readArrayFile(path.c_str(), Float32x1), nullptr) << c.name;
        EXPECT_EQ(kernel->arrayRoot, head) << c.name;
        EXPECT_EQ(registrySize(), size) << c.name;
        EXPECT_EQ(GpuOps::liveObjects().textures, textures) << c.name;
    }
    std::remove(path.c_str());
    EXPECT_EQ(kernel->readArrayFile(path.c_str(), Float32x1), nullptr) << "missing file";
    EXPECT_EQ(kernel->readArrayFile(nullptr, Float32x1), nullptr);
    EXPECT_EQ(registrySize(), size);
}

}  // namespace
