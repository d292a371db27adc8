/*
 * Runs the editor's window and main loop, and connects input, panel, brush, view and the
 * processing thread. Each round handles the waiting SDL events, builds the ImGui panel, passes
 * changed settings and actions on, and draws the newest frame the worker has published. Keys and
 * panel both produce a ControlsResult, which goes through afterChange and then runActions. Actions
 * that depend on finished brush work collect in deferred_ until the brush is idle. The window must
 * exist before the worker starts, and shutdown lets brush work drain before the final export and
 * script save.
 */
#include "app.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl2.h>
#include <backends/imgui_impl_sdl.h>

#include "lumabrush.h"

namespace editor {

namespace fs = std::filesystem;

namespace {

// Keeps the stem of the input and drops its directory and last extension: photos/sea.tiff with
// -edited.png gives sea-edited.png, a path relative to the working directory. An empty input gives
// untitled plus the suffix.
std::string defaultBeside(const std::string& input, const char* suffix) {
    if (input.empty()) return std::string("untitled") + suffix;
    return fs::path(input).stem().string() + suffix;
}

}  // namespace

App::App(const AppOptions& options) : options_(options) {
    ui_.params = options.params;
    ui_.brush = options.brush;
    ui_.view = options.view;
    ui_.exportOptions = options.exportOptions;
    sanitize(ui_);
    ui_.openPath = options.input;
    ui_.exportPath = defaultBeside(options.input, "-edited.png");
    // A script given as input is also the file later saves go to, while an image gets a name
    // derived from its own. A scriptAtQuit path is assigned last and so overrides both.
    if (isScriptPath(options.input)) ui_.scriptPath = options.input;
    if (!isScriptPath(options.input)) ui_.scriptPath = defaultBeside(options.input, "-edit.json");
    if (!options.scriptAtQuit.empty()) ui_.scriptPath = options.scriptAtQuit;
}

// The worker stops before anything is torn down. The rest goes in reverse order of creation: the
// ImGui backends need their context, and the OpenGL backend needs the GL context to free its
// textures. A set glContext_ also means ImGui was set up, since createWindow has no failure exit
// after that point.
App::~App() {
    worker_.stop();
    if (glContext_) {
        ImGui_ImplOpenGL2_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
        SDL_GL_DeleteContext(glContext_);
    }
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
}

// On failure it fills error and leaves what was already created in the members, where the
// destructor releases it.
bool App::createWindow(std::string& error) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error = std::string("cannot start SDL video: ") + SDL_GetError();
        return false;
    }
    // SDL reads these attributes when it creates the window and context, so they must be set
    // first.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    window_ = SDL_CreateWindow("lumabrush editor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, options_.width,
                               options_.height, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
    if (!window_) {
        error = std::string("cannot open a window: ") + SDL_GetError();
        return false;
    }
    glContext_ = SDL_GL_CreateContext(window_);
    if (!glContext_) {
        error = std::string("cannot create the window's OpenGL context: ") + SDL_GetError();
        return false;
    }
    SDL_GL_MakeCurrent(window_, glContext_);
    // Buffer swaps wait for the display's refresh, which keeps a busy loop from drawing faster
    // than the screen can show. The result is not checked, so a driver that refuses leaves swaps
    // unsynchronised.
    SDL_GL_SetSwapInterval(1);
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // Without a file name ImGui neither loads nor saves window positions. GetIO needs the context
    // made on the line before.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.ItemSpacing = ImVec2(6.0f, 3.0f);
    style.FramePadding = ImVec2(4.0f, 2.0f);
    style.WindowPadding = ImVec2(6.0f, 6.0f);
    ImGui_ImplSDL2_InitForOpenGL(window_, glContext_);
    ImGui_ImplOpenGL2_Init();
    return true;
}

