// Host threads painting while the processing thread processes and renders: no crash,
// no deadlock, a mask that stays within [0, 1], and every event that the queue
// accepted carried out exactly once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>
#include <vector>

#include "host.h"
#include "array_checks.h"
#include "kernel/array.h"
#include "lumabrush.h"
#include "processor/processor.h"

using namespace rel;

namespace {

const int W = 128;
const int H = 96;
const int Threads = 8;

// Ends the process when a test does not finish in time: a deadlock must fail, not hang.
class Watchdog {
public:
    explicit Watchdog(int seconds)
        : thread([this, seconds] {
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
              while (!done.load()) {
                  if (std::chrono::steady_clock::now() > deadline) {
                      std::fprintf(stderr, "watchdog: no progress within %d s (deadlock?)\n", seconds);
                      std::fflush(stderr);
                      _exit(3);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          }) {}
    ~Watchdog() {
        done.store(true);
        thread.join();
    }

private:
    std::atomic<bool> done{false};
    std::thread thread;
};

// A small deterministic generator per thread.
struct Rng {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    float uniform(float lo, float hi) { return lo + (hi - lo) * float(next() % 10000) / 10000.0f; }
};

struct Tally {
    std::atomic<unsigned long long> accepted{0};
    std::atomic<unsigned long long> calls{0};
};

// One host thread: the three brush entry points with ordinary and bad arguments.
void paintLoop(Processor& p, int id, int calls, Tally& tally) {
    Rng rng{uint32_t(0x9e3779b9u * (id + 1))};
    static const int applyModes[] = {APPLY_INCREASE, APPLY_DECREASE, APPLY_RESTORE, 0, INT_MIN};
    static const int clearCodes[] = {MASK_COMMIT, MASK_DISCARD, MASK_END_STROKE, 0, -1};
    for (int k = 0; k < calls; ++k) {
        const uint32_t pick = rng.next() % 100;
        bool queued = false;
        if (pick < 80) {
            float x = rng.uniform(-20.0f, W + 20.0f);
            float y = rng.uniform(-20.0f, H + 20.0f);
            float intensity = rng.uniform(-0.2f, 1.5f);
            float softness = rng.uniform(-0.5f, 1.5f);
            int radius = int(rng.next() % 20) - 2;
            if (pick == 0) x = kNaN;
            if (pick == 1) y = kInf;
            if (pick == 2) intensity = kNaN;
            if (pick == 3) radius = INT_MAX;
            const int mode = rng.next() % 3 ? BRUSH_PAINT : BRUSH_ERASE;
            queued = p.brushAddToMask(mode, x, y, float(radius), softness, intensity);
        } else if (pick < 90) {
            queued = p.brushApplyMask(applyModes[rng.next() % 5]);
        } else {
            queued = p.brushClearMask(clearCodes[rng.next() % 5]);
        }
        tally.calls.fetch_add(1, std::memory_order_relaxed);
        if (queued) tally.accepted.fetch_add(1, std::memory_order_relaxed);
        // Bursts of calls with pauses between them, so that the processing thread
        // drains the queue now and then and processing and painting interleave (a
        // Process carries on as long as events keep arriving).
        if (rng.next() % 32 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(rng.next() % 40));
    }
}

std::string maskOutsideUnitRange(Processor& p) {
    const std::vector<float> m = readFloats(p.brushMask);
    if (m.empty()) return "mask not readable";
    for (size_t i = 0; i < m.size(); ++i)
        if (!(m[i] >= 0.0f && m[i] <= 1.0f)) return "mask value " + std::to_string(m[i]) + " at " + std::to_string(i);
    return "";
}

class Concurrency : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(GpuOps::init(0));
        const Bytes image = patternImage(W, H);
        ASSERT_TRUE(p.setLdrImage(image.data(), W, H));
        p.setFloatParam(FLOAT_BAND_SCALE_MIN, 1.0f);
        p.setFloatParam(FLOAT_BAND_SCALE_MAX, 16.0f);
        p.setFloatParam(FLOAT_HALO_SCALE, -0.3f);
    }
    Processor p;
};

TEST_F(Concurrency, EightPaintingThreadsWhileProcessing) {
    const int callsPerThread = smallTestsOnly() ? 1000 : 3000;
    Watchdog watchdog(240);
    Tally tally;
    std::atomic<int> running{Threads};
    std::vector<std::thread> painters;
    const unsigned long long runBefore = p.brushEventsRun;

    testing::internal::CaptureStderr();  // the queue-full lines
    for (int t = 0; t < Threads; ++t)
        painters.emplace_back([&, t] {
            paintLoop(p, t, callsPerThread, tally);
            running.fetch_sub(1);
        });

    int rounds = 0;
    std::string maskProblem;
    Bytes out(size_t(W) * H * 4);
    while (running.load() > 0) {
        p.process();
        p.renderColor(out.data());
        if (rounds % 4 == 0) p.renderGray(out.data());
        if (maskProblem.empty()) maskProblem = maskOutsideUnitRange(p);
        ++rounds;
    }
    for (std::thread& t : painters) t.join();
    p.process();
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(tally.calls.load(), (unsigned long long)(Threads) * callsPerThread);
    EXPECT_GT(tally.accepted.load(), 0u);
    EXPECT_EQ(p.brushQueue.size(), 0);
    EXPECT_EQ(p.brushEventsRun - runBefore, tally.accepted.load())
        << "accepted events and events carried out differ";
    EXPECT_EQ(maskProblem, "");
    EXPECT_EQ(maskOutsideUnitRange(p), "");
    EXPECT_EQ(nonFiniteArrays(), "");
    p.renderColor(out.data());
    EXPECT_TRUE(opaque(out));
    std::printf("%d rounds of process and output; %llu of %llu brush calls queued\n", rounds,
                tally.accepted.load(), tally.calls.load());
}

// Threads that paint without a pause for as long as the processing thread wants:
// every Process must still return, so that the loop reaches its end and stops them.
TEST_F(Concurrency, ProcessReturnsWhileThreadsKeepPainting) {
    Watchdog watchdog(120);
    std::atomic<bool> stop{false};
    std::atomic<unsigned long long> accepted{0};
    testing::internal::CaptureStderr();
    std::vector<std::thread> painters;
    for (int t = 0; t < Threads; ++t)
        painters.emplace_back([&, t] {
            Rng rng{uint32_t(77 + t)};
            while (!stop.load()) {
                const float x = rng.uniform(0.0f, float(W));
                const float y = rng.uniform(0.0f, float(H));
                if (p.brushAddToMask(BRUSH_PAINT, x, y, 3.0f, 0.5f, 1.0f)) accepted.fetch_add(1);
            }
        });
    while (accepted.load() < 100) std::this_thread::yield();  // the queue is filling
    Bytes out(size_t(W) * H * 4);
    for (int round = 0; round < 5; ++round) {
        const unsigned long long before = p.brushEventsRun;
        p.process();
        p.renderColor(out.data());
        // One call carries out what waits and what arrives meanwhile, up to a bound.
        EXPECT_LE(p.brushEventsRun - before, 4u * BrushQueue::Slots) << "round " << round;
    }
    stop.store(true);
    for (std::thread& t : painters) t.join();
    p.process();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.brushQueue.size(), 0);
    EXPECT_EQ(p.brushEventsRun, accepted.load());
    EXPECT_EQ(maskOutsideUnitRange(p), "");
}

