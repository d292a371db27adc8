#include "processing_thread.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "console.h"
#include "edit_script.h"
#include "file_kinds.h"
#include "lumabrush.h"

namespace editor {

namespace fs = std::filesystem;

bool isScriptPath(const fs::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".json";
}

void ProcessingThread::start(const LibraryParams& params) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return;
    desired_ = params;
    sent_ = params;
    running_ = true;
    quit_ = false;
    thread_ = std::thread([this] { run(); });
}

void ProcessingThread::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) return;
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
}

void ProcessingThread::enqueue(Job job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // One rendering of the unedited image serves every request for it still waiting.
        if (job.kind == JobKind::Before)
            for (const Job& j : jobs_)
                if (j.kind == JobKind::Before) return;
        // Undo and redo requests still waiting make one move and one replay (a held key).
        const bool move = job.kind == JobKind::Undo || job.kind == JobKind::Redo;
        if (move && !jobs_.empty() && (jobs_.back().kind == JobKind::Undo || jobs_.back().kind == JobKind::Redo)) {
            Job& last = jobs_.back();
            const int net = (last.kind == JobKind::Undo ? last.steps : -last.steps) +
                            (job.kind == JobKind::Undo ? job.steps : -job.steps);
            last.kind = net >= 0 ? JobKind::Undo : JobKind::Redo;
            last.steps = net >= 0 ? net : -net;
            if (last.steps == 0) jobs_.pop_back();
            return;
        }
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

void ProcessingThread::open(const fs::path& path) { enqueue({JobKind::Open, path}); }

void ProcessingThread::exportImage(const fs::path& path, const cli::OutputOptions& options) {
    Job job(JobKind::Export, path);
    job.options = options;
    enqueue(std::move(job));
}

void ProcessingThread::saveScript(const fs::path& path) { enqueue({JobKind::SaveScript, path}); }

void ProcessingThread::undo(int steps) {
    Job job(JobKind::Undo);
    job.steps = steps;
    enqueue(std::move(job));
}

void ProcessingThread::redo(int steps) {
    Job job(JobKind::Redo);
    job.steps = steps;
    enqueue(std::move(job));
}

void ProcessingThread::undoMemory(size_t& states, long long& bytes) const {
    std::lock_guard<std::mutex> lock(savedMutex_);
    states = savedCount_;
    bytes = savedBytes_;
}

void ProcessingThread::renderBefore() { enqueue({JobKind::Before}); }

void ProcessingThread::autoRange(ActionId action) { enqueue({JobKind::AutoRange, {}, action}); }

void ProcessingThread::setParams(const LibraryParams& params, ActionId action) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        desired_ = params;
        desiredAction_ = action;
        paramsDirty_ = true;
    }
    wake_.notify_all();
}

void ProcessingThread::setMaskWanted(bool wanted) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (maskWanted_ == wanted) return;
        maskWanted_ = wanted;
        grayDirty_ = true;  // a rendering with the mask follows
    }
    wake_.notify_all();
}

void ProcessingThread::setGray(bool gray) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (gray_ == gray) return;
        gray_ = gray;
        grayDirty_ = true;
    }
    wake_.notify_all();
}

void ProcessingThread::brushQueued() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        brushWake_ = true;
    }
    wake_.notify_all();
}

std::shared_ptr<const Frame> ProcessingThread::frame() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frame_;
}

std::shared_ptr<const Frame> ProcessingThread::before() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return before_;
}

uint64_t ProcessingThread::adoptedParams(LibraryParams& params) const {
    std::lock_guard<std::mutex> lock(mutex_);
    params = adopted_;
    return adoptedSerial_;
}

void ProcessingThread::adopt(const LibraryParams& params) {
    sent_ = params;
    std::lock_guard<std::mutex> lock(mutex_);
    desired_ = params;
    paramsDirty_ = false;
    adopted_ = params;
    ++adoptedSerial_;
}

