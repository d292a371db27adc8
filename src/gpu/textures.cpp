// Rectangle textures, their host transfers, and depth renderbuffers used as write masks.
#include <GL/glew.h>

#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gpu/device_state.h"
#include "gpu/gpu_ops.h"
#include "gpu/storage_workers.h"
#include "messages/message_sink.h"

namespace GpuOps {
namespace {

using detail::device;

// Whether the framebuffer object, with what is attached now, can be drawn into.
bool framebufferComplete() {
    return glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
}

// Whether a half float holds v exactly: 11 significant bits, the last one no finer
// than 2^-24 (the subnormals' step), within +-65504.
bool exactInHalf(float v) {
    if (!std::isfinite(v)) return false;
    const float a = std::fabs(v);
    if (a == 0.0f) return true;
    if (a > 65504.0f) return false;
    int exponent = 0;
    std::frexp(a, &exponent);
    const int lowest = exponent - 11 > -24 ? exponent - 11 : -24;
    const float steps = std::ldexp(a, -lowest);
    return steps == std::floor(steps);
}

uint64_t storageBytes(const GpuTexture* t) {
    return static_cast<uint64_t>(t->width) * static_cast<uint64_t>(t->height) *
           static_cast<uint64_t>(textureFormat(t->format).storageBytes);
}

// Storage made at a texture's first use. A software renderer keeps texture storage in
// this process's memory and fills every new texture with zeros on the calling thread,
// page by page: at 12 MP that is over a second for the arrays of an input, most of
// which a first rendering never touches. There createTexture only reserves the address
// space and commit charge the storage will take (a mapping never written, so no page
// is touched) and the storage is made, zero-filled as before, where the texture is
// first drawn into, sampled, cleared or transferred: the reservation is released just
// before, so that an allocation that fits at createTexture fits then too, and
// running out of memory is still reported by createTexture. A hardware device
// allocates at createTexture as before.
struct PendingStorage {
    void* base;
    size_t bytes;
};
std::unordered_map<unsigned int, PendingStorage> pending;
// Textures handed back by createTexture from the kept ones with their storage made and
// not used since. Their contents mean nothing to their new owners, so a texture of the
// same format and size that is about to make its storage takes theirs instead (the two
// records exchange their GL names): after an input of another size the arrays that are
// used find storage made, whichever kept textures they were given.
std::unordered_set<GpuTexture*> untouched;
// Names whose storage makeQueuedStorage made on this thread ahead of their first use:
// that use still finds new, zero-filled storage (makeZeroedStorage).
std::unordered_set<unsigned int> madeAhead;

// Whether texture storage is host memory that the driver clears itself (Mesa's
// software renderers), judged once from the renderer's name.
bool storageIsHostMemory() {
    static const bool host = [] {
        const char* name = rendererName();
        return std::strstr(name, "llvmpipe") || std::strstr(name, "softpipe") || std::strstr(name, "swrast");
    }();
    return host;
}

// An upper bound of what the software renderer allocates for a texture: rows of whole
// 4 x 4 blocks, each row padded to whole 64-byte lines, and a page of slack.
size_t reservationBytes(int width, int height, int format) {
    const size_t rowBytes = (static_cast<size_t>(width + 3) / 4 * 4 * static_cast<size_t>(textureFormat(format).storageBytes) +
                             63) / 64 * 64;
    return rowBytes * (static_cast<size_t>(height + 3) / 4 * 4) + 4096;
}

bool reserve(unsigned int name, int width, int height, int format) {
    const size_t bytes = reservationBytes(width, height, format);
    void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return false;
    pending[name] = {base, bytes};
    return true;
}

// Gives a reservation back (the texture made its storage, or is deleted without).
void release(unsigned int name) {
    auto it = pending.find(name);
    if (it == pending.end()) return;
    munmap(it->second.base, it->second.bytes);
    pending.erase(it);
}

void drainErrors() {
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// Storage without data for the bound texture; true when the driver made it. Immutable
// storage where the driver has it (a texture's storage is made once and never changed
// here), which contexts of one share group can make side by side (storage_workers.h).
void specifyBound(int width, int height, int format) {
    const TextureFormatFacts& info = textureFormat(format);
    if (glTexStorage2D)
        glTexStorage2D(GL_TEXTURE_RECTANGLE_ARB, 1, info.internalFormat, width, height);
    else
        glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, info.internalFormat, width, height, 0, info.transferFormat,
                     info.transferType, nullptr);
}

bool allocateBound(int width, int height, int format) {
    drainErrors();
    specifyBound(width, height, format);
    return glGetError() == GL_NO_ERROR;
}

// A storage worker's job (storage_workers.h), on the worker's own context: the texture
// is bound there only while its storage is made (a binding would keep a deleted
// texture's storage alive), and the work is finished before the device's thread is
// told, so that its context sees the storage at the texture's next use.
bool makeOnWorker(unsigned int name, int width, int height, int format) {
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, name);
    const bool made = allocateBound(width, height, format);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    glFinish();
    return made;
}

// Deleted textures kept for the next createTexture of the same format and size, oldest
// first, so that an input of a size seen before (an image of another size and back, a
// reduction's scratch textures) takes its storage back instead of allocating and
// faulting in new memory. They hold what they held: a new texture's contents are
// undefined either way. Live and kept storage together stay within the most that was
// ever live at once, plus an eighth (room for a small input's textures beside the
// large ones kept): the oldest kept textures are deleted to stay there.
struct TexturePool {
    std::vector<GpuTexture*> kept;
    uint64_t keptBytes = 0;
    uint64_t liveBytes = 0;
    uint64_t peakLiveBytes = 0;
    uint64_t taken = 0;

