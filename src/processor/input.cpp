// Image input: a Radiance file, a float block or an 8-bit block becomes the input array, then its
// luminance, colour ratios and normalised log luminance, with every edit reset; its
// decomposition is made when an edit first needs it.
//
// An input is checked completely before anything of the current state is released: a
// refused or unreadable input leaves the previous image, its edits and its queued
// events exactly as they were.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "imageio/rgbe_reader.h"
#include "kernel/allocation_check.h"
#include "kernel/array.h"
#include "kernel/device.h"
#include "kernel/kernel.h"
#include "kernel/queue.h"
#include "kernel/shader.h"
#include "lumabrush.h"
#include "messages/message_sink.h"
#include "multiscale/pyramid.h"
#include "multiscale/wavelet_transform.h"
#include "processor/decomposition_state.h"
#include "processor/float_pixels.h"
#include "processor/processor.h"
#include "processor/radiance_bands.h"

namespace {

void report(const char* operation, const char* what) {
    MessageSink::writef(MessageSink::Diagnostic, "Processor::%s(): %s\n", operation, what);
}

// The same for a file: the line names it.
void reportFile(const char* operation, const char* path, const char* what) {
    MessageSink::writef(MessageSink::Diagnostic, "Processor::%s(): %s: %s\n", operation, path, what);
}

// One diagnostic line and false for a size the pipeline cannot take; the line names
// the file it came from, if any.
bool sizeAccepted(const char* operation, int width, int height, const char* path = nullptr) {
    const char* reason = nullptr;
    const int maxSide = KernelDevice::maxArraySide();
    if (width <= 0 || height <= 0)
        reason = "width and height must be above 0";
    else if (width < LUMABRUSH_MIN_SIDE || height < LUMABRUSH_MIN_SIDE)
        reason = "the shorter side is below 6 pixels";
    else if (width > maxSide || height > maxSide)
        reason = "a side exceeds the device's maximum texture size";
    else if (int64_t(width) * height > LUMABRUSH_MAX_PIXELS)
        reason = "more than LUMABRUSH_MAX_PIXELS pixels";
    if (!reason) return true;
    MessageSink::writef(MessageSink::Diagnostic, "Processor::%s(): %s%s%dx%d input refused: %s\n", operation,
                        path ? path : "", path ? ": " : "", width, height, reason);
    return false;
}

// Closes the reader and the file on every way out.
class RadianceFile {
public:
    explicit RadianceFile(const char* path) : file(openRgbeFile(path)) {}
    ~RadianceFile() {
        if (file) {
            endRgbeRead();
            std::fclose(file);
        }
    }
    RadianceFile(const RadianceFile&) = delete;
    RadianceFile& operator=(const RadianceFile&) = delete;
    FILE* file;
};

// Whether array can take an input of this size and storage format in place.
bool reusable(Array* array, int width, int height, int format) {
    auto* gpuArray = dynamic_cast<GpuArray*>(array);
    return gpuArray && gpuArray->width == width && gpuArray->height == height && gpuArray->format() == format;
}

// The line for an input whose arrays of its size could not all be made.
void refuseSizedObjects(const char* op, int w, int h, bool half, Processor::InputKind kind) {
    MessageSink::writef(MessageSink::Diagnostic,
                        "Processor::%s(): %dx%d input refused: out of memory (its arrays could not all be made "
                        "with room left to draw; it needs about %llu MB at %d-bit storage)\n",
                        op, w, h, static_cast<unsigned long long>(Processor::inputBytesEstimate(w, h, half, kind) >> 20),
                        half ? 16 : 32);
}

// The arrays the first rendering of image draws into that have no storage yet, in the
// order it draws them: image's own (the input is uploaded into it), the input programs'
// outputs, the normalisation's and the 8-bit output. (The result shows the
// normalisation's output until an edit writes it.)
std::vector<GpuArray*> firstRenderingStorage(Processor& p, Array* image) {
    std::vector<GpuArray*> arrays;
    for (Array* a : {image, p.redRatio, p.greenRatio, p.blueRatio, p.resultSpare, p.logLuminance, p.outputImage}) {
        auto* gpuArray = dynamic_cast<GpuArray*>(a);
        if (gpuArray && gpuArray->width == image->width && gpuArray->height == image->height &&
            !gpuArray->storageMade())
            arrays.push_back(gpuArray);
    }
    return arrays;
}

// Queues the scratch of the normalisation's reductions over a w x h input: the range of
// the log luminance, then the mean of its normalised values.
void queueReductionScratch(Processor& p, int w, int h) {
    if (auto* logIn = dynamic_cast<GpuArray*>(p.resultSpare); logIn && logIn->width == w && logIn->height == h)
        KernelDevice::prepareReduction(ReduceMin, w, h, logIn->format());
    if (auto* normal = dynamic_cast<GpuArray*>(p.logLuminance); normal && normal->width == w && normal->height == h)
        KernelDevice::prepareReduction(ReduceSum, w, h, normal->format());
}

// Takes image as the input: the objects for its size and storage when those changed
// (made before anything of the previous image is released), the flag and the
// decomposition. When they cannot all be made, image is given back (unless it is the
// current input array, which the caller then has not touched), one line says so, and
// everything stays as it was; false.
bool adoptInput(Processor& p, Array* image, Processor::InputKind kind, const char* op) {
    const int w = image->width;
    const int h = image->height;
    if (!p.sizedObjectsFit(w, h)) {
        const bool half = !p.live.storage32Bit;
        if (!p.makeSizedObjects(w, h, half)) {
            if (image != p.inputImage) p.kernel->removeArray(image);
            refuseSizedObjects(op, w, h, half, kind);
            return false;
        }
        p.halfStorage = half;
        // The new arrays the first rendering draws into, and its reductions' scratch,
        // are queued for the storage workers: the first draws take back or wait for only
        // what they need.
        for (GpuArray* a : firstRenderingStorage(p, image)) a->makeStorageSoon();
        queueReductionScratch(p, w, h);
    }
    if (p.inputImage && image != p.inputImage) p.kernel->removeArray(p.inputImage);
    p.bandCount = Processor::bandCountFor(w, h);
    p.inputImage = image;
    p.inputKind = kind;
    p.hasInput.store(true, std::memory_order_release);
    p.decomposeInput(kind);
    return true;
}

}  // namespace

