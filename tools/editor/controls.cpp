/*
 * Turns panel widgets and key presses into edits of UiState and into action bits for the caller to
 * carry out. drawControls builds the panel and the status line anew on each call, and handleKey
 * answers one key press. Both copy the library parameters first, let the input write straight into
 * ui, run sanitize and only then compare with the copy. That order makes the change flags describe
 * the values that are kept, not the ones dragged or typed. Brush and view changes are stored in ui
 * but raise no flag.
 */
#include "controls.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "lumabrush.h"

namespace editor {

namespace {

// Upper end of the size slider and of the clamp in sanitize. The ] key has no limit of its own:
// from 900 it asks for 1125, and sanitize brings that back to 1000.
constexpr int kMaxRadius = 1000;

const char* liveName(int mode) {
    switch (mode) {
        case APPLY_INCREASE: return "increase";
        case APPLY_DECREASE: return "decrease";
        case APPLY_RESTORE: return "restore";
        default: return "none";
    }
}

// Saturation and the two display ends are left out, so changing them leaves applyChanged false. A
// new field that affects applies has to be added here as well as to the table behind
// changedSettings.
bool applyFieldsDiffer(const LibraryParams& a, const LibraryParams& b) {
    return a.brushStrength != b.brushStrength || a.haloScale != b.haloScale || a.bandScaleMin != b.bandScaleMin ||
           a.bandScaleMax != b.bandScaleMax || a.contrastCompression != b.contrastCompression ||
           a.compressionMode != b.compressionMode;
}

// Relies on the settings table behind changedSettings, so a field missing there would never raise
// paramsChanged. Floats count as different when their bits differ: 0.0 against -0.0 is a change
// here but not in applyFieldsDiffer.
bool paramsDiffer(const LibraryParams& a, const LibraryParams& b) { return !changedSettings(a, b).empty(); }

// Fills just the two change flags. The callers copy them one by one into their own result, because
// assigning the whole of it would wipe the actions and the editing flag gathered before.
ControlsResult compare(const LibraryParams& before, const LibraryParams& after) {
    ControlsResult r;
    r.paramsChanged = paramsDiffer(before, after);
    r.applyChanged = applyFieldsDiffer(before, after);
    return r;
}

// The tooltip of the last item: what it does, and the library's name for it.
void tip(const char* text) {
    // ImGui judges the item submitted last, so a tip has to follow its widget before anything else
    // is drawn. The text goes through "%s" because some tips hold percent signs, such as the 0.1 %
    // of Auto range.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// A click adds its bit to r.actions and leaves the others standing. With sameLine the button goes
// to the right of the previous item; a button that starts a row passes false.
void button(const char* label, unsigned action, ControlsResult& r, bool sameLine = true, const char* help = nullptr) {
    if (sameLine) ImGui::SameLine();
    if (ImGui::Button(label)) r.actions |= action;
    if (help) tip(help);
}

}  // namespace

// Sliders hold a drag within their ends, but Ctrl+click lets the user type a number beyond them,
// and the key steps in handleKey can overshoot too. Both callers therefore run this before they
// compare.
void sanitize(UiState& ui) {
    LibraryParams& p = ui.params;
    ui.brush.radius = std::clamp(ui.brush.radius, 1, kMaxRadius);
    ui.brush.softness = std::clamp(ui.brush.softness, 0.0f, 1.0f);
    // The lower end is 0.01 rather than 0 to keep the opacity above zero: from 0.05 the comma key
    // gives -0.05, which becomes 0.01 here.
    ui.brush.intensity = std::clamp(ui.brush.intensity, 0.01f, 1.0f);
    p.bandScaleMin = std::clamp(p.bandScaleMin, 0.5f, 65536.0f);
    p.bandScaleMax = std::clamp(p.bandScaleMax, 0.5f, 65536.0f);
    p.contrastCompression = std::clamp(p.contrastCompression, 0.0f, 1.0f);
    // The white end gives way and the black end stays. With black at 2.5 and white at 2.3, white
    // becomes 2.51; pulling white down to 1 against black at 2 stops it at 2.01.
    if (p.displayLogMax - p.displayLogMin < kMinDisplayRange) p.displayLogMax = p.displayLogMin + kMinDisplayRange;
    ui.view.splitAt = std::clamp(ui.view.splitAt, 0.0f, 1.0f);
}

ControlsResult drawControls(UiState& ui, const WorkerStatus& status, const PanelInfo& info, int width, int height) {
    const LibraryParams before = ui.params;
    ControlsResult r;
    const ImGuiWindowFlags fixed = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kPanelWidth, height - kStatusHeight));
    ImGui::Begin("lumabrush", nullptr, fixed | ImGuiWindowFlags_NoTitleBar);
    ImGui::PushItemWidth(150);

