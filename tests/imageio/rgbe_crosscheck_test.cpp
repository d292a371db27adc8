// Cross-checks against an independent decoder (stb_image): the sample photographs, and
// images written at test time by independent Radiance writers (ImageMagick, pfstools,
// OpenImageIO). Our RGBE bytes, turned into floats with stb's own conversion, must equal
// stb's floats exactly.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "imageio/rgbe_files.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_HDR
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

using namespace rgbe_test;

namespace {

// stb's conversion of one RGBE pixel to three floats.
void stbConvert(const uint8_t* rgbe, float* out) {
    if (rgbe[3] != 0) {
        float f1 = static_cast<float>(std::ldexp(1.0f, rgbe[3] - (128 + 8)));
        for (int c = 0; c < 3; ++c) out[c] = rgbe[c] * f1;
    } else {
        out[0] = out[1] = out[2] = 0.0f;
    }
}

// Decodes path with our reader and with stb and requires identical floats.
void expectSameAsStb(const std::string& path, int expectWidth = 0, int expectHeight = 0) {
    SCOPED_TRACE(path);
    Decoded d = decodeFile(path);
    ASSERT_EQ(d.begin, 0);
    ASSERT_EQ(d.header, 0);
    ASSERT_EQ(d.pixels, 0);
    if (expectWidth) {
        EXPECT_EQ(d.info.width, expectWidth);
        EXPECT_EQ(d.info.height, expectHeight);
    }
    int w = 0, h = 0, n = 0;
    float* ref = stbi_loadf(path.c_str(), &w, &h, &n, 3);
    ASSERT_NE(ref, nullptr) << stbi_failure_reason();
    ASSERT_EQ(w, d.info.width);
    ASSERT_EQ(h, d.info.height);
    size_t pixels = static_cast<size_t>(w) * h, mismatches = 0, first = 0;
    bool anyNonZero = false;
    for (size_t i = 0; i < pixels; ++i) {
        float ours[3];
        stbConvert(&d.px[i * 4], ours);
        if (std::memcmp(ours, ref + i * 3, sizeof ours) != 0 && mismatches++ == 0) first = i;
        anyNonZero = anyNonZero || ours[0] != 0.0f || ours[1] != 0.0f || ours[2] != 0.0f;
    }
    EXPECT_EQ(mismatches, 0u) << "first at pixel " << first % w << "," << first / w;
    EXPECT_TRUE(anyNonZero);
    stbi_image_free(ref);
}

TEST(RgbeCrossCheck, SamplePhotographs) {
    std::string dirPath = std::string(LUMABRUSH_SHARED_DIR) + "/samples";
    DIR* dir = opendir(dirPath.c_str());
    if (!dir) GTEST_SKIP() << "no sample folder at " << dirPath;
    std::vector<std::string> files;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".hdr") == 0) files.push_back(dirPath + "/" + name);
    }
    closedir(dir);
    if (files.empty()) GTEST_SKIP() << "no .hdr files in " << dirPath;
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
        // The file names carry the size: name_WxH.hdr.
        int w = 0, h = 0;
        size_t us = f.rfind('_');
        if (us != std::string::npos) std::sscanf(f.c_str() + us + 1, "%dx%d", &w, &h);
        expectSameAsStb(f, w, h);
    }
}

// --- independent writers ----------------------------------------------------------------

std::string findProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// A floating-point image with a wide range: dark and bright gradients, zeros, constant
// stretches and noise.
std::vector<float> testImage(int width, int height, unsigned seed) {
    std::vector<float> img(static_cast<size_t>(width) * height * 3);
    unsigned state = seed * 747796405u + 2891336453u;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float* p = &img[(static_cast<size_t>(y) * width + x) * 3];
            state = state * 1664525u + 1013904223u;
            float noise = static_cast<float>(state >> 8) / 16777216.0f;
            int region = (x / 23 + y / 3) % 4;
            float scale = std::pow(10.0f, static_cast<float>((x + 2 * y) % 11) - 5.0f);
            if (region == 0) {
                p[0] = p[1] = p[2] = 0.0f;
            } else if (region == 1) {
                p[0] = 0.75f; p[1] = 0.5f; p[2] = 0.25f;
            } else if (region == 2) {
                p[0] = scale * (x + 1) / width; p[1] = scale * 0.5f; p[2] = scale * (y + 1) / height;
            } else {
                p[0] = noise * scale; p[1] = (1.0f - noise) * 100.0f; p[2] = noise * noise * 3000.0f;
            }
        }
    return img;
}

