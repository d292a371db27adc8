// Fuzz target for the Radiance reader: arbitrary bytes as a whole file, through the
// header parse, the early size refusal the loader makes, and the pixel decode.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "imageio/rgbe_reader.h"

namespace {

// One anonymous in-memory regular file, rewritten for every input (the reader refuses
// anything but regular files, so no fmemopen).
int memoryFile() {
    static int fd = memfd_create("rgbe-fuzz", 0);
    if (fd < 0) abort();
    return fd;
}

void check(bool condition) {
    if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = memoryFile();
    check(ftruncate(fd, 0) == 0);
    check(size == 0 || pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    int handle = dup(fd);
    check(handle >= 0 && lseek(handle, 0, SEEK_SET) == 0);
    FILE* file = fdopen(handle, "rb");
    check(file != nullptr);

    check(beginRgbeRead(file) == 0);
    check(rgbeRemainingBytes() == size);
    RgbeHeader header{};
    int result = readRgbeHeader(&header);
    check(result == 0 || result == 1 || result == 3 || result == 4);
    if (result == 0) {
        check(rgbeSizeIsValid(header.width, header.height));
        uint64_t left = rgbeRemainingBytes();
        check(left < size);
        // The loader refuses files too short for their size before allocating; that also
        // bounds the output here to a small multiple of the input.
        if (left >= rgbeMinimumPayloadBytes(header.width, header.height)) {
            size_t bytes = static_cast<size_t>(header.width) * static_cast<size_t>(header.height) * 4;
            std::vector<uint8_t> pixels(bytes);
            result = readRgbePixels(&header, pixels.data());
            check(result == 0 || result == 1 || result == 3);
            check(rgbeRemainingBytes() <= left);
        }
    }
    endRgbeRead();
    check(readByte() == -1);
    fclose(file);
    return 0;
}
