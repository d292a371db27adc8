// What one brush event leaves for the next: the stroke in progress (the segment the
// brush programs draw, the previous point, where the mask's two buffers may differ,
// how many points were drawn) and the last apply that ran, which a repeat of it with
// nothing painted since, or with the same mode and settings, does not run again.
//
// A plain record: the brush programs read the segment's uniforms from these fields
// (bound by name), and a saved edit state keeps the whole record.
#pragma once

#include "kernel/rect.h"
#include "processor/parameters.h"

struct StrokeState {
    struct Point {
        float x, y, radius;
    };

    // --- the segment being drawn: the brush programs' uniforms ------------------------
    float cx = 0.0f, cy = 0.0f;  // the new point
    float intensity = 0.0f;
    float radius2 = 0.0f;
    float iradius2 = 0.0f;     // 1 / the fade width (at most 1e38: a hard edge)
    float dx = 0.0f, dy = 0.0f;  // unit direction back to the previous point
    float dlength = 0.0f;      // the segment's length; below 0: the next point starts a stroke

    Point previousPoint = {0.0f, 0.0f, 0.0f};
    Rect dirtyRect;     // where the buffer written next may lack what the last draw wrote
    int segments = 0;   // stroke points drawn since the last discard

    // --- the last apply --------------------------------------------------------------
    BrushSettings lastAppliedSettings;  // brush block of settings at the last apply that ran
    int lastApplyMode = 0;              // -1 after a stroke point, commit, discard or input

    bool inProgress() const { return dlength >= 0.0f; }
    // The pen lifted: the next point starts a new stroke.
    void lift() { dlength = -1.0f; }
    // Whether an apply of mode under settings would only repeat the last one: right after
    // it, with nothing painted since or the very same mode and settings.
    bool repeatsLastApply(int mode, const BrushSettings& settings) const {
        return lastApplyMode >= 0 && (segments == 0 || (mode == lastApplyMode && settings == lastAppliedSettings));
    }
    void applied(int mode, const BrushSettings& settings) {
        lastApplyMode = mode;
        lastAppliedSettings = settings;
    }
    // A commit: the stroke ends and the next apply is not a repeat.
    void committed() {
        lift();
        lastApplyMode = -1;
    }
    // A discard: the same, and the mask holds no points any more.
    void discarded() {
        committed();
        segments = 0;
    }
    // A new input: no stroke, no apply, the default brush settings as the last applied.
    void reset() {
        discarded();
        lastAppliedSettings = BrushSettings();
    }
};
