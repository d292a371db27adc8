// The control panel (Dear ImGui) and the keyboard shortcuts: both turn the user's
// input into changes of the editor's settings and into actions for the app.
#pragma once

#include <string>

#include <SDL.h>

#include "editor_params.h"
#include "processing_thread.h"

namespace editor {

// What the user may change from the panel or the keys.
struct UiState {
    LibraryParams params;
    BrushSettings brush;
    bool gray = false;
    bool live = true;     // after an apply, every new run of stroke points applies again
    bool clearMaskOnCommit = true;  // a commit also empties the mask
    std::string openPath;
    std::string pngPath;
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
    ActionSavePng = 1u << 7,
    ActionSaveScript = 1u << 8,
    ActionFit = 1u << 9,
    ActionQuit = 1u << 10,
};

struct ControlsResult {
    unsigned actions = ActionNone;
    bool paramsChanged = false;   // any library parameter
    bool applyChanged = false;    // one that changes what an apply computes
};

// Width of the panel at the left of the window and height of the status line.
constexpr float kPanelWidth = 330.0f;
constexpr float kStatusHeight = 26.0f;

// Draws the panel and the status line for a window of the given size.
ControlsResult drawControls(UiState& ui, const WorkerStatus& status, int liveMode, size_t commits, int width,
                            int height);

// A key press outside text fields. Returns what it changed.
ControlsResult handleKey(UiState& ui, const SDL_KeyboardEvent& key);

// Keeps parameters in the ranges the library and the edit scripts accept.
void sanitize(UiState& ui);

}  // namespace editor