DisplaySettings ProcessingThread::displayOf(const LibraryParams& p) const {
    DisplaySettings d;
    d.saturation = p.saturation;
    d.logMin = p.displayLogMin;
    d.logMax = p.displayLogMax;
    std::lock_guard<std::mutex> lock(mutex_);
    d.gray = gray_;
    return d;
}

WorkerStatus ProcessingThread::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    WorkerStatus s = status_;
    s.busy = working_ || !jobs_.empty() || paramsDirty_ || grayDirty_ || brushWake_;
    return s;
}

bool ProcessingThread::idle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !working_ && jobs_.empty() && !paramsDirty_ && !grayDirty_ && !brushWake_;
}

void ProcessingThread::report(const std::string& message, bool error) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_.message = message;
    status_.error = error;
    if (error) std::fprintf(stderr, "lumabrush-editor: %s\n", message.c_str());
}

void ProcessingThread::run() {
    cli::Stopwatch t;
    std::string error;
    const bool ready = session_.init(error);
    deviceReady_ = ready;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        status_.deviceReady = ready;
    }
    if (ready)
        report("device ready in " + cli::formatMs(t.ms()));
    else
        report("no GPU device: " + error, true);

    for (;;) {
        std::deque<Job> jobs;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || !jobs_.empty() || paramsDirty_ || grayDirty_ || brushWake_; });
            jobs.swap(jobs_);
            brushWake_ = false;
            if (grayDirty_) renderDirty_ = true;
            grayDirty_ = false;
            working_ = true;
            if (jobs.empty() && quit_ && !paramsDirty_) {
                working_ = false;
                return;
            }
        }
        for (const Job& job : jobs) runJob(job);
        if (processPending()) renderDirty_ = true;
        refreshMask();
        if (renderDirty_) render();
        std::lock_guard<std::mutex> lock(mutex_);
        working_ = false;
    }
}

bool ProcessingThread::processPending() {
    LibraryParams desired;
    ActionId action;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        desired = desired_;
        action = desiredAction_;
        paramsDirty_ = false;
    }
    if (!hasInput_) return false;  // the next input starts with the values desired then
    std::lock_guard<std::mutex> gate(gate_.mutex);
    const std::vector<cli::ParamSetting> changes = changedSettings(sent_, desired);
    if (!changes.empty() || gate_.queuedSinceProcess.load() > 0) {
        // The state before a new step is the result of the ops up to the last process:
        // saved, so that undoing the new step restores it.
        const std::vector<cli::Op> ops = recorder_.ops();
        size_t processed = ops.size();
        while (processed > 0 && ops[processed - 1].kind != cli::OpKind::Process) --processed;
        const bool newStep = recorder_.stepsStartedBefore(processed) < recorder_.stepsDone() ||
                             (!changes.empty() && recorder_.startsStep(action));
        if (processed > 0 && newStep)
            saveState(std::vector<cli::Op>(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(processed)));
    }
    for (const cli::ParamSetting& s : changes) {
        cli::sendParam(s);
        recorder_.set(action, s);
    }
    sent_ = desired;
    const int events = gate_.queuedSinceProcess.load();
    if (changes.empty() && events == 0) return false;
    cli::Stopwatch t;
    recorder_.process();
    session_.process("process");
    gate_.queuedSinceProcess.store(0);
    if (events > 0) maskDirty_ = true;
    if (events > 0 && sent_.haloScale != 0.0f) haloTouched_ = true;
    report("process " + cli::formatMs(t.ms()) + " (" + std::to_string(events) + " brush events, " +
           std::to_string(changes.size()) + " parameters)");
    return true;
}

