// The one object behind every export: parameters, the copy of them that processing
// reads, the debug table, the brush event queue, the input image and every per-image
// GPU array, the placeholders, shaders and queues that do the work, and the state of
// the brush stroke in progress.
//
// Threads: the brush entry points (brushAddToMask, brushApplyMask, brushClearMask)
// may run on any thread; they read only hasInput and touch only brushQueue. Every
// other operation and field belongs to the processing thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/rect.h"
#include "processor/brush_queue.h"
#include "processor/edit_regions.h"
#include "processor/parameters.h"
#include "processor/pass_batching.h"
#include "processor/render_cache.h"
#include "processor/stroke_state.h"

class Array;
class ArrayStack;
class DecompositionState;
class GpuKernel;
class Queue;
class Shader;
class WaveletTransform;

class Processor {
public:
    static const int DebugEntries = 20;
    // The luminous efficacy a Radiance file without an EXPOSURE line is read with; the
    // stonits of a float input from memory.
    static constexpr float RadianceEfficacy = 179.0f;

    // What the input array holds: Radiance RGBE bytes, 8-bit colour, or 4 floats a
    // pixel (R, G, B, 1) from SetInputHDRImage.
    enum InputKind { RadianceInput, LdrInput, FloatInput };
    static const int MaxBands = PassBatching::MaxTerms;  // room of the band-weight list


    // --- parameters ---------------------------------------------------------------
    Parameters live;      // written by the parameter setters
    Parameters settings;  // copied from live at the start of every process()
    DebugEntry debug[DebugEntries];

    // --- brush event queue ----------------------------------------------------------
    BrushQueue brushQueue;
    std::atomic<bool> hasInput{false};  // set with the first input, never cleared
    unsigned long long brushEventsRun = 0;  // events taken out of the queue and carried out (processing thread)

    // --- input ------------------------------------------------------------------------
    Array* inputImage = nullptr;  // Rgba8 (Radiance RGBE bytes, 8-bit colour) or Float32x4 (floats)
    InputKind inputKind = RadianceInput;
    float stonits = 0.0f;         // 179 / exposure of the last Radiance file; 179 for floats

    // --- GPU objects --------------------------------------------------------------------
    GpuKernel* kernel = nullptr;  // set by initGpuObjects
    Array* outputImage = nullptr;  // Rgba8
    Array* outputFloat = nullptr;  // Float32x4, made at the first float output of an input size
    Array* renderTarget = nullptr;  // what the output programs write: outputImage or outputFloat
    // 1 / the normalisation's stretch: log10 units of the input per unit of normalised log
    // luminance (0 for an image of one luminance, which has none).
    float sceneLogScale = 0.0f;
    float lumScale = 0.0f;         // display scale (uniform lumScale)
    float lumMin = 0.0f;           // display offset (uniform lumMin)
    WaveletTransform* waveletTransform = nullptr;
    // What of the decomposition and the bands is made (decomposition_state.h): ask it
    // before reading the transform or a band.
    DecompositionState* decomposition = nullptr;
    Array* alphaMap = nullptr;
    Array* committedAlphaMap = nullptr;
    ArrayStack* bands = nullptr;            // band j, 0 the finest, the last the residual
    ArrayStack* currentScales = nullptr;    // per-band scales now in effect
    ArrayStack* committedScales = nullptr;  // per-band scales at the last commit
    ArrayStack* effectiveScales = nullptr;  // scales produced by the compression pass
    Array* originalAverage = nullptr;
    Array* resultLuminance = nullptr;  // the edited normalised log luminance
    Array* redRatio = nullptr;
    Array* greenRatio = nullptr;
    Array* blueRatio = nullptr;
    Array* logLuminance = nullptr;     // the input's normalised log luminance
    Array* resultSpare = nullptr;
    Array* originalAverageSpare = nullptr;
    Array* brushMask = nullptr;
    Array* brushMaskSpare = nullptr;
    int bandCount = 0;  // arrays per ArrayStack, the residual included
    // The storage of every per-image float array of the current image (16-bit floats, or
    // 32-bit): taken from the parameters when an input is adopted, and passed down to the
    // stacks and the transform.
    bool halfStorage = true;

    // --- placeholders and programs ------------------------------------------------------
    // The placeholders: aliases the shared queues and programs read and write, pointed
    // at the arrays of each pass. Their meaning changes with the program, so every use
    // names them for what they hold there (e.g. `Array* const term = in1;`,
    // `float& logMin = uniformA;`), after the program's own sampler and uniform names.
    Array* in0 = nullptr;
    Array* in1 = nullptr;
    Array* in2 = nullptr;
    Array* in3 = nullptr;
    Array* in4 = nullptr;
    Array* out0 = nullptr;
    Array* out1 = nullptr;
    Array* out2 = nullptr;
    float uniformA = 0.0f;
    float uniformB = 0.0f;
    float uniformC = 0.0f;