// Portable float map: little-endian, rows bottom to top.
void writePfm(const std::string& path, const std::vector<float>& img, int width, int height) {
    std::ofstream out(path, std::ios::binary);
    out << "PF\n" << width << " " << height << "\n-1.0\n";
    for (int y = height - 1; y >= 0; --y)
        out.write(reinterpret_cast<const char*>(&img[static_cast<size_t>(y) * width * 3]),
                  static_cast<std::streamsize>(sizeof(float) * width * 3));
}

// True when the pixel data of the file starts with a run-length marker for width.
bool narrowRunLength(const std::string& path, int width) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    RgbeHeader h{};
    uint8_t marker[4] = {};
    bool found = beginRgbeRead(f) == 0 && readRgbeHeader(&h) == 0 && readExact(marker, 4) == 0 && marker[0] == 2 &&
                 marker[1] == 2 && ((marker[2] << 8) | marker[3]) == width;
    endRgbeRead();
    std::fclose(f);
    return found;
}

struct Writer {
    const char* name;
    std::vector<const char*> programs;  // first one found on PATH is used
    const char* command;                // %p program, %i input .pfm, %o output .hdr
};

void PrintTo(const Writer& writer, std::ostream* os) { *os << writer.name; }

std::string expand(std::string text, const std::string& program, const std::string& in, const std::string& out) {
    for (auto [key, value] : {std::make_pair("%p", program), std::make_pair("%i", in), std::make_pair("%o", out)}) {
        size_t at;
        while ((at = text.find(key)) != std::string::npos) text.replace(at, 2, "'" + value + "'");
    }
    return text;
}

class RgbeWriterCheck : public testing::TestWithParam<Writer> {};

TEST_P(RgbeWriterCheck, DecodesLikeStb) {
    const Writer& writer = GetParam();
    std::string program;
    for (const char* candidate : writer.programs)
        if (program.empty()) program = findProgram(candidate);
    if (program.empty()) GTEST_SKIP() << writer.name << " is not installed (scripts/install-deps installs it)";
    TempDir dir;
    const struct { int width, height; } sizes[] = {{300, 40}, {8, 5}, {5, 4}, {127, 3}, {128, 3}, {1000, 6}, {9000, 2}};
    for (auto s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        std::string in = dir.file("in.pfm"), out = dir.file("out.hdr"), log = dir.file("log.txt");
        writePfm(in, testImage(s.width, s.height, static_cast<unsigned>(s.width)), s.width, s.height);
        unlink(out.c_str());
        std::string cmd = expand(writer.command, program, in, out) + " >'" + log + "' 2>&1";
        int rc = std::system(cmd.c_str());
        std::ifstream logFile(log);
        std::string logText((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
        ASSERT_EQ(rc, 0) << cmd << "\n" << logText;
        struct stat info;
        ASSERT_EQ(stat(out.c_str(), &info), 0) << cmd << "\n" << logText;
        if (s.width < kRgbeMinRunLengthWidth && narrowRunLength(out, s.width)) {
            // Radiance readers read scanlines this narrow flat; a run-length scanline here
            // is the writer's departure from the format, and no two readers agree on it.
            std::printf("note: %s writes run-length scanlines %d pixels wide; not compared\n", writer.name, s.width);
            continue;
        }
        expectSameAsStb(out, s.width, s.height);
    }
}

// ImageMagick is looked up by its versioned names only: a plain "convert" on PATH may be
// something else.
INSTANTIATE_TEST_SUITE_P(Writers, RgbeWriterCheck,
                         testing::Values(Writer{"ImageMagick", {"magick", "convert-im6.q16", "convert-im6"}, "%p %i %o"},
                                         Writer{"pfstools", {"pfsoutrgbe"}, "pfsinpfm %i | %p %o"},
                                         Writer{"OpenImageIO", {"oiiotool"}, "%p %i -o %o"}),
                         [](const testing::TestParamInfo<Writer>& info) { return std::string(info.param.name); });

}  // namespace