// The brush mask, read from the library's mask view: there a pixel of mask m shows
// as (k, k + m, k) before the display gamma, so m is the difference of the green and
// red channels' linear values. The library is left with the recorded settings.
void ProcessingThread::refreshMask() {
    bool wanted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wanted = maskWanted_;
    }
    if (!hasInput_ || !wanted || !maskDirty_) return;
    std::lock_guard<std::mutex> gate(gate_.mutex);
    if (gate_.queuedSinceProcess.load() != 0) return;  // the next Process carries them; read the mask after it
    std::vector<uint8_t> view(static_cast<size_t>(width_) * height_ * 4, 0);
    SetIntParam(INT_SHOW_MASK, 1);
    session_.process("mask view");
    GetOutput(FORMAT_COLOR, view.data());
    SetIntParam(INT_SHOW_MASK, 0);
    session_.process("mask view off");
    static const std::array<float, 256> linear = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) t[i] = std::pow(i / 255.0f, 2.2f);
        return t;
    }();
    mask_.resize(static_cast<size_t>(width_) * height_);
    // The red and green bytes: bytes 0 and 1 for an 8-bit input, 2 and 1 for a Radiance or float one.
    const int red = bgr_ ? 2 : 0;
    for (size_t i = 0; i < mask_.size(); ++i) {
        const float m = linear[view[4 * i + 1]] - linear[view[4 * i + red]];
        mask_[i] = static_cast<uint8_t>(std::lround(std::clamp(m, 0.0f, 1.0f) * 255.0f));
    }
    maskDirty_ = false;
    renderDirty_ = true;
}

std::shared_ptr<Frame> ProcessingThread::readFrame(bool gray) const {
    auto frame = std::make_shared<Frame>();
    frame->width = width_;
    frame->height = height_;
    frame->bgr = bgr_ && !gray;
    frame->pixels.assign(static_cast<size_t>(width_) * height_ * 4, 0);
    GetOutput(gray ? FORMAT_GRAY : FORMAT_COLOR, frame->pixels.data());
    return frame;
}

void ProcessingThread::render() {
    renderDirty_ = false;
    if (!hasInput_) return;
    bool gray, wanted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gray = gray_;
        wanted = maskWanted_;
    }
    cli::Stopwatch t;
    std::shared_ptr<Frame> frame = readFrame(gray);
    // While strokes are still queued the mask is read after them; until then the last one shows.
    if (wanted && mask_.size() == static_cast<size_t>(width_) * height_) frame->mask = mask_;
    frame->display = displayOf(sent_);
    // Luminance of the rendering, Rec. 709 weights on the display values.
    const int r = frame->bgr ? 2 : 0, b = frame->bgr ? 0 : 2;
    std::array<uint32_t, 256> counts{};
    const size_t n = static_cast<size_t>(width_) * height_;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = &frame->pixels[4 * i];
        ++counts[(2126u * p[r] + 7152u * p[1] + 722u * p[b] + 5000u) / 10000u];
    }
    for (int i = 0; i < 256; ++i) frame->histogram[i] = n ? static_cast<float>(counts[i]) / n : 0.0f;
    frame->serial = ++serial_;
    const std::string took = cli::formatMs(t.ms());
    std::lock_guard<std::mutex> lock(mutex_);
    frame_ = std::move(frame);
    if (!status_.error) {
        const size_t at = status_.message.find(", output ");
        if (at != std::string::npos) status_.message.erase(at);
        status_.message += ", output " + took;
    }
}

bool ProcessingThread::reloadInput(std::string& error) {
    if (!session_.sendInput(inputPath_, input_, error)) return false;
    savedStates_.inputChanged();  // the library released every saved state
    return true;
}

