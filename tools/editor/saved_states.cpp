/*
 * Keeps a bounded set of library edit states, each tied to the ops that led to it, and picks the
 * one a replay can start from. save() fills a free slot or one that victim() gives up, then
 * releases more while the total is over budget. restoreFor() looks for the longest saved prefix of
 * its target. Both stamp entries from one clock, whose order victim() reads.
 */
#include "saved_states.h"

#include <algorithm>

#include "lumabrush.h"

namespace editor {

bool SavedStates::holds(const std::vector<cli::Op>& prefix) const {
    for (const Entry& e : entries_)
        if (e.prefix.size() == prefix.size() && isPrefixOf(e.prefix, prefix)) return true;
    return false;
}

// Takes the library's new total instead of subtracting, since slots can share copies. Erasing
// shifts later entries, so indices and Entry pointers held from before no longer hold.
void SavedStates::release(size_t index) {
    bytes_ = ReleaseEditState(entries_[index].slot);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

size_t SavedStates::victim(const std::vector<cli::Op>& history) const {
    const size_t none = entries_.size();
    if (entries_.size() <= 2) return none;
    // The two used last stay.
    std::vector<uint64_t> uses;
    for (const Entry& e : entries_) uses.push_back(e.used);
    std::sort(uses.begin(), uses.end());
    // Stamps are distinct, so two entries reach this limit: uses 3, 5, 8, 9 give 8, which protects
    // 8 and 9.
    const uint64_t keepFrom = uses[uses.size() - 2];
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].used < keepFrom && !isPrefixOf(entries_[i].prefix, history)) return i;
    // Entries in step order; the one whose neighbours lie closest together, the older at a
    // tie. The first and the last stay while others can go: they bound the history.
    std::vector<size_t> order(entries_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return entries_[a].prefix.size() < entries_[b].prefix.size(); });
    size_t best = none;
    size_t bestGap = 0;
    for (size_t k = 1; k + 1 < order.size(); ++k) {
        const Entry& e = entries_[order[k]];
        if (e.used >= keepFrom) continue;
        const size_t before = entries_[order[k - 1]].steps;
        const size_t after = entries_[order[k + 1]].steps;
        // Steps the history would span without this entry: neighbours at 2 and 9 give 7. The min
        // keeps the unsigned difference from wrapping.
        const size_t gap = after - std::min(before, after);
        if (best == none || gap < bestGap) {
            best = order[k];
            bestGap = gap;
        }
    }
    // No other may go: the earliest, then the latest.
    for (size_t k : {size_t(0), order.size() - 1})
        if (best == none && entries_[order[k]].used < keepFrom) best = order[k];
    return best;
}

void SavedStates::save(const std::vector<cli::Op>& prefix, size_t steps, const LibraryParams& initial,
                       const std::vector<cli::Op>& history) {
    if (budget_ <= 0 || holds(prefix)) return;
    // A free slot, or room made for one.
    std::vector<bool> taken(LUMABRUSH_EDIT_STATE_SLOTS, false);
    for (const Entry& e : entries_) taken[static_cast<size_t>(e.slot)] = true;
    auto freeSlot = std::find(taken.begin(), taken.end(), false);
    if (freeSlot == taken.end()) {
        const size_t v = victim(history);
        if (v == entries_.size()) return;
        // Read the slot before release() erases the entry.
        const int slot = entries_[v].slot;
        release(v);
        taken[static_cast<size_t>(slot)] = false;
        freeSlot = taken.begin() + slot;
    }
    Entry e;
    e.slot = static_cast<int>(freeSlot - taken.begin());
    const long long held = SaveEditState(e.slot);
    if (held < 0) return;
    bytes_ = held;
    e.prefix = prefix;
    e.steps = steps;
    const ScriptFacts facts = analyseScript(prefix, initial);
    e.params = facts.paramsAfter;
    e.halo = facts.haloAfter;
    // The new entry gets the highest stamp, so the loop below cannot release it.
    e.used = ++clock_;
    entries_.push_back(std::move(e));
    // Ends at two entries at the latest, even if they alone exceed the budget.
    while (bytes_ > budget_) {
        const size_t v = victim(history);
        if (v == entries_.size()) break;
        release(v);
    }
}

const SavedStates::Entry* SavedStates::restoreFor(const std::vector<cli::Op>& target) {
    // Each refused slot leaves entries_, so the loop ends.
    for (;;) {
        size_t best = entries_.size();
        for (size_t i = 0; i < entries_.size(); ++i)
            if (isPrefixOf(entries_[i].prefix, target) &&
                (best == entries_.size() || entries_[i].prefix.size() > entries_[best].prefix.size()))
                best = i;
        if (best == entries_.size()) return nullptr;
        if (RestoreEditState(entries_[best].slot)) {
            entries_[best].used = ++clock_;
            // Points into entries_: valid only until entries are next added or removed.
            return &entries_[best];
        }
        // Saved before the decomposition was rebuilt: it can never be restored again.
        release(best);
    }
}

}  // namespace editor
