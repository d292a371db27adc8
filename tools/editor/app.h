// The editor's window: SDL2 with an OpenGL context for the view and the Dear ImGui
// panel, the event loop, and the wiring of input, processing thread and script.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "brush_input.h"
#include "controls.h"
#include "library_gate.h"
#include "processing_thread.h"
#include "render_view.h"
#include "script_recorder.h"

namespace editor {

struct AppOptions {
    std::string input;                 // opened at start, when given
    int width = 1100;
    int height = 720;
    LibraryParams params;              // with the --set values
    BrushSettings brush;
    ViewSettings view;                 // --set show_mask_outline / show_mask set the overlays
    std::string savePngAtQuit;         // --save-png / --export
    cli::OutputOptions exportOptions;  // --depth, --float, --quality
    std::string scriptAtQuit;          // --script-out
    std::string statusFile;            // --status-file
    double autoquitSeconds = 0.0;      // --autoquit: quit (and save) after this long
    long long undoMemoryMb = 1536;     // --undo-memory: what the history's saved edit states may take
};

class App {
public:
    explicit App(const AppOptions& options);
    ~App();
    // Runs until the window closes; returns the process exit code.
    int run();

private:
    bool createWindow(std::string& error);
    void handleEvent(const SDL_Event& e);
    void runActions(unsigned actions);
    void runDeferred();
    void afterChange(const ControlsResult& r);
    ActionId newAction() { return ++lastAction_; }
    // Quitting or opening another image with unsaved steps asks first.
    void drawConfirm();
    void confirmed(bool save);
    void drawBrushStatus(const WorkerStatus& status);
    Overlays overlays() const;
    void requestBefore();
    void updateTitle(const WorkerStatus& status);
    void writeStatusFile(const WorkerStatus& status);
    void drawFrame(const WorkerStatus& status);
    // Queues what is still pending and lets the processing thread finish.
    void shutdown();
    bool idle() const;

    AppOptions options_;
    UiState ui_;
    LibraryGate gate_;
    ScriptRecorder recorder_;
    BrushInput brush_{gate_, recorder_};
    ProcessingThread worker_{gate_, recorder_};
    ViewTransform view_;
    RenderView render_;

    SDL_Window* window_ = nullptr;
    void* glContext_ = nullptr;
    bool quit_ = false;
    bool panning_ = false;
    bool spaceHeld_ = false;
    int strokeButton_ = 0;
    unsigned deferred_ = 0;  // undo, redo, saves, open and auto range waiting for the brush input to drain
    ActionId lastAction_ = 0;
    ActionId settingAction_ = 0;  // the action of the setting change under way
    bool settingEditing_ = false; // a panel control was being dragged in the last frame
    uint64_t adoptedSerial_ = 0;
    bool beforeHeld_ = false;
    DisplaySettings beforeRequested_;
    bool beforeRequestedValid_ = false;
    enum class Confirm { None, Quit, Open };
    Confirm confirm_ = Confirm::None;
    bool popupOpened_ = false;
    int mouseX_ = -1;
    int mouseY_ = -1;
    std::string title_;
    std::string statusText_;
};

}  // namespace editor
