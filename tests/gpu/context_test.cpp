// The device's one-time set-up: its result, the extension report, the built-in
// programs, and a device that cannot be created.
#include <GL/glew.h>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/fresh_process.h"
#include "common/temp_dir.h"
#include "gpu/device_state.h"
#include "gpu/gpu_ops.h"

// Exercises set-up that a process gets only one chance at, so the code is split by how much
// isolation each check needs. Tests that call init() pass a lambda to expectInFreshProcess, and
// whatever init() reads (environment, CPU affinity, built-in sources) has to be changed inside
// that lambda before the call. The extension report needs no device: reportFor hands it made-up
// flags and reads the text back from a temporary stream. Devices that cannot be made are tried in
// a spawned probe program, whose altered environment, exit status and two output files carry the
// result.
extern char** environ;

namespace {

using namespace GpuOps;

// The tests of the set-up need the process-wide device untouched: they run in a
// fresh process of their own.

TEST(GpuInit, SecondCallReturnsFirstResultAndBuildsNothing) {
    expectInFreshProcess([] {
        EXPECT_FALSE(isInitialised());
        // A null texture here shows that calls made too early are refused instead of setting up
        // the device themselves; the ASSERT on init() that follows would otherwise prove less.
        EXPECT_EQ(createTexture(2, 2, FormatFloat32x1), nullptr) << "nothing works before init";
        ASSERT_TRUE(init(3));
        const unsigned int framebuffer = detail::device.framebuffer;
        const LiveObjects live = liveObjects();
        EXPECT_EQ(live.programs, 7);
        EXPECT_EQ(live.textures, 0);
        // The second call passes 0 where the first passed 3. The marker staying at 3, the same
        // framebuffer name and a program count still at 7 together show that it returned early and
        // rebuilt nothing.
        EXPECT_TRUE(init(0));
        EXPECT_EQ(detail::device.attemptMarker, 3);
        EXPECT_EQ(detail::device.framebuffer, framebuffer);
        EXPECT_EQ(liveObjects().programs, 7);
        // Asks OpenGL itself, because the stored framebuffer name could be unchanged while
        // something else is bound.
        GLint bound = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
        EXPECT_EQ(static_cast<unsigned int>(bound), framebuffer);
        EXPECT_GT(maxTextureSize(), 4000);
        EXPECT_STRNE(rendererName(), "");
    });
}

// The software renderer's own threads, named "llvmpipe-<n>", in this process.
int rasteriserThreadsRunning() {
    // Counts by listing this process's threads and comparing the start of each name. Gives -1 if
    // the list cannot be opened, which no real count can equal, so the comparison in the test
    // fails instead of passing on 0.
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        // A thread may end between the listing and this read; getline then fails and the thread is
        // not counted.
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line.rfind("llvmpipe-", 0) == 0) ++count;
    }
    closedir(tasks);
    return count;
}

// LP_NUM_THREADS (capped), or the CPUs the process may run on: a process limited to
// some CPUs (taskset, a container's CPU set) runs fewer threads than the machine has.
TEST(GpuInit, RasteriserThreadsAreThoseTheSoftwareRendererRuns) {
    // The 40 case expects the cap of 32, and the one-CPU case expects 0, meaning no separate
    // rasteriser thread at all. An expected value of -1 leaves only the comparison with the
    // threads counted in /proc.
    const struct {
        const char* name;
        const char* threads;  // LP_NUM_THREADS, or "" for unset
        int cpus;             // CPUs to limit the process to first, or 0 for all it may use
        int expected;         // -1: whatever the renderer runs
    } cases[] = {
        {"LP_NUM_THREADS=3", "3", 0, 3},
        {"LP_NUM_THREADS=40, above the renderer's most", "40", 0, 32},
        {"unset", "", 0, -1},
        {"unset, two CPUs", "", 2, 2},
        {"unset, one CPU", "", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own process because the thread count is settled when the device is
        // made. Capturing c by reference is fine: the body runs within this iteration.
        expectInFreshProcess([&c] {
            if (*c.threads)
                setenv("LP_NUM_THREADS", c.threads, 1);
            else
                unsetenv("LP_NUM_THREADS");
            if (c.cpus > 0) {
                cpu_set_t mine, limited;
                ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
                // Returns from the lambda only. A skip is not a failed result, so the copy exits
                // with 0 and this case passes in the parent instead of being shown as skipped.
                if (CPU_COUNT(&mine) < c.cpus) GTEST_SKIP() << "fewer CPUs than the case needs";
                CPU_ZERO(&limited);
                // Picks from the CPUs already allowed, since the process may not own CPU 0. With
                // CPUs 4, 5 and 6 allowed and a limit of 2, the new set is 4 and 5.
                for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < c.cpus; ++cpu)
                    if (CPU_ISSET(cpu, &mine)) {
                        CPU_SET(cpu, &limited);
                        ++taken;
                    }
                ASSERT_EQ(sched_setaffinity(0, sizeof limited, &limited), 0);
            }
            EXPECT_EQ(rasteriserThreads(), 0) << "no device yet";
            ASSERT_TRUE(init(0));
            // On another renderer the count must be 0, and the expected values of the table do not
            // apply.
            if (!std::strstr(rendererName(), "llvmpipe")) {
                EXPECT_EQ(rasteriserThreads(), 0);
                return;
            }
            EXPECT_EQ(rasteriserThreads(), rasteriserThreadsRunning());
            if (c.expected >= 0) {
                EXPECT_EQ(rasteriserThreads(), c.expected);
            }
        });
    }
}