// True when no work is left at any stage: worker, brush, gate, and the upload of the newest frame.
// The last test covers a frame that is published but not yet taken over by render_, and having no
// frame at all counts as done. The main loop picks its wait time from this, and the status file
// reports it.
bool App::idle() const {
    const std::shared_ptr<const Frame> frame = worker_.frame();
    return worker_.idle() && brush_.idle() && !brush_.stroking() && gate_.queuedSinceProcess.load() == 0 &&
           (!frame || frame->serial == render_.serial());
}

void App::afterChange(const ControlsResult& r) {
    if (r.paramsChanged) {
        // A slider dragged without letting go is one step, however many values it passes.
        if (!(settingEditing_ && r.editing && settingAction_ != 0)) settingAction_ = newAction();
        worker_.setParams(ui_.params, settingAction_);
        // The live apply is redone under the same action number, so the setting and its effect
        // belong to one step.
        if (r.applyChanged) brush_.reapplyLive(settingAction_);
    }
    settingEditing_ = r.editing;
    // Zero means that no setting step is open. Once the control is let go and nothing more
    // changes, the next edit starts a new one. A drag through 0.2, 0.3 and 0.4 therefore shares
    // one number, and a second drag gets another.
    if (!r.editing && !r.paramsChanged) settingAction_ = 0;
}

// Takes a set of action bits from a key, the panel or a window event. The tests are independent,
// so several bits in one call all take effect, in the order written here.
void App::runActions(unsigned actions) {
    if (actions & ActionIncrease) brush_.apply(APPLY_INCREASE, ui_.live, newAction());
    if (actions & ActionDecrease) brush_.apply(APPLY_DECREASE, ui_.live, newAction());
    if (actions & ActionRestore) brush_.apply(APPLY_RESTORE, ui_.live, newAction());
    if (actions & ActionCommit) brush_.commit(ui_.clearMaskOnCommit, newAction());
    if (actions & ActionDiscard) brush_.discard(newAction());
    if (actions & ActionResetRange) {
        const LibraryParams defaults;
        ui_.params.displayLogMin = defaults.displayLogMin;
        ui_.params.displayLogMax = defaults.displayLogMax;
        // The reset goes the same way as a slider change. Its editing flag is false, so
        // afterChange gives it a number of its own and never joins it to a drag.
        ControlsResult r;
        r.paramsChanged = true;
        afterChange(r);
    }
    if (actions & ActionFit) view_.fit();
    if (actions & ActionZoom50) view_.zoomTo(0.5f);
    if (actions & ActionZoom75) view_.zoomTo(0.75f);
    if (actions & ActionZoom100) view_.zoomTo(1.0f);
    if (actions & ActionZoom200) view_.zoomTo(2.0f);
    if (actions & ActionZoomIn) view_.zoomTo(view_.scale() * 1.25f);
    if (actions & ActionZoomOut) view_.zoomTo(view_.scale() / 1.25f);
    // With a scriptAtQuit path shutdown writes the script anyway, so no question is asked.
    const bool unsaved = recorder_.unsaved() && options_.scriptAtQuit.empty();
    if (actions & ActionQuit) {
        if (unsaved)
            confirm_ = Confirm::Quit;
        else
            quit_ = true;
    }
    // Undone steps count too, because opening another image would lose the chance to redo them.
    // With nothing to lose the open is just deferred, so it still waits for the brush.
    if (actions & ActionOpen) {
        if (unsaved && recorder_.stepsDone() + recorder_.stepsUndone() > 0)
            confirm_ = Confirm::Open;
        else
            deferred_ |= ActionOpen;
    }
    // These wait until the brush work given before them has reached the library.
    deferred_ |= actions & (ActionUndo | ActionRedo | ActionExport | ActionSaveScript | ActionAutoRange);
}