uint64_t Processor::availableBytes() {
    uint64_t available = UINT64_MAX;
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        unsigned long long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        const uint64_t mapped = uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE));
        const uint64_t cap = uint64_t(limit.rlim_cur);
        available = cap > mapped ? cap - mapped : 0;
    }
    if (FILE* f = std::fopen("/proc/meminfo", "r")) {
        char key[64];
        unsigned long long kb = 0;
        uint64_t free = 0;
        int found = 0;
        while (std::fscanf(f, "%63s %llu kB", key, &kb) == 2) {
            if (std::strcmp(key, "MemAvailable:") == 0 || std::strcmp(key, "SwapFree:") == 0) {
                free += uint64_t(kb) << 10;
                ++found;
            }
        }
        std::fclose(f);
        if (found == 2 && free < available) available = free;
    }
    return available;
}

uint64_t Processor::drawingHeadroomBytes(uint64_t estimate) {
    const uint64_t least = uint64_t(96) << 20;
    return estimate / 8 > least ? estimate / 8 : least;
}

namespace {

}  // namespace

static_assert(Processor::RadianceEfficacy == kRgbeLuminousEfficacy, "one luminous efficacy for files and memory");

Array* Processor::readRadianceImage(const char* path, Array* current, GpuKernel* owner, float* outStonits) {
    static const char* const op = "readRadianceImage";
    RadianceFile input(path);
    // The reader says why it refuses a file; the tools print the same reason.
    if (!input.file || beginRgbeRead(input.file) != 0) {
        reportFile(op, path, rgbeFailureReason());
        return nullptr;
    }
    RgbeHeader header;
    float scale = 0.0f;
    if (readRgbeHeader(&header) != 0 || checkRgbeHeader(&header, &scale) != 0) {
        reportFile(op, path, rgbeFailureReason());
        return nullptr;
    }
    const int w = header.width;
    const int h = header.height;
    if (!sizeAccepted(op, w, h, path) || !memoryAccepted(op, w, h, RadianceInput)) return nullptr;

    // A cold start: with no image to keep, the arrays of this size are made now, so that
    // the storage of those the first rendering uses can be made while the file decodes.
    // Made for nothing when the decode fails, they are given back then.
    bool madeSized = false;
    const bool halfBefore = halfStorage;
    if (!hasInput.load() && !sizedObjectsFit(w, h)) {
        const bool half = !live.storage32Bit;
        if (!makeSizedObjects(w, h, half, false)) {
            refuseSizedObjects("loadHdrImage", w, h, half, RadianceInput);
            return nullptr;
        }
        halfStorage = half;
        madeSized = true;
    }
    auto fail = [&](Array* image, bool inPlace, const char* why) -> Array* {
        if (image && !inPlace) owner->removeArray(image);
        if (madeSized) {
            releaseSizedObjects();
            halfStorage = halfBefore;
        }
        reportFile(op, path, why);
        return nullptr;
    };

    // Decoded a band of rows at a time straight into an array that holds nothing that
    // cannot be made again: a new one, or in place of the current input (nothing else to
    // make for it) the 8-bit output's, whose rendering the next output draws again (the
    // render cache sees its contents changed). So a failure leaves the current pixels
    // untouched, and no host copy of the whole image is made.
    const bool inPlace = reusable(current, w, h, Rgba8) && sizedObjectsFit(w, h) && reusable(outputImage, w, h, Rgba8);
    const int bandRows = std::max(1, std::min(h, (1 << 20) / w));  // 4 MB or one row
    const size_t bandBytes = size_t(bandRows) * size_t(w) * 4;
    if (radianceRowsBytes < bandBytes) {
        radianceRows.reset();
        radianceRowsBytes = 0;
        // Not zero-filled: the decoder writes every byte of the rows it gives or fails.
        uint8_t* buffer = AllocationCheck::failNow() ? nullptr : new (std::nothrow) uint8_t[bandBytes];
        if (!buffer) {
            AllocationCheck::noteFailure();
            return fail(nullptr, inPlace, "out of memory");
        }
        radianceRows.reset(buffer);
        radianceRowsBytes = bandBytes;
    }
    Array* image = inPlace ? outputImage : owner->createImageArray(w, h);
    if (!image) return fail(nullptr, inPlace, "out of memory (the input's array could not be made)");

    // With storage to make for the first rendering (the driver zero-fills it page by
    // page on this thread), the rows decode on a thread of their own meanwhile, into a
    // ring of up to RadianceBandSlots bands (the kept one and buffers of this input's
    // own). The storage, in the order the rendering uses it, is queued for the device's
    // storage workers; this thread takes the queued storage itself whenever no band
    // waits to be uploaded (what is left is taken back, if no worker has started it, at
    // its first use). Without, there is nothing to overlap: the bands decode here, one
    // at a time.
    const std::vector<GpuArray*> storage = firstRenderingStorage(*this, image);
    const int bands = (h + bandRows - 1) / bandRows;
    uint8_t* slots[RadianceBandSlots] = {radianceRows.get()};
    int slotCount = 1;
    std::unique_ptr<uint8_t[]> moreRows;
    const int wanted = storage.empty() ? 1 : std::min(bands, RadianceBandSlots);
    if (wanted > 1) {
        // Only a speed-up: with fewer buffers the decode waits for uploads sooner.
        moreRows.reset(new (std::nothrow) uint8_t[size_t(wanted - 1) * bandBytes]);
        if (moreRows)
            for (; slotCount < wanted; ++slotCount) slots[slotCount] = moreRows.get() + size_t(slotCount - 1) * bandBytes;
    }
    for (GpuArray* a : storage) a->makeStorageSoon();
    RadianceBands decode(header, bandRows, slots, slotCount, !storage.empty());
    // Meanwhile this thread also has the driver generate the input program's machine
    // code for these formats (a process's first draw of it takes milliseconds), instead
    // of at its first draw: at once when the ring holds every band (the decode never
    // waits for this thread), otherwise once no storage is left to take (the bands
    // wait for the image's storage, which this thread helps make first).
    bool warmed = storage.empty();
    if (!warmed && bands <= slotCount) {
        warmed = true;
        hdrInputShader->warmUp();
    }
    for (int b = 0; b < bands; ++b) {
        while (!decode.nextReady()) {
            if (KernelDevice::makeQueuedStorage()) continue;
            if (warmed) break;
            warmed = true;
            hdrInputShader->warmUp();
        }
        const uint8_t* rows = decode.take();
        if (!rows) return fail(image, inPlace, rgbeFailureReason());
        const int y = b * bandRows;
        if (!image->writeRows(rows, y, std::min(bandRows, h - y))) return fail(image, inPlace, "out of memory");
        decode.release();
    }
    // And the scratch of the normalisation's reductions, which the workers make while
    // the input programs run.
    if (!storage.empty()) queueReductionScratch(*this, w, h);
    if (inPlace) {
        outputImage = current;
        inputImage = image;
    }
    if (madeSized) announceSizedObjects();  // as when the input is taken
    *outStonits = scale;
    return image;
}