TEST(GpuInit, BuiltInsLeaveNoTrackedProgramAndCopyActive) {
    expectInFreshProcess([] {
        ASSERT_TRUE(init(0));
        // The tracked program and OpenGL's own differ on purpose here: tracking says none, while
        // the copy program is still active from the build. The two use calls below must then bring
        // the tracked one into line.
        EXPECT_EQ(currentProgram(), nullptr);
        GLint active = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &active);
        ASSERT_NE(detail::device.builtins[detail::BuiltinCopy], nullptr);
        EXPECT_EQ(static_cast<GLuint>(active), detail::device.builtins[detail::BuiltinCopy]->program);
        for (int i = 0; i < detail::BuiltinCount; ++i) EXPECT_NE(detail::device.builtins[i], nullptr) << i;
        // OpenGL gives -1 for a uniform that the linked program does not have, so these catch a
        // name that no longer matches the shader source.
        EXPECT_NE(detail::device.locations[detail::BuiltinFill].value, -1);
        EXPECT_NE(detail::device.locations[detail::BuiltinDot].array1, -1);
        EXPECT_NE(detail::device.locations[detail::BuiltinSum].sourceSize, -1);
        useFillProgram();
        EXPECT_EQ(currentProgram(), detail::device.builtins[detail::BuiltinFill]);
        useCopyProgram();
        EXPECT_EQ(currentProgram(), detail::device.builtins[detail::BuiltinCopy]);
    });
}

TEST(GpuInit, BrokenBuiltInFailsInitAndLeavesNothing) {
    expectInFreshProcess([] {
        // A copy of the pointer table, so that one entry can be broken without touching the
        // defaults. It is local to the lambda, so builtinSources must not point to it after the
        // lambda ends.
        const char* sources[detail::BuiltinCount];
        for (int i = 0; i < detail::BuiltinCount; ++i) sources[i] = detail::defaultBuiltinSources[i];
        sources[detail::BuiltinExtremum] = "void main() { broken }";
        detail::builtinSources = sources;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(init(0));
        const std::string err = testing::internal::GetCapturedStderr();
        // Restored before init() is called again: with good sources in place, the second failure
        // can only come from the remembered result, not from the broken shader.
        detail::builtinSources = detail::defaultBuiltinSources;
        EXPECT_NE(err.find("GLSL program compiler error:\nvoid main() { broken }\n"), std::string::npos) << err;
        EXPECT_FALSE(isInitialised());
        EXPECT_FALSE(init(0)) << "no retry";
        EXPECT_EQ(liveObjects().programs, 0) << "the programs built before the failure are gone";
        for (int i = 0; i < detail::BuiltinCount; ++i) EXPECT_EQ(detail::device.builtins[i], nullptr) << i;
        EXPECT_EQ(createTexture(2, 2, FormatFloat32x1), nullptr);
        useFillProgram();
        EXPECT_EQ(currentProgram(), nullptr);
    });
}

// Runs the report on the given flags and returns the text it wrote; its return value goes out
// through written.
std::string reportFor(const bool present[detail::extensionCount], bool* written) {
    FILE* stream = std::tmpfile();
    *written = detail::reportMissingExtensions(present, stream);
    // C requires a repositioning between writing and reading the same stream, and the reading has
    // to start at the first byte.
    std::rewind(stream);
    std::string text;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
    std::fclose(stream);
    return text;
}

TEST(GpuExtensionReport, AllPresentWritesNothing) {
    const bool all[detail::extensionCount] = {true, true, true, true, true, true, true};
    bool written = true;
    EXPECT_EQ(reportFor(all, &written), "");
    EXPECT_FALSE(written);
}