// Called once per round; while the brush is busy the bits simply stay set for a later round. They
// run in the order written here, not in the order they were given. Saving must stay ahead of
// opening, because opening replaces scriptPath and the session.
void App::runDeferred() {
    if (!deferred_ || !brush_.idle()) return;
    if (deferred_ & ActionUndo) worker_.undo();
    if (deferred_ & ActionRedo) worker_.redo();
    if (deferred_ & ActionAutoRange) worker_.autoRange(newAction());
    if (deferred_ & ActionExport) worker_.exportImage(ui_.exportPath, ui_.exportOptions);
    if (deferred_ & ActionSaveScript) worker_.saveScript(ui_.scriptPath);
    if (deferred_ & ActionOpen) {
        brush_.stopLive();
        // The default names follow the new input: opening sea.tiff sets sea-edited.png and
        // sea-edit.json, while opening a script keeps that script as the save target.
        ui_.exportPath = defaultBeside(ui_.openPath, "-edited.png");
        ui_.scriptPath = isScriptPath(ui_.openPath) ? ui_.openPath : defaultBeside(ui_.openPath, "-edit.json");
        worker_.open(ui_.openPath);
    }
    deferred_ = 0;
}

void App::confirmed(bool save) {
    if (save) {
        // When quitting, the path goes into options_ so that shutdown saves after the brush has
        // drained; the loop may end before a deferred save could run. When opening, the save bit
        // joins the open bit and runDeferred handles it first.
        if (confirm_ == Confirm::Quit)
            options_.scriptAtQuit = ui_.scriptPath;  // saved on the way out
        else
            deferred_ |= ActionSaveScript;
    }
    if (confirm_ == Confirm::Quit) quit_ = true;
    if (confirm_ == Confirm::Open) deferred_ |= ActionOpen;
    // Cleared last, because the lines above still read which question was answered.
    confirm_ = Confirm::None;
}

void App::drawConfirm() {
    // A key can answer the question outside this function, so the flag is reset here, ready for
    // the next question to open its popup.
    if (confirm_ == Confirm::None) {
        popupOpened_ = false;
        return;
    }
    if (!popupOpened_) {
        // ImGui finds the popup by this text, so it must match the title given to BeginPopupModal
        // below. Opening happens once per question, not on each frame.
        ImGui::OpenPopup("Unsaved steps");
        popupOpened_ = true;
    }
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.4f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopupModal("Unsaved steps", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::Text("%zu steps of this session are not saved.", recorder_.stepsDone());
        ImGui::Text("Save the edit script to %s first?", ui_.scriptPath.c_str());
        const char* go = confirm_ == Confirm::Quit ? "quit" : "open";
        // The other buttons sit in the else branches, so after a click no further button is tested
        // in that frame and a question gets one answer.
        if (ImGui::Button((std::string("Save and ") + go + " (Enter)").c_str())) {
            ImGui::CloseCurrentPopup();
            confirmed(true);
        } else {
            ImGui::SameLine();
            if (ImGui::Button((std::string("Don't save (N)")).c_str())) {
                ImGui::CloseCurrentPopup();
                confirmed(false);
            } else {
                ImGui::SameLine();
                if (ImGui::Button("Cancel (Esc)")) {
                    ImGui::CloseCurrentPopup();
                    confirm_ = Confirm::None;
                }
            }
        }
        ImGui::EndPopup();
    }
}

Overlays App::overlays() const {
    Overlays o;
    o.outline = ui_.view.outline;
    o.tint = ui_.view.maskTint;
    const SDL_FRect vp = view_.viewport();
    // The split is a window x coordinate, and 1e9 lies far beyond the right edge, so the whole
    // picture falls on the same side of it. Otherwise splitAt is a fraction of the picture area: x
    // 300, width 1000 and 0.25 give 550. Showing the unedited image wins over the split.
    if (beforeHeld_ || ui_.view.before)
        o.splitX = 1e9f;
    else if (ui_.view.split)
        o.splitX = vp.x + vp.w * ui_.view.splitAt;
    return o;
}

