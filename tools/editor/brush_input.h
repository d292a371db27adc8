// Mouse positions to brush calls, on the input thread.
//
// Positions are thinned (a point closer than a quarter of the radius to the last
// kept one is dropped) and held in a pending list together with applies, commits
// and discards, in the order the user gave them. Once the processing thread has
// taken the previous batch (Process ran), the next batch goes into the library: a
// run of stroke points, the end of the stroke, and with live application the apply
// that shows the contrast change under the brush. A stroke that goes on past a
// batch starts its next run with the last point of the previous one, so that its
// segments join. Every batch is recorded in the edit script as it is queued.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "edit_script.h"
#include "editor_params.h"
#include "library_gate.h"
#include "script_recorder.h"

namespace editor {

// Keeps a position when it lies at least spacing away from the last kept one.
class StrokeThinner {
public:
    void begin(float x, float y);
    bool accept(float x, float y, float spacing);

private:
    float x_ = 0.0f;
    float y_ = 0.0f;
};

// The spacing of kept points for a brush of this radius.
float thinningSpacing(int radius);

class BrushInput {
public:
    BrushInput(LibraryGate& gate, ScriptRecorder& recorder) : gate_(gate), recorder_(recorder) {}

    // Pointer events, in pixels of the input image. mode is BRUSH_PAINT or BRUSH_ERASE.
    // action: the user action the stroke belongs to, from press to release.
    void press(int mode, const BrushSettings& brush, float x, float y, ActionId action);
    void drag(const BrushSettings& brush, float x, float y);
    void release();
    bool stroking() const { return stroking_; }

    // Queues an apply; with live on, every later run of stroke points applies mode again.
    void apply(int mode, bool live, ActionId action);
    // Re-applies the live mode (after a parameter change), when one is active.
    void reapplyLive(ActionId action);
    // Ends live application. With clearMask a discard follows, which after the commit
    // changes nothing but the mask: the next strokes start on an empty one.
    void commit(bool clearMask, ActionId action);
    // Ends live application. The library shows a discard only at the next apply, so
    // an apply follows it: with the mask empty it rebuilds the committed state.
    void discard(ActionId action);
    int liveMode() const { return requestedLive_; }
    // A new input is coming: live application ends there.
    void stopLive() { requestedLive_ = 0; }

    // Moves pending work into the library when the gate is free and the previous
    // batch has been processed. Returns true when it queued anything.
    bool pump();
    bool idle() const { return pending_.empty(); }

private:
    enum class Kind { Point, EndStroke, Apply, Commit, Discard };
    struct Item {
        Kind kind = Kind::Point;
        int mode = 0;  // brush mode of a point, apply mode of an apply (0: stop live application)
        BrushSettings brush;
        cli::StrokePoint point;
        bool live = false;  // apply: keep applying after later runs
        ActionId action = 0;
    };

    LibraryGate& gate_;
    ScriptRecorder& recorder_;
    std::deque<Item> pending_;
    StrokeThinner thinner_;
    bool stroking_ = false;
    int strokeMode_ = 0;
    ActionId strokeAction_ = 0;
    int requestedLive_ = 0;

    // Batch state, as the library has seen it.
    bool haveContinuation_ = false;
    Item continuation_;
    unsigned epoch_ = 0;
    int live_ = 0;
};

}  // namespace editor
