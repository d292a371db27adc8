// Reductions: a chain of passes that halve both sides (rounded up; a quarter for the
// minimum and maximum) until the block is at most 32 x 32, then a four-lane host finish
// over the read-back block.
#include <GL/glew.h>

#include <cmath>

#include "gpu/device_state.h"
#include "gpu/gpu_ops.h"

namespace GpuOps {
namespace {

using detail::device;

// The pass loop ends only when both sides are at most 32, so a block never exceeds 32 * 32 = 1024
// floats. As 1024 is a multiple of 4, padding a shorter block cannot run past the end either.
constexpr int readbackFloats = 1024;  // 4096 bytes: one 32 x 32 block
alignas(16) float readback[readbackFloats];

// The side of the block a pass reduces to one value: the sums add 2 x 2 blocks (their
// order of additions is part of their value), the minimum and maximum, exact in any
// grouping, take 4 x 4 blocks, in fewer passes and smaller scratch.
int blockSide(ReductionKind kind) { return kind == Min || kind == Max ? 4 : 2; }
int shrunk(int n, int side) { return (n + side - 1) / side; }

// A pair of scratch textures of one format. They only grow; the second has the size
// of the first shrunk by the chain's block side.
void ensureScratch(GpuTexture*& first, GpuTexture*& second, int format, int w1, int h1, int side) {
    if (first && first->width >= w1 && first->height >= h1) return;
    deleteTexture(first);
    deleteTexture(second);
    first = createTexture(w1, h1, format);
    second = createTexture(shrunk(w1, side), shrunk(h1, side), format);
}

// The scratch pair a reduction of a w x h texture of this format draws into, made or
// grown as needed. The minimum and maximum of a half-float texture go through
// half-float scratch: every value they pass on is one of the source's, so nothing
// rounds, and every pass samples the same format, for which the driver builds the
// program once instead of once for the source and again for single-precision scratch.
// The single-precision scratch serves every other chain, so it has the sums' sizes, in
// which a chain of 4 x 4 blocks fits too.
void scratchFor(ReductionKind kind, int format, int w, int h, GpuTexture** first, GpuTexture** second) {
    const bool halfChain = (kind == Min || kind == Max) && format == FormatFloat16x1;
    GpuTexture*& firstScratch = halfChain ? device.halfScratchFirst : device.scratchFirst;
    GpuTexture*& secondScratch = halfChain ? device.halfScratchSecond : device.scratchSecond;
    const int scratchSide = halfChain ? blockSide(kind) : 2;
    ensureScratch(firstScratch, secondScratch, halfChain ? FormatFloat16x1 : FormatFloat32x1, shrunk(w, scratchSide),
                  shrunk(h, scratchSide), scratchSide);
    *first = firstScratch;
    *second = secondScratch;
}

// One quad over (0, 0)-(w, h) of the target, drawn as drawRegion draws: coordinate set 0
// is the vertex position (the programs find their source block from it).
void drawReductionQuad(int w, int h) {
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2f(0.0f, 0.0f);
    glTexCoord2f(fw, 0.0f);
    glVertex2f(fw, 0.0f);
    glTexCoord2f(fw, fh);
    glVertex2f(fw, fh);
    glTexCoord2f(0.0f, fh);
    glVertex2f(0.0f, fh);
    glEnd();
}

int firstPassProgram(ReductionKind kind) {
    switch (kind) {
        case Sum: return detail::BuiltinSum;
        case SumOfSquares: return detail::BuiltinSumSquares;
        case Dot: return detail::BuiltinDot;
        case LogAverage: return detail::BuiltinLogSum;
        case Min:
        case Max: return detail::BuiltinExtremum;
    }
    return detail::BuiltinSum;
}

// n values padded with `pad` up to a multiple of 4.
int padToFour(int n, float pad) {
    while (n & 3) readback[n++] = pad;
    return n;
}

// Each lane adds every fourth float, and the zero padding leaves the total unchanged. With n = 0
// the result is 0.
float hostSum(int n) {
    n = padToFour(n, 0.0f);
    float p[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < n; i += 4)
        for (int k = 0; k < 4; ++k) p[k] += readback[i + k];
    return (p[0] + p[2]) + (p[1] + p[3]);
}

// The start value is also the padding, so it is what comes back for n = 0. A NaN fails the
// comparison and leaves its lane as it was.
float hostMin(int n) {
    n = padToFour(n, 1e38f);
    float p[4] = {1e38f, 1e38f, 1e38f, 1e38f};
    for (int i = 0; i < n; i += 4)
        for (int k = 0; k < 4; ++k) p[k] = readback[i + k] < p[k] ? readback[i + k] : p[k];
    const float a = p[0] < p[2] ? p[0] : p[2], b = p[1] < p[3] ? p[1] : p[3];
    return a < b ? a : b;
}

float hostMax(int n) {
    n = padToFour(n, -1e38f);
    float p[4] = {-1e38f, -1e38f, -1e38f, -1e38f};
    for (int i = 0; i < n; i += 4)
        for (int k = 0; k < 4; ++k) p[k] = readback[i + k] > p[k] ? readback[i + k] : p[k];
    const float a = p[0] > p[2] ? p[0] : p[2], b = p[1] > p[3] ? p[1] : p[3];
    return a > b ? a : b;
}

}  // namespace

// The next reduction overwrites these floats.
const float* readbackBuffer() { return readback; }

void prepareReduction(ReductionKind kind, int width, int height, int format) {
    if (!device.initialised || width <= 0 || height <= 0) return;
    GpuTexture* first = nullptr;
    GpuTexture* second = nullptr;
    scratchFor(kind, format, width, height, &first, &second);
    makeStorageSoon(first);
    makeStorageSoon(second);
}

int reduceToBlock(ReductionKind kind, GpuTexture* source, GpuTexture* second) {
    if (!device.initialised || !source || source->width <= 0 || source->height <= 0) return 0;
    if (kind == Dot && !second) return 0;
    glPolygonMode(GL_FRONT, GL_FILL);

    int w = source->width, h = source->height;
    const int side = blockSide(kind);
    GpuTexture* firstScratch = nullptr;
    GpuTexture* secondScratch = nullptr;
    scratchFor(kind, source->format, w, h, &firstScratch, &secondScratch);
    if (!firstScratch || !secondScratch) return 0;

    const bool oneProgram = kind == Sum || kind == Min || kind == Max;
    int programIndex = firstPassProgram(kind);
    GpuTexture* target = firstScratch;
    GpuTexture* other = secondScratch;
    GpuTexture* input = source;
    bool firstPass = true;
    int nextW = 0, nextH = 0;
    do {
        detail::bindTargets(&target, 1, 0);
        detail::viewWholeTarget(target);

        const detail::BuiltinLocations& loc = device.locations[programIndex];
        glUseProgram(device.builtins[programIndex]->program);
        glActiveTexture(GL_TEXTURE0);
        detail::makeStorage(input);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, input->name);
        if (firstPass || oneProgram) {
            glUniform1i(loc.array0, 0);
            glUniform2f(loc.sourceSize, static_cast<float>(w), static_cast<float>(h));
            if (programIndex == detail::BuiltinExtremum) {
                const float direction = kind == Min ? -1.0f : 1.0f;
                glUniform1fv(loc.direction, 1, &direction);
            }
            if (kind == Dot && firstPass) {
                glActiveTexture(GL_TEXTURE1);
                detail::makeStorage(second);
                glBindTexture(GL_TEXTURE_RECTANGLE_ARB, second->name);
                glUniform1i(loc.array1, 1);
            }
        }
        if (!firstPass && !oneProgram) {
            glUniform1i(loc.array0, 0);
            glUniform2f(loc.sourceSize, static_cast<float>(w), static_cast<float>(h));
        }

        nextW = shrunk(w, side);
        nextH = shrunk(h, side);
        drawReductionQuad(nextW, nextH);
        ++device.counters.draws;
        const uint64_t area = static_cast<uint64_t>(nextW) * nextH;
        device.counters.texelsWritten += area;
        device.counters.texelsStored += area;
        device.counters.texelsRead += area * (kind == Dot && firstPass ? 8u : static_cast<uint64_t>(side * side));

        if (firstPass && !oneProgram) programIndex = detail::BuiltinSum;
        firstPass = false;
        input = target;
        GpuTexture* swap = target;
        target = other;
        other = swap;
        w = nextW;
        h = nextH;
    } while (nextW > 32 || nextH > 32);