// The unedited rendering is made at every replay; after a change of the display
// settings the processing thread renders it again, when it is to be shown.
void App::requestBefore() {
    if (!(beforeHeld_ || ui_.view.before || ui_.view.split)) return;
    const std::shared_ptr<const Frame> frame = worker_.frame();
    if (!frame) return;
    const std::shared_ptr<const Frame> before = worker_.before();
    // An unedited rendering made with the current frame's display settings is still valid.
    if (before && before->display == frame->display) return;
    // These settings were already asked for. Without this test each round would send the request
    // again until the worker delivers.
    if (beforeRequestedValid_ && beforeRequested_ == frame->display) return;
    beforeRequested_ = frame->display;
    beforeRequestedValid_ = true;
    worker_.renderBefore();
}

// Near the brush: what a stroke will do.
void App::drawBrushStatus(const WorkerStatus& status) {
    // A label appears where a press would start a stroke, and it stays during a stroke that has
    // left the picture.
    const bool overImage = view_.inViewport(mouseX_, mouseY_) && confirm_ == Confirm::None;
    if (status.width <= 0 || !(overImage || brush_.stroking()) || panning_) return;
    const int mode = brush_.liveMode();
    std::string text;
    if (beforeHeld_ || ui_.view.before)
        text = "before: the unedited image";
    else if (mode == APPLY_INCREASE)
        text = "painting increases contrast";
    else if (mode == APPLY_DECREASE)
        text = "painting decreases contrast";
    else if (mode == APPLY_RESTORE)
        text = "painting restores";
    else
        text = "mask only: no apply armed (I, D or R)";
    // The radius is in image pixels and the label needs window pixels: 40 at a scale of 0.5 is 20.
    const float r = ui_.brush.radius * view_.scale();
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    // Below and right of the brush, kept inside the picture's part of the window.
    const SDL_FRect vp = view_.viewport();
    // The circle's point at 45 degrees lies 0.707 r right and down of the centre, so 0.72 r is
    // just outside it. For r = 100 the label starts 80 right and 76 below the mouse.
    const ImVec2 at(std::clamp(mouseX_ + r * 0.72f + 8.0f, vp.x + 4.0f, vp.x + vp.w - size.x - 6.0f),
                    std::clamp(mouseY_ + r * 0.72f + 4.0f, vp.y + 4.0f, vp.y + vp.h - size.y - 4.0f));
    // The foreground list is drawn over all ImGui windows. It belongs to the current ImGui frame,
    // so this must run before ImGui::Render.
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    draw->AddRectFilled(ImVec2(at.x - 3, at.y - 1), ImVec2(at.x + size.x + 3, at.y + size.y + 1),
                        IM_COL32(0, 0, 0, 170), 3.0f);
    draw->AddText(at, mode == 0 ? IM_COL32(255, 210, 90, 255) : IM_COL32(235, 235, 235, 255), text.c_str());
}

