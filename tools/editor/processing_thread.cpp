#include "processing_thread.h"

#include <cstdio>

#include "console.h"
#include "edit_script.h"
#include "file_kinds.h"
#include "lumabrush.h"

namespace editor {

namespace fs = std::filesystem;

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

void ProcessingThread::open(const fs::path& path) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back({JobKind::Open, path});
    }
    wake_.notify_all();
}

void ProcessingThread::savePng(const fs::path& path) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back({JobKind::SavePng, path});
    }
    wake_.notify_all();
}

void ProcessingThread::saveScript(const fs::path& path) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back({JobKind::SaveScript, path});
    }
    wake_.notify_all();
}

void ProcessingThread::undo() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back({JobKind::Undo, {}});
    }
    wake_.notify_all();
}

void ProcessingThread::setParams(const LibraryParams& params) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        desired_ = params;
        paramsDirty_ = true;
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
    const bool ready = InitLibrary() != 0;
    deviceReady_ = ready;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        status_.deviceReady = ready;
    }
    if (ready)
        report("device ready in " + cli::formatMs(t.ms()));
    else
        report("no GPU device: InitLibrary returned 0 (standard error says why)", true);

    for (;;) {
        std::deque<Job> jobs;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || !jobs_.empty() || paramsDirty_ || grayDirty_ || brushWake_; });
            jobs.swap(jobs_);
            paramsDirty_ = false;
            brushWake_ = false;
            if (grayDirty_) renderDirty_ = true;
            grayDirty_ = false;
            working_ = true;
            if (jobs.empty() && quit_) {
                working_ = false;
                return;
            }
        }
        for (const Job& job : jobs) runJob(job);
        if (processPending()) renderDirty_ = true;
        if (renderDirty_) render();
        std::lock_guard<std::mutex> lock(mutex_);
        working_ = false;
    }
}

bool ProcessingThread::processPending() {
    if (!hasInput_) return false;
    LibraryParams desired;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        desired = desired_;
    }
    std::lock_guard<std::mutex> gate(gate_.mutex);
    const std::vector<cli::ParamSetting> changes = changedSettings(sent_, desired);
    for (const cli::ParamSetting& s : changes) {
        sendToLibrary(s);
        recorder_.set(s);
    }
    sent_ = desired;
    const int events = gate_.queuedSinceProcess.load();
    if (changes.empty() && events == 0) return false;
    cli::Stopwatch t;
    recorder_.process();
    Process(0.0f);
    gate_.queuedSinceProcess.store(0);
    report("process " + cli::formatMs(t.ms()) + " (" + std::to_string(events) + " brush events, " +
           std::to_string(changes.size()) + " parameters)");
    return true;
}

void ProcessingThread::render() {
    renderDirty_ = false;
    if (!hasInput_) return;
    bool gray;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gray = gray_;
    }
    cli::Stopwatch t;
    auto frame = std::make_shared<Frame>();
    frame->width = width_;
    frame->height = height_;
    frame->bgr = radiance_ && !gray;
    frame->pixels.assign(static_cast<size_t>(width_) * height_ * 4, 0);
    GetOutput(gray ? FORMAT_GRAY : FORMAT_COLOR, frame->pixels.data());
    frame->serial = ++serial_;
    const std::string took = cli::formatMs(t.ms());
    std::lock_guard<std::mutex> lock(mutex_);
    frame_ = std::move(frame);
    if (!status_.error) status_.message += ", output " + took;
}

bool ProcessingThread::load(const fs::path& path, std::string& error) {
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
    const bool radiance = cli::inputKindOf(path) == cli::InputKind::Radiance;
    int w = 0, h = 0;
    cli::LdrImage image;
    if (radiance) {
        RgbeHeader header;
        float stonits = 0.0f;
        if (!cli::probeRadianceFile(path, header, stonits, error)) return false;
        w = header.width;
        h = header.height;
        reason = cli::checkImageSize(w, h);
        if (!reason.empty()) {
            error = name + ": " + reason;
            return false;
        }
    } else {
        if (!cli::readLdrImage(path, image, error)) return false;
        w = image.width;
        h = image.height;
    }
    std::lock_guard<std::mutex> gate(gate_.mutex);
    if (radiance) {
        if (!LoadInputHDR(path.c_str())) {
            error = name + ": the library could not load this Radiance file";
            return false;
        }
    } else {
        SetInputLDRImage(FORMAT_LDR_INPUT, w, h, image.rgba.data());
    }
    if (GetIntParam(INT_IMAGE_WIDTH) != w || GetIntParam(INT_IMAGE_HEIGHT) != h) {
        error = name + ": the library refused the image (" + std::to_string(w) + "x" + std::to_string(h) + ")";
        return false;
    }
    // A new input starts a new script: the parameters as they are now, then every edit.
    LibraryParams desired;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        desired = desired_;
    }
    for (const cli::ParamSetting& s : allSettings(desired)) sendToLibrary(s);
    sent_ = desired;
    recorder_.reset(path, desired);
    gate_.queuedSinceProcess.store(0);
    gate_.epoch.store(gate_.epoch.load() + 1);
    recorder_.process();
    Process(0.0f);
    hasInput_ = true;
    radiance_ = radiance;
    width_ = w;
    height_ = h;
    inputPath_ = path;
    ldr_ = std::move(image);
    renderDirty_ = true;
    return true;
}

