// A width x height image of 1, 2 or 4 channels: a rectangle texture plus a host copy
// made on demand, kept in step by two staleness flags; or an alias showing another
// array's storage.
#pragma once

#include <cstddef>

#include "gpu/texture_format.h"
#include "kernel/rect.h"

namespace GpuOps {
struct GpuTexture;
}
class GpuKernel;

// An array's format is the format of the texture that holds it.
using ArrayFormat = GpuOps::TextureFormat;
constexpr ArrayFormat Float32x1 = GpuOps::FormatFloat32x1, Float32x2 = GpuOps::FormatFloat32x2,
                      Float32x4 = GpuOps::FormatFloat32x4, Float16x1 = GpuOps::FormatFloat16x1,
                      Float16x2 = GpuOps::FormatFloat16x2, Float16x4 = GpuOps::FormatFloat16x4,
                      Rgba8 = GpuOps::FormatRgba8;

class Array {
public:
    int width = 0;
    int height = 0;
    Array* next = nullptr;  // next older array of the kernel's registry
    Array* prev = nullptr;  // next newer array

    virtual Array* clone() = 0;
    virtual void copyTo(Array* destination) = 0;
    virtual void fill(float value) = 0;
    virtual void fillRect(float value, int x, int y, int width, int height) = 0;
    virtual void alias(Array* target) = 0;
    virtual Array* resolved() = 0;
    virtual void* hostData() = 0;
    virtual void readInto(void* buffer) = 0;
    virtual int commitHostData() = 0;
    // Sets rows y to y + count - 1 from rows (the host copy's layout, row y first)
    // straight into the storage, without a host copy: one that the array holds is
    // released. The rest of the array keeps what it holds. False when there is no
    // storage to write or the rows are not all inside the array.
    virtual bool writeRows(const void* rows, int y, int count) = 0;
    virtual void markClean() = 0;
    virtual void download() = 0;
    virtual void swap(Array* other) = 0;
    virtual ~Array() = default;
    virtual void upload() = 0;
};

class GpuArray : public Array {
public:
    enum Flags { HostNewer = 1, GpuNewer = 2, IsAlias = 4 };

    GpuArray* aliasTarget = nullptr;
    GpuKernel* kernel = nullptr;
    int flags = 0;
    int symbolId = 0;
    void* hostCopy = nullptr;  // 16-byte aligned; owned unless IsAlias
    GpuOps::GpuTexture* texture = nullptr;  // owned unless IsAlias
    // ArrayFormat of the storage shown, kept beside the texture so that arrays
    // without one (zero size, no device) still know what they are.
    int arrayFormat = Float32x1;
    unsigned long long writeGeneration = 0;  // see contentGeneration
    // A fill of the whole array is held back as the value it leaves (already rounded
    // to the storage) until the texture or the host copy is next used; on the owner.
    // Draws that write every texel of their region keep it held outside heldDrawn,
    // the rectangle they reached (empty: the whole array holds the value).
    bool constantPending = false;
    float constantValue = 0.0f;
    Rect heldDrawn;
    // Set on the owner by a caller that uses the texture of an array holding a held-back
    // fill as its working storage for a while (setWorkingStorage).
    bool workingStorage = false;
    // Whether whole-array fills are held back (they are by default); a test compares
    // against filling at once.
    static bool deferConstantFills;
    // On an owner: the owner whose contents this one shows instead of its own texture's
    // (showContentsOf), and the owner that shows this one's; null when none.
    GpuArray* borrowed = nullptr;
    GpuArray* lentTo = nullptr;

    Array* clone() override;
    void copyTo(Array* destination) override;
    void fill(float value) override;
    void fillRect(float value, int x, int y, int width, int height) override;
    void alias(Array* target) override;
    Array* resolved() override;
    void* hostData() override;
    void readInto(void* buffer) override;
    int commitHostData() override;
    bool writeRows(const void* rows, int y, int count) override;
    void markClean() override;
    void download() override;
    void swap(Array* other) override;
    ~GpuArray() override;
    void upload() override;

    // Host bytes per element (the format's bytesPerTexel).
    int elementBytes() const;
    // width x height x elementBytes; 0 when a side is negative or that size,
    // rounded up to 16, does not fit in size_t.
    size_t hostBytes() const;
    int format() const { return arrayFormat; }
    int getSymbolId() const { return symbolId; }
    // Allocates the host copy if there is none; false when there is still none
    // afterwards (zero or overflowing size, failed allocation, or an alias, which
    // never owns one).
    bool allocHostCopy();

