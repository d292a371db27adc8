#include "history_replay.h"

namespace editor {

namespace {

using cli::Op;
using cli::OpKind;

// The kinds of queue event at either end of an op.
enum class Event { None, Point, EndStroke, Apply, Commit, Discard };

Event firstEvent(const Op& op) {
    switch (op.kind) {
        case OpKind::Stroke: return op.points.empty() ? Event::EndStroke : Event::Point;
        case OpKind::Apply: return Event::Apply;
        case OpKind::Commit: return Event::Commit;
        case OpKind::Discard: return Event::Discard;
        default: return Event::None;
    }
}

Event lastEvent(const Op& op) { return op.kind == OpKind::Stroke ? Event::EndStroke : firstEvent(op); }

int eventCount(const Op& op) {
    if (op.kind == OpKind::Stroke) return static_cast<int>(op.points.size()) + 1;
    return firstEvent(op) == Event::None ? 0 : 1;
}

// The queue drops an apply, commit, discard or end of stroke queued right behind one of its kind.
bool queueMerges(Event a, Event b) { return a == b && a != Event::Point && a != Event::None; }

}  // namespace

ScriptFacts analyseScript(const std::vector<Op>& ops, const LibraryParams& initial, HaloState before) {
    ScriptFacts facts;
    facts.settings.assign(ops.size(), initial);
    facts.mayRebuild.assign(ops.size(), false);
    LibraryParams live = initial;
    std::vector<size_t> batch;
    for (size_t i = 0; i < ops.size(); ++i) {
        const Op& op = ops[i];
        if (op.kind == OpKind::Set) {
            assign(live, op.param);
        } else if (op.kind == OpKind::Process) {
            for (size_t b : batch) facts.settings[b] = live;
            batch.clear();
        } else if (eventCount(op) > 0) {
            batch.push_back(i);
        }
    }
    for (size_t b : batch) facts.settings[b] = live;  // the Process that ends a replay
    facts.paramsAfter = live;

    // An apply right after an apply may be skipped by the library, and then the halo
    // scale of the last apply that ran stays what it was.
    HaloState halo = before;
    bool afterApply = false;
    for (size_t i = 0; i < ops.size(); ++i) {
        const Op& op = ops[i];
        if (op.kind == OpKind::Apply) {
            const float h = facts.settings[i].haloScale;
            const bool rebuild = !(halo.known && h == halo.halo);
            facts.mayRebuild[i] = rebuild;
            if (rebuild) halo = afterApply ? HaloState{0.0f, false} : HaloState{h, true};
            afterApply = true;
        } else if (op.kind == OpKind::Commit || op.kind == OpKind::Discard ||
                   (op.kind == OpKind::Stroke && !op.points.empty())) {
            afterApply = false;
        }
    }
    facts.haloAfter = halo;
    return facts;
}

ReplayPlan planReplay(const std::vector<Op>& ops, const LibraryParams& initial, HaloState before, int capacity) {
    const ScriptFacts facts = analyseScript(ops, initial, before);

    // Applies that a later apply of the same commit segment recomputes.
    std::vector<bool> drop(ops.size(), false);
    long candidate = -1;
    bool strokeSince = false;
    for (size_t i = 0; i < ops.size(); ++i) {
        const Op& op = ops[i];
        if (op.kind == OpKind::Output) drop[i] = true;
        if (op.kind == OpKind::Stroke && !op.points.empty()) strokeSince = true;
        if (op.kind == OpKind::Commit || op.kind == OpKind::Discard) candidate = -1;
        if (op.kind != OpKind::Apply) continue;
        if (candidate >= 0 && strokeSince && !facts.mayRebuild[candidate] &&
            facts.settings[candidate].compressionMode == facts.settings[i].compressionMode)
            drop[candidate] = true;
        candidate = static_cast<long>(i);
        strokeSince = false;
    }

    // Batches: the ops up to and including a process.
    struct Batch {
        std::vector<Op> ops;  // without the closing process
        bool processed = false;
        bool sets = false;
        int events = 0;
        Event first = Event::None;
        Event last = Event::None;
    };
    ReplayPlan plan;
    std::vector<Batch> batches(1);
    for (size_t i = 0; i < ops.size(); ++i) {
        if (drop[i]) {
            plan.appliesLeftOut += ops[i].kind == OpKind::Apply;
            continue;
        }
        const Op& op = ops[i];
        Batch& b = batches.back();
        if (op.kind == OpKind::Process) {
            b.processed = true;
            batches.emplace_back();
            continue;
        }
        if (op.kind == OpKind::Set) b.sets = true;
        if (eventCount(op) > 0) {
            if (b.first == Event::None) b.first = firstEvent(op);
            b.last = lastEvent(op);
            b.events += eventCount(op);
        }
        b.ops.push_back(op);
    }

    // A batch that overflows the queue is processed in parts where the tool's replay
    // processes by itself; leaving anything out would move those places.
    for (const Batch& b : batches)
        if (b.events > capacity) {
            ReplayPlan unchanged;
            for (const Op& op : ops)
                if (op.kind != OpKind::Output) unchanged.ops.push_back(op);
            return unchanged;
        }

    // Joins each batch to the one before when that changes nothing.
    Batch open;
    bool haveOpen = false;
    auto flush = [&](bool processed) {
        for (Op& op : open.ops) plan.ops.push_back(std::move(op));
        if (processed) {
            Op p;
            p.kind = OpKind::Process;
            plan.ops.push_back(p);
        }
        open = Batch();
        haveOpen = false;
    };
    for (Batch& b : batches) {
        if (!b.processed && b.ops.empty()) continue;
        if (haveOpen) {
            const bool join = open.events == 0 || (!b.sets && open.events + b.events <= capacity &&
                                                   !queueMerges(open.last, b.first));
            if (join) {
                ++plan.processesLeftOut;
            } else {
                flush(true);
            }
        }
        if (!haveOpen) {
            open = Batch();
            haveOpen = true;
        }
        if (b.first != Event::None && open.first == Event::None) open.first = b.first;
        if (b.last != Event::None) open.last = b.last;
        open.events += b.events;
        open.sets = open.sets || b.sets;
        for (Op& op : b.ops) open.ops.push_back(std::move(op));
        if (!b.processed) break;  // the last batch, processed by sendOps
    }
    if (haveOpen) flush(true);
    for (size_t i = 0; i < plan.ops.size(); ++i) plan.ops[i].index = i;
    return plan;
}

bool sameOp(const Op& a, const Op& b) {
    if (a.kind != b.kind || a.code != b.code) return false;
    switch (a.kind) {
        case cli::OpKind::Stroke:
            if (a.radius != b.radius || a.softness != b.softness || a.intensity != b.intensity ||
                a.points.size() != b.points.size())
                return false;
            for (size_t i = 0; i < a.points.size(); ++i)
                if (a.points[i].x != b.points[i].x || a.points[i].y != b.points[i].y) return false;
            return true;
        case cli::OpKind::Set: return a.param.info == b.param.info && a.param.value == b.param.value;
        default: return true;
    }
}

bool isPrefixOf(const std::vector<Op>& prefix, const std::vector<Op>& ops) {
    if (prefix.size() > ops.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (!sameOp(prefix[i], ops[i])) return false;
    return true;
}

void sendOps(cli::Session& session, const std::vector<Op>& ops, LibraryParams& state) {
    std::string unused;  // the ops of a history hold no outputs, the only op that can fail
    for (const Op& op : ops) {
        if (op.kind == OpKind::Set) assign(state, op.param);
        if (op.kind != OpKind::Output) session.runOp(op, "replay", unused);
    }
    if (session.pending()) session.process("replay: process");
}

}  // namespace editor
