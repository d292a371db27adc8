// The library's saved edit states (SaveEditState) as points of the history: each slot
// holds the state after a prefix of the recorded ops, so that an undo or redo restores
// the nearest one at or before its target and replays only the ops after it.
//
// Memory: the library reports the bytes all slots hold (shared copies counted once).
// After a save that leaves more than the budget, slots are released until it fits,
// keeping the two used last: first those of ops no longer in the history (steps dropped
// by a new edit after an undo), then, among the rest but the earliest and the latest
// (they bound the history), the one whose neighbours lie closest together in steps, so
// that what is left stays spread over the history; then the earliest, then the latest. When a slot is gone, the replay
// starts at an older one, or at the input.
//
// Processing thread only, under the library gate.
#pragma once

#include <cstdint>
#include <vector>

#include "edit_script.h"
#include "editor_params.h"
#include "history_replay.h"

namespace editor {

class SavedStates {
public:
    struct Entry {
        int slot = -1;
        std::vector<cli::Op> prefix;  // the ops the state is the result of, all processed
        size_t steps = 0;             // steps of the history those ops make
        LibraryParams params;         // the live parameters after them
        HaloState halo;               // the halo scale of the last apply that ran
        uint64_t used = 0;            // when it was saved or last restored
    };

    // Bytes the slots may hold together; 0 keeps none.
    void setBudget(long long bytes) { budget_ = bytes; }
    long long budget() const { return budget_; }

    // Saves the library's state as the result of prefix (every op of it processed, the
    // queue empty), unless a slot holds that already. history: every recorded op (a
    // slot whose prefix is not in it is released first when room is needed).
    void save(const std::vector<cli::Op>& prefix, size_t steps, const LibraryParams& initial,
              const std::vector<cli::Op>& history);
    // Restores the slot with the longest prefix of target; the entry, or null when no slot
    // fits (a slot the library refuses is released).
    const Entry* restoreFor(const std::vector<cli::Op>& target);
    bool holds(const std::vector<cli::Op>& prefix) const;
    // A new input released every slot in the library.
    void inputChanged() { entries_.clear(); bytes_ = 0; }

    long long bytes() const { return bytes_; }
    size_t count() const { return entries_.size(); }
    const std::vector<Entry>& entries() const { return entries_; }

private:
    void release(size_t index);
    // The entry to release next, or entries_.size() when none may go.
    size_t victim(const std::vector<cli::Op>& history) const;

    std::vector<Entry> entries_;
    long long budget_ = 1536ll << 20;
    long long bytes_ = 0;
    uint64_t clock_ = 0;
};

}  // namespace editor
