// GpuArray: creation, the staleness flags, host transfers, fill and copy, alias and swap.
#include "kernel/array.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "gpu/gpu_ops.h"
#include "kernel/allocation_check.h"
#include "kernel/kernel.h"
#include "kernel/rect.h"
#include "kernel/shader.h"
#include "kernel/store_rounding.h"

namespace {

// Longest alias chain followed; chains collapse when made, so only an array whose
// target was re-aliased or swapped afterwards has one longer than a single step.
const int maxAliasSteps = 16;

// Largest fill region set by a clear instead of a draw (see writeConstant). The clear
// runs on this thread, a draw on the rasteriser's: with more than two of them a draw
// is the faster from about a quarter of a million texels (measured on llvmpipe with
// 4 and 15 threads; with 2, up to a few million the clear).
long long clearTexelLimit() {
    return GpuOps::rasteriserThreads() > 2 ? 256LL << 10 : 4LL << 20;
}

// The write generation given last, process-wide (see contentGeneration).
unsigned long long lastGeneration = 0;

bool isHalfFormat(int format) { return GpuOps::textureFormat(format).halfFloat; }

// Sets region of texture to value, which the storage holds exactly.
void writeConstant(GpuOps::GpuTexture* texture, const Rect& region, float value) {
    // Set without a draw, the same texels: that saves the rasteriser's fixed cost of a
    // pass, which outweighs the host's slower writing of small regions. Larger ones
    // are drawn in parallel.
    const long long area = static_cast<long long>(region.width()) * region.height();
    if (area <= clearTexelLimit() && GpuOps::clearRegion(texture, region, value)) return;
    GpuOps::useFillProgram();
    GpuOps::resetTextureUnits();
    GpuOps::setUniform1fv("value", &value, 1);
    const GpuOps::OutputList outputs = {{texture, nullptr, nullptr, nullptr}};
    GpuOps::drawRegion(outputs, nullptr, false, region);
}

// Whether texture, about to be filled with value whole, holds it already: storage that
// is made just now and zero-filled by the driver, for a value of +0 (a mask's or a
// band's start), so that the fill can be left out.
bool zeroOnNewStorage(GpuOps::GpuTexture* texture, float value) {
    return value == 0.0f && !std::signbit(value) && GpuOps::makeZeroedStorage(texture);
}

// part less what cover covers of it, where that leaves one rectangle (cover spans part
// across one axis and reaches over one of its ends along the other); else part.
Rect lessCovered(const Rect& part, const Rect& cover) {
    const Rect c = cover.clipped(part);
    if (c.empty()) return part;
    if (c == part) return Rect();
    if (c.x0 == part.x0 && c.x1 == part.x1) {
        if (c.y0 == part.y0) return Rect::corners(part.x0, c.y1, part.x1, part.y1);
        if (c.y1 == part.y1) return Rect::corners(part.x0, part.y0, part.x1, c.y0);
    }
    if (c.y0 == part.y0 && c.y1 == part.y1) {
        if (c.x0 == part.x0) return Rect::corners(c.x1, part.y0, part.x1, part.y1);
        if (c.x1 == part.x1) return Rect::corners(part.x0, part.y0, c.x0, part.y1);
    }
    return part;
}

// Writes value into box except where it overlaps drawn (empty: all of box): the rows
// above and below drawn, then the two sides beside it. Of each of those, what a draw
// about to write all of overwrite covers is left out where one rectangle remains.
void writeConstantAround(GpuOps::GpuTexture* texture, const Rect& box, const Rect& drawn, float value,
                         const Rect& overwrite = Rect()) {
    const Rect inner = drawn.clipped(box);
    if (inner.empty()) {
        const Rect part = lessCovered(box, overwrite);
        if (!part.empty()) writeConstant(texture, part, value);
        return;
    }
    const Rect around[4] = {Rect::corners(box.x0, box.y0, box.x1, inner.y0),
                            Rect::corners(box.x0, inner.y1, box.x1, box.y1),
                            Rect::corners(box.x0, inner.y0, inner.x0, inner.y1),
                            Rect::corners(inner.x1, inner.y0, box.x1, inner.y1)};
    for (const Rect& side : around) {
        if (side.empty()) continue;
        const Rect part = lessCovered(side, overwrite);
        if (!part.empty()) writeConstant(texture, part, value);
    }
}

}  // namespace