bool ProcessingThread::forgetEarlierImages() {
    // Some library state outlives an input: the halo scale of the last apply (an apply
    // rebuilds the decomposition when its own differs), the edge-exponent maps (kept
    // for a next input of the same size) and the settings of the last Process (the
    // reconstruction at an input reads them). A replay must start where a fresh
    // library starts: halo scale 0, exponent maps at their start value, no compression.
    if (!haloTouched_ && !sent_.compressionMode) return false;
    LibraryParams clean = sent_;
    clean.compressionMode = false;
    clean.brushStrength = 1.0f;
    if (haloTouched_) {
        // An apply with the whole image painted and halo scale 0.7 lifts the exponent
        // map to its upper bound everywhere; a commit keeps it; an apply with halo
        // scale 0 then leaves that as the last applied value.
        clean.haloScale = 0.7f;
        for (const cli::ParamSetting& s : allSettings(clean)) cli::sendParam(s);
        const float cx = width_ * 0.5f, cy = height_ * 0.5f;
        const int radius = static_cast<int>(std::ceil(std::hypot(cx, cy) / std::sqrt(0.99f))) + 2;
        BrushClearMask(MASK_DISCARD);
        BrushAddToMask(BRUSH_PAINT, cx, cy, radius, 0.01f, 1.0f);
        BrushClearMask(MASK_END_STROKE);
        BrushApplyMask(APPLY_INCREASE);
        BrushClearMask(MASK_COMMIT);
        session_.process("forget the edge exponent maps");
        SetFloatParam(FLOAT_HALO_SCALE, 0.0f);
        BrushApplyMask(APPLY_INCREASE);
        haloTouched_ = false;
    } else {
        for (const cli::ParamSetting& s : allSettings(clean)) cli::sendParam(s);
    }
    session_.process("forget earlier images");
    sent_ = clean;
    sent_.haloScale = 0.0f;
    return true;
}

void ProcessingThread::noteHalo(const std::vector<cli::Op>& ops, const ScriptFacts& facts) {
    for (size_t i = 0; i < ops.size(); ++i)
        if (ops[i].kind == cli::OpKind::Apply && facts.settings[i].haloScale != 0.0f) haloTouched_ = true;
}

void ProcessingThread::captureBefore(const LibraryParams& display) {
    // Right after an input the library holds the unedited image: render it with the
    // display settings of the edit, without the overlays.
    LibraryParams p = display;
    for (const cli::ParamSetting& s : allSettings(p)) cli::sendParam(s);
    session_.process("before");
    bool gray;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gray = gray_;
    }
    std::shared_ptr<Frame> frame = readFrame(gray);
    frame->display = displayOf(display);
    frame->serial = ++serial_;
    std::lock_guard<std::mutex> lock(mutex_);
    before_ = std::move(frame);
}

bool ProcessingThread::fullReplay(const std::vector<cli::Op>& libraryOps, const std::vector<cli::Op>& target,
                                  std::string& error) {
    (void)libraryOps;
    forgetEarlierImages();
    if (!reloadInput(error)) return false;
    const LibraryParams initial = recorder_.initialParams();
    const ScriptFacts facts = analyseScript(target, initial);
    noteHalo(target, facts);
    captureBefore(facts.paramsAfter);
    LibraryParams state = initial;
    for (const cli::ParamSetting& s : allSettings(state)) cli::sendParam(s);
    const ReplayPlan plan = planReplay(target, initial);
    sendOps(session_, plan.ops, state);
    replayedOps_ = plan.ops.size();
    adopt(state);
    return true;
}


