// The library across the life of its host process: calls from a thread that does not
// hold the context, a fork() child of an initialised process, and dlopen/dlclose
// cycles. Each is refused with a line or costs nothing; none hangs or crashes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "lumabrush.h"

extern char** environ;

using namespace rel;

namespace {

const int W = 64, H = 48;

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The calls that draw, from a thread without the context: each refused with a line
// that says so, the image and its rendering unchanged.
TEST(ProcessLifetime, CallsFromAThreadWithoutTheContextAreRefusedWithALine) {
    ASSERT_EQ(InitLibrary(), 1);
    const Bytes image = patternImage(W, H);
    SetInputLDRImage(FORMAT_LDR_INPUT, W, H, image.data());
    const View before = view();
    const std::string hdr = writeFile("other_thread.hdr", radiance::file(96, 64, rgbePattern(96, 64), true));
    const Bytes other = patternImage(80, 60, 3);

    const std::vector<float> floats(80 * 60 * 3, 0.5f);
    int loaded = -1, floatTaken = -1;
    Bytes out(size_t(W) * H * 4, 7);
    testing::internal::CaptureStderr();
    std::thread([&] {
        loaded = LoadInputHDR(hdr.c_str());
        floatTaken = SetInputHDRImage(FORMAT_HDR_RGB_F32, 80, 60, floats.data());
        SetInputLDRImage(FORMAT_LDR_INPUT, 80, 60, other.data());
        BrushAddToMask(BRUSH_PAINT, 20.5f, 20.5f, 8, 0.5f, 1.0f);
        Process(0.0f);
        GetOutput(FORMAT_COLOR, out.data());
        GetOutput(FORMAT_GRAY, out.data());
    }).join();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(floatTaken, 0);
    EXPECT_EQ(out, Bytes(out.size(), 7)) << "GetOutput wrote nothing";
    EXPECT_EQ(countOf(err, "does not hold the OpenGL context"), 6) << err;
    EXPECT_EQ(countOf(err, "\n"), 6) << "one line each:\n" << err;
    EXPECT_EQ(err.find("maximum texture size"), std::string::npos) << err;
    BrushClearMask(MASK_DISCARD);  // the point queued from the other thread
    EXPECT_TRUE(view() == before) << "the image and its rendering are as they were";
    std::remove(hdr.c_str());
}

// The child of a fork() after InitLibrary has the context's memory but not the
// driver's threads: every call that would draw is refused with a line instead of
// waiting for them, and InitLibrary reports 0. An alarm ends a child that hangs.
TEST(ProcessLifetime, AForkedChildRefusesGpuWorkInsteadOfHanging) {
    ASSERT_EQ(InitLibrary(), 1);
    const Bytes image = patternImage(W, H);
    SetInputLDRImage(FORMAT_LDR_INPUT, W, H, image.data());
    Process(0.0f);
    const View before = view();
    const std::string hdr = writeFile("forked.hdr", radiance::file(96, 64, rgbePattern(96, 64), true));
    const std::string errPath = tempPath("forked_child_err.txt");

    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(30);
        const int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 2) < 0) _exit(10);
        int failures = 0;
        if (InitLibrary() != 0) ++failures;
        if (LoadInputHDR(hdr.c_str()) != 0) ++failures;
        const Bytes other = patternImage(80, 60, 3);
        SetInputLDRImage(FORMAT_LDR_INPUT, 80, 60, other.data());
        const std::vector<float> floats(80 * 60 * 3, 0.5f);
        if (SetInputHDRImage(FORMAT_HDR_RGB_F32, 80, 60, floats.data()) != 0) ++failures;
        if (GetIntParam(INT_IMAGE_WIDTH) != W) ++failures;
        BrushAddToMask(BRUSH_PAINT, 20.5f, 20.5f, 8, 0.5f, 1.0f);
        BrushApplyMask(APPLY_INCREASE);
        Process(0.0f);
        Bytes out(size_t(W) * H * 4, 7);
        GetOutput(FORMAT_COLOR, out.data());
        if (out != Bytes(out.size(), 7)) ++failures;
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string err = readAll(errPath);
    ASSERT_TRUE(WIFEXITED(status)) << "the child hung or crashed (signal " << WTERMSIG(status) << "); stderr:\n"
                                   << err;
    EXPECT_EQ(WEXITSTATUS(status), 0) << err;
    EXPECT_EQ(countOf(err, "was forked after the OpenGL context was made"), 6) << err;
    EXPECT_EQ(countOf(err, "\n"), 6) << "one line each:\n" << err;
    EXPECT_TRUE(view() == before) << "the parent is unaffected";
    std::remove(errPath.c_str());
    std::remove(hdr.c_str());
}

// The library is linked to stay loaded after dlclose: repeated cycles of dlopen,
// InitLibrary, an edit and dlclose, in a fresh process, end with the memory and the
// threads of the first cycle (an unloaded library left about 20 MB and its driver
// threads behind on every cycle).
TEST(ProcessLifetime, DlopenDlcloseCyclesLeakNothing) {
    const int cycles = 6;
    const std::string outPath = tempPath("dlopen_cycles.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char probe[] = DLOPEN_CYCLES_PROBE;
    char library[] = LUMABRUSH_LIBRARY;
    std::string count = std::to_string(cycles);
    char* argv[] = {probe, library, &count[0], nullptr};
    // Under AddressSanitizer freed memory waits in a quarantine and would count as
    // growth: the probe runs without one (the setting means nothing otherwise).
    std::vector<std::string> env;
    std::string asanOptions = "ASAN_OPTIONS=quarantine_size_mb=0";
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0)
            asanOptions = entry + ":quarantine_size_mb=0";
        else
            env.push_back(entry);
    }
    env.push_back(asanOptions);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, probe, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string out = readAll(outPath);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;

    std::vector<long> rss, threads;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        int cycle = 0, loaded = 0;
        long r = 0, t = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "cycle %d rss_kb %ld threads %ld loaded %d", &cycle, &r, &t, &loaded), 4)
            << line;
        EXPECT_EQ(loaded, 1) << "dlclose unloaded the library in cycle " << cycle;
        rss.push_back(r);
        threads.push_back(t);
    }
    ASSERT_EQ(rss.size(), size_t(cycles)) << out;
    EXPECT_EQ(threads.back(), threads.front()) << out;
    EXPECT_LT(rss.back() - rss.front(), 4 * 1024) << "kB grown over " << cycles - 1 << " cycles:\n" << out;
    std::remove(outPath.c_str());
}

}  // namespace
