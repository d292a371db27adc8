// The GPU device layer: a headless OpenGL context, rectangle textures, depth-buffer
// write masks, one drawing primitive, fragment-program compile/link/bind, the eight
// built-in programs and the reductions. Plain records owned by the caller; free
// functions over them; all calls on the thread that called init().
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/rect.h"

#include "gpu/reduction_kind.h"
#include "gpu/texture_format.h"

namespace GpuOps {

struct GpuTexture {
    unsigned int name;  // GL rectangle texture
    int format;         // TextureFormat
    int width;
    int height;
};

struct MaskStorage {
    unsigned int renderbuffer;  // depth renderbuffer
    int clearPending;           // 1: reset the depth to 1.0 at the next draw through this mask
};

struct OutputList {
    GpuTexture* slots[4];
};


struct GpuProgram {
    unsigned int program;
    unsigned int shader;
    int nextUnit;  // texture unit the next bindTexture takes
    int samplesPerFragment;  // estimated from the source, for the work accounting
};

// --- context -------------------------------------------------------------------
// The shading-language version every program of the system may rely on, as in
// "#version 330": init() refuses a context that offers less.
constexpr int requiredGlslVersion = 330;

// First call creates the context, checks the seven extensions and then everything
// else the device layer needs (entry points, GLSL version, draw buffers, storage for
// every texture format), binds the framebuffer object and builds the built-in
// programs; later calls return the first result. Any failure (no EGL display or
// context, GLEW, a missing extension or feature, a built-in program that does not
// build) is reported on stderr and leaves the device uninitialised. In a process
// forked after the first call, init() reports that and returns false.
bool init(int attempt);
bool isInitialised();
// Why the calling thread cannot make GPU calls, or null when it can (or when no
// device was ever made, which init() reports itself): the context is current on
// another thread, or this process is a fork() child of the process that made it (the
// driver's threads did not survive the fork; the device is then unusable for good).
const char* callerCannotUseDevice();
int maxTextureSize();  // GL_MAX_RECTANGLE_TEXTURE_SIZE, 0 without a device
int maxFragmentTextureUnits();  // GL_MAX_TEXTURE_IMAGE_UNITS, 0 without a device
const char* rendererName();  // GL_RENDERER, "" without a device
// The threads the software renderer rasterises with (its LP_NUM_THREADS, else one a
// CPU this process may run on, none with one; at most 32); 0 for any other device or
// without one.
int rasteriserThreads();
void finish();  // glFinish: waits for all queued GPU work (benchmarks)

// --- textures and passes -------------------------------------------------------
// createTexture takes back a texture that deleteTexture kept, of the same format and
// size, when there is one (its contents undefined as a new one's); deleteTexture keeps
// the texture for that while live and kept storage stay within the most that was ever
// live at once plus an eighth, deleting the oldest kept ones to stay there. On a
// software renderer a new texture's storage (host memory) is only reserved here and
// made at its first draw, sample, clear or transfer, so that textures never used take
// no memory; null means the reservation (or, on a device, the storage) could not be made.
GpuTexture* createTexture(int width, int height, int format);
void deleteTexture(GpuTexture* texture);
struct PooledTextures {
    int textures;     // kept for reuse
    uint64_t bytes;   // their storage
    uint64_t budget;  // what live and kept storage stay within
    uint64_t taken;   // createTexture calls served by a kept texture, since the start
};
PooledTextures pooledTextures();
// Deletes every kept texture (memory back to the driver).
void releasePooledTextures();
// Makes the storage of a texture that has none yet (on a software renderer storage is
// made at first use) and says whether every texel of it now holds 0: true only when
// this call made new storage, or settled storage made ahead of it (makeStorageSoon) that
// nothing has used since, and the driver is known to fill new storage with zeros,
// so that a fill of 0 that comes next can be left out. False for a texture whose
// storage was made before (or taken over from a kept texture: it holds what it held).
bool makeZeroedStorage(GpuTexture* texture);
// Makes the storage of a texture whose storage is still only reserved now, ahead of its
// first use, so that the driver's zero fill and the page faults come where the caller
// has time for them; nothing for any other texture.
void makeStorageNow(GpuTexture* texture);
// The same ahead of time: the storage is made by a storage worker (a thread with a
// context of its own, see storage_workers.h) while this thread goes on, or by this
// thread in makeQueuedStorage, or at the texture's first use, whichever comes first;
// that use waits for a worker still making it. Nothing for a texture with storage.
void makeStorageSoon(GpuTexture* texture);
// Makes the oldest storage queued by makeStorageSoon that no worker has taken, on this
// thread; false when there is none.
bool makeQueuedStorage();
// The storage workers that took up work (0 until they have made their contexts, and
// for a hardware device).
int storageWorkers();
// Copies texels (0, 0) to (width - 1, height - 1) of source into target, bit for bit,
// without a pass (the driver copies the storage): false, doing nothing, without the
// entry point, for textures of different formats, or a size beyond either texture.
// Counted as a draw that reads and writes each texel once.
bool copyTexture(GpuTexture* source, GpuTexture* target, int width, int height);
void uploadTexture(GpuTexture* texture, int width, int height, const void* data);
// Rows y to y + rows - 1 of the texture, width texels each, from data (row y first).
void uploadTextureRows(GpuTexture* texture, int y, int width, int rows, const void* data);
void downloadTexture(GpuTexture* texture, int width, int height, void* data);
// Bytes of host data per texel in the transfer format of a code (16, 8, 4).
int transferBytesPerTexel(int format);
// Bytes of texture memory per texel of a code, as liveTextureBytes counts them.
int storageBytesPerTexel(int format);

MaskStorage* createMaskStorage(int width, int height);
void clearMaskStorage(MaskStorage* mask);
void deleteMaskStorage(MaskStorage* mask);

void drawRegion(const OutputList& outputs, MaskStorage* mask, bool mark, const Rect& region);
// Sets the region (inside the texture) of a single-channel float texture to value
// without a draw, when its storage holds value exactly (finite; for half floats 11
// significant bits within +-65504), so that the result equals a fill program's draw.
// Counted as one draw. False, and nothing done, otherwise.
bool clearRegion(GpuTexture* texture, const Rect& region, float value);

// --- programs ------------------------------------------------------------------
GpuProgram* createProgram(const char* source);
void deleteProgram(GpuProgram* program);
void useProgram(GpuProgram* program);
GpuProgram* currentProgram();
void resetTextureUnits();
void bindTexture(const char* samplerName, GpuTexture* texture);
void setUniform1fv(const char* name, const float* values, int count);
void setUniform2fv(const char* name, const float* values, int count);
void setUniform3fv(const char* name, const float* values, int count);
void setUniform4fv(const char* name, const float* values, int count);

// --- built-in programs and reductions -------------------------------------------
void useFillProgram();
void useCopyProgram();
// Runs the reduction passes and reads the last block (at most 32 x 32) into the
// read-back buffer; returns the number of floats there.
int reduceToBlock(ReductionKind kind, GpuTexture* source, GpuTexture* second);
const float* readbackBuffer();
// Makes, ahead of time (makeStorageSoon), the scratch a reduction of this kind over a
// width x height texture of this format will draw into.
void prepareReduction(ReductionKind kind, int width, int height, int format);
// The reduction of a kind over a (and, for Dot, b); 0 without a device, without a
// texture it needs, or for a code that is no ReductionKind.
float reduce(int kind, GpuTexture* a, GpuTexture* b);
float sum(GpuTexture* a);
float sumOfSquares(GpuTexture* a);
float dot(GpuTexture* a, GpuTexture* b);
float minimum(GpuTexture* a);
float maximum(GpuTexture* a);
double logAverage(GpuTexture* a);

// --- accounting (benchmarks and leak checks) -------------------------------------
struct Counters {
    uint64_t draws;          // drawRegion calls, clearRegion calls and reduction passes
    uint64_t texelsWritten;  // region area of each draw, clipped to the first output
    uint64_t uploads;        // uploadTexture calls
    uint64_t downloads;      // downloadTexture calls
    uint64_t texelsStored;   // texelsWritten times the number of outputs of each draw
    uint64_t texelsRead;     // clipped area times the estimated samples per fragment
    uint64_t texelsTransferred;  // texels of uploadTexture and downloadTexture calls
    uint64_t attachmentChanges;  // framebuffer attachments set or removed by draws and read-backs
    uint64_t textureAllocations; // createTexture calls that allocated storage (none kept to take back)
};
Counters counters();
void resetCounters();
// Puts the counters back as counters() gave them, for work that is not the caller's
// algorithm (a program's warm-up draw).
void restoreCounters(const Counters& saved);
// Texture samples per fragment of a program text: each texture2DRect or texture2D
// call in main, with the calls of functions the text defines followed; both sides of
// a branch count, a loop body once.
int estimateSamplesPerFragment(const char* source);

struct LiveObjects {
    int textures;       // textures made by createTexture and the reduction scratch textures
    int programs;       // programs made by createProgram (the built-ins included)
    int renderbuffers;  // mask storages
};
LiveObjects liveObjects();
// Bytes of storage of the live textures (kept ones not counted), as their formats
// store them.
uint64_t liveTextureBytes();
// Whether the texture's storage has been made: false only for one whose storage is
// still reserved for its first use (a software renderer's, see createTexture).
bool storageMade(const GpuTexture* texture);

}  // namespace GpuOps
