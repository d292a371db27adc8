/*
 * lumabrush — local, brush-driven contrast editing of photographs on the GPU.
 *
 * The library holds one image at a time. A host initialises it once, hands it an
 * image, paints soft masks with a brush, raises or lowers the contrast of a chosen
 * range of detail sizes under the mask, commits or discards, and reads back an
 * 8-bit or float rendering. Everything passes through the functions below; every
 * argument is a 32-bit integer, a 32-bit float or a pointer, options are numeric
 * codes, and no exception ever leaves the library.
 *
 * Calling order
 *   1. InitLibrary()                         on the processing thread (below). Optional:
 *      without it the first input call initialises the device on its own thread, which
 *      then is the processing thread.
 *   2. One input: LoadInputHDR(), SetInputHDRImage() or SetInputLDRImage(). Each new
 *      input drops the queued brush events and all edits and starts from the unedited
 *      image.
 *   3. Any number of parameter calls and brush calls. Brush calls only queue
 *      events; parameter changes take effect at the next Process(), which copies
 *      the parameters once at its start.
 *   4. Process()                             carries out the queued events.
 *   5. GetOutput(), as often as wanted; it renders with the parameters copied by
 *      the last Process().
 *
 * Threading
 *   One processing thread owns the OpenGL context: the thread that called InitLibrary()
 *   (or, without it, the first input call). The input calls, Process() and GetOutput()
 *   run on it, one call at a time; called on a thread that does not hold the context
 *   they do nothing but write one diagnostic line saying so (LoadInputHDR() and
 *   SetInputHDRImage() return 0).
 *   On a software renderer (llvmpipe) InitLibrary() also starts up to three threads of
 *   the library's own, each with an OpenGL context that shares the processing thread's
 *   objects, that only make texture storage while the processing thread works; the
 *   environment variable LUMABRUSH_STORAGE_WORKERS sets how many (0: none, at most 8).
 *   BrushAddToMask(), BrushApplyMask() and BrushClearMask() may be called from any
 *   thread at any time, also while Process() runs; they only append to a locked event
 *   queue. SetMessageHandler() may be called from any thread at any time.
 *   The parameter functions (SetFloatParam(), GetFloatParam(), SetIntParam(),
 *   GetIntParam(), GetDebugVarName()) and GetBandCount() need no device and take no lock: call them on the
 *   processing thread, or on another thread only while no input call, Process() or
 *   GetOutput() runs (Process() copies the parameters at its start, GetOutput() reads
 *   that copy).
 *
 * Messages
 *   The library writes one information line to standard output, "radiance image
 *   stonits value: %.3f" for every Radiance file it loads, and diagnostic lines to
 *   standard error (a refused input and why, a device problem, "brush queue full!").
 *   SetMessageHandler() routes all of them to a host function instead.
 *
 * Process lifetime
 *   The library is linked with -z nodelete: dlclose() never unloads it, so the OpenGL
 *   context and the driver's threads, which cannot be torn down safely, are made once
 *   per process; a later dlopen() finds the same library, device and image.
 *   The context does not survive fork(): in a child forked after InitLibrary()
 *   succeeded, InitLibrary() returns 0, and the input calls, Process() and GetOutput()
 *   do nothing but write one line saying so (the brush calls queue as usual; the
 *   parent is unaffected). Start worker processes with spawn (from Python's
 *   multiprocessing, the "spawn" or "forkserver" method), or fork before InitLibrary().
 *
 * Images
 *   Images cross the boundary as one block of width x height pixels, rows packed
 *   without gaps, first row first: 4 bytes a pixel for 8-bit images, 3 or 4 floats for
 *   float inputs, 4 floats for float outputs. For SetInputLDRImage() the bytes of a
 *   pixel are its colour components in any fixed order plus one unused byte; every
 *   output keeps that order. For a Radiance or float input, 8-bit output bytes 0, 1, 2
 *   are blue, green, red, and float outputs are red, green, blue. Output byte 3 is
 *   always 255, a float output's fourth value 1.
 *   Luminance is 0.2126, 0.7152, 0.0722 times the pipeline's first, second and third
 *   component: for an 8-bit input its bytes 0, 1, 2 made linear (to the power 2.2),
 *   for a Radiance or float input blue, green, red.
 *   The input's luminance is taken to log10 and stretched so that its darkest pixel
 *   is 0 and its brightest log10(200). An image of one luminance everywhere has no
 *   range to stretch: all of it is put at the top, log10(200), and renders as the
 *   brightest pixel of any other image would (white in the grey output, its own hue
 *   in colour); FLOAT_MEAN_LUMINANCE then reads about 200 (199.9 in 16-bit storage,
 *   200 to within the rounding of the device's float sum with INT_STORAGE_32BIT: 199.999 to
 *   200.001, depending on the size).
 *
 * Without a device
 *   When InitLibrary() returns 0 (no EGL display or context, a missing extension, a
 *   context that lacks an OpenGL 2.0 entry point, GLSL 3.30, four draw buffers or
 *   drawable storage for one of the texture formats, a built-in program that did not
 *   compile; a diagnostic line says why, naming what is missing) no GPU work is ever
 *   done: LoadInputHDR(), SetInputHDRImage() and Process() return 0,
 *   SetInputLDRImage(), the brush calls and GetOutput() do nothing, and the parameter
 *   functions and SetMessageHandler() keep working.
 */