    if (ImGui::CollapsingHeader("Edit", ImGuiTreeNodeFlags_DefaultOpen)) {
        button("Increase (I)", ActionIncrease, r, false,
               "Raise the contrast of the detail sizes below where the mask is painted\n(BrushApplyMask APPLY_INCREASE)");
        button("Decrease (D)", ActionDecrease, r, true,
               "Lower the contrast where the mask is painted\n(BrushApplyMask APPLY_DECREASE)");
        button("Restore (R)", ActionRestore, r, true,
               "Return the painted area towards the photograph's own contrast\n(BrushApplyMask APPLY_RESTORE)");
        button("Commit (C)", ActionCommit, r, false,
               "Keep the edit: later applies start from here\n(BrushClearMask MASK_COMMIT)");
        button("Discard (X)", ActionDiscard, r, true,
               "Empty the mask and return to the last commit\n(BrushClearMask MASK_DISCARD)");
        ImGui::Checkbox("live apply (L)", &ui.live);
        tip("After an apply, every later stroke and setting change applies the same mode again");
        ImGui::SameLine();
        ImGui::Checkbox("new mask on commit", &ui.clearMaskOnCommit);
        tip("A commit also empties the mask (a discard right behind it)");
        ImGui::Text("applying: %s   commits: %zu", liveName(info.liveMode), info.commits);
        // The counts only grey out the buttons. handleKey sees no PanelInfo and sets the same undo
        // and redo bits whatever the counts are, so the code that carries them out has to cope
        // with an empty history.
        ImGui::BeginDisabled(info.stepsDone == 0);
        button("Undo (Ctrl+Z)", ActionUndo, r, false, "Take back the last step (stroke, apply, commit, setting...)");
        ImGui::EndDisabled();
        ImGui::BeginDisabled(info.stepsUndone == 0);
        button("Redo (Ctrl+Shift+Z)", ActionRedo, r, true, "Bring back the step undone last");
        ImGui::EndDisabled();
        // The temporary string behind c_str() lives until the whole call has ended, so Text can
        // still read it; with the pointer stored in a variable first, it would dangle. Five steps
        // done and two undone read "steps: 5 (+2 to redo)".
        ImGui::Text("steps: %zu%s%s", info.stepsDone,
                    info.stepsUndone ? (" (+" + std::to_string(info.stepsUndone) + " to redo)").c_str() : "",
                    info.unsaved ? "   unsaved" : "");
    }
    if (ImGui::CollapsingHeader("Brush", ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::SliderInt("size (px)  [ ]", &ui.brush.radius, 1, kMaxRadius, "%d", ImGuiSliderFlags_Logarithmic);
        tip("Brush radius in image pixels: the outer circle of the cursor\n(BrushAddToMask radius)");
        ImGui::SliderFloat("softness  ; '", &ui.brush.softness, 0.0f, 1.0f, "%.2f");
        tip("How much of the brush fades out: it paints fully inside the cursor's inner circle\n"
            "and fades to nothing at the outer one (BrushAddToMask softness)");
        ImGui::SliderFloat("opacity  , .", &ui.brush.intensity, 0.01f, 1.0f, "%.2f");
        tip("The mask value the brush paints; erasing empties the mask under the brush, and below 1\n"
            "also caps the mask around the stroke at this value (BrushAddToMask intensity)");
    }
    if (ImGui::CollapsingHeader("Contrast", ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::SliderFloat("detail size from (px)", &ui.params.bandScaleMin, 0.5f, 4096.0f, "%.1f",
                           ImGuiSliderFlags_Logarithmic);
        tip("The finest detail an apply changes, in pixels\n(band_scale_min, FLOAT_BAND_SCALE_MIN)");
        ImGui::SliderFloat("detail size to (px)", &ui.params.bandScaleMax, 0.5f, 4096.0f, "%.1f",
                           ImGuiSliderFlags_Logarithmic);
        tip("The coarsest detail an apply changes, in pixels\n(band_scale_max, FLOAT_BAND_SCALE_MAX)");
        ImGui::SliderFloat("strength", &ui.params.brushStrength, 0.0f, 10.0f, "%.2f");
        tip("How much an increase raises the contrast where the mask is 1 (a decrease lowers it\n"
            "by a tenth of this) (brush_strength, FLOAT_BRUSH_STRENGTH)");
        ImGui::SliderFloat("edge protection", &ui.params.haloScale, -1.0f, 1.0f, "%.2f");
        tip("Below 0: where painted, the detail is separated less strictly at edges, so an edit\n"
            "spreads across them (halo_scale, FLOAT_HALO_SCALE; 0 leaves the edges as they are)");
        ImGui::Checkbox("tone compression", &ui.params.compressionMode);
        tip("Adjust each detail size to the change of brightness around it\n(compression_mode, INT_COMPRESSION_MODE)");
        ImGui::SliderFloat("compression amount", &ui.params.contrastCompression, 0.0f, 1.0f, "%.2f");
        tip("How much of that adjustment is used (contrast_compression, FLOAT_CONTRAST_COMPRESSION)");
    }
    if (ImGui::CollapsingHeader("Display", ImGuiTreeNodeFlags_DefaultOpen)) {
        if (info.histogram) {
            const std::array<float, 256>& h = *info.histogram;
            float peak = 0.0f;
            for (float v : h) peak = std::max(peak, v);
            ImGui::PlotHistogram("##histogram", h.data(), static_cast<int>(h.size()), 0, "luminance", 0.0f, peak,
                                 ImVec2(kPanelWidth - 16.0f, 48.0f));
            tip("Luminance of the rendering shown, black at the left, white at the right");
        }
        ImGui::SliderFloat("black point", &ui.params.displayLogMin, -2.0f, 4.0f, "%.3f");
        tip("The log10 luminance shown as black (display_log_min, FLOAT_DISPLAY_LOG_MIN)");
        ImGui::SliderFloat("white point", &ui.params.displayLogMax, -2.0f, 4.0f, "%.3f");
        tip("The log10 luminance shown as white (display_log_max, FLOAT_DISPLAY_LOG_MAX)");
        button("Auto range", ActionAutoRange, r, false,
               "Black and white point at the 0.1 % and 99.9 % points of the image's luminance");
        button("Reset range", ActionResetRange, r, true, "Black and white point back to the start values");
        ImGui::SliderFloat("saturation", &ui.params.saturation, 0.0f, 2.0f, "%.2f");
        tip("Colour strength: 0 grey, 1 the photograph's own (saturation, FLOAT_SATURATION)");
        ImGui::Checkbox("mask outline (O)", &ui.view.outline);
        tip("Outline of the painted mask, drawn by the editor over the picture (never saved)");
        ImGui::SameLine();
        ImGui::Checkbox("mask tint (M)", &ui.view.maskTint);
        tip("The mask as a red tint over the picture, drawn by the editor (never saved)");
        ImGui::Checkbox("grey (G)", &ui.view.gray);
        tip("The grey rendering of the luminance (GetOutput FORMAT_GRAY); saved as shown");
        ImGui::SameLine();
        ImGui::Checkbox("before (hold B)", &ui.view.before);
        tip("The unedited photograph with the same display settings; Shift+B toggles");
        ImGui::Checkbox("split (V)", &ui.view.split);
        tip("Unedited left of the line, edited right of it");
        if (ui.view.split) {
            ImGui::SameLine();
            ImGui::SetNextItemWidth(120);
            ImGui::SliderFloat("##split", &ui.view.splitAt, 0.0f, 1.0f, "line %.2f");
        }
        ImGui::Text("zoom %.0f%%", info.zoom * 100.0f);
        button("Fit (F)", ActionFit, r, true, "The whole picture in the window");
        button("50% (5)", ActionZoom50, r);
        button("75% (7)", ActionZoom75, r);
        button("100% (1)", ActionZoom100, r, false);
        button("200% (2)", ActionZoom200, r);
        ImGui::SameLine();
        ImGui::TextDisabled("- = zoom out, in");
    }
    if (ImGui::CollapsingHeader("File", ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::InputText("##open", &ui.openPath);
        button("Open (Ctrl+O)", ActionOpen, r, true, "Open an image, or an edit script to go on with its session");
        ImGui::InputText("##export", &ui.exportPath);
        button("Export (Ctrl+S)", ActionExport, r, true,
               "Write the picture by the file's extension, never with the outline or tint:\n"
               ".png, .jpg, .tif the rendering as the window shows it; .exr the edited\n"
               "scene-referred image (half floats, or floats with 'float')");
        // The checkbox needs a bool while the option is a bit depth, so it is converted there and
        // back whenever this section is drawn open. Only 8 and 16 come out: another depth turns
        // into 8.
        bool deep = ui.exportOptions.depth == 16;
        ImGui::Checkbox("16-bit", &deep);
        tip("PNG and TIFF: the rendering in 16 bits (GetOutput FORMAT_COLOR_F32 / FORMAT_GRAY_F32)");
        ui.exportOptions.depth = deep ? 16 : 8;
        ImGui::SameLine();
        ImGui::Checkbox("float", &ui.exportOptions.floatSamples);
        tip("EXR: 32-bit floats instead of half; TIFF: the edited scene-referred image in floats\n"
            "(GetOutput FORMAT_SCENE_F32)");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(90);
        ImGui::SliderInt("JPEG quality", &ui.exportOptions.quality, 1, 100);
        ImGui::InputText("##script", &ui.scriptPath);
        button("Save script", ActionSaveScript, r, true,
               "Save the session as an edit script (Ctrl+Shift+S); `lumabrush edit` replays it, and\n"
               "opening it here goes on where you left off");
    }
    ImGui::PopItemWidth();
    // Asked after the panel's widgets, so that a drag begun in this frame counts. It is true for
    // any active ImGui item, a text field being typed in or a held button included, not just for
    // sliders.
    r.editing = ImGui::IsAnyItemActive();
    ImGui::End();

    ImGui::SetNextWindowPos(ImVec2(0, height - kStatusHeight));
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(width), kStatusHeight));
    ImGui::Begin("status", nullptr, fixed | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoScrollbar);
    if (status.error) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.45f, 0.4f, 1.0f));
    const std::string line = (status.busy ? "[working] " : "") + status.message;
    // Unformatted, since a message may hold a percent sign that Text would take for a format.
    ImGui::TextUnformatted(line.c_str());
    if (status.error) ImGui::PopStyleColor();
    ImGui::End();

    // A compression amount typed as 1.5 over 1.0 is back at 1.0 before the comparison and counts
    // as no change, while a white point pushed along by the black one is noticed.
    sanitize(ui);
    const ControlsResult changes = compare(before, ui.params);
    r.paramsChanged = changes.paramsChanged;
    r.applyChanged = changes.applyChanged;
    return r;
}

