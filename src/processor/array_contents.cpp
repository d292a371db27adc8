/*
 * Reduces an array to a comparable pair: the texture comes from its owner, the generation from the
 * array itself.
 */
#include "processor/array_contents.h"

#include "kernel/array.h"

ArrayContents contentsOf(Array* array) {
    ArrayContents contents;
    auto* gpuArray = dynamic_cast<GpuArray*>(array);
    if (!gpuArray) return contents;
    GpuArray* owner = gpuArray->ownerInStep();
    contents.storage = owner ? static_cast<const void*>(owner->texture) : nullptr;
    contents.generation = gpuArray->contentGeneration();
    return contents;
}