bool ProcessingThread::replayForUndo(std::string& error) {
    std::lock_guard<std::mutex> gate(gate_.mutex);
    if (!recorder_.dropLastCommit()) {
        error = "nothing to undo: no commit yet";
        return false;
    }
    if (radiance_) {
        if (!LoadInputHDR(inputPath_.c_str())) {
            error = "\"" + inputPath_.string() + "\": the library could not load this Radiance file again";
            return false;
        }
    } else {
        SetInputLDRImage(FORMAT_LDR_INPUT, width_, height_, ldr_.rgba.data());
    }
    // The same calls, in the same order, as `lumabrush edit` makes for these ops.
    LibraryParams state = recorder_.initialParams();
    for (const cli::ParamSetting& s : allSettings(state)) sendToLibrary(s);
    int queued = 0;
    for (const cli::Op& op : recorder_.ops()) {
        switch (op.kind) {
            case cli::OpKind::Stroke:
                for (const cli::StrokePoint& p : op.points)
                    BrushAddToMask(op.code, p.x, p.y, op.radius, op.softness, op.intensity);
                BrushClearMask(MASK_END_STROKE);
                queued += static_cast<int>(op.points.size()) + 1;
                break;
            case cli::OpKind::Apply:
                BrushApplyMask(op.code);
                ++queued;
                break;
            case cli::OpKind::Commit:
                BrushClearMask(MASK_COMMIT);
                ++queued;
                break;
            case cli::OpKind::Discard:
                BrushClearMask(MASK_DISCARD);
                ++queued;
                break;
            case cli::OpKind::Process:
                Process(0.0f);
                queued = 0;
                break;
            case cli::OpKind::Set:
                sendToLibrary(op.param);
                assign(state, op.param);
                break;
            case cli::OpKind::Output: break;
        }
    }
    sent_ = state;
    gate_.queuedSinceProcess.store(queued);
    gate_.epoch.store(gate_.epoch.load() + 1);
    return true;
}

void ProcessingThread::runJob(const Job& job) {
    std::string error;
    cli::Stopwatch t;
    switch (job.kind) {
        case JobKind::Open: {
            if (!load(job.path, error)) {
                report("open failed: " + error, true);
                return;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            status_.imageName = job.path.filename().string();
            status_.width = width_;
            status_.height = height_;
            status_.message = "opened " + status_.imageName + " in " + cli::formatMs(t.ms());
            status_.error = false;
            return;
        }
        case JobKind::Undo: {
            if (!hasInput_) return;
            if (!replayForUndo(error)) {
                report("undo: " + error, true);
                return;
            }
            processPending();
            renderDirty_ = true;
            report("undo: replayed " + std::to_string(recorder_.ops().size()) + " ops in " + cli::formatMs(t.ms()));
            break;
        }
        case JobKind::SavePng: {
            if (!hasInput_) {
                report("save: no image", true);
                return;
            }
            processPending();
            bool gray;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                gray = gray_;
            }
            std::vector<uint8_t> pixels(static_cast<size_t>(width_) * height_ * 4, 0);
            GetOutput(gray ? FORMAT_GRAY : FORMAT_COLOR, pixels.data());
            // A Radiance input comes back blue, green, red; a PNG wants red first.
            if (!cli::writeOutputImage(job.path, pixels.data(), width_, height_, radiance_ && !gray, error)) {
                report("save failed: " + error, true);
                return;
            }
            report("saved " + job.path.string() + " in " + cli::formatMs(t.ms()));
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
            const std::string text =
                recorder_.toJson(gray ? FORMAT_GRAY : FORMAT_COLOR, job.path.stem().string() + ".png");
            const bool ok = cli::writeFileAtomically(
                job.path, [&text](std::FILE* f) { return std::fwrite(text.data(), 1, text.size(), f) == text.size(); },
                error);
            if (!ok) {
                report("save script failed: " + error, true);
                return;
            }
            report("saved " + job.path.string() + " (" + std::to_string(recorder_.ops().size()) + " ops)");
            break;
        }
    }
}

}  // namespace editor