int elementBytesOf(int format) { return GpuOps::textureFormat(format).bytesPerTexel; }

size_t hostBytesFor(int width, int height, int elementBytes) {
    if (width < 0 || height < 0 || elementBytes <= 0) return 0;
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    const size_t e = static_cast<size_t>(elementBytes);
    const size_t limit = SIZE_MAX - 15;  // room to round up to a multiple of 16
    if (w != 0 && h > limit / w) return 0;
    const size_t elements = w * h;
    if (elements != 0 && e > limit / elements) return 0;
    return elements * e;
}

// --- creators ------------------------------------------------------------------------

GpuArray* GpuKernel::makeArray(int width, int height, int format) {
    if (width < 0 || height < 0) return nullptr;
    // Refuse sizes whose host copy could not even be counted.
    if (width > 0 && height > 0 && hostBytesFor(width, height, elementBytesOf(format)) == 0)
        return nullptr;
    auto* array = AllocationCheck::make<GpuArray>();
    if (!array) return nullptr;
    array->width = width;
    array->height = height;
    array->kernel = this;
    array->arrayFormat = format;
    // Storage that cannot be had (the device is out of memory) fails the creation; a
    // zero size, or no device at all, gives an array without storage as before.
    const bool wantsStorage = width > 0 && height > 0 && GpuOps::isInitialised();
    if (wantsStorage) {
        array->texture = AllocationCheck::failNow() ? nullptr : GpuOps::createTexture(width, height, format);
        if (!array->texture) {
            AllocationCheck::noteFailure();
            delete array;
            return nullptr;
        }
    }
    array->next = arrayRoot;
    if (arrayRoot) arrayRoot->prev = array;
    array->prev = nullptr;
    arrayRoot = array;
    return array;
}

Array* GpuKernel::createArray(int width, int height) {
    return makeArray(width, height, Float32x1);
}

Array* GpuKernel::createArray1(int width, int height, bool half) {
    return makeArray(width, height, half ? Float16x1 : Float32x1);
}

Array* GpuKernel::createArray2(int width, int height, bool half) {
    return makeArray(width, height, half ? Float16x2 : Float32x2);
}

Array* GpuKernel::createArray4(int width, int height, bool half) {
    return makeArray(width, height, half ? Float16x4 : Float32x4);
}

Array* GpuKernel::createImageArray(int width, int height) {
    return makeArray(width, height, Rgba8);
}

Array* GpuKernel::createArrayOf(int width, int height, int format) {
    return GpuOps::isTextureFormat(format) ? makeArray(width, height, format) : nullptr;
}

// --- bookkeeping -------------------------------------------------------------------

GpuArray::~GpuArray() {
    if (flags & IsAlias) return;
    if (lentTo) lentTo->settleBorrowed();
    if (borrowed) borrowed->lentTo = nullptr;
    std::free(hostCopy);
    GpuOps::deleteTexture(texture);
}

int GpuArray::elementBytes() const { return elementBytesOf(arrayFormat); }

size_t GpuArray::hostBytes() const { return hostBytesFor(width, height, elementBytes()); }

bool GpuArray::allocHostCopy() {
    if (hostCopy) return true;
    if (flags & IsAlias) return false;
    const size_t bytes = hostBytes();
    if (bytes == 0) return false;
    hostCopy = AllocationCheck::failNow() ? nullptr : std::aligned_alloc(16, (bytes + 15) & ~static_cast<size_t>(15));
    if (!hostCopy) AllocationCheck::noteFailure();
    return hostCopy != nullptr;
}

