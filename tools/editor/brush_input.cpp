#include "brush_input.h"

#include <algorithm>
#include <cmath>

#include "lumabrush.h"

namespace editor {

void StrokeThinner::begin(float x, float y) {
    x_ = x;
    y_ = y;
}

bool StrokeThinner::accept(float x, float y, float spacing) {
    const float dx = x - x_, dy = y - y_;
    if (dx * dx + dy * dy < spacing * spacing) return false;
    x_ = x;
    y_ = y;
    return true;
}

float thinningSpacing(int radius) { return std::max(1.0f, static_cast<float>(radius) / 4.0f); }

void BrushInput::press(int mode, const BrushSettings& brush, float x, float y, ActionId action) {
    if (stroking_) release();
    stroking_ = true;
    strokeMode_ = mode;
    strokeAction_ = action;
    thinner_.begin(x, y);
    Item item;
    item.kind = Kind::Point;
    item.mode = mode;
    item.brush = brush;
    item.point = {x, y};
    item.action = action;
    pending_.push_back(item);
}

void BrushInput::drag(const BrushSettings& brush, float x, float y) {
    if (!stroking_ || !thinner_.accept(x, y, thinningSpacing(brush.radius))) return;
    Item item;
    item.kind = Kind::Point;
    item.mode = strokeMode_;
    item.brush = brush;
    item.point = {x, y};
    item.action = strokeAction_;
    pending_.push_back(item);
}

void BrushInput::release() {
    if (!stroking_) return;
    stroking_ = false;
    Item item;
    item.kind = Kind::EndStroke;
    item.action = strokeAction_;
    pending_.push_back(item);
}

void BrushInput::apply(int mode, bool live, ActionId action) {
    Item item;
    item.kind = Kind::Apply;
    item.mode = mode;
    item.live = live;
    item.action = action;
    pending_.push_back(item);
    requestedLive_ = live ? mode : 0;
}

void BrushInput::reapplyLive(ActionId action) {
    if (requestedLive_ == 0) return;
    // While a slider moves, one waiting re-apply is enough.
    if (!pending_.empty() && pending_.back().kind == Kind::Apply && pending_.back().mode == requestedLive_) return;
    apply(requestedLive_, true, action);
}

void BrushInput::commit(bool clearMask, ActionId action) {
    Item item;
    item.kind = Kind::Commit;
    item.action = action;
    pending_.push_back(item);
    if (clearMask) {
        item.kind = Kind::Discard;
        pending_.push_back(item);
    }
    requestedLive_ = 0;
}

void BrushInput::discard(ActionId action) {
    Item item;
    item.kind = Kind::Discard;
    item.action = action;
    pending_.push_back(item);
    item.kind = Kind::Apply;
    item.mode = APPLY_INCREASE;
    item.live = false;
    pending_.push_back(item);
    requestedLive_ = 0;
}

bool BrushInput::pump() {
    if (pending_.empty()) return false;
    std::unique_lock<std::mutex> lock(gate_.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;  // Process is running: keep the points for the next frame
    if (gate_.queuedSinceProcess.load() != 0) return false;  // the last batch has not been processed yet
    if (gate_.epoch.load() != epoch_) {
        // A new input or a replay of the history: the library's stroke state is not
        // ours any more. Live application goes on as the user armed it (a new input
        // disarms it).
        epoch_ = gate_.epoch.load();
        haveContinuation_ = false;
        live_ = requestedLive_;
    }

    int used = 0;
    // The library drops an apply queued right behind another; such an apply waits for the next batch.
    bool lastWasApply = false;
    std::vector<cli::StrokePoint> run;
    int runMode = 0;
    BrushSettings runBrush;
    ActionId runAction = 0;

    // Queues the run: its points, the end of the stroke, and the live apply.
    auto emit = [&](bool strokeGoesOn, bool withLive) {
        if (run.empty()) return;
        for (const cli::StrokePoint& p : run)
            BrushAddToMask(runMode, p.x, p.y, runBrush.radius, runBrush.softness, runBrush.intensity);
        BrushClearMask(MASK_END_STROKE);
        recorder_.stroke(runAction, runMode, runBrush, run);
        used += static_cast<int>(run.size()) + 1;
        lastWasApply = false;
        if (live_ != 0 && withLive) {
            BrushApplyMask(live_);
            recorder_.apply(runAction, live_);
            ++used;
            lastWasApply = true;
        }
        haveContinuation_ = strokeGoesOn;
        if (strokeGoesOn) {
            continuation_.kind = Kind::Point;
            continuation_.mode = runMode;
            continuation_.brush = runBrush;
            continuation_.point = run.back();
            continuation_.action = runAction;
        }
        run.clear();
    };
    // What the run would cost with one more point.
    auto costWithOneMore = [&]() {
        const int points = static_cast<int>(run.size()) + 1 + (run.empty() && haveContinuation_ ? 1 : 0);
        return points + 1 + (live_ != 0 ? 1 : 0);
    };

    while (!pending_.empty()) {
        const Item item = pending_.front();
        if (item.kind == Kind::Point) {
            if (!run.empty() && (item.mode != runMode || item.brush != runBrush || item.action != runAction)) {
                emit(true, true);  // the brush changed: the stroke goes on with the new settings
                continue;
            }
            if (used + costWithOneMore() > kMaxEventsPerProcess) break;
            if (run.empty()) {
                runMode = item.mode;
                runBrush = item.brush;
                runAction = item.action;
                if (haveContinuation_) run.push_back(continuation_.point);
            }
            run.push_back(item.point);
            pending_.pop_front();
            continue;
        }
        if (item.kind == Kind::EndStroke) {
            // An apply that comes next takes the place of the live one.
            const bool applyNext = pending_.size() > 1 && pending_[1].kind == Kind::Apply;
            emit(false, !applyNext);
            haveContinuation_ = false;
            pending_.pop_front();
            continue;
        }
        // An explicit apply takes the place of the live one.
        emit(true, item.kind != Kind::Apply);
        if (used + 1 > kMaxEventsPerProcess) break;
        if (item.kind == Kind::Apply && lastWasApply) break;
        switch (item.kind) {
            case Kind::Apply:
                BrushApplyMask(item.mode);
                recorder_.apply(item.action, item.mode);
                live_ = item.live ? item.mode : 0;
                lastWasApply = true;
                break;
            case Kind::Commit:
                BrushClearMask(MASK_COMMIT);
                recorder_.commit(item.action);
                live_ = 0;
                break;
            default:
                BrushClearMask(MASK_DISCARD);
                recorder_.discard(item.action);
                live_ = 0;
                break;
        }
        if (item.kind != Kind::Apply) lastWasApply = false;
        ++used;
        pending_.pop_front();
    }
    emit(true, true);
    gate_.queuedSinceProcess.store(used);
    return used > 0;
}

}  // namespace editor
