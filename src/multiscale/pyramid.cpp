/*
 * Creates arrays through the kernel and gives them back, either as successively halved levels or
 * as a stack of equal sizes. count stays 0 until the pointer table exists, so after an early
 * return the loops do nothing and the destructor deletes a null pointer.
 */
#include "multiscale/pyramid.h"

#include "kernel/allocation_check.h"
#include "kernel/array.h"
#include "kernel/kernel.h"

ImagePyramid::ImagePyramid(int width, int height, int levelCount, int format) : kernel(getKernel()) {
    if (levelCount <= 0 || !kernel) return;
    arrays = AllocationCheck::makeArray<Array*>(levelCount);
    if (!arrays) return;
    count = levelCount;
    for (int i = 0; i < count; ++i) {
        arrays[i] = kernel->createArrayOf(width, height, format);
        // Halved only after the level is created, so level 0 keeps the full size; a side of 5
        // gives 5, 3, 2, 1, then stays 1.
        width = halvedSize(width);
        height = halvedSize(height);
    }
}

ImagePyramid::~ImagePyramid() {
    for (int i = 0; i < count; ++i)
        if (arrays[i]) kernel->removeArray(arrays[i]);
    delete[] arrays;
}

ArrayStack::ArrayStack(GpuKernel* owner, int width, int height, int arrayCount, bool half) : kernel(owner) {
    if (arrayCount <= 0 || !kernel) return;
    arrays = AllocationCheck::makeArray<Array*>(arrayCount);
    if (!arrays) return;
    count = arrayCount;
    for (int i = 0; i < count; ++i) arrays[i] = kernel->createArray1(width, height, half);
}

ArrayStack::~ArrayStack() {
    for (int i = 0; i < count; ++i) kernel->removeArray(arrays[i]);
    delete[] arrays;
}

void ArrayStack::copyTo(ArrayStack* other) {
    for (int i = 0; i < count; ++i) arrays[i]->copyTo(other->arrays[i]);
}

void ArrayStack::fill(float value) {
    for (int i = 0; i < count; ++i) arrays[i]->fill(value);
}