// The keys change the brush, the view, live or an action bit, but none touches ui.params. The
// change flags therefore rise only when sanitize corrects a parameter, and editing stays false.
ControlsResult handleKey(UiState& ui, const SDL_KeyboardEvent& key) {
    const LibraryParams before = ui.params;
    ControlsResult r;
    const bool ctrl = (key.keysym.mod & KMOD_CTRL) != 0;
    const bool shift = (key.keysym.mod & KMOD_SHIFT) != 0;
    // sym names the key without its modifiers: Shift+B still arrives as SDLK_b, which is why Shift
    // and Ctrl are read separately from mod.
    switch (key.keysym.sym) {
        case SDLK_LEFTBRACKET:
            // Rounding down makes a press count at small sizes too: 24 goes to 19 and 2 goes to 1,
            // where the max holds it.
            ui.brush.radius = std::max(1, static_cast<int>(std::floor(ui.brush.radius / 1.25f)));
            break;
        case SDLK_RIGHTBRACKET:
            // 24 goes to 30 and 1 goes to 2. The two keys are not exact opposites because of the
            // rounding: 21 shrinks to 16, which grows back to 20.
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
            // Shift turns undo into redo, and Z without Ctrl does nothing. Ctrl+Y below is a
            // second way to redo.
            if (ctrl) r.actions |= shift ? ActionRedo : ActionUndo;
            break;
        case SDLK_y:
            if (ctrl) r.actions |= ActionRedo;
            break;
        case SDLK_o:
            if (ctrl)
                r.actions |= ActionOpen;
            else
                ui.view.outline = !ui.view.outline;
            break;
        case SDLK_m: ui.view.maskTint = !ui.view.maskTint; break;
        case SDLK_g: ui.view.gray = !ui.view.gray; break;
        case SDLK_b:
            // B without Shift leaves the setting alone here; only Shift+B flips it.
            if (shift) ui.view.before = !ui.view.before;
            break;
        case SDLK_v: ui.view.split = !ui.view.split; break;
        case SDLK_l: ui.live = !ui.live; break;
        case SDLK_f: r.actions |= ActionFit; break;
        case SDLK_1: r.actions |= ActionZoom100; break;
        case SDLK_2: r.actions |= ActionZoom200; break;
        case SDLK_5: r.actions |= ActionZoom50; break;
        case SDLK_7: r.actions |= ActionZoom75; break;
        // No panel button sets the two step-wise zoom bits; the panel shows their keys only as a
        // hint.
        case SDLK_EQUALS:
        case SDLK_KP_PLUS: r.actions |= ActionZoomIn; break;
        case SDLK_MINUS:
        case SDLK_KP_MINUS: r.actions |= ActionZoomOut; break;
        case SDLK_s:
            if (ctrl) r.actions |= shift ? ActionSaveScript : ActionExport;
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
