/*
 * Records library calls as one flat list of ops, with the index at which each history step starts.
 * Every recording method goes through push(), which opens a step when the action changes. undo()
 * and redo() only move position_ and set replayed_; the first push() after that cuts the undone
 * steps off. ops() and toJson() read the steps in effect. Public methods take the mutex
 * themselves, while the private activeEnd() and endsUnprocessed() expect it held.
 */
#include "script_recorder.h"

#include <nlohmann/json.hpp>

#include "lumabrush.h"

namespace editor {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

// Any mode other than increase and restore is written as decrease.
const char* applyName(int mode) {
    if (mode == APPLY_INCREASE) return "increase";
    if (mode == APPLY_RESTORE) return "restore";
    return "decrease";
}

// A parameter's value as the script gives it: a number, a flag as 0 or 1.
ordered_json settingValue(const cli::ParamSetting& s) {
    if (s.info->kind == cli::ParamKind::Flag) return static_cast<int>(s.value);
    // The library takes floats: write the float's exact value, which reads back to the same float.
    return static_cast<double>(static_cast<float>(s.value));
}

// Keys come out in the order assigned here. Floats are widened to double, which is exact, so
// reading them back gives the same floats.
ordered_json opJson(const cli::Op& op) {
    ordered_json j;
    switch (op.kind) {
        case cli::OpKind::Stroke: {
            j["op"] = "stroke";
            j["mode"] = op.code == BRUSH_PAINT ? "paint" : "erase";
            j["radius"] = op.radius;
            j["softness"] = static_cast<double>(op.softness);
            j["intensity"] = static_cast<double>(op.intensity);
            ordered_json points = ordered_json::array();
            for (const cli::StrokePoint& p : op.points)
                points.push_back({static_cast<double>(p.x), static_cast<double>(p.y)});
            j["points"] = std::move(points);
            break;
        }
        case cli::OpKind::Apply:
            j["op"] = "apply";
            j["mode"] = applyName(op.code);
            break;
        case cli::OpKind::Commit: j["op"] = "commit"; break;
        case cli::OpKind::Discard: j["op"] = "discard"; break;
        case cli::OpKind::Process: j["op"] = "process"; break;
        case cli::OpKind::Set:
            j["op"] = "set";
            j["param"] = op.param.info->name;
            j["value"] = settingValue(op.param);
            break;
        case cli::OpKind::Output:
            j["op"] = "output";
            j["format"] = op.code == FORMAT_GRAY ? "gray" : "color";
            j["path"] = op.pathAsWritten;
            break;
    }
    return j;
}

// The ops that endsUnprocessed() and load() weigh against a Process; parameter changes and outputs
// do not count.
bool isEvent(const cli::Op& op) {
    return op.kind == cli::OpKind::Stroke || op.kind == cli::OpKind::Apply || op.kind == cli::OpKind::Commit ||
           op.kind == cli::OpKind::Discard;
}

// Whether stroke b goes on where stroke a ended: the editor splits long strokes into
// runs that each start with the last point of the run before.
bool continues(const cli::Op& a, const cli::Op& b) {
    // Exact float comparison is meant: a joined run repeats the very same point, so a run ending
    // at (30.5, 10.5) is continued only by one starting at (30.5, 10.5) with the same mode and
    // brush.
    return !a.points.empty() && !b.points.empty() && a.code == b.code && a.radius == b.radius &&
           a.softness == b.softness && a.intensity == b.intensity && a.points.back().x == b.points.front().x &&
           a.points.back().y == b.points.front().y;
}

}  // namespace

void ScriptRecorder::reset(const fs::path& input, const LibraryParams& initial) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::error_code ec;
    const fs::path absolute = fs::absolute(input, ec);
    // If no absolute path can be made, the path stays as given. The normal form lets toJson()
    // derive a relative path by text alone.
    input_ = ec ? input : absolute.lexically_normal();
    initial_ = initial;
    ops_.clear();
    actions_.clear();
    stepStarts_.clear();
    position_ = 0;
    lastAction_ = 0;
    replayed_ = false;
    // Equal generations and position 0 make unsaved() false for a fresh script.
    generation_ = savedGeneration_ = 0;
    savedPosition_ = 0;
}

