/*
 * Takes the library from device set-up through one input after another to written images. init
 * must come first, since it installs the message handler and records the values resetParams later
 * sends. sendInput then fixes the image size that output uses for its buffers. Brush events are
 * counted as they are queued, and process sets the counts back to zero. Library lines collect
 * under a mutex and leave by one of two ways: onto the console when a step succeeds, or into its
 * error text when set-up or input fails.
 */
#include "session.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "file_kinds.h"
#include "image_file.h"
#include "lumabrush.h"
#include "text_escape.h"

namespace cli {

namespace fs = std::filesystem;

namespace {
std::string count(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }
}  // namespace

// The handler was registered with this as its user pointer, so it must not outlive the session.
Session::~Session() { SetMessageHandler(nullptr, nullptr); }

// setting.info must be set, though a default ParamSetting leaves it null. The double carries both
// kinds, and the cast to int drops any fraction, so a flag's value should have passed
// checkParamValue.
void sendParam(const ParamSetting& s) {
    if (s.info->kind == ParamKind::Flag)
        SetIntParam(s.info->code, static_cast<int>(s.value));
    else
        SetFloatParam(s.info->code, static_cast<float>(s.value));
}

void Session::onLibraryLine(int kind, const char* line, void* user) {
    // Runs inside a library call, usually of this session's thread (a brush call may
    // come from another): gathered, printed after the call.
    auto* session = static_cast<Session*>(user);
    std::lock_guard<std::mutex> lock(session->linesMutex_);
    // The pair's string copies the text, so line need not stay valid after the callback returns.
    session->libraryLines_.emplace_back(kind, line);
}

void Session::flushLibraryLines() {
    std::vector<std::pair<int, std::string>> lines;
    {
        std::lock_guard<std::mutex> lock(linesMutex_);
        // Swapping the list out keeps the lock short: printing happens after it is released, so a
        // callback on another thread never waits for the console.
        lines.swap(libraryLines_);
    }
    for (const auto& entry : lines) console_.note(entry.second);
}

// Later diagnostics overwrite earlier ones, and lines of other kinds are dropped without being
// printed.
std::string Session::takeLibraryReason() {
    std::lock_guard<std::mutex> lock(linesMutex_);
    std::string reason;
    for (const auto& [kind, line] : libraryLines_)
        if (kind == MESSAGE_DIAGNOSTIC) reason = line;
    libraryLines_.clear();
    return reason;
}

bool Session::init(std::string& error) {
    Stopwatch t;
    // Installed before InitLibrary so that the lines of a failing set-up are already gathered when
    // takeLibraryReason looks for them.
    SetMessageHandler(&Session::onLibraryLine, this);
    if (!InitLibrary()) {
        const std::string reason = takeLibraryReason();
        error = errorPrefix_ + "cannot initialise the GPU device" + (reason.empty() ? std::string() : ": " + reason);
        return false;
    }
    console_.detail("init: " + formatMs(t.ms()));
    defaults_.clear();
    // The order of the table is also the order in which resetParams sends the values back.
    for (const ParamInfo* info : allParams()) {
        ParamSetting s;
        s.info = info;
        s.value = info->kind == ParamKind::Flag ? GetIntParam(info->code) : GetFloatParam(info->code);
        defaults_.push_back(s);
    }
    return true;
}

bool Session::load(const fs::path& input, std::string& error) {
    Stopwatch t;
    InputImage image;
    if (!readInputImage(input, image, error)) return false;
    if (image.info.images > 1)
        console_.note(quoted(input.string()) + ": " + std::to_string(image.info.images) +
                      " images in the file; only the first is read");
    console_.detail("load: " + formatMs(t.ms()) + " (" +
                    (image.info.route == InputRoute::Radiance ? "header" : "decoded") + ", " +
                    std::to_string(image.info.width) + "x" + std::to_string(image.info.height) + ", " +
                    image.info.sampleType + ")");
    return sendInput(input, image, error);
}

// On failure the recorded size, input and counters keep the values of the previous input; they
// change only after the library has accepted the new one.
bool Session::sendInput(const fs::path& input, const InputImage& image, std::string& error) {
    Stopwatch t;
    const int w = image.info.width, h = image.info.height;
    const bool radiance = image.info.route == InputRoute::Radiance;
    if (!sendInputToLibrary(input, image, error)) {
        const std::string reason = takeLibraryReason();
        // The Radiance reader's reason follows the file's name in the library's line: the
        // line is then the file's name and that reason, as the binding words it.
        const std::string named = input.string() + ": ";
        // For input a.hdr and the line "a.hdr: header too long", at is 0 and named has 7
        // characters, so the error becomes "a.hdr" in quotes, a colon and "header too long".
        // Without a match the reason is appended to the error already set.
        const size_t at = radiance ? reason.find(named) : std::string::npos;
        if (at != std::string::npos)
            error = quoted(input.string()) + ": " + reason.substr(at + named.size());
        else if (!reason.empty())
            error += ": " + reason;
        return false;
    }
    flushLibraryLines();
    input_ = image.info;
    width_ = w;
    height_ = h;
    queued_ = pointsQueued_ = appliesQueued_ = 0;
    setSinceProcess_ = false;
    console_.detail("decompose: " + formatMs(t.ms()) + " (" + std::to_string(GetBandCount(w, h)) +
                    " bands" + (radiance ? ", includes decoding the file" : "") + ")");
    return true;
}

// Any value other than 32 selects 16 bits. This bypasses setParams, so pending() does not change.
void Session::setPrecision(int bits) {
    SetIntParam(INT_STORAGE_32BIT, bits == 32 ? 1 : 0);
}

// Values go to the library at once and in order, so the later of two settings for one parameter is
// sent last. An empty list leaves pending() as it was.
void Session::setParams(const std::vector<ParamSetting>& params) {
    for (const ParamSetting& s : params) sendParam(s);
    if (!params.empty()) setSinceProcess_ = true;
}

void Session::resetParams() { setParams(defaults_); }

void Session::process(const std::string& label) {
    Stopwatch t;
    // Copied because the counters are zeroed before the detail line is built. A stroke of 3 points
    // and one apply reads "5 events: 3 stroke points, 1 apply": the end of the stroke is an event
    // too.
    const int points = pointsQueued_, applies = appliesQueued_, events = queued_;
    Process(0.0f);
    flushLibraryLines();
    queued_ = pointsQueued_ = appliesQueued_ = 0;
    setSinceProcess_ = false;
    console_.detail(label + ": " + formatMs(t.ms()) + " (" + count(events, "event", "events") + ": " +
                    count(points, "stroke point", "stroke points") + ", " + count(applies, "apply", "applies") + ")");
}

// Call exactly once before each brush call. At capacity, process brings queued_ to 0 and the new
// event makes it 1.
void Session::beforeQueue() {
    if (queued_ >= kBrushQueueCapacity) process("process (automatic, " + std::to_string(kBrushQueueCapacity) + " events waiting)");
    ++queued_;
}

bool Session::output(int format, const fs::path& path, const OutputOptions& options, const std::string& label,
                     std::string& error) {
    Stopwatch t;
    // The cast comes first so that the product is not computed in int: 40000 x 40000 x 4 would
    // overflow 32 bits.
    const size_t values = static_cast<size_t>(width_) * height_ * 4;
    bool ok = false;
    double renderMs = 0.0;
    if (isSceneReferredOutput(path, options) || options.depth == 16) {
        // Float outputs come red first for every input; they never carry an overlay
        // when scene-referred.
        std::vector<float> pixels(values, 0.0f);
        const bool scene = isSceneReferredOutput(path, options);
        // A scene-referred path overrides format, so even FORMAT_GRAY then fetches
        // FORMAT_SCENE_F32.
        GetOutput(scene ? FORMAT_SCENE_F32 : format == FORMAT_GRAY ? FORMAT_GRAY_F32 : FORMAT_COLOR_F32, pixels.data());
        renderMs = t.ms();
        t.restart();
        ok = scene ? writeSceneImage(path, pixels.data(), width_, height_, options, input_.frame, error)
                   : writeRendering16(path, pixels.data(), width_, height_, options, error);
    } else {
        std::vector<uint8_t> pixels(values, 0);
        GetOutput(format, pixels.data());
        renderMs = t.ms();
        t.restart();
        // The library gives blue first for Radiance and float inputs; image files want red first.
        ok = writeRendering8(path, pixels.data(), width_, height_, blueFirst(), options, error);
    }
    // Flushed before ok is tested, so lines from the rendering are printed even when writing the
    // file failed.
    flushLibraryLines();
    if (!ok) {
        error = errorPrefix_ + error;
        return false;
    }
    console_.detail(label + ": render " + formatMs(renderMs) + ", write " + formatMs(t.ms()));
    console_.note("wrote " + path.string());
    return true;
}

bool Session::runOp(const Op& op, const std::string& label, std::string& error) {
    bool ok = true;
    switch (op.kind) {
        case OpKind::Stroke:
            for (const StrokePoint& p : op.points) {
                beforeQueue();
                // Counted after beforeQueue, which may process and zero the counters in the middle
                // of a stroke; counted earlier, this point would be reported with the batch before
                // it.
                ++pointsQueued_;
                BrushAddToMask(op.code, p.x, p.y, op.radius, op.softness, op.intensity);
            }
            // The end of the stroke takes a queue place of its own, so n points use n + 1 events.
            beforeQueue();
            BrushClearMask(MASK_END_STROKE);
            console_.detail(label + " stroke: " + std::to_string(op.points.size()) + " points queued");
            break;
        case OpKind::Apply:
            beforeQueue();
            ++appliesQueued_;
            BrushApplyMask(op.code);
            console_.detail(label + " apply: queued");
            break;
        case OpKind::Commit:
        case OpKind::Discard:
            beforeQueue();
            BrushClearMask(op.kind == OpKind::Commit ? MASK_COMMIT : MASK_DISCARD);
            console_.detail(label + (op.kind == OpKind::Commit ? " commit" : " discard") + ": queued");
            break;
        case OpKind::Process:
            process(label + " process");
            break;
        case OpKind::Output:
            ok = output(op.code, op.path, op.output, label + " output " + op.pathAsWritten, error);
            break;
        case OpKind::Set:
            setParams({op.param});
            console_.detail(label + " set " + op.param.info->name);
            break;
    }
    return ok;
}

// Stops at the first op that fails, leaving the effects of earlier ops in place. No process
// follows the last op, so pending() can still be true on return.
bool Session::replay(const EditScript& script, std::string& error) {
    Stopwatch total;
    const size_t n = script.ops.size();
    const bool showProgress = n >= 20;
    for (const Op& op : script.ops) {
        // The first of 25 ops, with index 0, is labelled "[1/25] ops[0]".
        const std::string label =
            "[" + std::to_string(op.index + 1) + "/" + std::to_string(n) + "] ops[" + std::to_string(op.index) + "]";
        if (!runOp(op, label, error)) {
            if (showProgress) console_.endProgress();
            return false;
        }
        if (showProgress) console_.progress(op.index + 1, n);
    }
    if (showProgress) console_.endProgress();
    console_.detail("replay: " + formatMs(total.ms()) + " (" + std::to_string(n) + " ops)");
    return true;
}

}  // namespace cli
