/*
 * Copies the arrays and bookkeeping of an edit session into slots and writes them back on request.
 * save builds a Slot on the side, keeping each array as a constant, as another slot's copy or as a
 * new clone, and moves it into place once every array has succeeded. restore checks the image and
 * decomposition first, then writes the arrays, then the bookkeeping. Reference counts decide when
 * a copy's device memory goes, so emptying one slot leaves alone what another still uses.
 */
#include "processor/edit_snapshot.h"

#include <algorithm>

#include "kernel/array.h"
#include "kernel/device.h"
#include "kernel/kernel.h"
#include "multiscale/pyramid.h"

// Runs when the last slot sharing the copy lets go of it. If clone failed in save, array is still
// null and there is nothing to give back.
EditSnapshots::Copy::~Copy() {
    if (array && kernel) kernel->removeArray(array);
}

EditSnapshots::~EditSnapshots() { release(-1); }

bool EditSnapshots::sameImage(const Slot& s) const {
    return s.used && s.log.storage && s.log == contentsOf(p.logLuminance) && s.width == p.imageWidth() &&
           s.height == p.imageHeight();
}

// Compares the source's present contents with the record taken when each copy was made. The slot
// about to be replaced is searched too, so saving twice into one slot without edits between reuses
// its copies.
std::shared_ptr<EditSnapshots::Copy> EditSnapshots::sharedCopy(Array* source) {
    const ArrayContents contents = contentsOf(source);
    if (!contents.storage) return nullptr;
    auto matches = [&](const Saved& s) { return s.copy && s.copy->source == contents; };
    for (const Slot& slot : slots) {
        if (!slot.used) continue;
        for (const Saved* s : {&slot.mask, &slot.maskSpare, &slot.result, &slot.alpha, &slot.committedAlpha})
            if (matches(*s)) return s->copy;
        for (const std::vector<Saved>* stack : {&slot.committed, &slot.current, &slot.effective})
            for (const Saved& s : *stack)
                if (matches(s)) return s.copy;
    }
    return nullptr;
}

bool EditSnapshots::save(Array* source, Saved& out) {
    out = Saved();
    auto* g = dynamic_cast<GpuArray*>(source);
    if (!g) return false;
    if (g->holdsConstant(&out.value)) {
        out.constant = true;
        return true;
    }
    out.copy = sharedCopy(source);
    if (out.copy) return true;
    auto copy = std::make_shared<Copy>();
    copy->kernel = p.kernel;
    copy->array = source->clone();
    if (!copy->array) return false;
    source->copyTo(copy->array);
    copy->source = contentsOf(source);
    // Widened before multiplying, so a large image can't overflow int. At 1920 x 1080 and 2 bytes
    // an element this is 4,147,200.
    copy->bytes = static_cast<long long>(source->width) * source->height * KernelDevice::storageBytesPerElement(g->format());
    out.copy = std::move(copy);
    return true;
}

void EditSnapshots::restore(const Saved& saved, Array* target) {
    if (saved.constant)
        target->fill(saved.value);
    else if (saved.copy)
        saved.copy->array->copyTo(target);
}

