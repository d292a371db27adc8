// Pointer-sized keys (an Array pointer, a float pointer or an operation code) with one
// int value each, in insertion order; the index of a key is its position. Lookup is a
// linear search from index 0. The capacity is fixed: an append beyond it is refused
// and sets `overflowed`.
#pragma once

#include <cstdint>
#include <cstdlib>

class SymbolList {
public:
    explicit SymbolList(int capacity)
        : keys(static_cast<uintptr_t*>(std::calloc(capacity, sizeof(uintptr_t)))),
          values(static_cast<int*>(std::calloc(capacity, sizeof(int)))),
          capacity(keys && values ? capacity : 0) {}
    ~SymbolList() {
        std::free(keys);
        std::free(values);
    }
    SymbolList(const SymbolList&) = delete;
    SymbolList& operator=(const SymbolList&) = delete;

    void clear() {
        count = 0;
        overflowed = false;
    }

    int find(uintptr_t key) const {
        for (int i = 0; i < count; ++i)
            if (keys[i] == key) return i;
        return -1;
    }
    int find(const void* key) const { return find(reinterpret_cast<uintptr_t>(key)); }

    // Index of the new entry, or -1 when the list is full.
    int append(uintptr_t key, int value) {
        if (count >= capacity) {
            overflowed = true;
            return -1;
        }
        keys[count] = key;
        values[count] = value;
        return count++;
    }
    int append(const void* key, int value) { return append(reinterpret_cast<uintptr_t>(key), value); }

    const void* pointerAt(int index) const { return reinterpret_cast<const void*>(keys[index]); }

    uintptr_t* keys;
    int* values;
    int count = 0;
    int capacity;
    bool overflowed = false;
};