// The ops stroke, apply, process, continuing stroke, apply become one step; stroke, process, apply
// become two. The mutex is not recursive, so it cannot be held here across reset() and push(),
// which lock it themselves.
void ScriptRecorder::load(const fs::path& input, const LibraryParams& initial, const std::vector<cli::Op>& ops) {
    reset(input, initial);
    // The steps a user would have made: a stroke with its continuations and the apply
    // that follows it, an apply, a commit with the discard behind it, a discard with
    // the apply behind it, a run of changes of one parameter.
    ActionId action = 0;
    const cli::Op* lastEvent = nullptr;
    const cli::Op* lastStroke = nullptr;
    const cli::Op* last = nullptr;  // the last op other than a process
    bool processed = false;  // a process since the last event
    for (const cli::Op& op : ops) {
        bool same = false;
        switch (op.kind) {
            // Outputs are skipped without touching last, so they do not split a run of changes to
            // one parameter.
            case cli::OpKind::Output: continue;
            case cli::OpKind::Process:
                push(op, 0);
                processed = true;
                continue;
            case cli::OpKind::Stroke:
                // Only an apply may stand between two joined runs; a commit or discard in between
                // starts a new step.
                same = lastEvent && lastStroke &&
                       (lastEvent == lastStroke || lastEvent->kind == cli::OpKind::Apply) && continues(*lastStroke, op);
                lastStroke = &op;
                break;
            case cli::OpKind::Apply:
                // A live apply goes with its stroke run; an apply given later, after the
                // run was processed, is a step of its own.
                same = lastEvent && ((lastEvent->kind == cli::OpKind::Stroke && !processed) ||
                                     lastEvent->kind == cli::OpKind::Discard);
                break;
            case cli::OpKind::Discard: same = lastEvent && lastEvent->kind == cli::OpKind::Commit; break;
            case cli::OpKind::Commit: break;
            case cli::OpKind::Set:
                same = last && last->kind == cli::OpKind::Set && last->param.info == op.param.info;
                break;
        }
        // Numbers start at 1, because 0 marks ops of no action.
        if (!same || action == 0) ++action;
        push(op, action);
        if (isEvent(op)) {
            lastEvent = &op;
            processed = false;
        }
        last = &op;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Set only after the pushes, or the first of them would take the cutting branch. It also makes
    // the next push() forget lastAction_, so a user action whose number equals one given here
    // still opens its own step.
    replayed_ = true;
    savedGeneration_ = generation_;
    savedPosition_ = position_;
}

// End of the ops in effect, as an index into ops_. With steps starting at 0, 3 and 7 and position_
// 2 it is 7; with position_ 3 it is ops_.size(). A Process recorded behind a step counts with that
// step.
size_t ScriptRecorder::activeEnd() const {
    return position_ < stepStarts_.size() ? stepStarts_[position_] : ops_.size();
}

// Looks back for the nearest event or Process. Undoing the apply in stroke, apply, process leaves
// just the stroke, so the result is true; stroke, process, set gives false.
bool ScriptRecorder::endsUnprocessed() const {
    for (size_t i = activeEnd(); i > 0; --i) {
        const cli::Op& op = ops_[i - 1];
        if (op.kind == cli::OpKind::Process) return false;
        if (isEvent(op)) return true;
    }
    return false;
}

// The single place where ops are added. It keeps ops_ and actions_ the same length and each op's
// index equal to its place. After an undo, any op drops the steps that redo could bring back, a
// Process included.
void ScriptRecorder::push(cli::Op op, ActionId action) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (replayed_) {
        // The library now holds a replay of the steps in effect: the undone ones go,
        // and the process that the replay ended with is recorded.
        const bool process = endsUnprocessed();
        // Cut ops_ before stepStarts_: once stepStarts_ is down to position_, activeEnd() returns
        // ops_.size() and nothing would be removed.
        ops_.resize(activeEnd());
        actions_.resize(ops_.size());
        stepStarts_.resize(position_);
        if (process) {
            cli::Op p;
            p.kind = cli::OpKind::Process;
            p.index = ops_.size();
            ops_.push_back(p);
            actions_.push_back(0);
        }
        replayed_ = false;
        // The next op of an action then opens a step, even if its action number was the last one
        // recorded.
        lastAction_ = 0;
    }
    // A Process opens no step and leaves the generation alone, so it does not by itself make the
    // script unsaved.
    if (action != 0) {
        if (action != lastAction_) {
            stepStarts_.push_back(ops_.size());
            position_ = stepStarts_.size();
            lastAction_ = action;
        }
        ++generation_;
    }
    op.index = ops_.size();
    ops_.push_back(std::move(op));
    actions_.push_back(action);
}

void ScriptRecorder::stroke(ActionId action, int mode, const BrushSettings& brush,
                            const std::vector<cli::StrokePoint>& points) {
    // An empty run is not recorded, so no step starts for it.
    if (points.empty()) return;
    cli::Op op;
    op.kind = cli::OpKind::Stroke;
    op.code = mode == BRUSH_PAINT ? BRUSH_PAINT : BRUSH_ERASE;
    op.radius = brush.radius;
    op.softness = brush.softness;
    op.intensity = brush.intensity;
    op.points = points;
    push(std::move(op), action);
}

void ScriptRecorder::apply(ActionId action, int mode) {
    cli::Op op;
    op.kind = cli::OpKind::Apply;
    op.code = mode;
    push(std::move(op), action);
}