void App::handleEvent(const SDL_Event& e) {
    // ImGui sees each event first, whatever the editor then does with it, so its own mouse and key
    // state stays complete.
    ImGui_ImplSDL2_ProcessEvent(&e);
    const ImGuiIO& io = ImGui::GetIO();
    switch (e.type) {
        // Closing goes through the action, not straight to quit_, so unsaved steps can still raise
        // the question.
        case SDL_QUIT: runActions(ActionQuit); break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) runActions(ActionQuit);
            break;
        case SDL_KEYDOWN:
            // Noted before the early exits below, so the state stays right while a popup or text
            // field takes the keys.
            if (e.key.keysym.sym == SDLK_SPACE) spaceHeld_ = true;
            if (confirm_ != Confirm::None) {
                // The question about unsaved steps takes the keys while it is open.
                const SDL_Keycode k = e.key.keysym.sym;
                if (k == SDLK_RETURN || k == SDLK_KP_ENTER) confirmed(true);
                if (k == SDLK_n) confirmed(false);
                if (k == SDLK_ESCAPE) confirm_ = Confirm::None;
                break;
            }
            if (io.WantTextInput) break;  // typing a path
            // Set on press and cleared on release, so the unedited image shows as long as B is
            // held. Releasing clears it whatever modifiers are down.
            if (e.key.keysym.sym == SDLK_b && !(e.key.keysym.mod & KMOD_SHIFT)) beforeHeld_ = true;
            {
                const ControlsResult r = handleKey(ui_, e.key);
                afterChange(r);
                runActions(r.actions);
            }
            break;
        case SDL_KEYUP:
            if (e.key.keysym.sym == SDLK_SPACE) spaceHeld_ = false;
            if (e.key.keysym.sym == SDLK_b) beforeHeld_ = false;
            break;
        case SDL_MOUSEBUTTONDOWN: {
            mouseX_ = e.button.x;
            mouseY_ = e.button.y;
            // The panel may still hold the mouse from a click on it in the frame before:
            // a press over the picture belongs to the picture unless a popup is open.
            if (confirm_ != Confirm::None || ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId) ||
                !view_.inViewport(mouseX_, mouseY_))
                break;
            // Space with the left button pans like the middle button, for devices without one. It
            // must be tested before the stroke code, which would take the left press.
            if (e.button.button == SDL_BUTTON_MIDDLE || (e.button.button == SDL_BUTTON_LEFT && spaceHeld_)) {
                panning_ = true;
                break;
            }
            if (e.button.button != SDL_BUTTON_LEFT && e.button.button != SDL_BUTTON_RIGHT) break;
            const bool erase = e.button.button == SDL_BUTTON_RIGHT || (SDL_GetModState() & KMOD_SHIFT);
            float ix, iy;
            view_.toImage(mouseX_, mouseY_, ix, iy);
            brush_.press(erase ? BRUSH_ERASE : BRUSH_PAINT, ui_.brush, ix, iy, newAction());
            // Remembered so that releasing some other button does not end the stroke.
            strokeButton_ = e.button.button;
            break;
        }
        case SDL_MOUSEMOTION:
            mouseX_ = e.motion.x;
            mouseY_ = e.motion.y;
            // Motion is not tested against the picture area, so a pan or stroke goes on when the
            // mouse crosses the panel. The current brush settings go along with each drag, so a
            // size changed during the stroke is passed on too.
            if (panning_) {
                view_.panBy(static_cast<float>(e.motion.xrel), static_cast<float>(e.motion.yrel));
            } else if (brush_.stroking()) {
                float ix, iy;
                view_.toImage(mouseX_, mouseY_, ix, iy);
                brush_.drag(ui_.brush, ix, iy);
            }
            break;
        case SDL_MOUSEBUTTONUP:
            if (panning_ && (e.button.button == SDL_BUTTON_MIDDLE || e.button.button == SDL_BUTTON_LEFT))
                panning_ = false;
            // Each release ends the stroke.
            if (brush_.stroking() && e.button.button == strokeButton_) brush_.release();
            break;
        case SDL_MOUSEWHEEL:
            // Over the panel the wheel belongs to ImGui. Each notch multiplies the scale by 1.2:
            // two notches up give 1.44, one down about 0.83. The mouse position is passed as the
            // point to zoom around.
            if (!io.WantCaptureMouse && view_.inViewport(mouseX_, mouseY_) && e.wheel.y != 0)
                view_.zoomAt(std::pow(1.2f, static_cast<float>(e.wheel.y)), mouseX_, mouseY_);
            break;
        default: break;
    }
}

void App::updateTitle(const WorkerStatus& status) {
    std::string title = "lumabrush editor";
    if (!status.imageName.empty())
        title += " - " + status.imageName + " (" + std::to_string(status.width) + "x" +
                 std::to_string(status.height) + ")";
    // The window system is called only when the text differs, not on every frame.
    if (title != title_) {
        SDL_SetWindowTitle(window_, title.c_str());
        title_ = title;
    }
}

