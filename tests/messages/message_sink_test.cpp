// The sink's line splitting, the caller's-stream form and handler changes under
// concurrent writers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "messages/message_sink.h"

namespace {

struct Lines {
    std::vector<std::pair<int, std::string>> seen;
};

// Copies the line into a string, so nothing depends on the sink's buffer after the call. It takes
// no lock, so the threaded test relies on the sink calling a handler from one thread at a time.
void collect(int kind, const char* line, void* user) { static_cast<Lines*>(user)->seen.emplace_back(kind, line); }

// A newline ends a line rather than separating two, so a final one adds no empty line, while
// leading and doubled ones do give empty lines. Empty text gives no call at all.
TEST(MessageSink, TextIsSplitIntoLinesWithoutTheirNewlines) {
    struct Row {
        const char* text;
        std::vector<std::string> lines;
    } rows[] = {
        {"one line\n", {"one line"}},
        {"no newline", {"no newline"}},
        {"\nGLSL program x error:\nsource\n\nlog\n", {"", "GLSL program x error:", "source", "", "log"}},
        {"", {}},
    };
    for (const Row& r : rows) {
        Lines lines;
        MessageSink::setHandler(collect, &lines);
        MessageSink::write(MessageSink::Diagnostic, r.text);
        // Removed before the assertions: a failing ASSERT returns at once, and the sink would be
        // left with a pointer to the destroyed lines.
        MessageSink::setHandler(nullptr, nullptr);
        ASSERT_EQ(lines.seen.size(), r.lines.size()) << r.text;
        for (size_t i = 0; i < r.lines.size(); ++i) {
            EXPECT_EQ(lines.seen[i].first, MessageSink::Diagnostic);
            EXPECT_EQ(lines.seen[i].second, r.lines[i]) << r.text;
        }
    }
}

TEST(MessageSink, FormattedTextLongerThanAnyFixedBufferArrivesWhole) {
    const std::string longText(20000, 'x');
    Lines lines;
    MessageSink::setHandler(collect, &lines);
    MessageSink::writef(MessageSink::Info, "%s: %d\n", longText.c_str(), 7);
    MessageSink::setHandler(nullptr, nullptr);
    ASSERT_EQ(lines.seen.size(), 1u);
    EXPECT_EQ(lines.seen[0].first, MessageSink::Info);
    // The 20000 characters plus ": 7" make 20003, with the newline taken off.
    EXPECT_EQ(lines.seen[0].second, longText + ": 7");
}

TEST(MessageSink, AStreamOfTheCallersOwnGetsTheTextItself) {
    Lines lines;
    MessageSink::setHandler(collect, &lines);
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    ASSERT_NE(stream, nullptr);
    MessageSink::writeTo(stream, "%s: %i\n", "ARB_draw_buffers", 0);
    // open_memstream sets buffer and size reliably only after a flush or close, so the stream is
    // closed before they are read. The buffer then belongs to the caller, who frees it.
    std::fclose(stream);
    EXPECT_EQ(std::string(buffer, size), "ARB_draw_buffers: 0\n");
    std::free(buffer);
    EXPECT_TRUE(lines.seen.empty());
    // stderr is the exception: text for it goes through the sink as a Diagnostic, so the handler
    // sees it.
    MessageSink::writeTo(stderr, "through the sink\n");
    MessageSink::setHandler(nullptr, nullptr);
    ASSERT_EQ(lines.seen.size(), 1u);
    EXPECT_EQ(lines.seen[0].first, MessageSink::Diagnostic);
}

// Writers on several threads while the handler changes: every line arrives whole, at
// one handler or the stream, and a replaced handler is never called afterwards.
TEST(MessageSink, HandlerChangesWhileThreadsWrite) {
    Lines a, b;
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    // Between handlers the writers' lines go to stderr; capturing keeps them out of the test's own
    // output.
    testing::internal::CaptureStderr();
    for (int t = 0; t < 3; ++t)
        writers.emplace_back([&] {
            while (!stop.load()) MessageSink::write(MessageSink::Diagnostic, "brush queue full!\n");
        });
    for (int i = 0; i < 200; ++i) {
        MessageSink::setHandler(collect, &a);
        MessageSink::setHandler(collect, &b);
        MessageSink::setHandler(nullptr, nullptr);
    }
    MessageSink::setHandler(collect, &a);
    // Reading b here without a lock is sound only if setHandler returns after any call into the
    // old handler has finished. The count is compared again after the writers have had 5 ms more
    // to run.
    const size_t seenByB = b.seen.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    // The writers are joined before the handler is removed and before a is read, so no thread can
    // still be appending to it.
    for (std::thread& t : writers) t.join();
    MessageSink::setHandler(nullptr, nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(b.seen.size(), seenByB);
    for (auto* l : {&a, &b})
        for (auto& line : l->seen) EXPECT_EQ(line.second, "brush queue full!");
}

}  // namespace
