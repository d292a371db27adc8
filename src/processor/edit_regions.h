// Where the edits of the current image touched, and what an apply or a reconstruction
// may therefore leave alone. The algorithm computes every value the same way whether
// it draws a region or the whole image; this record only says which pixels can
// differ from what a rebuild everywhere would give:
//
// - Outside the mask's region the mask is 0, so an apply leaves the current scales
//   equal to the committed ones there, as they already are (for committed scales
//   within the range the scale programs keep, [0.0001, 65504]).
// - Outside the mask's region and the stale region (where a discard put the scales
//   back since the last reconstruction) the result still shows the current bands and
//   scales, while the result is current.
// - Bit i of the edited bands: current band i may differ from the committed one.
// - Bit i of the scaled bands: band i's current or committed scales may differ from 1
//   somewhere (the plain reconstruction leaves the others out: their terms are 0).
// - The trust record: the storages and content generations of the edit arrays after
//   the Processor's last edit. A write by anyone else (a test, a tool) shows as a
//   change, and the next apply then draws everything.
// - Where the reconstructions since the last output changed the result, and the
//   result's content generation after the last of them: while it still has that
//   generation, only that region of an output needs drawing again.
//
// Call order of one apply: beginApply (before anything is drawn), bandsChanged when the
// decomposition was rebuilt, the scale programs over the region it returned with
// markEdited / markRestored per band, then the reconstruction over resultRegion()
// (resultRedrawing ... resultWritten), then trust().
#pragma once

#include "kernel/rect.h"

class Array;
class ArrayStack;

class EditRegions {
public:
    // The arrays of the trust record, followed through the Processor's fields (they
    // are made anew for an input of another size).
    struct Watched {
        Array* const* mask;
        Array* const* result;
        ArrayStack* const* stacks[3];
    };
    explicit EditRegions(const Watched& fields) : watched(fields) {}
    // Assigning another EditRegions (a saved edit state put back) takes its record and
    // keeps following this one's own fields.

    // A new input: nothing painted or edited, every committed scale in range, the result
    // to be built everywhere. The caller calls trust() once it is built.
    void reset();

    // --- trust -------------------------------------------------------------------------
    // The edit arrays as they are now are this Processor's doing.
    void trust();
    // Whether nobody else wrote an edit array since the last trust().
    bool trusted();

    // --- painting ------------------------------------------------------------------------
    // The mask may have risen within footprint.
    void maskPainted(const Rect& footprint);
    // Everywhere outside it the mask is 0.
    const Rect& mask() const { return maskBounds; }

    // --- apply ---------------------------------------------------------------------------
    // The region the scale programs have to draw: the mask's, or the whole image when
    // the record is not trusted (then every band counts as edited) or a committed scale
    // lies out of range. Called before the apply draws anything.
    Rect beginApply();
    // The bands were rebuilt (a new decomposition): the result is stale everywhere.
    void bandsChanged() { resultCurrent = false; }
    bool edited(int band) const { return band >= 32 || (scalesEdited >> band) & 1u; }
    void markEdited(int band) {
        if (band < 32) scalesEdited |= 1u << band;
        if (band < 32) scalesScaled |= 1u << band;
    }
    bool scaled(int band) const { return band >= 32 || (scalesScaled >> band) & 1u; }
    // Scales were written by someone else: any band may be scaled.
    void scalesWrittenElsewhere() { scalesScaled = ~0u; }
    // Band's current scales were set back to the committed ones.
    void markRestored(int band) {
        if (band < 32) scalesEdited &= ~(1u << band);
    }
    // Where the result has to be redrawn: the mask's and the stale region while the
    // result is current, the whole image otherwise.
    Rect resultRegion() const;

    // --- commit and discard ------------------------------------------------------------------
    // Every current scale became committed. With compression the committed scales are
    // the compression's effective ones, which may lie out of range and differ everywhere.
    void committed(bool compression);
    // Every current scale went back to the committed one and the mask was cleared: the
    // mask's region becomes stale.
    void discarded(bool compression);

    // --- reconstruction ------------------------------------------------------------------
    // The plain reconstruction is about to redraw r (inside the image) from the current
    // bands and scales: nothing stays stale, and all of the result is current when r
    // is the whole image.
    void resultRedrawing(const Rect& r);
    // The compression chain is about to redraw all of it, from scales of its own: the
    // result does not show the current scales afterwards.
    void resultRedrawingByCompression();
    // After either redraw: the result's content generation now.
    void resultWritten();

    // --- output ------------------------------------------------------------------------------
    // The region the reconstructions changed since the last output, when the result
    // still has the content generation the last of them left (resultGen) and the
    // region is not empty; else false.
    bool resultChangedOnlyIn(unsigned long long resultGen, Rect* region) const;
    // An output showed the result as it is now.
    void resultShown() { resultChanged = Rect(); }

private:
    unsigned long long stateHash();
    Rect wholeImage() const;
    // region joins resultChanged (all of the image after a write made elsewhere).
    void noteResultChange(const Rect& region);

    struct Binding {
        Watched fields;
        Binding(const Watched& w) : fields(w) {}
        Binding(const Binding&) = default;
        Binding& operator=(const Binding&) { return *this; }
    };
    Binding watched;
    Rect maskBounds;   // union of the paint footprints' boxes since the mask was cleared
    Rect staleBounds;  // the mask's region at a discard since the last reconstruction
    bool resultCurrent = false;
    unsigned scalesEdited = 0;
    unsigned scalesScaled = 0;
    bool committedInRange = true;
    unsigned long long snapshot = 0;  // stateHash() at the last trust(); 0: none
    Rect resultChanged;
    unsigned long long resultGeneration = 0;
};