    downloadTexture(input, nextW, nextH, readback);
    return nextW * nextH;
}

float sum(GpuTexture* a) { return hostSum(reduceToBlock(Sum, a, nullptr)); }
float sumOfSquares(GpuTexture* a) { return hostSum(reduceToBlock(SumOfSquares, a, nullptr)); }
float dot(GpuTexture* a, GpuTexture* b) { return hostSum(reduceToBlock(Dot, a, b)); }
float minimum(GpuTexture* a) { return hostMin(reduceToBlock(Min, a, nullptr)); }
float maximum(GpuTexture* a) { return hostMax(reduceToBlock(Max, a, nullptr)); }

float reduce(int kind, GpuTexture* a, GpuTexture* b) {
    if (!a || !device.initialised) return 0.0f;
    switch (kind) {
    case Sum: return sum(a);
    case SumOfSquares: return sumOfSquares(a);
    case Dot: return b ? dot(a, b) : 0.0f;
    case LogAverage: return static_cast<float>(logAverage(a));
    case Min: return minimum(a);
    case Max: return maximum(a);
    default: return 0.0f;
    }
}

double logAverage(GpuTexture* a) {
    const int n = reduceToBlock(LogAverage, a, nullptr);
    // Also keeps a null texture from being dereferenced below.
    if (n == 0) return 0.0;
    const double total = hostSum(n);
    // Divides by the source's texel count, not by n: logs adding up to 8 over a 2 x 2 texture give
    // 2 ^ (8 / 4) = 4.
    return std::exp2(total / (static_cast<double>(a->width) * a->height));
}

}  // namespace GpuOps