GpuArray* GpuArray::storageOwner() {
    GpuArray* array = this;
    for (int step = 0; step < maxAliasSteps && array; ++step) {
        if (!(array->flags & IsAlias)) return array;
        array = array->aliasTarget;
    }
    return nullptr;
}

GpuArray* GpuArray::ownerInStep() {
    GpuArray* owner = storageOwner();
    if (!owner || owner == this) return owner;
    if (owner->width != width || owner->height != height ||
        owner->arrayFormat != arrayFormat || owner->texture != texture)
        return nullptr;
    return owner;
}

GpuOps::GpuTexture* GpuArray::shownTexture() {
    GpuArray* owner = ownerInStep();
    if (owner && owner->borrowed) return owner->borrowed->shownTexture();
    if (owner) owner->materialise();
    return owner ? owner->texture : nullptr;
}

bool GpuArray::deferConstantFills = true;

void GpuArray::materialise() {
    GpuArray* owner = ownerInStep();
    if (!owner || !owner->constantPending) return;
    owner->constantPending = false;
    if (owner->texture && !(owner->heldDrawn.empty() && zeroOnNewStorage(owner->texture, owner->constantValue)))
        writeConstantAround(owner->texture, Rect::whole(owner->width, owner->height), owner->heldDrawn,
                            owner->constantValue);
}

GpuOps::GpuTexture* GpuArray::outputTexture() {
    GpuArray* owner = ownerInStep();
    return owner ? owner->texture : nullptr;
}

bool GpuArray::heldAsWorkingStorage() {
    GpuArray* owner = ownerInStep();
    return owner && owner->workingStorage && owner->constantPending && owner->texture;
}

void GpuArray::setWorkingStorage(bool on) {
    if (GpuArray* owner = ownerInStep()) owner->workingStorage = on;
}

void GpuArray::prepareOutput(const Rect& region, bool writesWholeRegion) {
    beforeWrite();
    if (heldAsWorkingStorage()) return;
    GpuArray* owner = ownerInStep();
    const bool hostNewer = (flags & HostNewer) || (owner && (owner->flags & HostNewer));
    if (!owner || !owner->constantPending || !owner->texture || hostNewer || !writesWholeRegion) {
        upload();
        return;
    }
    // The draw writes all of drawn; the rest of the box it makes with what earlier
    // draws wrote takes the value now, so that one rectangle keeps saying where the
    // texture holds what is shown.
    const Rect drawn = region.clipped(Rect::whole(owner->width, owner->height));
    if (drawn.empty()) return;
    const Rect box = owner->heldDrawn.united(drawn);
    // The draw writes all of drawn: the fill goes only where neither writes.
    if (!owner->heldDrawn.empty())
        writeConstantAround(owner->texture, box, owner->heldDrawn, owner->constantValue, drawn);
    owner->heldDrawn = box;
}

GpuOps::GpuTexture* GpuKernel::constantTexture(int format, float value, bool make) {
    ConstantTexture* spare = nullptr;
    for (ConstantTexture& c : constants) {
        if (c.texture && c.format == format && std::memcmp(&c.value, &value, sizeof value) == 0) {
            c.lastPass = passSerial;
            return c.texture;
        }
    }
    // An empty entry, else the one handed out longest ago if not for this pass.
    for (ConstantTexture& c : constants)
        if (!c.texture) {
            spare = &c;
            break;
        } else if (c.lastPass != passSerial && (!spare || c.lastPass < spare->lastPass)) {
            spare = &c;
        }
    if (!make || !spare) return nullptr;
    if (spare->texture) GpuOps::deleteTexture(spare->texture);
    *spare = {GpuOps::createTexture(1, 1, format), format, value, passSerial};
    if (spare->texture && !zeroOnNewStorage(spare->texture, value)) writeConstant(spare->texture, Rect::whole(1, 1), value);
    return spare->texture;
}