// Threads that paint from before the first input on: nothing is queued until there is
// an image, and the first input and everything after it work as ever.
TEST(ConcurrencyFirstInput, ThreadsPaintBeforeAndDuringTheFirstInput) {
    ASSERT_TRUE(GpuOps::init(0));
    Watchdog watchdog(120);
    Processor q;
    std::atomic<bool> stop{false};
    std::atomic<unsigned long long> accepted{0};
    testing::internal::CaptureStderr();
    std::vector<std::thread> painters;
    for (int t = 0; t < Threads; ++t)
        painters.emplace_back([&, t] {
            Rng rng{uint32_t(991 + t)};
            while (!stop.load()) {
                bool queued = false;
                switch (rng.next() % 4) {
                    case 0: queued = q.brushApplyMask(APPLY_INCREASE); break;
                    case 1: queued = q.brushClearMask(MASK_COMMIT); break;
                    default:
                        queued = q.brushAddToMask(BRUSH_PAINT, rng.uniform(0.0f, W), rng.uniform(0.0f, H), 6.0f, 0.5f, 1.0f);
                }
                if (queued) accepted.fetch_add(1);
                if (rng.next() % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(accepted.load(), 0u) << "events queued without an input";
    EXPECT_EQ(q.process(), 0);
    const Bytes image = patternImage(W, H);
    ASSERT_TRUE(q.setLdrImage(image.data(), W, H));
    q.setFloatParam(FLOAT_BAND_SCALE_MIN, 1.0f);
    q.setFloatParam(FLOAT_BAND_SCALE_MAX, 16.0f);
    Bytes out(size_t(W) * H * 4);
    for (int round = 0; round < 20; ++round) {
        q.process();
        q.renderColor(out.data());
        EXPECT_TRUE(opaque(out));
    }
    stop.store(true);
    for (std::thread& t : painters) t.join();
    q.process();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(q.brushQueue.size(), 0);
    EXPECT_GT(q.brushEventsRun, 0u);
    EXPECT_LE(q.brushEventsRun, accepted.load());
    EXPECT_EQ(maskOutsideUnitRange(q), "");
    EXPECT_EQ(nonFiniteArrays(), "");
}

// New inputs of other sizes while the threads paint: events queued before an input may
// be dropped by it, never carried out twice; points queued for the old size land
// harmlessly on the new one.
TEST_F(Concurrency, NewInputsWhileThreadsPaint) {
    const int callsPerThread = smallTestsOnly() ? 500 : 1500;
    Watchdog watchdog(240);
    Tally tally;
    std::atomic<int> running{Threads};
    std::vector<std::thread> painters;
    const unsigned long long runBefore = p.brushEventsRun;

    testing::internal::CaptureStderr();
    for (int t = 0; t < Threads; ++t)
        painters.emplace_back([&, t] {
            paintLoop(p, t + 100, callsPerThread, tally);
            running.fetch_sub(1);
        });
    const int sizes[][2] = {{W, H}, {64, 48}, {90, 70}};
    std::string maskProblem;
    int round = 0;
    while (running.load() > 0) {
        const int w = sizes[round % 3][0], h = sizes[round % 3][1];
        const Bytes image = patternImage(w, h, round);
        if (!p.setLdrImage(image.data(), w, h)) ADD_FAILURE() << "input refused";
        for (int k = 0; k < 3; ++k) p.process();
        Bytes out(size_t(w) * h * 4);
        p.renderColor(out.data());
        if (!opaque(out)) ADD_FAILURE() << "output not written";
        if (maskProblem.empty()) maskProblem = maskOutsideUnitRange(p);
        ++round;
    }
    for (std::thread& t : painters) t.join();
    p.process();
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(p.brushQueue.size(), 0);
    EXPECT_LE(p.brushEventsRun - runBefore, tally.accepted.load());
    EXPECT_EQ(maskProblem, "");
    EXPECT_EQ(nonFiniteArrays(), "");
    std::printf("%d inputs; %llu events carried out of %llu queued\n", round, p.brushEventsRun - runBefore,
                tally.accepted.load());
}

}  // namespace