bool Processor::memoryAccepted(const char* op, int width, int height, InputKind kind) {
    if (sizedObjectsFit(width, height)) return true;
    const bool half = !live.storage32Bit;
    const uint64_t needed = inputBytesEstimate(width, height, half, kind);
    const uint64_t available = availableBytes();
    if (needed + drawingHeadroomBytes(needed) <= available) return true;
    MessageSink::writef(MessageSink::Diagnostic,
                        "Processor::%s(): %dx%d input refused: out of memory (it needs about %llu MB at %d-bit storage "
                        "and %llu MB more to draw; about %llu MB are available)\n",
                        op, width, height, static_cast<unsigned long long>(needed >> 20), half ? 16 : 32,
                        static_cast<unsigned long long>(drawingHeadroomBytes(needed) >> 20),
                        static_cast<unsigned long long>(available >> 20));
    return false;
}

bool Processor::loadHdrImage(const char* path) {
    if (!path) {
        report("loadHdrImage", "null path");
        return false;
    }
    if (!deviceUsableHere("loadHdrImage")) return false;
    if (!initGpuObjects()) {
        report("loadHdrImage", "no GPU device");
        return false;
    }
    float fileStonits = 0.0f;
    Array* image = readRadianceImage(path, inputImage, kernel, &fileStonits);
    if (!image) return false;

    const float previousStonits = stonits;
    stonits = fileStonits;
    if (!adoptInput(*this, image, RadianceInput, "loadHdrImage")) {
        stonits = previousStonits;
        return false;
    }
    MessageSink::writef(MessageSink::Info, "radiance image stonits value: %.3f\n", stonits);
    return true;
}