void GpuArray::prepareSampled(const Rect* ownPixelRegion, bool drawnOnly) {
    GpuArray* owner = ownerInStep();
    if (owner && owner->borrowed) {
        owner->borrowed->prepareSampled(ownPixelRegion, drawnOnly);
        return;
    }
    if (heldAsWorkingStorage()) return;
    const bool hostNewer = (flags & HostNewer) || (owner && (owner->flags & HostNewer));
    if (owner && owner->constantPending && !hostNewer && owner->texture) {
        if (owner->heldDrawn.empty()) {
            if (kernel &&
                kernel->constantTexture(owner->arrayFormat, owner->constantValue, true))
                return;
        } else if (drawnOnly) {
            return;
        } else if (ownPixelRegion) {
            // Texels outside the pass's region are not read, nor those it clips away.
            const Rect read = ownPixelRegion->clipped(Rect::whole(owner->width, owner->height));
            if (read.empty() || read.clipped(owner->heldDrawn) == read) return;
        }
    }
    upload();
}

GpuOps::GpuTexture* GpuArray::sampledTexture() {
    GpuArray* owner = ownerInStep();
    if (owner && owner->borrowed) return owner->borrowed->sampledTexture();
    if (heldAsWorkingStorage()) return owner->texture;
    // Still held after prepareSampled with a drawn part: the pass reads only that part.
    if (owner && owner->constantPending && !owner->heldDrawn.empty()) return owner->texture;
    if (owner && owner->constantPending && owner->texture && kernel) {
        GpuOps::GpuTexture* shown =
            kernel->constantTexture(owner->arrayFormat, owner->constantValue, false);
        if (shown) return shown;
    }
    return shownTexture();
}

bool GpuArray::holdsConstant(float* value) {
    GpuArray* owner = ownerInStep();
    if (owner && owner->borrowed) return owner->borrowed->holdsConstant(value);
    if (!owner || !owner->constantPending || !owner->heldDrawn.empty()) return false;
    if (value) *value = owner->constantValue;
    return true;
}

Array* GpuArray::resolved() {
    GpuArray* owner = storageOwner();
    return owner ? owner : this;
}

void GpuArray::setFlagsOnBoth(int bits) {
    flags |= bits;
    if ((flags & IsAlias) && aliasTarget) aliasTarget->flags |= bits;
    if (bits & (HostNewer | GpuNewer)) {
        writeGeneration = ++lastGeneration;
        if ((flags & IsAlias) && aliasTarget) aliasTarget->writeGeneration = writeGeneration;
    }
}

unsigned long long GpuArray::contentGeneration() {
    GpuArray* owner = storageOwner();
    return owner ? owner->writeGeneration : writeGeneration;
}

void GpuArray::clearFlagsOnBoth(int bits) {
    flags &= ~bits;
    if ((flags & IsAlias) && aliasTarget) aliasTarget->flags &= ~bits;
}

int GpuArray::commitHostData() {
    // The contents change now: what showed this array's takes a copy of them as they
    // were, and the host copy, whole, replaces what this one showed.
    if (GpuArray* owner = ownerInStep()) {
        if (owner->lentTo) owner->lentTo->settleBorrowed();
        owner->dropShown();
    }
    setFlagsOnBoth(HostNewer);
    return 1;
}

void GpuArray::markClean() { clearFlagsOnBoth(HostNewer | GpuNewer); }

// --- host transfers ------------------------------------------------------------------

void GpuArray::upload() {
    GpuArray* owner = ownerInStep();
    // Every use of the texture uploads first, before it binds a program of its own:
    // a held-back fill is written here, whatever the host copy holds.
    if (owner) owner->materialise();
    const bool hostNewer = (flags & HostNewer) || (owner && (owner->flags & HostNewer));
    if (!hostNewer) return;
    // The host copy holds every texel: what showed the contents of this one takes a
    // copy of them first, and what this one showed is replaced.
    if (owner && owner->lentTo) owner->lentTo->settleBorrowed();
    if (owner) owner->dropShown();
    clearFlagsOnBoth(HostNewer);
    if (owner && owner->hostCopy)
        GpuOps::uploadTexture(owner->texture, owner->width, owner->height, owner->hostCopy);
}

