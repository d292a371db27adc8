// The processing thread: the one thread that calls InitLibrary, every parameter
// setter, the inputs, Process and GetOutput. The window thread hands it requests
// (open, save, undo, redo, new parameter values) and takes finished renderings from it.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "editor_params.h"
#include "history_replay.h"
#include "image_file.h"
#include "library_gate.h"
#include "saved_states.h"
#include "script_recorder.h"
#include "session.h"

namespace editor {

// The settings that decide how a rendering looks, apart from the edit.
struct DisplaySettings {
    float saturation = 0.0f;
    float logMin = 0.0f;
    float logMax = 0.0f;
    bool gray = false;
    bool operator==(const DisplaySettings& o) const {
        return saturation == o.saturation && logMin == o.logMin && logMax == o.logMax && gray == o.gray;
    }
    bool operator!=(const DisplaySettings& o) const { return !(*this == o); }
};

// One rendering read back from the library.
struct Frame {
    int width = 0;
    int height = 0;
    bool bgr = false;             // bytes 0, 1, 2 are blue, green, red (a Radiance input)
    std::vector<uint8_t> pixels;  // width x height x 4
    std::vector<uint8_t> mask;    // width x height brush mask values, 0 to 255; empty when not read
    std::array<float, 256> histogram{};  // share of the pixels at each luminance of the rendering
    DisplaySettings display;
    uint64_t serial = 0;
};

struct WorkerStatus {
    bool deviceReady = false;
    bool busy = false;          // a request or a Process is under way
    std::string imageName;      // file name of the current input, empty without one
    std::filesystem::path inputPath;
    std::filesystem::path scriptPath;  // the session script opened or last saved, empty without one
    int width = 0;
    int height = 0;
    std::string message;        // the last operation and its time, or the last error
    bool error = false;
    double lastReplayMs = 0.0;  // the last undo, redo or session replay
};

// Whether open takes path as an edit script rather than an image.
bool isScriptPath(const std::filesystem::path& path);

class ProcessingThread {
public:
    ProcessingThread(LibraryGate& gate, ScriptRecorder& recorder) : gate_(gate), recorder_(recorder) {}
    ~ProcessingThread() { stop(); }

    // Starts the thread with the parameter values that every new input begins with.
    void start(const LibraryParams& params);
    // Finishes every request already made, then ends the thread.
    void stop();

    // Requests, carried out in order. Each one first processes what is pending.
    // open takes an image, or an edit script (.json), whose input it opens and whose
    // steps it replays into the history.
    void open(const std::filesystem::path& path);
    // Writes the rendering or, for scene-referred outputs (.exr, a float .tif), the
    // edited image itself, by the extension of path (see image_file.h).
    void exportImage(const std::filesystem::path& path, const cli::OutputOptions& options = {});
    // Writes the edit script; its output op writes <script name>.png beside it.
    void saveScript(const std::filesystem::path& path);
    // Moves back (forward) by steps steps of the history, with one replay; requests
    // still waiting are joined.
    void undo(int steps = 1);
    void redo(int steps = 1);
    // Bytes the saved edit states may hold (default 1.5 GiB; 0: none, every undo replays).
    // Before start.
    void setUndoMemory(long long bytes) { savedStates_.setBudget(bytes); }
    // The saved edit states now: how many and their bytes.
    void undoMemory(size_t& states, long long& bytes) const;
    // Renders the unedited image with the current display settings, when the one
    // at hand has other settings.
    void renderBefore();
    // Sets the display range from the 0.1 % and 99.9 % points of the rendering's
    // luminance, as a setting change of the given action.
    void autoRange(ActionId action);

    // The newest parameter values, a change of the given action; they reach the
    // library before the next Process.
    void setParams(const LibraryParams& params, ActionId action);
    void setGray(bool gray);
    // Whether renderings come with the brush mask (for the editor's overlays).
    void setMaskWanted(bool wanted);
    // The input thread queued brush events: run Process.
    void brushQueued();