#ifndef LUMABRUSH_H
#define LUMABRUSH_H

/* The library's version; the build checks that it is the project's version. Functions added in a minor
 * version are exported under the version node LUMABRUSH_<major>.<minor> (LUMABRUSH_0.2 for SetInputHDRImage
 * and SetMessageHandler, LUMABRUSH_0.3 for GetBandCount and the saved edit states). */
#define LUMABRUSH_VERSION_MAJOR 0
#define LUMABRUSH_VERSION_MINOR 3
#define LUMABRUSH_VERSION_PATCH 0

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define LUMABRUSH_API __attribute__((visibility("default")))
#else
#define LUMABRUSH_API
#endif

/* Integer parameters (SetIntParam stores a flag as value > 0; GetIntParam returns flags as 0 or 1). */
#define INT_IMAGE_WIDTH          0x1000 /* read-only: width of the input image, 0 without one */
#define INT_IMAGE_HEIGHT         0x1001 /* read-only: height of the input image, 0 without one */
#define INT_SPARE_FLAG_A         0x1002 /* stored and read back only */
#define INT_COMPRESSION_MODE     0x1003 /* contrast-compression reconstruction; changes commit and discard */
#define INT_GPU_PROCESSING       0x1005 /* read-only: always 1 */
#define INT_SHOW_MASK_OUTLINE    0x1006 /* the output draws the brush mask's outline */
#define INT_SHOW_MASK            0x1007 /* the output shows the brush mask in green (wins over the outline) */
#define INT_SPARE_FLAG_B         0x1008 /* only counted among the settings that decide whether a repeated apply is skipped */
#define INT_STORAGE_32BIT        0x1009 /* default 0; the per-image arrays in 32-bit instead of 16-bit floats, from the next input on */
/* INT_STORAGE_32BIT chooses the storage of every array of the luminance chain (log luminance, bands, the scale stacks,
 * the results, the wavelet transform's arrays and weights) and of the colour ratios and the brush mask. 0: 16-bit
 * floats, each stored value the nearest half (ties to even, within +-65504) on every device. 1: 32-bit floats, no
 * storage rounding, twice the memory and bandwidth of those arrays. The flag is read when an input is taken: it takes
 * effect at the next successful input call (which then builds new arrays, for an image of the same size too); the
 * current image keeps its storage. GetIntParam returns the flag as set. */

/* Float parameters. A NaN is ignored (the parameter keeps its value), and so is +-infinity except for the two ends
 * of the band range, where it means no limit on that side: FLOAT_BAND_SCALE_MAX = +infinity edits every band
 * from FLOAT_BAND_SCALE_MIN up (the residual never), FLOAT_BAND_SCALE_MIN = +infinity none. */
#define FLOAT_SPARE_A               0x2000 /* default 0.8; stored and read back only */
#define FLOAT_SATURATION            0x2001 /* default 0.7; exponent on the colour ratios of the colour output */
#define FLOAT_BRUSH_STRENGTH        0x2002 /* default 1.0; contrast-scale change per unit of mask at apply */
#define FLOAT_HALO_SCALE            0x2003 /* default 0.0; change of the decomposition's edge exponent per unit of mask */
#define FLOAT_MEAN_LUMINANCE        0x2005 /* read-only: 10^(mean normalised log luminance) of the current input */
#define FLOAT_MEAN_LUMINANCE_B      0x2008 /* read-only: same value as FLOAT_MEAN_LUMINANCE */
#define FLOAT_BAND_SCALE_MIN        0x2009 /* default 0.0; lower end, in pixels, of the band sizes an apply edits */
#define FLOAT_BAND_SCALE_MAX        0x200A /* default 0.0; upper end, in pixels, of that range */
/* Band i holds features of 2^i pixels (band 0 the finest). Bands whose size lies in [MIN, MAX] are edited fully,
 * the band just below MIN and the band just above MAX in proportion to how far the range reaches into them, the
 * others (and the residual) not at all. Every weight lies in [0, 1]; a MAX between 0 and 1 gives band 0 the weight MAX. */