long long EditSnapshots::save(int slot) {
    if (slot < 0 || slot >= Slots) return -1;
    if (!p.deviceUsableHere("SaveEditState") || !p.hasInput.load() || !p.inputImage || !p.logLuminance ||
        !p.currentScales || !p.committedScales || !p.effectiveScales || !p.brushMask || !p.resultLuminance)
        return -1;
    // Slots of an earlier image can never be restored: they go.
    for (int i = 0; i < Slots; ++i)
        if (slots[i].used && !sameImage(slots[i])) release(i);

    Slot s;
    s.used = true;
    s.log = contentsOf(p.logLuminance);
    s.decompositions = p.decompositionRebuilds;
    s.width = p.imageWidth();
    s.height = p.imageHeight();
    s.trusted = p.editRegions.trusted();
    s.strokeOpen = p.stroke.inProgress();
    bool ok = save(p.brushMask, s.mask) && save(p.resultLuminance, s.result) && save(p.alphaMap, s.alpha) &&
              save(p.committedAlphaMap, s.committedAlpha);
    // Outside a stroke the spare mask is not saved, and restore then leaves it as it is.
    if (ok && s.strokeOpen) ok = save(p.brushMaskSpare, s.maskSpare);
    const int n = p.committedScales->count;
    s.committed.resize(n);
    s.current.resize(n);
    s.effective.resize(n);
    s.currentIsCommitted.assign(n, false);
    for (int i = 0; ok && i < n; ++i) {
        ok = save(p.committedScales->arrays[i], s.committed[i]) && save(p.effectiveScales->arrays[i], s.effective[i]);
        // A band no apply edited since the last commit or discard holds the committed scales.
        s.currentIsCommitted[i] = s.trusted && !p.editRegions.edited(i);
        // A band known to equal the committed scales keeps an empty entry here, and restore fills
        // it from the committed array. Without trust the record of edits proves nothing, so the
        // band is saved in full.
        if (ok && !s.currentIsCommitted[i]) ok = save(p.currentScales->arrays[i], s.current[i]);
    }
    if (!ok) {
        // Drops the slot's earlier state too, so a failed save can't be mistaken for an older one.
        // Copies made so far go with the local s.
        release(slot);
        return -1;
    }
    s.regions = p.editRegions;
    s.stroke = p.stroke;
    // The slot's previous copies are let go only here, so while saving, the device holds both the
    // old and the new ones.
    slots[slot] = std::move(s);
    return bytesHeld();
}

bool EditSnapshots::restore(int slot) {
    if (slot < 0 || slot >= Slots) return false;
    if (!p.deviceUsableHere("RestoreEditState")) return false;
    const Slot& s = slots[slot];
    if (!sameImage(s) || s.decompositions != p.decompositionRebuilds ||
        s.committed.size() != static_cast<size_t>(p.committedScales->count))
        return false;
    // Every check has passed before this first write, which is why a refused restore changes
    // nothing.
    restore(s.mask, p.brushMask);
    if (s.strokeOpen) restore(s.maskSpare, p.brushMaskSpare);
    restore(s.result, p.resultLuminance);
    restore(s.alpha, p.alphaMap);
    restore(s.committedAlpha, p.committedAlphaMap);
    for (size_t i = 0; i < s.committed.size(); ++i) {
        Array* committed = p.committedScales->arrays[i];
        // Must come before the current scales are handled: a band marked currentIsCommitted is
        // copied from this array, which until now held the later state.
        restore(s.committed[i], committed);
        restore(s.effective[i], p.effectiveScales->arrays[i]);
        if (s.currentIsCommitted[i])
            committed->copyTo(p.currentScales->arrays[i]);
        else
            restore(s.current[i], p.currentScales->arrays[i]);
    }
    p.editRegions = s.regions;
    p.stroke = s.stroke;
    // The arrays were written by these copies: the record of the Processor's own edits
    // holds again only if it held when the slot was saved (the record as saved no longer
    // matches the arrays, so it does not hold otherwise). Every output is drawn anew.
    if (s.trusted) p.editRegions.trust();
    p.renderCache.invalidate();
    return true;
}

long long EditSnapshots::release(int slot) {
    // Copies are device arrays: only the thread that owns the device gives them back.
    if (bytesHeld() > 0 && !p.deviceUsableHere("ReleaseEditState")) return bytesHeld();
    if (slot == -1) {
        for (Slot& s : slots) s = Slot();
    } else if (slot >= 0 && slot < Slots) {
        // The total may drop by less than this slot seemed to hold, since shared copies stay. A
        // number out of range empties nothing.
        slots[slot] = Slot();
    }
    return bytesHeld();
}

long long EditSnapshots::bytesHeld() const {
    // Each copy once, however many slots share it.
    std::vector<const Copy*> seen;
    long long bytes = 0;
    auto count = [&](const Saved& s) {
        // Constants have no copy and add nothing. Two slots sharing a 4 MB mask add 4 MB, not 8.
        if (!s.copy || std::find(seen.begin(), seen.end(), s.copy.get()) != seen.end()) return;
        seen.push_back(s.copy.get());
        bytes += s.copy->bytes;
    };
    for (const Slot& slot : slots) {
        if (!slot.used) continue;
        for (const Saved* s : {&slot.mask, &slot.maskSpare, &slot.result, &slot.alpha, &slot.committedAlpha}) count(*s);
        for (const std::vector<Saved>* stack : {&slot.committed, &slot.current, &slot.effective})
            for (const Saved& s : *stack) count(s);
    }
    return bytes;
}
