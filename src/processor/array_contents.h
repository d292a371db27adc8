// What identifies the contents an array shows: the storage (texture) of the owner it
// is in step with, and that storage's content generation. Two equal records of the
// same array mean equal contents; anyone's write into it (a draw, a fill, a copy, a
// committed host change) gives a new generation.
#pragma once

class Array;

struct ArrayContents {
    const void* storage = nullptr;  // null: not a device array, or an alias out of step
    unsigned long long generation = 0;

    bool operator==(const ArrayContents& o) const { return storage == o.storage && generation == o.generation; }
    bool operator!=(const ArrayContents& o) const { return !(*this == o); }
};

// The record of array now (all zero for null or an array without device storage).
ArrayContents contentsOf(Array* array);
