// Undo latency of the editor's history: builds a session of many steps on a
// generated photograph-like image, headless (the processing thread and the brush
// input without a window), then times undo and redo from the request until the
// new rendering is there. Prints median, min and max over n repetitions of: the undo
// of the last step and its redo, a deep undo (--deep steps back at once, as a held
// key gives) and its redo, and the undo of a commit and its redo; each with the way
// its replay went (from a saved edit state, the last commit or the input).
//
//   editor_undo_latency [--size WxH] [--steps N] [--repeat N] [--deep N] [--undo-memory MB] [--input FILE]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "brush_input.h"
#include "image_file.h"
#include "lumabrush.h"
#include "processing_thread.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Rig {
    editor::LibraryGate gate;
    editor::ScriptRecorder recorder;
    editor::BrushInput brush{gate, recorder};
    editor::ProcessingThread worker{gate, recorder};
    editor::ActionId action = 0;

    bool settle() {
        const auto deadline = Clock::now() + std::chrono::minutes(20);
        while (Clock::now() < deadline) {
            if (brush.pump()) worker.brushQueued();
            if (brush.idle() && worker.idle() && gate.queuedSinceProcess.load() == 0) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    // One timed request: from the call until the processing thread is idle again
    // with its new rendering.
    double timed(bool undo, int steps = 1) {
        const auto t0 = Clock::now();
        if (undo)
            worker.undo(steps);
        else
            worker.redo(steps);
        settle();
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
};

std::vector<uint8_t> photoLike(int w, int h) {
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            const double fine = ((x / 3 + y / 5) % 2) ? 14.0 : -14.0;
            const double coarse = 60.0 * std::sin(x * 0.01) * std::cos(y * 0.013);
            auto c = [](double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); };
            p[0] = c(70 + 90.0 * x / w + coarse + fine);
            p[1] = c(60 + 110.0 * y / h + coarse + fine);
            p[2] = c(120 - coarse - fine);
            p[3] = 255;
        }
    return rgba;
}

// Where the replays of a measurement started, from the status line.
std::string replayWay(const std::string& message) {
    const size_t at = message.find("(replayed from ");
    if (at == std::string::npos) return "?";
    const size_t end = message.find(')', at);
    return message.substr(at + 15, end == std::string::npos ? std::string::npos : end - at - 15);
}

// The figures of one measurement, then each repetition in order with the way its replay went.
void report(const std::string& what, const std::vector<double>& times, const std::vector<std::string>& ways) {
    std::vector<double> ms = times;
    std::sort(ms.begin(), ms.end());
    std::printf("%-36s median %8.1f ms  min %8.1f  max %8.1f  n %zu\n", what.c_str(), ms[ms.size() / 2], ms.front(),
                ms.back(), ms.size());
    for (size_t i = 0; i < times.size(); ++i) std::printf("    %8.1f ms  from %s\n", times[i], ways[i].c_str());
}

}  // namespace