// The last commit that the library holds, when the edit that the commit emptied
// the mask for (a discard right behind it) is common to both histories, serves as
// a checkpoint: a discard returns the library to it, so only the ops after it are
// replayed. That holds while nothing after the checkpoint rebuilt the decomposition
// and no compression was used (then commit and discard move other scales).
bool ProcessingThread::rewindReplay(const std::vector<cli::Op>& libraryOps, const std::vector<cli::Op>& target) {
    const LibraryParams initial = recorder_.initialParams();
    size_t common = 0;
    while (common < libraryOps.size() && common < target.size() && sameOp(libraryOps[common], target[common]))
        ++common;
    size_t lastCommit = libraryOps.size();
    for (size_t i = 0; i < libraryOps.size(); ++i)
        if (libraryOps[i].kind == cli::OpKind::Commit) lastCommit = i;
    if (lastCommit >= common) return false;
    size_t discard = lastCommit + 1;
    while (discard < common && libraryOps[discard].kind == cli::OpKind::Process) ++discard;
    if (discard >= common || libraryOps[discard].kind != cli::OpKind::Discard) return false;

    const ScriptFacts lib = analyseScript(libraryOps, initial);
    const ScriptFacts tgt = analyseScript(target, initial);
    if (!lib.haloAfter.known || sent_.compressionMode) return false;
    for (size_t i = 0; i < libraryOps.size(); ++i)
        if (lib.settings[i].compressionMode || (i > discard && lib.mayRebuild[i])) return false;
    for (size_t i = 0; i < target.size(); ++i)
        if (tgt.settings[i].compressionMode) return false;

    // The live parameters right after the checkpoint.
    LibraryParams state = initial;
    for (size_t i = 0; i <= discard; ++i)
        if (target[i].kind == cli::OpKind::Set) assign(state, target[i].param);
    // Back to the committed state with its rendering: a discard, an apply on the empty
    // mask (which recomputes the committed scales and rebuilds nothing) and a discard,
    // so that the next apply is not skipped.
    LibraryParams rewind = state;
    rewind.haloScale = lib.haloAfter.halo;
    rewind.compressionMode = false;
    rewind.brushStrength = 1.0f;
    for (const cli::ParamSetting& s : allSettings(rewind)) cli::sendParam(s);
    BrushClearMask(MASK_DISCARD);
    BrushApplyMask(APPLY_INCREASE);
    BrushClearMask(MASK_DISCARD);
    session_.process("rewind to the commit");

    for (const cli::ParamSetting& s : allSettings(state)) cli::sendParam(s);
    const std::vector<cli::Op> rest(target.begin() + static_cast<std::ptrdiff_t>(discard) + 1, target.end());
    noteHalo(target, tgt);
    const ReplayPlan plan = planReplay(rest, state, lib.haloAfter);
    sendOps(session_, plan.ops, state);
    replayedOps_ = plan.ops.size();
    adopt(state);
    return true;
}

void ProcessingThread::saveState(const std::vector<cli::Op>& prefix) {
    savedStates_.save(prefix, recorder_.stepsStartedBefore(prefix.size()), recorder_.initialParams(),
                      recorder_.recordedOps());
    std::lock_guard<std::mutex> lock(savedMutex_);
    savedCount_ = savedStates_.count();
    savedBytes_ = savedStates_.bytes();
}

bool ProcessingThread::savedStateReplay(const std::vector<cli::Op>& target) {
    const SavedStates::Entry* entry = savedStates_.restoreFor(target);
    if (!entry) return false;
    // The saved state with the parameters in effect at it, then the ops after it.
    LibraryParams state = entry->params;
    for (const cli::ParamSetting& s : allSettings(state)) cli::sendParam(s);
    session_.process("restore a saved state");
    const std::vector<cli::Op> rest(target.begin() + static_cast<std::ptrdiff_t>(entry->prefix.size()), target.end());
    restoredSteps_ = entry->steps;
    noteHalo(target, analyseScript(target, recorder_.initialParams()));
    const ReplayPlan plan = planReplay(rest, state, entry->halo);
    sendOps(session_, plan.ops, state);
    replayedOps_ = plan.ops.size();
    adopt(state);
    return true;
}

bool ProcessingThread::replayHistory(const std::vector<cli::Op>& libraryOps, bool forceFull, std::string& error) {
    const std::vector<cli::Op> target = recorder_.ops();
    bool ok = true;
    if (!forceFull && savedStateReplay(target))
        replayedFrom_ = ReplayStart::SavedState;
    else if (!forceFull && rewindReplay(libraryOps, target))
        replayedFrom_ = ReplayStart::Commit;
    else {
        replayedFrom_ = ReplayStart::Input;
        ok = fullReplay(libraryOps, target, error);
    }
    gate_.queuedSinceProcess.store(0);
    gate_.epoch.store(gate_.epoch.load() + 1);
    maskDirty_ = true;
    renderDirty_ = true;
    return ok;
}