    Shader* hdrInputShader = nullptr;
    Shader* ldrInputShader = nullptr;
    Shader* floatInputShader = nullptr;
    Shader* compressionShader = nullptr;
    Shader* brushPaintShader = nullptr;
    Shader* brushEraseShader = nullptr;
    Shader* scaleAddShader = nullptr;
    Shader* scaleRestoreShader = nullptr;
    Shader* alphaMapShader = nullptr;
    Shader* colorOutputShader = nullptr;
    Shader* grayOutputShader = nullptr;
    Shader* colorOutlineShader = nullptr;
    Shader* grayOutlineShader = nullptr;
    Shader* maskViewShader = nullptr;
    Shader* sceneShaders[3] = {};  // by InputKind

    Queue* normalizeQueue = nullptr;
    Queue* multiplyQueue = nullptr;
    Queue* multiplyAddQueue = nullptr;
    Queue* copyQueue = nullptr;
    // --- batched passes (band_sums.cpp, scale_programs.cpp) ------------------------------
    PassBatching batching;

    // --- what the edits touched: the regions an apply and an output redraw -------------------
    EditRegions editRegions{{&brushMask, &resultLuminance, {&bands, &currentScales, &committedScales}}};
    // Rebuilds of the decomposition for a changed halo scale (saved edit states hold
    // none of it and are restored only while this is what it was at their saving).
    unsigned long long decompositionRebuilds = 0;

    // --- what the last output drew, and so what the next may reuse ----------------------------
    RenderCache renderCache;

    // --- the brush stroke in progress and the last apply ------------------------------
    StrokeState stroke;

    Processor();
    // Gives back what this Processor owns (stacks, transform, per-image arrays). The
    // library's one instance is never destroyed; tests make and drop their own.
    ~Processor();
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // --- parameter access by numeric code (no GPU, no lock) ------------------------------
    void setFloatParam(int code, float value);
    float getFloatParam(int code) const;
    void setIntParam(int code, int value);
    int getIntParam(int code) const;
    const char* debugVarName(int code) const;

    int imageWidth() const;
    int imageHeight() const;

    // --- brush entry points, any thread (brush_entry.cpp) ----------------------------
    // Each returns whether an event was queued.
    bool brushAddToMask(int mode, float x, float y, float radius, float softness, float intensity);
    bool brushApplyMask(int mode);
    bool brushClearMask(int code);

    bool pushStroke(int mode, float x, float y, float radius, float softness, float intensity) {
        return brushQueue.pushStroke(mode, x, y, radius, softness, intensity);
    }
    bool pushEvent(int kind, int code) { return brushQueue.pushEvent(kind, code); }
    bool popEvent(BrushEvent& out) { return brushQueue.popEvent(out); }
    void clearQueue() { brushQueue.clearQueue(); }

    // --- input (input.cpp) -----------------------------------------------------------------
    // False when the file cannot be read or is refused; nothing changes then.
    bool loadHdrImage(const char* path);
    // Returns whether the input was taken; a refused one changes nothing.
    bool setLdrImage(const void* pixels, int width, int height);
    // Floats of channels (3 or 4) components a pixel; the same rule.
    bool setHdrImage(const float* pixels, int channels, int width, int height);
    // Reads the file into a new array, or, when it can take the place of current (same
    // size, nothing else to make), into the 8-bit output's array, which then becomes the
    // input's and current the output's. Returns the array to use or null; on null,
    // current and its contents are untouched (and the output is drawn again).
    Array* readRadianceImage(const char* path, Array* current, GpuKernel* kernel, float* outStonits);
    // readRadianceImage's band of decoded rows (about 4 MB), kept at the largest band so
    // far for the next file, so that its memory is faulted in once; and the most bands
    // it holds at once while a decode runs beside the making of storage.
    std::unique_ptr<uint8_t[]> radianceRows;
    size_t radianceRowsBytes = 0;
    static constexpr int RadianceBandSlots = 4;
    void decomposeInput(InputKind kind);

    // --- reconstruction, commit and discard (reconstruct.cpp) --------------------------------
    void reconstruct();
    // The plain reconstruction within region only (the compression one everywhere).
    void reconstructWithin(const Rect& region);
    // start plus the n terms band[j] * (scale[j] - 1), added in that order, within r,
    // into target; spare is the second buffer the sum alternates with. Batched when
    // batching is enabled and the device agrees (band_sums.cpp).
    void sumBands(Array* const* band, Array* const* scale, int n, const Rect& r, Array* start, Array* target,
                  Array* spare);
    void sumBandsChain(Array* const* band, Array* const* scale, int n, const Rect& r, Array* start, Array* target,
                       Array* spare);
    void sumBandsBatched(Array* const* band, Array* const* scale, int n, const Rect& r, Array* start,
                         Array* target, Array* spare);
    // Terms one band-sum pass takes: the fragment texture units, one kept for the
    // partial sum, two a term; at most MaxBands.
    int sumTermsPerPass() const;
    Shader* bandSumShader(int terms, bool fromPartial);
    // Once per Processor: the chain and the batched sum of a small stack of wide-range
    // values, compared bit for bit, in the storage of the current image. Sets and
    // returns batching.sumCheck[halfStorage] > 0.
    bool batchedSumsAgree();
    // The scale-add (restore: scale-restore) program over r for each listed band, from
    // the committed scales into the current ones; factors[k] is band k's scale factor
    // (add only; restore reads uniformA). Up to four bands a pass when batching.
    void runScalePrograms(bool restore, const int* bandIndex, const float* factors, int count, const Rect& r);
    Shader* batchedScaleShader(bool restore, int outputs);
    void commitEdits();
    void discardEdits();

