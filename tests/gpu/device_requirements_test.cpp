// What init() checks of a context is what the code uses: every function the device
// layer calls through GLEW is in the checked list, and no program of the system asks
// for a shading-language version above the one init() requires. Also: the calling
// thread must hold the context.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cctype>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gpu/device_state.h"
#include "gpu/gpu_fixture.h"
#include "gpu/gpu_ops.h"

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool wordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The names called in a text: gl followed by a capital, then word characters, then
// "(" after optional spaces.
std::vector<std::string> glCalls(const std::string& text) {
    std::vector<std::string> names;
    for (size_t at = text.find("gl"); at != std::string::npos; at = text.find("gl", at + 1)) {
        if ((at > 0 && wordChar(text[at - 1])) || at + 2 >= text.size() || !std::isupper(static_cast<unsigned char>(text[at + 2])))
            continue;
        size_t end = at + 2;
        while (end < text.size() && wordChar(text[end])) ++end;
        size_t open = end;
        while (open < text.size() && text[open] == ' ') ++open;
        if (open < text.size() && text[open] == '(') names.push_back(text.substr(at, end - at));
    }
    return names;
}

// The numbers after each "#version" in a text.
std::vector<int> versionLines(const std::string& text) {
    std::vector<int> versions;
    const std::string key = "#version";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        size_t p = at + key.size();
        while (p < text.size() && text[p] == ' ') ++p;
        if (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p]))) versions.push_back(std::atoi(&text[p]));
    }
    return versions;
}

std::set<std::string> checkedEntryPoints() {
    std::set<std::string> names;
    for (int i = 0; const char* name = GpuOps::detail::entryPointName(i); ++i) names.insert(name);
    return names;
}

TEST(DeviceRequirements, EveryGlewFunctionTheDeviceLayerCallsIsChecked) {
    // Tested for before each use instead: its absence only costs speed.
    const std::set<std::string> optional = {"glClearTexSubImage", "glTexStorage2D", "glCopyImageSubData"};
    const std::set<std::string> checked = checkedEntryPoints();
    ASSERT_GT(checked.size(), 20u);
    int glewCalls = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(LUMABRUSH_SOURCE_DIR) / "src" / "gpu")) {
        for (const std::string& name : glCalls(readText(entry.path()))) {
            // GLEW loads a function into a variable named __glew plus the name
            // without "gl"; the OpenGL 1.1 functions have none.
            if (!dlsym(RTLD_DEFAULT, ("__glew" + name.substr(2)).c_str())) continue;
            ++glewCalls;
            EXPECT_TRUE(checked.count(name) || optional.count(name))
                << name << " in " << entry.path().filename() << " is not checked by init()";
        }
    }
    EXPECT_GT(glewCalls, 20);
    for (const std::string& name : checked)
        EXPECT_NE(dlsym(RTLD_DEFAULT, ("__glew" + name.substr(2)).c_str()), nullptr) << name;
}

TEST(DeviceRequirements, NoProgramAsksForMoreThanTheRequiredGlslVersion) {
    int seen = 0;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(LUMABRUSH_SOURCE_DIR) / "src")) {
        if (!entry.is_regular_file()) continue;
        for (int version : versionLines(readText(entry.path()))) {
            ++seen;
            EXPECT_LE(version, GpuOps::requiredGlslVersion) << entry.path();
        }
    }
    EXPECT_GT(seen, 0) << "the test found no #version line to check";
}

class DeviceThread : public GpuTest {};

TEST_F(DeviceThread, OnlyTheThreadThatMadeTheContextMayUseIt) {
    EXPECT_EQ(GpuOps::callerCannotUseDevice(), nullptr);
    std::string elsewhere;
    std::thread([&] {
        const char* reason = GpuOps::callerCannotUseDevice();
        elsewhere = reason ? reason : "";
    }).join();
    EXPECT_NE(elsewhere.find("does not hold the OpenGL context"), std::string::npos) << elsewhere;
}

}  // namespace