    // At exit the records go; their GL textures go with the context.
    ~TexturePool() {
        for (GpuTexture* t : kept) delete t;
    }

    uint64_t budget() const { return peakLiveBytes + peakLiveBytes / 8; }

    GpuTexture* take(int width, int height, int format) {
        for (size_t k = kept.size(); k-- > 0;) {
            GpuTexture* t = kept[k];
            if (t->width != width || t->height != height || t->format != format) continue;
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(k));
            keptBytes -= storageBytes(t);
            ++taken;
            return t;
        }
        return nullptr;
    }
    // Deletes the oldest kept textures until live + kept + extra fits the budget.
    void trim(uint64_t extra) {
        size_t n = 0;
        while (n < kept.size() && liveBytes + keptBytes + extra > budget()) {
            keptBytes -= storageBytes(kept[n]);
            release(kept[n]->name);
            glDeleteTextures(1, &kept[n]->name);
            delete kept[n];
            ++n;
        }
        kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(n));
    }
    void dropAll() {
        for (GpuTexture* t : kept) {
            release(t->name);
            glDeleteTextures(1, &t->name);
            delete t;
        }
        kept.clear();
        keptBytes = 0;
    }
    void addLive(uint64_t bytes) {
        liveBytes += bytes;
        if (liveBytes > peakLiveBytes) peakLiveBytes = liveBytes;
    }
};

// Never destroyed, like the context: textures kept at exit stay reachable (and no
// static destructor calls GL).
TexturePool& pool = *new TexturePool;

}  // namespace

PooledTextures pooledTextures() {
    return {static_cast<int>(pool.kept.size()), pool.keptBytes, pool.budget(), pool.taken};
}

void releasePooledTextures() {
    if (!device.initialised) return;
    pool.dropAll();
}

int transferBytesPerTexel(int format) { return textureFormat(format).bytesPerTexel; }

uint64_t liveTextureBytes() { return pool.liveBytes; }

bool storageMade(const GpuTexture* texture) {
    return texture && pending.count(texture->name) == 0 && !detail::storageJobOutstanding(texture->name);
}

int storageBytesPerTexel(int format) { return textureFormat(format).storageBytes; }

namespace detail {

const char* storageName(int format) { return textureFormat(format).storageName; }

// A 1 x 1 texture of the format, made as createTexture makes one, attached to the
// framebuffer object that init() bound: usable when it was made without an error and
// the framebuffer is complete with it.
bool storageUsable(int format) {
    const TextureFormatFacts& info = textureFormat(format);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, name);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, info.internalFormat, 1, 1, 0, info.transferFormat,
                 info.transferType, nullptr);
    bool usable = glGetError() == GL_NO_ERROR;
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_RECTANGLE_ARB, name, 0);
    usable = usable && framebufferComplete();
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_RECTANGLE_ARB, 0, 0);
    device.attachedColour[0] = 0;  // what bindTargets knows to be attached
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    glDeleteTextures(1, &name);
    return usable;
}