#define FLOAT_DISPLAY_LOG_MIN       0x200B /* default 0.0 (log10 of 1); lower end of the displayed log-luminance range */
#define FLOAT_DISPLAY_LOG_MAX       0x200C /* default log10(200), about 2.30103; upper end of that range */
/* The display scale 2.3 / (DISPLAY_LOG_MAX - DISPLAY_LOG_MIN) is held within +-1e6 (positive for equal ends): a range
 * whose ends are equal or nearly so shows a hard threshold at DISPLAY_LOG_MIN, black below it and white above it. */
#define FLOAT_CONTRAST_COMPRESSION  0x200D /* default 0.0; blend factor of the contrast-compression reconstruction, used clamped to [0, 1] */
#define FLOAT_DEBUG_FIRST           0x2100 /* 0x2100 to 0x2113: debug values, all 0.0 */
#define FLOAT_DEBUG_LAST            0x2113 /* GetDebugVarName(FLOAT_DEBUG_LAST) is "2nd Gen Wavelets" */

/* Image formats. */
#define FORMAT_COLOR      0x3000 /* GetOutput: colour rendering, 4 bytes per pixel */
#define FORMAT_GRAY       0x3001 /* GetOutput: grey rendering of the result's luminance, 4 bytes per pixel */
#define FORMAT_LDR_INPUT  0x3002 /* SetInputLDRImage: 8-bit colour input, 4 bytes per pixel */
#define FORMAT_HDR_RGB_F32  0x3010 /* SetInputHDRImage: linear R, G, B, 3 floats per pixel */
#define FORMAT_HDR_RGBA_F32 0x3011 /* SetInputHDRImage: linear R, G, B and an ignored fourth float per pixel */
#define FORMAT_COLOR_F32  0x3020 /* GetOutput: FORMAT_COLOR as 4 floats per pixel, before 8-bit quantisation */
#define FORMAT_GRAY_F32   0x3021 /* GetOutput: FORMAT_GRAY as 4 floats per pixel, before 8-bit quantisation */
#define FORMAT_SCENE_F32  0x3022 /* GetOutput: the edited scene-referred image, 4 floats per pixel */

/* Brush codes. */
#define APPLY_INCREASE    0x4000 /* BrushApplyMask: raise the contrast scales of the masked area by the brush strength */
#define APPLY_DECREASE    0x4001 /* BrushApplyMask: any code but INCREASE and RESTORE lowers them by a tenth of the strength */
#define APPLY_RESTORE     0x4002 /* BrushApplyMask: blend the scales of the masked area towards 1 */
#define BRUSH_PAINT       0x4100 /* BrushAddToMask: raise the mask to the brush value (maximum) */
#define BRUSH_ERASE       0x4101 /* BrushAddToMask: any other mode erases: lower the mask (minimum) */
#define MASK_DISCARD      0x4200 /* BrushClearMask: clear the mask and put the scales (and edge exponents) back to the
                                  * committed state; the rendering shows that state after the next apply, which
                                  * rebuilds the result (or the next input): until then it still shows the edit */
#define MASK_COMMIT       0x4201 /* BrushClearMask: make the current state the committed state */
#define MASK_END_STROKE   0x4202 /* BrushClearMask: lift the pen; the next point starts a new stroke. Changes nothing else */

/* The brush event queue holds this many events between two Process() calls; an event that finds it full is dropped
 * with "brush queue full!" on standard error. Process() before queuing more (strokes longer than this stay whole). */
#define LUMABRUSH_QUEUE_CAPACITY 127

/* Input limits: inputs outside them are refused with one line on standard error and change nothing. */
#define LUMABRUSH_MIN_SIDE    6          /* shorter side, in pixels */
#define LUMABRUSH_MAX_PIXELS  100000000  /* width x height; the device's maximum texture size also applies */
/* Memory: an input of a new size (or storage) needs about 120 to 155 bytes a pixel with 16-bit storage (640 x 480 to
 * 100 megapixels; more bands for larger images) and 225 to 290 with INT_STORAGE_32BIT, in device and host memory
 * together. Its arrays are made while the previous image's still exist, so the peak is both at once. An input that
 * this process plainly cannot hold (more than the address-space limit leaves, or than the system's free memory and
 * swap) is refused before it is read, with one line giving that figure; one whose arrays cannot all be made (an
 * allocation fails, the device is out of memory) is refused with one line saying so. Either way nothing changes: the
 * previous image, its edits, its renderings and its queued events stay. */

