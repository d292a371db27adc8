// What init() checks of a context is what the code uses: every function the device
// layer calls through GLEW is in the checked list, and no program of the system asks
// for a shading-language version above the one init() requires. Also: the calling
// thread must hold the context.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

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

std::set<std::string> checkedEntryPoints() {
    std::set<std::string> names;
    for (int i = 0; const char* name = GpuOps::detail::entryPointName(i); ++i) names.insert(name);
    return names;
}

TEST(DeviceRequirements, EveryGlewFunctionTheDeviceLayerCallsIsChecked) {
    // Tested for before each use instead: its absence only costs speed.
    const std::set<std::string> optional = {"glClearTexSubImage"};
    const std::set<std::string> checked = checkedEntryPoints();
    ASSERT_GT(checked.size(), 20u);
    const std::regex call(R"(\b(gl[A-Z]\w*)\s*\()");
    int glewCalls = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(LUMABRUSH_SOURCE_DIR) / "src" / "gpu")) {
        const std::string text = readText(entry.path());
        for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
            const std::string name = (*it)[1];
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
    const std::regex version(R"(#version\s+(\d+))");
    int seen = 0;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(LUMABRUSH_SOURCE_DIR) / "src")) {
        if (!entry.is_regular_file()) continue;
        const std::string text = readText(entry.path());
        for (std::sregex_iterator it(text.begin(), text.end(), version), end; it != end; ++it) {
            ++seen;
            EXPECT_LE(std::stoi((*it)[1]), GpuOps::requiredGlslVersion) << entry.path();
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
