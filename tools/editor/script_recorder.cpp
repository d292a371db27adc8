#include "script_recorder.h"

#include <nlohmann/json.hpp>

#include "lumabrush.h"

namespace editor {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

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

}  // namespace

void ScriptRecorder::reset(const fs::path& input, const LibraryParams& initial) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::error_code ec;
    const fs::path absolute = fs::absolute(input, ec);
    input_ = ec ? input : absolute.lexically_normal();
    initial_ = initial;
    ops_.clear();
}

void ScriptRecorder::push(cli::Op op) {
    std::lock_guard<std::mutex> lock(mutex_);
    op.index = ops_.size();
    ops_.push_back(std::move(op));
}

void ScriptRecorder::stroke(int mode, const BrushSettings& brush, const std::vector<cli::StrokePoint>& points) {
    if (points.empty()) return;
    cli::Op op;
    op.kind = cli::OpKind::Stroke;
    op.code = mode == BRUSH_PAINT ? BRUSH_PAINT : BRUSH_ERASE;
    op.radius = brush.radius;
    op.softness = brush.softness;
    op.intensity = brush.intensity;
    op.points = points;
    push(std::move(op));
}

void ScriptRecorder::apply(int mode) {
    cli::Op op;
    op.kind = cli::OpKind::Apply;
    op.code = mode;
    push(std::move(op));
}

void ScriptRecorder::commit() {
    cli::Op op;
    op.kind = cli::OpKind::Commit;
    push(std::move(op));
}

void ScriptRecorder::discard() {
    cli::Op op;
    op.kind = cli::OpKind::Discard;
    push(std::move(op));
}

void ScriptRecorder::process() {
    cli::Op op;
    op.kind = cli::OpKind::Process;
    push(std::move(op));
}

void ScriptRecorder::set(const cli::ParamSetting& setting) {
    cli::Op op;
    op.kind = cli::OpKind::Set;
    op.param = setting;
    push(std::move(op));
}

fs::path ScriptRecorder::input() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return input_;
}

LibraryParams ScriptRecorder::initialParams() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return initial_;
}

std::vector<cli::Op> ScriptRecorder::ops() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ops_;
}

size_t ScriptRecorder::commitCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const cli::Op& op : ops_) n += op.kind == cli::OpKind::Commit;
    return n;
}

bool ScriptRecorder::dropLastCommit() {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t last = ops_.size();
    while (last > 0 && ops_[last - 1].kind != cli::OpKind::Commit) --last;
    if (last == 0) return false;
    size_t keep = last - 1;  // ops before the last commit
    while (keep > 0 && ops_[keep - 1].kind != cli::OpKind::Commit) --keep;
    if (keep > 0)
        while (keep < last - 1 && ops_[keep].kind == cli::OpKind::Discard) ++keep;
    ops_.resize(keep);
    return true;
}

std::string ScriptRecorder::toJson(int outputFormat, const std::string& outputPath) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // One op a line, so that long sessions stay readable and diffable.
    ordered_json params = ordered_json::object();
    for (const cli::ParamSetting& s : allSettings(initial_)) params[s.info->name] = settingValue(s);
    cli::Op output;
    output.kind = cli::OpKind::Output;
    output.code = outputFormat;
    output.pathAsWritten = outputPath;
    std::string text = "{\n  \"input\": " + ordered_json(input_.string()).dump() + ",\n  \"params\": " +
                       params.dump() + ",\n  \"ops\": [\n";
    for (const cli::Op& op : ops_) text += "    " + opJson(op).dump() + ",\n";
    text += "    " + opJson(output).dump() + "\n  ]\n}\n";
    return text;
}

}  // namespace editor