// A small text file for scripts that drive the editor: whether it is idle, where the
// image sits in the window, what the session holds.
void App::writeStatusFile(const WorkerStatus& status) {
    if (options_.statusFile.empty()) return;
    char view[160];
    std::snprintf(view, sizeof view, "view %.6f %.6f %.6f\n", view_.originX(), view_.originY(), view_.scale());
    const char* prompt = confirm_ == Confirm::Quit ? "quit" : confirm_ == Confirm::Open ? "open" : "none";
    const std::shared_ptr<const Frame> before = worker_.before();
    const std::shared_ptr<const Frame> frame = worker_.frame();
    // Ready means that the unedited rendering exists, matches the current display settings and has
    // reached render_. A script that waits for this can then capture the right picture.
    const bool beforeReady = before && frame && before->display == frame->display && render_.hasBefore();
    const std::string text =
        std::string("ready ") + (render_.serial() > 0 ? "1" : "0") + "\nidle " + (idle() ? "1" : "0") + "\nimage " +
        std::to_string(status.width) + " " + std::to_string(status.height) + "\n" + view + "radius " +
        std::to_string(ui_.brush.radius) + "\nops " + std::to_string(recorder_.opCount()) + "\ncommits " +
        std::to_string(recorder_.commitCount()) + "\nsteps " + std::to_string(recorder_.stepsDone()) + " " +
        std::to_string(recorder_.stepsUndone()) + "\nunsaved " + (recorder_.unsaved() ? "1" : "0") + "\nprompt " +
        prompt + "\nbefore " + (beforeHeld_ || ui_.view.before ? "1" : "0") + " " + (beforeReady ? "1" : "0") +
        "\nmask " + (render_.hasMask() ? "1" : "0") + "\nlive " + std::to_string(brush_.liveMode()) +
        "\nblack " + std::to_string(ui_.params.displayLogMin) + "\nwhite " + std::to_string(ui_.params.displayLogMax) +
        "\nframe " + std::to_string(render_.serial()) + "\nreplay_ms " + std::to_string(status.lastReplayMs) +
        "\nerror " + (status.error ? "1" : "0") + "\nmessage " + status.message + "\n";
    if (text == statusText_) return;
    // The text is written to a second file and renamed over the real one. On POSIX systems the
    // rename is atomic, so a reader sees the old or the new text, never half of one. The inner
    // block closes the stream before the rename.
    const std::string tmp = options_.statusFile + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) return;
    }
    // The text is remembered only after a successful rename, so a failed one is tried again in the
    // next round.
    if (std::rename(tmp.c_str(), options_.statusFile.c_str()) == 0) statusText_ = text;
}

void App::drawFrame(const WorkerStatus& status) {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.16f, 0.16f, 0.17f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // The order sets what covers what: picture first, then the brush circle, then the ImGui panel
    // on top. The draw data comes from the ImGui::Render call earlier in the same round.
    render_.draw(view_, w, h, overlays());
    const bool overImage = view_.inViewport(mouseX_, mouseY_) && confirm_ == Confirm::None;
    if (status.width > 0 && (overImage || brush_.stroking()) && !panning_)
        RenderView::drawBrushCursor(view_, w, h, mouseX_, mouseY_, static_cast<float>(ui_.brush.radius),
                                    ui_.brush.softness);
    ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window_);
}

void App::shutdown() {
    // Ends a stroke still in progress, so that its work can finish too.
    brush_.release();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The main loop has ended, so its pump call is repeated here until the brush is empty. After
    // 30 seconds it gives up and saves what has arrived, so a stuck worker cannot keep the brush
    // wait going forever.
    while (!brush_.idle() && std::chrono::steady_clock::now() < deadline) {
        if (brush_.pump()) worker_.brushQueued();
        SDL_Delay(2);
    }
    // Both requests must be made before stop(), and after the drain, so that they follow the last
    // brush work.
    if (!options_.savePngAtQuit.empty()) worker_.exportImage(options_.savePngAtQuit, options_.exportOptions);
    if (!options_.scriptAtQuit.empty()) worker_.saveScript(options_.scriptAtQuit);
    worker_.stop();
}

