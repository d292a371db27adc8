#include "controls.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "lumabrush.h"

namespace editor {

namespace {

constexpr int kMaxRadius = 1000;

const char* liveName(int mode) {
    switch (mode) {
        case APPLY_INCREASE: return "increase";
        case APPLY_DECREASE: return "decrease";
        case APPLY_RESTORE: return "restore";
        default: return "none";
    }
}

bool applyFieldsDiffer(const LibraryParams& a, const LibraryParams& b) {
    return a.brushStrength != b.brushStrength || a.haloScale != b.haloScale || a.bandScaleMin != b.bandScaleMin ||
           a.bandScaleMax != b.bandScaleMax || a.contrastCompression != b.contrastCompression ||
           a.compressionMode != b.compressionMode;
}

bool paramsDiffer(const LibraryParams& a, const LibraryParams& b) { return !changedSettings(a, b).empty(); }

ControlsResult compare(const LibraryParams& before, const LibraryParams& after) {
    ControlsResult r;
    r.paramsChanged = paramsDiffer(before, after);
    r.applyChanged = applyFieldsDiffer(before, after);
    return r;
}

void button(const char* label, unsigned action, ControlsResult& r, bool sameLine = true) {
    if (sameLine) ImGui::SameLine();
    if (ImGui::Button(label)) r.actions |= action;
}

}  // namespace

void sanitize(UiState& ui) {
    LibraryParams& p = ui.params;
    ui.brush.radius = std::clamp(ui.brush.radius, 1, kMaxRadius);
    ui.brush.softness = std::clamp(ui.brush.softness, 0.0f, 1.0f);
    ui.brush.intensity = std::clamp(ui.brush.intensity, 0.01f, 1.0f);
    p.bandScaleMin = std::clamp(p.bandScaleMin, 0.5f, 65536.0f);
    p.bandScaleMax = std::clamp(p.bandScaleMax, 0.5f, 65536.0f);
    p.contrastCompression = std::clamp(p.contrastCompression, 0.0f, 1.0f);
    if (p.displayLogMax - p.displayLogMin < kMinDisplayRange) p.displayLogMax = p.displayLogMin + kMinDisplayRange;
}

ControlsResult drawControls(UiState& ui, const WorkerStatus& status, int liveMode, size_t commits, int width,
                            int height) {
    const LibraryParams before = ui.params;
    ControlsResult r;
    const ImGuiWindowFlags fixed = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kPanelWidth, height - kStatusHeight));
    ImGui::Begin("lumabrush", nullptr, fixed | ImGuiWindowFlags_NoTitleBar);
    ImGui::PushItemWidth(170);

    if (ImGui::CollapsingHeader("Edit", ImGuiTreeNodeFlags_DefaultOpen)) {
        button("Increase (I)", ActionIncrease, r, false);
        button("Decrease (D)", ActionDecrease, r);
        button("Restore (R)", ActionRestore, r, false);
        button("Commit (C)", ActionCommit, r);
        button("Discard (X)", ActionDiscard, r, false);
        button("Undo (Ctrl+Z)", ActionUndo, r);
        ImGui::Checkbox("live apply (L)", &ui.live);
        ImGui::SameLine();
        ImGui::Checkbox("new mask on commit", &ui.clearMaskOnCommit);
        ImGui::Text("applying: %s   commits: %zu", liveName(liveMode), commits);
        button("Fit (F)", ActionFit, r, false);
    }
    if (ImGui::CollapsingHeader("Brush", ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::SliderInt("radius [ ]", &ui.brush.radius, 1, kMaxRadius, "%d px", ImGuiSliderFlags_Logarithmic);
        ImGui::SliderFloat("softness ; '", &ui.brush.softness, 0.0f, 1.0f, "%.2f");
        ImGui::SliderFloat("intensity , .", &ui.brush.intensity, 0.01f, 1.0f, "%.2f");
    }
    if (ImGui::CollapsingHeader("Contrast", ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::SliderFloat("band min", &ui.params.bandScaleMin, 0.5f, 4096.0f, "%.1f px",
                           ImGuiSliderFlags_Logarithmic);
        ImGui::SliderFloat("band max", &ui.params.bandScaleMax, 0.5f, 4096.0f, "%.1f px",
                           ImGuiSliderFlags_Logarithmic);
        ImGui::SliderFloat("strength", &ui.params.brushStrength, 0.0f, 10.0f, "%.2f");
        ImGui::SliderFloat("halo scale", &ui.params.haloScale, -1.0f, 1.0f, "%.2f");
        ImGui::Checkbox("compression", &ui.params.compressionMode);
        ImGui::SliderFloat("amount", &ui.params.contrastCompression, 0.0f, 1.0f, "%.2f");
    }
    if (ImGui::CollapsingHeader("Display", ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::SliderFloat("log min", &ui.params.displayLogMin, -2.0f, 4.0f, "%.3f");
        ImGui::SliderFloat("log max", &ui.params.displayLogMax, -2.0f, 4.0f, "%.3f");
        ImGui::SliderFloat("saturation", &ui.params.saturation, 0.0f, 2.0f, "%.2f");
        ImGui::Checkbox("outline (O)", &ui.params.showMaskOutline);
        ImGui::SameLine();
        ImGui::Checkbox("mask (M)", &ui.params.showMask);
        ImGui::SameLine();
        ImGui::Checkbox("gray (G)", &ui.gray);
    }
    if (ImGui::CollapsingHeader("File", ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::InputText("##open", &ui.openPath);
        button("Open", ActionOpen, r);
        ImGui::InputText("##png", &ui.pngPath);
        button("Save PNG", ActionSavePng, r);
        ImGui::InputText("##script", &ui.scriptPath);
        button("Save script", ActionSaveScript, r);
    }
    ImGui::PopItemWidth();
    ImGui::End();

    ImGui::SetNextWindowPos(ImVec2(0, height - kStatusHeight));
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(width), kStatusHeight));
    ImGui::Begin("status", nullptr, fixed | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoScrollbar);
    if (status.error) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.45f, 0.4f, 1.0f));
    const std::string line = (status.busy ? "[working] " : "") + status.message;
    ImGui::TextUnformatted(line.c_str());
    if (status.error) ImGui::PopStyleColor();
    ImGui::End();

    sanitize(ui);
    const ControlsResult changes = compare(before, ui.params);
    r.paramsChanged = changes.paramsChanged;
    r.applyChanged = changes.applyChanged;
    return r;
}