    // Sets flag bits on this array and, for an alias, on its target. Setting HostNewer
    // or GpuNewer (a host commit or a draw) also gives both a new write generation.
    void setFlagsOnBoth(int bits);
    // A number that changes whenever the storage this array shows may have changed
    // (a draw into it, a fill or copy, a committed host change), and only then: equal
    // numbers of the same storage mean equal contents. It follows the storage in swap.
    unsigned long long contentGeneration();
    void clearFlagsOnBoth(int bits);

    // The array that owns the storage this one shows (itself unless it is an alias);
    // null for an alias whose chain does not end at an owner.
    GpuArray* storageOwner();
    // The owner, provided this array's size and format still match it (an alias
    // whose target has been swapped or re-aliased since does not); null otherwise.
    GpuArray* ownerInStep();
    // The texture this array shows to every GPU use (Shader runs, queue executions,
    // reductions, fills and copies): the owner's while the array is in step with it.
    // An alias whose target has been swapped or re-aliased since shows nothing, the
    // same for every use, until it is aliased again: the texture it was given may
    // belong to another array by then, or be gone.
    GpuOps::GpuTexture* shownTexture();
    // The array shows the contents of source (an array of its size and format) until one
    // of the two is next written: every read and sample gives source's texels, and its own
    // texture, not touched meanwhile (its storage not even made), takes a copy of them
    // first when it is written (a pass that writes part of it keeps the rest), or when
    // source is. False, changing nothing, for a source it cannot show.
    bool showContentsOf(Array* source);
    // Lets go of the contents it shows without taking a copy: for an array about to be
    // given new contents whole (its own texture holds whatever it held).
    void dropShown();
    // Makes the storage of the owner's texture now when it is still only reserved for
    // its first use (a software renderer's); a held-back fill stays held.
    void makeStorage();
    // The same ahead of time: queued for the device layer's storage workers, which make
    // it while this thread goes on (KernelDevice::makeQueuedStorage takes it back); the
    // first use waits for it.
    void makeStorageSoon();
    // Whether the owner's texture has its storage (false for one still reserved, or none).
    bool storageMade();
    // Writes a held-back fill into the owner's texture; nothing when none is held.
    void materialise();
    // The texture a draw writes into: the owner's while the array is in step with it,
    // as shownTexture, but a held-back fill stays held (prepareOutput settles it).
    GpuOps::GpuTexture* outputTexture();
    // Before a draw into this array over region: what upload does, except that when
    // the draw writes every texel of region (no write mask, no discarding program), a
    // held-back fill stays held outside the bounding box of what draws have reached;
    // only the part of that box no draw has written is filled.
    void prepareOutput(const Rect& region, bool writesWholeRegion);
    // Whether the storage shown holds one value throughout because of a held-back fill,
    // and which.
    bool holdsConstant(float* value);
    // While on, a held-back fill of the owner stays held exactly as it is: draws and
    // rectangle fills write the texture as they are and passes read it as it is, and
    // heldDrawn does not grow, so what they write outside heldDrawn is the caller's
    // scratch, which the held value replaces when the fill is written (materialise).
    // The caller turns it off before the draws whose values the array is to keep, and
    // writes again, before anyone else reads the array, whatever its scratch overwrote
    // inside heldDrawn. Without a held-back fill it changes nothing.
    void setWorkingStorage(bool on);
    // Whether the owner holds a held-back fill in working storage just now.
    bool heldAsWorkingStorage();
    // Before a pass that samples this array binds its program: what upload does, except
    // that a held-back fill stays held when the kernel has a texture of its value to
    // show instead (sampledTexture), or when the pass reads each texel at its own pixel
    // only (ownPixelRegion: the pass's region, else null) and only where draws wrote,
    // or reads only what draws wrote (drawnOnly).
    void prepareSampled(const Rect* ownPixelRegion = nullptr, bool drawnOnly = false);
    // The texture a pass samples: that texture of one value while the fill is held,
    // else shownTexture.
    GpuOps::GpuTexture* sampledTexture();

private:
    // On the owner: its own texture takes the contents it shows (showContentsOf).
    void settleBorrowed();
    // Before any write of this array's storage: what it shows and what shows it are
    // settled.
    void beforeWrite();
};

// Bytes of width x height elements of elementBytes each; 0 when a side is negative
// or the size, rounded up to a multiple of 16, does not fit in size_t.
size_t hostBytesFor(int width, int height, int elementBytes);
// Host bytes per element of an ArrayFormat code.
int elementBytesOf(int format);
