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
    int direction = -1;
};

enum BuiltinIndex {
    BuiltinFill,
    BuiltinSum,
    BuiltinSumSquares,
    BuiltinLogSum,
    BuiltinDot,
    BuiltinExtremum,  // minimum and maximum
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

    // What the framebuffer object has attached now (GL names, 0 for none) and how many
    // draw buffers are selected: draws change only what differs (bindTargets).
    unsigned int attachedColour[4] = {0, 0, 0, 0};
    unsigned int attachedDepth = 0;
    int drawBufferCount = 1;

    // The reductions' scratch textures (reductions.cpp): single precision, and half
    // precision for the minimum and maximum of a half-float texture.
    GpuTexture* scratchFirst = nullptr;
    GpuTexture* scratchSecond = nullptr;
    GpuTexture* halfScratchFirst = nullptr;
    GpuTexture* halfScratchSecond = nullptr;

    Counters counters = {};
    LiveObjects live = {0, 0, 0};
};

extern DeviceState device;

// Sources of the seven built-in programs in BuiltinIndex order. init() builds the
// table this points at; tests may point it at another table before the first init().
extern const char* const* builtinSources;
extern const char* const defaultBuiltinSources[BuiltinCount];

// Makes the framebuffer object's attachments exactly the n textures as colour
// attachments 0..n-1 (drawing to the first n draw buffers) and the depth renderbuffer
// (0: none), changing only the attachments that differ from what is attached now. The
// attachments stay after the draw, so that draws writing the same targets in a row
// do not detach and attach them again; every draw and read-back calls this first.
void bindTargets(const GpuTexture* const* textures, int n, unsigned int depth);
// Projection, model view and viewport that map (x, y) to pixel (x, y) of target, over
// the whole of it: every draw sets them after binding its targets.
void viewWholeTarget(const GpuTexture* target);
// A texture or renderbuffer name that is no longer attached (deleted: GL detached it
// from the bound framebuffer) or that is about to be reused for other data.
void forgetAttachment(unsigned int texture);
// Makes the storage of a texture that has only its reservation so far (textures.cpp),
// before its first draw, sample, clear or transfer; nothing for any other texture. The
// record may take the GL name of an unused texture of the same kind that has storage
// (read texture->name after the call).
// True when this call made new storage that the driver zero-filled (see
// makeZeroedStorage in gpu_ops.h).
bool makeStorage(const GpuTexture* texture);
// Starts up to count storage workers (storage_workers.h) when new storage is host memory
// that the driver fills on the calling thread and it can make storage immutable; the
// EGL display and the device's context as void*.
void startWorkers(void* display, void* context, int count);
void forgetDepthAttachment(unsigned int renderbuffer);

// Builds the seven built-in programs and looks up their uniforms. On a failure the
// programs built so far are deleted again and false is returned.
bool buildBuiltinPrograms();

// The names and order of the extensions the device layer needs.
constexpr int extensionCount = 7;
extern const char* const extensionNames[extensionCount];

// Writes the missing-extensions report for the given presence flags and returns true,
// or writes nothing and returns false when all seven are present.
bool reportMissingExtensions(const bool present[extensionCount], FILE* stream);

// The entry points, shading-language version, draw buffers and storage formats the
// device layer needs: true when the current context has them all; otherwise one line
// on stream naming every one missing, and false. Needs the framebuffer object bound.
bool checkRequirements(FILE* stream);
// Name of the i-th entry point checked, or null past the last (for tests).
const char* entryPointName(int index);

// The checks of the texture formats' storage.
constexpr int storageFormatCount = TextureFormatCount;
const char* storageName(int format);  // "R32F", "RGBA16F", ...
bool storageUsable(int format);       // drawable 1 x 1 texture; needs the framebuffer object bound
bool depthMaskUsable();               // a write mask's depth renderbuffer, likewise

// Reads and clears a shader or program info log into the fixed info-log buffer.
const char* infoLogBuffer();

}  // namespace detail
}  // namespace GpuOps
