// What a store into a 16-bit float array keeps, made the same on every device.
//
// Devices differ in how a draw rounds a 32-bit result into a half-float target (a
// software rasteriser truncates toward zero, most hardware rounds to nearest), and
// a pipeline of many passes carries that difference into every value. So every
// program the kernel runs rounds its results itself: before a value reaches a
// half-float output it becomes the nearest half (ties to the even one, magnitudes
// beyond 65504 saturated), which every device then stores exactly. Outputs of 32-bit
// and 8-bit formats are written as computed.
//
// The kernel compiles each hand-written or generated program once per combination
// of output formats it is drawn into (withStoreRounding). The program text it hands
// to the compiler is the program's own, with, after its #version (and #extension)
// lines:
//   float halfNearest(float v)     the rounding above;
//   float storedInOutput<k>(float v), k = 0..3
//                                  what output k's array keeps of v: halfNearest(v)
//                                  for a half-float output, v for any other,
// and, when some output is half-float, a main() that runs the program's own and then
// rounds the channels of each half-float output. A program that has to reproduce in
// one pass what a chain of passes stores in between calls storedInOutput<k> itself.
#pragma once

#include <string>

namespace GpuOps {
struct OutputList;
}

// The GLSL text of halfNearest (GLSL 1.10: it also serves programs of that version).
extern const char* const halfNearestGlsl;

// The rounding of a draw's outputs: per slot k, bits 2k..2k+1 hold how many channels
// of a half-float output are rounded (1, 2 or 4 as 1, 2, 3), 0 for any other format
// or an empty slot. 0 means that nothing is rounded.
int storeRoundingKey(const GpuOps::OutputList& outputs);

// The text compiled for source drawn into outputs of the given key (see above).
std::string withStoreRounding(const char* source, int key);

// The value halfNearest gives, computed on the host: what a fill of a half-float array
// with v stores.
float halfNearestHost(float v);
