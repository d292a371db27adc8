// Inputs offered under address-space caps (ulimit -v) of several sizes, each in a
// probe process that caps itself after taking an edited image: too large an input is
// refused with one line and the previous renderings stay byte-identical; one that fits
// is taken, edited and rendered. No cap crashes the host. (Not under the sanitizers,
// whose shadow memory needs more address space than any cap here leaves.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host.h"

extern char** environ;

using namespace rel;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A run-length Radiance file of one colour: a few hundred bytes a scanline however
// wide, so that a file declaring 10000 x 10000 pixels is 6.4 MB.
std::string uniformRadianceFile(const std::string& name, int width, int height) {
    Bytes pixels;
    for (int x = 0; x < width; ++x) pixels.insert(pixels.end(), {140, 128, 100, 129});
    const Bytes line = radiance::encodeScanline(pixels.data(), width);
    Bytes payload;
    payload.reserve(line.size() * size_t(height));
    for (int y = 0; y < height; ++y) payload.insert(payload.end(), line.begin(), line.end());
    return writeFile(name, radiance::fileWithResolution("-Y " + std::to_string(height) + " +X " + std::to_string(width),
                                                        payload));
}

struct Cap {
    const char* name;
    long capMb;
    int storageBits;
    int width, height;  // an 8-bit input; 0 x 0: the 10000 x 10000 Radiance file
    const char* expect;  // "refused", "taken", or "either"
};
void PrintTo(const Cap& c, std::ostream* os) { *os << c.name; }

class MemoryCaps : public testing::TestWithParam<Cap> {};

TEST_P(MemoryCaps, RefusedCleanlyOrTaken) {
    if (sanitized) GTEST_SKIP() << "address-space caps do not apply under a sanitizer";
    const Cap& c = GetParam();
    std::string file;
    if (c.width == 0) file = uniformRadianceFile("cap_10000.hdr", 10000, 10000);
    const std::string outPath = tempPath(std::string("cap_out_") + c.name), errPath = tempPath(std::string("cap_err_") + c.name);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {MEMORY_CAP_PROBE, std::to_string(c.capMb), std::to_string(c.storageBits)};
    if (c.width == 0) {
        args.push_back("hdr");
        args.push_back(file);
    } else {
        args.push_back("ldr");
        args.push_back(std::to_string(c.width));
        args.push_back(std::to_string(c.height));
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string out = readAll(outPath), err = readAll(errPath);
    ASSERT_TRUE(WIFEXITED(status)) << "the probe died (signal " << WTERMSIG(status) << "); stderr:\n" << err;
    ASSERT_EQ(WEXITSTATUS(status), 0) << "a refusal changed the previous image (1) or bad arguments (2); stderr:\n"
                                      << err;
    const bool refused = out == "refused\n";
    ASSERT_TRUE(refused || out == "taken\n") << out;
    if (std::string(c.expect) != "either") {
        EXPECT_EQ(out, std::string(c.expect) + "\n") << err;
    }
    if (refused) {
        // One line, saying so, with the figure it needs.
        std::istringstream in(err);
        int refusals = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find("input refused") != std::string::npos) {
                ++refusals;
                EXPECT_NE(line.find("out of memory"), std::string::npos) << line;
                EXPECT_NE(line.find("needs about"), std::string::npos) << line;
            }
        EXPECT_EQ(refusals, 1) << err;
    }
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    if (!file.empty()) std::remove(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Caps, MemoryCaps,
    testing::Values(
        // The 6.4 MB file declaring 10000 x 10000 pixels under ulimit -v 8000000.
        Cap{"Radiance10000Under8GB", 7812, 16, 0, 0, "refused"},
        // 2000 x 1500: about 393 MB at 16-bit storage, 741 MB at 32-bit.
        Cap{"Ldr3MpUnder64MB", 64, 16, 2000, 1500, "refused"},
        Cap{"Ldr3MpUnder300MB", 300, 16, 2000, 1500, "refused"},
        Cap{"Ldr3MpUnder480MB", 480, 16, 2000, 1500, "either"},
        Cap{"Ldr3MpUnder1GB", 1024, 16, 2000, 1500, "taken"},
        Cap{"Ldr3Mp32BitUnder600MB", 600, 32, 2000, 1500, "refused"},
        Cap{"Ldr3Mp32BitUnder860MB", 860, 32, 2000, 1500, "either"}),
    [](const testing::TestParamInfo<Cap>& info) { return std::string(info.param.name); });

}  // namespace