// A 1 x 1 depth renderbuffer, made as createMaskStorage makes one, beside an RGBA8
// colour attachment.
bool depthMaskUsable() {
    GLuint colour = 0, depth = 0;
    glGenTextures(1, &colour);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, colour);
    glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenRenderbuffersEXT(1, &depth);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, depth);
    glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT, 1, 1);
    bool usable = glGetError() == GL_NO_ERROR;
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_RECTANGLE_ARB, colour, 0);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, depth);
    usable = usable && framebufferComplete();
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, 0);
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_RECTANGLE_ARB, 0, 0);
    device.attachedColour[0] = 0;  // what bindTargets knows to be attached
    device.attachedDepth = 0;
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    glDeleteTextures(1, &colour);
    glDeleteRenderbuffersEXT(1, &depth);
    return usable;
}

namespace {

// Whether a texture's storage is still to be allocated, after the cheaper ways out: a
// kept texture handed out untouched, or one that gives its storage to this record (the
// two exchange their GL names). The reservation is released when it is to be allocated.
bool storageToAllocate(GpuTexture* texture) {
    if (untouched.erase(texture)) return false;
    if (pending.find(texture->name) == pending.end()) return false;
    for (GpuTexture* other : untouched) {
        if (other->width != texture->width || other->height != texture->height || other->format != texture->format)
            continue;
        std::swap(texture->name, other->name);
        untouched.erase(other);
        return false;
    }
    release(texture->name);
    return true;
}

// Allocates the storage of texture `name` on this thread, giving the kept textures
// back to the driver and trying once more when it cannot be made.
bool allocateHere(unsigned int name, int width, int height, int format) {
    // Made through the active unit, whose binding is put back: a draw's inputs are bound
    // before its outputs are attached.
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE_ARB, &bound);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, name);
    bool made = allocateBound(width, height, format);
    if (!made && !pool.kept.empty()) {
        pool.dropAll();
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, name);
        made = allocateBound(width, height, format);
    }
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, static_cast<GLuint>(bound));
    if (!made)
        MessageSink::writef(MessageSink::Diagnostic,
                            "GpuOps: the storage of a %d x %d %s texture reserved at its creation could not be "
                            "made at its first use\n",
                            width, height, textureFormat(format).storageName);
    return made;
}

}  // namespace

bool makeStorage(const GpuTexture* used) {
    if (!used || (pending.empty() && untouched.empty() && madeAhead.empty() && !anyStorageJobOutstanding()))
        return false;
    // The records are this file's own (createTexture made them).
    auto* texture = const_cast<GpuTexture*>(used);
    if (madeAhead.erase(texture->name)) return true;
    switch (settleStorageJob(texture->name)) {
        case JobOutcome::Made: {
            // Bound afresh, so that this context takes the storage a worker's made.
            GLint bound = 0;
            glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE_ARB, &bound);
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, static_cast<GLuint>(bound));
            return true;
        }
        case JobOutcome::TakenBack:
        case JobOutcome::Failed:
            return allocateHere(texture->name, texture->width, texture->height, texture->format);
        case JobOutcome::None:
            break;
    }
    if (!storageToAllocate(texture)) return false;
    return allocateHere(texture->name, texture->width, texture->height, texture->format);
}

void startWorkers(void* display, void* context, int count) {
    if (storageIsHostMemory() && glTexStorage2D) startStorageWorkers(display, context, count, makeOnWorker);
}

}  // namespace detail