bool ProcessingThread::openImage(const fs::path& path, std::string& error, bool newScript) {
    const std::string name = "\"" + path.string() + "\"";
    if (!deviceReady_) {
        error = name + ": no GPU device to process it on";
        return false;
    }
    std::string reason = cli::checkInputPath(path);
    if (!reason.empty()) {
        error = reason;
        return false;
    }
    // Decoded on the tools' side (a Radiance file only probed: the library reads it),
    // kept for the replays.
    cli::InputImage image;
    if (!cli::readInputImage(path, image, error)) return false;
    std::lock_guard<std::mutex> gate(gate_.mutex);
    const bool touched = hasInput_ && forgetEarlierImages();
    if (!session_.sendInput(path, image, error)) {
        // A refused input leaves the library's image; what was cleared for the new one
        // comes back with a replay of the history.
        std::string again;
        if (touched) {
            const std::vector<cli::Op> ops = recorder_.ops();
            if (!fullReplay(ops, ops, again)) error += "; and the session could not be restored: " + again;
            maskDirty_ = renderDirty_ = true;
        }
        return false;
    }
    hasInput_ = true;
    savedStates_.inputChanged();  // the library released every saved state
    mask_.clear();
    bgr_ = session_.blueFirst();
    width_ = session_.width();
    height_ = session_.height();
    inputPath_ = path;
    input_ = std::move(image);
    if (!newScript) return true;
    // A new input starts a new script: the parameters as they are now, then every edit.
    LibraryParams desired;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        desired = desired_;
    }
    captureBefore(desired);
    for (const cli::ParamSetting& s : allSettings(desired)) cli::sendParam(s);
    sent_ = desired;
    recorder_.reset(path, desired);
    gate_.queuedSinceProcess.store(0);
    gate_.epoch.store(gate_.epoch.load() + 1);
    recorder_.process();
    session_.process("open");
    maskDirty_ = true;
    renderDirty_ = true;
    return true;
}

bool ProcessingThread::openScript(const fs::path& path, std::string& error) {
    cli::EditScript script;
    if (!cli::loadEditScript(path.string(), {}, script, error)) return false;
    // The session starts from the script's params (controls it does not name keep
    // their values); every parameter it sets must be one the editor has a control for.
    LibraryParams initial;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        initial = desired_;
    }
    // The library's mask views are left out: the editor shows the mask itself.
    auto libraryView = [](const cli::ParamSetting& s) {
        return std::string(s.info->name) == "show_mask" || std::string(s.info->name) == "show_mask_outline";
    };
    for (const cli::ParamSetting& s : script.params)
        if (!libraryView(s) && !assign(initial, s)) {
            error = path.string() + ": params: the editor has no control for " + s.info->name;
            return false;
        }
    script.ops.erase(std::remove_if(script.ops.begin(), script.ops.end(),
                                    [&](const cli::Op& op) { return op.kind == cli::OpKind::Set && libraryView(op.param); }),
                     script.ops.end());
    for (const cli::Op& op : script.ops) {
        LibraryParams probe;
        if (op.kind == cli::OpKind::Set && !assign(probe, op.param)) {
            error = path.string() + ": ops[" + std::to_string(op.index) + "]: the editor has no control for " +
                    op.param.info->name;
            return false;
        }
    }
    if (!openImage(script.input, error, false)) return false;
    std::lock_guard<std::mutex> gate(gate_.mutex);
    recorder_.load(script.input, initial, script.ops);
    const std::vector<cli::Op> target = recorder_.ops();
    const ScriptFacts facts = analyseScript(target, initial);
    noteHalo(target, facts);
    captureBefore(facts.paramsAfter);
    LibraryParams state = initial;
    for (const cli::ParamSetting& s : allSettings(state)) cli::sendParam(s);
    sendOps(session_, planReplay(target, initial).ops, state);
    adopt(state);
    gate_.queuedSinceProcess.store(0);
    gate_.epoch.store(gate_.epoch.load() + 1);
    maskDirty_ = true;
    renderDirty_ = true;
    return true;
}