void GpuArray::download() {
    GpuArray* owner = ownerInStep();
    if (!owner || !owner->allocHostCopy()) return;
    if (owner->borrowed) {
        // The host copy takes the contents shown; a commit of it replaces them whole.
        clearFlagsOnBoth(GpuNewer);
        owner->borrowed->readInto(owner->hostCopy);
        return;
    }
    owner->materialise();
    clearFlagsOnBoth(GpuNewer);
    GpuOps::downloadTexture(owner->texture, owner->width, owner->height, owner->hostCopy);
}

void* GpuArray::hostData() {
    GpuArray* owner = ownerInStep();
    if (!owner || !owner->allocHostCopy()) return nullptr;
    if (owner->borrowed) {
        if ((flags & GpuNewer) || (owner->flags & GpuNewer)) {
            clearFlagsOnBoth(GpuNewer);
            owner->borrowed->readInto(owner->hostCopy);
        }
        return owner->hostCopy;
    }
    if ((flags & GpuNewer) || (owner->flags & GpuNewer)) {
        owner->materialise();
        clearFlagsOnBoth(GpuNewer);
        GpuOps::downloadTexture(owner->texture, owner->width, owner->height, owner->hostCopy);
    }
    return owner->hostCopy;
}

void GpuArray::makeStorage() {
    if (GpuArray* owner = ownerInStep()) GpuOps::makeStorageNow(owner->texture);
}

void GpuArray::makeStorageSoon() {
    if (GpuArray* owner = ownerInStep()) GpuOps::makeStorageSoon(owner->texture);
}

bool GpuArray::storageMade() {
    GpuArray* owner = ownerInStep();
    return owner && owner->texture && GpuOps::storageMade(owner->texture);
}

bool GpuArray::writeRows(const void* rows, int y, int count) {
    beforeWrite();
    GpuArray* owner = ownerInStep();
    if (!rows || !owner || !owner->texture || y < 0 || count <= 0 || y > height - count) return false;
    if (y == 0 && count == height) {
        // Every texel is written: a held-back fill and host changes not uploaded yet
        // are overwritten whole.
        owner->constantPending = false;
        clearFlagsOnBoth(HostNewer);
    } else {
        upload();
    }
    std::free(owner->hostCopy);
    owner->hostCopy = nullptr;
    GpuOps::uploadTextureRows(owner->texture, y, width, count, rows);
    setFlagsOnBoth(GpuNewer);
    return true;
}

void GpuArray::readInto(void* buffer) {
    GpuArray* owner = ownerInStep();
    if (!buffer || !owner) return;
    if (owner->borrowed) {
        owner->borrowed->readInto(buffer);
        return;
    }
    // The owner's flag counts too: a draw into the owner after the alias was made
    // leaves the alias's own copy of the flags behind, and its host copy stale.
    if ((flags & GpuNewer) || (owner->flags & GpuNewer)) {
        owner->materialise();
        GpuOps::downloadTexture(owner->texture, width, height, buffer);
    } else if (owner->hostCopy) {
        std::memcpy(buffer, owner->hostCopy, hostBytes());
    }
}

// --- GPU writes ------------------------------------------------------------------------