namespace {

// Whether the software renderer fills the storage it makes with zeros, seen once: a
// small texture is given ones and deleted, and textures of its size made right after
// (which the allocator hands the freed memory again) must read back as zeros. Large
// storage comes from fresh pages, which hold zeros anyway.
bool newStorageIsZero() {
    static const bool zero = [] {
        const int side = 16;
        const std::vector<float> ones(side * side, 1.0f);
        std::vector<float> back(side * side, -1.0f);
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE_ARB, &bound);
        bool allZero = true;
        for (int round = 0; round < 4 && allZero; ++round) {
            GLuint names[2] = {0, 0};
            glGenTextures(2, names);
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, names[0]);
            glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_R32F, side, side, 0, GL_RED, GL_FLOAT, ones.data());
            glDeleteTextures(1, &names[0]);
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, names[1]);
            specifyBound(side, side, FormatFloat32x1);  // as storage is made
            glGetTexImage(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RED, GL_FLOAT, back.data());
            glDeleteTextures(1, &names[1]);
            for (float v : back) allZero = allZero && v == 0.0f && !std::signbit(v);
        }
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, static_cast<GLuint>(bound));
        // An error anywhere (or one left over from before) leaves nothing proved.
        const bool clean = glGetError() == GL_NO_ERROR;
        drainErrors();
        return allZero && clean;
    }();
    return zero;
}

}  // namespace

bool makeZeroedStorage(GpuTexture* texture) {
    if (!texture || !device.initialised ||
        (pending.count(texture->name) == 0 && madeAhead.count(texture->name) == 0 &&
         !detail::storageJobOutstanding(texture->name)))
        return false;
    // The check's own textures come and go before this storage is made.
    const bool zero = newStorageIsZero();
    return detail::makeStorage(texture) && zero;
}

void makeStorageNow(GpuTexture* texture) {
    if (texture && device.initialised) detail::makeStorage(texture);
}

void makeStorageSoon(GpuTexture* texture) {
    if (!texture || !device.initialised || detail::storageJobOutstanding(texture->name)) return;
    if (detail::storageToAllocate(texture)) detail::queueStorageJob(texture->name, texture->width, texture->height, texture->format);
}

int storageWorkers() { return detail::storageWorkers(); }

bool makeQueuedStorage() {
    detail::StorageJob job;
    if (!device.initialised || !detail::takeQueuedStorageJob(&job)) return false;
    if (detail::allocateHere(job.name, job.width, job.height, job.format)) madeAhead.insert(job.name);
    return true;
}

GpuTexture* createTexture(int width, int height, int format) {
    if (!device.initialised || width <= 0 || height <= 0) return nullptr;
    if (GpuTexture* kept = pool.take(width, height, format)) {
        if (pending.count(kept->name) == 0) untouched.insert(kept);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, kept->name);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        pool.addLive(storageBytes(kept));
        ++device.live.textures;
        return kept;
    }
    auto* texture = new (std::nothrow) GpuTexture{0, format, width, height};
    if (!texture) return nullptr;
    glGenTextures(1, &texture->name);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture->name);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    pool.trim(storageBytes(texture));
    // The storage (or, on a software renderer, its reservation) is made here; when it
    // cannot be, the kept textures are given back and it is tried once more before the
    // creation fails.
    const bool deferred = storageIsHostMemory();
    auto make = [&] {
        return deferred ? reserve(texture->name, width, height, format) : allocateBound(width, height, format);
    };
    bool made = make();
    if (!made && !pool.kept.empty()) {
        pool.dropAll();
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture->name);
        made = make();
    }
    if (!made) {
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
        glDeleteTextures(1, &texture->name);
        delete texture;
        return nullptr;
    }
    pool.addLive(storageBytes(texture));
    ++device.live.textures;
    ++device.counters.textureAllocations;
    return texture;
}

void deleteTexture(GpuTexture* texture) {
    if (!texture || !device.initialised) return;
    detail::forgetAttachment(texture->name);
    untouched.erase(texture);
    madeAhead.erase(texture->name);
    // A worker may be making its storage; a job taken back leaves it with none (and no
    // reservation), which is not worth keeping.
    const detail::JobOutcome job = detail::settleStorageJob(texture->name);
    const bool storageless = job == detail::JobOutcome::TakenBack || job == detail::JobOutcome::Failed;
    const uint64_t bytes = storageBytes(texture);
    pool.liveBytes -= bytes;
    --device.live.textures;
    if (storageless || bytes > pool.budget()) {
        release(texture->name);
        glDeleteTextures(1, &texture->name);
        delete texture;
        return;
    }
    pool.kept.push_back(texture);
    pool.keptBytes += bytes;
    pool.trim(0);
}

