#include "app.h"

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

std::string defaultBeside(const std::string& input, const char* suffix) {
    if (input.empty()) return std::string("untitled") + suffix;
    return fs::path(input).stem().string() + suffix;
}

}  // namespace

App::App(const AppOptions& options) : options_(options) {
    ui_.params = options.params;
    ui_.brush = options.brush;
    sanitize(ui_);
    ui_.openPath = options.input;
    ui_.pngPath = defaultBeside(options.input, "-edited.png");
    ui_.scriptPath = defaultBeside(options.input, "-edit.json");
}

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

bool App::createWindow(std::string& error) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error = std::string("cannot start SDL video: ") + SDL_GetError();
        return false;
    }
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
    SDL_GL_SetSwapInterval(1);
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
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

bool App::idle() const {
    const std::shared_ptr<const Frame> frame = worker_.frame();
    return worker_.idle() && brush_.idle() && !brush_.stroking() && gate_.queuedSinceProcess.load() == 0 &&
           (!frame || frame->serial == render_.serial());
}

void App::afterChange(const ControlsResult& r) {
    if (r.paramsChanged) worker_.setParams(ui_.params);
    if (r.applyChanged) brush_.reapplyLive();
}

void App::runActions(unsigned actions) {
    if (actions & ActionIncrease) brush_.apply(APPLY_INCREASE, ui_.live);
    if (actions & ActionDecrease) brush_.apply(APPLY_DECREASE, ui_.live);
    if (actions & ActionRestore) brush_.apply(APPLY_RESTORE, ui_.live);
    if (actions & ActionCommit) brush_.commit(ui_.clearMaskOnCommit);
    if (actions & ActionDiscard) brush_.discard();
    if (actions & ActionFit) view_.fit();
    if (actions & ActionQuit) quit_ = true;
    if (actions & (ActionOpen | ActionUndo)) brush_.stopLive();
    if (actions & ActionOpen) {
        ui_.pngPath = defaultBeside(ui_.openPath, "-edited.png");
        ui_.scriptPath = defaultBeside(ui_.openPath, "-edit.json");
        worker_.open(ui_.openPath);
    }
    // These wait until the brush work given before them has reached the library.
    deferred_ |= actions & (ActionUndo | ActionSavePng | ActionSaveScript);
}

void App::runDeferred() {
    if (!deferred_ || !brush_.idle()) return;
    if (deferred_ & ActionUndo) worker_.undo();
    if (deferred_ & ActionSavePng) worker_.savePng(ui_.pngPath);
    if (deferred_ & ActionSaveScript) worker_.saveScript(ui_.scriptPath);
    deferred_ = 0;
}

