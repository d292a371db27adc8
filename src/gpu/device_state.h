// Process-wide state of the GPU device layer, shared by its source files only.
// Guarded by no lock: every call runs on the thread that created the context.
#pragma once

#include <cstdio>

#include "gpu/gpu_ops.h"

namespace GpuOps {
namespace detail {

// Uniform locations of a built-in program, looked up once when it is built.
struct BuiltinLocations {
    int value = -1;
    int array0 = -1;
    int array1 = -1;
    int sourceSize = -1;
};

enum BuiltinIndex {
    BuiltinFill,
    BuiltinSum,
    BuiltinSumSquares,
    BuiltinLogSum,
    BuiltinDot,
    BuiltinMin,
    BuiltinMax,
    BuiltinCopy,
    BuiltinCount
};

struct DeviceState {
    int attemptMarker = -1;
    bool initialised = false;
    unsigned int framebuffer = 0;
    int maxTextureUnits = 0;
    int maxFragmentTextureUnits = 0;

    GpuProgram* current = nullptr;
    GpuProgram* builtins[BuiltinCount] = {};
    BuiltinLocations locations[BuiltinCount];

    GpuTexture* scratchFirst = nullptr;
    GpuTexture* scratchSecond = nullptr;

    Counters counters = {0, 0, 0, 0, 0, 0, 0};
    LiveObjects live = {0, 0, 0};
};

extern DeviceState device;

// Sources of the eight built-in programs in BuiltinIndex order. init() builds the
// table this points at; tests may point it at another table before the first init().
extern const char* const* builtinSources;
extern const char* const defaultBuiltinSources[BuiltinCount];

// Builds the eight built-in programs and looks up their uniforms. On a failure the
// programs built so far are deleted again and false is returned.
bool buildBuiltinPrograms();

// The names and order of the extensions the device layer needs.
constexpr int extensionCount = 7;
extern const char* const extensionNames[extensionCount];

// Writes the missing-extensions report for the given presence flags and returns true,
// or writes nothing and returns false when all seven are present.
bool reportMissingExtensions(const bool present[extensionCount], FILE* stream);

// Reads and clears a shader or program info log into the fixed info-log buffer.
const char* infoLogBuffer();

}  // namespace detail
}  // namespace GpuOps
