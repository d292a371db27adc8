// The processing thread: the one thread that calls InitLibrary, every parameter
// setter, the inputs, Process and GetOutput. The window thread hands it requests
// (open, save, undo, new parameter values) and takes finished renderings from it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "editor_params.h"
#include "image_file.h"
#include "library_gate.h"
#include "script_recorder.h"

namespace editor {

// One rendering read back from the library.
struct Frame {
    int width = 0;
    int height = 0;
    bool bgr = false;  // bytes 0, 1, 2 are blue, green, red (a Radiance input)
    std::vector<uint8_t> pixels;  // width x height x 4
    uint64_t serial = 0;
};

struct WorkerStatus {
    bool deviceReady = false;
    bool busy = false;          // a request or a Process is under way
    std::string imageName;      // file name of the current input, empty without one
    int width = 0;
    int height = 0;
    std::string message;        // the last operation and its time, or the last error
    bool error = false;
};

class ProcessingThread {
public:
    ProcessingThread(LibraryGate& gate, ScriptRecorder& recorder) : gate_(gate), recorder_(recorder) {}
    ~ProcessingThread() { stop(); }

    // Starts the thread with the parameter values that every new input begins with.
    void start(const LibraryParams& params);
    // Finishes every request already made, then ends the thread.
    void stop();

    // Requests, carried out in order. Each one first processes what is pending.
    void open(const std::filesystem::path& path);
    void savePng(const std::filesystem::path& path);
    // Writes the edit script; its output op writes <script name>.png beside it.
    void saveScript(const std::filesystem::path& path);
    void undo();

    // The newest parameter values; they reach the library before the next Process.
    void setParams(const LibraryParams& params);
    void setGray(bool gray);
    // The input thread queued brush events: run Process.
    void brushQueued();

    std::shared_ptr<const Frame> frame() const;
    WorkerStatus status() const;
    // No request waiting and no parameter change pending.
    bool idle() const;

private:
    enum class JobKind { Open, SavePng, SaveScript, Undo };
    struct Job {
        JobKind kind;
        std::filesystem::path path;
    };

    void run();
    void runJob(const Job& job);
    // Sends changed parameters and runs Process when anything waits. Returns true when Process ran.
    bool processPending();
    void render();
    bool load(const std::filesystem::path& path, std::string& error);
    bool replayForUndo(std::string& error);
    void report(const std::string& message, bool error = false);

    LibraryGate& gate_;
    ScriptRecorder& recorder_;
    std::thread thread_;

    mutable std::mutex mutex_;  // guards the fields below it
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    LibraryParams desired_;
    bool paramsDirty_ = false;
    bool gray_ = false;
    bool grayDirty_ = false;
    bool brushWake_ = false;
    bool quit_ = false;
    bool running_ = false;
    bool working_ = false;
    WorkerStatus status_;
    std::shared_ptr<const Frame> frame_;

    // Processing thread only.
    bool deviceReady_ = false;
    LibraryParams sent_;       // what the library holds
    bool hasInput_ = false;
    bool radiance_ = false;
    int width_ = 0;
    int height_ = 0;
    std::filesystem::path inputPath_;
    cli::LdrImage ldr_;        // the decoded 8-bit input, kept for undo replays
    uint64_t serial_ = 0;
    bool renderDirty_ = false;
};

}  // namespace editor