void App::handleEvent(const SDL_Event& e) {
    ImGui_ImplSDL2_ProcessEvent(&e);
    const ImGuiIO& io = ImGui::GetIO();
    switch (e.type) {
        case SDL_QUIT: quit_ = true; break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) quit_ = true;
            break;
        case SDL_KEYDOWN:
            if (e.key.keysym.sym == SDLK_SPACE) spaceHeld_ = true;
            if (io.WantTextInput) break;  // typing a path
            {
                const ControlsResult r = handleKey(ui_, e.key);
                afterChange(r);
                runActions(r.actions);
            }
            break;
        case SDL_KEYUP:
            if (e.key.keysym.sym == SDLK_SPACE) spaceHeld_ = false;
            break;
        case SDL_MOUSEBUTTONDOWN: {
            mouseX_ = e.button.x;
            mouseY_ = e.button.y;
            if (io.WantCaptureMouse || !view_.inViewport(mouseX_, mouseY_)) break;
            if (e.button.button == SDL_BUTTON_MIDDLE || (e.button.button == SDL_BUTTON_LEFT && spaceHeld_)) {
                panning_ = true;
                break;
            }
            if (e.button.button != SDL_BUTTON_LEFT && e.button.button != SDL_BUTTON_RIGHT) break;
            const bool erase = e.button.button == SDL_BUTTON_RIGHT || (SDL_GetModState() & KMOD_SHIFT);
            float ix, iy;
            view_.toImage(mouseX_, mouseY_, ix, iy);
            brush_.press(erase ? BRUSH_ERASE : BRUSH_PAINT, ui_.brush, ix, iy);
            strokeButton_ = e.button.button;
            break;
        }
        case SDL_MOUSEMOTION:
            mouseX_ = e.motion.x;
            mouseY_ = e.motion.y;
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
    const std::string text = std::string("ready ") + (render_.serial() > 0 ? "1" : "0") + "\nidle " +
                             (idle() ? "1" : "0") + "\nimage " + std::to_string(status.width) + " " +
                             std::to_string(status.height) + "\n" + view + "radius " +
                             std::to_string(ui_.brush.radius) + "\nops " + std::to_string(recorder_.ops().size()) +
                             "\ncommits " + std::to_string(recorder_.commitCount()) + "\nframe " +
                             std::to_string(render_.serial()) + "\nerror " + (status.error ? "1" : "0") +
                             "\nmessage " + status.message + "\n";
    if (text == statusText_) return;
    const std::string tmp = options_.statusFile + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) return;
    }
    if (std::rename(tmp.c_str(), options_.statusFile.c_str()) == 0) statusText_ = text;
}

void App::drawFrame(const WorkerStatus& status) {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.16f, 0.16f, 0.17f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    render_.draw(view_, w, h);
    const bool overImage = view_.inViewport(mouseX_, mouseY_) && !ImGui::GetIO().WantCaptureMouse;
    if (status.width > 0 && (overImage || brush_.stroking()) && !panning_)
        RenderView::drawBrushCursor(view_, w, h, mouseX_, mouseY_, static_cast<float>(ui_.brush.radius));
    ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window_);
}

void App::shutdown() {
    brush_.release();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!brush_.idle() && std::chrono::steady_clock::now() < deadline) {
        if (brush_.pump()) worker_.brushQueued();
        SDL_Delay(2);
    }
    if (!options_.savePngAtQuit.empty()) worker_.savePng(options_.savePngAtQuit);
    if (!options_.scriptAtQuit.empty()) worker_.saveScript(options_.scriptAtQuit);
    worker_.stop();
}

int App::run() {
    std::string error;
    if (!createWindow(error)) {
        std::fprintf(stderr, "lumabrush-editor: %s\n", error.c_str());
        return 1;
    }
    worker_.start(ui_.params);
    if (!options_.input.empty()) worker_.open(options_.input);
    const auto start = std::chrono::steady_clock::now();

    while (!quit_) {
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, idle() ? 30 : 4)) {
            handleEvent(e);
            while (SDL_PollEvent(&e)) handleEvent(e);
        }
        int w = 0, h = 0;
        SDL_GetWindowSize(window_, &w, &h);
        view_.setViewport(kPanelWidth, 0.0f, w - kPanelWidth, h - kStatusHeight);

        ImGui_ImplOpenGL2_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        const WorkerStatus status = worker_.status();
        const ControlsResult r = drawControls(ui_, status, brush_.liveMode(), recorder_.commitCount(), w, h);
        ImGui::Render();
        afterChange(r);
        runActions(r.actions);
        worker_.setGray(ui_.gray);
        runDeferred();

        if (brush_.pump()) worker_.brushQueued();
        const std::shared_ptr<const Frame> frame = worker_.frame();
        if (render_.update(frame)) view_.setImageSize(frame->width, frame->height);
        drawFrame(status);
        updateTitle(status);
        writeStatusFile(worker_.status());

        if (options_.autoquitSeconds > 0.0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >
                options_.autoquitSeconds)
            quit_ = true;
    }
    shutdown();
    return worker_.status().error ? 1 : 0;
}

}  // namespace editor