void uploadTexture(GpuTexture* texture, int width, int height, const void* data) {
    uploadTextureRows(texture, 0, width, height, data);
}

void uploadTextureRows(GpuTexture* texture, int y, int width, int rows, const void* data) {
    if (!texture || !device.initialised) return;
    const TextureFormatFacts& info = textureFormat(texture->format);
    detail::forgetAttachment(texture->name);  // as clearRegion: no write into an attached texture
    detail::makeStorage(texture);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture->name);
    glTexSubImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, 0, y, width, rows, info.transferFormat, info.transferType, data);
    ++device.counters.uploads;
    device.counters.texelsTransferred += static_cast<uint64_t>(width) * static_cast<uint64_t>(rows);
}

void downloadTexture(GpuTexture* texture, int width, int height, void* data) {
    if (!texture || !device.initialised) return;
    const TextureFormatFacts& info = textureFormat(texture->format);
    const GpuTexture* const source = texture;
    detail::bindTargets(&source, 1, 0);
    glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
    glReadPixels(0, 0, width, height, info.transferFormat, info.transferType, data);
    ++device.counters.downloads;
    device.counters.texelsTransferred += static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
}

bool copyTexture(GpuTexture* source, GpuTexture* target, int width, int height) {
    if (!source || !target || !device.initialised || !glCopyImageSubData || source == target) return false;
    if (source->format != target->format || width <= 0 || height <= 0 || width > source->width ||
        height > source->height || width > target->width || height > target->height)
        return false;
    // As clearRegion: nothing is written into a texture the framebuffer object still has
    // attached.
    detail::forgetAttachment(target->name);
    detail::makeStorage(source);
    detail::makeStorage(target);
    glCopyImageSubData(source->name, GL_TEXTURE_RECTANGLE_ARB, 0, 0, 0, 0, target->name, GL_TEXTURE_RECTANGLE_ARB, 0,
                       0, 0, 0, width, height, 1);
    const uint64_t area = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    ++device.counters.draws;
    device.counters.texelsRead += area;
    device.counters.texelsWritten += area;
    device.counters.texelsStored += area;
    return true;
}

bool clearRegion(GpuTexture* texture, const Rect& region, float value) {
    if (!texture || !device.initialised || !glClearTexSubImage) return false;
    const bool exact = texture->format == FormatFloat32x1 ? std::isfinite(value)
                       : texture->format == FormatFloat16x1 ? exactInHalf(value)
                                                            : false;
    if (!exact || region.empty() || region.clipped(Rect::whole(texture->width, texture->height)) != region)
        return false;
    // A clear of a texture that the framebuffer object still has attached from the last
    // draw is lost on llvmpipe when the next draw writes it: detach it first.
    detail::forgetAttachment(texture->name);
    detail::makeStorage(texture);
    glClearTexSubImage(texture->name, 0, region.x0, region.y0, 0, region.width(), region.height(), 1, GL_RED,
                       GL_FLOAT, &value);
    const uint64_t area = static_cast<uint64_t>(region.width()) * static_cast<uint64_t>(region.height());
    ++device.counters.draws;
    device.counters.texelsWritten += area;
    device.counters.texelsStored += area;
    return true;
}

MaskStorage* createMaskStorage(int width, int height) {
    if (!device.initialised) return nullptr;
    auto* mask = new (std::nothrow) MaskStorage{0, 1};
    if (!mask) return nullptr;
    glGenRenderbuffersEXT(1, &mask->renderbuffer);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, mask->renderbuffer);
    glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT, width, height);
    ++device.live.renderbuffers;
    return mask;
}

void clearMaskStorage(MaskStorage* mask) {
    if (!mask || !device.initialised) return;
    mask->clearPending = 1;
}

void deleteMaskStorage(MaskStorage* mask) {
    if (!mask || !device.initialised) return;
    detail::forgetDepthAttachment(mask->renderbuffer);
    glDeleteRenderbuffersEXT(1, &mask->renderbuffer);
    delete mask;
    --device.live.renderbuffers;
}

}  // namespace GpuOps
