// The edit script of the session and its history.
//
// Every brush point, apply, commit, discard, parameter change and Process call is
// recorded in the order in which it reached the library, in the format that
// `lumabrush edit` replays. Both editor threads append to it, always while holding
// the library gate, so its order is the library's order.
//
// Each recorded op carries the user action it belongs to (a stroke from press to
// release, an apply key, a commit, a slider drag...); a new action starts a new
// step of the history. Undo and redo move the position between steps: ops() then
// gives the script of the steps in effect, which the processing thread replays into
// the library. The steps after the position stay until a new edit is recorded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "edit_script.h"
#include "editor_params.h"

namespace editor {

// A user action, numbered by the window thread; 0 for ops of no action (Process).
using ActionId = uint64_t;

class ScriptRecorder {
public:
    // Starts a new script for input, whose parameters are set to initial after loading.
    void reset(const std::filesystem::path& input, const LibraryParams& initial);
    // Starts the history of a saved script: its ops (outputs left out) grouped into
    // steps, all in effect, and counted as saved. The replay that brings the library
    // there follows.
    void load(const std::filesystem::path& input, const LibraryParams& initial, const std::vector<cli::Op>& ops);

    // One run of stroke points followed by the end of the stroke.
    void stroke(ActionId action, int mode, const BrushSettings& brush, const std::vector<cli::StrokePoint>& points);
    void apply(ActionId action, int mode);
    void commit(ActionId action);
    void discard(ActionId action);
    void set(ActionId action, const cli::ParamSetting& setting);
    void process();

    std::filesystem::path input() const;
    LibraryParams initialParams() const;
    // The script of the steps in effect. After an undo or redo it ends with a
    // process when its last events were not processed in the original order (the
    // replay processes them there).
    std::vector<cli::Op> ops() const;
    // Every recorded op, the undone steps included (what redo can bring back).
    std::vector<cli::Op> recordedOps() const;
    // Steps in effect whose first op lies before ops()[opIndex].
    size_t stepsStartedBefore(size_t opIndex) const;
    // Whether an op of action would start a new step.
    bool startsStep(ActionId action) const;
    size_t commitCount() const;
    size_t opCount() const;  // of ops(), without copying them
    size_t stepsDone() const;    // steps in effect
    size_t stepsUndone() const;  // steps that redo can bring back

    // Move the position by one step; false when there is nothing to undo or redo.
    bool undo();
    bool redo();

    // Steps made or undone since the last save (or since the input was opened).
    bool unsaved() const;
    void markSaved();

    // The script as JSON text, ending with one output op of format (FORMAT_COLOR or
    // FORMAT_GRAY) that writes outputPath (as written: relative to the script's
    // folder). The input is written relative to scriptDir when it has a relative
    // path from there.
    std::string toJson(int outputFormat, const std::string& outputPath,
                       const std::filesystem::path& scriptDir = {}) const;

private:
    void push(cli::Op op, ActionId action);
    size_t activeEnd() const;
    bool endsUnprocessed() const;

    mutable std::mutex mutex_;
    std::filesystem::path input_;
    LibraryParams initial_;
    std::vector<cli::Op> ops_;         // every recorded op, the undone steps included
    std::vector<ActionId> actions_;    // the action of each op
    std::vector<size_t> stepStarts_;   // index of each step's first op
    size_t position_ = 0;              // steps in effect
    ActionId lastAction_ = 0;          // action of the newest op that has one
    bool replayed_ = false;            // the library holds a replay of ops(), not the recorded calls
    uint64_t generation_ = 0;          // advanced by every op of an action
    uint64_t savedGeneration_ = 0;
    size_t savedPosition_ = 0;
};

}  // namespace editor
