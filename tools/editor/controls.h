// The control panel (Dear ImGui) and the keyboard shortcuts: both turn the user's
// input into changes of the editor's settings and into actions for the app.
#pragma once

#include <array>
#include <string>

#include <SDL.h>

#include "editor_params.h"
#include "image_file.h"
#include "processing_thread.h"

namespace editor {

// What the window shows over and instead of the rendering; none of it reaches the library.
struct ViewSettings {
    bool outline = true;     // the mask's outline
    bool maskTint = false;   // the mask as a translucent tint
    bool gray = false;       // the grey rendering (this one the library makes)
    bool before = false;     // the unedited rendering instead of the edited one
    bool split = false;      // the unedited rendering left of the split line
    float splitAt = 0.5f;    // the split line, as a fraction of the view's width
};

// What the user may change from the panel or the keys.
struct UiState {
    LibraryParams params;
    BrushSettings brush;
    ViewSettings view;
    bool live = true;     // after an apply, every new run of stroke points applies again
    bool clearMaskOnCommit = true;  // a commit also empties the mask
    std::string openPath;
    std::string exportPath;
    cli::OutputOptions exportOptions;  // 16-bit renderings, float scene-referred files, JPEG quality
    std::string scriptPath;
};

enum Action : unsigned {
    ActionNone = 0,
    ActionIncrease = 1u << 0,
    ActionDecrease = 1u << 1,
    ActionRestore = 1u << 2,
    ActionCommit = 1u << 3,
    ActionDiscard = 1u << 4,
    ActionUndo = 1u << 5,
    ActionOpen = 1u << 6,
    ActionExport = 1u << 7,
    ActionSaveScript = 1u << 8,
    ActionFit = 1u << 9,
    ActionQuit = 1u << 10,
    ActionRedo = 1u << 11,
    ActionAutoRange = 1u << 12,
    ActionResetRange = 1u << 13,
    ActionZoomIn = 1u << 14,
    ActionZoomOut = 1u << 15,
    ActionZoom100 = 1u << 16,
    ActionZoom200 = 1u << 17,
    ActionZoom50 = 1u << 18,
    ActionZoom75 = 1u << 19,
};

struct ControlsResult {
    unsigned actions = ActionNone;
    bool paramsChanged = false;   // any library parameter
    bool applyChanged = false;    // one that changes what an apply computes
    bool editing = false;         // a panel control is being dragged (its changes make one step)
};

// What the panel shows besides the settings.
struct PanelInfo {
    int liveMode = 0;
    size_t commits = 0;
    size_t stepsDone = 0;
    size_t stepsUndone = 0;
    bool unsaved = false;
    float zoom = 1.0f;
    const std::array<float, 256>* histogram = nullptr;  // of the rendering shown, or null
};

// Width of the panel at the left of the window and height of the status line.
constexpr float kPanelWidth = 340.0f;
constexpr float kStatusHeight = 26.0f;

// Draws the panel and the status line for a window of the given size.
ControlsResult drawControls(UiState& ui, const WorkerStatus& status, const PanelInfo& info, int width, int height);

// A key press outside text fields. Returns what it changed.
ControlsResult handleKey(UiState& ui, const SDL_KeyboardEvent& key);

// Keeps parameters in the ranges the library and the edit scripts accept.
void sanitize(UiState& ui);

}  // namespace editor
