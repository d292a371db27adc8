// Takes an image with edits, then caps its own address space and offers a large input;
// afterwards the renderings must be byte-identical unless the input was taken.
//   memory_cap_probe CAP_MB STORAGE_BITS ldr WIDTH HEIGHT
//   memory_cap_probe CAP_MB STORAGE_BITS hdr PATH
// CAP_MB is added to the address space mapped when the cap is set. Prints one line
// "taken" or "refused"; exit code 0 when the previous image survived a refusal, or
// the input was taken and then edited and rendered; 1 when a refusal changed the
// previous image, 2 for bad arguments.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lumabrush.h"

namespace {

const int W = 64, H = 48;

std::vector<unsigned char> rendering(int format) {
    std::vector<unsigned char> out(size_t(W) * H * 4, 7);
    GetOutput(format, out.data());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    const long capMb = std::atol(argv[1]);
    const bool storage32 = std::atoi(argv[2]) == 32;
    const bool ldr = std::strcmp(argv[3], "ldr") == 0;
    if (InitLibrary() != 1) return 2;

    std::vector<unsigned char> image(size_t(W) * H * 4);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>((i * 29) % 253);
    SetInputLDRImage(FORMAT_LDR_INPUT, W, H, image.data());
    SetFloatParam(FLOAT_BAND_SCALE_MIN, 1.0f);
    SetFloatParam(FLOAT_BAND_SCALE_MAX, 8.0f);
    BrushAddToMask(BRUSH_PAINT, 20.5f, 20.5f, 9, 0.5f, 1.0f);
    BrushApplyMask(APPLY_INCREASE);
    BrushClearMask(MASK_COMMIT);
    BrushAddToMask(BRUSH_PAINT, 40.5f, 30.5f, 6, 0.5f, 1.0f);
    Process(0.0f);
    SetIntParam(INT_STORAGE_32BIT, storage32 ? 1 : 0);
    const std::vector<unsigned char> colour = rendering(FORMAT_COLOR), grey = rendering(FORMAT_GRAY);

    // The large input's pixels exist before the cap.
    std::vector<unsigned char> pixels;
    int w = 0, h = 0;
    if (ldr) {
        if (argc != 6) return 2;
        w = std::atoi(argv[4]);
        h = std::atoi(argv[5]);
        pixels.assign(size_t(w) * h * 4, 100);
        for (size_t i = 0; i < pixels.size(); i += 7) pixels[i] = static_cast<unsigned char>(i % 251);
    }
    unsigned long long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    struct rlimit cap;
    cap.rlim_cur = cap.rlim_max =
        static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + static_cast<unsigned long long>(capMb) * 1024 * 1024);
    if (setrlimit(RLIMIT_AS, &cap) != 0) return 2;

    bool taken = false;
    if (ldr) {
        SetInputLDRImage(FORMAT_LDR_INPUT, w, h, pixels.data());
        taken = GetIntParam(INT_IMAGE_WIDTH) == w;
    } else {
        taken = LoadInputHDR(argv[4]) == 1;
    }
    std::printf("%s\n", taken ? "taken" : "refused");
    std::fflush(stdout);
    if (taken) {
        const int tw = GetIntParam(INT_IMAGE_WIDTH), th = GetIntParam(INT_IMAGE_HEIGHT);
        BrushAddToMask(BRUSH_PAINT, tw / 2.0f, th / 2.0f, 40, 0.5f, 1.0f);
        BrushApplyMask(APPLY_INCREASE);
        Process(0.0f);
        if (ldr) {
            GetOutput(FORMAT_COLOR, pixels.data());
        }
        return 0;
    }
    Process(0.0f);
    const bool same = GetIntParam(INT_IMAGE_WIDTH) == W && rendering(FORMAT_COLOR) == colour &&
                      rendering(FORMAT_GRAY) == grey;
    return same ? 0 : 1;
}