void GpuArray::fillRect(float value, int x, int y, int rectWidth, int rectHeight) {
    if (!texture) return;
    // Clip to the array first: nothing outside it can be written, and the corners
    // of the clipped rectangle cannot overflow.
    const long long x0 = x > 0 ? x : 0, y0 = y > 0 ? y : 0;
    const long long x1 = static_cast<long long>(x) + rectWidth;
    const long long y1 = static_cast<long long>(y) + rectHeight;
    const long long cx1 = x1 < width ? x1 : width, cy1 = y1 < height ? y1 : height;
    if (cx1 <= x0 || cy1 <= y0) return;
    beforeWrite();
    GpuArray* owner = ownerInStep();
    if (!owner || !owner->texture) return;
    // A half-float array keeps the nearest half, as every program's stores do.
    if (isHalfFormat(owner->format())) value = halfNearestHost(value);
    const bool whole = x0 == 0 && y0 == 0 && cx1 == owner->width && cy1 == owner->height;
    if (whole && deferConstantFills) {
        // Nothing is drawn until the texture is used: a stack of scales that is filled
        // at every input and never edited costs nothing. Host changes not uploaded yet
        // and a fill held before are overwritten whole.
        clearFlagsOnBoth(HostNewer);
        owner->constantPending = true;
        owner->constantValue = value;
        owner->heldDrawn = Rect();
        setFlagsOnBoth(GpuNewer);
        return;
    }
    // Like a draw that writes every texel of its rectangle: a fill held before stays
    // held outside what is written (or as it is, in working storage).
    const Rect written =
        Rect::corners(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(cx1), static_cast<int>(cy1));
    prepareOutput(written, true);
    // Storage made just now, zero-filled by the driver, holds a fill of +0 already.
    if (!zeroOnNewStorage(owner->texture, value)) writeConstant(owner->texture, written, value);
    setFlagsOnBoth(GpuNewer);
}

void GpuArray::fill(float value) { fillRect(value, 0, 0, width, height); }

void GpuArray::copyTo(Array* destination) {
    auto* dest = dynamic_cast<GpuArray*>(destination);
    if (!dest || dest->kernel != kernel) return;
    if (GpuArray* shown = ownerInStep(); shown && shown->borrowed) {
        shown->borrowed->copyTo(destination);
        return;
    }
    if (GpuArray* target = dest->ownerInStep(); target && target != ownerInStep()) dest->beforeWrite();
    GpuArray* source = ownerInStep();
    GpuArray* target = dest->ownerInStep();
    if (!source || !target || !source->texture || !target->texture) return;
    // Reading and writing one texture in the same pass is undefined; it already
    // holds the values.
    if (source->texture == target->texture) return;
    // A held-back fill of the source is handed on when the copy covers the whole
    // destination: what the copy would draw is that value, rounded as its stores round.
    float value = 0.0f;
    const bool oneChannel = GpuOps::textureFormat(source->format()).channels == 1 &&
                            GpuOps::textureFormat(target->format()).channels == 1;
    if (oneChannel && holdsConstant(&value) && width == dest->width && height == dest->height) {
        if (isHalfFormat(target->format())) value = halfNearestHost(value);
        dest->fill(value);
        return;
    }
    source->materialise();
    if (isHalfFormat(target->format()) && !isHalfFormat(source->format())) {
        // Into half floats from wider storage: through a program, which rounds each
        // value to the nearest half (kernel/store_rounding.h).
        Shader* convert = kernel->convertingCopyShader();
        if (!convert) return;
        convert->bindArray("array0", this);
        convert->setOutput(0, dest);
        convert->setRegion(Rect::whole(width, height));
        convert->run();
        return;
    }
    upload();
    // Host changes of the destination go up first, or a later upload would bring
    // them back over what this copy writes.
    dest->upload();
    target->materialise();
    // Between textures of one format the driver copies the storage itself, bit for bit
    // what the copy program stores.
    if (GpuOps::copyTexture(source->texture, target->texture, width, height)) {
        dest->setFlagsOnBoth(GpuNewer);
        return;
    }
    GpuOps::useCopyProgram();
    GpuOps::resetTextureUnits();
    GpuOps::bindTexture("array0", source->texture);
    const GpuOps::OutputList outputs = {{target->texture, nullptr, nullptr, nullptr}};
    GpuOps::drawRegion(outputs, nullptr, false, Rect::whole(width, height));
    dest->setFlagsOnBoth(GpuNewer);
}

// --- new arrays and shared storage ---------------------------------------------------

Array* GpuArray::clone() {
    if (symbolId != 0 || !kernel) return nullptr;
    return kernel->createArrayOf(width, height, arrayFormat);
}

