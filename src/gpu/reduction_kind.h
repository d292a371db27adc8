// What a reduction computes: one number over a whole single-channel texture (Dot: over
// two of the same size). These are also the kernel's reduction codes (ReduceCode).
#pragma once

namespace GpuOps {

enum ReductionKind {
    Sum,           // the sum of the texels
    SumOfSquares,  // the sum of their squares
    Dot,           // the sum of the products of two textures' texels
    LogAverage,    // 2 ^ (the mean of log2(texel + 1e-5))
    Min,           // the smallest texel
    Max,           // the largest texel
};
constexpr int ReductionKindCount = Max + 1;

}  // namespace GpuOps