// Returns 1 when the window cannot be created or the worker's status holds an error at the end,
// otherwise 0.
int App::run() {
    std::string error;
    if (!createWindow(error)) {
        std::fprintf(stderr, "lumabrush-editor: %s\n", error.c_str());
        return 1;
    }
    // Converts mebibytes to bytes: 512 becomes 536870912.
    worker_.setUndoMemory(options_.undoMemoryMb << 20);
    worker_.start(ui_.params);
    if (!options_.input.empty()) worker_.open(options_.input);
    const auto start = std::chrono::steady_clock::now();

    while (!quit_) {
        SDL_Event e;
        // Waits up to 30 ms when nothing is going on, which saves power, and 4 ms while work is
        // under way, so new frames show soon. An event ends the wait early, and those already
        // queued behind it are handled before the one redraw.
        if (SDL_WaitEventTimeout(&e, idle() ? 30 : 4)) {
            handleEvent(e);
            while (SDL_PollEvent(&e)) handleEvent(e);
        }
        int w = 0, h = 0;
        SDL_GetWindowSize(window_, &w, &h);
        // Set each round, so the picture area follows a resized window. The panel takes the left
        // side and the status line the bottom.
        view_.setViewport(kPanelWidth, 0.0f, w - kPanelWidth, h - kStatusHeight);

        // Values the processing thread set (undo, redo, a session, auto range) show in the panel.
        LibraryParams adopted;
        const uint64_t serial = worker_.adoptedParams(adopted);
        // Copied only when the serial moves on. Copying each round would overwrite a slider value
        // the user has just set, and this must come before drawControls so the panel shows the new
        // values.
        if (serial != adoptedSerial_) {
            adoptedSerial_ = serial;
            ui_.params = adopted;
        }

        ImGui_ImplOpenGL2_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        const WorkerStatus status = worker_.status();
        // Held in a local variable so the histogram that info points to stays alive while the
        // panel is drawn, even if the worker publishes a newer frame meanwhile.
        const std::shared_ptr<const Frame> shown = worker_.frame();
        PanelInfo info;
        info.liveMode = brush_.liveMode();
        info.commits = recorder_.commitCount();
        info.stepsDone = recorder_.stepsDone();
        info.stepsUndone = recorder_.stepsUndone();
        info.unsaved = recorder_.unsaved();
        info.zoom = view_.scale();
        info.histogram = shown ? &shown->histogram : nullptr;
        const ControlsResult r = drawControls(ui_, status, info, w, h);
        drawConfirm();
        drawBrushStatus(status);
        ImGui::Render();
        // The results are acted on after ImGui::Render, in the same order as for keys: settings
        // first, then actions.
        afterChange(r);
        runActions(r.actions);
        worker_.setGray(ui_.view.gray);
        worker_.setMaskWanted(ui_.view.outline || ui_.view.maskTint);
        // Runs after runActions, so an action given in this round goes out at once if the brush is
        // idle.
        runDeferred();
        requestBefore();

        // Comes after input and actions, so brush work they created is offered to the worker in
        // the same round.
        if (brush_.pump()) worker_.brushQueued();
        const std::shared_ptr<const Frame> frame = worker_.frame();
        // The image size reaches the view only with a newly taken frame, so view and picture
        // change together before drawing.
        if (render_.update(frame, worker_.before())) view_.setImageSize(frame->width, frame->height);
        drawFrame(status);
        updateTitle(status);
        writeStatusFile(worker_.status());

        // Zero or less turns the limit off. Time counts from after the worker's start, and this
        // exit asks no question about unsaved steps.
        if (options_.autoquitSeconds > 0.0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >
                options_.autoquitSeconds)
            quit_ = true;
    }
    shutdown();
    return worker_.status().error ? 1 : 0;
}

}  // namespace editor