    std::shared_ptr<const Frame> frame() const;
    // The unedited image as last rendered, or null.
    std::shared_ptr<const Frame> before() const;
    WorkerStatus status() const;
    // Parameter values the processing thread set itself (undo, redo, a session,
    // auto range); serial advances with each. The window's controls take them over.
    uint64_t adoptedParams(LibraryParams& params) const;
    // No request waiting and no parameter change pending.
    bool idle() const;

private:
    enum class JobKind { Open, Export, SaveScript, Undo, Redo, Before, AutoRange };
    struct Job {
        Job(JobKind k, std::filesystem::path p = {}, ActionId a = 0) : kind(k), path(std::move(p)), action(a) {}
        JobKind kind;
        std::filesystem::path path;
        ActionId action = 0;
        int steps = 1;  // undo, redo
        cli::OutputOptions options;
    };

    void enqueue(Job job);
    void run();
    void runJob(const Job& job);
    // Sends changed parameters and runs Process when anything waits. Returns true when Process ran.
    bool processPending();
    void refreshMask();
    void render();
    // The library's rendering of the current state, colour or grey.
    std::shared_ptr<Frame> readFrame(bool gray) const;
    // newScript: the history starts anew; otherwise the caller brings it.
    bool openImage(const std::filesystem::path& path, std::string& error, bool newScript);
    bool openScript(const std::filesystem::path& path, std::string& error);
    // The input handed to the library again. Under the gate.
    bool reloadInput(std::string& error);
    // Brings the library from the history libraryOps to recorder_.ops(). Under the gate.
    bool replayHistory(const std::vector<cli::Op>& libraryOps, bool forceFull, std::string& error);
    // From the saved edit state nearest before recorder_.ops(); false when none fits.
    bool savedStateReplay(const std::vector<cli::Op>& target);
    // Saves the library's state as the result of prefix (all of it processed). Under the gate.
    void saveState(const std::vector<cli::Op>& prefix);
    bool fullReplay(const std::vector<cli::Op>& libraryOps, const std::vector<cli::Op>& target, std::string& error);
    bool rewindReplay(const std::vector<cli::Op>& libraryOps, const std::vector<cli::Op>& target);
    // Leaves the library as a fresh one would be at its next input: the last applied
    // halo scale 0 and no compression in its processed settings. Under the gate.
    // Returns true when it changed the library's state.
    bool forgetEarlierImages();
    // Notes whether ops apply with a halo scale other than 0.
    void noteHalo(const std::vector<cli::Op>& ops, const ScriptFacts& facts);
    void captureBefore(const LibraryParams& display);
    void adopt(const LibraryParams& params);
    void report(const std::string& message, bool error = false);
    DisplaySettings displayOf(const LibraryParams& p) const;

    LibraryGate& gate_;
    ScriptRecorder& recorder_;
    std::thread thread_;

    mutable std::mutex mutex_;  // guards the fields below it
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    LibraryParams desired_;
    ActionId desiredAction_ = 0;
    bool paramsDirty_ = false;
    bool gray_ = false;
    bool grayDirty_ = false;
    bool maskWanted_ = false;
    bool brushWake_ = false;
    bool quit_ = false;
    bool running_ = false;
    bool working_ = false;
    WorkerStatus status_;
    std::shared_ptr<const Frame> frame_;
    std::shared_ptr<const Frame> before_;
    LibraryParams adopted_;
    uint64_t adoptedSerial_ = 0;

    // Processing thread only.
    cli::Console console_;         // the library's lines and the session's notes, on standard error
    cli::Session session_{console_, ""};  // the library calls shared with the command-line editor
    bool deviceReady_ = false;
    LibraryParams sent_;       // what the library holds
    bool hasInput_ = false;
    bool bgr_ = false;         // the 8-bit renderings give blue first
    int width_ = 0;
    int height_ = 0;
    std::filesystem::path inputPath_;
    cli::InputImage input_;    // the decoded input (a Radiance file: its header), kept for replays
    uint64_t serial_ = 0;
    bool renderDirty_ = false;
    bool maskDirty_ = true;
    enum class ReplayStart { Input, Commit, SavedState };
    ReplayStart replayedFrom_ = ReplayStart::Input;  // where the last replay started
    size_t replayedOps_ = 0;                         // the ops it sent
    size_t restoredSteps_ = 0;                       // the steps of the saved state it started at
    bool haloTouched_ = false;  // an apply may have run with a halo scale other than 0
    SavedStates savedStates_;
    mutable std::mutex savedMutex_;  // guards the two figures below
    size_t savedCount_ = 0;
    long long savedBytes_ = 0;
    std::vector<uint8_t> mask_;
};

}  // namespace editor
