// Two owning containers of arrays for the multi-scale code:
//   ImagePyramid - one array per level, each level half the size of the one before
//                  (rounded up), all in one format;
//   ArrayStack   - a fixed number of single-channel arrays of one size.
// Both create their arrays through the kernel and give them back with removeArray
// when destroyed. Neither runs a GPU program of its own.
#pragma once

class Array;
class GpuKernel;

// Size of the level after one of width x height: both sides halved, rounded up.
inline int halvedSize(int size) { return (size >> 1) + (size & 1); }

class ImagePyramid {
public:
    Array** arrays = nullptr;  // level 0 first; null when count is 0
    int count = 0;
    GpuKernel* kernel = nullptr;  // the process's kernel (getKernel)

    // format is an ArrayFormat; the levels are null for a code that is none.
    ImagePyramid(int width, int height, int count, int format);
    ~ImagePyramid();

    ImagePyramid(const ImagePyramid&) = delete;
    ImagePyramid& operator=(const ImagePyramid&) = delete;
};

class ArrayStack {
public:
    Array** arrays = nullptr;  // index 0 first; null when count is 0
    int count = 0;
    GpuKernel* kernel = nullptr;

    // count arrays of width x height, Float16x1 when half is set, else Float32x1.
    ArrayStack(GpuKernel* kernel, int width, int height, int count, bool half);
    ~ArrayStack();

    // Copies array i into other's array i for every i of this stack, in index order.
    // other holds at least as many arrays, each at least as large.
    void copyTo(ArrayStack* other);
    // Sets every element of every array to value.
    void fill(float value);

    ArrayStack(const ArrayStack&) = delete;
    ArrayStack& operator=(const ArrayStack&) = delete;
};
