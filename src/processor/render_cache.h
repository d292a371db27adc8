// What an output may reuse. The output programs draw into one target array; when
// nothing a program reads has changed since it last drew there, the target already
// holds that rendering and an output only reads it back. When only the result changed,
// and only through the reconstructions that noted where (EditRegions), only that
// region is drawn again: the programs read the result at each pixel's own place, so
// the rest of the target still holds what they would draw.
//
// Use: build a Key of what the program is about to read, ask plan(), draw what it
// says, then drawn() with the key.
#pragma once

#include "kernel/rect.h"
#include "processor/array_contents.h"

class Array;
class EditRegions;

class RenderCache {
public:
    // Everything an output program reads: the program, the result, up to four more
    // arrays, the target's own contents and the display uniforms (compared as bits:
    // a changed value always counts as a change).
    struct Uniforms {
        float lumMin = 0.0f, lumScale = 0.0f, saturation = 0.0f, sceneLogScale = 0.0f;
    };
    class Key {
    public:
        Key(const void* program, Array* result, Array* const (&reads)[4], Array* target, const Uniforms& uniforms);

    private:
        friend class RenderCache;
        const void* program;
        ArrayContents arrays[6];  // the result, the reads, the target
        Uniforms uniforms;
        Array* target;
    };

    enum Plan {
        Reuse,       // the target holds the rendering already
        DrawRegion,  // draw the region plan() gave
        DrawAll,
    };
    Plan plan(const Key& key, const EditRegions& edits, Rect* region) const;
    // The program drew key's rendering into its target (built: whether the program
    // exists, so that a failed build is tried again).
    void drawn(const Key& key, bool built);
    // Forget the last rendering (a new input; tests that draw again from scratch).
    void invalidate() { valid = false; }

private:
    static const int Result = 0, Target = 5;  // slots of Key::arrays
    static bool same(const Key& a, const Key& b, bool exceptResult);

    Key last{nullptr, nullptr, {}, nullptr, {}};
    bool valid = false;
};
