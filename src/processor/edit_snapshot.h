// Saved edit states: the state an edit leaves behind (the committed and current scale
// stacks, the compression's effective scales, both edge-exponent maps, the brush mask,
// the result, and the bookkeeping of strokes, applies and regions) kept in numbered
// slots, so that a host can return to an earlier point of a session without replaying
// it from the input.
//
// Slots live on the device, beside the image's own arrays. An array that holds one value
// throughout (a held-back fill: scales of 1 never edited, an empty mask) is kept as that
// value and costs nothing; an array whose content is the same as when another slot saved
// it (the committed scales of a whole commit segment, the mask across applies) shares
// that slot's copy. Everything else costs one copy in the image's storage: 2 bytes a
// pixel an array with 16-bit storage, 4 with 32-bit.
//
// What a slot does not hold: the input and what follows from it alone (the log
// luminance, the colour ratios), the decomposition and its bands, the parameters. A
// slot is therefore only restored into the image it was saved from, while the
// decomposition is the one it was saved with (no apply has rebuilt it for a changed
// halo scale since); a new input releases every slot.
#pragma once

#include <memory>
#include <vector>

#include "lumabrush.h"
#include "processor/array_contents.h"
#include "processor/edit_regions.h"
#include "processor/processor.h"

class EditSnapshots {
public:
    static const int Slots = LUMABRUSH_EDIT_STATE_SLOTS;

    explicit EditSnapshots(Processor& owner) : p(owner) {}
    ~EditSnapshots();
    EditSnapshots(const EditSnapshots&) = delete;
    EditSnapshots& operator=(const EditSnapshots&) = delete;

    // Saves the current edit state into slot (replacing what it held). Returns the bytes
    // every slot holds together afterwards, or -1 when nothing was saved (no input, a slot
    // out of range, an array that could not be made: the slot is empty then).
    long long save(int slot);
    // Puts the state of slot back; false, changing nothing, when the slot is empty or
    // belongs to another image or decomposition.
    bool restore(int slot);
    // Empties slot (-1: all of them); returns the bytes the slots still hold.
    long long release(int slot);
    long long bytesHeld() const;

private:
    // One copy of an array's content, shared by the slots that saw the same content.
    struct Copy {
        Array* array = nullptr;
        ArrayContents source;  // the contents it is a copy of
        long long bytes = 0;
        GpuKernel* kernel = nullptr;
        ~Copy();
    };
    // An array as saved: one value throughout, or a copy.
    struct Saved {
        bool constant = false;
        float value = 0.0f;
        std::shared_ptr<Copy> copy;
    };
    struct Slot {
        bool used = false;
        // The image and decomposition the slot belongs to.
        ArrayContents log;  // the input's log luminance, written by an input only
        unsigned long long decompositions = 0;
        int width = 0, height = 0;
        Saved mask, maskSpare, result, alpha, committedAlpha;
        std::vector<Saved> committed, current, effective;
        std::vector<bool> currentIsCommitted;  // per band: the current scales equal the committed ones
        bool strokeOpen = false;               // saved in the middle of a stroke: the spare mask too
        bool trusted = false;                  // the Processor's record of its own edits held
        // The bookkeeping of regions, strokes and applies.
        EditRegions regions{{nullptr, nullptr, {nullptr, nullptr, nullptr}}};
        StrokeState stroke;
    };

    // What the slots know about the current image; a new image releases them all.
    bool sameImage(const Slot& s) const;
    bool save(Array* source, Saved& out);
    // The copy of source's present content that a slot already holds, or null.
    std::shared_ptr<Copy> sharedCopy(Array* source);
    void restore(const Saved& saved, Array* target);

    Processor& p;
    Slot slots[Slots];
};
