// mksample: writes the project's bundled sample, a synthetic HDR interior, as a
// run-length encoded Radiance file.
//   mksample OUT.hdr [WIDTH HEIGHT]      (default 768 x 512)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/radiance_writer.h"
#include "scene.h"

namespace {

bool parseSide(const char* text, int& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // Empty text gives 0 and an overflowing number gives the limit of long, so both fail the range
    // test; "12x" fails because end stops at the x. out is written only on success.
    if (*end != '\0' || v < 8 || v > 8192) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int width = 768, height = 512;
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: mksample OUT.hdr [WIDTH HEIGHT]\n");
        return 2;
    }
    if (argc == 4 && (!parseSide(argv[2], width) || !parseSide(argv[3], height))) {
        std::fprintf(stderr, "mksample: WIDTH and HEIGHT must be whole numbers from 8 to 8192\n");
        return 2;
    }
    const std::string path = argv[1];
    // The picture is built under a temporary name beside the target, so a failed run leaves an
    // earlier OUT.hdr as it was.
    const std::string temp = path + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "mksample: cannot create %s: %s\n", temp.c_str(), std::strerror(errno));
        return 1;
    }
    const bool ok = radiance::write(f, mksample::renderScene(width, height), width, height,
                                    "# lumabrush sample: a synthetic interior with a sunlit window\n");
    // fclose stands first so that the file is closed whatever ok says, and so that an error in
    // flushing the last buffer is noticed before the rename.
    if (std::fclose(f) != 0 || !ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "mksample: cannot write %s\n", path.c_str());
        std::remove(temp.c_str());
        return 1;
    }
    return 0;
}
