// Loads the library with dlopen, initialises it, edits and renders one image and
// unloads it with dlclose, as many times as asked; after each cycle prints one line
// "cycle N rss_kb R threads T loaded L" (L: whether the library is still mapped after
// dlclose). Exit code 0 when every cycle worked, 1 otherwise.
//   dlopen_cycles_probe LIBRARY CYCLES
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/process_status.h"

namespace {

template <typename F>
F symbol(void* library, const char* name) {
    return reinterpret_cast<F>(dlsym(library, name));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const char* path = argv[1];
    const int cycles = std::atoi(argv[2]);
    const int w = 96, h = 64;
    std::vector<unsigned char> pixels(size_t(w) * h * 4), out(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>((i * 37) % 251);
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            std::printf("dlopen failed: %s\n", dlerror());
            return 1;
        }
        auto init = symbol<int (*)()>(library, "InitLibrary");
        auto setInput = symbol<void (*)(int, int, int, const void*)>(library, "SetInputLDRImage");
        auto paint = symbol<void (*)(int, float, float, int, float, float)>(library, "BrushAddToMask");
        auto apply = symbol<void (*)(int)>(library, "BrushApplyMask");
        auto process = symbol<unsigned char (*)(float)>(library, "Process");
        auto output = symbol<void (*)(int, void*)>(library, "GetOutput");
        auto width = symbol<int (*)(int)>(library, "GetIntParam");
        if (!init || !setInput || !paint || !apply || !process || !output || !width || init() != 1) {
            std::printf("cycle %d: the library did not initialise\n", cycle);
            return 1;
        }
        setInput(0x3002, w, h, pixels.data());
        paint(0x4100, 40.5f, 30.5f, 12, 0.5f, 1.0f);
        apply(0x4000);
        process(0.0f);
        output(0x3000, out.data());
        if (width(0x1000) != w) {
            std::printf("cycle %d: the input was not taken\n", cycle);
            return 1;
        }
        dlclose(library);
        void* still = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (still) dlclose(still);
        std::printf("cycle %d rss_kb %ld threads %ld loaded %d\n", cycle, testsupport::processStatus("VmRSS"),
                    testsupport::processStatus("Threads"), still ? 1 : 0);
        std::fflush(stdout);
    }
    return 0;
}
