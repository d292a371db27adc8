// SetMessageHandler through the public header: with a handler every line reaches it
// and none the standard streams (captured at file descriptors 1 and 2); a null handler
// gives the streams back; the brush queue's line arrives on the painting thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "lumabrush.h"

namespace {

// Record filled by collect(): lines[i] and threads[i] describe the same call, because both are
// appended under one lock. The tests read the vectors directly only once the handler has been
// replaced.
struct Seen {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> lines;
    std::vector<std::thread::id> threads;
    // Whole-line match, so the expected text carries no trailing newline; hasContaining() is for
    // lines whose full wording varies, such as one naming a path.
    bool has(int kind, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& l : lines)
            if (l.first == kind && l.second == text) return true;
        return false;
    }
    bool hasContaining(int kind, const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& l : lines)
            if (l.first == kind && l.second.find(part) != std::string::npos) return true;
        return false;
    }
};

// The user pointer must be a Seen that outlives its registration. The text is copied into a
// std::string, so nothing here depends on the line buffer after the return.
void collect(int kind, const char* line, void* user) {
    Seen* seen = static_cast<Seen*>(user);
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->lines.emplace_back(kind, line);
    seen->threads.push_back(std::this_thread::get_id());
}

// What the process writes to file descriptor fd while it is redirected to a file.
class FdCapture {
public:
    // The descriptor number is part of the file name, so captures of 1 and 2 can run side by side.
    // Flushing first sends text already buffered to the old target instead of into the capture.
    explicit FdCapture(int fd) : fd(fd), path(testsupport::processTempDir().file("fd" + std::to_string(fd) + ".txt")) {
        std::fflush(nullptr);
        // Keeps the original target open under another number; finish() needs it to undo the
        // redirection.
        saved = dup(fd);
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, fd);
        close(file);
    }
    // Call once per capture, since it closes the saved descriptor and deletes the file. The flush
    // must come before dup2(), or text still buffered by stdio would miss the file and reach the
    // restored stream.
    std::string finish() {
        std::fflush(nullptr);
        dup2(saved, fd);
        close(saved);
        std::ifstream in(path);
        std::string text(std::istreambuf_iterator<char>(in), {});
        std::remove(path.c_str());
        return text;
    }

private:
    int fd;
    std::string path;
    int saved;
};

// The bundled sample, or a shared photograph when the tools were not built.
std::string sample() {
    for (const std::string& path : {std::string(LUMABRUSH_BINARY_DIR) + "/examples/sample.hdr",
                                    std::string(LUMABRUSH_SHARED_DIR) + "/samples/workshop_512x256.hdr"})
        if (access(path.c_str(), R_OK) == 0) return path;
    // Not a readable path, so the access() check in the tests fails and they skip.
    return "no sample";
}

TEST(MessageHandler, EveryLineGoesToTheHandlerAndNoneToTheStreams) {
    ASSERT_EQ(InitLibrary(), 1);
    if (access(sample().c_str(), R_OK) != 0) GTEST_SKIP() << "no Radiance sample";
    Seen seen;
    SetMessageHandler(collect, &seen);
    FdCapture out(1), err(2);
    const int loaded = LoadInputHDR(sample().c_str());
    const std::string missing = testing::TempDir() + "/no-such-file.hdr";
    const int missingLoaded = LoadInputHDR(missing.c_str());
    const int nullTaken = SetInputHDRImage(FORMAT_HDR_RGB_F32, 8, 8, nullptr);
    // Both streams are restored before the first expectation, so that failure messages reach the
    // real output.
    const std::string errText = err.finish();
    const std::string outText = out.finish();
    // Detached before seen goes out of scope, as the library was given its address.
    SetMessageHandler(nullptr, nullptr);

    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(missingLoaded, 0);
    EXPECT_EQ(nullTaken, 0);
    EXPECT_EQ(outText, "");
    EXPECT_EQ(errText, "");
    EXPECT_TRUE(seen.has(MESSAGE_INFO, "radiance image stonits value: 179.000"));
    EXPECT_TRUE(seen.hasContaining(MESSAGE_DIAGNOSTIC, missing));  // the line names the file
    EXPECT_TRUE(seen.has(MESSAGE_DIAGNOSTIC, "Processor::setHdrImage(): null pixels"));
    for (auto& l : seen.lines) EXPECT_EQ(l.second.find('\n'), std::string::npos) << l.second;
}

TEST(MessageHandler, ANullHandlerGivesTheStreamsBack) {
    ASSERT_EQ(InitLibrary(), 1);
    if (access(sample().c_str(), R_OK) != 0) GTEST_SKIP() << "no Radiance sample";
    Seen seen;
    SetMessageHandler(collect, &seen);
    // The user pointer stays non-null here, so the null handler alone must switch the streams back
    // on.
    SetMessageHandler(nullptr, &seen);
    FdCapture out(1), err(2);
    EXPECT_EQ(LoadInputHDR(sample().c_str()), 1);
    EXPECT_EQ(SetInputHDRImage(FORMAT_HDR_RGB_F32, 8, 8, nullptr), 0);
    const std::string errText = err.finish();
    const std::string outText = out.finish();
    EXPECT_EQ(outText, "radiance image stonits value: 179.000\n");
    // Standard output is compared exactly, newline included, while standard error need only
    // contain the line.
    EXPECT_NE(errText.find("Processor::setHdrImage(): null pixels\n"), std::string::npos) << errText;
    EXPECT_TRUE(seen.lines.empty());
}

TEST(MessageHandler, TheBrushQueueLineArrivesOnThePaintingThread) {
    ASSERT_EQ(InitLibrary(), 1);
    std::vector<unsigned char> pixels(32 * 32 * 4, 100);
    SetInputLDRImage(FORMAT_LDR_INPUT, 32, 32, pixels.data());
    Process(0.0f);
    Seen seen;
    SetMessageHandler(collect, &seen);
    std::thread::id painter;
    std::thread t([&] {
        painter = std::this_thread::get_id();
        // Five calls more than the capacity, with no Process() in between, so that the queue
        // overflows on this thread.
        for (int i = 0; i < LUMABRUSH_QUEUE_CAPACITY + 5; ++i) BrushAddToMask(BRUSH_PAINT, 10.5f, 10.5f, 3, 0.5f, 1.0f);
    });
    // After the join, painter and the vectors can be read without the lock.
    t.join();
    SetMessageHandler(nullptr, nullptr);
    Process(0.0f);
    // Asserted first, because the loop below would pass without comparing anything if the line
    // were absent.
    ASSERT_TRUE(seen.has(MESSAGE_DIAGNOSTIC, "brush queue full!"));
    for (size_t i = 0; i < seen.lines.size(); ++i)
        if (seen.lines[i].second == "brush queue full!") {
            EXPECT_EQ(seen.threads[i], painter);
        }
}

}  // namespace
