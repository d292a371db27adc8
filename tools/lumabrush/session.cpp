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

Decomposition decompositionFor(int width, int height) {
    Decomposition d;
    const int side = std::min(width, height);
    if (side < 1) return d;
    d.levels = static_cast<int>(std::floor(std::log(static_cast<double>(side)) / std::log(2.0) + 0.5));
    d.bandCount = d.levels - 1;
    d.transformLevels = std::max(d.levels - 2, 1);
    return d;
}

bool Session::init(std::string& error) {
    Stopwatch t;
    if (!InitLibrary()) {
        error = "lumabrush: cannot initialise the GPU device (InitLibrary returned 0; see the lines above)";
        return false;
    }
    console_.detail("init: " + formatMs(t.ms()));
    return true;
}

bool Session::load(const fs::path& input, std::string& error) {
    const std::string name = quoted(input.string());
    Stopwatch t;
    int w = 0, h = 0;
    if (inputKindOf(input) == InputKind::Radiance) {
        RgbeHeader header;
        float stonits = 0.0f;
        if (!probeRadianceFile(input, header, stonits, error)) return false;
        w = header.width;
        h = header.height;
        const std::string reason = checkImageSize(w, h);
        if (!reason.empty()) {
            error = name + ": " + reason;
            return false;
        }
        console_.detail("load: " + formatMs(t.ms()) + " (header, " + std::to_string(w) + "x" + std::to_string(h) +
                        ")");
        t.restart();
        if (!LoadInputHDR(input.c_str())) {
            error = name + ": the library could not load this Radiance file";
            return false;
        }
        radiance_ = true;
    } else if (inputKindOf(input) == InputKind::Ldr) {
        LdrImage image;
        if (!readLdrImage(input, image, error)) return false;
        w = image.width;
        h = image.height;
        console_.detail("load: " + formatMs(t.ms()) + " (decoded " + std::to_string(w) + "x" + std::to_string(h) +
                        ")");
        t.restart();
        SetInputLDRImage(FORMAT_LDR_INPUT, w, h, image.rgba.data());
        radiance_ = false;
    } else {
        error = name + ": unsupported input extension (expected .hdr, .pic, .png, .jpg or .jpeg)";
        return false;
    }
    if (GetIntParam(INT_IMAGE_WIDTH) != w || GetIntParam(INT_IMAGE_HEIGHT) != h) {
        error = name + ": the library refused the image (" + std::to_string(w) + "x" + std::to_string(h) + ")";
        return false;
    }
    width_ = w;
    height_ = h;
    queued_ = pointsQueued_ = appliesQueued_ = 0;
    console_.detail("decompose: " + formatMs(t.ms()) + " (" + std::to_string(decompositionFor(w, h).bandCount) +
                    " bands" + (radiance_ ? ", includes decoding the file" : "") + ")");
    return true;
}

void Session::setParams(const std::vector<ParamSetting>& params) {
    for (const ParamSetting& s : params) {
        if (s.info->kind == ParamKind::Flag)
            SetIntParam(s.info->code, static_cast<int>(s.value));
        else
            SetFloatParam(s.info->code, static_cast<float>(s.value));
    }
}

void Session::process(const std::string& label) {
    Stopwatch t;
    const int points = pointsQueued_, applies = appliesQueued_, events = queued_;
    Process(0.0f);
    queued_ = pointsQueued_ = appliesQueued_ = 0;
    console_.detail(label + ": " + formatMs(t.ms()) + " (" + count(events, "event", "events") + ": " +
                    count(points, "stroke point", "stroke points") + ", " + count(applies, "apply", "applies") + ")");
}

void Session::beforeQueue() {
    if (queued_ >= kBrushQueueCapacity) process("process (automatic, " + std::to_string(kBrushQueueCapacity) + " events waiting)");
    ++queued_;
}

bool Session::output(int format, const fs::path& path, const std::string& label, std::string& error) {
    Stopwatch t;
    std::vector<uint8_t> pixels(static_cast<size_t>(width_) * height_ * 4, 0);
    GetOutput(format, pixels.data());
    const double renderMs = t.ms();
    t.restart();
    // A Radiance input comes back blue, green, red; a PNG wants red first.
    if (!writeOutputImage(path, pixels.data(), width_, height_, radiance_, error)) {
        error = "lumabrush: " + error;
        return false;
    }
    console_.detail(label + ": render " + formatMs(renderMs) + ", write " + formatMs(t.ms()));
    console_.note("wrote " + path.string());
    return true;
}

void Session::runOp(const Op& op, size_t total, std::string& error, bool& ok) {
    const std::string label =
        "[" + std::to_string(op.index + 1) + "/" + std::to_string(total) + "] ops[" + std::to_string(op.index) + "]";
    switch (op.kind) {
        case OpKind::Stroke:
            for (const StrokePoint& p : op.points) {
                beforeQueue();
                ++pointsQueued_;
                BrushAddToMask(op.code, p.x, p.y, op.radius, op.softness, op.intensity);
            }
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
            ok = output(op.code, op.path, label + " output " + op.pathAsWritten, error);
            break;
        case OpKind::Set:
            setParams({op.param});
            console_.detail(label + " set " + op.param.info->name);
            break;
    }
}

bool Session::replay(const EditScript& script, std::string& error) {
    Stopwatch total;
    const size_t n = script.ops.size();
    const bool showProgress = n >= 20;
    bool ok = true;
    for (const Op& op : script.ops) {
        runOp(op, n, error, ok);
        if (!ok) {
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