void GpuArray::alias(Array* targetArray) {
    auto* target = dynamic_cast<GpuArray*>(targetArray);
    if (!target || target->kernel != kernel) return;
    // Chains collapse: an alias of an alias shows the storage's owner directly.
    GpuArray* owner = target->storageOwner();
    if (!owner || owner == this) return;
    if (!(flags & IsAlias)) {
        // Its own storage goes: what shows it takes a copy first, what it shows is let go.
        if (lentTo) lentTo->settleBorrowed();
        if (borrowed) borrowed->lentTo = nullptr;
        borrowed = nullptr;
        std::free(hostCopy);
        GpuOps::deleteTexture(texture);
    }
    width = owner->width;
    height = owner->height;
    hostCopy = nullptr;
    constantPending = false;
    texture = owner->texture;
    arrayFormat = owner->arrayFormat;
    flags = owner->flags | IsAlias;
    symbolId = owner->symbolId;
    aliasTarget = owner;
}

void GpuArray::swap(Array* otherArray) {
    auto* other = dynamic_cast<GpuArray*>(otherArray);
    if (!other || other == this || other->kernel != kernel) return;
    // Both are written, as far as what they show goes.
    beforeWrite();
    other->beforeWrite();
    std::swap(hostCopy, other->hostCopy);
    std::swap(texture, other->texture);
    std::swap(arrayFormat, other->arrayFormat);
    std::swap(flags, other->flags);
    std::swap(width, other->width);
    std::swap(height, other->height);
    std::swap(symbolId, other->symbolId);
    std::swap(writeGeneration, other->writeGeneration);
    std::swap(aliasTarget, other->aliasTarget);
    std::swap(constantPending, other->constantPending);
    std::swap(constantValue, other->constantValue);
    std::swap(heldDrawn, other->heldDrawn);
    // Swapping an alias with its own target leaves the former target pointing at
    // itself; the storage it shows now lives in the other array.
    if (aliasTarget == this) aliasTarget = other;
    if (other->aliasTarget == other) other->aliasTarget = this;
}

// --- contents shown from another array -------------------------------------------------

bool GpuArray::showContentsOf(Array* sourceArray) {
    auto* sourceGpu = dynamic_cast<GpuArray*>(sourceArray);
    GpuArray* source = sourceGpu ? sourceGpu->ownerInStep() : nullptr;
    GpuArray* owner = ownerInStep();
    if (!source || !owner || source == owner || source->kernel != kernel || !source->texture || !owner->texture ||
        source->width != owner->width || source->height != owner->height || source->arrayFormat != owner->arrayFormat)
        return false;
    // One step only: a source that shows another's, or that another shows, is settled.
    source->beforeWrite();
    owner->beforeWrite();
    // Whatever the array held is replaced whole.
    owner->constantPending = false;
    clearFlagsOnBoth(HostNewer);
    std::free(owner->hostCopy);
    owner->hostCopy = nullptr;
    owner->borrowed = source;
    source->lentTo = owner;
    setFlagsOnBoth(GpuNewer);
    return true;
}

void GpuArray::dropShown() {
    GpuArray* owner = ownerInStep();
    if (!owner || !owner->borrowed) return;
    owner->borrowed->lentTo = nullptr;
    owner->borrowed = nullptr;
    setFlagsOnBoth(GpuNewer);
}

void GpuArray::settleBorrowed() {
    GpuArray* source = borrowed;
    if (!source) return;
    borrowed = nullptr;
    source->lentTo = nullptr;
    // The same contents in storage of its own: the content generation stays.
    const unsigned long long generation = writeGeneration;
    source->copyTo(this);
    writeGeneration = generation;
}

void GpuArray::beforeWrite() {
    GpuArray* owner = ownerInStep();
    if (!owner) return;
    if (owner->lentTo) owner->lentTo->settleBorrowed();
    owner->settleBorrowed();
}