ControlsResult handleKey(UiState& ui, const SDL_KeyboardEvent& key) {
    const LibraryParams before = ui.params;
    ControlsResult r;
    const bool ctrl = (key.keysym.mod & KMOD_CTRL) != 0;
    const bool shift = (key.keysym.mod & KMOD_SHIFT) != 0;
    switch (key.keysym.sym) {
        case SDLK_LEFTBRACKET:
            ui.brush.radius = std::max(1, static_cast<int>(std::floor(ui.brush.radius / 1.25f)));
            break;
        case SDLK_RIGHTBRACKET:
            ui.brush.radius = std::max(ui.brush.radius + 1, static_cast<int>(std::ceil(ui.brush.radius * 1.25f)));
            break;
        case SDLK_SEMICOLON: ui.brush.softness -= 0.1f; break;
        case SDLK_QUOTE: ui.brush.softness += 0.1f; break;
        case SDLK_COMMA: ui.brush.intensity -= 0.1f; break;
        case SDLK_PERIOD: ui.brush.intensity += 0.1f; break;
        case SDLK_i: r.actions |= ActionIncrease; break;
        case SDLK_d: r.actions |= ActionDecrease; break;
        case SDLK_r: r.actions |= ActionRestore; break;
        case SDLK_c: r.actions |= ActionCommit; break;
        case SDLK_x: r.actions |= ActionDiscard; break;
        case SDLK_z:
            if (ctrl) r.actions |= ActionUndo;
            break;
        case SDLK_o:
            if (ctrl)
                r.actions |= ActionOpen;
            else
                ui.params.showMaskOutline = !ui.params.showMaskOutline;
            break;
        case SDLK_m: ui.params.showMask = !ui.params.showMask; break;
        case SDLK_g: ui.gray = !ui.gray; break;
        case SDLK_l: ui.live = !ui.live; break;
        case SDLK_f: r.actions |= ActionFit; break;
        case SDLK_s:
            if (ctrl) r.actions |= shift ? ActionSaveScript : ActionSavePng;
            break;
        case SDLK_q:
            if (ctrl) r.actions |= ActionQuit;
            break;
        case SDLK_ESCAPE: r.actions |= ActionQuit; break;
        default: break;
    }
    sanitize(ui);
    const ControlsResult changes = compare(before, ui.params);
    r.paramsChanged = changes.paramsChanged;
    r.applyChanged = changes.applyChanged;
    return r;
}

}  // namespace editor