/* Initialises the GPU device (headless OpenGL context). Returns 1 when ready, 0 otherwise. */
LUMABRUSH_API int InitLibrary(void);

/* Loads a Radiance RGBE (.hdr/.pic) file. Returns 1 when loaded, 0 on failure (the previous image, its edits and queued events stay):
 * a file that cannot be opened, a header that does not parse, a size outside the limits above or too large for the rest
 * of the file, pixels that do not decode, or an EXPOSURE that gives no finite scale 179 / exposure. */
LUMABRUSH_API int LoadInputHDR(const char* path);

/* Sets a float input from memory: width x height pixels of 3 (FORMAT_HDR_RGB_F32) or 4 (FORMAT_HDR_RGBA_F32) floats,
 * rows packed without gaps, first row first; linear, scene-referred R, G, B in any units (a fourth float is ignored).
 * It takes the path of a decoded Radiance file: the pixels count as those of a file without an EXPOSURE line (times
 * 179, then each component held within [1e-6, 1e38] for the luminance, as a file's are; only components below
 * about 5.6e-9 of the host's unit are affected), with the same luminance weights, log normalisation, limits and
 * refusals, and an output of the same layout (8-bit bytes 0, 1, 2 blue, green, red). The library keeps its own copy;
 * pixels is not read after the call.
 * Components that are not finite or below zero follow one rule:
 *     NaN, -infinity, any negative value   -> 0
 *     +infinity                            -> the largest finite component of the image (0 when there is none)
 * and one line on standard error gives their count ("Processor::setHdrImage(): 3 of 3072 components replaced: 1
 * negative, 1 NaN, 1 infinite"). Returns 1 when taken; 0 for an unknown format, null pixels, a size outside the limits above or
 * no device, and then nothing changes (the previous image, its edits and queued events stay). */
LUMABRUSH_API int SetInputHDRImage(int format, int width, int height, const float* pixels);

/* Sets an 8-bit input of width x height x 4 bytes; format must be FORMAT_LDR_INPUT. A refused input (unknown
 * format, null pixels, a size outside the limits above) changes nothing: INT_IMAGE_WIDTH/HEIGHT keep their values. */
LUMABRUSH_API void SetInputLDRImage(int format, int width, int height, const void* pixels);

/* Queues one brush point at pixel (x, y) of the input (pixel centres at +0.5). radius in pixels; softness is the
 * fraction of the squared radius over which the brush fades (0 or less: a hard edge); intensity is the mask value
 * written, taken as 1 above 1. A point with intensity 0 or less, a radius of 0 or less, a coordinate, softness
 * or intensity that is not finite, or a brush that reaches (a coordinate plus or minus the radius) beyond +-2^30
 * pixels is dropped; the stroke goes on from the point before it. Nothing is queued without an input. Any thread. */
LUMABRUSH_API void BrushAddToMask(int mode, float x, float y, int radius, float softness, float intensity);

/* Queues an apply (APPLY_INCREASE, APPLY_RESTORE, anything else decreases). An apply right behind a waiting apply is dropped. Any thread. */
LUMABRUSH_API void BrushApplyMask(int mode);

/* Queues MASK_DISCARD, MASK_COMMIT or MASK_END_STROKE; other codes do nothing. Any thread. */
LUMABRUSH_API void BrushClearMask(int code);

/* Carries out the queued events, in order, with the current parameters. Events queued while it runs are carried
 * out too, up to 512 events a call (so that threads painting without pause cannot keep it from returning); the rest
 * wait for the next call. The argument is ignored; returns 0. */
LUMABRUSH_API unsigned char Process(float unused);

/* Renders into destination, width x height pixels of the input's size, row 0 first:
 *   FORMAT_COLOR, FORMAT_GRAY            4 bytes a pixel (see Images above for their order);
 *   FORMAT_COLOR_F32, FORMAT_GRAY_F32    4 floats a pixel: the same renderings in [0, 1] before 8-bit quantisation,
 *                                        for exports of more than 8 bits. Each 8-bit byte is floor(255 f + 0.5) of its
 *                                        float f; alpha 1;
 *   FORMAT_SCENE_F32                     4 floats a pixel: the edited scene-referred image. Each input pixel's
 *                                        colour times the ratio of its edited to its original linear luminance (the
 *                                        result luminance mapped back through the input's log normalisation), in the
 *                                        input's own units: a Radiance file's stored values (before the 179 / exposure
 *                                        scale), a float input's floats (after the rule for its components), an 8-bit
 *                                        input's bytes made linear (byte / 255 to the power 2.2). No display mapping,
 *                                        no mask overlay, the input's colour ratios kept; alpha 1. An unedited image
 *                                        comes back as its input, within the precision of the luminance storage (an
 *                                        image of one luminance exactly).
 * The float outputs give R, G, B, 1 for Radiance and float inputs and the input's own order for an 8-bit input.
 * Other codes, a null destination or no input write nothing. */
