// The exported functions: thin forwarders to the one Processor, which a static
// initialiser constructs when the library is loaded.
#include "lumabrush.h"

#include "messages/message_sink.h"
#include "processor/edit_snapshot.h"
#include "processor/processor.h"

namespace {
// Never destroyed: the Processor, the kernel and the context live until the process
// ends, so nothing runs GPU work from static destructors at exit.
Processor& processor() {
    static Processor* const instance = new Processor;
    return *instance;
}
// Constructs the Processor at load time rather than at the first call.
const bool constructedAtLoad = (processor(), true);
// The saved edit states of that Processor; never destroyed either.
EditSnapshots& snapshots() {
    static EditSnapshots* const instance = new EditSnapshots(processor());
    return *instance;
}
// A new image makes every saved edit state useless: they are given back at once.
bool afterInput(bool taken) {
    if (taken) snapshots().release(-1);
    return taken;
}
}  // namespace

extern "C" {

LUMABRUSH_API int InitLibrary(void) { return Processor::initDevice() ? 1 : 0; }

LUMABRUSH_API void SetFloatParam(int code, float value) { processor().setFloatParam(code, value); }
LUMABRUSH_API float GetFloatParam(int code) { return processor().getFloatParam(code); }
LUMABRUSH_API void SetIntParam(int code, int value) { processor().setIntParam(code, value); }
LUMABRUSH_API int GetIntParam(int code) { return processor().getIntParam(code); }
LUMABRUSH_API const char* GetDebugVarName(int code) { return processor().debugVarName(code); }
LUMABRUSH_API int GetBandCount(int width, int height) { return Processor::bandCountFor(width, height); }
LUMABRUSH_API void SetMessageHandler(void (*handler)(int kind, const char* line, void* user), void* user) {
    MessageSink::setHandler(handler, user);
}

// --- input ------------------------------------------------------------------------------
LUMABRUSH_API int LoadInputHDR(const char* path) { return afterInput(processor().loadHdrImage(path)) ? 1 : 0; }
LUMABRUSH_API int SetInputHDRImage(int format, int width, int height, const float* pixels) {
    if (format != FORMAT_HDR_RGB_F32 && format != FORMAT_HDR_RGBA_F32) return 0;
    return afterInput(processor().setHdrImage(pixels, format == FORMAT_HDR_RGB_F32 ? 3 : 4, width, height)) ? 1 : 0;
}
LUMABRUSH_API void SetInputLDRImage(int format, int width, int height, const void* pixels) {
    if (format == FORMAT_LDR_INPUT) afterInput(processor().setLdrImage(pixels, width, height));
}

// --- brush, any thread --------------------------------------------------------------------
LUMABRUSH_API void BrushAddToMask(int mode, float x, float y, int radius, float softness, float intensity) {
    processor().brushAddToMask(mode, x, y, static_cast<float>(radius), softness, intensity);
}
LUMABRUSH_API void BrushApplyMask(int mode) { processor().brushApplyMask(mode); }
LUMABRUSH_API void BrushClearMask(int code) { processor().brushClearMask(code); }

// --- processing and output ------------------------------------------------------------------
LUMABRUSH_API unsigned char Process(float) { return processor().process(); }
LUMABRUSH_API void GetOutput(int format, void* destination) {
    if (format == FORMAT_COLOR) processor().renderColor(destination);
    else if (format == FORMAT_GRAY) processor().renderGray(destination);
    else if (format == FORMAT_COLOR_F32) processor().renderColorFloat(static_cast<float*>(destination));
    else if (format == FORMAT_GRAY_F32) processor().renderGrayFloat(static_cast<float*>(destination));
    else if (format == FORMAT_SCENE_F32) processor().renderScene(static_cast<float*>(destination));
}

LUMABRUSH_API long long SaveEditState(int slot) { return snapshots().save(slot); }
LUMABRUSH_API int RestoreEditState(int slot) { return snapshots().restore(slot) ? 1 : 0; }
LUMABRUSH_API long long ReleaseEditState(int slot) { return snapshots().release(slot); }

}  // extern "C"