void ScriptRecorder::commit(ActionId action) {
    cli::Op op;
    op.kind = cli::OpKind::Commit;
    push(std::move(op), action);
}

void ScriptRecorder::discard(ActionId action) {
    cli::Op op;
    op.kind = cli::OpKind::Discard;
    push(std::move(op), action);
}

void ScriptRecorder::process() {
    cli::Op op;
    op.kind = cli::OpKind::Process;
    push(std::move(op), 0);
}

void ScriptRecorder::set(ActionId action, const cli::ParamSetting& setting) {
    cli::Op op;
    op.kind = cli::OpKind::Set;
    op.param = setting;
    push(std::move(op), action);
}

fs::path ScriptRecorder::input() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return input_;
}

LibraryParams ScriptRecorder::initialParams() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return initial_;
}

// The closing Process is added to the copy only; ops_ receives it when the next push() settles the
// replay.
std::vector<cli::Op> ScriptRecorder::ops() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<cli::Op> out(ops_.begin(), ops_.begin() + static_cast<std::ptrdiff_t>(activeEnd()));
    if (replayed_ && endsUnprocessed()) {
        cli::Op p;
        p.kind = cli::OpKind::Process;
        p.index = out.size();
        out.push_back(p);
    }
    return out;
}

std::vector<cli::Op> ScriptRecorder::recordedOps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ops_;
}

// With steps starting at 0, 3 and 7, all in effect, index 3 gives 1 and index 4 gives 2.
size_t ScriptRecorder::stepsStartedBefore(size_t opIndex) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    while (n < position_ && stepStarts_[n] < opIndex) ++n;
    return n;
}

// Must mirror push(): after an undo, redo or load any action starts a step, otherwise only one
// that differs from the last.
bool ScriptRecorder::startsStep(ActionId action) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return action != 0 && (replayed_ || action != lastAction_);
}

size_t ScriptRecorder::commitCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (size_t i = 0; i < activeEnd(); ++i) n += ops_[i].kind == cli::OpKind::Commit;
    return n;
}

size_t ScriptRecorder::opCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Has to agree with the size of what ops() returns, the added Process included.
    return activeEnd() + (replayed_ && endsUnprocessed() ? 1 : 0);
}

size_t ScriptRecorder::stepsDone() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return position_;
}

size_t ScriptRecorder::stepsUndone() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stepStarts_.size() - position_;
}

bool ScriptRecorder::undo() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (position_ == 0) return false;
    --position_;
    // The ops stay in place for redo(); the flag tells ops() and push() that the library's state
    // comes from a replay.
    replayed_ = true;
    return true;
}

bool ScriptRecorder::redo() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (position_ == stepStarts_.size()) return false;
    ++position_;
    replayed_ = true;
    return true;
}

bool ScriptRecorder::unsaved() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both parts are needed. After a save at position 3, an undo and a redo return to 3 and count
    // as saved, while an undo and a new edit also return to 3 but have advanced the generation.
    return generation_ != savedGeneration_ || position_ != savedPosition_;
}

void ScriptRecorder::markSaved() {
    std::lock_guard<std::mutex> lock(mutex_);
    savedGeneration_ = generation_;
    savedPosition_ = position_;
}

std::string ScriptRecorder::toJson(int outputFormat, const std::string& outputPath, const fs::path& scriptDir) const {
    // Copied before locking, since ops() takes the same mutex.
    const std::vector<cli::Op> active = ops();
    std::lock_guard<std::mutex> lock(mutex_);
    // The input relative to the script, so that the two can move together.
    std::string input = input_.generic_string();
    if (!scriptDir.empty()) {
        std::error_code ec;
        const fs::path dir = fs::absolute(scriptDir, ec).lexically_normal();
        // Empty when no relative path exists, for instance between different drives; the stored
        // input path is then written.
        const fs::path relative = ec ? fs::path() : input_.lexically_relative(dir);
        if (!relative.empty()) input = relative.generic_string();
    }
    // One op a line, so that long sessions stay readable and diffable.
    ordered_json params = ordered_json::object();
    for (const cli::ParamSetting& s : allSettings(initial_)) params[s.info->name] = settingValue(s);
    cli::Op output;
    output.kind = cli::OpKind::Output;
    output.code = outputFormat;
    output.pathAsWritten = outputPath;
    std::string text = "{\n  \"input\": " + ordered_json(input).dump() + ",\n  \"params\": " + params.dump() +
                       ",\n  \"ops\": [\n";
    // Each line can end in a comma because the output op always follows, so the JSON is valid even
    // with no ops in effect.
    for (const cli::Op& op : active) text += "    " + opJson(op).dump() + ",\n";
    text += "    " + opJson(output).dump() + "\n  ]\n}\n";
    return text;
}

}  // namespace editor