TEST(GpuExtensionReport, AnyMissingListsAllSevenInOrder) {
    struct Case {
        bool present[detail::extensionCount];
        const char* flags;  // the seven digits expected
    };
    // One flag missing at the start, in the middle and at the end, then all of them, so that an
    // index slip at either end shows.
    const Case cases[] = {
        {{false, true, true, true, true, true, true}, "0111111"},
        {{true, true, true, true, false, true, true}, "1111011"},
        {{true, true, true, true, true, true, false}, "1111110"},
        {{false, false, false, false, false, false, false}, "0000000"},
    };
    for (const Case& c : cases) {
        bool written = false;
        const std::string report = reportFor(c.present, &written);
        EXPECT_TRUE(written);
        std::string expected = "GpuOps::init(): missing extensions:\n";
        const char* names[] = {"EXT_framebuffer_object", "ARB_texture_rectangle", "ARB_texture_float",
                               "ARB_fragment_shader",    "ARB_vertex_shader",     "ARB_shader_objects",
                               "ARB_draw_buffers"};
        // Present extensions are listed too, with a 1. For "1111011" the fifth line reads
        // "ARB_vertex_shader: 0" and the other six end in 1.
        for (int i = 0; i < detail::extensionCount; ++i)
            expected += std::string(names[i]) + ": " + c.flags[i] + "\n";
        EXPECT_EQ(report, expected) << c.flags;
    }
}

// A file that cannot be opened reads as an empty string, which the checks on the probe's output
// then reject.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A device that cannot be made, or that lacks what the device layer needs, seen from
// a probe process started with one environment setting: init() must fail with one
// diagnostic line naming the cause, and every later call must do nothing.
struct FailedDevice {
    const char* name;
    const char* setting;   // NAME=value put in the probe's environment
    const char* expected;  // text the diagnostic line holds
};
// gtest finds this by argument-dependent lookup and prints the case name instead of the raw bytes
// of the struct.
void PrintTo(const FailedDevice& c, std::ostream* os) { *os << c.name; }

class GpuInitFails : public testing::TestWithParam<FailedDevice> {};

TEST_P(GpuInitFails, WithOneLineAndEveryCallDoesNothing) {
    const FailedDevice& c = GetParam();
    const testsupport::TempDir& dir = testsupport::processTempDir();
    const std::string outPath = dir.file(std::string("gpu_probe_out_") + c.name + ".txt");
    const std::string errPath = dir.file(std::string("gpu_probe_err_") + c.name + ".txt");
    const std::string setting = c.setting;
    // Keeps the "=", so "MESA_GL_VERSION_OVERRIDE=" matches that variable alone and not a longer
    // name that begins the same way.
    const std::string settingName = setting.substr(0, setting.find('=') + 1);
    std::vector<std::string> env;
    // Drops an inherited value of the same variable; with two entries of one name, the probe might
    // see the old one.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind(settingName, 0) != 0) env.emplace_back(*e);
    env.emplace_back(setting);
    std::vector<char*> envp;
    // Pointers are taken only once env is complete, because a later emplace_back could move the
    // strings and leave them dangling. env must also outlive the spawn.
    for (auto& s : env) envp.push_back(&s[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // An array and not a literal pointer, as argv takes non-const char pointers.
    char probe[] = GPU_FAILED_DEVICE_PROBE;
    char* argv[] = {probe, nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number directly, and 0 on success.
    ASSERT_EQ(posix_spawn(&pid, probe, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // Waiting comes before the files are read, so the probe has finished writing them.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    const std::string out = readFile(outPath), err = readFile(errPath);
    ASSERT_TRUE(WIFEXITED(status)) << "the probe crashed; stderr:\n" << err;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("done\n"), std::string::npos) << out;
    ASSERT_EQ(err.rfind("GpuOps::init(): ", 0), 0u) << "stderr:\n" << err;
    const size_t end = err.find('\n');
    // The prefix checked above is 16 characters long, so a newline at index 16 would mean an empty
    // message. If there is no newline, end is npos and passes here, but end + 1 wraps to 0 and the
    // size check below fails.
    EXPECT_GT(end, 16u) << "the diagnostic says what failed";
    EXPECT_EQ(end + 1, err.size()) << "one diagnostic line: " << err;
    EXPECT_NE(err.find(c.expected), std::string::npos) << err;
    // Reached only when no ASSERT above has returned; otherwise the files stay until the process's
    // temporary folder is removed.
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
}

// The last argument names each test after its case. gtest allows only letters, digits and
// underscores there, and the same name goes into the output file names.
INSTANTIATE_TEST_SUITE_P(
    Devices, GpuInitFails,
    testing::Values(
        // No EGL vendor at all: no display can be had.
        FailedDevice{"NoEglVendor", "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json", "EGL"},
        // A context below OpenGL 2.0 still reports the seven extensions, but has
        // none of the 2.0 entry points the programs are built with.
        FailedDevice{"OpenGL11", "MESA_GL_VERSION_OVERRIDE=1.1", "entry points glActiveTexture, glAttachShader"},
        // Without ARB_texture_rg there is no single-channel float storage (Mesa then
        // offers GLSL 1.20 too, which the line also names).
        FailedDevice{"NoTextureRg", "MESA_EXTENSION_OVERRIDE=-GL_ARB_texture_rg",
                     "storage to draw into: R32F, RG32F, R16F, RG16F"}),
    [](const testing::TestParamInfo<FailedDevice>& info) { return std::string(info.param.name); });

}  // namespace
