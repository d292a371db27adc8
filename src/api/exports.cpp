// The exported functions: thin forwarders to the one Processor, which a static
// initialiser constructs when the library is loaded.
#include "lumabrush.h"

#include "gpu/gpu_ops.h"
#include "processor/processor.h"

namespace {
Processor& processor() {
    static Processor instance;
    return instance;
}
// Constructs the Processor at load time rather than at the first call.
const bool constructedAtLoad = (processor(), true);
}  // namespace

extern "C" {

LUMABRUSH_API int InitLibrary(void) { return GpuOps::init(0) ? 1 : 0; }

LUMABRUSH_API void SetFloatParam(int code, float value) { processor().setFloatParam(code, value); }
LUMABRUSH_API float GetFloatParam(int code) { return processor().getFloatParam(code); }
LUMABRUSH_API void SetIntParam(int code, int value) { processor().setIntParam(code, value); }
LUMABRUSH_API int GetIntParam(int code) { return processor().getIntParam(code); }
LUMABRUSH_API const char* GetDebugVarName(int code) { return processor().debugVarName(code); }

}  // extern "C"