int main(int argc, char** argv) {
    int w = 1224, h = 816, steps = 200, repeat = 5, deep = 100;
    long long undoMemoryMb = -1;
    std::string input;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--size")) std::sscanf(argv[i + 1], "%dx%d", &w, &h);
        if (!std::strcmp(argv[i], "--steps")) steps = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--repeat")) repeat = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--input")) input = argv[i + 1];
        if (!std::strcmp(argv[i], "--deep")) deep = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--undo-memory")) undoMemoryMb = std::atoll(argv[i + 1]);
    }
    char dir[] = "/tmp/lumabrush-undo-latency-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string error;
    if (input.empty()) {
        input = std::string(dir) + "/photo.png";
        const std::vector<uint8_t> rgba = photoLike(w, h);
        if (!cli::writeOutputImage(input, rgba.data(), w, h, false, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    Rig rig;
    editor::LibraryParams params;
    params.bandScaleMin = 2.0f;
    params.bandScaleMax = 64.0f;
    if (undoMemoryMb >= 0) rig.worker.setUndoMemory(undoMemoryMb << 20);
    rig.worker.start(params);
    rig.worker.open(input);
    rig.settle();
    const editor::WorkerStatus opened = rig.worker.status();
    if (opened.width <= 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", input.c_str(), opened.message.c_str());
        return 1;
    }
    w = opened.width;
    h = opened.height;

    // Steps in rounds of 20: a commit and an apply that arms
    // live application, 16 strokes, a change of strength, an apply. The last step then
    // lies after the last commit.
    editor::BrushSettings b;
    b.radius = std::max(4, std::min(w, h) / 30);
    const auto t0 = Clock::now();
    int made = 0;
    auto step = [&](const std::function<void()>& edit) {
        if (made >= steps) return;
        edit();
        rig.settle();
        ++made;
    };
    for (int round = 0; made < steps; ++round) {
        step([&] { rig.brush.commit(true, ++rig.action); });
        step([&] { rig.brush.apply(APPLY_INCREASE, true, ++rig.action); });
        for (int k = 0; k < 16; ++k)
            step([&] {
                const float y = h * (0.05f + 0.9f * static_cast<float>((round * 16 + k) % 37) / 37.0f);
                const float x0 = w * 0.1f + (k % 5) * w * 0.05f;
                rig.brush.press(BRUSH_PAINT, b, x0, y, ++rig.action);
                for (int p = 1; p <= 20; ++p) rig.brush.drag(b, x0 + p * w * 0.02f, y + (p % 3) * b.radius * 0.3f);
                rig.brush.release();
            });
        step([&] {
            params.brushStrength = 1.0f + 0.25f * (round % 4);
            rig.worker.setParams(params, ++rig.action);
            rig.brush.reapplyLive(rig.action);
        });
        step([&] { rig.brush.apply(APPLY_DECREASE, true, ++rig.action); });
    }
    const double building = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%dx%d (%.1f MP), %zu steps (%zu ops) made in %.1f s; LP_NUM_THREADS=%s; load %s\n", w, h,
                w * h / 1e6, rig.recorder.stepsDone(), rig.recorder.ops().size(), building,
                std::getenv("LP_NUM_THREADS") ? std::getenv("LP_NUM_THREADS") : "(all)", [] {
                    static char text[64] = "?";
                    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
                        if (!std::fgets(text, sizeof text, f)) text[0] = 0;
                        std::fclose(f);
                        text[std::strcspn(text, "\n")] = 0;
                    }
                    return text;
                }());

    size_t states = 0;
    long long bytes = 0;
    rig.worker.undoMemory(states, bytes);
    std::printf("saved edit states: %zu, %.1f MB (budget %lld MB); threads: LP_NUM_THREADS=%s\n", states, bytes / 1048576.0,
                undoMemoryMb >= 0 ? undoMemoryMb : 1536, std::getenv("LP_NUM_THREADS") ? std::getenv("LP_NUM_THREADS") : "(all)");

    auto way = [&] { return replayWay(rig.worker.status().message); };
    // At the end of the history: the last step, then a deep undo and back.
    std::vector<double> undoLast, redoLast, undoDeep, redoDeep, undoCommit, redoCommit;
    std::vector<std::string> wayUndoLast, wayRedoLast, wayUndoDeep, wayRedoDeep, wayUndoCommit, wayRedoCommit;
    for (int i = 0; i < repeat; ++i) {
        undoLast.push_back(rig.timed(true));
        wayUndoLast.push_back(way());
        redoLast.push_back(rig.timed(false));
        wayRedoLast.push_back(way());
    }
    for (int i = 0; i < repeat; ++i) {
        undoDeep.push_back(rig.timed(true, deep));
        wayUndoDeep.push_back(way());
        redoDeep.push_back(rig.timed(false, deep));
        wayRedoDeep.push_back(way());
    }
    // Back to just after a commit, then undo the commit itself.
    while (rig.recorder.stepsDone() > 0) {
        const std::vector<cli::Op> ops = rig.recorder.ops();
        size_t last = ops.size();
        while (last > 0 && ops[last - 1].kind == cli::OpKind::Process) --last;
        if (last > 0 && ops[last - 1].kind == cli::OpKind::Discard && last > 1) break;
        rig.timed(true);
    }
    const size_t at = rig.recorder.stepsDone();
    for (int i = 0; i < repeat; ++i) {
        undoCommit.push_back(rig.timed(true));
        wayUndoCommit.push_back(way());
        redoCommit.push_back(rig.timed(false));
        wayRedoCommit.push_back(way());
    }
    report("undo of the last step", undoLast, wayUndoLast);
    report("redo of it", redoLast, wayRedoLast);
    report("undo of " + std::to_string(deep) + " steps at once", undoDeep, wayUndoDeep);
    report("redo of them", redoDeep, wayRedoDeep);
    report("undo of the commit at step " + std::to_string(at), undoCommit, wayUndoCommit);
    report("redo of it", redoCommit, wayRedoCommit);
    rig.worker.stop();
    std::filesystem::remove_all(dir);
    return 0;
}
