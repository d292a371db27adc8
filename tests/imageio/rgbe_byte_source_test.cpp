// The buffered byte source: opening checks, blocks, lines, exact reads, closing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "imageio/rgbe_files.h"

using namespace rgbe_test;

namespace {

// Exercises a buffered byte source whose open file is state shared by free functions:
// beginRgbeRead attaches a FILE*, the read calls draw from it without a handle, and endRgbeRead
// detaches it. The helper defined first is the common check for the closed state, used before a
// begin, after a refused one and after an end. Because that state outlives a single test, each
// test that begins successfully also ends the read or has a refused begin close it.
void expectAllReadsFail() {
    char line[16] = "x";
    unsigned char buf[4];
    RgbeHeader h{};
    uint8_t out[64];
    // An 8 x 1 image needs 32 bytes, which fit in out, so the pixel call has a plausible size and
    // its failure comes from the closed source.
    h.width = 8;
    h.height = 1;
    EXPECT_EQ(readByte(), -1);
    EXPECT_EQ(readLine(line, sizeof line), nullptr);
    EXPECT_EQ(readExact(buf, 4), -1);
    EXPECT_EQ(readRgbeHeader(&h), 1);
    EXPECT_EQ(readRgbePixels(&h, out), 1);
    EXPECT_EQ(rgbeRemainingBytes(), 0u);
}

TEST(RgbeByteSource, ClosedAtStart) { expectAllReadsFail(); }

TEST(RgbeByteSource, RefusesNonRegularFiles) {
    TempDir dir;
    FILE* d = std::fopen(dir.path().c_str(), "rb");
    ASSERT_NE(d, nullptr) << "fopen of a folder for reading";
    EXPECT_EQ(beginRgbeRead(d), -1);
    expectAllReadsFail();
    std::fclose(d);

    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Without O_NONBLOCK, opening a FIFO for reading would block until some process opened it for
    // writing.
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // The stream takes over fd, so the fclose below also closes the descriptor.
    FILE* f = fdopen(fd, "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(beginRgbeRead(f), -1);
    expectAllReadsFail();
    std::fclose(f);

    // A device that seeks like an empty file.
    FILE* zero = std::fopen("/dev/zero", "rb");
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(beginRgbeRead(zero), -1);
    expectAllReadsFail();
    std::fclose(zero);

    EXPECT_EQ(beginRgbeRead(nullptr), -1);
}

// A failed begin after a successful one leaves nothing of the first file readable.
TEST(RgbeByteSource, FailedBeginClosesThePreviousFile) {
    TempDir dir;
    FILE* good = std::fopen(dir.write("a", std::string("#?RADIANCE\n")).c_str(), "rb");
    ASSERT_EQ(beginRgbeRead(good), 0);
    EXPECT_EQ(readByte(), '#');
    FILE* folder = std::fopen(dir.path().c_str(), "rb");
    EXPECT_EQ(beginRgbeRead(folder), -1);
    // Ten of the eleven bytes in the first file are still unread here, so a remaining count of 0
    // shows that the refused begin dropped them.
    expectAllReadsFail();
    std::fclose(folder);
    std::fclose(good);
}

// Remaining lengths beyond INT_MAX are refused; a start position near the end of a
// large (sparse) file is accepted.
TEST(RgbeByteSource, RemainingLengthMustFitAnInt) {
    TempDir dir;
    std::string path = dir.file("big");
    int fd = open(path.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    // The cast comes before the shift because 3 << 30 is 3221225472, which does not fit a 32-bit
    // int.
    const off_t size = static_cast<off_t>(3) << 30;
    if (ftruncate(fd, size) != 0) {
        close(fd);
        GTEST_SKIP() << "no sparse 3 GiB file possible here";
    }
    close(fd);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(beginRgbeRead(f), -1);
    expectAllReadsFail();
    // Seeks to 1073741824, which leaves 2147483648 bytes, one more than INT_MAX; the next seek
    // goes one byte further and leaves exactly INT_MAX.
    ASSERT_EQ(fseeko(f, size - INT_MAX - 1, SEEK_SET), 0);
    EXPECT_EQ(beginRgbeRead(f), -1) << "INT_MAX + 1 bytes left";
    ASSERT_EQ(fseeko(f, size - INT_MAX, SEEK_SET), 0);
    EXPECT_EQ(beginRgbeRead(f), 0) << "INT_MAX bytes left";
    EXPECT_EQ(rgbeRemainingBytes(), static_cast<uint64_t>(INT_MAX));
    EXPECT_EQ(ftello(f), size - INT_MAX) << "begin restores the position";
    // The unwritten part of a sparse file reads as zeros, and a zero byte must stay distinct from
    // the -1 that reports failure.
    EXPECT_EQ(readByte(), 0);
    endRgbeRead();
    std::fclose(f);
}

// Reading starts at the file's current position.
TEST(RgbeByteSource, StartsAtTheCurrentPosition) {
    TempDir dir;
    Bytes file;
    append(file, "junk before the image\n");
    size_t offset = file.size();
    append(file, radiance::header(8, 1));
    // Eight pixels of four bytes each. They do not start with the run-length marker bytes 2, 2, so
    // they must come back unchanged.
    Bytes px(32, 0x99);
    append(file, px);
    FILE* f = std::fopen(dir.write("at.hdr", file).c_str(), "rb");
    ASSERT_EQ(fseek(f, static_cast<long>(offset), SEEK_SET), 0);
    ASSERT_EQ(beginRgbeRead(f), 0);
    EXPECT_EQ(rgbeRemainingBytes(), file.size() - offset);
    RgbeHeader h{};
    ASSERT_EQ(readRgbeHeader(&h), 0);
    Bytes out(32);
    EXPECT_EQ(readRgbePixels(&h, out.data()), 0);
    EXPECT_EQ(out, px);
    endRgbeRead();
    std::fclose(f);
}

// Bytes, exact reads and lines across the boundary of two file-buffer blocks.
TEST(RgbeByteSource, ReadsAcrossBlocks) {
    TempDir dir;
    const size_t size = kRgbeFileBufferBytes + 1000;
    Bytes data(size);
    // i * 7 alone repeats every 256 bytes; mixing in i >> 9 makes positions 0 and 512 differ (0
    // and 1), so a block read twice or skipped is noticed.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9));
    // A line that straddles the block boundary.
    const size_t lineStart = kRgbeFileBufferBytes - 10;
    // The ten letters of "straddling" fill the end of the first block, and the remaining six
    // bytes, newline included, open the second.
    std::memcpy(&data[lineStart], "straddling line\n", 16);
    for (size_t i = lineStart - 6; i < lineStart - 1; ++i) data[i] = 'a';
    data[lineStart - 1] = '\n';
    FILE* f = std::fopen(dir.write("blocks", data).c_str(), "rb");
    ASSERT_EQ(beginRgbeRead(f), 0);

    EXPECT_EQ(readByte(), data[0]);
    // Together with the byte already read, this stops just before the five 'a' bytes at lineStart
    // - 6, so the next readLine starts on them.
    Bytes part(lineStart - 7);
    ASSERT_EQ(readExact(part.data(), static_cast<int>(part.size())), 0);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), data.begin() + 1));
    char line[64];
    ASSERT_NE(readLine(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "aaaaa\n");
    // Size 6 leaves room for five characters and the terminator; the rest of the line stays unread
    // for the next call, which crosses the block boundary.
    ASSERT_EQ(readLine(line, 6), line);
    EXPECT_STREQ(line, "strad") << "size - 1 bytes a piece";
    ASSERT_EQ(readLine(line, sizeof line), line);
    EXPECT_STREQ(line, "dling line\n");
    EXPECT_EQ(readLine(line, 1), line);
    EXPECT_STREQ(line, "") << "size 1 reads nothing";
    // The 16-byte line is now fully used, which leaves 994 bytes. The size 1 call must not have
    // taken any of them.
    size_t consumed = lineStart + 16;
    EXPECT_EQ(rgbeRemainingBytes(), size - consumed);

    Bytes rest(size - consumed);
    ASSERT_EQ(readExact(rest.data(), static_cast<int>(rest.size())), 0);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), data.begin() + static_cast<long>(consumed)));
    EXPECT_EQ(readByte(), -1);
    EXPECT_EQ(readExact(rest.data(), 0), 0) << "nothing wanted";
    EXPECT_EQ(readExact(rest.data(), 1), -1);
    endRgbeRead();
    expectAllReadsFail();
    std::fclose(f);
}

// An exact read that runs past the end keeps what it copied; a line cut off by the end
// of the file is lost.
TEST(RgbeByteSource, ShortReads) {
    TempDir dir;
    FILE* f = std::fopen(dir.write("short", std::string("abcdef")).c_str(), "rb");
    ASSERT_EQ(beginRgbeRead(f), 0);
    char buf[8] = {};
    // Six of the eight bytes exist. The call fails but still uses them up, so the readByte that
    // follows finds nothing.
    EXPECT_EQ(readExact(buf, 8), -1);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    EXPECT_EQ(readByte(), -1);
    endRgbeRead();
    std::fclose(f);

    f = std::fopen(dir.write("noline", std::string("no newline")).c_str(), "rb");
    ASSERT_EQ(beginRgbeRead(f), 0);
    char line[64];
    // The ten characters would fit in line, so the failure comes from reaching the end of the file
    // before a newline.
    EXPECT_EQ(readLine(line, sizeof line), nullptr);
    EXPECT_EQ(readLine(line, 0), nullptr);
    endRgbeRead();
    std::fclose(f);
}

}  // namespace