    // --- brush painting (brush_paint.cpp) ----------------------------------------------------
    void drawStrokePoint(const BrushEvent& event);

    // --- processing step and apply (apply.cpp) -----------------------------------------------
    unsigned char process();
    bool runBrushEvents();
    void applyMask(int mode);
    // The edge-exponent map from the committed one and the mask under the halo scale.
    void rebuildAlphaMap();
    // Fills weights[0 .. count-1] for the band-size range [a, b]; the last is 0.
    static void bandWeights(int count, float a, float b, float* weights);

    // --- output (output.cpp) ----------------------------------------------------------------
    // 8-bit renderings, 4 bytes a pixel.
    void renderColor(void* destination);
    void renderGray(void* destination);
    // The same renderings as 4 floats a pixel in [0, 1], before 8-bit quantisation; R, G,
    // B, 1 for Radiance and float inputs, the input's order for an 8-bit one.
    void renderColorFloat(float* destination);
    void renderGrayFloat(float* destination);
    // The edited scene-referred image, 4 floats a pixel: the input's RGB times the ratio of
    // its edited to its original linear luminance, in the input's units and order.
    void renderScene(float* destination);
    // Runs shader into target unless it already holds what the program would draw, then
    // copies target into destination. reads: what the program samples besides the
    // result (null entries for none).
    void renderInto(Shader* shader, Array* const (&reads)[4], Array* target, void* destination);
    // The output shader of a colour (or grey) rendering under the current view flags.
    Shader* viewShader(bool colour) const;
    // That shader's rendering into outputImage (floats: outputFloat), copied into
    // destination; false when nothing was written.
    bool renderView(bool colour, bool floats, void* destination);
    // Into outputFloat, then clamped and put in R, G, B order.
    void renderViewFloat(bool colour, float* destination);
    // outputFloat at the input's size, made when missing.
    Array* floatTarget();

    // --- per-image state and GPU objects (gpu_objects.cpp) -----------------------------------
    // Brings the device up once (InitLibrary); later calls give the first result.
    static bool initDevice();
    // Creates the kernel objects once; false when no usable device exists.
    bool initGpuObjects();
    // Makes the arrays, stacks and transform for an input of w x h in that storage
    // (16-bit floats when half), every allocation checked, while the previous image's
    // are still there; then releases those. When any cannot be made, everything made is
    // given back and the previous objects stay: false. The peak is both sets at once.
    // Unless announce is false, one line says so (announceSizedObjects).
    bool makeSizedObjects(int w, int h, bool half, bool announce = true);
    // The line for objects made for a new size: "Processor::reinitData(): ...".
    void announceSizedObjects() const;
    // Gives back the arrays, stacks and transform makeSizedObjects made (the state before
    // the first input).
    void releaseSizedObjects();
    // Whether the objects of the current image serve an input of w x h in the storage
    // the parameters ask for now.
    bool sizedObjectsFit(int w, int h) const;
    // Bytes of device and host memory an input of this size, storage and kind needs:
    // its array, the sized arrays, stacks and transform, as the device layer counts
    // texture storage. With 16-bit storage 121.5 bytes a pixel at 640 x 480, 145.5 at
    // 12 and 24 megapixels, 153.5 at 100 megapixels (it grows with the number of
    // bands); with 32-bit storage 227, 275 and 291.
    static uint64_t inputBytesEstimate(int width, int height, bool half, InputKind kind);
    // Bytes this process can still allocate: the address-space limit less what is
    // mapped, and the system's free memory and swap, whichever is less (the largest
    // value when neither can be read).
    static uint64_t availableBytes();
    // What must stay available beside an input's arrays for the driver's own
    // allocations while it draws (an eighth of the estimate, at least 96 MB): the
    // driver does not survive running out of memory.
    static uint64_t drawingHeadroomBytes(uint64_t estimate);
    // False, with one line giving the estimate and what is available, when this
    // process plainly cannot hold an input of this size (and the headroom).
    bool memoryAccepted(const char* op, int width, int height, InputKind kind);

    // L = floor(log2(min(width, height)) + 0.5); bandCount = L - 1; the transform gets L - 2.
    static int pyramidExponent(int width, int height);
    // The bands of an input of that size, the residual included (L - 1); 0 for a side
    // below the input limit.
    static int bandCountFor(int width, int height);
    // Whether the device layer is initialised and the kernel objects exist.
    bool deviceReady() const;
    // False, with one line naming operation and the reason, when the calling thread
    // cannot make GPU calls: another thread holds the context, or this process is a
    // fork() child of the one that made it. Every entry point that draws asks first.
    bool deviceUsableHere(const char* operation) const;
};