LUMABRUSH_API void GetOutput(int format, void* destination);

LUMABRUSH_API void  SetFloatParam(int code, float value);
LUMABRUSH_API float GetFloatParam(int code);
LUMABRUSH_API void  SetIntParam(int code, int value);
LUMABRUSH_API int   GetIntParam(int code);

/* Name of a debug entry: "2nd Gen Wavelets" for FLOAT_DEBUG_LAST, otherwise a null pointer. */
LUMABRUSH_API const char* GetDebugVarName(int code);

/* The number of bands an input of width x height is decomposed into, the residual included:
 * L - 1 with L = floor(log2(min(width, height)) + 0.5); the wavelet transform has one level fewer (L - 2). 0 for a
 * side below LUMABRUSH_MIN_SIDE. Needs no device and takes no lock; any thread, any time. */
LUMABRUSH_API int GetBandCount(int width, int height);

/* Message kinds of SetMessageHandler. */
#define MESSAGE_INFO        0 /* an information line (standard output by default) */
#define MESSAGE_DIAGNOSTIC  1 /* a diagnostic line (standard error by default) */

/* Routes every line the library writes to handler instead of the standard streams: the one information line
 * ("radiance image stonits value: 179.000" for each Radiance file loaded) as kind MESSAGE_INFO, every diagnostic
 * (refused inputs, device problems, "brush queue full!", ...) as MESSAGE_DIAGNOSTIC; line is the text of one line
 * without its newline, valid only during the call; user is passed back unchanged. A message about a file names it.
 * A null handler restores the standard streams (each line written and flushed at once).
 * The handler runs on the thread whose call produced the line: the processing thread for all of them but
 * "brush queue full!", which comes from the thread that called a brush function. Calls are serialised (never two
 * at once, whatever the threads), and the handler must not call any function of this library. May be called from
 * any thread at any time; when it returns, the previous handler is no longer running and is not called again. */
LUMABRUSH_API void SetMessageHandler(void (*handler)(int kind, const char* line, void* user), void* user);

/* Saved edit states: a host that offers undo can return to an earlier point of a session without replaying it
 * from the input. A slot holds what the edits so far have made: the committed and current contrast scales, the
 * effective scales of the compression, both edge-exponent maps, the brush mask, the edited luminance, and where
 * strokes, applies and discards have left off. It holds no parameter (set them as they were at that point) and
 * none of the input's decomposition. Slots live on the device beside the image's arrays, in the image's storage:
 * an array that holds one value throughout (scales of a band no apply edited, an empty mask) costs nothing, an
 * array whose content another slot already saved is shared with it, and every other array costs 2 bytes a pixel
 * (4 with INT_STORAGE_32BIT). A state saved after a stroke and an apply that edited k bands therefore costs
 * (2 + k) x 2 bytes a pixel beyond what earlier slots already share (its mask, its result and the k current scale
 * arrays), and the first state after a commit k x 2 more (the new committed scales); the compression's effective
 * scales cost only once INT_COMPRESSION_MODE has been used. Every successful input call
 * releases all slots. The three functions run on the thread of Process; from another thread they do nothing
 * (one line says so) and return -1, 0 and the bytes held. Queued brush events are not part of a saved state:
 * they stay queued through a save and a restore. */
#define LUMABRUSH_EDIT_STATE_SLOTS 64

/* Saves the edit state into slot (0 to LUMABRUSH_EDIT_STATE_SLOTS - 1), replacing what the slot held. Returns the
 * bytes that all slots hold together afterwards, or -1 when nothing was saved (no input, a slot out of range,
 * a device array that could not be made); the slot is empty then. */
LUMABRUSH_API long long SaveEditState(int slot);

/* Puts the edit state of slot back: the next Process, apply and GetOutput give exactly what they gave after the
 * call that saved it (with the same parameters set). Returns 1, or 0 with nothing changed when the slot is empty
 * or out of range, or when an apply has rebuilt the decomposition for a changed FLOAT_HALO_SCALE since the slot
 * was saved (replay from the input then). The slot keeps its state. */
LUMABRUSH_API int RestoreEditState(int slot);

/* Empties slot, or every slot for -1. Returns the bytes that all slots still hold. */
LUMABRUSH_API long long ReleaseEditState(int slot);

#ifdef __cplusplus
}
#endif

#endif /* LUMABRUSH_H */