void ProcessingThread::runJob(const Job& job) {
    std::string error;
    cli::Stopwatch t;
    switch (job.kind) {
        case JobKind::Open: {
            const bool isScript = isScriptPath(job.path);
            const bool ok = isScript ? openScript(job.path, error) : openImage(job.path, error, true);
            if (!ok) {
                report("open failed: " + error, true);
                return;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            status_.imageName = inputPath_.filename().string();
            status_.inputPath = inputPath_;
            status_.scriptPath = isScript ? job.path : fs::path();
            status_.width = width_;
            status_.height = height_;
            status_.message = "opened " + job.path.filename().string() + " in " + cli::formatMs(t.ms());
            if (isScript) {
                status_.lastReplayMs = t.ms();
                status_.message += " (" + std::to_string(recorder_.stepsDone()) + " steps)";
            }
            status_.error = false;
            return;
        }
        case JobKind::Undo:
        case JobKind::Redo: {
            if (!hasInput_) return;
            processPending();
            const bool undo = job.kind == JobKind::Undo;
            std::lock_guard<std::mutex> gate(gate_.mutex);
            const std::vector<cli::Op> before = recorder_.ops();
            if (undo ? recorder_.stepsDone() == 0 : recorder_.stepsUndone() == 0) {
                report(undo ? "nothing to undo" : "nothing to redo");
                return;
            }
            // The state being left, for the redo (or undo) back to it.
            if (gate_.queuedSinceProcess.load() == 0) saveState(before);
            for (int moved = 0; moved < job.steps && (undo ? recorder_.undo() : recorder_.redo()); ++moved) {
            }
            if (!replayHistory(before, false, error)) {
                report((undo ? "undo: " : "redo: ") + error, true);
                return;
            }
            const double ms = t.ms();
            report(std::string(undo ? "undo" : "redo") + ": step " + std::to_string(recorder_.stepsDone()) + " of " +
                   std::to_string(recorder_.stepsDone() + recorder_.stepsUndone()) + " in " + cli::formatMs(ms) +
                   (replayedFrom_ == ReplayStart::SavedState
                        ? " (replayed from the saved state of step " + std::to_string(restoredSteps_) + ", "
                    : replayedFrom_ == ReplayStart::Commit ? std::string(" (replayed from the last commit, ")
                                                           : std::string(" (replayed from the input, ")) +
                   std::to_string(replayedOps_) + " ops)");
            std::lock_guard<std::mutex> lock(mutex_);
            status_.lastReplayMs = ms;
            break;
        }
        case JobKind::Before: {
            if (!hasInput_) return;
            processPending();
            {
                const std::shared_ptr<const Frame> b = before();
                if (b && b->display == displayOf(sent_)) return;
            }
            std::lock_guard<std::mutex> gate(gate_.mutex);
            const std::vector<cli::Op> ops = recorder_.ops();
            if (!replayHistory(ops, true, error)) {
                report("before: " + error, true);
                return;
            }
            report("rendered the unedited image in " + cli::formatMs(t.ms()));
            break;
        }
        case JobKind::AutoRange: {
            if (!hasInput_) return;
            processPending();
            std::lock_guard<std::mutex> gate(gate_.mutex);
            // The edited log luminance of every pixel, read back through the grey
            // rendering before quantisation over a wide range (its values stay below 1
            // there): g = D^(1/2.2) with D = 10^((v - min) * 2.3 / (max - min) - 2.3).
            const float wideMin = -3.0f, wideMax = 5.0f;
            SetFloatParam(FLOAT_DISPLAY_LOG_MIN, wideMin);
            SetFloatParam(FLOAT_DISPLAY_LOG_MAX, wideMax);
            session_.process("auto range: wide range");
            std::vector<float> gray(static_cast<size_t>(width_) * height_ * 4, 0.0f);
            GetOutput(FORMAT_GRAY_F32, gray.data());
            std::vector<float> logs(gray.size() / 4);
            const double scale = 2.3 / (wideMax - wideMin);
            for (size_t i = 0; i < logs.size(); ++i) {
                const double d = std::pow(std::max(static_cast<double>(gray[4 * i]), 1e-30), 2.2);
                logs[i] = static_cast<float>(wideMin + (std::log10(d) + 2.3) / scale);
            }
            auto percentile = [&](double q) {
                const size_t k = std::min(logs.size() - 1, static_cast<size_t>(q * static_cast<double>(logs.size())));
                std::nth_element(logs.begin(), logs.begin() + static_cast<std::ptrdiff_t>(k), logs.end());
                return logs[k];
            };
            const float lo = percentile(0.001);
            const float hi = percentile(0.999);
            // The library back at the recorded settings; the new range is a setting change.
            SetFloatParam(FLOAT_DISPLAY_LOG_MIN, sent_.displayLogMin);
            SetFloatParam(FLOAT_DISPLAY_LOG_MAX, sent_.displayLogMax);
            session_.process("auto range: back");
            LibraryParams next = sent_;
            next.displayLogMin = lo;
            next.displayLogMax = std::max(hi, lo + kMinDisplayRange);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                desired_ = next;
                desiredAction_ = job.action;
                paramsDirty_ = true;
                adopted_ = next;
                ++adoptedSerial_;
            }
            char text[120];
            std::snprintf(text, sizeof text, "auto range: black point %.3f, white point %.3f", lo, next.displayLogMax);
            report(text);
            renderDirty_ = true;
            break;
        }
        case JobKind::Export: {
            if (!hasInput_) {
                report("export: no image", true);
                return;
            }
            const std::string bad = cli::checkOutputOptions(job.path, job.options);
            if (!bad.empty()) {
                report("export: " + bad, true);
                return;
            }
            processPending();
            bool gray;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                gray = gray_;
            }
            // The library's mask views are always off: no export holds the outline or the tint.
            const bool ok = session_.output(gray ? FORMAT_GRAY : FORMAT_COLOR, job.path, job.options, "export", error);
            const char* what = cli::isSceneReferredOutput(job.path, job.options) ? "the edited scene-referred image"
                               : job.options.depth == 16                          ? "the rendering, 16-bit"
                                                                                  : "the rendering";
            if (!ok) {
                report("export failed: " + error, true);
                return;
            }
            report("exported " + std::string(what) + " to " + job.path.string() + " in " + cli::formatMs(t.ms()));
            break;
        }
        case JobKind::SaveScript: {
            if (!hasInput_) {
                report("save script: no image", true);
                return;
            }
            processPending();
            bool gray;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                gray = gray_;
            }
            const std::string text = recorder_.toJson(gray ? FORMAT_GRAY : FORMAT_COLOR,
                                                      job.path.stem().string() + ".png",
                                                      fs::absolute(job.path).parent_path());
            const bool ok = cli::writeFileAtomically(
                job.path, [&text](std::FILE* f) { return std::fwrite(text.data(), 1, text.size(), f) == text.size(); },
                error);
            if (!ok) {
                report("save script failed: " + error, true);
                return;
            }
            recorder_.markSaved();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                status_.scriptPath = job.path;
            }
            report("saved " + job.path.string() + " (" + std::to_string(recorder_.ops().size()) + " ops)");
            break;
        }
    }
}

}  // namespace editor