bool Processor::setLdrImage(const void* pixels, int width, int height) {
    if (!pixels) {
        report("setLdrImage", "null pixels");
        return false;
    }
    if (!deviceUsableHere("setLdrImage")) return false;
    if (!initGpuObjects()) {
        report("setLdrImage", "no GPU device");
        return false;
    }
    if (!sizeAccepted("setLdrImage", width, height) || !memoryAccepted("setLdrImage", width, height, LdrInput))
        return false;

    // Straight from the caller's pixels into the texture. In place only when nothing
    // else must be made for the input (see readRadianceImage).
    const bool inPlace = reusable(inputImage, width, height, Rgba8) && sizedObjectsFit(width, height);
    Array* image = inPlace ? inputImage : kernel->createImageArray(width, height);
    if (!image || !image->writeRows(pixels, 0, height)) {
        if (image && !inPlace) kernel->removeArray(image);
        report("setLdrImage", inPlace ? "out of memory" : "out of memory (the input's array could not be made)");
        return false;
    }
    return adoptInput(*this, image, LdrInput, "setLdrImage");
}

bool Processor::setHdrImage(const float* pixels, int channels, int width, int height) {
    static const char* const op = "setHdrImage";
    if (!pixels) {
        report(op, "null pixels");
        return false;
    }
    if (channels != 3 && channels != 4) {
        report(op, "unknown format");
        return false;
    }
    if (!deviceUsableHere(op)) return false;
    if (!initGpuObjects()) {
        report(op, "no GPU device");
        return false;
    }
    if (!sizeAccepted(op, width, height) || !memoryAccepted(op, width, height, FloatInput)) return false;

    // The rule for the components is applied while copying, a band of rows at a time
    // through a small buffer straight into the texture (no host copy of the whole
    // image). Nothing after the buffer is made can fail, so the copy may go straight
    // into a reused array when nothing else must be made for the input.
    const bool inPlace = reusable(inputImage, width, height, Float32x4) && sizedObjectsFit(width, height);
    Array* image = inPlace ? inputImage : kernel->createArray4(width, height, false);
    const int bandRows = std::max(1, std::min(height, (1 << 18) / width));  // 4 MB or one row
    const size_t bandFloats = size_t(bandRows) * size_t(width) * 4;
    std::unique_ptr<float[]> band(
        !image || AllocationCheck::failNow() ? nullptr : new (std::nothrow) float[bandFloats]);
    if (!band) {
        if (image) AllocationCheck::noteFailure();
        if (image && !inPlace) kernel->removeArray(image);
        report(op, inPlace ? "out of memory" : "out of memory (the input's array could not be made)");
        return false;
    }
    const size_t count = size_t(width) * size_t(height);
    const float largest = largestFiniteComponent(pixels, channels, count);
    FloatPixelCounts replaced;
    for (int y = 0; y < height; y += bandRows) {
        const int rows = std::min(bandRows, height - y);
        const FloatPixelCounts part =
            copyFloatPixels(pixels + size_t(y) * width * channels, channels, size_t(rows) * width, largest, band.get());
        replaced.negative += part.negative;
        replaced.nan += part.nan;
        replaced.infinite += part.infinite;
        image->writeRows(band.get(), y, rows);
    }
    if (replaced.replaced() > 0) {
        MessageSink::writef(MessageSink::Diagnostic,
                            "Processor::setHdrImage(): %zu of %zu components replaced: %zu negative, %zu NaN, %zu infinite\n",
                     replaced.replaced(), count * 3, replaced.negative, replaced.nan, replaced.infinite);
        
    }
    const float previousStonits = stonits;
    stonits = RadianceEfficacy;
    if (!adoptInput(*this, image, FloatInput, op)) {
        stonits = previousStonits;
        return false;
    }
    return true;
}

