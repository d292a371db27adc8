/*
 * Compares the key of the coming draw with that of the last one to choose between reading back,
 * redrawing a region and redrawing everything; drawn() replaces the key that later plans are
 * compared with.
 */
#include "processor/render_cache.h"

#include <cstring>

#include "processor/edit_regions.h"

RenderCache::Key::Key(const void* program_, Array* result, Array* const (&reads)[4], Array* target_,
                      const Uniforms& uniforms_)
    : program(program_), uniforms(uniforms_), target(target_) {
    arrays[Result] = contentsOf(result);
    for (int i = 0; i < 4; ++i) arrays[1 + i] = contentsOf(reads[i]);
    arrays[Target] = contentsOf(target);
}

bool RenderCache::same(const Key& a, const Key& b, bool exceptResult) {
    if (a.program != b.program) return false;
    for (int i = 0; i < 6; ++i) {
        if (a.arrays[i].storage != b.arrays[i].storage) return false;
        // Even with exceptResult the result must keep its storage; only its generation may differ.
        if (a.arrays[i].generation != b.arrays[i].generation && !(i == Result && exceptResult)) return false;
    }
    // Bitwise, 0.0 and -0.0 differ, while a NaN with unchanged bits still matches.
    return std::memcmp(&a.uniforms, &b.uniforms, sizeof(Uniforms)) == 0;
}

RenderCache::Plan RenderCache::plan(const Key& key, const EditRegions& edits, Rect* region) const {
    if (valid && same(key, last, false)) return Reuse;
    // Exact equality has failed above, so here the result's generation is the sole difference.
    if (valid && same(key, last, true) && edits.resultChangedOnlyIn(key.arrays[Result].generation, region))
        return DrawRegion;
    return DrawAll;
}

void RenderCache::drawn(const Key& key, bool built) {
    last = key;
    // The draw renewed the target's generation.
    last.arrays[Target] = contentsOf(key.target);
    valid = built;
}