void Processor::decomposeInput(InputKind kind) {
    if (!inputImage || !deviceReady()) return;
    clearQueue();

    // The input programs write the log luminance, log10(max(luminance, 1e-6)), into
    // resultSpare, and the colour ratios.
    Shader* convert = kind == LdrInput ? ldrInputShader : kind == FloatInput ? floatInputShader : hdrInputShader;
    convert->setFullRegion();
    convert->run();

    // Normalise to [log10(1), log10(200)]. An image of one luminance has no range to
    // stretch: every pixel is put at the top, log10(200), as the brightest pixel of
    // any other image would be (white in the grey output, its own hue at full
    // brightness in colour).
    const float m = kernel->reduce(ReduceMin, resultSpare, nullptr);
    const float M = kernel->reduce(ReduceMax, resultSpare, nullptr);
    const float bottom = static_cast<float>(std::log10(1.0));
    const float top = static_cast<float>(std::log10(200.0));
    const float stretch = (top - bottom) / (M - m);
    // normalizeQueue: normalOut = (logIn - logMin) * logStretch + logBase.
    Array* const logIn = in0;
    Array* const normalOut = out0;
    float& logMin = uniformA;
    float& logStretch = uniformB;
    float& logBase = uniformC;
    logIn->alias(resultSpare);
    normalOut->alias(logLuminance);
    // The result showed the previous input's normalised log luminance: it gets this one's.
    static_cast<GpuArray*>(resultLuminance)->dropShown();
    if (M > m && std::isfinite(stretch)) {
        logMin = m;
        logStretch = stretch;
        logBase = bottom;
    } else {
        logMin = std::isfinite(m) ? m : 0.0f;
        logStretch = 0.0f;
        logBase = top;
    }
    sceneLogScale = logStretch > 0.0f ? 1.0f / logStretch : 0.0f;
    normalizeQueue->setFullRegion();
    normalizeQueue->execute();
    // With every scale 1 the result is the normalised log luminance itself: it shows
    // that array until the first edit writes it, and its own storage is made then.
    if (!static_cast<GpuArray*>(resultLuminance)->showContentsOf(logLuminance)) logLuminance->copyTo(resultLuminance);

    currentScales->fill(1.0f);
    committedScales->fill(1.0f);
    effectiveScales->fill(1.0f);

    // The decomposition and the bands are made when an edit first reads them.
    decomposition->inputChanged();

    const double pixels = double(inputImage->width) * double(inputImage->height);
    const float mean = static_cast<float>(std::pow(10.0, kernel->reduce(ReduceSum, logLuminance, nullptr) / pixels));
    live.meanLuminance = mean;
    settings.meanLuminance = mean;

    // Every new input starts from the unedited image, its edge exponents included.
    alphaMap->fill(DefaultEdgeExponent);
    committedAlphaMap->fill(DefaultEdgeExponent);
    // Every scale stack and both exponent maps were just set to their committed values;
    // a commit and a discard would only copy equal values. What they reset besides is
    // reset here: no stroke in progress, no apply to repeat, an empty mask.
    stroke.reset();
    brushMask->fill(0.0f);

    editRegions.reset();
    renderCache.invalidate();
    // The normalisation wrote the result of every scale 1; compression mode makes it
    // through its own chain.
    const Rect whole = Rect::whole(resultLuminance->width, resultLuminance->height);
    if (settings.brush.compressionMode) {
        reconstructWithin(whole);
    } else {
        editRegions.resultRedrawing(whole);
        editRegions.resultWritten();
    }
    editRegions.trust();
}
